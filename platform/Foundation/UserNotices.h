#pragma once

#include <functional>
#include <string>
#include <vector>

// Something the user must be told in the window, not only in the log: a store
// that could not be read or was set aside, a secret the keychain did not keep.
struct UserNotice {
    // One line: what happened.
    std::string messageText;
    // What it means for the user and what was kept where.
    std::string informativeText;

    friend bool operator==(const UserNotice&, const UserNotice&) = default;
};

// The notices of the process that the window has not shown yet, in the order
// they were posted. Code below the views posts them from any thread, also
// before there is a window; the application takes and shows them once its
// window is up, and later ones as they come. Thread-safe.
class UserNotices {
public:
    // Queues a notice (one equal to a notice still waiting is dropped), then
    // calls the listener on the posting thread.
    static void post(UserNotice notice);
    // Takes every notice waiting.
    static std::vector<UserNotice> take();
    // Called after each post, on the posting thread; an empty function removes
    // it. It is called under a lock that setListener also takes, so once
    // setListener returns the previous listener is not running and will not
    // run again; it must not call setListener itself.
    static void setListener(std::function<void()> listener);
};
