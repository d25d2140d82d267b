/*
 * Tests the preferences object over a JSON-file user-defaults store kept in a per-test temporary
 * folder. The tests cover the file's mode and contents, the upgrade-notes and model-version
 * numbers, the known-hosts archive and how undecodable archives are kept aside, and two preference
 * objects sharing one file. Other tests cover the autostart desktop entry written when auto-launch
 * is switched on: where it goes under XDG_CONFIG_HOME or HOME, how its Exec value is quoted, and
 * the alert raised when writing or removing it fails. The fixture saves and restores the
 * environment variables it changes, records alerts instead of showing them and sends log lines
 * into a string for the tests to read. A last test covers the known-host model's parsed host key.
 */
#include "Foundation/KeyedArchiver.h"
#include "Foundation/Log.h"
#include "Foundation/UserNotices.h"
#include "Halvex/HalvexAlertPresenter.h"
#include "Halvex/HalvexLoginItem.h"
#include "Halvex/HalvexPreferences.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sstream>
#include <sys/stat.h>

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Records each modal alert and replies with answer at once, so a test never waits on a window and
// can inspect every alert afterwards.
class RecordingPresenter : public HalvexAlertPresenter {
public:
    // By default it answers with the first button.
    long answer = FirstButton;
    std::vector<HalvexAlert> alerts;
    long runModalAlert(const HalvexAlert& alert) override {
        alerts.push_back(alert);
        return answer;
    }
};

// What the application's preferences add: nothing here but a second object
// over the same store.
class ApplicationPreferences : public HalvexPreferences {
public:
    using HalvexPreferences::HalvexPreferences;
    // Counts calls to the migration hook, so a test can see each time upgrade() decides to
    // migrate.
    int migrations = 0;

protected:
    // Only counts, so upgrade() touches no private-key folder in these tests.
    void migratePrivateKeyContainer() override { ++migrations; }
};

// Reads the whole file as raw bytes.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class HalvexPreferencesTest : public ::testing::Test {
protected:
    // mkdtemp fills in the X's to make a unique folder; XDG_CONFIG_HOME is pointed inside it so
    // autostart entries never reach the real configuration folder.
    void SetUp() override {
        char templ[] = "/tmp/halvex-prefs-XXXXXX";
        ASSERT_NE(::mkdtemp(templ), nullptr);
        dir_ = templ;
        // Each variable's original value is saved, absence included, so that TearDown can unset
        // one that was unset before.
        for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
            const char* v = std::getenv(name);
            saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
        }
        ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        presenter_ = std::make_shared<RecordingPresenter>();
        // Alerts go to the recording presenter instead of a window.
        HalvexAlertPresenter::setSharedPresenter(presenter_);
        sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
        // Log output goes through the sink into log_, which tests search for expected text.
        Log::setLogger(std::make_shared<spdlog::logger>("test", sink_));
    }
    // The logger and presenter are cleared first because both refer to fixture members that are
    // destroyed after TearDown.
    void TearDown() override {
        Log::setLogger(nullptr);
        HalvexAlertPresenter::setSharedPresenter(nullptr);
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        std::error_code ec;
        // Gives the owner full rights on the top folder again before it is removed; errors are
        // collected in ec rather than thrown.
        fs::permissions(dir_, fs::perms::owner_all, ec);
        fs::remove_all(dir_, ec);
    }
    // Each name is a separate defaults file under dir_/orvik; that folder does not exist
    // beforehand.
    std::shared_ptr<UserDefaults> defaults(const std::string& name = "defaults.json") {
        return UserDefaults::userDefaultsWithPath((dir_ / "orvik" / name).string());
    }
    // Makes a known host with a key and key type 5, the values every host in these tests uses.
    static HalvexKnownHostModel host(const std::string& name, std::uint16_t port, const std::string& ip,
                                     const std::string& key) {
        HalvexKnownHostModel h(name, port, ip);
        h.setHost_key(key);
        h.setHost_key_type(5);
        return h;
    }

    fs::path dir_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    std::shared_ptr<RecordingPresenter> presenter_;
    std::ostringstream log_;
    std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

} // namespace

// Each write lands in the file at once, and the file is private to its owner.
TEST_F(HalvexPreferencesTest, DefaultsFileIsPrivateAndHoldsEveryWrite) {
    HalvexPreferences prefs(defaults());
    prefs.setShowUpgradeNotes(false);
    prefs.addKnownHost(host("a.example", 22, "192.0.2.1", "AAAA"));
    const fs::path file = dir_ / "orvik" / "defaults.json";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Only the owner may read and write the file, whatever the process umask is.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    json stored = json::parse(readFile(file));
    // Switching the notes off stores the number 150300, the same number upgrade() records as the
    // model version.
    EXPECT_EQ(stored["upgrade_notes"], 150300);
    // Known hosts are stored as a keyed archive whose "$root" is an array of host objects.
    EXPECT_EQ(stored["known_hosts"]["$root"][0]["host_name"], "a.example");
    // Only the file itself: no temporary files left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "orvik"), fs::directory_iterator()), 1);
}

// setShowUpgradeNotes(true) stores 0. A stored 1501 still shows the notes while 150200 hides them;
// these two points are what is fixed here.
TEST_F(HalvexPreferencesTest, UpgradeNotesAndModelVersion) {
    auto store = defaults();
    ApplicationPreferences prefs(store);
    EXPECT_TRUE(prefs.showUpgradeNotes());
    prefs.setShowUpgradeNotes(false);
    EXPECT_FALSE(prefs.showUpgradeNotes());
    prefs.setShowUpgradeNotes(true);
    EXPECT_TRUE(prefs.showUpgradeNotes());
    // Switching notes back on stores 0, not a removed key.
    EXPECT_EQ(store->integerForKey("upgrade_notes"), 0);
    store->setInteger("upgrade_notes", 1501);
    EXPECT_TRUE(prefs.showUpgradeNotes());
    store->setInteger("upgrade_notes", 150200);
    EXPECT_FALSE(prefs.showUpgradeNotes());

    // No model version is stored before the first upgrade.
    EXPECT_EQ(prefs.modelVersionNumber(), 0);
    // The first upgrade runs the migration once and records 150300.
    prefs.upgrade();
    EXPECT_EQ(prefs.migrations, 1);
    EXPECT_EQ(prefs.modelVersionNumber(), 150300);
    // With 150300 already recorded, upgrade() does nothing.
    prefs.upgrade();
    EXPECT_EQ(prefs.migrations, 1) << "a current version is left alone";
    // An older stored version makes upgrade() migrate again and record 150300 once more.
    store->setInteger("model_version", 150200);
    prefs.upgrade();
    EXPECT_EQ(prefs.migrations, 2);
    EXPECT_EQ(store->integerForKey("model_version"), 150300);
}

// Lookups are by host name and port: same name with another port is another host, and names match
// case-sensitively.
TEST_F(HalvexPreferencesTest, KnownHostsByNameAndPort) {
    auto store = defaults();
    {
        HalvexPreferences prefs(store);
        EXPECT_TRUE(prefs.knownHosts().empty());
        EXPECT_EQ(prefs.getKnownHost("a.example", 22), nullptr);
        prefs.addKnownHost(host("a.example", 22, "192.0.2.1", "KEY22"));
        prefs.addKnownHost(host("a.example", 2222, "192.0.2.1", "KEY2222"));
        EXPECT_EQ(prefs.getKnownHost("a.example", 22)->host_key(), "KEY22");
        EXPECT_EQ(prefs.getKnownHost("a.example", 2222)->host_key(), "KEY2222");
        EXPECT_EQ(prefs.getKnownHost("a.example", 23), nullptr);
        // The upper-case name finds nothing.
        EXPECT_EQ(prefs.getKnownHost("A.EXAMPLE", 22), nullptr);

        // Lookups hand out copies: changing one changes nothing stored.
        auto copy = prefs.getKnownHost("a.example", 22);
        copy->setHost_key("CHANGED");
        EXPECT_EQ(prefs.getKnownHost("a.example", 22)->host_key(), "KEY22");

        // Two entries under one key: the later one is found; updates reach both.
        prefs.addKnownHost(host("a.example", 22, "192.0.2.9", "LATER"));
        EXPECT_EQ(prefs.getKnownHost("a.example", 22)->host_key(), "LATER");
        prefs.updateKnownHost(host("a.example", 22, "192.0.2.7", "NEW"));
        auto all = prefs.knownHosts();
        ASSERT_EQ(all.size(), 3u);
        // Entries 0 and 2 both carry the new key and IP; the 2222 entry between them is untouched.
        EXPECT_EQ(all[0]->host_key(), "NEW");
        EXPECT_EQ(all[0]->host_ip, "192.0.2.7");
        EXPECT_EQ(all[2]->host_key(), "NEW");
        EXPECT_EQ(all[1]->host_key(), "KEY2222");

        // A null pointer removes nothing.
        prefs.removeKnownHost(nullptr);
        EXPECT_EQ(prefs.knownHosts().size(), 3u);
        // Removing all[0] takes away both port-22 entries (3 down to 1), so removal matches on
        // name and port rather than on the object given.
        prefs.removeKnownHost(all[0].get());
        ASSERT_EQ(prefs.knownHosts().size(), 1u);
        EXPECT_EQ(prefs.knownHosts()[0]->host_port, 2222);
    }
    // Read back from the stored archive by a fresh store of another process:
    // simulated by decoding the stored value directly.
    auto stored = store->objectForKey("known_hosts");
    ASSERT_TRUE(stored);
    EXPECT_EQ((*stored)["$root"].size(), 1u);
    EXPECT_EQ((*stored)["$root"][0]["host_key"], "KEY2222");
}

// An archive written under an earlier class name decodes into the current known-host model.
TEST_F(HalvexPreferencesTest, ArchivesOfOlderVersionsDecode) {
    auto store = defaults();
    json archive = {{"$archiver", "OrvikKeyedArchive"},
                    {"$version", 1},
                    {"$root",
                     {{{"$class", "KvKnownHost"},
                       {"host_name", "old.example"},
                       {"host_ip", "198.51.100.4"},
                       {"host_port", 22},
                       {"host_key", "OLD"},
                       {"host_key_type", 1}}}}};
    store->setObject("known_hosts", archive);
    HalvexPreferences prefs(store);
    auto h = prefs.getKnownHost("old.example", 22);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->host_key(), "OLD");
    // The description reads "name (ip) port N".
    EXPECT_EQ(h->description(), "old.example (198.51.100.4) port 22");
    // The decoded object is of the current model class itself, compared by class-description
    // identity.
    EXPECT_EQ(&h->modelClass(), &HalvexKnownHostModel::classDescription());
}

// An archive that cannot be decoded gives an empty list. Its bytes are copied to a side key and
// the user is told once; later writes then replace known_hosts without losing them.
TEST_F(HalvexPreferencesTest, UndecodableKnownHostsAreKeptAsideNotOverwritten) {
    auto store = defaults();
    const json junk = {{"$archiver", "OrvikKeyedArchive"},
                       {"$version", 1},
                       {"$root", {{{"$class", "SomethingFromTheFuture"}, {"x", 1}}}}};
    store->setObject("known_hosts", junk);
    // Drains notices left by earlier tests, so the count below covers only this construction.
    UserNotices::take();
    {
        HalvexPreferences prefs(store);
        // Reading the list is what finds the archive undecodable.
        EXPECT_TRUE(prefs.knownHosts().empty());
        sink_->flush();
        EXPECT_NE(log_.str().find("known_hosts.undecodable"), std::string::npos) << log_.str();
        // The window tells the user too.
        auto notices = UserNotices::take();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].messageText, "Stored known hosts could not be read in full");
        EXPECT_NE(
            notices[0].informativeText.find("\u201cknown_hosts.undecodable\u201d in \u201c" + store->path()),
            std::string::npos);
        // A write after the failure replaces known_hosts with a fresh archive.
        prefs.addKnownHost(host("a.example", 22, "192.0.2.1", "K"));
    }
    // The side key holds the original value exactly.
    EXPECT_EQ(store->objectForKey("known_hosts.undecodable"), junk);
    EXPECT_EQ((*store->objectForKey("known_hosts"))["$root"].size(), 1u);

    // The same bytes again are not kept twice; other bytes get a key of their own.
    auto again = defaults("again.json");
    again->setObject("known_hosts.undecodable", junk);
    again->setObject("known_hosts", junk);
    // The same value is already kept aside: no ".2" key is made and no notice is given.
    HalvexPreferences(again).knownHosts();
    EXPECT_FALSE(again->objectForKey("known_hosts.undecodable.2"));
    EXPECT_TRUE(UserNotices::take().empty()) << "what was kept before is not announced again";
    auto other = defaults("other.json");
    other->setObject("known_hosts.undecodable", junk);
    // Any JSON that is not an archive counts as undecodable, and a different value takes the next
    // free suffix, ".2".
    other->setObject("known_hosts", "not an archive at all");
    HalvexPreferences(other).knownHosts();
    EXPECT_EQ(other->objectForKey("known_hosts.undecodable.2"), json("not an archive at all"));
    EXPECT_EQ(other->objectForKey("known_hosts.undecodable"), junk);
}

// Two preference objects over two store objects for one file: each reads the file's current
// contents instead of a copy of its own.
TEST_F(HalvexPreferencesTest, TwoPreferenceObjectsSeeEachOthersWrites) {
    const std::string path = (dir_ / "orvik" / "shared.json").string();
    HalvexPreferences framework(UserDefaults::userDefaultsWithPath(path));
    ApplicationPreferences application(UserDefaults::userDefaultsWithPath(path));

    framework.addKnownHost(host("one.example", 22, "192.0.2.1", "ONE"));
    ASSERT_NE(application.getKnownHost("one.example", 22), nullptr);
    // A removal by one object is seen by the other at once.
    application.removeKnownHost(application.getKnownHost("one.example", 22).get());
    EXPECT_EQ(framework.getKnownHost("one.example", 22), nullptr);
    // The framework's next write must not bring the removed host back.
    framework.addKnownHost(host("two.example", 22, "192.0.2.2", "TWO"));
    auto hosts = application.knownHosts();
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0]->host_name, "two.example");

    // Plain settings are shared the same way, in both directions.
    application.setShowUpgradeNotes(false);
    EXPECT_FALSE(framework.showUpgradeNotes());
    framework.setAutoLaunch(false);
    EXPECT_FALSE(application.autoLaunch());
}

// Switching auto-launch on writes a desktop entry named after the helper id into the autostart
// folder, and switching it off deletes that entry.
TEST_F(HalvexPreferencesTest, LoginItemIsAnAutostartEntryWrittenAndRemoved) {
    HalvexPreferences prefs(defaults());
    // The id names the file; the name and the executable fill Name= and Exec=.
    prefs.setHelperAppID("org.example.OrvikHelper");
    prefs.setHelperAppName("Orvik Helper");
    prefs.setHelperAppExecutable("/opt/Orvik Apps/bin/orvik");
    const fs::path entry = dir_ / "config" / "autostart" / "org.example.OrvikHelper.desktop";

    EXPECT_FALSE(prefs.autoLaunch());
    prefs.setAutoLaunch(true);
    EXPECT_TRUE(prefs.autoLaunch());
    ASSERT_TRUE(fs::exists(entry));
    EXPECT_TRUE(HalvexLoginItem::isEnabled("org.example.OrvikHelper"));
    const std::string text = readFile(entry);
    EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
    EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nName=Orvik Helper\n"), std::string::npos) << text;
    // The path contains a space, so Exec= holds it in double quotes.
    EXPECT_NE(text.find("\nExec=\"/opt/Orvik Apps/bin/orvik\"\n"), std::string::npos) << text;
    EXPECT_TRUE(presenter_->alerts.empty());

    prefs.setAutoLaunch(false);
    EXPECT_FALSE(prefs.autoLaunch());
    EXPECT_FALSE(fs::exists(entry));
    // Switching off again with no entry present is not an error and raises no alert.
    prefs.setAutoLaunch(false);
    EXPECT_TRUE(presenter_->alerts.empty()) << "removing an absent entry is no failure";

    // Without XDG_CONFIG_HOME (or with a relative one) the entry goes under $HOME/.config.
    ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
    ::setenv("HOME", (dir_ / "home").c_str(), 1);
    // The folders it makes are the user's alone, whatever the umask.
    const mode_t mask = ::umask(0);
    // A relative XDG_CONFIG_HOME is ignored, so the entry goes under HOME/.config. The umask of 0
    // shows that the folder modes are set explicitly.
    prefs.setAutoLaunch(true);
    ::umask(mask);
    EXPECT_TRUE(fs::exists(dir_ / "home" / ".config" / "autostart" / "org.example.OrvikHelper.desktop"));
    EXPECT_TRUE(presenter_->alerts.empty());
    for (const fs::path& folder :
         {dir_ / "home", dir_ / "home" / ".config", dir_ / "home" / ".config" / "autostart"})
        EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all) << folder;
}

// When the entry cannot be written or removed, an alert says so, but the switch is stored as asked
// anyway.
TEST_F(HalvexPreferencesTest, LoginItemFailuresAreShownAndTheSwitchStoredAnyway) {
    HalvexPreferences prefs(defaults());
    prefs.setHelperAppName("Orvik Helper");
    // An id holding "../" is refused instead of writing outside the autostart folder.
    prefs.setHelperAppID("../escape");
    prefs.setAutoLaunch(true);
    ASSERT_EQ(presenter_->alerts.size(), 1u);
    const HalvexAlert& add = presenter_->alerts[0];
    EXPECT_EQ(add.messageText, "An error ocurred");
    EXPECT_EQ(add.informativeText, "Couldn't add Orvik Helper to launch at login item list.");
    // The alert has a single OK button.
    EXPECT_EQ(add.buttons, std::vector<std::string>{"OK"});
    EXPECT_TRUE(prefs.autoLaunch());
    EXPECT_FALSE(fs::exists(dir_ / "escape.desktop"));

    // A folder where the entry should be cannot be removed as an entry.
    prefs.setHelperAppID("org.example.Blocked");
    // A non-empty folder occupies the entry's name, so removing it as a file fails.
    fs::create_directories(dir_ / "config" / "autostart" / "org.example.Blocked.desktop" / "inner");
    prefs.setAutoLaunch(false);
    ASSERT_EQ(presenter_->alerts.size(), 2u);
    EXPECT_EQ(presenter_->alerts[1].informativeText,
              "Couldn't remove Orvik Helper from launch at login item list.");
    // The stored switch follows the request even though removal failed.
    EXPECT_FALSE(prefs.autoLaunch());
}

// Exec values are written bare when no quoting is needed; otherwise they are wrapped in double
// quotes with escapes.
TEST(HalvexLoginItem, ExecValuesAreQuotedAndEscaped) {
    // No special characters: written as it is.
    EXPECT_EQ(HalvexLoginItem::execValue("/usr/bin/orvik"), "/usr/bin/orvik");
    EXPECT_EQ(HalvexLoginItem::execValue("/opt/a b/orvik"), "\"/opt/a b/orvik\"");
    // Inside quotes: \" \$ \` \\ ; then the string escape doubles each backslash.
    EXPECT_EQ(HalvexLoginItem::execValue("/opt/$x\"y/or`v\\ik"), "\"/opt/\\\\$x\\\\\"y/or\\\\`v\\\\\\\\ik\"");
    // '%' is doubled even where no quotes are needed.
    EXPECT_EQ(HalvexLoginItem::execValue("/opt/100%/orvik"), "/opt/100%%/orvik");
    Error error;
    // A relative executable is refused with ErrorInvalidExecutable before anything is written.
    EXPECT_FALSE(HalvexLoginItem::setEnabled("org.example.X", "X", "relative/orvik", true, &error));
    EXPECT_EQ(error.code, HalvexLoginItem::ErrorInvalidExecutable);
    // An id with a slash is refused with ErrorInvalidIdentifier.
    EXPECT_FALSE(HalvexLoginItem::setEnabled("a/b", "X", "/bin/true", true, &error));
    EXPECT_EQ(error.code, HalvexLoginItem::ErrorInvalidIdentifier);
    // An empty id is refused even when disabling, and an id holding a newline is refused too.
    EXPECT_FALSE(HalvexLoginItem::setEnabled("", "X", "/bin/true", false, &error));
    EXPECT_FALSE(HalvexLoginItem::setEnabled("x\ny", "X", "/bin/true", true, &error));
}

// The parsed key is rebuilt each time the key text or the key type changes, and is null unless
// both are present and agree.
TEST(HalvexKnownHostModel, StoredKeyIsParsedWheneverItChanges) {
    // Fingerprint as OpenSSH's ssh-keygen -l prints it for this key.
    const std::string ed25519 = "AAAAC3NzaC1lZDI1NTE5AAAAIPdFsh5jmfJceEJeB+kDbelKTIzlsXnf4FOfN6DPV59H";
    HalvexKnownHostModel h("k.example", 22, std::nullopt);
    int notices = 0;
    // The observer counts notices for "hostKeyParser"; its arguments are ignored.
    auto token = h.addObserver("hostKeyParser", [&](const std::string&, bool) { ++notices; });
    h.setHost_key(ed25519);
    // Each of the two setters sends one notice (two in total, checked below), even the first,
    // which leaves no parser.
    EXPECT_EQ(h.hostKeyParser(), nullptr) << "no key type yet";
    h.setHost_key_type(5);
    ASSERT_NE(h.hostKeyParser(), nullptr);
    // The fingerprint and type name come from the parsed key bytes.
    EXPECT_EQ(h.hostKeyParser()->fingerprint(), "SHA256:f6jY46xCh3JZaJmEnJ+C7gd8Tijb2lhmm0u+hlERYyo");
    EXPECT_EQ(h.hostKeyParser()->typeName(), "ssh-ed25519");
    EXPECT_EQ(notices, 2);

    // Copies and archives rebuild it from the stored values.
    auto copy = h.copyAs<HalvexKnownHostModel>();
    ASSERT_NE(copy->hostKeyParser(), nullptr);
    EXPECT_EQ(copy->hostKeyParser()->base64(), ed25519);

    // Empty, too short, not base64 and truncated keys each leave no parser.
    for (const char* bad : {"", "AAAA", "not base64!", "AAAAC3NzaC1lZDI1NTE5AAAAIPdFsh5jmfJceEJeB"}) {
        h.setHost_key(std::string(bad));
        EXPECT_EQ(h.hostKeyParser(), nullptr) << bad;
    }
    h.setHost_key(ed25519);
    h.setHost_key_type(8); // recorded as another kind of key
    // Key bytes that do not match the recorded type give no parser.
    EXPECT_EQ(h.hostKeyParser(), nullptr);

    // Without an IP the description is just the name, and an IP equal to the name is not repeated.
    EXPECT_EQ(h.description(), "k.example");
    h.host_ip = "k.example";
    EXPECT_EQ(h.description(), "k.example");
}
