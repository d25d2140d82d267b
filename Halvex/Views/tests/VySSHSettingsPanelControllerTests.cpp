/*
 * Exercises the SSH settings sheet through TestSheet, a subclass whose ok and cancel record their
 * names and end the sheet with codes 1 and 0. Each test builds a sheet in add, edit or duplicate
 * mode and calls loadWindow or beginSheet before touching its widgets. It then drives named child
 * widgets found through SettingsSheet::find and checks the sheet's own session controller copy,
 * while the profile from stored() is checked to stay as it was. Private-key deletions reach open
 * sheets through the default NotificationCenter under kDeleted, and the fixture supplies alerts
 * and importKey.
 */
#include "Halvex/Views/VySSHSettingsPanelController.h"

#include "Foundation/NotificationCenter.h"
#include "Halvex/Views/VySSHServerViewController.h"
#include "ServerManagementTestSupport.h"
#include "Wendle/Views/DisclosureOptionViewController.h"
#include "Wendle/Views/WendlePopover.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// The smallest concrete sheet: it records which of its actions ran.
class TestSheet : public VySSHSettingsPanelController {
public:
    using VySSHSettingsPanelController::VySSHSettingsPanelController;
    // Names of the overridden hooks in the order they ran; tests compare the whole vector or its
    // last element.
    std::vector<std::string> actions;
    void ok() override {
        actions.push_back("ok");
        // End code 1 marks acceptance; the beginSheet callback in the modality test receives it.
        endSheet(1);
    }
    void cancel() override {
        actions.push_back("cancel");
        // End code 0; Escape and closing the window also arrive here.
        endSheet(0);
    }
    void windowDidLoad() override {
        // The base version runs first so the sheet's widgets exist before the name is recorded.
        VySSHSettingsPanelController::windowDidLoad();
        actions.push_back("windowDidLoad");
    }
};

// Notification name the sheets treat as a private-key deletion; the payload's key_id picks which
// key is gone.
const char* const kDeleted = "com.brimble.halvex.extras.privatekey.deleted.notification";

class SettingsSheet : public mgmt_test::ServerManagementTest {
protected:
    // A profile with a distinct name, comment and port 2200, so copies can be compared field by
    // field.
    static std::shared_ptr<HalvexSessionController> stored() {
        auto p = profile("alpha.example", 2200, "root");
        p->setName("Alpha");
        p->comment = "the first";
        return p;
    }
    template <class W>
    static W* find(QWidget* in, const char* name) {
        // findChild searches all descendants by objectName; EXPECT_NE records a failure naming the
        // widget but the null pointer is still returned.
        auto* w = in->findChild<W*>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
};

TEST_F(SettingsSheet, EachModeEditsAFreshProfileAndTitlesItsDefaultButton) {
    auto original = stored();
    // Snapshot of the stored profile, compared at the end to show that no sheet wrote through to
    // it.
    const nlohmann::json before = original->dictionaryValue();

    // Add mode takes no profile; the sheet makes an empty one, so ssh_host is unset.
    TestSheet add(VySSHSettingsPanelController::initInAddMode);
    add.loadWindow();
    EXPECT_FALSE(add.inEditMode());
    ASSERT_TRUE(add.sessionController());
    EXPECT_FALSE(add.sessionController()->ssh_host) << "a new profile";
    EXPECT_EQ(add.okButton()->text(), "Create");
    // Loading ran windowDidLoad alone; neither ok nor cancel fired.
    EXPECT_EQ(add.actions, std::vector<std::string>{"windowDidLoad"});

    TestSheet edit(VySSHSettingsPanelController::initInEditModeWithSessionController, original);
    edit.loadWindow();
    EXPECT_TRUE(edit.inEditMode());
    // Edit mode keeps the button title set in the interface, while add and duplicate retitle it
    // Create.
    EXPECT_EQ(edit.okButton()->text(), "OK") << "edit mode keeps the interface's title";
    TestSheet duplicate(VySSHSettingsPanelController::initInDuplicateModeWithSessionController, original);
    duplicate.loadWindow();
    EXPECT_FALSE(duplicate.inEditMode());
    EXPECT_EQ(duplicate.okButton()->text(), "Create");

    // Both modes work on a copy: a different object with its own uid that still passes
    // isIdentical, so isIdentical does not compare uid.
    for (TestSheet* sheet : {&edit, &duplicate}) {
        const auto& copy = sheet->sessionController();
        ASSERT_TRUE(copy);
        EXPECT_NE(copy.get(), original.get());
        EXPECT_NE(copy->uid, original->uid) << "a duplicate has its own uid";
        EXPECT_TRUE(copy->isIdentical(*original));
        // Editing in the sheet never reaches the stored profile.
        auto* name = find<QLineEdit>(sheet, "nameTextField");
        // The name field starts from the copy; selectAll makes the typing replace Alpha instead of
        // appending to it.
        EXPECT_EQ(name->text(), "Alpha");
        name->selectAll();
        QTest::keyClicks(name, "Renamed");
        auto* proxyHost = find<QLineEdit>(sheet, "proxy_command_hostTextField");
        QTest::keyClicks(proxyHost, "proxy.example");
        // setChecked emits toggled, which the sheet binds to compression just as text edits are
        // bound to their fields.
        find<QCheckBox>(sheet, "compressionCheckBox")->setChecked(true);
        // Every widget change is written into the copy at once, with no ok needed.
        EXPECT_EQ(copy->name(), "Renamed");
        EXPECT_EQ(copy->proxy_command_host, "proxy.example");
        EXPECT_EQ(copy->compression, true);
    }
    EXPECT_EQ(original->dictionaryValue(), before);

    // The duplicate of a plain controller is a controller with every value.
    auto copy = VySSHDuplicateSessionController(*original);
    // VySSHDuplicateSessionController carries over each stored field, including comment and port.
    EXPECT_EQ(copy->comment, "the first");
    EXPECT_EQ(copy->ssh_port, 2200);
}

TEST_F(SettingsSheet, OkCancelEscapeAndClosingGoToTheSubclass) {
    // beginSheet presents the sheet window-modally over this shown parent.
    QWidget parent;
    parent.show();
    TestSheet sheet(VySSHSettingsPanelController::initInAddMode);
    std::vector<int> codes;
    // The same sheet is begun three times; each run's end code is appended to codes.
    sheet.beginSheet(&parent, [&](int code) { codes.push_back(code); });
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    // Escape goes to cancel, which ends the sheet with 0.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_EQ(sheet.actions.back(), "cancel");
    EXPECT_EQ(codes, std::vector<int>{0});

    sheet.beginSheet(&parent, [&](int code) { codes.push_back(code); });
    sheet.okButton()->click();
    EXPECT_EQ(sheet.actions.back(), "ok");
    EXPECT_EQ(codes, (std::vector<int>{0, 1}));

    sheet.beginSheet(&parent, [&](int code) { codes.push_back(code); });
    // Closing the window is handled like cancel, so the callback receives 0 again.
    sheet.close();
    EXPECT_EQ(sheet.actions.back(), "cancel");
    EXPECT_EQ(codes, (std::vector<int>{0, 1, 0}));
}

TEST_F(SettingsSheet, TheConnectionStackHoldsTheOptionsThenTheFoldingProxySection) {
    TestSheet sheet(VySSHSettingsPanelController::initInDuplicateModeWithSessionController, stored());
    sheet.loadWindow();
    auto* layout = sheet.connectionStackView()->layout();
    // Exactly two items, and zero spacing keeps the proxy section flush below the options.
    ASSERT_EQ(layout->count(), 2);
    EXPECT_EQ(layout->itemAt(0)->widget(), sheet.optionsView());
    EXPECT_EQ(layout->itemAt(1)->widget(), sheet.proxyViewController()->view());
    EXPECT_EQ(layout->spacing(), 0);

    sheet.show();
    auto* proxy = sheet.proxyViewController();
    // The disclosed part starts folded even once the sheet is shown; only the disclosure button
    // unfolds it.
    EXPECT_FALSE(proxy->disclosedView()->isVisible()) << "folded at first";
    proxy->disclosureButton()->click();
    EXPECT_TRUE(proxy->isDisclosed());
    EXPECT_TRUE(proxy->disclosedView()->isVisible());
    EXPECT_TRUE(find<QLineEdit>(proxy->disclosedView(), "proxy_command_hostTextField")->isVisible());

    // The interface pop-up: automatic, then the machine's interfaces.
    auto* interfaces = find<QComboBox>(&sheet, "connect_interfacePopUp");
    // One extra leading item for the automatic choice, whose item data is
    // AutomaticNetworkInterface; the items after it are the interfaces' BSD names in interfaces()
    // order.
    ASSERT_EQ(interfaces->count(), static_cast<int>(sheet.interfaces().size()) + 1);
    EXPECT_EQ(interfaces->itemData(0).toString(), HalvexSessionModel::AutomaticNetworkInterface);
    for (std::size_t i = 0; i < sheet.interfaces().size(); ++i)
        EXPECT_EQ(interfaces->itemText(static_cast<int>(i) + 1).toStdString(),
                  sheet.interfaces()[i].BSDName());
    // With no interfaces only the automatic item exists, and the choice check is skipped.
    if (interfaces->count() > 1) {
        interfaces->setCurrentIndex(1);
        // setCurrentIndex does not emit activated, the signal the sheet listens to, so it is
        // emitted by hand.
        emit interfaces->activated(1);
        EXPECT_EQ(sheet.sessionController()->connect_interface, sheet.interfaces()[0].BSDName());
    }
}

TEST_F(SettingsSheet, TheProxyTypePopUpShowsEveryStoredTypeAndKeepsIt) {
    // Pop-up titles in index order; each index equals the proxy_command_type it stands for.
    const QStringList names{"SOCKS5", "SOCKS4", "HTTPS", "SOCKS4A", "HTTPS over TLS"};
    // Each stored type from 0 to 4 gets a fresh profile and sheet; SCOPED_TRACE tags failures with
    // the type.
    for (std::int64_t type = 0; type < 5; ++type) {
        SCOPED_TRACE(type);
        auto p = stored();
        p->proxy_command = true;
        p->proxy_command_type = type;
        p->proxy_command_port = 3128;
        TestSheet sheet(VySSHSettingsPanelController::initInEditModeWithSessionController, p);
        sheet.loadWindow();
        auto* popUp = find<QComboBox>(&sheet, "proxy_command_typePopUp");
        ASSERT_EQ(popUp->count(), 5);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(popUp->itemText(i), names[i]);
        EXPECT_EQ(popUp->currentIndex(), type);
        // Accepted untouched, the sheet's copy keeps the stored type.
        sheet.okButton()->click();
        // TestSheet::ok only records and ends the sheet, so this shows that loading the pop-up
        // alone leaves the copy's type as stored.
        EXPECT_EQ(sheet.sessionController()->proxy_command_type, type);
    }
    // Chosen in the pop-up, each stands for its own stored value.
    TestSheet sheet(VySSHSettingsPanelController::initInAddMode);
    sheet.loadWindow();
    auto* popUp = find<QComboBox>(&sheet, "proxy_command_typePopUp");
    // Indexes visited out of order, so a pop-up that kept its previous value would be caught.
    for (int i : {4, 2, 0}) {
        popUp->setCurrentIndex(i);
        emit popUp->activated(i);
        EXPECT_EQ(sheet.sessionController()->proxy_command_type, i);
    }
}

TEST_F(SettingsSheet, AnUnsetProxyPortShowsEmptyAndIsRefusedWhileAProxyIsChosen) {
    auto p = stored();
    p->proxy_command = true;
    p->proxy_command_host = "proxy.example";
    TestSheet sheet(VySSHSettingsPanelController::initInEditModeWithSessionController, p);
    sheet.loadWindow();
    sheet.show();
    auto* port = find<QLineEdit>(&sheet, "proxy_command_portField");
    // An unset proxy_command_port is shown as empty text, not as 0.
    EXPECT_EQ(port->text(), "") << "no port is shown as none";
    EXPECT_FALSE(sheet.proxyViewController()->isDisclosed());

    // A proxy without a port: the user is told, at the port.
    EXPECT_FALSE(sheet.validateProxyFields());
    // The refusal raises one alert through the fixture's alerts recorder, unfolds the proxy
    // section and focuses the port field.
    ASSERT_EQ(alerts->asked().size(), 1u);
    EXPECT_EQ(alerts->asked()[0].messageText, "The proxy port must be a number from 1 to 65535.");
    EXPECT_TRUE(sheet.proxyViewController()->isDisclosed());
    EXPECT_EQ(sheet.focusWidget(), port);

    // Nothing outside 1 to 65535 is a port, nor reaches the profile.
    for (const char* bad : {"0", "65536"}) {
        port->clear();
        // Out-of-range text leaves the copy's port unset; each refusal adds an alert, two here and
        // three in all.
        QTest::keyClicks(port, bad);
        EXPECT_FALSE(sheet.sessionController()->proxy_command_port) << bad;
        EXPECT_FALSE(sheet.validateProxyFields()) << bad;
    }
    port->clear();
    QTest::keyClicks(port, "8080");
    // A port in range is stored as typed and passes without a new alert, so the count stays at 3.
    EXPECT_EQ(sheet.sessionController()->proxy_command_port, 8080);
    EXPECT_TRUE(sheet.validateProxyFields());
    EXPECT_EQ(alerts->asked().size(), 3u);
    // Emptied, the port is unset again; with the proxy off none is needed.
    port->selectAll();
    // Deleting all the text unsets the port again rather than storing 0.
    QTest::keyClick(port, Qt::Key_Delete);
    EXPECT_FALSE(sheet.sessionController()->proxy_command_port);
    // With the proxy checkbox off, an unset port passes and raises no alert.
    find<QCheckBox>(&sheet, "proxy_commandCheckBox")->setChecked(false);
    EXPECT_TRUE(sheet.validateProxyFields());
    EXPECT_EQ(alerts->asked().size(), 3u);

    // A stored port shows as it is.
    p->proxy_command_port = 1080;
    TestSheet withPort(VySSHSettingsPanelController::initInEditModeWithSessionController, p);
    withPort.loadWindow();
    EXPECT_EQ(find<QLineEdit>(&withPort, "proxy_command_portField")->text(), "1080");
    EXPECT_TRUE(withPort.validateProxyFields());
}

TEST_F(SettingsSheet, HelpPopoversShowTheButtonsHelpTextBesideIt) {
    TestSheet sheet(VySSHSettingsPanelController::initInAddMode);
    sheet.loadWindow();
    sheet.show();
    // alternateTitle carries the help text the popover shows.
    QToolButton help;
    help.setProperty("alternateTitle", QStringLiteral("• Password\n\nsome help"));
    // The button is placed in the sheet so the popover has a spot beside it to appear at.
    sheet.basicStackView()->setLayout(new QVBoxLayout);
    sheet.basicStackView()->layout()->addWidget(&help);
    sheet.showHelpPopover(&help);
    ASSERT_TRUE(sheet.helpPopover()->isVisible());
    auto* content = qobject_cast<VyPopoverHelperViewController*>(sheet.helpPopover()->contentWidget());
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->helpText(), "• Password\n\nsome help");
    sheet.helpPopover()->close();
    // The stack-owned button is taken out of the layout and off the sheet before the test ends.
    sheet.basicStackView()->layout()->removeWidget(&help);
    help.setParent(nullptr);
}

TEST_F(SettingsSheet, AMissingKeyIsClearedAtLoadAndADeletedOneWhileOpen) {
    // importKey, from the fixture, returns the id of each key it imports.
    const std::string kept = importKey("kept_key");
    const std::string other = importKey("other_key");

    auto gone = stored();
    // A key id that importKey never produced; loading clears it from the sheet's copy only.
    gone->private_key = "0000000000000000000000000000000000000000";
    TestSheet missing(VySSHSettingsPanelController::initInEditModeWithSessionController, gone);
    missing.loadWindow();
    EXPECT_FALSE(missing.sessionController()->private_key) << "never shows a key that no longer exists";
    EXPECT_EQ(gone->private_key, "0000000000000000000000000000000000000000")
        << "the stored profile is untouched";

    // Two open sheets, each clearing only its own profile's key.
    auto a = stored();
    a->private_key = kept;
    auto b = stored();
    b->private_key = other;
    TestSheet sheetA(VySSHSettingsPanelController::initInEditModeWithSessionController, a);
    TestSheet sheetB(VySSHSettingsPanelController::initInEditModeWithSessionController, b);
    sheetA.loadWindow();
    sheetB.loadWindow();
    ASSERT_EQ(sheetA.sessionController()->private_key, kept);

    auto& center = NotificationCenter::defaultCenter();
    // Three payloads whose key_id is empty, missing or a number change no sheet's key.
    center.postNotification(kDeleted, {}, nlohmann::json{{"key_id", ""}});
    center.postNotification(kDeleted, {}, nlohmann::json::object());
    center.postNotification(kDeleted, {}, nlohmann::json{{"key_id", 7}});
    EXPECT_EQ(sheetA.sessionController()->private_key, kept) << "a notice without a key id changes nothing";
    // Only the sheet whose copy holds this key clears it; sheetB and the stored profile a keep
    // theirs.
    center.postNotification(kDeleted, {}, nlohmann::json{{"key_id", kept}});
    EXPECT_FALSE(sheetA.sessionController()->private_key);
    EXPECT_EQ(sheetB.sessionController()->private_key, other);
    EXPECT_EQ(a->private_key, kept) << "only the sheet's copy changes";
}

TEST_F(SettingsSheet, AClosedSheetNoLongerHearsDeletions) {
    const std::string key = importKey("short_lived");
    auto p = stored();
    p->private_key = key;
    std::shared_ptr<HalvexSessionController> copy;
    {
        TestSheet sheet(VySSHSettingsPanelController::initInEditModeWithSessionController, p);
        sheet.loadWindow();
        copy = sheet.sessionController();
    }
    // Posted after the sheet is gone, so nothing clears the surviving copy's key.
    NotificationCenter::defaultCenter().postNotification(kDeleted, {}, nlohmann::json{{"key_id", key}});
    EXPECT_EQ(copy->private_key, key);
}

} // namespace
