#include "app/OrvikUserNoticeAlerts.h"

#include "Foundation/UserNotices.h"
#include "Wendle/Views/WendleAlert.h"

#include <QMetaObject>

OrvikUserNoticeAlerts::OrvikUserNoticeAlerts(QWidget* window) : window_(window) {
    // A queued call on this object is dropped should it go first.
    UserNotices::setListener([this] {
        QMetaObject::invokeMethod(
            this, [this] { showWaiting(); }, Qt::QueuedConnection);
    });
    QMetaObject::invokeMethod(
        this, [this] { showWaiting(); }, Qt::QueuedConnection);
}

OrvikUserNoticeAlerts::~OrvikUserNoticeAlerts() {
    UserNotices::setListener(nullptr);
}

void OrvikUserNoticeAlerts::showWaiting() {
    // An alert runs an event loop of its own, where the call for a notice
    // posted meanwhile lands: the loop below shows it after the current one.
    if (showing_) return;
    showing_ = true;
    for (auto notices = UserNotices::take(); !notices.empty(); notices = UserNotices::take()) {
        for (const UserNotice& notice : notices) {
            WendleAlert alert;
            alert.style = WendleAlert::Style::warning;
            alert.messageText = QString::fromStdString(notice.messageText);
            alert.informativeText = QString::fromStdString(notice.informativeText);
            vySafeRunModal(alert, window_);
        }
    }
    showing_ = false;
}
