/*
 * Answers small questions about Qt widgets and keeps, per item view, the row under the last mouse
 * press or mouse context menu. wendle_trackClickedRow attaches a ClickedRowTracker as a named
 * child of the view, and wendle_clickedRow and focusedRowIndexes find it by that name, so an
 * untracked view reports -1. The tracker watches both the view and its viewport, and it clears its
 * row on key presses, keyboard context menus and selection changes.
 */
#include "Wendle/Views/WendleWidgets.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QScrollBar>

#include <algorithm>
#include <set>

bool wendle_isAtBottom(const QAbstractScrollArea* area) {
    const QScrollBar* bar = area->verticalScrollBar();
    // When the content fits, both the maximum and the value are 0, so this reports true.
    return bar->value() >= bar->maximum();
}

void wendle_scrollToBottom(QAbstractScrollArea* area) {
    QScrollBar* bar = area->verticalScrollBar();
    bar->setValue(bar->maximum());
}

bool wendle_isInKeyWindow(const QWidget* widget) {
    return widget && widget->window()->isActiveWindow();
}

namespace {

// Watches a view's viewport (presses, mouse context menus) and the view
// itself (keys, keyboard context menus) and keeps the clicked row.
class ClickedRowTracker : public QObject {
public:
    explicit ClickedRowTracker(QAbstractItemView* view) : QObject(view), view_(view) {
        // trackerOf finds the tracker by this name, so a second wendle_trackClickedRow call adds
        // none.
        setObjectName(QString::fromLatin1(kName));
        view->viewport()->installEventFilter(this);
        view->installEventFilter(this);
        followSelectionModel();
    }

    static constexpr const char* kName = "wendle_clickedRowTracker";

    int row() const {
        // A row of a model the view has since let go does not count.
        return clicked_.isValid() && clicked_.model() == view_->model() ? clicked_.row() : -1;
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // Checked on every event because the view may have swapped its model, and with it its
        // selection model, since the last event.
        followSelectionModel();
        if (watched == view_->viewport()) {
            switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
                // A press on empty space yields an invalid index, so the row becomes -1.
                clicked_ = view_->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
                break;
            case QEvent::ContextMenu: {
                auto* menu = static_cast<QContextMenuEvent*>(event);
                clicked_ = menu->reason() == QContextMenuEvent::Mouse
                               ? QPersistentModelIndex(view_->indexAt(menu->pos()))
                               : QPersistentModelIndex();
                break;
            }
            default:
                break;
            }
        } else if (watched == view_) {
            if (event->type() == QEvent::KeyPress ||
                (event->type() == QEvent::ContextMenu &&
                 static_cast<QContextMenuEvent*>(event)->reason() != QContextMenuEvent::Mouse))
                clicked_ = QPersistentModelIndex();
        }
        // Returning false never consumes an event, so the view still handles each one.
        return false;
    }

private:
    // The view makes a new selection model with each new model.
    void followSelectionModel() {
        QItemSelectionModel* model = view_->selectionModel();
        if (model == selection_) return;
        // Without the disconnect, a former selection model would go on clearing the row. The
        // QPointer reads null once that model is destroyed.
        if (selection_) disconnect(selection_, nullptr, this, nullptr);
        selection_ = model;
        if (model)
            connect(model, &QItemSelectionModel::selectionChanged, this,
                    [this] { clicked_ = QPersistentModelIndex(); });
    }

    QAbstractItemView* view_;
    QPointer<QItemSelectionModel> selection_;
    QPersistentModelIndex clicked_;
};

ClickedRowTracker* trackerOf(const QAbstractItemView* view) {
    // Only direct children are searched, so a tracker of a view nested inside this one is not
    // taken for this view's own.
    return view->findChild<ClickedRowTracker*>(QString::fromLatin1(ClickedRowTracker::kName),
                                               Qt::FindDirectChildrenOnly);
}

} // namespace

void wendle_trackClickedRow(QAbstractItemView* view) {
    if (!trackerOf(view)) new ClickedRowTracker(view);
}

int wendle_clickedRow(const QAbstractItemView* view) {
    const ClickedRowTracker* tracker = trackerOf(view);
    return tracker ? tracker->row() : -1;
}

std::vector<int> focusedRowIndexes(const QAbstractItemView* view) {
    std::set<int> selected;
    if (const QItemSelectionModel* selection = view->selectionModel()) {
        // selectedIndexes holds one index per selected cell, and the set merges a row's columns
        // and sorts the rows. With selected rows 2 and 5, clicked row 7 gives {7}, and clicked row
        // 5 gives {2, 5}.
        for (const QModelIndex& index : selection->selectedIndexes())
            selected.insert(index.row());
    }
    const int clicked = wendle_clickedRow(view);
    if (clicked >= 0 && !selected.count(clicked)) return {clicked};
    return {selected.begin(), selected.end()};
}

QString wendle_menuItemTitle(const QString& text) {
    // A long name is cut in its middle, where names differ least (the start
    // and the end are what tell servers apart), so no menu grows to the screen's width.
    const QFontMetrics metrics(QApplication::font("QMenu"));
    const QString shown = metrics.elidedText(
        text, Qt::ElideMiddle, kWendleMenuItemTitleWidthInCharacters * metrics.averageCharWidth());
    // The ampersands are doubled after eliding, so the width is measured on the text as shown and
    // Qt draws each '&' literally instead of as a mnemonic.
    return QString(shown).replace(u'&', QStringLiteral("&&"));
}
