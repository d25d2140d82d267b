/*
 * Posts each block to the Qt application object as a queued call, so the GUI thread's event loop
 * runs blocks one at a time in posting order, each under a marker naming this queue as current.
 * The destructor clears a flag that is shared with every posted call, so calls still waiting in Qt
 * return without running their block. runUntil spins that event loop on the GUI thread until the
 * condition holds or the deadline passes.
 */
#include "Wendle/Views/WendleQtMainQueue.h"

#include "Foundation/Assert.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <limits>

WendleQtMainQueue::WendleQtMainQueue(std::shared_ptr<DispatchClock> clock)
    : MainQueue(std::move(clock)), alive_(std::make_shared<std::atomic<bool>>(true)) {
    ORVIK_ASSERT(QCoreApplication::instance() != nullptr);
}

WendleQtMainQueue::~WendleQtMainQueue() {
    closeGate();
    alive_->store(false);
}

void WendleQtMainQueue::async(DispatchBlock block) {
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application there is no event loop to run the block: it is
    // dropped, which releases a sync caller.
    if (!app) return;
    QMetaObject::invokeMethod(
        app,
        [this, alive = alive_, block = std::move(block)]() mutable {
            // alive is a copy of the shared pointer, so the flag is checked before this is
            // touched, even after the queue is gone.
            if (!alive->load()) return;
            DispatchBlock run = std::move(block);
            CurrentMarker marker(this);
            run();
        },
        Qt::QueuedConnection);
}

bool WendleQtMainQueue::isCurrent() const {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

bool WendleQtMainQueue::runUntil(const std::function<bool()>& done, std::chrono::nanoseconds timeout) {
    ORVIK_ASSERT(isCurrent());
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Wakes the wait at the deadline should nothing else arrive by then.
    QTimer alarm;
    alarm.setSingleShot(true);
    // Rounded up so the timer never fires before the deadline, and capped because QTimer::start
    // takes an int of milliseconds.
    alarm.start(std::min(std::chrono::ceil<std::chrono::milliseconds>(timeout),
                         std::chrono::milliseconds(std::numeric_limits<int>::max())));
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return done();
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents | QEventLoop::ExcludeUserInputEvents);
    }
    return true;
}

std::shared_ptr<WendleQtMainQueue> WendleQtMainQueue::installAsMain() {
    auto queue = std::make_shared<WendleQtMainQueue>();
    MainQueue::setMain(queue);
    return queue;
}
