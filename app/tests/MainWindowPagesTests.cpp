// The main window's pages: where a new page goes, which page shows after a
// close, moves from the sidebar, and the three lists kept in step under any
// sequence of opening, closing and moving pages and clicking the sidebar.

#include "MainWindowTestSupport.h"

#include "Wendle/WendleArrays.h"
#include "app/SettingsPanelController.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QThread>

#include <future>
#include <random>

using namespace app_test;

namespace {

// insertionIndex(focused row, page count) puts a new page one past the focused row, capped at the
// count, and at the front when no row is focused (-1): (0, 3) gives 1, and (7, 3) gives 3.
TEST(MainWindowPages, ANewPageGoesAfterTheFocusedRow) {
    EXPECT_EQ(MainWindowController::insertionIndex(-1, 0), 0);
    EXPECT_EQ(MainWindowController::insertionIndex(-1, 3), 0);
    EXPECT_EQ(MainWindowController::insertionIndex(0, 3), 1);
    EXPECT_EQ(MainWindowController::insertionIndex(2, 3), 3);
    EXPECT_EQ(MainWindowController::insertionIndex(7, 3), 3);

    // Each connect(i) opens stored server i at insertionIndex of the focused row, and the new page
    // becomes the selected one, so the second connect lands after "a".
    WindowHarness h({storedServer("a"), storedServer("b"), storedServer("c")});
    h.connect(0);
    h.connect(1);
    EXPECT_EQ(h.names(), (std::vector<std::string>{"a", "b"}));
    h.focusRow(0);
    // With row 0 focused, "c" goes to index 1, between "a" and "b", and is then selected.
    h.connect(2);
    EXPECT_EQ(h.names(), (std::vector<std::string>{"a", "c", "b"}));
    EXPECT_EQ(h.selectedName(), "c");
    h.focusRow(-1);
    // With no row focused the page goes to index 0, and "b" can be open twice, giving b, a, c, b.
    h.connect(1);
    EXPECT_EQ(h.names(), (std::vector<std::string>{"b", "a", "c", "b"}));
    h.expectInStep();

    // Each page connects a copy of its stored server, with the stored uid.
    auto& page = h.terminals()[0]->shellController();
    // Page 0 is the second "b", opened from stored(1): its controller is another object, so only
    // the page's copy is connecting while the stored server stays idle.
    EXPECT_NE(page, h.stored(1));
    EXPECT_EQ(page->uid, h.stored(1)->uid);
    EXPECT_EQ(page->terminal(), h.terminals()[0]);
    EXPECT_EQ(page->statusCode(), HalvexSessionStatusConnecting);
    EXPECT_EQ(h.stored(1)->statusCode(), HalvexSessionStatusIdle);
    // A uid that no stored server has opens nothing.
    h.w().connectToRepresentedServer("gone");
    EXPECT_EQ(h.terminals().size(), 4u);
}

// selectionAfterClosing(closing, selected, count): a close after the selection keeps its index, a
// close before it shifts it down by one, closing the selected page keeps its index (now the next
// page) unless it was last, and closing the only page gives -1.
TEST(MainWindowPages, WhichPageShowsAfterAClose) {
    // closing, selected, count -> selected after
    EXPECT_EQ(MainWindowController::selectionAfterClosing(2, 2, 3), 1); // the selected last page
    EXPECT_EQ(MainWindowController::selectionAfterClosing(1, 1, 3), 1); // the selected page elsewhere
    EXPECT_EQ(MainWindowController::selectionAfterClosing(0, 2, 3), 1); // a page before the selected one
    EXPECT_EQ(MainWindowController::selectionAfterClosing(2, 0, 3), 0); // a page after it
    EXPECT_EQ(MainWindowController::selectionAfterClosing(0, 0, 1), -1);

    // selected and closing are row indexes into the three open pages a, b, c; shown is the page
    // expected selected afterwards and left the names still open.
    struct Case {
        int selected, closing;
        std::string shown;
        std::vector<std::string> left;
    };
    // For example {2, 0, "c", ...}: "c" is selected at 2, "a" at 0 closes, and the selection drops
    // to 1, which is still "c".
    const Case cases[] = {
        {2, 2, "b", {"a", "b"}}, {1, 1, "c", {"a", "c"}}, {0, 0, "b", {"b", "c"}},
        {2, 0, "c", {"b", "c"}}, {0, 2, "a", {"a", "b"}}, {1, 0, "b", {"b", "c"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "selected " << c.selected << ", closing " << c.closing);
        WindowHarness h({storedServer("a"), storedServer("b"), storedServer("c")});
        h.connect(0);
        h.connect(1);
        h.connect(2);
        h.focusRow(c.selected);
        EXPECT_EQ(h.pages().selectedIndex(), c.selected);
        // The controller is taken before the close, because closing removes the page from
        // terminals() and the test still needs to watch its disconnect.
        auto closed = h.terminals()[static_cast<size_t>(c.closing)]->shellController();
        h.w().closeTerminalAtIndex(c.closing);
        EXPECT_EQ(h.names(), c.left);
        EXPECT_EQ(h.selectedName(), c.shown);
        // Closing only starts the disconnect; the pump below waits until it has reached idle.
        EXPECT_EQ(closed->statusCode(), HalvexSessionStatusDisconnecting);
        h.expectInStep();
        EXPECT_TRUE(pumpUntil([&] { return closed->statusCode() == HalvexSessionStatusIdle; }));
    }
}

TEST(MainWindowPages, ClosingTheLastPageShowsTheLaunchViewOnlyWithoutStoredServers) {
    // The launch view's visibility after the last close depends only on whether any stored server
    // is left, so both cases run.
    for (bool keepServer : {true, false}) {
        SCOPED_TRACE(keepServer);
        WindowHarness h({storedServer("a")});
        auto* launch = h.w().findChild<QWidget*>("terminalLaunchView");
        ASSERT_TRUE(launch);
        EXPECT_FALSE(launch->isVisible());
        h.connect(0);
        EXPECT_TRUE(h.pages().isVisible());
        // A weak_ptr lets the test watch the page without keeping it alive.
        std::weak_ptr<OrvikTerminal> page = h.terminals()[0];
        // Clearing the stored profiles before the close is what makes the launch view appear.
        if (!keepServer) h.prefs->setShellProfiles({});
        h.w().closeTerminal();
        EXPECT_TRUE(h.terminals().empty());
        EXPECT_TRUE(h.sidebar().sidebarItems().empty());
        EXPECT_FALSE(h.pages().isVisible());
        EXPECT_EQ(launch->isVisible(), !keepServer);
        h.expectInStep();
        // Nothing holds the closed page once its connection has ended.
        EXPECT_TRUE(pumpUntil([&] { return page.expired(); }));
    }
}

TEST(MainWindowPages, QuitClosesEveryPageAndOpensNoneAfter) {
    // The live terminal count is taken before the harness exists, so the final comparison covers
    // only terminals this test created.
    const std::size_t terminalsBefore = RellumTerminal::liveCount();
    WindowHarness h({storedServer("a"), storedServer("b")});
    h.connect(0);
    h.connect(1);
    // connectToAllServers opens its pages later, so closeAllTerminals returns only the two pages
    // already open.
    h.w().connectToAllServers(); // its pages open later, after Quit
    auto controllers = h.w().closeAllTerminals();
    ASSERT_EQ(controllers.size(), 2u);
    for (const auto& controller : controllers)
        EXPECT_EQ(controller->statusCode(), HalvexSessionStatusDisconnecting);
    EXPECT_TRUE(h.terminals().empty());
    h.expectInStep();
    EXPECT_TRUE(pumpUntil([&] {
        return std::all_of(controllers.begin(), controllers.end(),
                           [](const auto& c) { return c->statusCode() == HalvexSessionStatusIdle; });
    }));
    // What Quit waits for next, holding the controllers as it does: no
    // terminal of the closed pages is left.
    EXPECT_TRUE(pumpUntil([&] { return RellumTerminal::liveCount() == terminalsBefore; }))
        << RellumTerminal::liveCount() << " terminals, " << terminalsBefore << " before";
    // After Quit, a connect opens no page and adds no sidebar row.
    h.connect(0);
    EXPECT_TRUE(h.terminals().empty());
    EXPECT_TRUE(h.sidebar().sidebarItems().empty());
}

TEST(MainWindowPages, CloseOthersKeepsTheFocusedPageAlone) {
    WindowHarness h({storedServer("a"), storedServer("b"), storedServer("c")});
    h.connect(0);
    h.connect(1);
    h.connect(2);
    // Row 1 ("b") is focused, so it is the one page kept; it then sits at index 0 in both the
    // pages and the sidebar.
    h.focusRow(1);
    h.w().closeOtherTerminals();
    EXPECT_EQ(h.names(), std::vector<std::string>{"b"});
    EXPECT_EQ(h.pages().selectedIndex(), 0);
    EXPECT_EQ(h.sidebar().selectedIndex(), 0);
    h.expectInStep();
    // With one page left there are no others to close, so that action is disabled while Close
    // Shell stays enabled.
    EXPECT_FALSE(h.w().action("closeOtherTerminals")->isEnabled());
    EXPECT_TRUE(h.w().action("closeTerminal")->isEnabled());
}

TEST(MainWindowPages, EveryMoveFromTheSidebarMatchesTheArrayMove) {
    // from covers each of the three rows and to runs up to 3, so a drop below the last row is
    // included.
    for (int from = 0; from < 3; ++from)
        for (int to = 0; to <= 3; ++to) {
            SCOPED_TRACE(testing::Message() << "S " << from << ", R " << to);
            WindowHarness h({storedServer("a"), storedServer("b"), storedServer("c")});
            h.connect(0);
            h.connect(1);
            h.connect(2);
            h.focusRow(from);
            std::vector<std::string> expected{"a", "b", "c"};
            // moveObjectAtIndex on the plain name list gives the expected order for each drag.
            moveObjectAtIndex(expected, static_cast<size_t>(from), static_cast<size_t>(to));
            EXPECT_TRUE(h.drag(from, to));
            EXPECT_EQ(h.names(), expected);
            // The dragged page stays selected and shown.
            EXPECT_EQ(h.selectedName(), std::string(1, char('a' + from)));
            h.expectInStep();
        }
    // Row 0 of three dropped below the last row becomes the last row.
    WindowHarness h({storedServer("a"), storedServer("b"), storedServer("c")});
    for (size_t i = 0; i < 3; ++i)
        h.connect(i);
    ASSERT_TRUE(h.drag(0, 3));
    EXPECT_EQ(h.names(), (std::vector<std::string>{"b", "c", "a"}));
    // Drags from anywhere else, or of another kind, are refused.
    auto data = h.sidebar().writeRowsWithIndexes({0});
    QWidget elsewhere;
    // A drop whose source widget is not the sidebar's table is refused both when it is validated
    // and when it is accepted.
    EXPECT_FALSE(h.sidebar().validateDrop(*data, &elsewhere));
    EXPECT_FALSE(h.sidebar().acceptDrop(*data, 2, &elsewhere));
    QMimeData text;
    text.setText("0");
    // Plain text "0" is refused even on the table, because it is not of the sidebar's dragged
    // type.
    EXPECT_FALSE(h.sidebar().validateDrop(text, h.sidebar().tableView()));
    EXPECT_TRUE(h.sidebar().validateDrop(*data, h.sidebar().tableView()));
    EXPECT_EQ(data->data(SessionsListSidebarDraggedType), QByteArray("0"));
    // The refused drops leave the order from the earlier drag unchanged.
    EXPECT_EQ(h.names(), (std::vector<std::string>{"b", "c", "a"}));
}

TEST(MainWindowPages, ACloseFromTheSidebarClosesThePageTheUserClickedWhenItRuns) {
    WindowHarness h({storedServer("a"), storedServer("b"), storedServer("c")});
    for (size_t i = 0; i < 3; ++i)
        h.connect(i);
    // The sidebar close is queued, so all three pages are still open until events are pumped.
    h.w().closeSidebarItemAtIndex(1); // "b", later
    EXPECT_EQ(h.terminals().size(), 3u);
    ASSERT_TRUE(h.drag(1, 0)); // "b" moves to row 0 before the close runs
    h.focusRow(-1);
    // With no row focused, the new "c" goes in at row 0, in front of the dragged "b".
    h.connect(2); // and a page comes in at row 0
    EXPECT_EQ(h.names(), (std::vector<std::string>{"c", "b", "a", "c"}));
    // The queued close runs here and removes "b".
    pumpEvents();
    EXPECT_EQ(h.names(), (std::vector<std::string>{"c", "a", "c"}));
    h.expectInStep();
}

// A click on the sidebar's empty part, below its rows, as the user makes it.
void clickBelowTheRows(WindowHarness& h) {
    QWidget* viewport = h.sidebar().tableView()->viewport();
    const int y = static_cast<int>(h.terminals().size()) * SessionsListSidebarViewController::RowHeight + 6;
    ASSERT_LT(y, viewport->height()) << "the sidebar has an empty part";
    ASSERT_LT(h.sidebar().tableView()->rowAt(y), 0);
    QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(20, y));
}

// A Ctrl+click on the selected row, which in a table unselects it.
void ctrlClickTheSelectedRow(WindowHarness& h) {
    // With no row selected there is nothing to Ctrl+click, so the helper does nothing.
    const int row = h.sidebar().selectedIndex();
    if (row < 0) return;
    auto* table = h.sidebar().tableView();
    // The click lands on the centre of column 0 of the selected row.
    const QRect rect = table->visualRect(table->model()->index(row, 0));
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::ControlModifier, rect.center());
}

TEST(MainWindowPages, AClickThatHitsNoRowChangesNothing) {
    WindowHarness h({storedServer("a"), storedServer("b"), storedServer("c")});
    h.connect(0);
    h.connect(1);
    ASSERT_EQ(h.selectedName(), "b");
    clickBelowTheRows(h);
    ctrlClickTheSelectedRow(h);
    pumpEvents();
    // Neither click changes the selection: row 1, "b", stays selected in the sidebar and shown.
    EXPECT_EQ(h.sidebar().selectedIndex(), 1);
    EXPECT_EQ(h.selectedName(), "b");
    h.expectInStep();
    // The commands still apply to the page shown: a new page goes after it,
    // and Close Shell closes it.
    h.connect(2);
    EXPECT_EQ(h.names(), (std::vector<std::string>{"a", "b", "c"}));
    clickBelowTheRows(h);
    // After the click below the rows, Close Shell still closes the shown page, "c".
    h.w().action("closeTerminal")->trigger();
    EXPECT_EQ(h.names(), (std::vector<std::string>{"a", "b"}));
    h.expectInStep();
    // A click on a row still selects it.
    auto* table = h.sidebar().tableView();
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                      table->visualRect(table->model()->index(0, 0)).center());
    EXPECT_EQ(h.selectedName(), "a");
    h.expectInStep();
}

TEST(MainWindowPages, PagesStayInStepUnderAnySequenceOfChanges) {
    // Each seed gives a fixed, repeatable run of 150 random steps.
    for (unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        WindowHarness h({storedServer("a"), storedServer("b"), storedServer("c"), storedServer("d")});
        std::mt19937 random(seed);
        // pick(n) returns a value from 0 to n - 1.
        auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
        for (int step = 0; step < 150; ++step) {
            const int count = static_cast<int>(h.terminals().size());
            // Nine kinds of step; kinds 0 and 1 both open a page, so openings come about twice as
            // often as any other step.
            switch (pick(9)) {
            case 0:
            case 1:
                // pick(count + 1) - 1 ranges from -1 to count - 1, so some openings run with no
                // row focused.
                h.focusRow(count ? pick(count + 1) - 1 : -1);
                h.connect(static_cast<size_t>(pick(4)));
                break;
            case 2:
                // Quick connect is given the stored server object itself, not a copy.
                h.w().quickConnectToServerWithShellController(h.stored(static_cast<size_t>(pick(4))));
                break;
            case 3:
                if (count) h.w().closeTerminalAtIndex(pick(count));
                break;
            case 4:
                if (count) h.w().closeSidebarItemAtIndex(pick(count)); // runs later
                break;
            case 5:
                if (count > 1 && pick(3) == 0) {
                    h.focusRow(pick(count));
                    h.w().closeOtherTerminals();
                }
                break;
            case 6:
                if (count) {
                    h.focusRow(pick(count));
                    // The drop row ranges up to count, so drops below the last row happen too.
                    h.drag(pick(count), pick(count + 1));
                }
                break;
            case 7:
                if (pick(2)) h.w().connectToAllServers(); // later, one page per server
                // Pumping here also runs the sidebar closes queued by kind 4.
                pumpEvents();
                break;
            case 8:
                if (pick(2))
                    clickBelowTheRows(h);
                else if (count)
                    ctrlClickTheSelectedRow(h);
                break;
            }
            // The step number goes into the message, so a failure names the step where the lists
            // first went out of step.
            h.expectInStep(testing::Message().GetString() + "step " + std::to_string(step));
            // Past 12 pages the oldest are closed from the front until 4 are left, which keeps the
            // page count bounded.
            if (h.terminals().size() > 12)
                while (h.terminals().size() > 4)
                    h.w().closeTerminalAtIndex(0);
        }
        // A last pump runs any queued closes and connects before the final check.
        pumpEvents();
        h.expectInStep("at the end");
    }
}

TEST(MainWindowPages, SaveAndConnectStoresTheNewServerAndOpensIt) {
    // The harness has no stored servers, so connectToServer(0) opens the creating sheet instead of
    // a page.
    WindowHarness h;
    h.w().connectToServer(0); // no server yet: the sheet
    auto* sheet = h.w().creatingPanelController();
    ASSERT_TRUE(sheet);
    EXPECT_FALSE(sheet->inEditMode());
    EXPECT_EQ(sheet->findChild<QPushButton*>("okButton")->text(), "Save and Connect");
    // The uid of the sheet's own controller is kept, to show later that the stored server does not
    // use it.
    const auto editedUid = sheet->sessionController()->uid;
    auto type = [&](const char* name, const QString& text) {
        // The field is looked up on the current sheet each time, so the helper also works for the
        // later sheet; selectAll makes the typed text replace what is there.
        auto* field = h.w().creatingPanelController()->findChild<QLineEdit*>(name);
        ASSERT_TRUE(field) << name;
        field->selectAll();
        QTest::keyClicks(field, text);
    };
    // An empty host keeps the sheet up.
    type("userNameTextField", "ann");
    // With a user name but no host, OK leaves the same sheet up and stores nothing.
    sheet->okButton()->click();
    pumpEvents();
    ASSERT_EQ(h.w().creatingPanelController(), sheet);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(h.prefs->shellProfiles().empty());

    type("sshHostTextField", "db.example");
    type("nameTextField", "typed name");
    sheet->okButton()->click();
    pumpEvents();
    auto stored = h.prefs->shellProfiles();
    ASSERT_EQ(stored.size(), 1u);
    // The stored name is user@host, not the typed "typed name".
    EXPECT_EQ(stored[0]->name(), "ann@db.example");
    EXPECT_EQ(stored[0]->ssh_host, "db.example");
    // The new server keeps its own uid, not the edited duplicate's.
    EXPECT_NE(stored[0]->uid, editedUid);
    EXPECT_EQ(h.names(), std::vector<std::string>{"ann@db.example"});
    EXPECT_EQ(h.terminals()[0]->shellController()->uid, stored[0]->uid);
    EXPECT_EQ(h.w().lastConnectedShellController(), stored[0]);
    EXPECT_EQ(h.w().creatingPanelController(), nullptr);

    // Cancelled (Escape), it stores and opens nothing.
    h.w().connectToAnotherServer();
    ASSERT_TRUE(h.w().creatingPanelController());
    type("sshHostTextField", "other.example");
    // Escape on the sheet cancels it, so the stored and open counts stay at one.
    QTest::keyClick(h.w().creatingPanelController(), Qt::Key_Escape);
    pumpEvents();
    EXPECT_EQ(h.w().creatingPanelController(), nullptr);
    EXPECT_EQ(h.prefs->shellProfiles().size(), 1u);
    EXPECT_EQ(h.terminals().size(), 1u);
}

TEST(MainWindowPages, TheWidgetsOfAPageReleasedOnAnotherThreadGoOnTheMainThreadFirst) {
    WindowHarness h({storedServer("a")});
    h.connect(0);
    std::shared_ptr<OrvikTerminal> last = h.terminals()[0];
    // The test follows the terminal's view widget to see when and on which thread it is destroyed.
    QWidget* view = RellumQtScreenController::of(*last)->view();
    QThread* const gui = QThread::currentThread();
    std::atomic<bool> goneOnGui{false};
    std::atomic<bool> gone{false};
    QObject::connect(view, &QObject::destroyed, [&] {
        goneOnGui = QThread::currentThread() == gui;
        gone = true;
    });
    h.w().closeTerminalAtIndex(0);
    // Once last holds the only reference, the reset on the worker thread is what releases the
    // page.
    ASSERT_TRUE(pumpUntil([&] { return last.use_count() == 1; }));
    // A resize is settling: its timer must not reach a terminal that is gone.
    view->resize(view->width() - 30, view->height() - 20);
    std::atomic<bool> viewGoneFirst{false};
    // The page is released on a worker thread; viewGoneFirst records whether the view was already
    // destroyed when the reset returned.
    auto released = std::async(std::launch::async, [&] {
        last.reset();
        viewGoneFirst = gone.load();
    });
    // The future is polled while events are pumped, not waited on with get(), so the GUI thread
    // keeps processing events during the release.
    EXPECT_TRUE(
        pumpUntil([&] { return released.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(viewGoneFirst) << "the view outlived its terminal";
    EXPECT_TRUE(goneOnGui);
    // A last pump processes any events still queued from the closed page.
    pumpEvents();
}

} // namespace
