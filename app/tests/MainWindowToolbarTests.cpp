// The main window's toolbar, menus and sidebar pane; the text-size actions;
// stored servers' changes reaching their open pages; the sidebar's rows.

#include "MainWindowTestSupport.h"

#include "Rellum/View/RellumQtFont.h"
#include "Wendle/Views/WendlePopover.h"
#include "app/ConnectToServerControl.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QCursor>
#include <QEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QSplitter>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace app_test;

namespace {

// The user-defaults key under which the window keeps the uid of the server the connect control
// stands for; the checks read it to see what is remembered and when it is removed.
const char* const kLastConnected = "last_connected_shell_controller";

// Two scopes, each with its own harness and fresh preferences: first with no stored servers, then
// with two.
TEST(MainWindowToolbar, TheConnectControlStandsForTheLastConnectedServer) {
    {
        // With nothing stored, the control offers to add a server, segment 1 is disabled, nothing
        // is last connected and the key is absent.
        WindowHarness h;
        auto* control = h.w().connectToServerControl();
        ASSERT_TRUE(control);
        EXPECT_EQ(control->title(), "Add Server…");
        EXPECT_FALSE(control->isEnabledForSegment(1));
        EXPECT_EQ(h.w().lastConnectedShellController(), nullptr);
        EXPECT_FALSE(h.prefs->userDefaults()->objectForKey(kLastConnected));
        EXPECT_LE(h.w().findChild<QWidget*>("toolbarConnectToItem")->maximumWidth(), 242 + 8);
    }
    {
        // The remembered server, then whichever was connected last.
        auto a = storedServer("alpha"), b = storedServer("beta");
        // The first stored server is remembered as soon as the window is built, before any
        // connect, which is why the key already holds a's uid.
        WindowHarness h({a, b});
        EXPECT_EQ(h.w().connectToServerControl()->title(), "alpha");
        EXPECT_TRUE(h.w().connectToServerControl()->isEnabledForSegment(1));
        EXPECT_EQ(h.prefs->userDefaults()->stringForKey(kLastConnected), a->uid);
        // Connecting to row 1 (beta) makes it the last connected server; the control's title and
        // the stored key both follow.
        h.connect(1);
        EXPECT_EQ(h.w().lastConnectedShellController()->uid, b->uid);
        EXPECT_EQ(h.w().connectToServerControl()->title(), "beta");
        EXPECT_EQ(h.prefs->userDefaults()->stringForKey(kLastConnected), b->uid);
        // Segment 0 connects to it.
        h.w().connectToServer(0);
        // Beta was already open, so a second connect opens another page rather than reusing the
        // first: the names list holds beta twice.
        EXPECT_EQ(h.names(), (std::vector<std::string>{"beta", "beta"}));
        EXPECT_TRUE(h.w().connectToServerControl()->isEnabledForSegment(0));

        // A remembered server that was deleted falls back to the first.
        h.prefs->setShellProfiles({a});
        EXPECT_EQ(h.w().connectToServerControl()->title(), "alpha");
        EXPECT_EQ(h.prefs->userDefaults()->stringForKey(kLastConnected), a->uid);
        // None left: the default goes.
        h.prefs->setShellProfiles({});
        EXPECT_EQ(h.w().connectToServerControl()->title(), "Add Server…");
        EXPECT_FALSE(h.prefs->userDefaults()->objectForKey(kLastConnected));
    }
}

// The control is rebuilt by updateConnectToServerButton(nullptr) after being disabled, and segment
// 0 must still be disabled afterwards; re-enabling then works on the rebuilt control.
TEST(MainWindowToolbar, ADisabledConnectSegmentSurvivesARebuild) {
    WindowHarness h({storedServer("alpha")});
    h.w().enableConnectToServerButton(false);
    h.w().updateConnectToServerButton(nullptr);
    EXPECT_FALSE(h.w().connectToServerControl()->isEnabledForSegment(0));
    h.w().enableConnectToServerButton(true);
    EXPECT_TRUE(h.w().connectToServerControl()->isEnabledForSegment(0));
}

// menuNeedsUpdate fills the connect menu: one item per stored server, whose data is that server's
// uid, then a separator, the connect-all item, another separator and the two fixed commands, seven
// actions for two servers.
TEST(MainWindowToolbar, TheConnectMenuAndTheRightClickMenu) {
    WindowHarness h({storedServer("alpha"), storedServer("beta")});
    QMenu* menu = h.w().toolbarConnectToMenu();
    h.w().menuNeedsUpdate(menu);
    QStringList titles;
    for (auto* item : menu->actions())
        titles << (item->isSeparator() ? QStringLiteral("-") : item->text());
    EXPECT_EQ(titles, (QStringList{"alpha", "beta", "-", "New Shells for Above Servers", "-", "Add Server…",
                                   "Manage Servers"}));
    EXPECT_EQ(menu->actions()[1]->data().toString().toStdString(), h.stored(1)->uid);
    // Triggering beta's item opens exactly one page, named beta.
    menu->actions()[1]->trigger();
    EXPECT_EQ(h.names(), std::vector<std::string>{"beta"});
    int requests = 0;
    // The last item, Manage Servers, only emits openServersWindowRequested; the counter shows it
    // fires exactly once.
    QObject::connect(&h.w(), &MainWindowController::openServersWindowRequested, [&] { ++requests; });
    menu->actions().last()->trigger();
    EXPECT_EQ(requests, 1);
    // Rebuilt from scratch each time.
    h.w().menuNeedsUpdate(menu);
    // The count is still 7 after a second update, so earlier items are cleared rather than
    // appended to.
    EXPECT_EQ(menu->actions().size(), 7);

    QMenu* rightClick = h.w().sidebarRightClickMenu();
    // The first action is taken before the update; since the same pointer is checked afterwards,
    // the update relabels and re-enables that action instead of replacing it.
    QAction* first = rightClick->actions().first();
    h.w().menuNeedsUpdate(rightClick);
    EXPECT_TRUE(first->isEnabled());
    // The only page is beta's, and it is the focused row, so the first action names beta and
    // triggering it opens a second beta page.
    EXPECT_EQ(first->text(), "New Shell for Server - beta");
    first->trigger();
    EXPECT_EQ(h.names(), (std::vector<std::string>{"beta", "beta"}));
    // No focused row, or its server is gone: disabled.
    h.focusRow(-1);
    h.w().menuNeedsUpdate(rightClick);
    EXPECT_FALSE(first->isEnabled());
    EXPECT_EQ(first->text(), "New Shell for…");
    // Row 0 is focused again, but the list now holds only stored(0), which is alpha, so the row's
    // server is gone and the action falls back to the disabled generic label.
    h.focusRow(0);
    h.prefs->setShellProfiles({h.stored(0)});
    h.w().menuNeedsUpdate(rightClick);
    EXPECT_FALSE(first->isEnabled());
    EXPECT_EQ(first->text(), "New Shell for…");

    // Connecting to all: one page per server in list order.
    h.prefs->setShellProfiles({storedServer("x"), storedServer("y"), storedServer("z")});
    h.focusRow(-1);
    h.w().connectToAllServers();
    pumpEvents();
    EXPECT_EQ(h.names(), (std::vector<std::string>{"x", "y", "z", "beta", "beta"}));
}

// A server's name is shown as typed wherever it names a control or an item:
// an '&' in it is neither dropped nor a mnemonic (which would also take an Alt
// chord from the terminal).
TEST(MainWindowToolbar, ServerNamesWithAnAmpersandAreShownAsTyped) {
    // "Q&&A" is a literal name with two ampersands. The control's title keeps the raw name, while
    // the segment's text doubles each '&' so that Qt draws it literally, and no shortcut is
    // derived from it.
    WindowHarness h({storedServer("R&D"), storedServer("Q&&A")});
    auto* control = h.w().connectToServerControl();
    EXPECT_EQ(control->title(), "R&D");
    EXPECT_EQ(control->segment(0)->text(), "R&&D");
    EXPECT_TRUE(control->segment(0)->shortcut().isEmpty());

    QMenu* menu = h.w().toolbarConnectToMenu();
    h.w().menuNeedsUpdate(menu);
    ASSERT_GE(menu->actions().size(), 2);
    // The menu items are compared through iconText, which the expected values show is the name
    // exactly as stored, both ampersands included.
    EXPECT_EQ(menu->actions()[0]->iconText(), "R&D");
    EXPECT_EQ(menu->actions()[1]->iconText(), "Q&&A");
    menu->actions()[1]->trigger();
    // The page opened from the item keeps the stored name unchanged.
    EXPECT_EQ(h.names(), std::vector<std::string>{"Q&&A"});

    // Row 0 is the only page, the Q&&A one, so the right-click label names it.
    h.focusRow(0);
    QMenu* rightClick = h.w().sidebarRightClickMenu();
    h.w().menuNeedsUpdate(rightClick);
    EXPECT_EQ(rightClick->actions().first()->iconText(), "New Shell for Server - Q&&A");
}

// The sidebar starts 172 wide. Each showSidebar call toggles it: hiding stores the current width
// in sidebarLastWidth and collapses the pane to 0, showing restores the stored width, and the
// toggle's text and tooltip follow the state.
TEST(MainWindowToolbar, HidingAndShowingTheSidebarRestoresItsWidth) {
    WindowHarness h({storedServer("alpha")});
    QSplitter* split = h.w().sidebarSplitView();
    QAction* toggle = h.w().toolbarShowSidebarItem();
    EXPECT_EQ(split->sizes().first(), 172);
    EXPECT_EQ(toggle->text(), "Hide Sidebar");
    EXPECT_EQ(toggle->toolTip(), "Hide sidebar");
    // The sidebar is given 260 and the other pane the rest of a 1100 total.
    split->setSizes({260, 1100 - 260});
    h.w().showSidebar();
    EXPECT_FALSE(h.w().isSidebarVisible());
    EXPECT_EQ(split->sizes().first(), 0);
    EXPECT_EQ(h.w().sidebarLastWidth(), 260);
    EXPECT_EQ(toggle->text(), "Show Sidebar");
    EXPECT_EQ(toggle->toolTip(), "Show sidebar");
    h.w().showSidebar();
    EXPECT_EQ(split->sizes().first(), 260);
    EXPECT_EQ(toggle->text(), "Hide Sidebar");

    // The sidebar keeps its width when the window changes size, between 172 and 800.
    h.w().resize(1300, 700);
    pumpEvents();
    EXPECT_EQ(split->sizes().first(), 260);
    // Dragged by the divider.
    QSplitterHandle* divider = split->handle(1);
    // Dragging the divider 900 pixels to the right stops at the 800 maximum.
    QTest::mousePress(divider, Qt::LeftButton, {}, QPoint(0, 10));
    QTest::mouseMove(divider, QPoint(900, 10));
    QTest::mouseRelease(divider, Qt::LeftButton, {}, QPoint(900, 10));
    EXPECT_EQ(split->sizes().first(), 800);
    // Dragging far to the left may end at the 172 minimum or collapsed to 0, since QSplitter can
    // collapse a child below its minimum, so both are accepted.
    QTest::mousePress(divider, Qt::LeftButton, {}, QPoint(0, 10));
    QTest::mouseMove(divider, QPoint(-700, 10));
    QTest::mouseRelease(divider, Qt::LeftButton, {}, QPoint(-700, 10));
    EXPECT_TRUE(split->sizes().first() == 0 || split->sizes().first() == 172) << split->sizes().first();
    // The left subview's minimum and maximum widths hold the 172 and 800 bounds seen above.
    auto* left = h.w().findChild<QWidget*>("sidebarSplitSubViewLeft");
    EXPECT_EQ(left->minimumWidth(), 172);
    EXPECT_EQ(left->maximumWidth(), 800);
}

// Before any page exists, the bigger action is disabled and calling it directly changes nothing.
TEST(MainWindowToolbar, TextSizeStaysBetween10And28) {
    WindowHarness h({storedServer("alpha")});
    EXPECT_FALSE(h.w().action("textSizeBigger")->isEnabled()); // no page
    h.w().textSizeBigger();                                    // does nothing
    h.connect(0);
    // With one page open, size reads the selected terminal's font, which starts at 16.
    auto size = [&] { return h.w().fontOfSelectedTerminal()->pointSize(); };
    EXPECT_EQ(size(), 16);
    std::vector<double> seen;
    // Each step adds 2: 16 becomes 18, 20 and so on up to 28, and the last four presses are
    // refused, so 28 repeats.
    for (int i = 0; i < 10; ++i) {
        h.w().textSizeBigger();
        seen.push_back(size());
    }
    EXPECT_EQ(seen, (std::vector<double>{18, 20, 22, 24, 26, 28, 28, 28, 28, 28}));
    // At 28 the bigger action is both refused by validation and disabled.
    EXPECT_FALSE(h.w().validateUserInterfaceItem("textSizeBigger"));
    EXPECT_FALSE(h.w().action("textSizeBigger")->isEnabled());
    h.w().textSizeDefault();
    EXPECT_EQ(size(), 16);
    // From the default 16, five steps down give 14, 12, 10, 10, 10: the size stops at 10.
    for (int i = 0; i < 5; ++i)
        h.w().textSizeSmaller();
    EXPECT_EQ(size(), 10);
    EXPECT_FALSE(h.w().validateUserInterfaceItem("textSizeSmaller"));
    h.w().textSizeSmaller();
    EXPECT_EQ(size(), 10);
    // An odd size grows past 28 once.
    h.w().fontNameSelected("DejaVu Sans Mono");
    h.w().terminals()[0]->setPageFont(RellumQtFont::fontWithName("DejaVu Sans Mono", 27));
    h.w().textSizeBigger();
    EXPECT_EQ(size(), 29);
    EXPECT_EQ(h.w().fontOfSelectedTerminal()->familyName(), "DejaVu Sans Mono");
}

// Two pages of one server; a notification carrying a font object becomes every page's pageFont,
// the very same shared object.
TEST(MainWindowToolbar, ANewDefaultFontReachesEveryPage) {
    WindowHarness h({storedServer("alpha")});
    h.connect(0);
    h.connect(0);
    std::shared_ptr<const RellumFont> font = RellumQtFont::fontWithName("DejaVu Sans Mono", 20);
    NotificationCenter::defaultCenter().postNotification(OrvikFontDidChangeNotification, font);
    for (auto& t : h.terminals())
        EXPECT_EQ(t->pageFont(), font);
    // Anything but a font changes nothing.
    NotificationCenter::defaultCenter().postNotification(OrvikFontDidChangeNotification,
                                                         std::string("Menlo"));
    EXPECT_EQ(h.terminals()[0]->pageFont(), font);
    // A QFont payload is also accepted, and its 13-point size reaches the page font.
    QFont qfont(QStringLiteral("DejaVu Sans Mono"));
    qfont.setPointSizeF(13);
    NotificationCenter::defaultCenter().postNotification(OrvikFontDidChangeNotification, qfont);
    EXPECT_EQ(h.terminals()[1]->pageFont()->pointSize(), 13);
    // The pages take it on their render queues.
    EXPECT_TRUE(
        pumpUntil([&] { return h.terminals()[1]->font() && h.terminals()[1]->font()->pointSize() == 13; }));
}

// With no servers and no pages, the actions that need a page or a server are refused, while
// newTerminal and showSidebar stay available.
TEST(MainWindowToolbar, ActionsAreOfferedWhenTheyCanRun) {
    WindowHarness h;
    for (const char* name :
         {"closeTerminal", "closeOtherTerminals", "textSizeDefault", "connectToAllServers"})
        EXPECT_FALSE(h.w().validateUserInterfaceItem(name)) << name;
    EXPECT_TRUE(h.w().validateUserInterfaceItem("newTerminal"));
    EXPECT_TRUE(h.w().validateUserInterfaceItem("showSidebar"));
    h.prefs->setShellProfiles({storedServer("alpha")});
    // Adding a server enables connect-all at once, without a validation call first.
    EXPECT_TRUE(h.w().action("connectToAllServers")->isEnabled());
    // The window's own shortcuts.
    EXPECT_EQ(h.w().action("newTerminal")->shortcut(), QKeySequence("Ctrl+Shift+N"));
    EXPECT_EQ(h.w().action("closeTerminal")->shortcut(), QKeySequence("Ctrl+Shift+W"));
    // With no connect yet, newTerminal uses the remembered server, here alpha, the only one.
    h.w().newTerminal(); // the last connected server
    EXPECT_EQ(h.names(), std::vector<std::string>{"alpha"});
    // A page index outside the pages selects nothing and runs no completion.
    bool ran = false;
    // The single page is at index 0, so index 1 is outside and its completion never runs.
    h.w().selectPageAtIndex(1, [&] { ran = true; });
    EXPECT_FALSE(ran);
    h.w().selectPageAtIndex(0, [&] { ran = true; });
    EXPECT_TRUE(ran);
    // The page's whole log, written into its terminal on request.
    h.w().testAction();
    EXPECT_TRUE(pumpUntil(
        [&] { return h.terminals()[0]->stringOfContent().find("#Version:") != std::string::npos; }));
}

TEST(MainWindowToolbar, AStoredServersThemeAndNameReachItsOpenPages) {
    // Two servers on theme Grass: alpha gets two pages and beta one.
    WindowHarness h({storedServer("alpha", "Grass"), storedServer("beta", "Grass")});
    h.connect(0);
    h.connect(0);
    h.connect(1);
    auto grass = h.prefs->themeWithName("Grass");
    auto monitor = h.prefs->themeWithName("Monitor");
    ASSERT_TRUE(grass && monitor);
    auto background = [](const OrvikTerminal& t) { return t.defaultBackgroundColor()->rgba255(); };
    // The expected background is built from the theme's red, green and blue channels and compared
    // as 8-bit RGBA.
    const auto grassBackground =
        RellumColor::colorWithRGBA(float(grass->backgroundColor().red), float(grass->backgroundColor().green),
                                   float(grass->backgroundColor().blue))
            .rgba255();
    EXPECT_EQ(background(*h.terminals()[0]), grassBackground);

    // The copy keeps alpha's uid; writing it back through setShellProfiles pushes the new name and
    // theme to the pages of that server.
    auto changed = h.stored(0)->copyAs<OrvikController>();
    changed->setName(std::string("alpha renamed"));
    changed->profile()->setTheme_name("Monitor");
    h.prefs->setShellProfiles({changed, h.stored(1)});
    const auto monitorBackground = RellumColor::colorWithRGBA(float(monitor->backgroundColor().red),
                                                              float(monitor->backgroundColor().green),
                                                              float(monitor->backgroundColor().blue))
                                       .rgba255();
    // Both alpha pages take the new name and background, beta's page stays Grass, and sidebar row
    // 0 shows the new name.
    EXPECT_EQ(h.names(), (std::vector<std::string>{"alpha renamed", "alpha renamed", "beta"}));
    EXPECT_EQ(background(*h.terminals()[0]), monitorBackground);
    EXPECT_EQ(background(*h.terminals()[1]), monitorBackground);
    EXPECT_EQ(background(*h.terminals()[2]), grassBackground);
    EXPECT_EQ(h.sidebar().cellViewAtRow(0)->titleTextField()->text(), "alpha renamed");
    // A page whose server is gone keeps its look and name.
    h.prefs->setShellProfiles({h.stored(1)});
    EXPECT_EQ(h.names()[0], "alpha renamed");
    EXPECT_EQ(background(*h.terminals()[0]), monitorBackground);
}

TEST(MainWindowToolbar, TheHostsTitleReachesThePageAndItsRow) {
    WindowHarness h({storedServer("alpha")});
    h.connect(0);
    auto terminal = h.terminals()[0];
    auto* cell = h.sidebar().cellViewAtRow(0);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->titleTextField()->text(), "alpha");
    EXPECT_EQ(cell->titleTextFieldCenterYConstant(), 0.0);
    // The bytes are the xterm OSC 0 sequence, ESC ] 0 ; text BEL, which sets the page's display
    // title.
    terminal->renderData("\x1b]0;vim notes.txt\x07");
    ASSERT_TRUE(pumpUntil([&] { return terminal->displayTitle() == "vim notes.txt"; }));
    // titleNotation is the server's name, " - ", then the display title; the row shows the title
    // as its description, and the title field's centre offset moves from 0 to -8.
    EXPECT_EQ(terminal->titleNotation(), "alpha - vim notes.txt");
    EXPECT_EQ(cell->descriptionTextField()->text(), "vim notes.txt");
    EXPECT_EQ(cell->titleTextFieldCenterYConstant(), -8.0);
    // The window title changes only when updateWindowTitle runs.
    h.w().updateWindowTitle();
    EXPECT_EQ(h.w().windowTitle(), "alpha - vim notes.txt");
}

TEST(SessionsListSidebar, RowsShowTheirCloseButtonOnlyUnderThePointer) {
    WindowHarness h({storedServer("alpha"), storedServer("beta")});
    h.connect(0);
    h.connect(1);
    // Row 1 is beta's page; its close button starts hidden.
    auto* cell = h.sidebar().cellViewAtRow(1);
    ASSERT_TRUE(cell);
    EXPECT_TRUE(cell->closeButton()->isHidden());
    // sendEvent delivers the events synchronously, so each check sees the result at once.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(cell, &enter);
    EXPECT_FALSE(cell->closeButton()->isHidden());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(cell, &leave);
    EXPECT_TRUE(cell->closeButton()->isHidden());

    // Its button closes its own row, later.
    cell->closeButton()->click();
    EXPECT_EQ(h.terminals().size(), 2u);
    pumpEvents();
    EXPECT_EQ(h.names(), std::vector<std::string>{"alpha"});
    // Out-of-range rows change nothing.
    h.sidebar().insertSidebarItem(h.terminals()[0], 5);
    h.sidebar().removeSidebarItemAtIndex(3);
    h.sidebar().removeSidebarItemsNotAtIndex(3);
    h.sidebar().selectSidebarItemAtIndex(3);
    h.expectInStep();
    // The table never takes the keyboard from the page.
    EXPECT_EQ(h.sidebar().tableView()->focusPolicy(), Qt::NoFocus);
}

// A Leave never reaches the row while the context menu holds the pointer, so the button must still
// react to where the pointer is once the menu is gone.
TEST(SessionsListSidebar, ARowsCloseButtonGoesWithThePointerAfterAContextMenuCommand) {
    WindowHarness h({storedServer("alpha"), storedServer("beta")});
    h.connect(0);
    h.connect(1);
    auto* table = h.sidebar().tableView();
    auto* cell = h.sidebar().cellViewAtRow(0);
    ASSERT_TRUE(cell);
    const QPoint row = table->visualRect(table->model()->index(0, 0)).center();
    const QPoint elsewhere = h.w().terminalPageController()->mapToGlobal(QPoint(200, 200));
    // Each command runs in turn on the same row and cell.
    for (const char* command : {"showTerminalLogs", "newShellForServer"}) {
        SCOPED_TRACE(command);
        // The pointer over the row shows its button.
        QCursor::setPos(table->viewport()->mapToGlobal(row));
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(cell, &enter);
        ASSERT_FALSE(cell->closeButton()->isHidden());
        // The row's context menu; the pointer leaves the row for the menu,
        // whose command runs, and rests elsewhere. The row hears no Leave:
        // the menu had the pointer.
        bool ran = false;
        // The menu is expected to run inside sendEvent; a zero-delay timer fires inside its event
        // loop, finds the active popup, moves the pointer away, triggers the command if it is
        // enabled and closes the menu.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu) return;
            // The command is looked up by object name among the menu's actions, falling back to
            // the window's action of that name.
            QAction* item = menu->findChild<QAction*>(command);
            if (!item) item = h.w().action(command);
            QCursor::setPos(elsewhere);
            ran = item && item->isEnabled();
            if (ran) item->trigger();
            menu->close();
        });
        QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, row, table->viewport()->mapToGlobal(row));
        QCoreApplication::sendEvent(table->viewport(), &menuEvent);
        ASSERT_TRUE(ran) << "the menu did not offer the command";
        EXPECT_TRUE(cell->closeButton()->isHidden());
        // showTerminalLogs opens the logs popover, so it is closed before the next pass.
        h.w().terminalLogsPopover()->close();
    }
    // With the pointer still on the row after the menu, the button stays.
    QCursor::setPos(table->viewport()->mapToGlobal(row));
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(cell, &enter);
    // This time the menu is closed with no command and the pointer stays on the row, so the button
    // stays shown.
    QTimer::singleShot(0, [&] {
        if (auto* menu = QApplication::activePopupWidget()) menu->close();
    });
    QContextMenuEvent menuEvent(QContextMenuEvent::Mouse, row, table->viewport()->mapToGlobal(row));
    QCoreApplication::sendEvent(table->viewport(), &menuEvent);
    EXPECT_FALSE(cell->closeButton()->isHidden());
    // The pointer leaves no later window under it.
    QCursor::setPos(h.w().screen()->geometry().bottomRight());
}

} // namespace
