/*
 * Shows a VySidebarTableModel as one column, painting every row through a single reused cell view
 * rendered into an image, and editing a row's name in a cell view of its own that reports the new
 * name through rowNameDidEndEditing rather than writing the model. Row changes arrive through
 * changeRows and moveRowsAtIndexesToIndex, bracketed by counted beginUpdates/endUpdates calls that
 * turn painting off. changeRows either applies removals and insertions as run notifications or
 * rebuilds the list, carrying the selection and the current row across. Drags go through a
 * VySidebarTableDragSource: startDrag asks it to write the selected rows, the drag events ask it
 * to validate and place the drop, and paintEvent draws the line at the row that validateDrag
 * keeps.
 */
#include "Halvex/Views/VySidebarTableView.h"

#include "Halvex/Views/VyHighlightedTableCellView.h"
#include "Halvex/Views/VySidebarTableModel.h"

#include <QContextMenuEvent>
#include <QDrag>
#include <QHeaderView>
#include <QImage>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPointer>
#include <QSignalBlocker>
#include <QStyledItemDelegate>
#include <QUuid>

#include <algorithm>

// Draws every row with one cell view, set up for the row and rendered in its
// place over the item the style draws (selection and focus); the name is
// edited in a cell view of the row's own, which hands the new name on when
// the edit ends.
class VySidebarTableView::RowDelegate : public QStyledItemDelegate {
public:
    explicit RowDelegate(VySidebarTableView* table) : QStyledItemDelegate(table), table_(table) {}

    // The same widget comes back on every call, set up for the latest row, so a caller must use it
    // before another row is drawn. QPointer lets it be made again if it is deleted.
    VyHighlightedTableCellView* cellView(const QStyleOptionViewItem& option, const QModelIndex& index) const {
        if (!stamp_) {
            // A hidden child of the viewport, so it draws with the viewport's
            // palette, font and style.
            stamp_ = new VyHighlightedTableCellView(table_->viewport());
            stamp_->hide();
        }
        setUp(stamp_, option, index);
        stamp_->resize(option.rect.size());
        // The description's width changes from row to row.
        stamp_->layout()->invalidate();
        stamp_->layout()->activate();
        return stamp_;
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The editor widget covers the row, so only the style's item is drawn beneath it.
        if (table_->indexWidget(index)) { // the row being edited shows its own
            QStyledItemDelegate::paint(painter, option, index);
            return;
        }
        // The row is made whole in an image (the viewport's background, the
        // item as the style draws it, the cell view over it), then drawn: a
        // widget rendered straight into another widget's painter lands off
        // its place.
        const qreal ratio = painter->device()->devicePixelRatio();
        const QSize size = option.rect.size();
        if (row_.size() != size * ratio) {
            row_ = QImage(size * ratio, QImage::Format_ARGB32_Premultiplied);
            row_.setDevicePixelRatio(ratio);
        }
        const QWidget* viewport = table_->viewport();
        // The image keeps the previous row's pixels, so it is filled with the viewport's
        // background before each row.
        row_.fill(viewport->palette().color(viewport->backgroundRole()));
        QStyleOptionViewItem at(option);
        at.rect.moveTopLeft({0, 0});
        QPainter rowPainter(&row_);
        QStyledItemDelegate::paint(&rowPainter, at, index);
        // Rendered without its window background, so the selection and focus drawn just before
        // stay visible beneath the cell view.
        cellView(at, index)->render(&rowPainter, QPoint(), QRegion(), QWidget::DrawChildren);
        rowPainter.end();
        // The painter is ended first so the image is complete before it is drawn.
        painter->drawImage(option.rect.topLeft(), row_);
    }

    // Each edit gets a fresh cell view; its focus goes to the name field, and when the name edit
    // ends the delegate commits (calling setModelData) and closes the editor. The const_cast is
    // needed because this method is const but the signals are not.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override {
        auto* cell = new VyHighlightedTableCellView(parent);
        setUp(cell, option, index);
        cell->setFocusProxy(cell->nameTextField());
        cell->beginEditing();
        auto* self = const_cast<RowDelegate*>(this);
        connect(cell, &VyHighlightedTableCellView::nameDidEndEditing, self, [self, cell] {
            emit self->commitData(cell);
            emit self->closeEditor(cell);
        });
        return cell;
    }

    void setEditorData(QWidget*, const QModelIndex&) const override {} // set when it was made

    // The model is not written here; the row and typed text go out through the table's signal.
    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
        if (auto* cell = qobject_cast<VyHighlightedTableCellView*>(editor))
            emit table_->rowNameDidEndEditing(index.row(), cell->nameTextField()->text());
    }

    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex&) const override {
        editor->setGeometry(option.rect);
    }

private:
    static void setUp(VyHighlightedTableCellView* cell, const QStyleOptionViewItem& option,
                      const QModelIndex& index) {
        cell->setObjectValue(index.data(VySidebarTableModel::ObjectValueRole));
        // Selected rows get the dark background style, the others the light one.
        cell->setBackgroundStyle(option.state & QStyle::State_Selected
                                     ? VyHighlightedTableCellView::BackgroundStyleDark
                                     : VyHighlightedTableCellView::BackgroundStyleLight);
    }

    VySidebarTableView* table_;
    // Mutable because Qt's paint and createEditor are const.
    mutable QPointer<VyHighlightedTableCellView> stamp_;
    mutable QImage row_;
};

VySidebarTableView::VySidebarTableView(QWidget* parent)
    : QTableView(parent), model_(new VySidebarTableModel(this)), rowDelegate_(new RowDelegate(this)),
      dragToken_(QUuid::createUuid().toString(QUuid::WithoutBraces)) {
    setModel(model_);
    setItemDelegate(rowDelegate_);
    setObjectName(QStringLiteral("tableView"));
    horizontalHeader()->hide();
    horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(44);
    setShowGrid(false);
    setSelectionBehavior(SelectRows);
    setSelectionMode(ExtendedSelection);
    // Editing starts from a click on an already selected row or the edit key, so a double-click is
    // left for doubleAction.
    setEditTriggers(SelectedClicked | EditKeyPressed);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setDropIndicatorShown(false); // drawn here, always as a gap above a row
}

VyHighlightedTableCellView* VySidebarTableView::cellViewAtRow(int row) const {
    if (row < 0 || row >= model_->rowCount()) return nullptr;
    // Only a row under edit has an index widget, so other rows give null.
    return qobject_cast<VyHighlightedTableCellView*>(indexWidget(model_->index(row)));
}

// The option is built as a paint would build it, so the shared stamp matches the row on screen
// until the next row is painted.
VyHighlightedTableCellView* VySidebarTableView::drawnCellViewAtRow(int row) {
    if (row < 0 || row >= model_->rowCount()) return nullptr;
    const QModelIndex index = model_->index(row);
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualRect(index);
    if (selectionModel()->isSelected(index)) option.state |= QStyle::State_Selected;
    return rowDelegate_->cellView(option, index);
}

int VySidebarTableView::selectedRow() const {
    const QModelIndex current = selectionModel()->currentIndex();
    if (current.isValid() && selectionModel()->isRowSelected(current.row())) return current.row();
    const std::vector<int> rows = selectedRowIndexes();
    return rows.empty() ? -1 : rows.back();
}

// Selection ranges may overlap or come out of order, hence the sort and unique.
std::vector<int> VySidebarTableView::selectedRowIndexes() const {
    std::vector<int> rows;
    for (const QItemSelectionRange& range : selectionModel()->selection())
        for (int r = range.top(); r <= range.bottom(); ++r)
            rows.push_back(r);
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

int VySidebarTableView::numberOfRows() const {
    return model_->rowCount();
}

// Rows outside the model are skipped; with none left and `extend` false the selection is cleared.
// The current index is set with NoUpdate so it does not change the selection itself.
void VySidebarTableView::selectRowIndexes(const std::vector<int>& rows, bool extend) {
    QItemSelection selection;
    int largest = -1;
    for (int r : rows) {
        if (r < 0 || r >= model_->rowCount()) continue;
        selection.select(model_->index(r), model_->index(r));
        largest = std::max(largest, r);
    }
    QItemSelectionModel* model = selectionModel();
    if (largest >= 0) model->setCurrentIndex(model_->index(largest), QItemSelectionModel::NoUpdate);
    model->select(selection, (extend ? QItemSelectionModel::Select : QItemSelectionModel::ClearAndSelect) |
                                 QItemSelectionModel::Rows);
}

void VySidebarTableView::deselectAll() {
    selectionModel()->clearSelection();
}

void VySidebarTableView::scrollRowToVisible(int row) {
    if (row >= 0 && row < model_->rowCount()) scrollTo(model_->index(row));
}

// A depth count makes nested pairs work: only the outermost endUpdates turns painting back on, and
// an unmatched endUpdates does nothing.
void VySidebarTableView::beginUpdates() {
    if (updateDepth_++ == 0) setUpdatesEnabled(false);
}

void VySidebarTableView::endUpdates() {
    if (updateDepth_ == 0) return;
    if (--updateDepth_ == 0) setUpdatesEnabled(true);
}

namespace {

// The rows as a selection, a range for each run.
QItemSelection rowSelection(const QAbstractItemModel* model, const std::vector<int>& rows) {
    QItemSelection selection;
    for (const auto& [begin, end] : vyRowRuns(rows))
        selection.select(model->index(rows[begin], 0), model->index(rows[end - 1], 0));
    return selection;
}

} // namespace

// Removing {1,2,5} and inserting {0} gives 2 + 1 = 3 runs, well under the limit, so it is applied
// in place. While editing it is always applied in place, since replacing rows resets the model.
void VySidebarTableView::changeRows(const std::vector<int>& removed, const std::vector<int>& inserted,
                                    const QVariantList& entries) {
    beginUpdates();
    const std::size_t runs = vyRowRuns(removed).size() + vyRowRuns(inserted).size();
    if (runs <= kMostRunsChangedInPlace || state() == EditingState) {
        model_->removeRowsAtIndexes(removed);
        model_->insertRowsAtIndexes(inserted, entries);
    } else {
        replaceRows(removed, inserted, entries);
    }
    endUpdates();
}

// Merge walk: an insertion is taken when its final index equals the new list's length, or when the
// old rows are used up; otherwise the old row is dropped if removed, else kept. Example:
// {A,B,C,D}, removed {1}, inserted {0}, entries {X} gives {X,A,C,D} with movedTo {1,-1,2,3}.
void VySidebarTableView::replaceRows(const std::vector<int>& removed, const std::vector<int>& inserted,
                                     const QVariantList& entries) {
    // The rows after the change, and where each row that stays goes.
    const QVariantList& before = model_->rows();
    const int count = static_cast<int>(before.size());
    std::vector<int> movedTo(static_cast<std::size_t>(count), -1);
    QVariantList after;
    after.reserve(count - static_cast<qsizetype>(removed.size()) + entries.size());
    std::size_t r = 0;
    std::size_t i = 0;
    for (int row = 0; row < count || i < inserted.size();) {
        if (i < inserted.size() && (inserted[i] == after.size() || row == count)) {
            after.append(entries[static_cast<qsizetype>(i++)]);
        } else if (r < removed.size() && removed[r] == row) {
            ++r;
            ++row;
        } else {
            movedTo[static_cast<std::size_t>(row)] = static_cast<int>(after.size());
            after.append(before[row++]);
        }
    }

    QItemSelectionModel* selection = selectionModel();
    const std::vector<int> selected = selectedRowIndexes();
    int current = selection->currentIndex().row();
    // Selected rows that go leave the selection first, as removing them would
    // take them out of it.
    std::vector<int> leaving;
    std::vector<int> staying;
    for (int row : selected) {
        const int to = movedTo[static_cast<std::size_t>(row)];
        if (to < 0)
            leaving.push_back(row);
        else
            staying.push_back(to);
    }
    // These deselections are sent normally, so listeners learn that those rows left the selection.
    if (!leaving.empty())
        selection->select(rowSelection(model_, leaving),
                          QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    // The current row goes to the nearest row before it that stays, else after.
    if (current >= 0) {
        // Example: rows 2 and 3 removed with current 3 goes back to row 1; if every row up to the
        // current one goes, it searches forward, and -1 if none stays.
        int stays = current;
        while (stays >= 0 && movedTo[static_cast<std::size_t>(stays)] < 0)
            --stays;
        if (stays < 0) {
            stays = current;
            while (stays < count && movedTo[static_cast<std::size_t>(stays)] < 0)
                ++stays;
        }
        current = stays < count ? movedTo[static_cast<std::size_t>(stays)] : -1;
    }

    // The reset replaces every row at once instead of one notification per run.
    model_->reloadData(after);
    // The rest of the selection comes back as it was: nothing to tell.
    const QSignalBlocker quiet(selection);
    selection->select(rowSelection(model_, staying),
                      QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // NoUpdate moves the current index without touching the restored selection.
    if (current >= 0) selection->setCurrentIndex(model_->index(current), QItemSelectionModel::NoUpdate);
}

// A row before the target goes to just before it and the target moves up one; a row at or after it
// goes to the target, and k counts rows already moved ahead of it, shifting its index. Example:
// {1,3} into target 2 of A–E moves D to 2, then B stays at 1, giving A B D C E.
void VySidebarTableView::moveRowsAtIndexesToIndex(const std::vector<int>& rows, int target) {
    std::vector<int> sorted = rows;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    beginUpdates();
    int t = target;
    int k = 0;
    for (auto it = sorted.rbegin(); it != sorted.rend(); ++it) {
        const int i = *it;
        if (i < t) {
            model_->moveRow(i, t - 1);
            --t;
        } else {
            model_->moveRow(i + k, t);
            ++k;
        }
    }
    endUpdates();
}

void VySidebarTableView::mouseDoubleClickEvent(QMouseEvent* event) {
    // The row is read from the click position so a double-click in the empty area below the rows
    // sends no doubleAction.
    const int row = rowAt(event->position().toPoint().y());
    QTableView::mouseDoubleClickEvent(event);
    if (row >= 0) emit doubleAction();
}

void VySidebarTableView::contextMenuEvent(QContextMenuEvent* event) {
    if (menu_) menu_->exec(event->globalPos());
}

// The requested actions are ignored and the drag is always a move. The data is deleted here only
// when refused, since it has not yet been given to a QDrag.
void VySidebarTableView::startDrag(Qt::DropActions) {
    if (!dragSource_) return;
    const std::vector<int> rows = selectedRowIndexes();
    if (rows.empty()) return;
    auto* data = new QMimeData;
    if (!dragSource_->tableViewWriteRows(rows, *data)) {
        delete data;
        return;
    }
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    // The rows move in the drop handler; nothing is removed here afterwards.
    drag->exec(Qt::MoveAction, Qt::MoveAction);
}

// The top and bottom quarters of a row are gaps and the middle half is on it: a 44-pixel row at 88
// gives above it for 88–98, on it for 99–120, and above the next row from 121. Outside the rows, a
// point above them gives row 0 and one below gives the row count.
void VySidebarTableView::proposedDropAt(const QPoint& pos, int& row,
                                        VyTableViewDropOperation& operation) const {
    row = rowAt(pos.y());
    operation = VyTableViewDropOperation::above;
    if (row < 0) {
        row = pos.y() < 0 ? 0 : model_->rowCount();
        return;
    }
    const int top = rowViewportPosition(row);
    const int height = rowHeight(row);
    if (pos.y() >= top + height * 3 / 4)
        ++row; // the gap below a row is the gap above the next
    else if (pos.y() >= top + height / 4)
        operation = VyTableViewDropOperation::on;
}

bool VySidebarTableView::validateDrag(QDropEvent* event) {
    // Cleared first so a refused drag shows no line. The line follows the row the source may have
    // changed, whatever the operation.
    dropIndicatorRow_ = -1;
    if (!dragSource_ || !event->mimeData()) return false;
    int row = 0;
    VyTableViewDropOperation operation;
    proposedDropAt(event->position().toPoint(), row, operation);
    const Qt::DropAction action =
        dragSource_->tableViewValidateDrop(*event->mimeData(), event->source(), row, operation);
    if (action == Qt::IgnoreAction) return false;
    dropIndicatorRow_ = row;
    event->setDropAction(action);
    event->accept();
    return true;
}

void VySidebarTableView::dragEnterEvent(QDragEnterEvent* event) {
    if (!validateDrag(event)) event->ignore();
    viewport()->update();
}

void VySidebarTableView::dragMoveEvent(QDragMoveEvent* event) {
    if (!validateDrag(event)) event->ignore();
    viewport()->update();
}

void VySidebarTableView::dragLeaveEvent(QDragLeaveEvent*) {
    dropIndicatorRow_ = -1;
    viewport()->update();
}

void VySidebarTableView::dropEvent(QDropEvent* event) {
    // The drop is validated again at its final point, and the source receives the row that
    // validation produced.
    const bool valid = validateDrag(event);
    const int row = dropIndicatorRow_;
    dropIndicatorRow_ = -1;
    viewport()->update();
    if (!valid ||
        !dragSource_->tableViewAcceptDrop(*event->mimeData(), row, VyTableViewDropOperation::above)) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

void VySidebarTableView::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    if (dropIndicatorRow_ < 0) return;
    const int rows = model_->rowCount();
    int y = 0;
    // The line sits on top of the indicated row, or at the bottom of the last row when the drop is
    // past the end; an empty table draws it at 0.
    if (rows > 0)
        y = dropIndicatorRow_ < rows ? rowViewportPosition(dropIndicatorRow_)
                                     : rowViewportPosition(rows - 1) + rowHeight(rows - 1) - 1;
    QPainter painter(viewport());
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.drawLine(0, y, viewport()->width(), y);
}
