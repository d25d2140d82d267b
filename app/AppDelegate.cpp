/*
 * Builds and runs the application's menus and windows around one main window.
 * applicationDidFinishLaunching runs the launch steps and makes the main window. It then points
 * the shared alert presenter at that window, builds the menus, and installs this object as an
 * event filter on the window and on the whole application. From then on the filter swaps the Close
 * shortcuts as the main window gains and loses activation, and it hands the Quit item to each
 * modal window that shows. Every menu except Help is refilled on each aboutToShow, told apart by
 * its title; the preferences window is made once and shared by the Preferences, Servers and About
 * actions.
 */
#include "app/AppDelegate.h"

#include "Foundation/Log.h"
#include "Halvex/HalvexAlertPresenter.h"
#include "Halvex/Views/HalvexQtAlertPresenter.h"
#include "Halvex/Views/PrivateKeysPreferencesViewController.h"
#include "Rellum/RellumFont.h"
#include "Wendle/Views/AboutPreferencesViewController.h"
#include "Wendle/Views/MASPreferencesWindowController.h"
#include "Wendle/Views/WendleWidgets.h"
#include "app/GeneralPreferencesViewController.h"
#include "app/MainWindowController.h"
#include "app/OrvikApplication.h"
#include "app/OrvikController.h"
#include "app/OrvikPreferences.h"
#include "app/OrvikTerminal.h"
#include "app/ServersPreferencesViewController.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#ifndef ORVIK_HELP_URL
// Each link defaults to an empty string when the build sets none; openLink then only logs a
// warning, and the feedback mail link gets an empty recipient.
#define ORVIK_HELP_URL ""
#endif
#ifndef ORVIK_WHATS_NEW_URL
#define ORVIK_WHATS_NEW_URL ""
#endif
#ifndef ORVIK_PRIVACY_URL
#define ORVIK_PRIVACY_URL ""
#endif
#ifndef ORVIK_SUPPORT_ADDRESS
#define ORVIK_SUPPORT_ADDRESS ""
#endif
#ifndef ORVIK_VERSION
#define ORVIK_VERSION ""
#endif

namespace {

// Items are found by this dynamic property, not by their position; itemWithTag reads it back with
// toInt, so an untagged item reads as 0.
const char* const kTagProperty = "tag";
// menuWillOpen and menuNeedsUpdate tell menus apart by comparing their titles with these strings,
// so these titles are not passed through tr(); the Help menu's translated title is never compared.
const QString kShellTitle = QStringLiteral("Shell");
const QString kNewShellTitle = QStringLiteral("New Shell");
const QString kViewTitle = QStringLiteral("View");
const QString kFontTitle = QStringLiteral("Font");
const QString kWindowTitle = QStringLiteral("Window");
// The View menu's item that holds the Font menu.
constexpr int kViewFontItemIndex = 6;

// Close Shell holds this chord while the main window is active; windowDidResignKey moves the same
// chord to Close Window, so it still closes whichever other window has the focus.
QKeySequence closeShellShortcut() {
    return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W);
}
// Close Window's chord while the main window is active, which leaves Ctrl+Shift+W to Close Shell
// there.
QKeySequence closeWindowShortcutWhileMainIsKey() {
    return QKeySequence(Qt::CTRL | Qt::ALT | Qt::SHIFT | Qt::Key_W);
}

// One part of a mail link, percent-escaped as UTF-8; the "=" between a query
// item's name and value stays.
QString escaped(const QString& text) {
    // Example: "subject=Orvik Support" becomes "subject=Orvik%20Support"; '@' is also kept, so an
    // address passes through unchanged, while a comma becomes %2C and a newline %0A.
    return QString::fromLatin1(QUrl::toPercentEncoding(text, "=@"));
}

} // namespace

// A null pointer falls back to the shared preferences, so preferences_ is never null for the
// methods that dereference it; setLaunchSteps can replace the default launch steps before launch.
AppDelegate::AppDelegate(std::shared_ptr<OrvikPreferences> preferences, QObject* parent)
    : QObject(parent),
      preferences_(preferences ? std::move(preferences) : OrvikPreferences::sharedPreferencesPointer()),
      launchSteps_(&OrvikPrepareLaunch) {}

// The filters come off first so that no event reaches this object during teardown. The shared
// presenter is cleared while the main window still exists, since the presenter was built over it.
// The QPointer yields null if the preferences controller is already gone.
AppDelegate::~AppDelegate() {
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
    if (mainWindowController_) {
        mainWindowController_->removeEventFilter(this);
        HalvexAlertPresenter::setSharedPresenter(nullptr);
    }
    delete preferencesWindowController_.data();
    mainWindowController_.reset();
}

void AppDelegate::applicationDidFinishLaunching() {
    // A second call does nothing: the window, the presenter and the menus are made only once.
    if (mainWindowController_) return;
    // An empty std::function, as setLaunchSteps may leave it, is skipped.
    if (launchSteps_) launchSteps_();
    mainWindowController_ = std::make_unique<MainWindowController>(preferences_);
    MainWindowController* window = mainWindowController_.get();
    // The engine's questions (host keys) are asked over the main window.
    HalvexAlertPresenter::setSharedPresenter(std::make_shared<HalvexQtAlertPresenter>(window));
    // The menus take items from the window's own actions, so they can only be built after the
    // window exists.
    buildMenus();
    connect(window, &MainWindowController::openServersWindowRequested, this, &AppDelegate::openServersWindow);
    window->installEventFilter(this);
    // Every modal window that shows takes the Quit shortcut (see eventFilter).
    QCoreApplication::instance()->installEventFilter(this);
    // The window takes the focus as it first shows.
    windowDidBecomeKey();
    window->show();
}

bool AppDelegate::applicationShouldHandleReopen(bool) {
    // A visible window is left as it is, and before launch there is no window to show; the answer
    // is true in every case.
    if (mainWindowController_ && !mainWindowController_->isVisible()) openMainWindow();
    return true;
}

void AppDelegate::setReopenChannelAvailable(bool available) {
    // A hidden main window waits for a later launch only if one can reach it.
    QGuiApplication::setQuitOnLastWindowClosed(!available);
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    // A sheet or an alert blocks the windows that hold the Quit item, and
    // with them its shortcut: the modal window takes the item as it shows.
    if (event->type() == QEvent::Show && quitItem_ && watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        // Attaching the Quit action to the modal window lets its Ctrl+Shift+Q fire while the other
        // windows are blocked; Qt does not add an action twice to the same widget.
        if (widget->isWindow() && widget->isModal()) widget->addAction(quitItem_);
    }
    if (watched == mainWindowController_.get()) {
        if (event->type() == QEvent::WindowActivate) windowDidBecomeKey();
        if (event->type() == QEvent::WindowDeactivate) windowDidResignKey();
    }
    // The base filter lets every event through, so these observations never consume an event.
    return QObject::eventFilter(watched, event);
}

// --- menus

QAction* AppDelegate::itemWithTag(const QMenu* menu, int tag) {
    // Only the menu's direct actions are scanned, so items inside submenus are not found; the
    // first match wins, and a null menu gives null.
    if (!menu) return nullptr;
    for (QAction* item : menu->actions())
        if (item->property(kTagProperty).toInt() == tag) return item;
    return nullptr;
}

QAction* AppDelegate::mainWindowItem(const char* name) const {
    // The item is the main window's own QAction, looked up by object name, so its shortcut and
    // enabled state are shared between the window and the menu.
    return mainWindowController_->action(QString::fromLatin1(name));
}

QAction* AppDelegate::addItem(QMenu* menu, const QString& title, const char* name,
                              void (AppDelegate::*action)(), const QKeySequence& shortcut) {
    // The item is connected to a member slot of this object; an empty shortcut leaves the item
    // with no shortcut at all.
    QAction* item = menu->addAction(title);
    item->setObjectName(QString::fromLatin1(name));
    if (!shortcut.isEmpty()) item->setShortcut(shortcut);
    connect(item, &QAction::triggered, this, action);
    return item;
}

void AppDelegate::buildMenus() {
    MainWindowController* window = mainWindowController_.get();
    menuBar_ = window->menuBar();
    menuBar_->setObjectName(QStringLiteral("mainMenu"));
    auto menu = [this](const QString& title, const char* name) {
        QMenu* m = menuBar_->addMenu(title);
        m->setObjectName(QString::fromLatin1(name));
        return m;
    };

    // The New Shell submenu is the Shell menu's first action; menuNeedsUpdate depends on that to
    // enable it only when profiles exist.
    shellMenu_ = menu(kShellTitle, "shellMenu");
    newShellMenu_ = shellMenu_->addMenu(kNewShellTitle);
    newShellMenu_->setObjectName(QStringLiteral("newShellMenu"));
    shellMenu_->addAction(mainWindowItem("connectToAnotherServer"));
    shellMenu_->addAction(mainWindowItem("connectToAllServers"));
    shellMenu_->addSeparator();
    addItem(shellMenu_, tr("Manage Servers…"), "openServersWindow", &AppDelegate::openServersWindow);
    shellMenu_->addSeparator();
    QAction* closeShell = mainWindowItem("closeTerminal");
    // The tag is what windowDidBecomeKey and windowDidResignKey use to find this item again.
    closeShell->setProperty(kTagProperty, CloseShellItemTag);
    shellMenu_->addAction(closeShell);
    shellMenu_->addAction(mainWindowItem("closeOtherTerminals"));
    QAction* closeWindow =
        addItem(shellMenu_, tr("Close Window"), "performClose", &AppDelegate::performClose);
    closeWindow->setProperty(kTagProperty, CloseWindowItemTag);
    shellMenu_->addSeparator();
    QAction* preferencesItem =
        addItem(shellMenu_, tr("Preferences…"), "openPreferencesWindow", &AppDelegate::openPreferencesWindow);
    shellMenu_->addSeparator();
    QAction* quit = addItem(shellMenu_, tr("Quit Orvik"), "terminate", &AppDelegate::terminate,
                            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Q));
    quitItem_ = quit;
    // These answer in the preferences window too.
    applicationItems_ = {closeWindow, preferencesItem, quit};
    // ApplicationShortcut lets these chords fire from any window, not only from the main window
    // that holds the menu bar.
    for (QAction* item : applicationItems_)
        item->setShortcutContext(Qt::ApplicationShortcut);

    viewMenu_ = menu(kViewTitle, "viewMenu");
    // This is a separate item that copies the main window's text and calls showSidebar directly;
    // it is re-labelled from that action on each opening.
    viewSidebarItem_ = viewMenu_->addAction(mainWindowItem("showSidebar")->text());
    viewSidebarItem_->setObjectName(QStringLiteral("viewShowSidebar"));
    connect(viewSidebarItem_, &QAction::triggered, window, [window] { window->showSidebar(); });
    viewMenu_->addSeparator();
    viewMenu_->addAction(mainWindowItem("textSizeDefault"));
    viewMenu_->addAction(mainWindowItem("textSizeBigger"));
    viewMenu_->addAction(mainWindowItem("textSizeSmaller"));
    viewMenu_->addSeparator();
    // The Font submenu starts empty; menuNeedsUpdate fills it from the selected terminal's font.
    fontMenu_ = viewMenu_->addMenu(kFontTitle);
    fontMenu_->setObjectName(QStringLiteral("fontMenu"));
    viewMenu_->addSeparator();
    viewMenu_->addAction(mainWindowItem("showTerminalLogs"));

    windowMenu_ = menu(kWindowTitle, "windowMenu");
    addItem(windowMenu_, tr("Minimize"), "performMiniaturize", &AppDelegate::minimize,
            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M));
    windowMenu_->addSeparator();
    addItem(windowMenu_, tr("Orvik"), "openMainWindow", &AppDelegate::openMainWindow);
    addItem(windowMenu_, tr("Servers"), "openServersWindowFromWindowMenu", &AppDelegate::openServersWindow);

    // The Help menu is left out of the refresh loop below, because its items never change.
    helpMenu_ = menu(tr("Help"), "helpMenu");
    addItem(helpMenu_, tr("Orvik Help"), "openHelpURL", &AppDelegate::openHelpURL);
    addItem(helpMenu_, tr("What's New in Orvik"), "openWhatsNewURL", &AppDelegate::openWhatsNewURL);
    helpMenu_->addSeparator();
    addItem(helpMenu_, tr("Send Feedback…"), "openSendFeedback", &AppDelegate::openSendFeedback);
    addItem(helpMenu_, tr("Privacy Policy"), "openPrivacyPolicyURL", &AppDelegate::openPrivacyPolicyURL);
    helpMenu_->addSeparator();
    addItem(helpMenu_, tr("About Orvik"), "openAboutWindow", &AppDelegate::openAboutWindow);

    // Each listed menu is refreshed before it shows: menuWillOpen runs first, then
    // menuNeedsUpdate.
    for (QMenu* m : {shellMenu_, newShellMenu_, viewMenu_, fontMenu_, windowMenu_}) {
        connect(m, &QMenu::aboutToShow, this, [this, m] {
            menuWillOpen(m);
            menuNeedsUpdate(m);
        });
        // The items' states hold before the first opening too.
        menuNeedsUpdate(m);
    }
}

void AppDelegate::menuWillOpen(QMenu* menu) {
    // Only the Window menu triggers work here: the main window's title is refreshed before the
    // menu opens.
    if (menu && menu->title() == kWindowTitle && mainWindowController_)
        mainWindowController_->updateWindowTitle();
}

void AppDelegate::menuNeedsUpdate(QMenu* menu) {
    if (!menu || !mainWindowController_) return;
    MainWindowController* window = mainWindowController_.get();
    const QString title = menu->title();
    // The first action is the New Shell submenu; it is disabled when no shell profiles are stored.
    if (title == kShellTitle) {
        if (!menu->actions().isEmpty())
            menu->actions().first()->setEnabled(!preferences_->shellProfiles().empty());
    } else if (title == kNewShellTitle) {
        // The submenu is rebuilt on every opening: old entries are cleared, and with no profiles
        // it stays empty.
        menu->clear();
        const auto profiles = preferences_->shellProfiles();
        if (profiles.empty()) return;
        const auto& last = window->lastConnectedShellController();
        // The head entry targets the last connected shell's server, or else the first profile.
        // Each entry stores its uid as data and captures that uid by value in its connection to
        // the main window.
        const auto& first = last ? last : profiles.front();
        auto item = [this, window, menu](const QString& text, const std::string& uid) {
            QAction* entry = menu->addAction(text);
            entry->setData(QString::fromStdString(uid));
            connect(entry, &QAction::triggered, window,
                    [window, uid] { window->connectToRepresentedServer(uid); });
            return entry;
        };
        QAction* head =
            item(tr("New Shell for Server - %1")
                     .arg(wendle_menuItemTitle(QString::fromStdString(first->name().value_or("")))),
                 first->uid.value_or(""));
        head->setObjectName(QStringLiteral("newShellForLastServer"));
        // Shown here, and answered here while the menu is open; otherwise
        // the main window's own New Shell takes the same chord to the same
        // server.
        head->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_N));
        head->setShortcutContext(Qt::WidgetShortcut);
        menu->addSeparator();
        for (const auto& profile : profiles)
            item(wendle_menuItemTitle(QString::fromStdString(profile->name().value_or(""))),
                 profile->uid.value_or(""));
    } else if (title == kViewTitle) {
        const auto items = menu->actions();
        if (!items.isEmpty()) items.first()->setText(mainWindowItem("showSidebar")->text());
        // Example: the View menu holds 0 the sidebar item, 1 a separator, 2–4 the text sizes, 5 a
        // separator and 6 the Font submenu. The Font submenu is therefore enabled only while a
        // terminal is selected, and the size check covers a shorter menu.
        if (items.size() > kViewFontItemIndex)
            items[kViewFontItemIndex]->setEnabled(window->selectedTerminal() != nullptr);
    } else if (title == kFontTitle) {
        const auto font = window->fontOfSelectedTerminal();
        // Without a selected terminal or its font, the old entries stay. Otherwise every built-in
        // family is listed, and the one equal to the font's family name is checked.
        if (!window->selectedTerminal() || !font) return;
        menu->clear();
        const std::string selected = font->familyName();
        for (const auto& family : OrvikPreferences::builtinFontNames()) {
            QAction* entry = menu->addAction(QString::fromStdString(family));
            entry->setData(QString::fromStdString(family));
            entry->setCheckable(true);
            entry->setChecked(family == selected);
            connect(entry, &QAction::triggered, window,
                    [window, family] { window->fontNameSelected(family); });
        }
    }
}

void AppDelegate::windowDidBecomeKey() {
    // Example: when the main window is active, Close Shell answers Ctrl+Shift+W and Close Window
    // answers Ctrl+Alt+Shift+W.
    if (QAction* closeWindow = itemWithTag(shellMenu_, CloseWindowItemTag))
        closeWindow->setShortcut(closeWindowShortcutWhileMainIsKey());
    if (QAction* closeShell = itemWithTag(shellMenu_, CloseShellItemTag))
        closeShell->setShortcut(closeShellShortcut());
}

void AppDelegate::windowDidResignKey() {
    // When another window is active, Close Window takes Ctrl+Shift+W and Close Shell loses its
    // shortcut, so the chord closes the focused window.
    if (QAction* closeWindow = itemWithTag(shellMenu_, CloseWindowItemTag))
        closeWindow->setShortcut(closeShellShortcut());
    if (QAction* closeShell = itemWithTag(shellMenu_, CloseShellItemTag))
        closeShell->setShortcut(QKeySequence());
}

// --- windows

MASPreferencesWindowController* AppDelegate::preferencesWindowController() {
    // The QPointer becomes null if the controller is destroyed, and then a fresh one is built;
    // otherwise the same controller, with its selected pane, is reused.
    if (preferencesWindowController_) return preferencesWindowController_;
    AboutPreferencesViewController::Info about;
    about.applicationName = QStringLiteral("Orvik");
    about.version = QStringLiteral(ORVIK_VERSION);
    about.copyright = tr("Copyright © 2026 Brimble Studio");
    // The order must match the pane index constants: 0 General, 1 Servers, 2 Private Keys and 4
    // About, with the null entry at 3 as the flexible space.
    std::vector<MASPreferencesViewController*> panes = {new GeneralPreferencesViewController(preferences_),
                                                        new ServersPreferencesViewController(preferences_),
                                                        new PrivateKeysPreferencesViewController(), nullptr,
                                                        new AboutPreferencesViewController(about)};
    auto* controller = new MASPreferencesWindowController(std::move(panes), this);
    QMainWindow* window = controller->window();
    // No zoom button: the panes have sizes of their own.
    window->setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                           Qt::WindowCloseButtonHint);
    // The application-wide items are attached to this window too, so Close Window, Preferences and
    // Quit are among its actions.
    window->addActions(applicationItems_);
    preferencesWindowController_ = controller;
    return controller;
}

void AppDelegate::openMainWindow() {
    // Before launch there is no window and nothing happens. activateWindow gives the window the
    // focus, which the event filter sees as WindowActivate.
    if (!mainWindowController_) return;
    mainWindowController_->show();
    mainWindowController_->raise();
    mainWindowController_->activateWindow();
}

void AppDelegate::openPreferencesWindow() {
    MASPreferencesWindowController* controller = preferencesWindowController();
    // A pane is chosen only when none is selected, so a pane picked by openServersWindow or
    // openAboutWindow, or the one last shown, is kept.
    if (controller->selectedIndex() < 0) controller->selectControllerAtIndex(GeneralPaneIndex);
    QMainWindow* window = controller->window();
    // The window is centred on the main window's screen, or on the primary screen before launch,
    // and it is recentred on every opening.
    QScreen* screen =
        mainWindowController_ ? mainWindowController_->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    controller->showWindow(this);
}

void AppDelegate::openServersWindow() {
    preferencesWindowController()->selectControllerAtIndex(ServersPaneIndex);
    // The pane is selected now and the window opens on the next pass of the event loop;
    // openPreferencesWindow then keeps this selection.
    QTimer::singleShot(0, this, &AppDelegate::openPreferencesWindow);
}

void AppDelegate::openAboutWindow() {
    preferencesWindowController()->selectControllerAtIndex(AboutPaneIndex);
    QTimer::singleShot(0, this, &AppDelegate::openPreferencesWindow);
}

void AppDelegate::performClose() {
    // Acts on whichever window has the focus, the main window or the preferences window; with no
    // active window nothing happens.
    if (QWidget* window = QApplication::activeWindow()) window->close();
}

void AppDelegate::minimize() {
    if (QWidget* window = QApplication::activeWindow()) window->showMinimized();
}

void AppDelegate::terminate() {
    // The termination hook runs first, then quitting starts at round 0.
    applicationWillTerminate();
    quitOnceModalWindowsEnd(0);
}

void AppDelegate::quitOnceModalWindowsEnd(int round) {
    // A sheet ended as Cancel takes back what it was opened for (the row of
    // a server being added); its owner does that in a later turn.
    constexpr int kRounds = 8;
    // Example: with a sheet up, round 0 rejects it (or closes it if it is not a QDialog), handling
    // at most 16 windows, then schedules round 1. Once no modal widget is left, or after 8 rounds,
    // the event loop is told to quit.
    if (QApplication::activeModalWidget() && round < kRounds) {
        for (int left = 16; left > 0; --left) {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal) break;
            if (auto* dialog = qobject_cast<QDialog*>(modal))
                dialog->reject();
            else
                modal->close();
            if (QApplication::activeModalWidget() == modal) break; // it will not go
        }
        // Deferring lets the work that the closed windows queued run before the next check.
        QTimer::singleShot(0, this, [this, round] { quitOnceModalWindowsEnd(round + 1); });
        return;
    }
    QCoreApplication::quit();
}

// --- links

QString AppDelegate::infoValue(const char* key) {
    // Keys are compared by their content, not by pointer, so any string equal to one of the four
    // keys matches; any other key gives an empty string.
    const QLatin1String name(key);
    if (name == QLatin1String(HelpURLKey)) return QStringLiteral(ORVIK_HELP_URL);
    if (name == QLatin1String(WhatsNewURLKey)) return QStringLiteral(ORVIK_WHATS_NEW_URL);
    if (name == QLatin1String(PrivacyPolicyURLKey)) return QStringLiteral(ORVIK_PRIVACY_URL);
    if (name == QLatin1String(SupportAddressKey)) return QStringLiteral(ORVIK_SUPPORT_ADDRESS);
    return {};
}

namespace {

void openLink(const char* key) {
    const QString value = AppDelegate::infoValue(key);
    // An empty build setting is logged with its key rather than opening an empty URL.
    if (value.isEmpty()) {
        Log::warning("no link is set for {}", key);
        return;
    }
    QDesktopServices::openUrl(QUrl(value));
}

} // namespace

void AppDelegate::openHelpURL() {
    openLink(HelpURLKey);
}

void AppDelegate::openWhatsNewURL() {
    openLink(WhatsNewURLKey);
}

void AppDelegate::openPrivacyPolicyURL() {
    openLink(PrivacyPolicyURLKey);
}

QString AppDelegate::feedbackMailLink() {
    // Example: with address <address> the link is
    // mailto:<address>?subject=Orvik%20Support&body=Hello%20Orvik%20team%2C%0A%0A for the
    // untranslated greeting. The '&' separators are outside the escaping, while '@' and '='
    // survive it.
    return QStringLiteral("mailto:%1?%2&%3")
        .arg(escaped(infoValue(SupportAddressKey)), escaped(QStringLiteral("subject=Orvik Support")),
             escaped(QStringLiteral("body=") + tr("Hello Orvik team,\n\n")));
}

void AppDelegate::openSendFeedback() {
    // With no support address set, the link still opens, with an empty recipient.
    QDesktopServices::openUrl(QUrl(feedbackMailLink()));
}
