/*
 * Draws the smart-group glyph at any size and builds two small widgets for a sidebar menu. The
 * first is a bold, dimmed section title. The second is a row for one smart group showing the
 * glyph, the group's name, its search text and a hit-count badge. The row recolours its labels and
 * glyph from its own palette whenever its highlight flag flips, and fills its background with the
 * highlight colour while the flag is set. A mouse release inside the row hands the row's search
 * text to its delegate. The controller creates its view on first request and returns that same
 * view afterwards.
 */
#include "Halvex/Views/VySmartGroupItemView.h"

#include "Halvex/Views/VyPlainLabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

// The glyph is always painted on an 18 by 18 canvas, so its fractional coordinates keep one fixed
// layout. Any other size is a smoothly filtered scaled copy: size 36 doubles the pixmap, while 18
// returns it untouched.
QPixmap vySmartGroupIcon(const QColor& color, int size) {
    QPixmap pixmap(18, 18);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(color, 1.3));
    p.drawRoundedRect(QRectF(1.5, 4.5, 15, 11), 2, 2);
    p.drawLine(QPointF(1.5, 6.5), QPointF(7, 6.5));
    p.drawEllipse(QRectF(6, 7.5, 5, 5));
    p.drawLine(QPointF(10.5, 12), QPointF(13, 14.5));
    p.end();
    return size == 18 ? pixmap : pixmap.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// The title gets 90% of the label's default point size and the disabled window-text colour, so it
// reads as a muted header. Its 12-pixel side margins match the left inset of the item rows.
VySectionTitleView::VySectionTitleView(QWidget* parent)
    : QWidget(parent), sectionTitle_(vyPlainLabel("sectionTitle", this)) {
    QFont font = sectionTitle_->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 0.9);
    sectionTitle_->setFont(font);
    QPalette p = sectionTitle_->palette();
    p.setColor(QPalette::WindowText, p.color(QPalette::Disabled, QPalette::WindowText));
    sectionTitle_->setPalette(p);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 4, 12, 2);
    layout->addWidget(sectionTitle_);
}

VySmartGroupItemView::VySmartGroupItemView(QWidget* parent)
    : QWidget(parent), smartGroupIcon_(new QLabel(this)),
      smartGroupName_(vyPlainLabel("smartGroupName", this)), searchText_(vyPlainLabel("searchText", this)),
      hitCountIndicator_(new QPushButton(this)) {
    // With WA_Hover set, Qt repaints the widget when the pointer enters or leaves it.
    setAttribute(Qt::WA_Hover);
    smartGroupIcon_->setObjectName(QStringLiteral("smartGroupIcon"));
    smartGroupIcon_->setFixedSize(18, 18);
    hitCountIndicator_->setObjectName(QStringLiteral("hitCountIndicator"));
    hitCountIndicator_->setFlat(true);
    hitCountIndicator_->setFocusPolicy(Qt::NoFocus);
    // The count is a badge: clicks go to the item.
    hitCountIndicator_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The search text is drawn at 85% of the label's point size, under the full-size name.
    QFont small = searchText_->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    searchText_->setFont(small);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(0);
    texts->addWidget(smartGroupName_);
    texts->addWidget(searchText_);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 3, 10, 3);
    row->addWidget(smartGroupIcon_);
    // Stretch factor 1 gives all spare width to the text column, which keeps the badge pinned to
    // the right edge.
    row->addLayout(texts, 1);
    row->addWidget(hitCountIndicator_);
    setMinimumWidth(220);
    // This runs once here so the first paint already shows the unhighlighted colours and a glyph.
    applyColours();
    // The menu highlights the item under the pointer from the moves it sees;
    // a move over a widget that does not track the mouse goes nowhere.
    setMouseTracking(true);
    // findChildren searches recursively, so the glyph, both labels and the badge all track the
    // mouse. A child added after construction would not be covered.
    for (QWidget* child : findChildren<QWidget*>())
        child->setMouseTracking(true);
}

void VySmartGroupItemView::setHighlighted(bool on) {
    // Returning early when nothing changes skips rebuilding the glyph pixmap and an extra repaint.
    if (highlighted_ == on) return;
    highlighted_ = on;
    applyColours();
    // A repaint is needed because the highlight fill is drawn in paintEvent, not by the labels.
    update();
}

// When the row is not highlighted, the name uses the normal window text, the search text the
// disabled window text, and the glyph the highlight colour. When it is highlighted, all three use
// HighlightedText, so they stay readable on the filled background. Colours come from this widget's
// palette at the time of the call.
void VySmartGroupItemView::applyColours() {
    const QPalette& base = palette();
    const QColor name =
        highlighted_ ? base.color(QPalette::HighlightedText) : base.color(QPalette::WindowText);
    const QColor search = highlighted_ ? base.color(QPalette::HighlightedText)
                                       : base.color(QPalette::Disabled, QPalette::WindowText);
    for (auto [label, colour] : {std::pair{smartGroupName_, name}, std::pair{searchText_, search}}) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, colour);
        label->setPalette(p);
    }
    smartGroupIcon_->setPixmap(vySmartGroupIcon(
        highlighted_ ? base.color(QPalette::HighlightedText) : base.color(QPalette::Highlight), 18));
}

void VySmartGroupItemView::paintEvent(QPaintEvent* event) {
    // Only the exposed rectangle is filled, and only while highlighted. The base paint runs
    // afterwards in both cases.
    if (highlighted_) {
        QPainter p(this);
        p.fillRect(event->rect(), palette().color(QPalette::Highlight));
    }
    QWidget::paintEvent(event);
}

void VySmartGroupItemView::mouseReleaseEvent(QMouseEvent* event) {
    // The release is accepted, so it does not propagate to the parent.
    event->accept();
    // Only a release inside the row's own rectangle counts, so pressing and dragging off the row
    // does nothing. With no delegate set, a click does nothing at all.
    if (delegate_ && rect().contains(event->position().toPoint()))
        delegate_->updateSearchFieldNTrigerSearch(searchText_->text());
}

VySmartGroupItemView* VySmartGroupItemViewController::view() {
    // The view is created with no parent on the first call. Later calls return the same pointer.
    if (!view_) view_ = new VySmartGroupItemView;
    return view_;
}
