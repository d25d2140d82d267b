// What the stores and the keychain could not do reaches the user as alerts
// over the main window, through the scripted alert runner.

#include "AppTestSupport.h"

#include "Foundation/UserNotices.h"
#include "Wendle/Views/WendleAlert.h"
#include "app/OrvikUserNoticeAlerts.h"

#include <gtest/gtest.h>

#include <thread>

using namespace app_test;

namespace {

QStringList messages(const WendleScriptedAlertRunner& runner) {
    QStringList out;
    for (const WendleAlert& alert : runner.asked())
        out << alert.messageText;
    return out;
}

TEST(UserNoticeAlerts, NoticesAreShownOverTheWindowOneAtATimeInOrder) {
    UserNotices::take();
    auto alerts = std::make_shared<WendleScriptedAlertRunner>();
    WendleScopedAlertRunner installed(alerts);
    QWidget window;
    window.show();

    // Posted before the window was up (a store read at launch).
    UserNotices::post({"The preferences could not be read", "Left as it is."});
    std::vector<QWidget*> over;
    // A notice posted while an alert is up waits for it to close.
    alerts->answer([&](WendleAlert&, QWidget* parent) {
        over.push_back(parent);
        UserNotices::post({"Some private keys could not be read", "In the folder."});
        pumpEvents();
        EXPECT_EQ(alerts->asked().size(), 1u) << "one alert at a time";
        return WendleAlert::FirstButton;
    });
    {
        OrvikUserNoticeAlerts notices(&window);
        EXPECT_TRUE(alerts->asked().empty()) << "nothing is shown before the event loop runs";
        ASSERT_TRUE(pumpUntil([&] { return alerts->asked().size() == 2; }));
        EXPECT_EQ(messages(*alerts),
                  QStringList({"The preferences could not be read", "Some private keys could not be read"}));
        EXPECT_EQ(alerts->asked()[0].informativeText, "Left as it is.");
        EXPECT_EQ(alerts->asked()[0].style, WendleAlert::Style::warning);
        EXPECT_EQ(over, std::vector<QWidget*>{&window});

        // From another thread (a login's I/O thread), while the window is up.
        std::thread([] {
            UserNotices::post({"Failed to save password to keychain", "Not remembered."});
        }).join();
        ASSERT_TRUE(pumpUntil([&] { return alerts->asked().size() == 3; }));
        EXPECT_EQ(alerts->asked()[2].messageText, "Failed to save password to keychain");
        pumpEvents();
        EXPECT_EQ(alerts->asked().size(), 3u) << "each notice is shown once";
    }
    // Once the window's teller is gone, notices wait for the next one.
    UserNotices::post({"Later", ""});
    pumpEvents();
    EXPECT_EQ(alerts->asked().size(), 3u);
    EXPECT_EQ(UserNotices::take().size(), 1u);
}

} // namespace
