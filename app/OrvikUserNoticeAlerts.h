#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

// Tells the user, over the main window, what the stores and the keychain
// could not do (UserNotices: a store left unread or set aside, a secret not
// remembered): one warning alert per notice, one at a time and in order, the
// ones posted before the window was up once the event loop runs, later ones
// as they are posted, from whatever thread. Lives on the GUI thread.
class OrvikUserNoticeAlerts : public QObject {
public:
    explicit OrvikUserNoticeAlerts(QWidget* window);
    ~OrvikUserNoticeAlerts() override;

private:
    void showWaiting();

    QPointer<QWidget> window_;
    bool showing_ = false;
};
