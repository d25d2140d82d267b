// The Servers pane and the application's server sheet, offscreen: add,
// duplicate, edit, cancel, rename, remove (with the known-host rule), import
// and export, and the sheet's own actions.
#include "MainWindowTestSupport.h"

#include "Halvex/HalvexAuthHelper.h"
#include "Halvex/HalvexKnownHostModel.h"
#include "Halvex/HalvexPrivateKeyContainer.h"
#include "Halvex/Views/VySSHServerViewController.h"
#include "Keychain/MemoryKeychainBackend.h"
#include "Rellum/RellumProfileModel.h"
#include "Wendle/Views/DisclosureOptionViewController.h"
#include "Wendle/Views/WendleAlert.h"
#include "Wendle/Views/WendleAlertDialog.h"
#include "Wendle/Views/WendleFilePanel.h"
#include "Wendle/Views/tests/DialogTestSupport.h"
#include "app/OrvikController.h"
#include "app/ServersPreferencesViewController.h"
#include "app/SettingsPanelController.h"
#include "app/TerminalSettingsViewController.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <fstream>

using namespace app_test;

namespace {

// Builds a server that is not yet stored, with port 22 and user root unless given. Tests keep the
// returned pointer and later compare it with what the preferences hold, which checks identity and
// not just equal fields.
std::shared_ptr<OrvikController> server(const std::string& name, const std::string& host,
                                        std::int64_t port = 22, const std::string& user = "root") {
    auto s = std::make_shared<OrvikController>();
    s->setName(name);
    s->setSsh_host(host);
    s->setSsh_port(port);
    s->ssh_user = user;
    return s;
}

// Each test gets a scratch preferences store, a memory keychain in place of the shared one, and
// scripted alert and file-panel runners, so no real dialog is shown unless a test removes them.
// open() builds the pane.
class ServersPane : public ::testing::Test {
protected:
    void SetUp() override {
        // The shared keychain is saved first so TearDown can put it back once the test ends.
        previousKeychain = KeychainBackend::shared();
        keychain = std::make_shared<MemoryKeychainBackend>();
        KeychainBackend::setShared(keychain);
    }
    void TearDown() override {
        // The pane goes and pending events are delivered before the earlier keychain returns, so
        // anything the pane queued as it went still meets the memory keychain and the scratch
        // store.
        pane.reset();
        pumpEvents();
        KeychainBackend::setShared(previousKeychain);
    }
    // Stores the servers first, then builds the pane over the same preferences, so the table shows
    // them from the start. Calling it again replaces the pane and destroys the old one.
    void open(std::vector<std::shared_ptr<OrvikController>> servers = {}) {
        prefs->setShellProfiles(std::move(servers));
        pane = std::make_unique<ServersPreferencesViewController>(prefs);
        pane->view()->show();
    }
    // Reads the preferences, not the table, so checks see what is stored. A server with no name
    // reads as an empty string.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& s : prefs->shellProfiles())
            out.push_back(s->name().value_or(""));
        return out;
    }
    // Selects the whole row through the selection model, as a click would, and clears any earlier
    // selection. The pane's duplicate, edit, rename and remove act on this row.
    void focus(int row) {
        auto* table = pane->serversTableView();
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    void clearFocus() { pane->serversTableView()->clearSelection(); }
    SettingsPanelController* sheet() { return pane->settingsPanelController(); }
    // Finds a sheet widget by object name. A missing sheet or widget fails the EXPECT, but null is
    // still returned so callers can stop without crashing.
    template <class W>
    W* inSheet(const char* name) {
        auto* w = sheet() ? sheet()->findChild<W*>(QString::fromLatin1(name)) : nullptr;
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    // Empties the field, then types key by key so the field's change handlers run as they would
    // for a user. An empty text just clears it, which the empty-host check relies on.
    void type(const char* field, const QString& text) {
        auto* f = inSheet<QLineEdit>(field);
        if (!f) return;
        f->selectAll();
        f->del();
        QTest::keyClicks(f, text);
    }
    // Ends the sheet and waits for its result to be applied.
    void end(bool ok) {
        // OK goes through the button click as a user's would, while Cancel calls cancel()
        // directly. Either way the wait lasts up to five seconds for the pane to drop its sheet.
        ASSERT_TRUE(sheet());
        if (ok)
            sheet()->okButton()->click();
        else
            sheet()->cancel();
        ASSERT_TRUE(pumpUntil([&] { return !sheet(); }, 5000));
    }
    // The add and remove buttons are tool buttons inside the one add/remove control, found by
    // object name. The result is null if the name is absent.
    QToolButton* segment(const char* name) {
        return pane->addRemoveButton()->findChild<QToolButton*>(QString::fromLatin1(name));
    }

    // Members are built in order, so dir exists before scratchPreferences(dir) reads its path.
    // They are destroyed in reverse, so pane, declared last, goes before the runners, preferences
    // and folder.
    Scratch dir;
    QtMain main;
    std::shared_ptr<OrvikPreferences> prefs = scratchPreferences(dir);
    std::shared_ptr<KeychainBackend> previousKeychain;
    std::shared_ptr<MemoryKeychainBackend> keychain;
    // Answers queued with answer() are handed out as alerts come, and each alert is recorded in
    // asked(). The scoped member installs the runner for the fixture's whole life.
    std::shared_ptr<WendleScriptedAlertRunner> alerts = std::make_shared<WendleScriptedAlertRunner>();
    WendleScopedAlertRunner installedAlerts{alerts};
    std::shared_ptr<WendleScriptedFilePanelRunner> panels = std::make_shared<WendleScriptedFilePanelRunner>();
    WendleScopedFilePanelRunner installedPanels{panels};
    std::unique_ptr<ServersPreferencesViewController> pane;
};

// Checks the identifier, label, image and fixed size that the preferences window reads from a
// pane.
TEST_F(ServersPane, ThePaneAnswersAsThePreferencesWindowAsks) {
    open();
    EXPECT_EQ(pane->identifier(), "ServersPreferences");
    EXPECT_EQ(pane->toolbarItemLabel(), "Servers");
    EXPECT_FALSE(pane->toolbarItemImage().isNull());
    EXPECT_FALSE(pane->hasResizableWidth());
    EXPECT_FALSE(pane->hasResizableHeight());
}

TEST_F(ServersPane, AddingInsertsAtTheFocusedRowAndNamesTheServerByUserAndHost) {
    open({server("alpha", "a.example"), server("beta", "b.example")});
    clearFocus();
    segment("addSegment")->click();
    ASSERT_TRUE(sheet());
    EXPECT_EQ(sheet()->okButton()->text(), "Create");
    EXPECT_FALSE(sheet()->inEditMode());
    // The new row exists before any OK, which is why a Cancel later has to take it out again.
    ASSERT_EQ(prefs->shellProfiles().size(), 3u) << "the new row is stored before the sheet opens";
    const auto added = prefs->shellProfiles()[0];
    EXPECT_NE(sheet()->sessionController().get(), added.get()) << "the sheet edits a duplicate";

    type("nameTextField", "typed name");
    type("sshHostTextField", "new.example");
    type("userNameTextField", "ann");
    end(true);
    ASSERT_EQ(prefs->shellProfiles().size(), 3u);
    // OK writes the sheet's values back into the stored object rather than replacing it, so the
    // pointer taken before the sheet opened still matches.
    EXPECT_EQ(prefs->shellProfiles()[0], added) << "the stored object keeps its identity";
    EXPECT_EQ(added->name(), "ann@new.example") << "whatever name was typed";
    EXPECT_EQ(added->ssh_host, "new.example");
    EXPECT_EQ(names(), (std::vector<std::string>{"ann@new.example", "alpha", "beta"}));

    // With a row focused the new one goes before it; Cancel takes it back.
    focus(2);
    // With row 2 (beta) focused, the new server is inserted at index 2 and beta moves to index 3,
    // giving four rows until Cancel.
    pane->addProfile();
    EXPECT_EQ(names().size(), 4u);
    EXPECT_EQ(prefs->shellProfiles()[3]->name(), "beta");
    end(false);
    EXPECT_EQ(names(), (std::vector<std::string>{"ann@new.example", "alpha", "beta"}));
}

// Cancel finds the inserted row by uid, not by the index it had when the sheet opened. After
// another server is put at the front, the inserted row sits at index 1 and index 0 holds the other
// server.
TEST_F(ServersPane, CancelRemovesTheInsertedRowByItsUidWhereverItIsNow) {
    open({server("alpha", "a.example")});
    clearFocus();
    pane->addProfile();
    const auto inserted = prefs->shellProfiles()[0];
    // While the sheet is up the main window stores a server at the front.
    auto other = server("from the window", "w.example");
    auto now = prefs->shellProfiles();
    now.insert(now.begin(), other);
    // Setting the whole list, as the main window would, moves the inserted row from index 0 to 1
    // while the sheet is still up.
    prefs->setShellProfiles(now);
    end(false);
    const auto stored = prefs->shellProfiles();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0], other) << "not the row at the index the sheet opened for";
    EXPECT_EQ(stored[1]->name(), "alpha");
    // No stored server keeps the inserted uid, so the row that went is the sheet's own and not
    // just any one row of two.
    for (const auto& s : stored)
        EXPECT_NE(s->uid, inserted->uid);
}

// The pane goes (the application ends) while its sheet is up, or before the
// sheet's end was applied: an add or a duplicate that was never accepted
// leaves no row behind, and one that was is kept.
TEST_F(ServersPane, ASheetThatNeverEndedLeavesNoRowBehind) {
    // Four runs: add or duplicate, each with the pane's view standing alone or parented to a
    // window that is destroyed before the pane.
    for (bool duplicate : {false, true})
        for (bool windowFirst : {false, true}) {
            SCOPED_TRACE(testing::Message() << "duplicate " << duplicate << ", window first " << windowFirst);
            open({server("alpha", "a.example")});
            // As in the preferences window, which goes before its panes.
            QPointer<QWidget> window = windowFirst ? new QWidget : nullptr;
            // The window now owns the view, so deleting the window destroys the view before the
            // pane's own destructor runs.
            if (window) pane->view()->setParent(window);
            focus(0);
            if (duplicate)
                pane->duplicateProfile();
            else
                pane->addProfile();
            ASSERT_TRUE(sheet());
            ASSERT_EQ(prefs->shellProfiles().size(), 2u);
            // Deleting the window and then the pane with the sheet still up stands for the
            // application ending mid-sheet. The pending row must go in both orders.
            delete window.data();
            pane.reset();
            EXPECT_EQ(names(), std::vector<std::string>{"alpha"});
            // A fresh read of the store shows that the removal was written, not just held in this
            // preferences object.
            EXPECT_EQ(scratchPreferences(dir)->shellProfiles().size(), 1u) << "as stored";
        }
    // Accepted, but the pane went before the result was applied.
    open({server("alpha", "a.example")});
    pane->addProfile();
    type("sshHostTextField", "new.example");
    type("userNameTextField", "ann");
    // The pane is reset at once, with no events pumped, so the accepted result is still pending
    // when the pane goes. The server must be kept anyway, named from user and host.
    sheet()->okButton()->click();
    pane.reset();
    EXPECT_EQ(names(), (std::vector<std::string>{"ann@new.example", "alpha"}));
    EXPECT_EQ(scratchPreferences(dir)->shellProfiles().at(0)->ssh_host, "new.example");
}

// A copy of alpha gets the name "alpha copy", a new uid and alpha's port, and goes in front of
// alpha. The sheet opens as for a new server, with Create.
TEST_F(ServersPane, DuplicatingInsertsANamedCopyBeforeTheOriginal) {
    auto alpha = server("alpha", "a.example", 2222, "me");
    open({alpha, server("beta", "b.example")});
    focus(0);
    pane->duplicateProfile();
    auto stored = prefs->shellProfiles();
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0]->name(), "alpha copy");
    EXPECT_NE(stored[0]->uid, alpha->uid);
    EXPECT_EQ(stored[0]->ssh_port, 2222);
    EXPECT_EQ(stored[1], alpha);
    EXPECT_EQ(sheet()->okButton()->text(), "Create");
    end(true);
    EXPECT_EQ(names(), (std::vector<std::string>{"alpha copy", "alpha", "beta"})) << "a copy keeps its name";

    // alpha is now at row 1. Duplicating it and cancelling leaves the three rows exactly as they
    // were.
    focus(1);
    pane->duplicateProfile();
    end(false);
    EXPECT_EQ(names(), (std::vector<std::string>{"alpha copy", "alpha", "beta"}));

    // Nothing focused: nothing to duplicate, edit, rename or remove.
    clearFocus();
    pane->duplicateProfile();
    pane->editProfile();
    pane->renameProfile();
    pane->removeProfile();
    // No sheet and no alert: each action returned early because nothing was selected.
    EXPECT_FALSE(sheet());
    EXPECT_TRUE(alerts->asked().empty());
}

TEST_F(ServersPane, EditingChangesTheStoredServerOnlyOnOK) {
    auto alpha = server("alpha", "a.example");
    open({alpha});
    const auto uid = alpha->uid;
    focus(0);
    pane->editProfile();
    ASSERT_TRUE(sheet());
    EXPECT_TRUE(sheet()->inEditMode());
    EXPECT_EQ(sheet()->okButton()->text(), "OK");
    // Typing changes only the sheet's copy. Cancelling discards it, so the stored alpha keeps
    // a.example.
    type("sshHostTextField", "changed.example");
    end(false);
    EXPECT_EQ(alpha->ssh_host, "a.example") << "cancelling an edit changes nothing";
    EXPECT_EQ(names(), std::vector<std::string>{"alpha"});

    focus(0);
    pane->editProfile();
    type("sshHostTextField", "changed.example");
    type("nameTextField", "renamed");
    // A theme swatch sets the copy's theme at once.
    auto* picker = sheet()->terminalSettingsViewController();
    // At least two themes are needed so that swatch 1 exists. Its theme name is read before the
    // click so it can be compared after OK.
    ASSERT_GE(picker->themeMenuItemsArray().size(), 2u);
    const std::string theme = picker->themeMenuItemsArray()[1]->themeName();
    picker->swatch(1)->click();
    end(true);
    ASSERT_EQ(prefs->shellProfiles().size(), 1u);
    EXPECT_EQ(prefs->shellProfiles()[0], alpha);
    EXPECT_EQ(alpha->uid, uid);
    EXPECT_EQ(alpha->ssh_host, "changed.example");
    EXPECT_EQ(alpha->name(), "renamed") << "an edit keeps the typed name";
    EXPECT_EQ(alpha->profile()->theme_name(), theme);
    // And it was written: a fresh read of the store has it.
    auto reread = scratchPreferences(dir)->shellProfiles();
    ASSERT_EQ(reread.size(), 1u);
    EXPECT_EQ(reread[0]->ssh_host, "changed.example");
}

TEST_F(ServersPane, TheThemePickerShowsTheSelectionImageOnTheChosenSwatchOnly) {
    auto alpha = server("alpha", "a.example");
    open({alpha});
    focus(0);
    pane->editProfile();
    auto* picker = sheet()->terminalSettingsViewController();
    const auto& items = picker->themeMenuItemsArray();
    // For every item, a set icon must match isValid. The lambda returns the indexes of the valid
    // items, and exactly one is expected: the chosen theme's.
    auto marked = [&] {
        std::vector<int> out;
        for (std::size_t i = 0; i < items.size(); ++i) {
            EXPECT_EQ(items[i]->isValid(), !picker->swatch(static_cast<int>(i))->icon().isNull());
            if (items[i]->isValid()) out.push_back(static_cast<int>(i));
        }
        return out;
    };
    // current stays -1 if no item has the profile's theme. The first check then fails, since -1 is
    // never among the returned indexes.
    int current = -1;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (items[i]->themeName() == alpha->profile()->theme_name()) current = static_cast<int>(i);
    EXPECT_EQ(marked(), std::vector<int>{current});
    // Picks a swatch other than the current one: index 1 when current is 0, and 0 otherwise.
    const int other = current == 0 ? 1 : 0;
    picker->swatch(other)->click();
    EXPECT_EQ(marked(), std::vector<int>{other});
    // Reads the copy's theme through a cast to OrvikController, or an empty string if there is no
    // copy, so a missing copy fails the check instead of crashing.
    EXPECT_EQ(sheet()->sessionController()
                  ? std::dynamic_pointer_cast<OrvikController>(sheet()->sessionController())
                        ->profile()
                        ->theme_name()
                  : std::string(),
              items[static_cast<std::size_t>(other)]->themeName());
    EXPECT_NE(alpha->profile()->theme_name(), items[static_cast<std::size_t>(other)]->themeName())
        << "only the sheet's copy changes before OK";
    end(false);
}

// Two servers on shared.example:22 and one on port 2222. The known-host key for port 22 is dropped
// only when the last port-22 server goes. The port-2222 server does not keep it.
TEST_F(ServersPane, RemovingTheLastServerOfAHostAndPortForgetsTheHostsKey) {
    auto one = server("one", "shared.example", 22);
    auto two = server("two", "shared.example", 22);
    auto elsewhere = server("three", "shared.example", 2222);
    HalvexKnownHostModel known("shared.example", 22, "192.0.2.7");
    prefs->addKnownHost(known);
    open({one, two, elsewhere});
    EXPECT_TRUE(segment("removeSegment")->isEnabled());

    focus(0);
    // The first confirmation gets the Cancel code, so the remove button asks but deletes nothing.
    alerts->answer(1001); // Cancel
    segment("removeSegment")->click();
    ASSERT_EQ(alerts->asked().size(), 1u);
    const WendleAlert& asked = alerts->asked()[0];
    EXPECT_EQ(asked.style, WendleAlert::Style::warning);
    EXPECT_EQ(asked.messageText, "Are you sure you want to permanently delete server “one”?");
    EXPECT_EQ(asked.informativeText, "You can’t undo this action.");
    EXPECT_EQ(asked.buttons, (QStringList{"Delete", "Cancel"}));
    EXPECT_EQ(names().size(), 3u);

    // The answer is queued before removeProfile so the scripted runner replies to the confirmation
    // as it comes. This one deletes.
    alerts->answer(1000);
    pane->removeProfile();
    EXPECT_EQ(names(), (std::vector<std::string>{"two", "three"}));
    EXPECT_TRUE(prefs->getKnownHost("shared.example", 22)) << "another server still uses the host";

    focus(0);
    alerts->answer(1000);
    pane->removeProfile();
    EXPECT_EQ(names(), std::vector<std::string>{"three"});
    EXPECT_FALSE(prefs->getKnownHost("shared.example", 22)) << "the last one on host and port took the key";

    focus(0);
    alerts->answer(1000);
    pane->removeProfile();
    EXPECT_TRUE(names().empty());
    // With the list empty, only the add segment stays enabled.
    EXPECT_FALSE(segment("removeSegment")->isEnabled()) << "nothing left to remove";
    EXPECT_TRUE(segment("addSegment")->isEnabled());
}

TEST_F(ServersPane, RenamingInPlaceStoresTheNewName) {
    open({server("alpha", "a.example"), server("beta", "b.example")});
    focus(1);
    pane->renameProfile();
    auto* table = pane->serversTableView();
    // The inline editor is an index widget on column 0 of the focused row. Null would mean rename
    // opened no editor there.
    auto* editor = qobject_cast<QLineEdit*>(table->indexWidget(table->model()->index(1, 0)));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->text(), "beta");
    EXPECT_EQ(editor->selectedText(), "beta") << "the name is selected for typing over";
    editor->setText("bravo");
    // Return commits the edit, and events are pumped so the commit reaches the preferences before
    // names() reads them.
    QTest::keyClick(editor, Qt::Key_Return);
    pumpEvents();
    EXPECT_EQ(names(), (std::vector<std::string>{"alpha", "bravo"}));
    EXPECT_EQ(scratchPreferences(dir)->shellProfiles()[1]->name(), "bravo");
}

TEST_F(ServersPane, ExportWritesEveryServerAndImportJudgesAgainstTheListBefore) {
    auto alpha = server("alpha", "a.example");
    open({alpha, server("beta", "b.example", 2200, "bee")});
    const std::string file = dir.path + "/servers.json";
    panels->answer({WendleFilePanelResult::OK, {QString::fromStdString(file)}});
    pane->exportAllServers();
    ASSERT_EQ(panels->savePanels().size(), 1u);
    EXPECT_TRUE(panels->savePanels()[0].nameFieldStringValue.startsWith("Server-Entries-"));
    // The file holds a JSON array in list order, so beta, with port 2200, is at index 1.
    auto json = nlohmann::json::parse(std::ifstream(file));
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json[1]["ssh_port"], 2200);
    EXPECT_FALSE(json[0].contains("profile")) << "the terminal profile is no part of the JSON";

    // A file that cannot be written is reported, not passed over.
    const std::string unwritable = dir.path + "/no such folder/servers.json";
    panels->answer({WendleFilePanelResult::OK, {QString::fromStdString(unwritable)}});
    pane->exportAllServers();
    // Exactly one alert so far, the failed export's. The first export raised none.
    ASSERT_EQ(alerts->asked().size(), 1u) << "the failed export was not shown";
    EXPECT_FALSE(alerts->asked()[0].messageText.isEmpty());
    EXPECT_FALSE(std::filesystem::exists(unwritable));

    // alpha again (known), a new server twice (both new: judged against the
    // list before the import), one without a host.
    nlohmann::json in =
        nlohmann::json::array({json[0],
                               {{"name", "gamma"}, {"ssh_host", "g.example"}, {"ssh_user", "g"}},
                               {{"name", "gamma"}, {"ssh_host", "g.example"}, {"ssh_user", "g"}},
                               {{"name", "no host"}}});
    // The file holds alpha's exported entry, two identical gamma entries and one with only a name.
    // Both gammas count as new because each is judged against the list before the import, giving 2
    // imported, 1 existing and 1 malformed.
    std::ofstream(file) << in.dump();
    panels->answer({WendleFilePanelResult::OK, {QString::fromStdString(file)}});
    alerts->answer(1000);
    pane->importServers();
    ASSERT_EQ(alerts->asked().size(), 2u);
    EXPECT_EQ(alerts->asked()[1].messageText, "Imported successfully.");
    EXPECT_EQ(alerts->asked()[1].informativeText,
              "2 entries are imported, 1 entry is already exist, 1 entry is malformed.");
    // Imported servers follow the existing ones in file order. The two gammas get distinct uids
    // although their JSON is the same.
    EXPECT_EQ(names(), (std::vector<std::string>{"alpha", "beta", "gamma", "gamma"}));
    EXPECT_NE(prefs->shellProfiles()[2]->uid, prefs->shellProfiles()[3]->uid);
}

TEST_F(ServersPane, AHostWithABlankIsRefusedAndItsPasswordNeverToldSaved) {
    open({server("alpha", "a.example")});
    focus(0);
    pane->editProfile();
    type("sshHostTextField", "my host");
    type("singlePasswordSecureTextField", "s3cret");
    // The label shows the blank-host message once the host is typed, before any OK.
    auto* mark = inSheet<QLabel>("sshHostRequiredLabel");
    ASSERT_TRUE(mark);
    EXPECT_TRUE(mark->isVisibleTo(sheet()));
    EXPECT_EQ(mark->text(), "The host must not contain blanks.");
    // ok() refuses and keeps the sheet visible without any alert, so the label is the only notice.
    sheet()->ok();
    EXPECT_TRUE(sheet()->isVisible()) << "a host with a blank keeps the sheet open";
    EXPECT_TRUE(alerts->asked().empty());
    // No keychain item can name such a host: the password is said unsaved.
    EXPECT_FALSE(sheet()->sshServerViewController()->savePassword());
    ASSERT_EQ(alerts->asked().size(), 1u);
    EXPECT_EQ(alerts->asked()[0].messageText, "The password could not be saved");
    // The memory keychain stays empty, so no password was stored for that host.
    EXPECT_TRUE(keychain->items().empty());
    end(false);
    EXPECT_EQ(prefs->shellProfiles()[0]->ssh_host, "a.example");
}

// Each import writes the stored list once, whatever the number of entries,
// and entries with refused values are named.
TEST_F(ServersPane, AnImportStoresTheListOnceAndNamesRefusedEntries) {
    open({server("alpha", "a.example")});
    int stores = 0;
    // The observer is called with prior true and then false around each change. Only the false
    // calls are counted, so stores counts changes of the list.
    auto token =
        prefs->addObserver("shellProfiles", [&](const std::string&, bool prior) { stores += !prior; });
    nlohmann::json in = nlohmann::json::array();
    // Fifty entries on one host with ports 1000 to 1049, then one with port 0, which lies outside
    // 1 to 65535 and is named as refused.
    for (int i = 0; i < 50; ++i)
        in.push_back({{"name", QStringLiteral("s%1").arg(i).toStdString()},
                      {"ssh_host", "h.example"},
                      {"ssh_port", 1000 + i}});
    in.push_back({{"name", "zero"}, {"ssh_host", "z.example"}, {"ssh_port", 0}});
    const std::string file = dir.path + "/many.json";
    std::ofstream(file) << in.dump();
    panels->answer({WendleFilePanelResult::OK, {QString::fromStdString(file)}});
    alerts->answer(1000);
    pane->importServers();
    // One store for all fifty accepted entries, not one per entry.
    EXPECT_EQ(stores, 1);
    EXPECT_EQ(prefs->shellProfiles().size(), 51u);
    ASSERT_EQ(alerts->asked().size(), 1u);
    EXPECT_EQ(alerts->asked()[0].informativeText.toStdString(),
              "50 entries are imported, 1 entry is malformed.\n\n“zero”: ssh_port 0 is not a port from 1 to "
              "65535.");
    // alpha is row 0 and the fifty imported entries follow it, so row 50 is s49, the last one
    // imported.
    EXPECT_EQ(pane->serversTableView()->selectionModel()->selectedRows().value(0).row(), 50);
}

TEST_F(ServersPane, TheSheetValidatesSavesThePasswordAndImportsAKey) {
    open({server("alpha", "a.example")});
    focus(0);
    pane->editProfile();
    // Typing an empty text clears the host. ok() then keeps the sheet open and raises the
    // host-required alert.
    type("sshHostTextField", "");
    sheet()->ok();
    EXPECT_TRUE(sheet()->isVisible()) << "an empty host keeps the sheet open";
    EXPECT_TRUE(sheet()->sshServerViewController()->sshHostRequiredAlert());

    type("sshHostTextField", "a.example");
    type("singlePasswordSecureTextField", "s3cret");
    // A proxy chosen without its port keeps the sheet open before anything is saved.
    inSheet<QCheckBox>("proxy_commandCheckBox")->setChecked(true);
    sheet()->ok();
    EXPECT_TRUE(sheet()->isVisible());
    ASSERT_EQ(alerts->asked().size(), 1u);
    EXPECT_EQ(alerts->asked()[0].messageText, "The proxy port must be a number from 1 to 65535.");
    // There is no token yet for root on a.example:22, so the refused OK saved no password.
    EXPECT_EQ(HalvexAuthHelper::makeWithServer("a.example", 22, "root")->token(), "");
    type("proxy_command_portField", "3128");
    end(true);
    // The accepted OK saved the typed password under the server's host, port and user.
    EXPECT_EQ(HalvexAuthHelper::makeWithServer("a.example", 22, "root")->token(), "s3cret");
    EXPECT_EQ(prefs->shellProfiles()[0]->proxy_command_port, 3128);

    // A key imported from the sheet becomes the server's key.
    focus(0);
    pane->editProfile();
    const std::string key = dir.path + "/id_sheet";
    // ssh-keygen quietly makes an ECDSA key in PEM form with an empty passphrase. The test needs
    // it on the PATH.
    ASSERT_EQ(QProcess::execute("ssh-keygen", {"-q", "-t", "ecdsa", "-m", "PEM", "-N", "", "-f",
                                               QString::fromStdString(key)}),
              0);
    panels->answer({WendleFilePanelResult::OK, {QString::fromStdString(key)}});
    // The import button opens the file panel, which answers with the key's path. The key id lands
    // on the sheet's copy, hence the wait for private_key.
    sheet()->sshServerViewController()->findChild<QPushButton*>("singleImportKeyButton")->click();
    ASSERT_TRUE(pumpUntil([&] { return sheet()->sessionController()->private_key.has_value(); }, 5000));
    // Looks up the imported key in the shared container by the id the copy holds. The key is named
    // after its file.
    auto imported = HalvexPrivateKeyContainer::sharedPrivateKeyContainer().privateKeyWithId(
        *sheet()->sessionController()->private_key);
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->key_name(), "id_sheet");
    end(true);
    EXPECT_EQ(prefs->shellProfiles()[0]->private_key, imported->key_id());
}

// The sheet at its tallest (several methods, the proxy section open) over a
// window low on a screen too short for it: it stands on the screen, placed
// with its final size and kept there as it grows, OK and Cancel with it, and
// every field scrolls into view.
TEST_F(ServersPane, TheSheetFitsTheScreenAndScrollsToEveryField) {
    auto tall = server("alpha", "a.example");
    // Every candidate auth method is turned on, which makes the sheet as tall as it gets.
    tall->setAuth_methods(tall->authMethodCandidates());
    open({tall});
    // The pane low on the screen: the sheet over it grows towards the bottom.
    QWidget* window = pane->view()->window();
    const QRect screen = window->screen()->availableGeometry();
    // Puts the window's frame bottom on the bottom of the screen's available area.
    window->move(screen.left(), screen.bottom() - window->frameGeometry().height());
    focus(0);
    pane->editProfile();
    ASSERT_TRUE(sheet());
    pumpEvents();
    EXPECT_TRUE(screen.contains(sheet()->frameGeometry())) << "placed with its size";
    // Height with the proxy section folded, kept so the test can wait for the sheet to grow.
    const int folded = sheet()->height();
    sheet()->proxyViewController()->setDisclosed(true);
    ASSERT_TRUE(pumpUntil([&] { return sheet()->height() > folded; }, 5000)) << "the open section takes room";

    EXPECT_TRUE(screen.contains(sheet()->frameGeometry()))
        << "the sheet stands on its screen, placed with its final size";
    for (auto* button : {sheet()->okButton(), sheet()->findChild<QPushButton*>("cancelButton")}) {
        ASSERT_TRUE(button);
        EXPECT_TRUE(button->isVisible());
        // The button's rectangle, mapped into sheet coordinates, must lie inside the sheet.
        const QRect inSheet(button->mapTo(sheet(), QPoint(0, 0)), button->size());
        EXPECT_TRUE(sheet()->rect().contains(inSheet)) << button->objectName().toStdString();
    }
    // The fields scroll into view, the first and the last.
    auto* scroll = sheet()->findChild<QScrollArea*>("sheetScrollArea");
    ASSERT_TRUE(scroll);
    // The content must be taller than the viewport, or the scrolling checks would prove nothing.
    EXPECT_GT(scroll->widget()->height(), scroll->viewport()->height()) << "this screen makes it scroll";
    for (const char* name : {"sshHostTextField", "proxy_command_passwordTextField"}) {
        auto* field = inSheet<QLineEdit>(name);
        ASSERT_TRUE(field);
        // After the scroll, the field's rectangle, mapped to the viewport, must lie fully inside
        // it.
        scroll->ensureWidgetVisible(field);
        const QRect shown(field->mapTo(scroll->viewport(), QPoint(0, 0)), field->size());
        EXPECT_TRUE(scroll->viewport()->rect().contains(shown)) << name;
    }
    end(false);
}

TEST_F(ServersPane, AHostedViewGoesWithThePaneAndHearsNoMoreChanges) {
    open({server("alpha", "a.example")});
    QWidget host;
    QPointer<QWidget> view = pane->view();
    // The view is reparented to a host the test owns, so only the pane's own teardown can take it
    // down. After reset the QPointer must be null.
    view->setParent(&host);
    pane.reset();
    EXPECT_TRUE(view.isNull()) << "the view would call into a pane that is gone";
    // A list change after the pane went reaches no view and is simply stored.
    prefs->setShellProfiles({server("beta", "b.example")});
    EXPECT_EQ(names(), std::vector<std::string>{"beta"});
}

// On the real dialog path: Escape or closing the remove alert never deletes.
TEST_F(ServersPane, EscapeInTheRealRemoveAlertNeverDeletes) {
    // A null runner means alerts take the real dialog path for this test's length.
    WendleScopedAlertRunner real{nullptr};
    open({server("keep me", "k.example")});
    // Two ways to dismiss without a button: Escape and close. The plus turns each captureless
    // lambda into a plain function pointer, so both share one type in the list.
    for (auto how : {+[](WendleAlertDialog* d) { QTest::keyClick(d, Qt::Key_Escape); },
                     +[](WendleAlertDialog* d) { d->close(); }}) {
        QString shown;
        // whenModal runs the handler once the alert is shown modally. The message is read before
        // the alert is dismissed.
        dialog_test::whenModal<WendleAlertDialog>([&](WendleAlertDialog* d) {
            shown = dialog_test::labelText(d, "messageText");
            how(d);
        });
        focus(0);
        pane->removeProfile();
        EXPECT_EQ(shown, "Are you sure you want to permanently delete server “keep me”?");
        EXPECT_EQ(names(), std::vector<std::string>{"keep me"});
    }
    // Clicking the dialog's first button does remove the server.
    dialog_test::whenModal<WendleAlertDialog>([](WendleAlertDialog* d) { d->buttons().front()->click(); });
    focus(0);
    pane->removeProfile();
    EXPECT_TRUE(names().empty());
}

// What the pane stores reaches the pages that are open on that server.
TEST(ServersPaneAndPages, AThemeOrNameChangedInThePaneReachesOpenPages) {
    auto alerts = std::make_shared<WendleScriptedAlertRunner>();
    WendleScopedAlertRunner installedAlerts{alerts};
    // Two stored servers on the Grass theme, each connected so that a page is open on it.
    WindowHarness h({storedServer("alpha", "Grass"), storedServer("beta", "Grass")});
    h.connect(0);
    h.connect(1);
    ServersPreferencesViewController pane(h.prefs);
    pane.view()->show();
    auto* table = pane.serversTableView();
    auto focus = [&](int row) {
        table->selectionModel()->select(table->model()->index(row, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    };
    // Turns a theme's background into the rgba255 value a terminal reports, for direct comparison.
    auto backgroundOf = [&](const std::string& theme) {
        const auto& c = h.prefs->themeWithName(theme)->backgroundColor();
        return RellumColor::colorWithRGBA(float(c.red), float(c.green), float(c.blue)).rgba255();
    };
    const auto& items = OrvikPreferences::newThemeMenuItems();
    int other = -1;
    // Finds the first theme not named Grass. The loop stops as soon as one is found.
    for (std::size_t i = 0; i < items.size() && other < 0; ++i)
        if (items[i]->themeName() != "Grass") other = static_cast<int>(i);
    ASSERT_GE(other, 0);
    const std::string otherTheme = items[static_cast<std::size_t>(other)]->themeName();
    // The two backgrounds must differ, or the colour checks could pass with nothing changed.
    ASSERT_NE(backgroundOf(otherTheme), backgroundOf("Grass"));

    focus(0);
    pane.editProfile();
    auto* sheet = pane.settingsPanelController();
    ASSERT_TRUE(sheet);
    auto* name = sheet->findChild<QLineEdit*>("nameTextField");
    // selectAll followed by keyClicks types over the old name.
    name->selectAll();
    QTest::keyClicks(name, "alpha prime");
    sheet->terminalSettingsViewController()->swatch(other)->click();
    // Before OK the open page still shows Grass.
    EXPECT_EQ(h.terminals()[0]->defaultBackgroundColor()->rgba255(), backgroundOf("Grass"))
        << "not before OK";
    sheet->okButton()->click();
    ASSERT_TRUE(pumpUntil([&] { return !pane.settingsPanelController(); }, 5000));
    EXPECT_EQ(h.names(), (std::vector<std::string>{"alpha prime", "beta"}));
    // Only the edited server's page changes. beta's page keeps Grass.
    EXPECT_EQ(h.terminals()[0]->defaultBackgroundColor()->rgba255(), backgroundOf(otherTheme));
    EXPECT_EQ(h.terminals()[1]->defaultBackgroundColor()->rgba255(), backgroundOf("Grass"));

    // An inline rename too.
    focus(1);
    pane.renameProfile();
    auto* editor = qobject_cast<QLineEdit*>(table->indexWidget(table->model()->index(1, 0)));
    ASSERT_NE(editor, nullptr);
    editor->setText("bravo");
    QTest::keyClick(editor, Qt::Key_Return);
    pumpEvents();
    EXPECT_EQ(h.names(), (std::vector<std::string>{"alpha prime", "bravo"}));
    // The sidebar cell's title shows the new name too.
    EXPECT_EQ(h.sidebar().cellViewAtRow(1)->titleTextField()->text(), "bravo");
}

} // namespace
