#include "app/OrvikApplication.h"

#include "Foundation/Log.h"
#include "Foundation/ProcessMemory.h"
#include "Halvex/HalvexExports.h"
#include "Halvex/HalvexPrivateKeyContainer.h"
#include "Rellum/RellumTerminal.h"
#include "Wendle/Views/WendleQtMainQueue.h"
#include "Wendle/WendleBundle.h"
#include "app/AppDelegate.h"
#include "app/MainWindowController.h"
#include "app/OrvikApplicationLogger.h"
#include "app/OrvikController.h"
#include "app/OrvikInstanceChannel.h"
#include "app/OrvikPreferences.h"
#include "app/OrvikUserNoticeAlerts.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

namespace {

// How long Quit waits for the sessions to end and the terminals to go.
constexpr int kQuitLimitMilliseconds = 20000;

// Quit: the window's pages close, each turning its connection off, so output
// stops. Their sessions end and their terminals go on their own threads
// (the SSH threads, the render queues), which hop to the main thread on the
// way: the event loop runs on until every session has ended and no terminal
// is left. Should that take too long (a peer that never lets go),
// the process ends at once, with the status the event loop gave.
void closeEveryPage(AppDelegate& delegate, int status) {
    if (!delegate.mainWindowController()) return;
    auto sessions = delegate.mainWindowController()->closeAllTerminals();
    const auto done = [&sessions] {
        for (const auto& session : sessions)
            if (session->statusCode() != HalvexSessionStatusIdle || session->session()) return false;
        return RellumTerminal::liveCount() == 0;
    };
    // The last terminal may go without a word to the main thread.
    QTimer tick;
    tick.start(20);
    const QDeadlineTimer deadline(kQuitLimitMilliseconds);
    while (!done()) {
        if (deadline.hasExpired()) {
            Log::warning("Quit: the connections did not end within {} s; ending now",
                         kQuitLimitMilliseconds / 1000);
            std::fflush(nullptr);
            std::_Exit(status);
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

} // namespace

void OrvikConfigureMemory() {
    ConfigureProcessMemory();
}

void OrvikPrepareLaunch() {
    QApplication::setApplicationName(QStringLiteral("Orvik"));
    WendleQtMainQueue::installAsMain();
    auto& preferences = OrvikPreferences::sharedPreferences();
    preferences.setAppID("com.brimblestudio.orvik");
    preferences.setAppName("Orvik");
    preferences.setHelperAppID("com.brimblestudio.orvikhelper");
    preferences.setHelperAppName("Orvik Helper");
    WendleLoadBundle();
    HalvexLoadBundle();
    HalvexPrivateKeyContainer::sharedPrivateKeyContainer().refreshCache();
    HalvexInitRegisterValueTransformers();
    OrvikInstallApplicationLogger();
}

int OrvikRunApplication(QApplication& application) {
    OrvikInstanceChannel channel(OrvikInstanceChannel::defaultSocketPath());
    const OrvikInstanceChannel::Role role = channel.claim();
    if (role == OrvikInstanceChannel::Role::handedOver) return 0;
    int status = 0;
    {
        AppDelegate delegate;
        delegate.setReopenChannelAvailable(role == OrvikInstanceChannel::Role::primary);
        QObject::connect(&channel, &OrvikInstanceChannel::reopenRequested, &delegate, [&delegate] {
            bool visible = false;
            for (QWidget* window : QApplication::topLevelWidgets())
                visible = visible || (window->isWindow() && window->isVisible());
            delegate.applicationShouldHandleReopen(visible);
        });
        delegate.applicationDidFinishLaunching();
        // What the stores and the keychain could not do is told over the window.
        OrvikUserNoticeAlerts notices(delegate.mainWindowController());
        status = application.exec();
        closeEveryPage(delegate, status);
    }
    // No session and no terminal is left to hop to the main queue.
    MainQueue::setMain(nullptr);
    return status;
}
