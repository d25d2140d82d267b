/*
 * Shows open sessions as a one-column sidebar table in which each row is drawn by a cell widget
 * holding a title, a description and a close button that appears while the pointer is over the
 * row. The controller owns the item list; its private model reads that list and changes it only
 * through insert, remove and move calls that keep views informed. The table view turns
 * drag-and-drop into two callbacks the controller installs: rows are dragged within the same table
 * only, carry their row number as MIME data and are moved by the model. Selection changes, close
 * clicks and completed moves are passed to the delegate, which is cleared in the destructor.
 */
#include "app/SessionsListSidebarViewController.h"

#include "Wendle/Views/WendleWidgets.h"
#include "Wendle/WendleArrays.h"
#include "app/OrvikController.h"
#include "app/OrvikTerminal.h"

#include <QCursor>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

// --- cell view

SessionsListTableCellView::SessionsListTableCellView(QWidget* parent) : QWidget(parent) {
    // The title is bold; the description below it is smaller and dimmer.
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("titleTextField"));
    QFont bold = title_->font();
    bold.setBold(true);
    title_->setFont(bold);
    description_ = new QLabel(this);
    description_->setObjectName(QStringLiteral("descriptionTextField"));
    QFont small = description_->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    description_->setFont(small);
    description_->setForegroundRole(QPalette::PlaceholderText);
    closeButton_ = new QToolButton(this);
    closeButton_->setObjectName(QStringLiteral("closeButton"));
    closeButton_->setText(QStringLiteral("\u2715"));
    closeButton_->setAutoRaise(true);
    closeButton_->setToolTip(tr("Close"));
    closeButton_->setFocusPolicy(Qt::NoFocus);
    // Hidden until the pointer enters the row.
    closeButton_->hide();
    // Presses elsewhere in the row fall through to the table, which selects
    // and drags the row.
    setAttribute(Qt::WA_Hover);
}

// With a description the title sits 8 pixels above the middle, leaving room below; without one it
// is centred and the description is hidden.
void SessionsListTableCellView::updateTitleTextFieldConstraint() {
    titleCenterY_ = description_->text().isEmpty() ? 0.0 : -8.0;
    description_->setVisible(!description_->text().isEmpty());
    layoutFields();
}

// Hover events come from WA_Hover, set in the constructor.
void SessionsListTableCellView::enterEvent(QEnterEvent* event) {
    closeButton_->show();
    QWidget::enterEvent(event);
}

void SessionsListTableCellView::leaveEvent(QEvent* event) {
    closeButton_->hide();
    QWidget::leaveEvent(event);
}

void SessionsListTableCellView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutFields();
}

// Repairs the title position when the description changed without a call to
// `updateTitleTextFieldConstraint`: the offset must be 0 exactly when the description is empty.
void SessionsListTableCellView::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // A title set while the row was hidden is placed before it shows.
    if ((titleCenterY_ != 0.0) == description_->text().isEmpty()) updateTitleTextFieldConstraint();
}

void SessionsListTableCellView::layoutFields() {
    const int margin = 8;
    const QSize button = closeButton_->sizeHint();
    // Text takes the width left after 8 pixel margins, the close button and a 4 pixel gap: a 200
    // pixel row with a 20 pixel button leaves 160; never below 0.
    const int textWidth = std::max(0, width() - 2 * margin - button.width() - 4);
    const int middle = height() / 2;
    const int titleHeight = title_->sizeHint().height();
    // The title is centred on the row's middle plus the offset, -8 or 0.
    title_->setGeometry(margin, middle + static_cast<int>(titleCenterY_) - titleHeight / 2, textWidth,
                        titleHeight);
    const int descriptionHeight = description_->sizeHint().height();
    description_->setGeometry(margin, title_->geometry().bottom() + 1, textWidth, descriptionHeight);
    // The close button sits against the right margin, vertically centred.
    closeButton_->setGeometry(width() - margin - button.width(), middle - button.height() / 2, button.width(),
                              button.height());
}

// --- table view

SessionsListTableView::SessionsListTableView(QWidget* parent) : QTableView(parent) {
    // Without focus the table never takes keyboard input away from the session views.
    setFocusPolicy(Qt::NoFocus);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setShowGrid(false);
    setFrameShape(QFrame::NoFrame);
    horizontalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Every row has the same fixed height, which the cell layout relies on.
    verticalHeader()->setDefaultSectionSize(SessionsListSidebarViewController::RowHeight);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    // Qt's own indicator is off; `paintEvent` draws a line at the gap.
    setDropIndicatorShown(false); // drawn here, as a line at the gap
}

// Returns the gap a drop at y would land in, from 0 to the row count.
int SessionsListTableView::dropRowAt(int y) const {
    const int row = rowAt(y);
    // Above the first row gives 0; below the last row, or an empty table, gives the row count, so
    // the drop appends.
    if (row < 0) return y < 0 ? 0 : model() ? model()->rowCount() : 0;
    const QRect rect = visualRect(model()->index(row, 0));
    // The lower half of a row points after it: with 40 pixel rows, y = 65 lies in row 1 below its
    // centre and gives 2.
    return y > rect.center().y() ? row + 1 : row;
}

void SessionsListTableView::dragEnterEvent(QDragEnterEvent* event) {
    // No installed callback means drops are refused.
    if (validateDrop && validateDrop(*event)) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void SessionsListTableView::dragMoveEvent(QDragMoveEvent* event) {
    if (!validateDrop || !validateDrop(*event)) {
        event->ignore();
        return;
    }
    // The indicator follows the pointer and is repainted at each move.
    dropIndicatorRow_ = dropRowAt(event->position().toPoint().y());
    viewport()->update();
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void SessionsListTableView::dragLeaveEvent(QDragLeaveEvent* event) {
    dropIndicatorRow_ = -1;
    viewport()->update();
    QTableView::dragLeaveEvent(event);
}

void SessionsListTableView::dropEvent(QDropEvent* event) {
    // The indicator is cleared whether or not the drop is accepted.
    dropIndicatorRow_ = -1;
    viewport()->update();
    const int row = dropRowAt(event->position().toPoint().y());
    // The gap and the source are handed on; the move is done in the callback before the drop is
    // accepted.
    if (event->mimeData() && acceptDrop && acceptDrop(*event->mimeData(), row, event->source())) {
        event->setDropAction(Qt::MoveAction);
        event->accept();
    } else {
        event->ignore();
    }
}

void SessionsListTableView::startDrag(Qt::DropActions) {
    // Drags the selected row, a single one given SingleSelection.
    const QModelIndexList rows = selectionModel()->selectedRows();
    if (rows.isEmpty() || !model()) return;
    auto* drag = new QDrag(this);
    drag->setMimeData(model()->mimeData(rows));
    // The cell widget's image stands in for the dragged row.
    if (QWidget* cell = indexWidget(rows.first())) drag->setPixmap(cell->grab());
    drag->exec(Qt::MoveAction);
}

QItemSelectionModel::SelectionFlags SessionsListTableView::selectionCommand(const QModelIndex& index,
                                                                            const QEvent* event) const {
    // Clicks on empty space leave the selection as it is.
    if (!index.isValid()) return QItemSelectionModel::NoUpdate;
    const auto command = QTableView::selectionCommand(index, event);
    // Deselecting and toggling are dropped, so a click on the selected row, even with a modifier,
    // never leaves the table without a selection.
    if (command & (QItemSelectionModel::Deselect | QItemSelectionModel::Toggle))
        return QItemSelectionModel::NoUpdate;
    return command;
}

void SessionsListTableView::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    if (dropIndicatorRow_ < 0 || !model()) return;
    const int rows = model()->rowCount();
    int y = 0;
    if (rows > 0)
        y = dropIndicatorRow_ < rows ? visualRect(model()->index(dropIndicatorRow_, 0)).top()
                                     : visualRect(model()->index(rows - 1, 0)).bottom();
    QPainter painter(viewport());
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.drawLine(4, y, viewport()->width() - 4, y);
}

// --- model

class SessionsListSidebarViewController::Model : public QAbstractTableModel {
public:
    // Parented to the controller, whose item list it reads and changes directly.
    explicit Model(SessionsListSidebarViewController* owner) : QAbstractTableModel(owner), owner_(owner) {}

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(owner_->items_.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 1; }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) return {};
        const auto& item = owner_->items_[static_cast<size_t>(index.row())];
        // Only tooltip and accessible text are given; the visible content comes from the cell
        // widgets.
        if (role == Qt::AccessibleTextRole || role == Qt::ToolTipRole)
            return QString::fromStdString(item->titleNotation());
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        // The invisible root accepts drops, which lets Qt deliver drops below the last row.
        if (!index.isValid()) return Qt::ItemIsDropEnabled;
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    }
    QStringList mimeTypes() const override { return {QString::fromLatin1(SessionsListSidebarDraggedType)}; }
    // The controller writes only the first of the given rows.
    QMimeData* mimeData(const QModelIndexList& indexes) const override {
        std::vector<int> rows;
        for (const auto& index : indexes)
            rows.push_back(index.row());
        return owner_->writeRowsWithIndexes(rows).release();
    }
    Qt::DropActions supportedDragActions() const override { return Qt::MoveAction; }
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }

    void insertAt(int row, const Item& item) {
        beginInsertRows({}, row, row);
        owner_->items_.insert(owner_->items_.begin() + row, item);
        endInsertRows();
    }
    void removeAt(int row) {
        beginRemoveRows({}, row, row);
        owner_->items_.erase(owner_->items_.begin() + row);
        endRemoveRows();
    }
    // Moves the row so that it stands before the row that stood at `to`.
    void move(int from, int to) {
        // Qt refuses moves that would leave the order as it is (`to` equal to `from` or `from +
        // 1`); those return here with nothing changed.
        if (!beginMoveRows({}, from, from, {}, to)) return;
        moveObjectAtIndex(owner_->items_, static_cast<size_t>(from), static_cast<size_t>(to));
        endMoveRows();
    }

private:
    SessionsListSidebarViewController* owner_;
};

// --- controller

SessionsListSidebarViewController::SessionsListSidebarViewController(
    SessionsListSidebarViewControllerDelegate* delegate, QWidget* parent)
    : QWidget(parent), delegate_(delegate) {
    setObjectName(QStringLiteral("sessionsListSidebar"));
    model_ = new Model(this);
    tableView_ = new SessionsListTableView(this);
    tableView_->setObjectName(QStringLiteral("tableView"));
    tableView_->setModel(model_);
    wendle_trackClickedRow(tableView_);
    // Drops need MIME data and must come from this table with the sidebar's type.
    tableView_->validateDrop = [this](const QDropEvent& event) {
        return event.mimeData() && validateDrop(*event.mimeData(), event.source());
    };
    tableView_->acceptDrop = [this](const QMimeData& data, int row, const QObject* source) {
        return acceptDrop(data, row, source);
    };
    tableView_->setContextMenuPolicy(Qt::CustomContextMenu);
    // With no menu set, a right click does nothing.
    connect(tableView_, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        if (!menu_) return;
        // The menu runs its own event loop, during which this sidebar may be deleted; the guard
        // keeps the update below from touching it.
        QPointer<SessionsListSidebarViewController> self(this);
        menu_->exec(tableView_->viewport()->mapToGlobal(position));
        // The menu had the pointer while it was open, so no row heard it
        // leave: each row's button follows where the pointer is now.
        if (self) updateCloseButtonsWithPointer();
    });
    connect(tableView_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // Passes the selected row, or -1 when none is selected.
        if (delegate_) delegate_->selectionDidChange(selectedIndex());
    });
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tableView_);
}

SessionsListSidebarViewController::~SessionsListSidebarViewController() {
    // Selection changes while the table goes are nobody's business.
    delegate_ = nullptr;
}

void SessionsListSidebarViewController::setSidebarRightClickMenu(QMenu* menu) {
    menu_ = menu;
}

// The first selected row, or -1.
int SessionsListSidebarViewController::selectedIndex() const {
    const auto rows = tableView_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

int SessionsListSidebarViewController::focusedIndex() const {
    const auto rows = focusedRowIndexes(tableView_);
    return rows.empty() ? -1 : rows.front();
}

void SessionsListSidebarViewController::selectSidebarItemAtIndex(int index) {
    // Out-of-range indexes are ignored and the selection stays as it is.
    if (index < 0 || index >= static_cast<int>(items_.size())) return;
    tableView_->selectRow(index);
    tableView_->scrollTo(model_->index(index, 0));
}

void SessionsListSidebarViewController::insertSidebarItem(const Item& item, int index) {
    // A null item or an index past the end is ignored; an index equal to the count appends.
    if (!item || index < 0 || index > static_cast<int>(items_.size())) return;
    model_->insertAt(index, item);
    // The cell is made after the row exists, since it is attached to that row's index.
    makeCellView(index);
    // The new row becomes the selection, which reaches the delegate through `selectionChanged`.
    selectSidebarItemAtIndex(index);
}

void SessionsListSidebarViewController::removeSidebarItemAtIndex(int index) {
    if (index < 0 || index >= static_cast<int>(items_.size())) return;
    model_->removeAt(index);
}

void SessionsListSidebarViewController::removeSidebarItemsNotAtIndex(int index) {
    if (index < 0 || index >= static_cast<int>(items_.size())) return;
    // Rows after `index` go first, highest first, so `index` stays valid; then rows before it.
    // With 5 items and index 2, rows 4 and 3 go, then 1 and 0, leaving the kept item at row 0.
    for (int row = static_cast<int>(items_.size()) - 1; row > index; --row)
        model_->removeAt(row);
    for (int row = index - 1; row >= 0; --row)
        model_->removeAt(row);
}

SessionsListTableCellView* SessionsListSidebarViewController::cellViewAtRow(int row) const {
    if (row < 0 || row >= static_cast<int>(items_.size())) return nullptr;
    // A row whose index widget is not a cell view gives null.
    return qobject_cast<SessionsListTableCellView*>(tableView_->indexWidget(model_->index(row, 0)));
}

void SessionsListSidebarViewController::updateCellViewLayoutWithSidebarItem(const Item& item) {
    for (size_t row = 0; row < items_.size(); ++row) {
        // Matched by pointer identity, and only the first matching row is refreshed.
        if (items_[row] != item) continue;
        if (auto* cell = cellViewAtRow(static_cast<int>(row))) {
            fillCell(*cell, item);
            // Re-places the title, since the description may have been added or emptied.
            cell->updateTitleTextFieldConstraint();
        }
        return;
    }
}

void SessionsListSidebarViewController::updateCloseButtonsWithPointer() {
    const QPoint pointer = QCursor::pos();
    for (int row = 0; row < static_cast<int>(items_.size()); ++row)
        if (auto* cell = cellViewAtRow(row))
            cell->closeButton()->setVisible(cell->isVisible() &&
                                            cell->rect().contains(cell->mapFromGlobal(pointer)));
}

void SessionsListSidebarViewController::fillCell(SessionsListTableCellView& cell, const Item& item) const {
    const auto& controller = item->shellController();
    // Without a shell controller the title and tooltip are empty.
    cell.titleTextField()->setText(QString::fromStdString(controller ? controller->name().value_or("") : ""));
    cell.descriptionTextField()->setText(QString::fromStdString(item->displayTitle()));
    cell.setToolTip(QString::fromStdString(controller ? controller->sshServerNotation() : ""));
}

void SessionsListSidebarViewController::makeCellView(int row) {
    // Made without a parent; `setIndexWidget` gives the table the cell.
    auto* cell = new SessionsListTableCellView;
    fillCell(*cell, items_[static_cast<size_t>(row)]);
    cell->updateTitleTextFieldConstraint();
    connect(cell->closeButton(), &QToolButton::clicked, this,
            [this, button = cell->closeButton()] { closeSidebarItem(button); });
    tableView_->setIndexWidget(model_->index(row, 0), cell);
}

void SessionsListSidebarViewController::closeSidebarItem(QToolButton* sender) {
    auto* cell = sender ? qobject_cast<SessionsListTableCellView*>(sender->parentWidget()) : nullptr;
    if (!cell) return;
    // The row is found from where the cell sits now, so a cell moved by a drag still closes its
    // own row.
    const int row = tableView_->rowAt(cell->geometry().center().y());
    if (row >= 0 && delegate_) delegate_->closeSidebarItemAtIndex(row);
}

std::unique_ptr<QMimeData>
SessionsListSidebarViewController::writeRowsWithIndexes(const std::vector<int>& rows) const {
    auto data = std::make_unique<QMimeData>();
    // Only the first row is written, as its number in decimal text; an empty list gives MIME data
    // without the sidebar's type.
    if (!rows.empty())
        data->setData(QString::fromLatin1(SessionsListSidebarDraggedType), QByteArray::number(rows.front()));
    return data;
}

bool SessionsListSidebarViewController::validateDrop(const QMimeData& data, const QObject* source) const {
    // Only drags started in this table are accepted; data from any other source is refused.
    return source == tableView_ && data.hasFormat(QString::fromLatin1(SessionsListSidebarDraggedType));
}

bool SessionsListSidebarViewController::acceptDrop(const QMimeData& data, int row, const QObject* source) {
    if (!validateDrop(data, source)) return false;
    bool ok = false;
    const int from = data.data(QString::fromLatin1(SessionsListSidebarDraggedType)).toInt(&ok);
    const int count = static_cast<int>(items_.size());
    // Unreadable data, a source row that no longer exists or a gap outside 0 to the count refuses
    // the drop.
    if (!ok || from < 0 || from >= count || row < 0 || row > count) return false;
    // The row keeps its selection and cell view through the move.
    if (row != from && row != from + 1) model_->move(from, row);
    // The delegate hears of every accepted drop, including those that moved nothing, with the
    // source row and the gap.
    if (delegate_) delegate_->rowDidMovedAtIndex(from, row);
    return true;
}
