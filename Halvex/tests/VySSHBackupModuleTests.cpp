/*
 * Tests VySSHBackupModule, which exports server entries as JSON and keychain secrets as a
 * property-list file through save panels, and reads them back through open panels. Results are
 * reported as one summary alert or as errors on a window. ScriptedBackupWindow replaces the UI: it
 * hands out queued paths one per panel, records panels, alerts and errors, and treats an empty
 * queue as Cancel. The BackupModule fixture installs a memory keychain as the shared backend and
 * fixes the module's clock so that dated file names are predictable. KeychainBackup adds one
 * generated key to the shared private-key container. Entry imports pass each model to a verdict
 * callback; the summaries show 0 as imported, 1 as already existing and 2 as malformed.
 */
#include <algorithm>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <deque>
#include <filesystem>

#include "Foundation/PropertyList.h"
#include "Halvex/HalvexAuthHelper.h"
#include "Halvex/HalvexJSONAdapter.h"
#include "Halvex/HalvexPrivateKeyContainer.h"
#include "Halvex/HalvexSessionController.h"
#include "Halvex/VySSHBackupModule.h"
#include "Keychain/MemoryKeychainBackend.h"
#include "PemvinTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Answers panels from scripts and records the alerts and errors shown.
class ScriptedBackupWindow : public VySSHBackupWindow {
public:
    // Each queue is consumed from the front, one path per panel shown; a nullopt entry or an empty
    // queue both act as Cancel.
    std::deque<std::optional<std::string>> savePaths, openPaths;
    std::vector<Panel> panels;
    std::vector<HalvexAlert> alerts;
    std::vector<Error> errors;

    std::optional<std::string> runSavePanel(const Panel& panel) override { return next(panel, savePaths); }
    std::optional<std::string> runOpenPanel(const Panel& panel) override { return next(panel, openPaths); }
    // Every alert gets the same fixed answer; the tests only inspect what was shown.
    long runAlert(const HalvexAlert& alert) override {
        alerts.push_back(alert);
        return 1000;
    }
    void showError(const Error& error) override { errors.push_back(error); }

private:
    // The panel is recorded before the queue is checked, so panels.back() still shows what a
    // cancelled import asked for.
    std::optional<std::string> next(const Panel& panel, std::deque<std::optional<std::string>>& paths) {
        panels.push_back(panel);
        if (paths.empty()) return std::nullopt;
        auto path = paths.front();
        paths.pop_front();
        return path;
    }
};

// Masking with 07777 keeps only the permission bits and drops the file type. A failed stat gives
// 0, which never matches the 0600 the tests expect.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Builds a controller carrying the fields the exports and comparisons rely on; ssh_user is
// assigned directly rather than through a setter.
std::shared_ptr<HalvexSessionController> server(const std::string& name, const std::string& host,
                                                std::int64_t port, const std::string& user) {
    auto s = std::make_shared<HalvexSessionController>();
    s->setName(name);
    s->setSsh_host(host);
    s->setSsh_port(port);
    s->ssh_user = user;
    return s;
}

class BackupModule : public ::testing::Test {
protected:
    // The shared backend is set before any test touches the keychain, and TearDown resets it to
    // null so this store does not leak into later tests.
    void SetUp() override {
        KeychainBackend::setShared(keychain);
        // 1 March 2016, midday UTC: the same date in every time zone but the
        // most extreme ones.
        module.setClock([] { return std::chrono::system_clock::from_time_t(1456833600); });
    }
    void TearDown() override { KeychainBackend::setShared(nullptr); }

    // Writes into the temporary directory and returns the full path, ready to queue as an open
    // path.
    std::string write(const std::string& name, const std::string& text) {
        pemvinWriteFile(dir.file(name), text);
        return dir.file(name);
    }
    // Imports `json` with the verdicts given in order; the summary shown.
    HalvexAlert importWithVerdicts(const std::string& json, std::deque<long> verdicts,
                                   VySSHBackupModule::Entries* read = nullptr) {
        // A window local to this call keeps alerts from earlier imports out of the single-summary
        // check.
        ScriptedBackupWindow w;
        w.openPaths = {write("in.json", json)};
        // Each model handed to the callback takes the next queued verdict, so callers list exactly
        // one verdict per model read.
        auto models = module.importWithClass(HalvexSessionModel::classDescription(), w,
                                             [&](const std::shared_ptr<MTLModel>&) {
                                                 long v = verdicts.front();
                                                 verdicts.pop_front();
                                                 return v;
                                             });
        if (read) *read = models;
        EXPECT_TRUE(verdicts.empty()) << "every model is judged";
        EXPECT_TRUE(w.errors.empty());
        // If there is not exactly one summary, a default alert is returned so the caller's text
        // checks fail instead of indexing past the end.
        if (w.alerts.size() != 1) {
            ADD_FAILURE() << "one summary expected, got " << w.alerts.size();
            return {};
        }
        return w.alerts[0];
    }

    PemvinTempDir dir;
    std::shared_ptr<MemoryKeychainBackend> keychain = std::make_shared<MemoryKeychainBackend>();
    VySSHBackupModule module;
    ScriptedBackupWindow window;
};

TEST_F(BackupModule, ServerEntriesAreWrittenAsPrettyJSONUnderTheProposedName) {
    auto a = server("alpha", "alpha.example", 22, "root");
    auto b = server("beta", "10.0.0.2", 2222, "me");
    b->comment = "second";
    window.savePaths = {dir.file("out.json")};
    // The third argument is the name stem; the panel proposes the stem followed by the date from
    // the fixed clock.
    ASSERT_TRUE(module.exportEntries(VySSHBackupModule::Entries{a, b}, window, "Server-Entries"));

    ASSERT_EQ(window.panels.size(), 1u);
    const auto& panel = window.panels[0];
    EXPECT_EQ(panel.nameFieldStringValue, "Server-Entries-2016-03-01");
    EXPECT_EQ(panel.nameFieldLabel, "Export As:");
    EXPECT_EQ(panel.allowedFileTypes, std::vector<std::string>{"json"});
    EXPECT_TRUE(panel.showsHiddenFiles);
    EXPECT_FALSE(panel.extensionHidden);
    EXPECT_TRUE(panel.canSelectHiddenExtension);

    std::string text = pemvinReadFile(dir.file("out.json"));
    // Two-space indentation is detected by a newline, two spaces and an opening brace at the start
    // of the second element.
    EXPECT_NE(text.find("\n  {\n    \""), std::string::npos) << "pretty-printed: " << text;
    auto json = nlohmann::json::parse(text);
    // The output equals the adapter's array for the same models, so export serialises through that
    // adapter, and no uid key is written.
    EXPECT_EQ(json, *HalvexJSONAdapter().JSONArrayFromModels(
                        std::vector<std::shared_ptr<HalvexSessionController>>{a, b}));
    EXPECT_FALSE(json[0].contains("uid"));
    EXPECT_EQ(json[1]["comment"], "second");
    // The file is created readable and writable by the owner only.
    EXPECT_EQ(modeOf(dir.file("out.json")), 0600u) << "an entry may carry a proxy password";

    // What was written reads back as equal entries.
    VySSHBackupModule::Entries read;
    // Both written entries are read back with verdict 0, and the first compares identical to the
    // original.
    importWithVerdicts(text, {0, 0}, &read);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_TRUE(std::static_pointer_cast<HalvexSessionModel>(read[0])->isIdentical(*a));

    // The two-argument export proposes the tunnel stem.
    window.savePaths = {dir.file("tunnels.json")};
    // Without a stem the tunnel stem is proposed.
    EXPECT_TRUE(module.exportEntries(VySSHBackupModule::Entries{a}, window));
    EXPECT_EQ(window.panels.back().nameFieldStringValue, "Tunnel-Entries-2016-03-01");
}

TEST_F(BackupModule, ADictionaryOfEntriesIsWrittenAsAnObject) {
    window.savePaths = {dir.file("dict.json")};
    // Map keys become the keys of a JSON object, and each value is serialised as an entry.
    ASSERT_TRUE(module.exportEntries(
        std::map<std::string, std::shared_ptr<MTLModel>>{{"first", server("alpha", "a", 22, "u")},
                                                         {"second", server("beta", "b", 23, "v")}},
        window, "Server-Entries"));
    auto json = nlohmann::json::parse(pemvinReadFile(dir.file("dict.json")));
    ASSERT_TRUE(json.is_object());
    EXPECT_EQ(json["first"]["ssh_host"], "a");
    EXPECT_EQ(json["second"]["ssh_port"], 23);
    EXPECT_EQ(json["second"]["name"], "beta");
}

TEST_F(BackupModule, ExportsThatAreCancelledOrCannotBeWrittenAnswerNo) {
    // Cancel: nothing written, nothing shown.
    EXPECT_FALSE(module.exportEntries(VySSHBackupModule::Entries{server("a", "h", 22, "u")}, window,
                                      "Server-Entries"));
    EXPECT_TRUE(window.errors.empty());

    // A folder that is not there: the user is told, the answer is NO.
    window.savePaths = {dir.file("missing/out.json")};
    // A missing parent folder gives ENOENT in the module's file domain. The message names only the
    // file's last path component, and the folder is not created.
    EXPECT_FALSE(module.exportEntries(VySSHBackupModule::Entries{server("a", "h", 22, "u")}, window,
                                      "Server-Entries"));
    ASSERT_EQ(window.errors.size(), 1u);
    EXPECT_EQ(window.errors[0].domain, VySSHBackupModule::FileErrorDomain);
    EXPECT_EQ(window.errors[0].code, ENOENT);
    EXPECT_EQ(window.errors[0].localizedDescription, "The file “out.json” couldn’t be saved.");
    EXPECT_FALSE(fs::exists(dir.file("missing")));
}

TEST_F(BackupModule, ImportSummariesCountEachVerdictInSingularAndPlural) {
    const std::string four = R"([{"name":"a","ssh_host":"a"},{"name":"b","ssh_host":"b"},
                                 {"name":"c","ssh_host":"c"},{"name":"d","ssh_host":"d"}])";
    // Verdicts 0, 1, 0, 1 give two imported and two existing; counts above one take the plural
    // form.
    auto alert = importWithVerdicts(four, {0, 1, 0, 1});
    EXPECT_EQ(alert.messageText, "Imported successfully.");
    EXPECT_EQ(alert.informativeText, "2 entries are imported, 2 entries are already exist.");
    EXPECT_EQ(alert.style, HalvexAlert::Style::informational);
    EXPECT_EQ(alert.buttons, std::vector<std::string>{"OK"});

    // Zero takes the singular "entry". In these cases the heading reports success only when at
    // least one entry was imported.
    alert = importWithVerdicts(R"([{"ssh_host":"a"}])", {1});
    EXPECT_EQ(alert.messageText, "Failed to import!");
    EXPECT_EQ(alert.informativeText, "0 entry is imported, 1 entry is already exist.");

    alert = importWithVerdicts(R"([{"comment":"no host"}])", {2});
    EXPECT_EQ(alert.messageText, "Failed to import!");
    EXPECT_EQ(alert.informativeText, "0 entry is imported, 1 entry is malformed.");

    // Kinds with a zero count are left out of the text, but the imported count is always present.
    alert = importWithVerdicts(R"([{"ssh_host":"a"}])", {0});
    EXPECT_EQ(alert.messageText, "Imported successfully.");
    EXPECT_EQ(alert.informativeText, "1 entry is imported.");

    alert = importWithVerdicts(four, {2, 1, 0, 2});
    EXPECT_EQ(alert.informativeText,
              "1 entry is imported, 1 entry is already exist, 2 entries are malformed.");

    // Verdicts outside the three are not counted.
    alert = importWithVerdicts(R"([{"ssh_host":"a"},{"ssh_host":"b"}])", {7, 0});
    // Verdict 7 falls in no count, so only the second entry counts as imported.
    EXPECT_EQ(alert.informativeText, "1 entry is imported.");

    // No models: an empty array, or a file that is not an array.
    for (const char* none : {"[]", R"({"ssh_host":"a"})", "42"}) {
        VySSHBackupModule::Entries read;
        alert = importWithVerdicts(none, {}, &read);
        EXPECT_EQ(alert.messageText, "Failed to import!") << none;
        EXPECT_EQ(alert.informativeText, "0 entry is imported.") << none;
        EXPECT_TRUE(read.empty());
    }
}

TEST_F(BackupModule, ImportsThatCannotBeReadShowTheErrorAndNoSummary) {
    int judged = 0;
    // The comma operator increments the counter and then returns verdict 0 as a long.
    auto verdict = [&](const std::shared_ptr<MTLModel>&) { return ++judged, 0L; };
    auto& cls = HalvexSessionModel::classDescription();

    // Cancelled: nothing at all.
    EXPECT_TRUE(module.importWithClass(cls, window, verdict).empty());
    EXPECT_EQ(window.panels.back().nameFieldLabel, "Import From:");
    EXPECT_EQ(window.panels.back().allowedFileTypes, (std::vector<std::string>{"json", "txt"}));

    // Three calls consume a truncated JSON file, a missing file and a directory in turn; each
    // gives an error, no verdict and no summary.
    window.openPaths = {write("broken.json", "[{\"ssh_host\": "), dir.file("absent.json"), dir.path()};
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(module.importWithClass(cls, window, verdict).empty());
    EXPECT_EQ(judged, 0);
    EXPECT_TRUE(window.alerts.empty());
    ASSERT_EQ(window.errors.size(), 3u);
    // The missing file reports ENOENT and the directory EISDIR; the parse error's code is not
    // checked here.
    EXPECT_EQ(window.errors[1].code, ENOENT);
    EXPECT_EQ(window.errors[1].localizedDescription, "The file “absent.json” couldn’t be opened.");
    EXPECT_EQ(window.errors[2].code, EISDIR);
}

// Entries the server sheet would refuse, or that do not convert, are named
// with the field and left out; the others still import.
TEST_F(BackupModule, EntriesWithValuesTheSheetRefusesAreNamedAndLeftOut) {
    // One valid entry, then one entry per rule, each breaking exactly one field.
    const nlohmann::json good = {{"name", "good"}, {"ssh_host", "g.example"}, {"ssh_port", 2222}};
    nlohmann::json in = nlohmann::json::array({good});
    auto bad = [&](const char* name, const char* key, nlohmann::json value) {
        nlohmann::json e = {{"name", name}, {"ssh_host", "h.example"}};
        e[key] = std::move(value);
        in.push_back(std::move(e));
    };
    // The numeric value 1 is refused because only the three listed strings are accepted.
    bad("familyNumber", "address_familly", 1);
    bad("blank", "ssh_host", " my host ");
    bad("p0", "ssh_port", 0);
    bad("p-1", "ssh_port", -1);
    bad("p70000", "ssh_port", 70000);
    bad("pText", "ssh_port", "22");
    bad("noMethods", "auth_methods", nlohmann::json::array());
    bad("methodText", "auth_methods", "password");
    bad("timeout", "connection_timeout", -5);
    bad("attempts", "connection_attempts", -1);
    bad("alive", "server_alive_count_max", -3);
    bad("family", "address_familly", 7);
    // A bare string in the array is counted as malformed.
    in.push_back("not an entry");
    // A timeout of 0 is accepted because the rule is 0 or more.
    in.push_back({{"name", "second good"}, {"ssh_host", "s.example"}, {"connection_timeout", 0}});
    VySSHBackupModule::Entries read;
    int summaries = 0;
    ScriptedBackupWindow w;
    w.openPaths = {write("in.json", in.dump())};
    // The fourth argument is called once, after the models are stored and before the summary alert
    // is shown.
    read = module.importWithClass(
        HalvexSessionModel::classDescription(), w, [&](const std::shared_ptr<MTLModel>&) { return 0L; },
        [&] {
            EXPECT_EQ(w.alerts.size(), 0u) << "stored before the summary";
            ++summaries;
        });
    EXPECT_EQ(summaries, 1);
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(std::dynamic_pointer_cast<HalvexSessionModel>(read[1])->name(), "second good");
    ASSERT_EQ(w.alerts.size(), 1u);
    EXPECT_EQ(w.alerts[0].messageText, "Imported successfully.");
    const std::string text = w.alerts[0].informativeText;
    // The 12 bad entries plus the string make 13 malformed, against 2 good entries.
    EXPECT_EQ(text.rfind("2 entries are imported, 13 entries are malformed.\n\n", 0), 0u) << text;
    for (const char* line : {"“familyNumber”: address_familly 1 is not \"ipv4\", \"ipv6\" or \"any\".",
                             "“blank”: ssh_host \" my host \" contains blanks.",
                             "“p0”: ssh_port 0 is not a port from 1 to 65535.",
                             "“p70000”: ssh_port 70000 is not a port from 1 to 65535.",
                             "“pText”: ssh_port \"22\" is not a port from 1 to 65535.",
                             "“noMethods”: auth_methods [] names no authentication method.",
                             "“methodText”: auth_methods \"password\" names no authentication method.",
                             "“timeout”: connection_timeout -5 is not a number of 0 or more.",
                             "“attempts”: connection_attempts -1 is not a number of 0 or more."})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // Ten lines at most, then how many more.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2 + 9 + 1) << text;
    EXPECT_NE(text.find("… and 3 more."), std::string::npos) << text;
}

TEST_F(BackupModule, GenericImportHandsTheParsedValueToTheHandler) {
    // The generic import also accepts a .txt file; the handler gets the parsed JSON and its result
    // comes back wrapped in an optional.
    window.openPaths = {write("any.txt", R"({"k": [1, 2]})")};
    auto result =
        module.import <int>(window, [](const nlohmann::json& j) { return static_cast<int>(j["k"].size()); });
    EXPECT_EQ(result, 2);
    // With no path left the call is cancelled and the optional is empty.
    EXPECT_FALSE(module.import <int>(window, [](const nlohmann::json&) { return 1; })) << "cancelled";
}

class KeychainBackup : public BackupModule {
protected:
    void SetUp() override {
        BackupModule::SetUp();
        // One key in the shared store, with a stored passphrase.
        int status = 0;
        // Generates a quiet, unencrypted 256-bit ECDSA key in PEM format inside the temporary
        // directory.
        pemvinTestRun({"ssh-keygen", "-q", "-t", "ecdsa", "-b", "256", "-m", "PEM", "-N", "", "-f",
                       dir.file("backup_key")},
                      &status);
        ASSERT_EQ(status, 0);
        auto& store = HalvexPrivateKeyContainer::sharedPrivateKeyContainer();
        Error error;
        auto id = store.importAtPath(dir.file("backup_key"), &error);
        // The cache is refreshed after the import so that privateKeyWithId can find the new key.
        store.refreshCache();
        ASSERT_TRUE(id) << error.localizedDescription;
        keyId = *id;
        ASSERT_TRUE(store.privateKeyWithId(keyId));
    }
    void TearDown() override {
        // The container is shared and outlives the test, so the key is deleted and the cache
        // refreshed again.
        HalvexPrivateKeyContainer::sharedPrivateKeyContainer().deletePrivateKeyWithId(keyId);
        HalvexPrivateKeyContainer::sharedPrivateKeyContainer().refreshCache();
        BackupModule::TearDown();
    }
    static HalvexAuthHelper password(const std::string& host, std::uint16_t port, const std::string& user) {
        return *HalvexAuthHelper::makeWithServer(host, port, user);
    }
    static HalvexAuthHelper interactive(const std::string& host, std::uint16_t port,
                                        const std::string& user) {
        // The extra true selects the interactive record for the same host, port and user, so
        // passwords and answers are stored as separate items.
        return *HalvexAuthHelper::makeWithServer(host, port, user, true);
    }
    std::string keyId;
};

TEST_F(KeychainBackup, RecordsAreWrittenReadablyAndRestoreIntoAnEmptyKeychain) {
    ASSERT_TRUE(password("alpha", 22, "root").setToken("pw-alpha"));
    ASSERT_TRUE(interactive("alpha", 22, "root").addAnswers({"otp 1"}, 0));
    ASSERT_TRUE(password("beta", 2222, "me").setToken("pw-beta"));
    auto a = server("a", "alpha", 22, "root");
    auto b = server("b", "beta", 2222, "me");
    b->private_key = keyId;
    auto none = server("c", "gamma", 22, "nobody");

    window.savePaths = {dir.file("secrets.encrypted")};
    // Entry c has nothing stored and adds no record; alpha gives a password record and an
    // interactive record, and beta gives a password and a key record.
    ASSERT_TRUE(module.exportPasswordsAndInteractiveInfoForEntries({a, none, b}, window));
    EXPECT_EQ(window.panels[0].nameFieldStringValue, "SSH-Passwords-2016-03-01");
    EXPECT_EQ(window.panels[0].allowedFileTypes, std::vector<std::string>{"encrypted"});
    EXPECT_EQ(modeOf(dir.file("secrets.encrypted")), 0600u) << "the secrets are clear text";

    // The file is a property-list array of data elements, each holding one JSON record.
    auto elements =
        PropertyListSerialization::dataArrayWithData(pemvinReadFile(dir.file("secrets.encrypted")));
    ASSERT_TRUE(elements);
    std::vector<nlohmann::json> records;
    for (const auto& e : *elements)
        records.push_back(nlohmann::json::parse(e.value()));
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0], (nlohmann::json{{"type", "password"},
                                          {"server", "alpha"},
                                          {"port", 22},
                                          {"user", "root"},
                                          {"token", "pw-alpha"}}));
    EXPECT_EQ(records[1]["type"], "interactive");
    // The interactive token is the JSON text of an array of answer arrays, here a single set
    // stored at index 0.
    EXPECT_EQ(records[1]["token"], R"([["otp 1"]])");
    EXPECT_EQ(records[2]["token"], "pw-beta");
    EXPECT_EQ(records[3], (nlohmann::json{{"type", "publickey"},
                                          {"service", "com.brimble.ssh.identity"},
                                          {"account", keyId},
                                          {"token", ""}}))
        << "a key's record is written even without a stored passphrase";
    EXPECT_NE((*elements)[0]->find("\n  \""), std::string::npos) << "each record is pretty-printed JSON";

    // Into an empty keychain: passwords and answers come back, the key's
    // record is left alone.
    auto fresh = std::make_shared<MemoryKeychainBackend>();
    // Switching to a fresh backend shows exactly what the restore writes.
    KeychainBackend::setShared(fresh);
    window.openPaths = {dir.file("secrets.encrypted")};
    EXPECT_TRUE(module.importPasswordsWithWindow(window));
    EXPECT_EQ(window.panels.back().nameFieldLabel, "Import Passwords from:");
    EXPECT_EQ(password("alpha", 22, "root").token(), "pw-alpha");
    EXPECT_EQ(interactive("alpha", 22, "root").answersAtIndex(0), std::vector<std::string>{"otp 1"});
    EXPECT_EQ(password("beta", 2222, "me").token(), "pw-beta");
    // Three items: the key record restores nothing.
    EXPECT_EQ(fresh->items().size(), 3u);
    ASSERT_EQ(window.alerts.size(), 1u);
    EXPECT_EQ(window.alerts[0].messageText, "Imported successfully.");
    EXPECT_EQ(window.alerts[0].informativeText, "3 keychain items restored.");
}

TEST_F(KeychainBackup, NothingStoredAndNoKeyGivesNoSavedKeychainDataAndNoFile) {
    window.savePaths = {dir.file("empty.encrypted")};
    // With nothing stored and no key, an error is shown and no file is written even though a path
    // was chosen.
    EXPECT_FALSE(
        module.exportPasswordsAndInteractiveInfoForEntries({server("a", "alpha", 22, "root")}, window));
    ASSERT_EQ(window.errors.size(), 1u);
    EXPECT_EQ(window.errors[0], Error("Halvex.Extras", 0, "No saved keychain data"));
    EXPECT_FALSE(fs::exists(dir.file("empty.encrypted")));

    // Cancelled: nothing asked of the keychain, nothing shown.
    window.errors.clear();
    // The save queue is now empty, so this call is a Cancel.
    EXPECT_FALSE(
        module.exportPasswordsAndInteractiveInfoForEntries({server("a", "alpha", 22, "root")}, window));
    EXPECT_TRUE(window.errors.empty());
}

TEST_F(KeychainBackup, AFailedWriteIsReportedInTheExtrasDomain) {
    ASSERT_TRUE(password("alpha", 22, "root").setToken("pw"));
    window.savePaths = {dir.file("missing/secrets.encrypted")};
    // A failed write is reported in the Extras domain with code 0, unlike the JSON export, which
    // reports errno in the file domain.
    EXPECT_FALSE(
        module.exportPasswordsAndInteractiveInfoForEntries({server("a", "alpha", 22, "root")}, window));
    ASSERT_EQ(window.errors.size(), 1u);
    EXPECT_EQ(window.errors[0].domain, "Halvex.Extras");
    EXPECT_EQ(window.errors[0].code, 0);
    EXPECT_EQ(window.errors[0].localizedDescription,
              "Failed to export saved passwords and keyboard interactive information");
}

TEST_F(KeychainBackup, ImportReportsUnreadableFilesAndCountsWhatItRestored) {
    // Cancel answers NO and shows nothing.
    EXPECT_FALSE(module.importPasswordsWithWindow(window));
    EXPECT_TRUE(window.errors.empty() && window.alerts.empty());

    // A file that is not there, and one that is no property list.
    window.openPaths = {dir.file("absent.encrypted"), write("plain.encrypted", "password=hunter2\n")};
    EXPECT_FALSE(module.importPasswordsWithWindow(window));
    EXPECT_FALSE(module.importPasswordsWithWindow(window));
    ASSERT_EQ(window.errors.size(), 2u);
    EXPECT_EQ(window.errors[0].localizedDescription, "The file “absent.encrypted” couldn’t be opened.");
    // Text that is not a property list fails in the property-list error domain.
    EXPECT_EQ(window.errors[1].domain, PropertyListSerialization::ErrorDomain);
    EXPECT_TRUE(window.alerts.empty());

    // One restorable record among records that are skipped: unparsable,
    // empty, a key passphrase, an empty token.
    auto record = [](nlohmann::json j) { return j.dump(2); };
    // Only the last record is restored: unparsable text, an empty element, an empty object, a key
    // passphrase and an empty token are all skipped.
    std::string file = PropertyListSerialization::dataWithDataArray(
        {"{not json", "", "{}",
         record({{"type", "publickey"},
                 {"service", "com.brimble.ssh.identity"},
                 {"account", keyId},
                 {"token", "pp"}}),
         record({{"type", "password"}, {"server", "h"}, {"port", 22}, {"user", "u"}, {"token", ""}}),
         record({{"type", "password"}, {"server", "h"}, {"port", 22}, {"user", "u"}, {"token", "pw"}})});
    window.openPaths = {write("one.encrypted", file)};
    EXPECT_TRUE(module.importPasswordsWithWindow(window));
    EXPECT_EQ(password("h", 22, "u").token(), "pw");
    EXPECT_EQ(keychain->items().size(), 1u) << "the key passphrase is never restored";
    ASSERT_EQ(window.alerts.size(), 1u);
    EXPECT_EQ(window.alerts[0].informativeText, "1 keychain item restored.");

    // Nothing restorable.
    window.openPaths = {write("none.encrypted", PropertyListSerialization::dataWithDataArray({}))};
    // An empty array still answers true, but the heading reports failure and zero takes the plural
    // "items".
    EXPECT_TRUE(module.importPasswordsWithWindow(window));
    EXPECT_EQ(window.alerts.back().messageText, "Failed to import!");
    EXPECT_EQ(window.alerts.back().informativeText, "0 keychain items restored.");
}

TEST_F(KeychainBackup, RecordsTheKeychainRefusesAreCountedAndTheAnswerIsNo) {
    std::string file = PropertyListSerialization::dataWithDataArray(
        {nlohmann::json{{"type", "password"}, {"server", "h"}, {"port", 22}, {"user", "u"}, {"token", "pw"}}
             .dump()});
    // The memory backend refuses every write. The import answers false with a warning-style alert
    // that counts the refusal and appends the keychain's error description.
    keychain->setFailWrites(true);
    window.openPaths = {write("locked.encrypted", file)};
    EXPECT_FALSE(module.importPasswordsWithWindow(window));
    ASSERT_EQ(window.alerts.size(), 1u);
    EXPECT_EQ(window.alerts[0].style, HalvexAlert::Style::warning);
    EXPECT_EQ(window.alerts[0].informativeText,
              "0 keychain items restored, 1 could not be stored (The keychain refused the change.).");
}

} // namespace
