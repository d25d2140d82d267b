/*
 * A process-wide queue of notices and a single listener, each under its own mutex. post appends,
 * then calls the listener with the queue lock already released, so a listener may call take
 * without deadlock.
 */
#include "Foundation/UserNotices.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace {

std::mutex gNoticesMutex;
std::vector<UserNotice>& waiting() {
    static std::vector<UserNotice> notices;
    return notices;
}

std::mutex gListenerMutex;
std::function<void()>& listenerSlot() {
    static std::function<void()> listener;
    return listener;
}

} // namespace

void UserNotices::post(UserNotice notice) {
    {
        std::lock_guard lock(gNoticesMutex);
        auto& notices = waiting();
        // Only notices still waiting are compared, so an equal notice posted after a take queues
        // again.
        if (std::find(notices.begin(), notices.end(), notice) != notices.end()) return;
        notices.push_back(std::move(notice));
    }
    std::lock_guard lock(gListenerMutex);
    if (listenerSlot()) listenerSlot()();
}

std::vector<UserNotice> UserNotices::take() {
    std::lock_guard lock(gNoticesMutex);
    return std::exchange(waiting(), {});
}

void UserNotices::setListener(std::function<void()> listener) {
    std::lock_guard lock(gListenerMutex);
    listenerSlot() = std::move(listener);
}
