// The sidebar's table side: removals and the selection after them, new-item
// placement, insertion during a search, drags of several rows, the batch
// update of a search result, and the selection reports.
#include "Halvex/Views/VyHighlightedTableCellView.h"
#include "Halvex/Views/VySSHSidebarViewController.h"
#include "Halvex/Views/VySidebarTableModel.h"
#include "Halvex/Views/VySidebarTableView.h"
#include "Halvex/Views/VySmartSearchField.h"
#include "SidebarTestSupport.h"
#include "Wendle/Views/tests/DialogTestSupport.h"
#include "Wendle/WendleArrays.h"

#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <random>
#include <utility>

using namespace sidebar_test;

namespace {

// Counts the events of one type a widget receives.
class EventCounter : public QObject {
public:
    // Installs itself as an event filter on watched; count is held by reference and must outlive
    // the counter.
    EventCounter(QObject* watched, QEvent::Type type, int& count) : type_(type), count_(count) {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Returns false so the event still reaches the widget; the filter only counts.
        if (event->type() == type_) ++count_;
        return false;
    }

private:
    QEvent::Type type_;
    int& count_;
};

// Notes every menu that opens, with what `probe` answers at that moment,
// and closes it again (a menu run with exec() returns then).
class MenuWatch : public QObject {
public:
    // Filters every object in the application, so it sees the Show event of any QMenu, wherever it
    // was made.
    explicit MenuWatch(std::function<std::vector<int>()> probe) : probe_(std::move(probe)) {
        qApp->installEventFilter(this);
    }
    std::vector<std::pair<QMenu*, std::vector<int>>> shown;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            if (auto* menu = qobject_cast<QMenu*>(watched)) {
                // probe is asked while the menu is up, so it captures state as it was when the
                // menu opened, such as the focused rows.
                shown.emplace_back(menu, probe_());
                // Queued so the close runs inside exec's event loop, letting exec return and the
                // right-click handler finish.
                QMetaObject::invokeMethod(menu, &QMenu::close, Qt::QueuedConnection);
            }
        // Returns false so the menu is shown as usual.
        return false;
    }

private:
    std::function<std::vector<int>()> probe_;
};

// tableViewWriteRows fills the data for these rows as a real drag would; a refusal fails the test.
std::unique_ptr<QMimeData> dragData(VySSHSidebarViewController& sidebar, const std::vector<int>& rows) {
    auto data = std::make_unique<QMimeData>();
    EXPECT_TRUE(sidebar.tableViewWriteRows(rows, *data));
    return data;
}

class SidebarTable : public testing::Test {
protected:
    // Each call builds a new sidebar over host's content, replacing the one before; 300 by 600
    // gives the table room to lay out its rows.
    void load(const QStringList& content) {
        host.content = entries(content);
        sidebar = std::make_unique<VySSHSidebarViewController>(&host);
        sidebar->view()->resize(300, 600);
    }
    // content() is the full stored list and shown() the search-filtered list, both reduced to
    // names.
    QStringList content() const { return names(sidebar->contentItems()); }
    QStringList shown() const { return names(sidebar->displayingItems()); }

    RecordingDelegate host;
    std::unique_ptr<VySSHSidebarViewController> sidebar;
};

TEST_F(SidebarTable, LoadingFetchesTheContentSelectsRowZeroAndReportsOnce) {
    load({"A", "B", "C"});
    EXPECT_EQ(content(), QStringList({"A", "B", "C"}));
    EXPECT_EQ(tableRows(*sidebar), QStringList({"A", "B", "C"}));
    EXPECT_EQ(sidebar->selectedIndex(), 0);
    // Loading sends exactly one report, for row 0, with no before-last entry yet.
    ASSERT_EQ(host.selections.size(), 1u);
    EXPECT_EQ(host.selections[0].selected, QStringList({"A"}));
    EXPECT_EQ(host.selections[0].last.toString(), "A");
    EXPECT_FALSE(host.selections[0].beforeLast.isValid());
    EXPECT_EQ(sidebar->tableView()->objectName(), "tableView");
    // Indexes outside the rows give an invalid QVariant rather than failing.
    EXPECT_EQ(sidebar->itemAtIndex(3), QVariant());
    EXPECT_EQ(sidebar->itemAtIndex(-1), QVariant());
}

TEST_F(SidebarTable, RemovingTheOnlyRowLeavesNothingSelectedAndSavesAnEmptyList) {
    load({"A"});
    // Removing the last row leaves selectedIndex at -1 and saves an empty list to the host.
    sidebar->removeItemAtIndex(0);
    EXPECT_EQ(sidebar->displayingItemsCount(), 0);
    EXPECT_TRUE(tableRows(*sidebar).isEmpty());
    EXPECT_EQ(sidebar->selectedIndex(), -1);
    ASSERT_FALSE(host.savedContent.empty());
    EXPECT_TRUE(host.savedContent.back().isEmpty());
}

TEST_F(SidebarTable, RemovingOneRowSelectsTheRowBeforeIt) {
    load({"A", "B", "C", "D", "E"});
    // D at row 3 goes and the row before it, C at 2, is selected.
    sidebar->removeItemAtIndex(3);
    EXPECT_EQ(content(), QStringList({"A", "B", "C", "E"}));
    EXPECT_EQ(sidebar->selectedIndex(), 2);
    // Row 0 has no row before it, so row 0, now B, is selected.
    sidebar->removeItemAtIndex(0);
    EXPECT_EQ(tableRows(*sidebar), QStringList({"B", "C", "E"}));
    EXPECT_EQ(sidebar->selectedIndex(), 0);
    EXPECT_EQ(host.savedContent.back(), entries({"B", "C", "E"}));
}

TEST_F(SidebarTable, RemovingSetsOfRowsSelectsByTheLargestRemovedRow) {
    load({"A", "B", "C", "D", "E"});
    // Rows 0 to 2 have no row before them, so row 0 (D) is selected; below, removing 2 and 3
    // selects 1 and removing 3 and 4 selects 2.
    sidebar->removeItemsAtIndexes({0, 1, 2});
    EXPECT_EQ(tableRows(*sidebar), QStringList({"D", "E"}));
    EXPECT_EQ(sidebar->selectedIndexes(), std::vector<int>({0}));

    load({"A", "B", "C", "D", "E"});
    sidebar->removeItemsAtIndexes({2, 3});
    EXPECT_EQ(content(), QStringList({"A", "B", "E"}));
    EXPECT_EQ(sidebar->selectedIndexes(), std::vector<int>({1}));
    EXPECT_EQ(host.savedContent.back(), entries({"A", "B", "E"}));

    load({"A", "B", "C", "D", "E"});
    sidebar->removeItemsAtIndexes({3, 4});
    EXPECT_EQ(sidebar->selectedIndexes(), std::vector<int>({2}));
}

TEST_F(SidebarTable, RemovingDuringASearchRemovesThoseEntriesFromTheContent) {
    load({"web a", "db b", "web c", "db d", "web e"});
    // The search shows entries containing web; shown rows 1 and 2 are content rows 2 and 4.
    sidebar->actionSearch("web");
    ASSERT_EQ(shown(), QStringList({"web a", "web c", "web e"}));
    sidebar->removeItemsAtIndexes({1, 2});
    // Shown rows are mapped to content indexes, so web c and web e leave the content while the db
    // entries stay.
    EXPECT_EQ(content(), QStringList({"web a", "db b", "db d"}));
    EXPECT_EQ(tableRows(*sidebar), QStringList({"web a"}));
    // Cancelling the search shows the whole content again, without the removed entries.
    sidebar->actionCancelButtonClicked(nullptr);
    EXPECT_EQ(tableRows(*sidebar), QStringList({"web a", "db b", "db d"}));
}

TEST_F(SidebarTable, NewItemGoesAfterTheLastFocusedRowAndIsSelected) {
    load({"A", "B", "C", "D", "E"});
    sidebar->setSelectionIndexes({1, 3});
    // Focused rows are the selected rows in ascending order.
    EXPECT_EQ(sidebar->focusedIndexes(), std::vector<int>({1, 3}));
    // newItem inserts after the last focused row, 3, so N goes to row 4 and becomes the only
    // selection.
    EXPECT_EQ(sidebar->newItem("N"), 4);
    EXPECT_EQ(content(), QStringList({"A", "B", "C", "D", "N", "E"}));
    EXPECT_EQ(sidebar->selectedIndexes(), std::vector<int>({4}));
    EXPECT_EQ(host.savedContent.back(), sidebar->contentItems());

    sidebar->tableView()->deselectAll();
    EXPECT_TRUE(sidebar->focusedIndexes().empty());
    // With nothing focused, newItem puts the entry at row 0.
    EXPECT_EQ(sidebar->newItem("M"), 0);
    EXPECT_EQ(tableRows(*sidebar).first(), "M");
    EXPECT_EQ(sidebar->selectedIndex(), 0);
}

TEST_F(SidebarTable, AddItemAppendsWithoutChangingTheSelection) {
    load({"A", "B"});
    // addItem appends, returns the new row and leaves the selection on row 0.
    EXPECT_EQ(sidebar->addItem("C"), 2);
    EXPECT_EQ(tableRows(*sidebar), QStringList({"A", "B", "C"}));
    EXPECT_EQ(sidebar->selectedIndexes(), std::vector<int>({0}));
    EXPECT_EQ(host.savedContent.back(), entries({"A", "B", "C"}));
}

TEST_F(SidebarTable, InsertingDuringASearchPlacesTheEntryAfterTheOneShownAbove) {
    load({"web a", "db b", "web c", "db d", "web e"});
    sidebar->actionSearch("web");
    ASSERT_EQ(shown(), QStringList({"web a", "web c", "web e"}));

    // Shown index 2 is web e, so the new entry goes after web c, the entry shown above it, at
    // content index 3; with true it is selected as shown row 2.
    sidebar->insertItemAtIndex(2, "new x", true);
    EXPECT_EQ(content(), QStringList({"web a", "db b", "web c", "new x", "db d", "web e"}));
    EXPECT_EQ(tableRows(*sidebar), QStringList({"web a", "web c", "new x", "web e"}));
    EXPECT_EQ(sidebar->selectedIndex(), 2);

    // Shown index 0 has no row above it, so the entry goes to content index 0.
    sidebar->insertItemAtIndex(0, "first", false);
    EXPECT_EQ(content().first(), "first");
    sidebar->addItem("last");
    // addItem during a search still appends at the end of the content.
    EXPECT_EQ(content().mid(6), QStringList({"web e", "last"}));
    EXPECT_EQ(host.savedContent.back(), sidebar->contentItems());
}

TEST_F(SidebarTable, ReplacingChangesBothListsAndTheRowDuringASearch) {
    load({"web a", "db b", "web c"});
    sidebar->actionSearch("web");
    // Shown row 1 is content index 2; the new name still matches web, so the row stays shown.
    sidebar->replaceItemAtIndex(1, "web z");
    EXPECT_EQ(content(), QStringList({"web a", "db b", "web z"}));
    EXPECT_EQ(tableRows(*sidebar), QStringList({"web a", "web z"}));
    EXPECT_EQ(host.savedContent.back(), sidebar->contentItems());
}

TEST_F(SidebarTable, GotoItemClearsTheSearchAndSelectsTheEntry) {
    load({"web a", "db b", "web c"});
    // Both the field text and the search are set, and db b is hidden, so gotoItem must empty the
    // field and show every entry before selecting it.
    sidebar->searchField()->setText("web");
    sidebar->actionSearch("web");
    sidebar->gotoItem(QString("db b"));
    EXPECT_TRUE(sidebar->searchField()->text().isEmpty());
    EXPECT_EQ(tableRows(*sidebar), QStringList({"web a", "db b", "web c"}));
    EXPECT_EQ(sidebar->selectedItem().toString(), "db b");
}

TEST_F(SidebarTable, BeforeLastSelectedIsThePreviousLastWhileItStaysSelected) {
    load({"A", "B", "C", "D"});
    // C is selected, then D is added with the extend flag, making D the last and C the one before
    // it.
    sidebar->setSelectionIndexes({2});
    auto* table = sidebar->tableView();
    table->selectRowIndexes({3}, true); // extend: C stays, D is the newest
    ASSERT_FALSE(host.selections.empty());
    const SelectionReport& kept = host.selections.back();
    EXPECT_EQ(kept.selected, QStringList({"C", "D"}));
    EXPECT_EQ(kept.last.toString(), "D");
    EXPECT_EQ(kept.beforeLast.toString(), "C");

    // The previous last (D) leaves the selection: the last other selected
    // entry in row order stands in.
    table->selectRowIndexes({0, 1, 2});
    const SelectionReport& replaced = host.selections.back();
    EXPECT_EQ(replaced.last.toString(), "C");
    EXPECT_EQ(replaced.beforeLast.toString(), "B");

    // A single selected row has no before-last; deselecting all leaves no last either.
    table->selectRowIndexes({1});
    EXPECT_FALSE(host.selections.back().beforeLast.isValid());
    table->deselectAll();
    EXPECT_FALSE(host.selections.back().last.isValid());
    EXPECT_FALSE(sidebar->lastSelectedItem().isValid());
}

TEST_F(SidebarTable, SelectionReportsComeOnlyWhileTheTableAndTheListsAgree) {
    load({"web a", "db b", "web c", "db d", "web e", "web f"});
    int reports = 0;
    // Runs at each selection report and asserts that the table rows and shown list already agree,
    // so no report describes a half-finished change.
    host.onSelectionChange = [&] {
        ++reports;
        ASSERT_EQ(tableRows(*sidebar), shown());
        for (const QString& e : host.selections.back().selected)
            ASSERT_TRUE(shown().contains(e)) << e.toStdString();
    };
    sidebar->setSelectionIndexes({0, 1});
    sidebar->removeItemAtIndex(1);
    sidebar->actionSearch("web");
    sidebar->setSelectionIndexes({1, 2});
    sidebar->removeItemsAtIndexes({1, 2});
    sidebar->insertItemAtIndex(0, "web new", true);
    auto data = dragData(*sidebar, {0});
    // Shown row 0 dropped above shown row 2 while the search is on.
    sidebar->tableViewAcceptDrop(*data, 2, VyTableViewDropOperation::above);
    sidebar->actionCancelButtonClicked(nullptr);
    // More than four reports, so the checks above ran for several of the changes.
    EXPECT_GT(reports, 4);
    EXPECT_EQ(shown(), content());
}

TEST_F(SidebarTable, DoubleClickHandsTheSelectedEntriesToTheHost) {
    load({"A", "B", "C"});
    sidebar->setSelectionIndexes({0, 2});
    // The host receives every selected entry, in row order, in one call.
    sidebar->tableViewDoubleAction();
    ASSERT_EQ(host.doubleClicked.size(), 1u);
    EXPECT_EQ(host.doubleClicked[0], entries({"A", "C"}));
}

TEST_F(SidebarTable, EditingANameInItsRowChangesTheEntryAndTellsTheHost) {
    QVariantMap web{{"name", "web"}, {"message", "root@10.0.0.1"}};
    host.content = {web, QVariantMap{{"name", "db"}}};
    sidebar = std::make_unique<VySSHSidebarViewController>(&host);
    sidebar->view()->resize(300, 400);
    sidebar->view()->show();
    VySidebarTableView* table = sidebar->tableView();
    // Rows are painted without widgets, so no cell view exists before editing starts.
    EXPECT_EQ(table->cellViewAtRow(0), nullptr); // drawn, not a widget, until edited

    // F2 on the selected row edits its name; typing replaces it.
    QTest::keyClick(table, Qt::Key_F2);
    VyHighlightedTableCellView* cell = table->cellViewAtRow(0);
    ASSERT_NE(cell, nullptr);
    EXPECT_TRUE(cell->isEditing());
    EXPECT_EQ(cell->messageTextField()->text(), "root@10.0.0.1");
    EXPECT_EQ(cell->nameTextField()->selectedText(), "web");
    EXPECT_EQ(cell->geometry(), table->visualRect(table->rowsModel()->index(0)));
    QTest::keyClicks(cell->nameTextField(), "web-1");
    // Typing does not end editing; Return does, and only once.
    EXPECT_EQ(host.endEditingCount, 0);
    QTest::keyClick(cell->nameTextField(), Qt::Key_Return);

    EXPECT_EQ(host.endEditingCount, 1);
    // Only the name changes; the message and other keys of the map are kept, and the shown list
    // holds the same entry.
    EXPECT_EQ(sidebar->contentItems()[0].toMap().value("name").toString(), "web-1");
    EXPECT_EQ(sidebar->contentItems()[0].toMap().value("message").toString(), "root@10.0.0.1");
    EXPECT_EQ(sidebar->displayingItems()[0], sidebar->contentItems()[0]);
    // The row is drawn again, with the new name.
    EXPECT_EQ(table->cellViewAtRow(0), nullptr);
    EXPECT_EQ(table->drawnCellViewAtRow(0)->nameTextField()->text(), "web-1");
    // Pending events run without a second end-of-editing report.
    dialog_test::pumpEvents();
    EXPECT_EQ(host.endEditingCount, 1);
}

TEST_F(SidebarTable, SelectedRowsDrawTheirSecondaryTextsInTheHighlightColour) {
    host.content = {QVariantMap{{"name", "A"}, {"message", "a@h"}, {"description", "prod"}},
                    QVariantMap{{"name", "B"}, {"message", "b@h"}}};
    sidebar = std::make_unique<VySSHSidebarViewController>(&host);
    sidebar->view()->resize(300, 400);
    VySidebarTableView* table = sidebar->tableView();

    // drawnCellViewAtRow returns the cell used to paint a row; row 0 is selected after loading, so
    // it draws with the dark style.
    VyHighlightedTableCellView* cell = table->drawnCellViewAtRow(0); // selected
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->nameTextField()->text(), "A");
    EXPECT_EQ(cell->messageTextField()->text(), "a@h");
    EXPECT_EQ(cell->descriptionTextField()->text(), "prod");
    EXPECT_EQ(cell->size(), table->visualRect(table->rowsModel()->index(0)).size());
    EXPECT_EQ(cell->backgroundStyle(), VyHighlightedTableCellView::BackgroundStyleDark);
    // Message and description take HighlightedText while selected; the name's text colour is the
    // same in both styles.
    const QColor highlight = cell->palette().color(QPalette::HighlightedText);
    EXPECT_EQ(cell->messageTextField()->palette().color(QPalette::WindowText), highlight);
    EXPECT_EQ(cell->descriptionTextField()->palette().color(QPalette::WindowText), highlight);
    const QColor name = cell->nameTextField()->palette().color(QPalette::Text);

    cell = table->drawnCellViewAtRow(1);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->nameTextField()->text(), "B");
    // An entry without a description key draws an empty description.
    EXPECT_EQ(cell->descriptionTextField()->text(), "");
    EXPECT_EQ(cell->backgroundStyle(), VyHighlightedTableCellView::BackgroundStyleLight);
    EXPECT_NE(cell->messageTextField()->palette().color(QPalette::WindowText), highlight);
    // The name keeps its colour either way.
    EXPECT_EQ(cell->nameTextField()->palette().color(QPalette::Text), name);
    // There is no row 2, so no cell.
    EXPECT_EQ(table->drawnCellViewAtRow(2), nullptr);
}

// What the window shows of the table is what the table draws: each row's
// texts in the row's own place, wherever the table sits in its window.
TEST_F(SidebarTable, TheScreenShowsEachRowInItsPlace) {
    load({"alpha", "bravo", "charlie", "delta"});
    QWidget window;
    // The margins shift the table inside the window, so the crop below also tests that the
    // viewport's mapped position is right.
    window.setContentsMargins(17, 29, 0, 0);
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(sidebar->view());
    window.resize(320, 480);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QWidget* viewport = sidebar->tableView()->viewport();
    int paints = 0;
    // Waits up to 20 seconds for a real paint of the viewport before grabbing.
    EventCounter counter(viewport, QEvent::Paint, paints);
    viewport->update();
    ASSERT_TRUE(QTest::qWaitFor([&] { return paints > 0; }, 20000));
    dialog_test::pumpEvents();

    // Top-left of the viewport in window coordinates, used to crop the screen grab.
    const QPoint at = viewport->mapTo(&window, QPoint(0, 0));
    const QImage shown =
        window.screen()
            ->grabWindow(window.winId(), at.x(), at.y(), viewport->width(), viewport->height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    // Both images use RGB32 so == compares pixels of one format.
    const QImage drawn = viewport->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_FALSE(shown.isNull());
    ASSERT_EQ(shown.size(), drawn.size());
    EXPECT_TRUE(shown == drawn);
    // And something was drawn: the second row is not blank.
    const QRect second = sidebar->tableView()->visualRect(sidebar->tableView()->rowsModel()->index(1));
    const QImage row = drawn.copy(second);
    // Row 1 counts as drawn when any pixel differs from its top-left pixel.
    bool texts = false;
    for (int y = 0; y < row.height() && !texts; ++y)
        for (int x = 0; x < row.width() && !texts; ++x)
            texts = row.pixel(x, y) != row.pixel(0, 0);
    EXPECT_TRUE(texts);
}

// A right-click anywhere on a row, its name line included, opens the
// sidebar's menu for that row (the name is drawn, not a field of its own).
TEST_F(SidebarTable, ARightClickOnARowsNameLineOpensTheSidebarMenuForThatRow) {
    load({"alpha", "bravo", "charlie", "delta"});
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sidebar->view());
    window.resize(320, 480);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QMenu menu;
    menu.addAction("Connect");
    // Menu shown for rows; MenuWatch closes it each time it appears.
    sidebar->setSidebarMenu(&menu);

    // The probe reads the focused rows while the menu is up, so the click must have focused the
    // clicked row before the menu opened.
    MenuWatch watch([&] { return sidebar->focusedIndexes(); });
    VySidebarTableView* table = sidebar->tableView();
    for (int row : {2, 1}) {
        for (int y :
             {4, table->rowHeight(row) / 4, table->rowHeight(row) - 6}) { // the name line, then the message
            watch.shown.clear();
            // x 30 inside the row; y offsets 4 and a quarter of the height hit the name line,
            // height minus 6 the message line.
            const QPoint point(30, table->rowViewportPosition(row) + y);
            // Sent through the window handle so the press takes Qt's normal delivery path to the
            // viewport.
            QTest::mouseClick(window.windowHandle(), Qt::RightButton, Qt::NoModifier,
                              table->viewport()->mapTo(&window, point));
            ASSERT_EQ(watch.shown.size(), 1u) << "row " << row << " y " << y;
            EXPECT_EQ(watch.shown[0].first, &menu) << "row " << row << " y " << y;
            EXPECT_EQ(watch.shown[0].second, std::vector<int>({row})) << "row " << row << " y " << y;
        }
    }
}

// Drags ---------------------------------------------------------------------

TEST_F(SidebarTable, DraggingRowsZeroAndTwoAboveRowFourGivesBDAC) {
    load({"A", "B", "C", "D"});
    // Rows given out of order are written sorted, as [0,2].
    auto data = dragData(*sidebar, {2, 0});
    EXPECT_EQ(data->data(kSSHSidebarDraggedType), QByteArray("[0,2]"));
    // Row 4 is past the end: A and C move, in their order, after D.
    EXPECT_TRUE(sidebar->tableViewAcceptDrop(*data, 4, VyTableViewDropOperation::above));
    EXPECT_EQ(tableRows(*sidebar), QStringList({"B", "D", "A", "C"}));
    EXPECT_EQ(content(), QStringList({"B", "D", "A", "C"}));
    EXPECT_EQ(host.savedContent.back(), entries({"B", "D", "A", "C"}));
}

// Equal entries are ordinary (a duplicated server not yet renamed): each row
// stands for its own entry.
TEST_F(SidebarTable, EqualEntriesAreRemovedDroppedAndReplacedAsTheirRowsShowThem) {
    // Two equal web entries: removal goes by row position, not by value.
    load({"web", "db", "web", "mail"});
    sidebar->removeItemsAtIndexes({0, 2});
    EXPECT_EQ(tableRows(*sidebar), QStringList({"db", "mail"}));
    EXPECT_EQ(content(), QStringList({"db", "mail"}));
    EXPECT_EQ(host.savedContent.back(), entries({"db", "mail"}));

    load({"A", "B", "A", "C"});
    // Both A rows move together to the end, leaving B and C in front.
    auto data = dragData(*sidebar, {0, 2});
    ASSERT_TRUE(sidebar->tableViewAcceptDrop(*data, 4, VyTableViewDropOperation::above));
    EXPECT_EQ(tableRows(*sidebar), QStringList({"B", "C", "A", "A"}));
    EXPECT_EQ(content(), QStringList({"B", "C", "A", "A"}));
    EXPECT_EQ(host.savedContent.back(), entries({"B", "C", "A", "A"}));

    // During a search the second of two equal entries is the second row.
    load({"web x", "db", "web x", "mail"});
    sidebar->actionSearch("web");
    ASSERT_EQ(shown(), QStringList({"web x", "web x"}));
    // Shown row 1 is the second web x at content 2; shown index 2, one past the end, maps to 3,
    // just after the last shown entry's content index.
    EXPECT_EQ(sidebar->contentIndexByDisplayingIndex(1), 2);
    EXPECT_EQ(sidebar->contentIndexesByDisplayingIndexes({0, 1, 2}), std::vector<int>({0, 2, 3}));
    // Shown index 2 is past the last row, so the new entry goes after content 2.
    sidebar->insertItemAtIndex(2, "web new", false);
    EXPECT_EQ(content(), QStringList({"web x", "db", "web x", "web new", "mail"}));
    // Replaces content 2, the second web x, picked by row.
    sidebar->replaceItemAtIndex(1, "web y");
    EXPECT_EQ(content(), QStringList({"web x", "db", "web y", "web new", "mail"}));
    sidebar->removeItemAtIndex(0);
    EXPECT_EQ(content(), QStringList({"db", "web y", "web new", "mail"}));
    EXPECT_EQ(tableRows(*sidebar), QStringList({"web y", "web new"}));
    EXPECT_EQ(host.savedContent.back(), sidebar->contentItems());
}

// Lists with and without equal entries: every set of rows dragged to every
// place, and every set of rows removed, gives what moving or removing those
// positions gives.
TEST_F(SidebarTable, EveryDragAndRemovalOfSmallListsMatchesTheReference) {
    // Lists with and without equal names, up to five entries long.
    const QStringList lists[] = {{"A", "B", "C", "D", "E"},
                                 {"A", "A"},
                                 {"A", "B", "A"},
                                 {"A", "B", "A", "B"},
                                 {"A", "A", "B", "A", "C"}};
    for (const QStringList& start : lists) {
        const int n = static_cast<int>(start.size());
        // Each bit of mask picks a row; masks 1 to 2^n - 1 cover every non-empty subset, e.g. mask
        // 5 with n 3 picks rows 0 and 2.
        for (unsigned mask = 1; mask < (1u << n); ++mask) {
            std::vector<int> rows;
            std::vector<std::size_t> indexes;
            QStringList kept;
            for (int i = 0; i < n; ++i) {
                if (mask & (1u << i)) {
                    rows.push_back(i);
                    indexes.push_back(static_cast<std::size_t>(i));
                } else {
                    kept.append(start[i]);
                }
            }
            const std::string where =
                "list " + start.join("").toStdString() + " mask " + std::to_string(mask);
            // Every target from 0 to n, n being past the last row.
            for (int t = 0; t <= n; ++t) {
                std::vector<QString> expected(start.begin(), start.end());
                // moveObjectsAtIndexes on a plain vector gives the expected order for the drop.
                ASSERT_TRUE(moveObjectsAtIndexes(expected, indexes, static_cast<std::size_t>(t)));
                const QStringList want(expected.begin(), expected.end());
                load(start);
                auto data = dragData(*sidebar, rows);
                ASSERT_TRUE(sidebar->tableViewAcceptDrop(*data, t, VyTableViewDropOperation::above));
                ASSERT_EQ(tableRows(*sidebar), want) << where << " t " << t;
                ASSERT_EQ(shown(), want) << where << " t " << t;
                ASSERT_EQ(content(), want) << where << " t " << t;
            }
            // Removing the same rows must leave exactly the entries the mask left out.
            load(start);
            sidebar->removeItemsAtIndexes(rows);
            ASSERT_EQ(tableRows(*sidebar), kept) << where;
            ASSERT_EQ(content(), kept) << where;
            ASSERT_EQ(names(host.savedContent.back()), kept) << where;
        }
    }
}

TEST_F(SidebarTable, EveryDragDuringASearchKeepsContentOrderAndTheHiddenEntries) {
    // "x a" twice: equal entries among the shown ones.
    const QStringList start{"x a", "b", "x a", "x d", "e", "x f", "x g"};
    const QStringList hidden{"b", "e"};
    // Every non-empty subset of the five shown rows, dropped at each target from 0 to 5.
    for (unsigned mask = 1; mask < (1u << 5); ++mask) {
        std::vector<int> rows;
        std::vector<std::size_t> indexes;
        for (int i = 0; i < 5; ++i)
            if (mask & (1u << i)) {
                rows.push_back(i);
                indexes.push_back(static_cast<std::size_t>(i));
            }
        for (int t = 0; t <= 5; ++t) {
            load(start);
            sidebar->actionSearch("x");
            const QStringList before = shown();
            ASSERT_EQ(before.size(), 5);
            std::vector<QString> expected(before.begin(), before.end());
            // The expected shown order after the drop, from the same reference move.
            moveObjectsAtIndexes(expected, indexes, static_cast<std::size_t>(t));
            auto data = dragData(*sidebar, rows);
            ASSERT_TRUE(sidebar->tableViewAcceptDrop(*data, t, VyTableViewDropOperation::above));
            const QStringList want(expected.begin(), expected.end());
            ASSERT_EQ(shown(), want) << "mask=" << mask << " t=" << t;
            ASSERT_EQ(tableRows(*sidebar), want) << "mask=" << mask << " t=" << t;
            // The shown entries stay in content order, the hidden ones keep
            // their order, nothing is lost.
            QStringList shownInContent, hiddenInContent;
            // Splits the content by whether each name was shown; names suffice because both copies
            // of x a are shown.
            for (const QString& e : content())
                (before.contains(e) ? shownInContent : hiddenInContent).append(e);
            ASSERT_EQ(shownInContent, want) << "mask=" << mask << " t=" << t;
            ASSERT_EQ(hiddenInContent, hidden);
        }
    }
}

TEST_F(SidebarTable, ADropOnARowIsAnsweredAsADropAboveIt) {
    load({"A", "B", "C"});
    auto data = dragData(*sidebar, {0});
    int row = 2;
    VyTableViewDropOperation operation = VyTableViewDropOperation::on;
    // Validation turns a proposal on row 2 into above row 2 and answers with a move.
    EXPECT_EQ(sidebar->tableViewValidateDrop(*data, sidebar->tableView(), row, operation), Qt::MoveAction);
    EXPECT_EQ(row, 2);
    EXPECT_EQ(operation, VyTableViewDropOperation::above);

    // Where the pointer is: the middle of a row proposes "on" it, its lower
    // quarter the gap above the next row.
    VySidebarTableView* table = sidebar->tableView();
    const int top = table->rowViewportPosition(1), height = table->rowHeight(1);
    // The middle of row 1 proposes on row 1; its last pixels propose above row 2.
    table->proposedDropAt(QPoint(10, top + height / 2), row, operation);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(operation, VyTableViewDropOperation::on);
    table->proposedDropAt(QPoint(10, top + height - 2), row, operation);
    EXPECT_EQ(row, 2);
    EXPECT_EQ(operation, VyTableViewDropOperation::above);
}

// A drop as Qt delivers it to the table's viewport, without a source: Qt
// sends the move and the drop only to a widget that accepted the enter.
bool drop(VySidebarTableView* table, const QMimeData& data, int row) {
    // The middle of the row, which the table proposes as on it, so the drop lands above it.
    const QPoint at(10, table->rowViewportPosition(row) + table->rowHeight(row) / 2);
    QDragEnterEvent enter(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table->viewport(), &enter);
    // Qt sends move and drop only after an accepted enter, so the helper stops at the first
    // refusal.
    if (!enter.isAccepted()) return false;
    QDragMoveEvent move(at, Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table->viewport(), &move);
    if (!move.isAccepted()) return false;
    QDropEvent dropEvent(QPointF(at), Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(table->viewport(), &dropEvent);
    return dropEvent.isAccepted();
}

TEST_F(SidebarTable, OnlyRowsOfThisTableAreAcceptedByDrops) {
    load({"A", "B", "C", "D"});
    auto own = dragData(*sidebar, {0});
    // Row 0 dropped on row 2 lands above it, giving B A C D.
    EXPECT_TRUE(drop(sidebar->tableView(), *own, 2)); // "on" row 2: above it
    EXPECT_EQ(tableRows(*sidebar), QStringList({"B", "A", "C", "D"}));

    // Rows of another sidebar's table carry another token.
    RecordingDelegate otherHost;
    otherHost.content = entries({"X", "Y"});
    // A second sidebar whose drags carry its own token; view() builds its table before the drag is
    // written.
    VySSHSidebarViewController other(&otherHost);
    other.view();
    auto foreign = dragData(other, {0});
    // Rows from another table and a bare row list without a token are both refused and change
    // nothing.
    EXPECT_FALSE(drop(sidebar->tableView(), *foreign, 2));
    // Data of the right type but no token at all (another program).
    QMimeData bare;
    bare.setData(kSSHSidebarDraggedType, "[0]");
    EXPECT_FALSE(drop(sidebar->tableView(), bare, 2));
    int row = 1;
    VyTableViewDropOperation operation = VyTableViewDropOperation::above;
    // Validation also refuses a drag whose source is another table.
    EXPECT_EQ(sidebar->tableViewValidateDrop(*own, other.tableView(), row, operation), Qt::IgnoreAction);
    EXPECT_EQ(tableRows(*sidebar), QStringList({"B", "A", "C", "D"}));
    EXPECT_EQ(content(), QStringList({"B", "A", "C", "D"}));
}

TEST_F(SidebarTable, RowsThatAreNotShownAreLeftOutOfADrop) {
    load({"A", "B", "C"});
    QMimeData data;
    // Rows 7 and -1 are not shown and are left out; row 2 alone moves to the top.
    data.setData(kSSHSidebarDraggedType, "[2,7,-1]");
    EXPECT_TRUE(sidebar->tableViewAcceptDrop(data, 0, VyTableViewDropOperation::above));
    EXPECT_EQ(content(), QStringList({"C", "A", "B"}));
    data.setData(kSSHSidebarDraggedType, "[9]");
    // With no shown row left, or JSON that is not an array, the drop is refused.
    EXPECT_FALSE(sidebar->tableViewAcceptDrop(data, 0, VyTableViewDropOperation::above));
    data.setData(kSSHSidebarDraggedType, "{\"rows\":1}");
    EXPECT_FALSE(sidebar->tableViewAcceptDrop(data, 0, VyTableViewDropOperation::above));
    EXPECT_EQ(tableRows(*sidebar), QStringList({"C", "A", "B"}));
}

// The batch update of a search result ----------------------------------------

TEST_F(SidebarTable, ASearchResultRemovesAndInsertsRowsInOneBatch) {
    load({"A", "B", "C", "D", "E"});
    // Narrows to A B D E first, so the next update both removes and inserts.
    sidebar->updateTableViewDisplayingItems(entries({"A", "B", "D", "E"}));
    ASSERT_EQ(tableRows(*sidebar), QStringList({"A", "B", "D", "E"}));

    VySidebarTableView* table = sidebar->tableView();
    QStringList changes;
    bool allInBatch = true;
    // Each change is recorded with its row range and whether it happened inside the table's batch
    // update.
    QObject::connect(table->rowsModel(), &QAbstractItemModel::rowsRemoved, table,
                     [&](const QModelIndex&, int first, int last) {
                         changes.append(QString("-%1..%2").arg(first).arg(last));
                         allInBatch = allInBatch && table->isUpdating();
                     });
    QObject::connect(table->rowsModel(), &QAbstractItemModel::rowsInserted, table,
                     [&](const QModelIndex&, int first, int last) {
                         changes.append(QString("+%1..%2").arg(first).arg(last));
                         allInBatch = allInBatch && table->isUpdating();
                     });
    // Rows 1 (B) and 3 (E) go; C, between them in content order, comes in.
    sidebar->updateTableViewDisplayingItems(entries({"A", "C", "D"}));
    // Removals run from the bottom up, so removing row 3 does not shift row 1; then C goes in at
    // row 1.
    EXPECT_EQ(changes, QStringList({"-3..3", "-1..1", "+1..1"}));
    EXPECT_TRUE(allInBatch);
    EXPECT_FALSE(table->isUpdating());
    EXPECT_EQ(tableRows(*sidebar), QStringList({"A", "C", "D"}));
    EXPECT_EQ(shown(), QStringList({"A", "C", "D"}));

    // Adjacent rows go and come as one change.
    changes.clear();
    sidebar->updateTableViewDisplayingItems(entries({"A", "B", "C", "D", "E"}));
    // From A C D: B goes in at 1, which moves D to 3, and E goes in at 4.
    EXPECT_EQ(changes, QStringList({"+1..1", "+4..4"}));
    changes.clear();
    sidebar->updateTableViewDisplayingItems(entries({"E"}));
    // A to D are adjacent rows 0 to 3 and go as a single removal.
    EXPECT_EQ(changes, QStringList({"-0..3"}));
    EXPECT_EQ(tableRows(*sidebar), QStringList({"E"}));
}

// The content indexes of the selected rows.
std::vector<int> selectedContentIndexes(const VySSHSidebarViewController& sidebar) {
    // Maps the selected shown rows back to their content positions.
    return sidebar.contentIndexesByDisplayingIndexes(sidebar.selectedIndexes());
}

// Random results over 8 entries, and over 2,000: scattered ones (hundreds of
// runs of rows at once) and a few blocks. The table shows exactly the result,
// and the selected entries that stay in it stay selected.
TEST_F(SidebarTable, AnySequenceOfResultsLeavesTheTableShowingExactlyTheResult) {
    for (const int count : {8, 2000}) {
        QStringList all;
        for (int i = 0; i < count; ++i)
            all.append(QString("e%1").arg(i, 4, 10, QChar('0')));
        load(all);
        // A fixed seed, so every run sees the same results.
        std::mt19937 random(21);
        for (int step = 0; step < (count == 8 ? 200 : 40); ++step) {
            std::vector<int> result;
            // Even steps pick a scattered subset; odd steps a contiguous block starting at from,
            // cut off at count.
            if (step % 2 == 0) {
                for (int i = 0; i < count; ++i)
                    if (random() % 2) result.push_back(i);
            } else {
                const int from = static_cast<int>(random() % count);
                for (int i = from; i < std::min(count, from + 1 + static_cast<int>(random() % count)); ++i)
                    result.push_back(i);
            }
            QStringList names;
            for (int i : result)
                names.append(all[i]);
            // A few rows selected before the change.
            std::vector<int> select;
            // Up to three random rows, repeats allowed, and none when nothing is shown.
            for (int k = 0; k < 3 && sidebar->displayingItemsCount() > 0; ++k)
                select.push_back(static_cast<int>(random() % sidebar->displayingItemsCount()));
            sidebar->setSelectionIndexes(select);
            std::vector<int> stay;
            // Expected selection: the selected entries that survive, found by binary search in the
            // ascending result; if none survive, the first entry of the result.
            for (int c : selectedContentIndexes(*sidebar))
                if (std::binary_search(result.begin(), result.end(), c)) stay.push_back(c);
            if (stay.empty() && !result.empty()) stay.push_back(result.front());

            sidebar->updateTableViewDisplayingItems(entries(names));
            const std::string where = "count " + std::to_string(count) + " step " + std::to_string(step);
            ASSERT_EQ(shown(), names) << where;
            ASSERT_EQ(tableRows(*sidebar), names) << where;
            // A non-empty result always leaves a row selected.
            ASSERT_EQ(selectedContentIndexes(*sidebar), stay) << where;
        }
        // Updating the shown rows never changes the content.
        EXPECT_EQ(content(), all);
    }
}

// Thousands of entries, equal ones among them: searches, removals, drops and
// clearing keep the table, the shown list and the content in step, the
// selection stays on its rows, and no row has a widget of its own.
TEST_F(SidebarTable, ThousandsOfEntriesKeepTheTableTheListsAndTheSelectionInStep) {
    // Blocks of kinds; "db 17" is three equal entries (1017, 1417, 1817).
    QStringList all;
    // 3000 entries in blocks of 1000; i % 400 repeats names, e.g. db 17 at content 1017, 1417 and
    // 1817.
    for (const char* kind : {"web", "db", "cache"})
        for (int i = 0; i < 1000; ++i)
            all.append(QString("%1 %2").arg(kind).arg(i % 400));
    load(all);
    VySidebarTableView* table = sidebar->tableView();
    // The host's own filter gives the expected shown list for a text.
    auto expected = [&](const QString& text) {
        QStringList found;
        for (const QVariant& e : host.vysb_filteringItemsWithText(text))
            found.append(e.toString());
        return found;
    };
    int removals = 0;
    QObject::connect(table->rowsModel(), &QAbstractItemModel::rowsRemoved, table, [&] { ++removals; });

    // One block stays: the other two go as two changes.
    sidebar->actionSearch("db");
    // The web and cache blocks are each contiguous, so each goes as one removal.
    EXPECT_EQ(removals, 2);
    EXPECT_EQ(shown(), all.mid(1000, 1000));
    EXPECT_EQ(tableRows(*sidebar), shown());
    // However many rows, at most one cell widget exists in the viewport.
    EXPECT_LE(table->viewport()->findChildren<VyHighlightedTableCellView*>().size(), 1);

    // A scattered result; the first "db 17" (1017) stays selected, "db 100"
    // (1100) goes.
    sidebar->setSelectionIndexes({17, 100});
    // Shown rows 17 and 100 are content 1017 and 1100.
    ASSERT_EQ(selectedContentIndexes(*sidebar), std::vector<int>({1017, 1100}));
    sidebar->actionSearch("db 7");
    EXPECT_EQ(shown(), expected("db 7"));
    EXPECT_EQ(tableRows(*sidebar), shown());
    EXPECT_EQ(selectedContentIndexes(*sidebar), std::vector<int>({1017}));
    EXPECT_EQ(host.selections.back().selected, QStringList({"db 17"}));

    // The second of the three "db 17" rows goes: the second in the content.
    sidebar->actionSearch("db 17");
    // Searching db 17 shows every db entry whose number contains 17; the second db 17 row is
    // content 1417.
    ASSERT_EQ(shown(), expected("db 17"));
    std::vector<int> at; // the content index of each shown row
    for (int i = 0; i < all.size(); ++i)
        if (all[i].startsWith("db ") && all[i].mid(3).contains("17")) at.push_back(i);
    ASSERT_EQ(shown().size(), static_cast<qsizetype>(at.size()));
    ASSERT_EQ(shown().mid(0, 2), QStringList({"db 17", "db 117"}));
    const int second = static_cast<int>(shown().indexOf("db 17", 1));
    ASSERT_EQ(at[second], 1417);
    std::vector<QString> want(all.begin(), all.end());
    want.erase(want.begin() + 1417);
    // Removing by shown row takes content 1417; the later content indexes in at drop by one to
    // match.
    sidebar->removeItemsAtIndexes({second});
    EXPECT_EQ(content(), QStringList(want.begin(), want.end()));
    at.erase(at.begin() + second);
    for (int& c : at)
        if (c > 1417) --c;
    EXPECT_EQ(sidebar->contentIndexesByDisplayingIndexes({0, second}), std::vector<int>({at[0], at[second]}));

    // Rows 0 and 2 dropped after the last shown row: just after its entry.
    auto data = dragData(*sidebar, {0, 2});
    // rows is the shown count, so the drop below targets the place past the last row, i.e. just
    // after at.back() in the content.
    const int rows = static_cast<int>(sidebar->displayingItemsCount());
    ASSERT_TRUE(moveObjectsAtIndexes(want, std::vector<std::size_t>({std::size_t(at[0]), std::size_t(at[2])}),
                                     std::size_t(at.back() + 1)));
    ASSERT_TRUE(sidebar->tableViewAcceptDrop(*data, rows, VyTableViewDropOperation::above));
    EXPECT_EQ(content(), QStringList(want.begin(), want.end()));
    EXPECT_EQ(host.savedContent.back(), sidebar->contentItems());
    EXPECT_EQ(tableRows(*sidebar), shown());

    // Clearing brings back every entry; the selected one stays selected.
    sidebar->setSelectionIndexes({3});
    // The content index selected before clearing must be selected again afterwards.
    const int selected = selectedContentIndexes(*sidebar).at(0);
    sidebar->actionCancelButtonClicked(nullptr);
    EXPECT_EQ(shown(), content());
    EXPECT_EQ(tableRows(*sidebar), content());
    EXPECT_EQ(selectedContentIndexes(*sidebar), std::vector<int>({selected}));
    EXPECT_LE(table->viewport()->findChildren<VyHighlightedTableCellView*>().size(), 1);
}

} // namespace
