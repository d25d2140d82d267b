// The application's delegate over scratch preferences: its menus with 0, 1
// and 3 stored servers, the Font menu's check mark, the close shortcuts, the
// preferences window's panes, the Help links (through an intercepted URL
// handler), the main window's hiding and reopening, and Quit with a sheet or an
// alert up.

#include "MainWindowTestSupport.h"

#include "Wendle/Views/MASPreferencesWindowController.h"
#include "Wendle/Views/WendleAlertDialog.h"
#include "Wendle/Views/tests/DialogTestSupport.h"
#include "app/AppDelegate.h"
#include "app/ServersPreferencesViewController.h"
#include "app/SettingsPanelController.h"

#include <QDesktopServices>
#include <QFontDatabase>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QUrlQuery>
#include <QtTest/QTest>

using namespace app_test;

namespace {

// Records every URL the desktop would have opened.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Registering this object for each scheme makes QDesktopServices::openUrl call its slot named
    // "open" instead of starting a browser or mail program. That is why open must be a slot of a
    // Q_OBJECT class.
    UrlCatcher() {
        for (const char* scheme : {"http", "https", "mailto"})
            QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
    }
    // The registry keeps a plain pointer to this object, so each scheme is handed back to the
    // desktop before it goes. Later tests then never reach a destroyed catcher.
    ~UrlCatcher() override {
        for (const char* scheme : {"http", "https", "mailto"})
            QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    }
    // Kept in the order the items opened them, which the Help test pairs index by index with its
    // keys.
    std::vector<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.push_back(url); }
};

// Members are built in declaration order. dir therefore exists before scratchPreferences(dir)
// runs, and prefs exists before the delegate that is given it.
struct DelegateHarness {
    QtMain main;
    Scratch dir;
    std::shared_ptr<OrvikPreferences> prefs = scratchPreferences(dir);
    std::unique_ptr<AppDelegate> delegate;
    std::vector<std::weak_ptr<OrvikController>> pageControllers;
    // Starts true, so the launch test's EXPECT_FALSE passes only if the step really ran and saw no
    // main window yet.
    bool windowExistedDuringLaunchSteps = true;
    int launchStepRuns = 0;

    // Servers are stored before the delegate is made, so its menus see them from the first
    // opening. The launch steps are set before applicationDidFinishLaunching so they can record
    // what exists while launch runs. window() dereferences the main window controller unchecked,
    // so it is only called after launch has made the window.
    explicit DelegateHarness(std::vector<std::shared_ptr<OrvikController>> servers = {}) {
        if (!servers.empty()) prefs->setShellProfiles(servers);
        delegate = std::make_unique<AppDelegate>(prefs);
        delegate->setLaunchSteps([this] {
            ++launchStepRuns;
            windowExistedDuringLaunchSteps = delegate->mainWindowController() != nullptr;
        });
        delegate->applicationDidFinishLaunching();
        window().setControllerSetup([this](OrvikController& page) {
            // A weak pointer per page lets the destructor wait for every page controller to be
            // freed without keeping any alive. shared_from_this needs the page to be owned by a
            // shared_ptr.
            pageControllers.push_back(std::static_pointer_cast<OrvikController>(page.shared_from_this()));
            page.setTransportFactory(QuietTransport::factory());
        });
        window().resize(1000, 650);
        pumpEvents();
    }
    // The delegate goes first, then events run until every page controller seen has expired. After
    // that the body ends and prefs, dir and main are destroyed in reverse order, after the pages
    // that may still use them.
    ~DelegateHarness() {
        delegate.reset();
        pumpUntil([&] {
            for (auto& c : pageControllers)
                if (!c.expired()) return false;
            return true;
        });
        pumpEvents();
    }

    MainWindowController& window() { return *delegate->mainWindowController(); }
    // at() throws for an index past the stored list, and uid is dereferenced unchecked. Events are
    // pumped so the new page is there when the call returns.
    void connect(size_t storedIndex) {
        window().connectToRepresentedServer(*prefs->shellProfiles().at(storedIndex)->uid);
        pumpEvents();
    }
};

// Opens a menu as a click would (its updates run), then closes it.
void open(QMenu* menu) {
    // Hiding it afterwards lets the next call pop it up again, so every open() is a fresh opening
    // that runs the menu's updates.
    ASSERT_NE(menu, nullptr);
    menu->popup(QPoint(10, 10));
    pumpEvents();
    menu->hide();
    pumpEvents();
}

// Separators become "-", so an expected menu reads like {"New Shell for Server - alpha", "-",
// "alpha"}.
QStringList titles(const QMenu* menu) {
    QStringList out;
    for (QAction* item : menu->actions())
        out << (item->isSeparator() ? QStringLiteral("-") : item->text());
    return out;
}

// Matches the object name, not the shown text, and returns the first match or nullptr. Tests that
// need the item assert it is non-null first.
QAction* named(QMenu* menu, const char* name) {
    for (QAction* item : menu->actions())
        if (item->objectName() == QLatin1String(name)) return item;
    return nullptr;
}

} // namespace

// The steps run once, before the main window exists, and the window comes up with exactly these
// four top-level menus. A second finish-launching call keeps the same controller and does not run
// the steps again.
TEST(AppDelegate, LaunchRunsTheStepsBeforeTheMainWindowAndShowsItWithItsMenus) {
    DelegateHarness h;
    EXPECT_EQ(h.launchStepRuns, 1);
    EXPECT_FALSE(h.windowExistedDuringLaunchSteps);
    EXPECT_TRUE(h.window().isVisible());
    QMenuBar* bar = h.window().findChild<QMenuBar*>(QStringLiteral("mainMenu"));
    ASSERT_NE(bar, nullptr);
    QStringList menus;
    for (QAction* item : bar->actions())
        menus << item->text();
    EXPECT_EQ(menus, QStringList({"Shell", "View", "Window", "Help"}));
    // A second call does not make a second window.
    auto* first = h.delegate->mainWindowController();
    h.delegate->applicationDidFinishLaunching();
    EXPECT_EQ(h.delegate->mainWindowController(), first);
    EXPECT_EQ(h.launchStepRuns, 1);
}

// With no stored servers, the Shell menu's first item carries the New Shell submenu and is
// disabled, and the submenu stays empty.
TEST(AppDelegateMenus, WithNoServersNewShellIsEmptyAndTheShellMenuFirstItemDisabled) {
    DelegateHarness h;
    open(h.delegate->shellMenu());
    EXPECT_EQ(h.delegate->shellMenu()->actions().first()->menu(), h.delegate->newShellMenu());
    EXPECT_FALSE(h.delegate->shellMenu()->actions().first()->isEnabled());
    open(h.delegate->newShellMenu());
    EXPECT_TRUE(h.delegate->newShellMenu()->actions().isEmpty());
}

// With one server the submenu holds a header, a separator, then one row per server. The header has
// Ctrl+Shift+N and the server's uid as its data, and triggering it opens one page on that uid.
TEST(AppDelegateMenus, WithOneServerNewShellNamesItAndOpensAPageOnIt) {
    DelegateHarness h({storedServer("alpha")});
    open(h.delegate->shellMenu());
    EXPECT_TRUE(h.delegate->shellMenu()->actions().first()->isEnabled());
    QMenu* menu = h.delegate->newShellMenu();
    open(menu);
    EXPECT_EQ(titles(menu), QStringList({"New Shell for Server - alpha", "-", "alpha"}));
    QAction* head = menu->actions().first();
    EXPECT_EQ(head->shortcut(), QKeySequence(QStringLiteral("Ctrl+Shift+N")));
    EXPECT_EQ(head->data().toString().toStdString(), *h.prefs->shellProfiles()[0]->uid);
    head->trigger();
    pumpEvents();
    ASSERT_EQ(h.window().terminals().size(), 1u);
    EXPECT_EQ(h.window().terminals()[0]->shellController()->uid, h.prefs->shellProfiles()[0]->uid);
}

// Items: 0 header, 1 separator, then servers at 2, 3, 4 in stored order. The header names the
// first stored server until a connection is made; connect(2) makes it gamma.
TEST(AppDelegateMenus, WithThreeServersTheFirstItemFollowsTheLastConnectedAndTheRestKeepListOrder) {
    DelegateHarness h({storedServer("alpha"), storedServer("beta"), storedServer("gamma")});
    QMenu* menu = h.delegate->newShellMenu();
    open(menu);
    EXPECT_EQ(titles(menu), QStringList({"New Shell for Server - alpha", "-", "alpha", "beta", "gamma"}));

    h.connect(2);
    open(menu);
    EXPECT_EQ(titles(menu), QStringList({"New Shell for Server - gamma", "-", "alpha", "beta", "gamma"}));
    // Rebuilt on every opening: no items pile up.
    open(menu);
    // Three openings still give 3 servers + header + separator = 5, so each opening replaces the
    // items instead of adding to them.
    EXPECT_EQ(menu->actions().size(), 5);

    menu->actions()[3]->trigger(); // beta
    pumpEvents();
    ASSERT_EQ(h.window().terminals().size(), 2u);
    EXPECT_EQ(h.window().selectedTerminal()->shellController()->uid, h.prefs->shellProfiles()[1]->uid);

    // The stored list changes: the next opening shows it.
    h.prefs->setShellProfiles({h.prefs->shellProfiles()[1]});
    open(menu);
    EXPECT_EQ(titles(menu), QStringList({"New Shell for Server - beta", "-", "beta"}));
}

// The name is 6 + 300 + 4 = 310 characters. Its row must keep both ends, hold an ellipsis (U+2026)
// and stay under 100 characters, so the menu stays narrower than 1000 pixels. The header, which
// embeds the same name, also still ends in "-end".
TEST(AppDelegateMenus, ALongServerNameIsElidedInTheMiddle) {
    const std::string name = "start-" + std::string(300, 'm') + "-end";
    DelegateHarness h({storedServer(name), storedServer("beta")});
    QMenu* menu = h.delegate->newShellMenu();
    open(menu);
    const QString item = menu->actions()[2]->text();
    EXPECT_TRUE(item.startsWith("start-")) << item.toStdString();
    EXPECT_TRUE(item.endsWith("-end")) << item.toStdString();
    EXPECT_TRUE(item.contains(QChar(0x2026))) << item.toStdString();
    EXPECT_LT(item.size(), 100);
    EXPECT_LT(menu->sizeHint().width(), 1000) << "the menu grows with the name";
    EXPECT_TRUE(menu->actions()[0]->text().endsWith("-end"));
}

// In QAction text a single & marks a mnemonic and && stands for one &. iconText() is taken from
// the text with that markup resolved, so it is what the user reads. Names must come out exactly as
// stored, "Q&&A" included.
TEST(AppDelegateMenus, NewShellShowsServerNamesWithAnAmpersandAsTyped) {
    DelegateHarness h({storedServer("R&D"), storedServer("Q&&A")});
    QMenu* menu = h.delegate->newShellMenu();
    open(menu);
    QStringList shown;
    for (QAction* item : menu->actions())
        shown << (item->isSeparator() ? QStringLiteral("-") : item->iconText());
    EXPECT_EQ(shown, QStringList({"New Shell for Server - R&D", "-", "R&D", "Q&&A"}));
}

// The Font submenu hangs at index 6 of the View menu. Without a page that item is disabled and the
// submenu gets no items.
TEST(AppDelegateMenus, FontMenuMarksExactlyTheSelectedTerminalsFamily) {
    DelegateHarness h({storedServer("alpha")});
    QMenu* view = h.delegate->viewMenu();
    QMenu* font = h.delegate->fontMenu();
    // No page: the Font item is disabled and the menu left as it was.
    open(view);
    ASSERT_GT(view->actions().size(), 6);
    EXPECT_EQ(view->actions()[6]->menu(), font);
    EXPECT_FALSE(view->actions()[6]->isEnabled());
    open(font);
    EXPECT_TRUE(font->actions().isEmpty());

    h.connect(0);
    open(view);
    EXPECT_TRUE(view->actions()[6]->isEnabled());
    open(font);
    const auto& families = OrvikPreferences::builtinFontNames();
    ASSERT_FALSE(families.empty());
    // With a page, there is one item per built-in family name, and only the selected terminal's
    // family is checked.
    ASSERT_EQ(font->actions().size(), static_cast<int>(families.size()));
    auto checked = [&] {
        QStringList out;
        for (QAction* item : font->actions())
            if (item->isChecked()) out << item->text();
        return out;
    };
    const QString family = QString::fromStdString(h.window().fontOfSelectedTerminal()->familyName());
    EXPECT_EQ(checked(), QStringList({family}));

    // Choosing another listed family gives it to the page and moves the
    // mark; with a single listed family, a family that is installed but not
    // listed leaves no item marked.
    QString other;
    // Takes the last listed family that differs from the current one. It stays empty when the list
    // holds only the current family.
    for (QAction* item : font->actions())
        if (item->text() != family) other = item->text();
    const bool listed = !other.isEmpty();
    // The fallback needs an installed family other than the current one; names containing a comma
    // are skipped. It is set through fontNameSelected, since no menu item exists for it.
    if (!listed)
        for (const QString& installed : QFontDatabase::families())
            if (installed != family && font->actions().size() == 1 && !installed.contains(','))
                other = installed;
    ASSERT_FALSE(other.isEmpty()) << "no second font family is installed";
    if (listed) {
        for (QAction* item : font->actions())
            if (item->text() == other) item->trigger();
    } else {
        h.window().fontNameSelected(other.toStdString());
    }
    pumpEvents();
    EXPECT_EQ(QString::fromStdString(h.window().fontOfSelectedTerminal()->familyName()), other);
    open(font);
    // A listed family moves the check to its item; an unlisted one leaves nothing checked.
    EXPECT_EQ(checked(), listed ? QStringList({other}) : QStringList());
}

// The View menu's first item names the action it would do: "Hide Sidebar" while the sidebar shows,
// "Show Sidebar" once it is hidden.
TEST(AppDelegateMenus, ViewMenuFirstItemFollowsTheSidebarToggle) {
    DelegateHarness h;
    QMenu* view = h.delegate->viewMenu();
    open(view);
    EXPECT_EQ(view->actions().first()->text(), "Hide Sidebar");
    view->actions().first()->trigger();
    pumpEvents();
    EXPECT_FALSE(h.window().isSidebarVisible());
    open(view);
    EXPECT_EQ(view->actions().first()->text(), "Show Sidebar");
}

// Close Shell is the main window's own "closeTerminal" action. Ctrl+Shift+W belongs to one item at
// a time: Close Shell while the main window is active, Close Window otherwise. The other item then
// gets Ctrl+Alt+Shift+W or nothing.
TEST(AppDelegateMenus, CloseShortcutMovesBetweenTheTwoItemsWithTheMainWindowsFocus) {
    DelegateHarness h({storedServer("alpha")});
    QAction* closeWindow = AppDelegate::itemWithTag(h.delegate->shellMenu(), AppDelegate::CloseWindowItemTag);
    QAction* closeShell = AppDelegate::itemWithTag(h.delegate->shellMenu(), AppDelegate::CloseShellItemTag);
    ASSERT_NE(closeWindow, nullptr);
    ASSERT_NE(closeShell, nullptr);
    EXPECT_EQ(closeShell, h.window().action(QStringLiteral("closeTerminal")));
    const QKeySequence w(QStringLiteral("Ctrl+Shift+W")), shiftW(QStringLiteral("Ctrl+Alt+Shift+W"));

    EXPECT_EQ(closeShell->shortcut(), w);
    EXPECT_EQ(closeWindow->shortcut(), shiftW);
    // Sending the (de)activation events directly makes the swap independent of how the window
    // manager moves focus.
    QEvent deactivate(QEvent::WindowDeactivate);
    QCoreApplication::sendEvent(&h.window(), &deactivate);
    EXPECT_EQ(closeWindow->shortcut(), w);
    EXPECT_TRUE(closeShell->shortcut().isEmpty());
    QEvent activate(QEvent::WindowActivate);
    QCoreApplication::sendEvent(&h.window(), &activate);
    EXPECT_EQ(closeShell->shortcut(), w);
    EXPECT_EQ(closeWindow->shortcut(), shiftW);

    // Close Shell closes the selected page, not the window.
    h.connect(0);
    ASSERT_EQ(h.window().terminals().size(), 1u);
    closeShell->trigger();
    pumpEvents();
    EXPECT_TRUE(h.window().terminals().empty());
    EXPECT_TRUE(h.window().isVisible());
}

// Activation is asynchronous, so the test waits for it (timeout 5000) before typing. The chord
// closes only the window that has focus: the preferences window first, then the selected page.
TEST(AppDelegateMenus, CtrlShiftWClosesThePreferencesWindowWhileItHasTheFocus) {
    DelegateHarness h({storedServer("alpha")});
    h.connect(0);
    h.delegate->openPreferencesWindow();
    QMainWindow* preferences = h.delegate->preferencesWindowController()->window();
    preferences->activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == preferences; }, 5000));
    QTest::keyClick(preferences, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    pumpEvents();
    EXPECT_FALSE(preferences->isVisible());
    // The main window and its page stay.
    EXPECT_TRUE(h.window().isVisible());
    EXPECT_EQ(h.window().terminals().size(), 1u);

    // Back in the main window the same chord closes the page.
    h.window().activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return QApplication::activeWindow() == &h.window(); }, 5000));
    QTest::keyClick(&h.window(), Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
    pumpEvents();
    EXPECT_TRUE(h.window().terminals().empty());
    EXPECT_TRUE(h.window().isVisible());
}

// Five slots, with a null one at index 3: General 0, Servers 1, Private Keys 2, About 4. The
// toolbar still has five actions, and the one at 3 is visible. The window offers no maximize
// button.
TEST(AppDelegatePreferences, PanesStandAtTheirIndicesBehindASpace) {
    DelegateHarness h;
    MASPreferencesWindowController* controller = h.delegate->preferencesWindowController();
    const auto& panes = controller->viewControllers();
    ASSERT_EQ(panes.size(), 5u);
    ASSERT_NE(panes[AppDelegate::GeneralPaneIndex], nullptr);
    EXPECT_EQ(panes[0]->identifier(), "GeneralPreferences");
    EXPECT_EQ(panes[0]->toolbarItemLabel(), "General");
    ASSERT_NE(panes[AppDelegate::PrivateKeysPaneIndex], nullptr);
    EXPECT_EQ(panes[2]->identifier(), "PrivateKeysPreferences");
    EXPECT_EQ(panes[3], nullptr);
    ASSERT_NE(panes[AppDelegate::AboutPaneIndex], nullptr);
    EXPECT_EQ(panes[4]->identifier(), "AboutPreferences");
    auto* toolbar = controller->window()->findChild<QToolBar*>(QStringLiteral("toolbar"));
    ASSERT_NE(toolbar, nullptr);
    ASSERT_EQ(toolbar->actions().size(), 5);
    ASSERT_NE(panes[AppDelegate::ServersPaneIndex], nullptr);
    EXPECT_EQ(panes[1]->identifier(), "ServersPreferences");
    EXPECT_EQ(panes[1]->toolbarItemLabel(), "Servers");
    EXPECT_TRUE(toolbar->actions()[3]->isVisible());
    EXPECT_FALSE(controller->window()->windowFlags() & Qt::WindowMaximizeButtonHint);

    // About opens on index 4, behind the space; General is the first pane.
    h.delegate->openAboutWindow();
    ASSERT_TRUE(pumpUntil([&] { return controller->window()->isVisible(); }, 5000));
    EXPECT_EQ(controller->selectedIndex(), AppDelegate::AboutPaneIndex);
    EXPECT_EQ(controller->window()->windowTitle(), "About");
    EXPECT_EQ(controller->window()->findChild<QLabel*>(QStringLiteral("applicationName"))->text(), "Orvik");

    // Servers selects its pane.
    h.delegate->openServersWindow();
    pumpEvents();
    EXPECT_EQ(controller->selectedIndex(), AppDelegate::ServersPaneIndex);
}

// The Shell menu's preferences item first opens on General. After a close, the same controller and
// window come back with the pane last chosen (Private Keys) still selected.
TEST(AppDelegatePreferences, TheWindowIsMadeOnceAndReusedAfterClosing) {
    DelegateHarness h;
    QMenu* shell = h.delegate->shellMenu();
    named(shell, "openPreferencesWindow")->trigger();
    pumpEvents();
    MASPreferencesWindowController* controller = h.delegate->preferencesWindowController();
    QMainWindow* window = controller->window();
    ASSERT_TRUE(window->isVisible());
    EXPECT_EQ(controller->selectedIndex(), AppDelegate::GeneralPaneIndex);
    controller->selectControllerAtIndex(AppDelegate::PrivateKeysPaneIndex);

    window->close();
    pumpEvents();
    EXPECT_FALSE(window->isVisible());
    named(shell, "openPreferencesWindow")->trigger();
    pumpEvents();
    EXPECT_EQ(h.delegate->preferencesWindowController(), controller);
    EXPECT_EQ(controller->window(), window);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(controller->selectedIndex(), AppDelegate::PrivateKeysPaneIndex);
    // The application's items answer there too.
    EXPECT_TRUE(window->actions().contains(named(shell, "terminate")));
}

TEST(AppDelegateHelp, LinksOpenTheBuildsValuesThroughTheDesktop) {
    DelegateHarness h;
    // Made after the harness, so it is destroyed first and gives the schemes back while the
    // delegate still exists.
    UrlCatcher catcher;
    QMenu* help = h.delegate->helpMenu();
    // Triggered in this order, each item is expected to open exactly one URL, four in all.
    for (const char* name : {"openHelpURL", "openWhatsNewURL", "openPrivacyPolicyURL", "openSendFeedback"}) {
        QAction* item = named(help, name);
        ASSERT_NE(item, nullptr) << name;
        EXPECT_TRUE(item->isEnabled()) << name;
        item->trigger();
    }
    ASSERT_EQ(catcher.urls.size(), 4u);
    // Same order as the first three item names above, so urls[i] belongs to keys[i]; the mail link
    // is checked separately.
    const char* keys[] = {AppDelegate::HelpURLKey, AppDelegate::WhatsNewURLKey,
                          AppDelegate::PrivacyPolicyURLKey};
    for (int i = 0; i < 3; ++i) {
        const QString value = AppDelegate::infoValue(keys[i]);
        ASSERT_FALSE(value.isEmpty()) << keys[i];
        EXPECT_EQ(catcher.urls[static_cast<size_t>(i)], QUrl(value)) << keys[i];
        EXPECT_EQ(catcher.urls[static_cast<size_t>(i)].scheme(), "https");
    }
    // The mailto path is the support address, and the query holds exactly subject and body.
    const QUrl mail = catcher.urls[3];
    EXPECT_EQ(mail.scheme(), "mailto");
    EXPECT_EQ(mail.path(), AppDelegate::infoValue(AppDelegate::SupportAddressKey));
    const QUrlQuery query(mail);
    EXPECT_EQ(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded), "Orvik Support");
    EXPECT_TRUE(query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded).startsWith("Hello"));
    EXPECT_EQ(query.queryItems().size(), 2);
    // Spaces and line ends travel escaped.
    EXPECT_FALSE(mail.toString(QUrl::FullyEncoded).contains(' '));
    EXPECT_FALSE(mail.toString(QUrl::FullyEncoded).contains('\n'));
}

// Closing only hides the main window: its controller and its page stay. A reopen call with false
// shows it again. With true while it is visible, the call still returns true but the geometry is
// unchanged.
TEST(AppDelegateLifecycle, ClosingHidesTheMainWindowAndAReopenShowsItWithItsPages) {
    DelegateHarness h({storedServer("alpha")});
    h.connect(0);
    ASSERT_EQ(h.window().terminals().size(), 1u);
    h.window().close();
    pumpEvents();
    ASSERT_NE(h.delegate->mainWindowController(), nullptr);
    EXPECT_FALSE(h.window().isVisible());
    EXPECT_EQ(h.window().terminals().size(), 1u);

    EXPECT_TRUE(h.delegate->applicationShouldHandleReopen(false));
    EXPECT_TRUE(h.window().isVisible());
    EXPECT_EQ(h.window().terminals().size(), 1u);
    // Visible: nothing else happens.
    const QRect geometry = h.window().geometry();
    EXPECT_TRUE(h.delegate->applicationShouldHandleReopen(true));
    EXPECT_TRUE(h.window().isVisible());
    EXPECT_EQ(h.window().geometry(), geometry);

    // The window menu's item shows it too.
    h.window().hide();
    named(h.delegate->windowMenu(), "openMainWindow")->trigger();
    // No events are pumped, so the item shows the window synchronously.
    EXPECT_TRUE(h.window().isVisible());
}

// Runs the event loop until it ends, as Quit ends it, after `first` ran in
// it; its exit code, or 99 when it had not ended after a minute.
int runUntilQuit(const std::function<void()>& first) {
    // A zero-delay timer runs first only once exec() has started, since Quit must end a running
    // loop. The 60000 ms limit exits with 99, so a hang reads differently from Quit's 0. The limit
    // timer is local and stops when the function returns.
    QTimer::singleShot(0, first);
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, [] { QCoreApplication::exit(99); });
    limit.start(60000);
    return QCoreApplication::exec();
}

void typeQuit(QWidget* window) {
    // QTest::keyClick delivers straight to the widget given. Aiming at the focus widget, when
    // there is one, sends the chord where a real key press would go.
    QWidget* target = window->focusWidget() ? window->focusWidget() : window;
    QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier | Qt::ShiftModifier);
}

// The preferences window, open on the Servers pane.
ServersPreferencesViewController* openServersPane(DelegateHarness& h) {
    // The pane is selected before opening, and opening keeps the selected pane. dynamic_cast
    // yields nullptr if Servers is not selected, which callers assert against.
    MASPreferencesWindowController* preferences = h.delegate->preferencesWindowController();
    preferences->selectControllerAtIndex(AppDelegate::ServersPaneIndex);
    h.delegate->openPreferencesWindow();
    return dynamic_cast<ServersPreferencesViewController*>(preferences->selectedViewController());
}

// Quit works with a sheet or an alert up: each ends as Cancel would end it
// (what it was opened for is taken back), then the loop ends.
TEST(AppDelegateLifecycle, QuitFromASheetEndsItAsCancelThenQuits) {
    DelegateHarness h;
    h.delegate->setReopenChannelAvailable(true);
    h.window().connectToAnotherServer(); // "Save and Connect"
    pumpEvents();
    // QPointer, because ending the sheet may delete it. Quit must end the loop with 0, close the
    // sheet, clear the window's creating panel and leave nothing stored.
    QPointer<SettingsPanelController> sheet = h.window().creatingPanelController();
    ASSERT_TRUE(sheet && sheet->isVisible() && sheet->isModal());
    const int code = runUntilQuit([&] { typeQuit(sheet); });
    EXPECT_EQ(code, 0) << "Quit did nothing";
    pumpEvents();
    EXPECT_TRUE(!sheet || !sheet->isVisible());
    EXPECT_FALSE(h.window().creatingPanelController());
    EXPECT_TRUE(h.prefs->shellProfiles().empty()) << "a cancelled Save and Connect stores nothing";
}

// addProfile stores a new row at once (2 profiles) while its sheet is up. After Quit, preferences
// freshly read from the scratch folder must hold only alpha, so what was written is checked, not
// what is in memory.
TEST(AppDelegateLifecycle, QuitWithTheServersPanesAddSheetUpLeavesNoNewServer) {
    DelegateHarness h({storedServer("alpha")});
    h.delegate->setReopenChannelAvailable(true);
    auto* pane = openServersPane(h);
    ASSERT_TRUE(pane);
    pane->addProfile();
    pumpEvents();
    QPointer<SettingsPanelController> sheet = pane->settingsPanelController();
    ASSERT_TRUE(sheet && sheet->isVisible());
    ASSERT_EQ(h.prefs->shellProfiles().size(), 2u) << "the new row is stored while the sheet is up";
    const int code = runUntilQuit([&] { typeQuit(sheet); });
    EXPECT_EQ(code, 0);
    auto stored = scratchPreferences(h.dir)->shellProfiles();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->name(), "alpha");
}

TEST(AppDelegateLifecycle, QuitFromAnAlertAnswersItAsCancelThenQuits) {
    DelegateHarness h({storedServer("alpha")});
    h.delegate->setReopenChannelAvailable(true);
    auto* pane = openServersPane(h);
    ASSERT_TRUE(pane);
    auto* table = pane->serversTableView();
    // Row 0 (alpha) is selected so removeProfile asks about deleting it.
    table->selectionModel()->select(table->model()->index(0, 0),
                                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    QString asked;
    // When the alert turns modal, its message is recorded and Quit is typed into it. removeProfile
    // is started inside runUntilQuit, so the modal alert runs within the loop that Quit then ends.
    dialog_test::whenModal<WendleAlertDialog>([&](WendleAlertDialog* alert) {
        asked = dialog_test::labelText(alert, "messageText");
        typeQuit(alert);
    });
    const int code = runUntilQuit([&] { pane->removeProfile(); });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(asked, "Are you sure you want to permanently delete server “alpha”?");
    EXPECT_EQ(h.prefs->shellProfiles().size(), 1u) << "ended as Cancel: nothing deleted";
}

#include "AppDelegateTests.moc"
