/*
 * Runs a sidebar made of a search field, a smart-group toolbar that slides in under it, and a
 * table. It keeps two lists: contentItems_, the full list fetched from and saved back to the
 * delegate, and displayingItems_, the rows shown in the table. shownContentIndexes maps each shown
 * row to its content index by walking both lists in order. Insert, replace, remove and drag moves
 * update both lists and the table model, then save the content through the delegate. The view is
 * built lazily through view(), and the mutators call it first so the table exists. layoutView
 * places every part by hand, on resize and whenever one of three VyLayoutConstraint constants
 * changes.
 */
#include "Halvex/Views/VySSHSidebarViewController.h"

#include "Halvex/Views/VyLayoutConstraint.h"
#include "Halvex/Views/VyPlainLabel.h"
#include "Halvex/Views/VySidebarTableModel.h"
#include "Halvex/Views/VySmartGroupItemView.h"
#include "Halvex/Views/VySmartSearchField.h"
#include "Wendle/Views/WendleWidgets.h"
#include "Wendle/WendleArrays.h"

#include <QItemSelectionModel>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QResizeEvent>

#include <algorithm>
#include <functional>

// MIME type of a drag's payload: a compact JSON array of the dragged row numbers.
const QString kSSHSidebarDraggedType = QStringLiteral("com.brimble.SSHSidebarDraggedType");

namespace {

// The token of the table a drag came from, for drops that arrive without a
// source widget.
const QString kDraggedTableTokenType = kSSHSidebarDraggedType + QStringLiteral(".table");

constexpr int kToolbarHeight = 30;
constexpr int kIconSize = 16;
constexpr int kMargin = 8;

// The sidebar's view: places its parts by hand, following the sidebar's
// layout constraints.
class SidebarView : public QWidget {
public:
    // Set by loadView. resizeEvent runs it after the base class.
    std::function<void()> layout;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (layout) layout();
    }
};

// The items whose flag is not set, in order.
QVariantList keptItems(const QVariantList& items, const std::vector<bool>& removed) {
    // `removed` is indexed by position in `items`, so it must hold at least as many flags as there
    // are items.
    QVariantList kept;
    kept.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i)
        if (!removed[static_cast<std::size_t>(i)]) kept.append(items[i]);
    return kept;
}

template <class T>
bool moveVariants(QList<T>& list, const std::vector<int>& indexes, int target) {
    // Copied into a std::vector for moveObjectsAtIndexes. `list` is left untouched when the move
    // fails.
    std::vector<T> array(list.begin(), list.end());
    std::vector<std::size_t> at(indexes.begin(), indexes.end());
    if (!moveObjectsAtIndexes(array, at, static_cast<std::size_t>(target))) return false;
    list = QList<T>(array.begin(), array.end());
    return true;
}

} // namespace

VySSHSidebarViewController::VySSHSidebarViewController(VySSHSidebarViewControllerDelegate* delegate,
                                                       QObject* parent)
    : QObject(parent), delegate_(delegate) {}

VySSHSidebarViewController::~VySSHSidebarViewController() {
    // The panel's delegate is cleared before the panel is deleted, so it no longer points at this
    // controller while it goes.
    if (smartGroupEditingPanel_) {
        smartGroupEditingPanel_->setDelegate(nullptr);
        delete smartGroupEditingPanel_;
    }
    // The table is a child of view_, which is deleted last. Its drag source is cleared first so it
    // stops referring to this controller.
    if (tableView_) tableView_->setDragSource(nullptr);
    // Reset before view_ is deleted, while the search field it was built on still exists.
    searchFieldController_.reset();
    delete view_;
}

QWidget* VySSHSidebarViewController::view() {
    if (!view_) loadView();
    return view_;
}

void VySSHSidebarViewController::loadView() {
    auto* view = new SidebarView;
    view->setObjectName(QStringLiteral("sidebarView"));
    // Set before the parts exist. layoutView checks only view_, so nothing must trigger a layout
    // until the parts below are built.
    view_ = view;

    searchField_ = new VySmartSearchField(view);

    toolbarClip_ = new QWidget(view);
    // The toolbar is a child of toolbarClip_. Moving the toolbar to a negative top inside the clip
    // hides it.
    smartGroupToolbarView_ = new QWidget(toolbarClip_);
    smartGroupToolbarView_->setObjectName(QStringLiteral("smartGroupToolbarView"));
    smartGroupToolbarView_->setAutoFillBackground(true);
    smartGroupIconImageView_ = new QLabel(smartGroupToolbarView_);
    smartGroupIconImageView_->setObjectName(QStringLiteral("smartGroupIconImageView"));
    smartGroupIconImageView_->setPixmap(
        vySmartGroupIcon(view->palette().color(QPalette::Highlight), kIconSize));
    searchingResultTextField_ = vyPlainLabel("searchingResultTextField", smartGroupToolbarView_);
    saveNEditButton_ = new QPushButton(tr("Save"), smartGroupToolbarView_);
    saveNEditButton_->setObjectName(QStringLiteral("saveNEditButton"));
    saveNEditButton_->setAutoDefault(false);
    connect(saveNEditButton_, &QPushButton::clicked, this,
            &VySSHSidebarViewController::saveNEditButtonClicked);

    tableView_ = new VySidebarTableView(view);
    // A top of −30 (the toolbar's height) hides the toolbar above the clip, and 0 shows it fully.
    // The icon's −27 leading space places it off the left edge.
    topSpaceOfSmartGroupToolbar_ = new VyLayoutConstraint(-kToolbarHeight, this);
    leadingSpaceOfSmartGroupIcon_ = new VyLayoutConstraint(-27.0, this);
    leadingSpaceOfSearchingResult_ = new VyLayoutConstraint(25.0, this);
    // Any constant change lays the view out again, so changing a constant step by step slides the
    // toolbar.
    for (VyLayoutConstraint* c :
         {topSpaceOfSmartGroupToolbar_, leadingSpaceOfSmartGroupIcon_, leadingSpaceOfSearchingResult_})
        connect(c, &VyLayoutConstraint::constantChanged, this, &VySSHSidebarViewController::layoutView);
    view->layout = [this] { layoutView(); };
    view->resize(260, 480);

    // The table's target and drags.
    connect(tableView_, &VySidebarTableView::doubleAction, this,
            &VySSHSidebarViewController::tableViewDoubleAction);
    connect(tableView_, &VySidebarTableView::rowNameDidEndEditing, this,
            &VySSHSidebarViewController::rowNameDidEndEditing);
    tableView_->setDragSource(this);
    wendle_trackClickedRow(tableView_);

    reloadSmartGroups();
    reloadTableContent();
    // Selecting row 0 happens before the selection signal is connected. The handler is then run
    // once by hand so the delegate hears about the first selection.
    setSelectionIndex(0);
    connect(tableView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &VySSHSidebarViewController::tableViewSelectionDidChange);
    tableViewSelectionDidChange();

    searchFieldController_ = std::make_unique<VySmartSearchFieldController>(searchField_);
    searchFieldController_->setDelegate(this);
    dismissSmartGroupToolbar();
    layoutView();
}

void VySSHSidebarViewController::layoutView() {
    if (!view_) return;
    const int width = view_->width();
    const int fieldHeight = searchField_->sizeHint().height();
    searchField_->setGeometry(kMargin, kMargin, width - 2 * kMargin, fieldHeight);
    const int clipTop = kMargin + fieldHeight + kMargin / 2;
    const int top = static_cast<int>(topSpaceOfSmartGroupToolbar_->constant());
    // Example: a top of −30 gives a clip height of 0 and hides the toolbar. −10 gives 20, showing
    // the toolbar's bottom 20 pixels. 0 gives 30. The table starts right below whatever is shown.
    const int shownHeight = std::clamp(kToolbarHeight + top, 0, kToolbarHeight);
    toolbarClip_->setGeometry(0, clipTop, width, shownHeight);
    smartGroupToolbarView_->setGeometry(0, top, width, kToolbarHeight);

    const int iconX = static_cast<int>(leadingSpaceOfSmartGroupIcon_->constant());
    smartGroupIconImageView_->setGeometry(iconX, (kToolbarHeight - kIconSize) / 2, kIconSize, kIconSize);
    const QSize buttonSize = saveNEditButton_->sizeHint();
    const int buttonX = width - kMargin - buttonSize.width();
    saveNEditButton_->setGeometry(buttonX, (kToolbarHeight - buttonSize.height()) / 2, buttonSize.width(),
                                  buttonSize.height());
    const int textX = iconX + kIconSize + static_cast<int>(leadingSpaceOfSearchingResult_->constant());
    // The text runs from just after the icon to a margin before the button. Its width never drops
    // below 0.
    searchingResultTextField_->setGeometry(textX, 0, std::max(0, buttonX - kMargin - textX), kToolbarHeight);

    const int tableTop = clipTop + shownHeight;
    tableView_->setGeometry(0, tableTop, width, std::max(0, view_->height() - tableTop));
}

void VySSHSidebarViewController::reloadTableContent() {
    RowChange change(*this);
    // Without a delegate the list is empty. The shown rows become a copy of the content, so a
    // reload drops any filtering.
    contentItems_ = delegate_ ? delegate_->vysb_fetchTableContent() : QVariantList();
    displayingItems_ = contentItems_;
    if (tableView_) tableView_->rowsModel()->reloadData(displayingItems_);
}

void VySSHSidebarViewController::saveTableContent() {
    if (delegate_) delegate_->vysb_saveTableContent(contentItems_);
}

void VySSHSidebarViewController::reloadSmartGroups() {
    smartGroups_ = delegate_ ? delegate_->vysb_fetchSmartGroups() : VySmartGroupList();
}

void VySSHSidebarViewController::saveSmartGroups() {
    if (delegate_) delegate_->vysb_saveSmartGroups(smartGroups_);
}

void VySSHSidebarViewController::setSidebarMenu(QMenu* menu) {
    // Builds the view if needed, so tableView_ exists.
    view();
    tableView_->setMenu(menu);
}

QVariant VySSHSidebarViewController::itemAtIndex(int row) const {
    if (row < 0 || row >= displayingItems_.size()) return {};
    return displayingItems_[row];
}

QVariantList VySSHSidebarViewController::itemsAtIndexes(const std::vector<int>& rows) const {
    QVariantList items;
    // shownRows drops out-of-range and repeated rows and sorts the rest. With 5 rows, {3, 1, 3, 9}
    // yields the items at 1 and 3.
    for (int row : shownRows(rows))
        items.append(displayingItems_[row]);
    return items;
}

int VySSHSidebarViewController::indexOfItem(const QVariant& entry) const {
    // An entry shown twice maps to its first row.
    return static_cast<int>(displayingItems_.indexOf(entry));
}

std::vector<int> VySSHSidebarViewController::indexesOfItems(const QVariantList& entries) const {
    std::vector<int> rows;
    for (const QVariant& entry : entries)
        if (const int row = indexOfItem(entry); row >= 0) rows.push_back(row);
    std::sort(rows.begin(), rows.end());
    // Entries not shown are dropped. Repeats collapse to one row.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

std::vector<int> VySSHSidebarViewController::shownRows(const std::vector<int>& rows) const {
    std::vector<int> shown;
    for (int row : rows)
        if (row >= 0 && row < displayingItems_.size()) shown.push_back(row);
    std::sort(shown.begin(), shown.end());
    shown.erase(std::unique(shown.begin(), shown.end()), shown.end());
    return shown;
}

std::vector<int> VySSHSidebarViewController::focusedIndexes() const {
    return tableView_ ? focusedRowIndexes(tableView_) : std::vector<int>();
}

QVariantList VySSHSidebarViewController::focusedItems() const {
    return itemsAtIndexes(focusedIndexes());
}

std::vector<int> VySSHSidebarViewController::selectedIndexes() const {
    return tableView_ ? tableView_->selectedRowIndexes() : std::vector<int>();
}

QVariantList VySSHSidebarViewController::selectedItems() const {
    return itemsAtIndexes(selectedIndexes());
}

int VySSHSidebarViewController::selectedIndex() const {
    return tableView_ ? tableView_->selectedRow() : -1;
}

QVariant VySSHSidebarViewController::selectedItem() const {
    return itemAtIndex(selectedIndex());
}

void VySSHSidebarViewController::gotoItem(const QVariant& entry) {
    view();
    searchField_->setText(QString());
    // Clears the search and runs the cancel action before selecting. An entry that is not shown
    // gives −1, which setSelectionIndex ignores.
    actionCancelButtonClicked(nullptr);
    setSelectionIndex(indexOfItem(entry));
}

void VySSHSidebarViewController::tableViewDoubleAction() {
    if (delegate_) delegate_->vysb_tableDoubleClicked(selectedItems());
}

int VySSHSidebarViewController::addItem(const QVariant& entry) {
    // Appended after the last shown row, without selecting it.
    const int row = numberOfRowsInTableView();
    insertItemAtIndex(row, entry, false);
    return row;
}

int VySSHSidebarViewController::newItem(const QVariant& entry) {
    const std::vector<int> focused = focusedIndexes();
    // The new item goes after the last focused row, or at row 0 when nothing is focused. Focused
    // rows {2, 5} put it at row 6.
    const int row = focused.empty() ? 0 : focused.back() + 1;
    insertItemAtIndex(row, entry, true);
    return row;
}

void VySSHSidebarViewController::insertItemAtIndex(int row, const QVariant& entry, bool select) {
    view();
    RowChange change(*this);
    // Example: −3 becomes 0, and 99 with 4 rows becomes 4, the end.
    row = std::clamp(row, 0, numberOfRowsInTableView());
    // The content index is computed while displayingItems_ still has its old rows, because the
    // mapping walks the shown rows.
    contentItems_.insert(insertingIndexForContentItems(row), entry);
    displayingItems_.insert(row, entry);
    tableView_->rowsModel()->insertRow(row, entry);
    if (select) setSelectionIndex(row);
    saveTableContent();
}

void VySSHSidebarViewController::replaceItemAtIndex(int row, const QVariant& entry) {
    view();
    RowChange change(*this);
    if (row < 0 || row >= displayingItems_.size()) return;
    // Mapped before anything changes. A shown entry that the content lacks changes only the
    // display.
    const int contentIndex = contentIndexByDisplayingIndex(row);
    if (contentIndex >= 0) contentItems_[contentIndex] = entry;
    displayingItems_[row] = entry;
    // The row shows the entry it now holds.
    tableView_->rowsModel()->reloadRow(row, entry);
    saveTableContent();
}

void VySSHSidebarViewController::removeItemAtIndex(int row) {
    view();
    RowChange change(*this);
    if (row < 0 || row >= displayingItems_.size()) return;
    const int contentIndex = contentIndexByDisplayingIndex(row);
    if (contentIndex >= 0) contentItems_.removeAt(contentIndex);
    displayingItems_.removeAt(row);
    tableView_->rowsModel()->removeRow(row);
    // Selects the row above the removed one, or row 0. When the table is now empty,
    // setSelectionIndex does nothing.
    setSelectionIndex(row == 0 ? 0 : row - 1);
    saveTableContent();
}

void VySSHSidebarViewController::removeItemsAtIndexes(const std::vector<int>& rows) {
    view();
    RowChange change(*this);
    const std::vector<int> removed = shownRows(rows);
    if (removed.empty()) return;
    // The mapping is taken before either list changes. Flags then remove everything in one pass,
    // so no index shifts partway through.
    const std::vector<int> at = shownContentIndexes();
    std::vector<bool> removedContent(static_cast<std::size_t>(contentItems_.size()), false);
    for (int row : removed)
        if (at[row] >= 0) removedContent[at[row]] = true;
    contentItems_ = keptItems(contentItems_, removedContent);
    std::vector<bool> removedShown(static_cast<std::size_t>(displayingItems_.size()), false);
    for (int row : removed)
        removedShown[row] = true;
    displayingItems_ = keptItems(displayingItems_, removedShown);
    tableView_->changeRows(removed, {}, {});
    const int largest = removed.back();
    const int count = static_cast<int>(removed.size());
    // The removed rows were exactly the first rows: 0 through the largest.
    const bool leading = largest + 1 == count;
    // Example: removing {0, 1, 2} gives largest 2 and count 3, so row 0 is selected. Removing {4,
    // 6} gives 6 − 2, so row 4 is selected.
    setSelectionIndex(leading ? 0 : largest - count);
    saveTableContent();
}

void VySSHSidebarViewController::setSelectionIndex(int row) {
    // Out-of-range rows and a missing table are ignored.
    if (row < 0 || row >= displayingItems_.size() || !tableView_) return;
    tableView_->selectRowIndexes({row});
    tableView_->scrollRowToVisible(row);
    tableView_->setFocus(Qt::OtherFocusReason);
}

void VySSHSidebarViewController::setSelectionIndexes(const std::vector<int>& rows) {
    if (!tableView_) return;
    // Out-of-range and repeated rows are dropped. The table scrolls to the highest remaining row.
    const std::vector<int> shown = shownRows(rows);
    tableView_->selectRowIndexes(shown);
    if (!shown.empty()) tableView_->scrollRowToVisible(shown.back());
    tableView_->setFocus(Qt::OtherFocusReason);
}

void VySSHSidebarViewController::selectOneAtLeast() {
    // Acts only when nothing is selected and rows exist. Unlike setSelectionIndex, it does not
    // take focus.
    if (!tableView_ || tableView_->selectedRow() >= 0 || displayingItems_.isEmpty()) return;
    tableView_->selectRowIndexes({0});
    tableView_->scrollRowToVisible(0);
}

void VySSHSidebarViewController::rowNameDidEndEditing(int row, const QString& name) {
    if (row < 0 || row >= displayingItems_.size()) return;
    const int contentIndex = contentIndexByDisplayingIndex(row);
    QVariant entry = displayingItems_[row];
    // The entry is written only when the name differs and the key can be set. The delegate is told
    // that editing ended either way.
    if (vyValueForKey(entry, QStringLiteral("name")).toString() != name &&
        vySetValueForKey(entry, QStringLiteral("name"), name)) {
        displayingItems_[row] = entry;
        if (contentIndex >= 0) contentItems_[contentIndex] = entry;
        tableView_->rowsModel()->reloadRow(row, entry);
    }
    controlTextDidEndEditing();
}

void VySSHSidebarViewController::controlTextDidEndEditing() {
    if (delegate_) delegate_->vysb_tableDidEndEditing();
}

void VySSHSidebarViewController::tableViewSelectionDidChange() {
    if (!tableView_) return;
    // Inside a RowChange, the change is only noted in a flag, not reported.
    if (rowChangeDepth_ > 0) {
        selectionChangedDuringRowChange_ = true;
        return;
    }
    const std::vector<int> rows = tableView_->selectedRowIndexes();
    const QVariantList selected = itemsAtIndexes(rows);
    const QVariant previous = lastSelectedItem_;
    const int lastRow = tableView_->selectedRow();
    lastSelectedItem_ = itemAtIndex(lastRow);

    QVariant beforeLast;
    // Example: with rows {1, 4, 7} selected, last row 4, and the previous last-selected item no
    // longer selected, the loop yields the item at row 7.
    if (previous.isValid() && selected.contains(previous)) {
        beforeLast = previous;
    } else {
        // The last selected entry other than the new last-selected one.
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            if (*it == lastRow) continue;
            beforeLast = itemAtIndex(*it);
            break;
        }
    }
    if (delegate_) delegate_->vysb_tableSelectionDidChange(selected, lastSelectedItem_, beforeLast);
}

std::vector<int> VySSHSidebarViewController::shownContentIndexes() const {
    std::vector<int> at(static_cast<std::size_t>(displayingItems_.size()), -1);
    const qsizetype count = contentItems_.size();
    qsizetype next = 0;
    for (qsizetype row = 0; row < displayingItems_.size(); ++row) {
        qsizetype c = next;
        // Each shown row is searched for from just after the previous match, so repeated entries
        // map to successive content positions.
        while (c < count && contentItems_[c] != displayingItems_[row])
            ++c;
        // An entry the content lacks maps nowhere; the walk goes on from
        // where it was.
        if (c == count) continue;
        at[row] = static_cast<int>(c);
        next = c + 1;
    }
    return at;
}

int VySSHSidebarViewController::contentIndexAfter(const std::vector<int>& at, int row) const {
    const int n = static_cast<int>(at.size());
    if (row >= 0 && row < n) return at[row];
    // One past the last row means "after the last shown entry". For [1, −1, 3], row 3 gives 4. If
    // the last row is unmapped, the result is −1.
    if (row == n && n > 0) return at[n - 1] < 0 ? -1 : at[n - 1] + 1;
    return -1;
}

int VySSHSidebarViewController::contentIndexByDisplayingIndex(int row) const {
    return contentIndexAfter(shownContentIndexes(), row);
}

std::vector<int>
VySSHSidebarViewController::contentIndexesByDisplayingIndexes(const std::vector<int>& rows) const {
    const std::vector<int> at = shownContentIndexes();
    std::vector<int> indexes;
    for (int row : rows)
        if (const int c = contentIndexAfter(at, row); c >= 0) indexes.push_back(c);
    return indexes;
}

int VySSHSidebarViewController::insertingIndexForContentItems(int row) const {
    if (row <= 0) return 0;
    const int previous = contentIndexByDisplayingIndex(row - 1);
    // An entry the content lacks (a host's mistake) puts the new one last.
    return previous < 0 ? static_cast<int>(contentItems_.size()) : previous + 1;
}

bool VySSHSidebarViewController::tableViewWriteRows(const std::vector<int>& rows, QMimeData& data) {
    QJsonArray array;
    for (int row : shownRows(rows))
        array.append(row);
    // For example, rows 3 and 0 are written as [0,3].
    data.setData(kSSHSidebarDraggedType, QJsonDocument(array).toJson(QJsonDocument::Compact));
    // The table's token lets a drop that arrives without a source widget be matched to this table.
    if (tableView_) data.setData(kDraggedTableTokenType, tableView_->dragToken().toUtf8());
    return true;
}

Qt::DropAction VySSHSidebarViewController::tableViewValidateDrop(const QMimeData& data, const QObject* source,
                                                                 int& /*row*/,
                                                                 VyTableViewDropOperation& operation) {
    if (!tableView_ || !data.hasFormat(kSSHSidebarDraggedType)) return Qt::IgnoreAction;
    // Only this table's own rows may be dropped here. A drop without a source
    // (another program, a synthetic event) must carry this table's token.
    const bool ownTable =
        source ? source == tableView_ : data.data(kDraggedTableTokenType) == tableView_->dragToken().toUtf8();
    if (!ownTable) return Qt::IgnoreAction;
    // The drop row is kept as proposed. Every accepted drop is a move above that row.
    operation = VyTableViewDropOperation::above;
    return Qt::MoveAction;
}

bool VySSHSidebarViewController::tableViewAcceptDrop(const QMimeData& data, int row,
                                                     VyTableViewDropOperation) {
    const QJsonDocument document = QJsonDocument::fromJson(data.data(kSSHSidebarDraggedType));
    if (!document.isArray()) return false;
    std::vector<int> rows;
    for (const QJsonValue& value : document.array()) {
        // A negative value wraps to a huge unsigned number (−1 becomes 4294967295), so the bound
        // check below rejects it as well.
        const auto number = static_cast<quint32>(value.toInteger());
        // Rows that are not shown (a stale or forged drag) are left out.
        if (number < static_cast<quint32>(displayingItems_.size())) rows.push_back(static_cast<int>(number));
    }
    rows = shownRows(rows);
    if (rows.empty()) return false;
    RowChange change(*this);
    // A target equal to the row count means the end of the list.
    const int target = std::clamp(row, 0, numberOfRowsInTableView());

    // Both mappings come before anything moves.
    const std::vector<int> at = shownContentIndexes();
    std::vector<int> contentIndexes;
    for (int r : rows)
        if (at[r] >= 0) contentIndexes.push_back(at[r]);
    // When the target row has no content index, only the shown rows move and the content keeps its
    // order.
    const int contentTarget = contentIndexAfter(at, target);
    if (contentTarget >= 0) moveVariants(contentItems_, contentIndexes, contentTarget);
    moveVariants(displayingItems_, rows, target);
    // The table is told last, after both lists already hold the new order.
    moveTableViewRowsAtIndexes(rows, target);
    saveTableContent();
    return true;
}

void VySSHSidebarViewController::moveTableViewRowsAtIndexes(const std::vector<int>& rows, int target) {
    if (tableView_) tableView_->moveRowsAtIndexesToIndex(rows, target);
}
