/*
 * Builds a two-button segmented control for the toolbar: segment 0 carries the server title beside
 * a connect icon, and segment 1 is an icon-only pull-down. A click on either button records its
 * index in selectedSegment_ and then emits segmentClicked with it. The accessors accept indices 0
 * and 1; any other index reads as disabled, is ignored, or gives null.
 */
#include "app/ConnectToServerControl.h"

#include "app/OrvikImages.h"

#include "Wendle/Views/WendleWidgets.h"

#include <QHBoxLayout>
#include <QToolButton>

ConnectToServerControl::ConnectToServerControl(const QString& title, QWidget* parent)
    : QWidget(parent), title_(title) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // No margins and a 1-pixel gap keep the two buttons together as one control.
    layout->setSpacing(1);
    for (int i = 0; i < 2; ++i) {
        auto* button = new QToolButton(this);
        button->setObjectName(QStringLiteral("segment%1").arg(i));
        button->setAutoRaise(false);
        button->setIconSize(QSize(18, 18));
        // Capturing i by value makes each button report its own segment. The record is set before
        // the signal, so receivers already see the new selectedSegment().
        connect(button, &QToolButton::clicked, this, [this, i] {
            selectedSegment_ = i;
            emit segmentClicked(i);
        });
        layout->addWidget(button);
        segments_[i] = button;
    }
    // A server's name: an '&' in it is shown, never a mnemonic that would take
    // an Alt chord from the terminal.
    segments_[0]->setText(wendle_menuItemTitle(title));
    segments_[0]->setIcon(OrvikImageNamed(QStringLiteral("TBConnectButtonTemplate")));
    segments_[0]->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    segments_[1]->setIcon(OrvikImageNamed(QStringLiteral("TBPullDownTemplate")));
    segments_[1]->setToolButtonStyle(Qt::ToolButtonIconOnly);
}

QString ConnectToServerControl::title() const {
    return title_;
}

bool ConnectToServerControl::isEnabledForSegment(int segment) const {
    // Out-of-range segments report disabled instead of indexing past the two-element array.
    return segment >= 0 && segment < 2 && segments_[segment]->isEnabled();
}

void ConnectToServerControl::setEnabledForSegment(int segment, bool enabled) {
    if (segment >= 0 && segment < 2) segments_[segment]->setEnabled(enabled);
}

QToolButton* ConnectToServerControl::segment(int index) const {
    return index >= 0 && index < 2 ? segments_[index] : nullptr;
}
