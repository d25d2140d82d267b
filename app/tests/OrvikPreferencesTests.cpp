// The application's preferences over user-defaults files of their own: the
// stored lists and what happens to a stored list that does not decode, the
// font defaults, the themes and the operations of the login shell.

#include "AppTestSupport.h"

#include "Foundation/KeyedArchiver.h"
#include "Foundation/UserNotices.h"
#include "WithoutFileModeOverride.h"
#include "app/OrvikController.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFontDatabase>
#include <QString>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace app_test;
using json = nlohmann::json;

namespace {

// Builds an unsaved controller from a name, host and theme. The user is always "ann", so servers
// in one test differ only in those three values. The theme defaults to "Grass", which
// ThemesAndTheServersMadeFromThem also looks up by name.
std::shared_ptr<OrvikController> server(const std::string& name, const std::string& host,
                                        const std::string& theme = "Grass") {
    auto c = std::make_shared<OrvikController>();
    c->setName(name);
    c->setSsh_host(host);
    c->ssh_user = "ann";
    c->profile()->setTheme_name(theme);
    return c;
}

// Returns the whole file as bytes, or an empty string when it cannot be opened. Comparing two
// reads therefore also catches a file that went missing.
std::string readText(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

// Turns controllers into their names in list order, with an absent name becoming "", so that a
// whole list can be checked in one EXPECT_EQ.
std::vector<std::string> names(const std::vector<std::shared_ptr<OrvikController>>& list) {
    std::vector<std::string> out;
    for (auto& c : list)
        out.push_back(c->name().value_or(""));
    return out;
}

// Storing a list sends exactly one change notice, keeps its own copy of the list, and writes it so
// that a second object over the same file reads it back.
TEST(OrvikPreferences, StoredServersRoundTripAsACopyAndAreAnnounced) {
    Scratch dir;
    auto prefs = scratchPreferences(dir);
    EXPECT_TRUE(prefs->shellProfiles().empty());

    int notices = 0;
    // The observer counts only calls whose prior flag is false, so one setShellProfiles call must
    // give exactly one count, however many calls with prior set come with it.
    auto token =
        prefs->addObserver("shellProfiles", [&](const std::string&, bool prior) { notices += !prior; });
    std::vector<std::shared_ptr<OrvikController>> list{server("alpha", "a.example", "Monitor"),
                                                       server("beta", "b.example")};
    prefs->setShellProfiles(list);
    EXPECT_EQ(notices, 1);
    // The caller's later changes of its own list do not reach the stored one.
    list.push_back(server("gamma", "c.example"));
    // The caller's list now holds beta and gamma, while the stored list must still read alpha and
    // beta.
    list.erase(list.begin());
    EXPECT_EQ(names(prefs->shellProfiles()), (std::vector<std::string>{"alpha", "beta"}));

    // What was written reads back in a fresh object over the same file.
    auto reread = std::make_shared<OrvikPreferences>(prefs->userDefaults());
    auto stored = reread->shellProfiles();
    ASSERT_EQ(names(stored), (std::vector<std::string>{"alpha", "beta"}));
    // The uid survives the round trip, which shellControllerWithUID relies on to find a stored
    // server again.
    EXPECT_EQ(stored[0]->uid, prefs->shellProfiles()[0]->uid);
    EXPECT_EQ(stored[0]->ssh_host, "a.example");
    EXPECT_EQ(stored[0]->profile()->theme_name(), "Monitor");
    // The profiles are compared as pointers: the same theme but distinct objects, so the reread
    // list does not hand out the first object's profiles.
    EXPECT_NE(stored[0]->profile(), prefs->shellProfiles()[0]->profile());
}

TEST(OrvikPreferences, ServerWithUIDAnswersTheLastMatch) {
    Scratch dir;
    auto prefs = scratchPreferences(dir);
    auto first = server("first", "h1");
    auto twin = server("twin", "h2");
    // Gives twin the same uid as first, making the lookup ambiguous on purpose.
    twin->uid = first->uid;
    auto other = server("other", "h3");
    prefs->setShellProfiles({first, other, twin});
    // With first, other and twin in that order, the lookup answers twin, the later of the two
    // matches.
    EXPECT_EQ(prefs->shellControllerWithUID(*first->uid), twin);
    EXPECT_EQ(prefs->shellControllerWithUID(*other->uid), other);
    // An unknown uid gives nullptr.
    EXPECT_EQ(prefs->shellControllerWithUID("no such uid"), nullptr);
}

TEST(OrvikPreferences, AStoredListThatDoesNotDecodeIsKeptAsideAndNeverWrittenOver) {
    // The same scenario runs for both archived lists, and SCOPED_TRACE labels each failure with
    // the key being tried.
    for (const char* key : {OrvikPreferences::ShellProfilesKey, OrvikPreferences::KeyMappingsKey}) {
        SCOPED_TRACE(key);
        Scratch dir;
        auto defaults = UserDefaults::userDefaultsWithPath(dir.path + "/defaults.json");
        // An object that the archive reader is expected to refuse, because its archiver field and
        // data are not an archive of the list.
        const json junk = {{"$archiver", "something else"}, {"data", "AAAA"}};
        defaults->setObject(key, junk);
        OrvikPreferences prefs(defaults);
        // The key where the unreadable original is expected, made from the list's key with
        // ".undecodable" appended.
        const std::string aside = std::string(key) + ".undecodable";
        if (std::string(key) == OrvikPreferences::ShellProfilesKey) {
            // A list that does not decode reads as empty and does not throw.
            EXPECT_TRUE(prefs.shellProfiles().empty());
            prefs.setShellProfiles({server("new", "n.example")});
            // A fresh object over the same defaults reads only "new", so the save replaced the
            // junk under the list's own key.
            EXPECT_EQ(names(OrvikPreferences(defaults).shellProfiles()), std::vector<std::string>{"new"});
        } else {
            EXPECT_TRUE(prefs.keyMappings().empty());
            auto mapping = std::make_shared<RellumKeyMapModel>();
            mapping->setKeycode(0xF704);
            prefs.setKeyMappings({mapping});
            // The mapping saved over the junk reads back in a fresh object.
            ASSERT_EQ(OrvikPreferences(defaults).keyMappings().size(), 1u);
        }
        // The junk sits byte for byte under the aside key.
        EXPECT_EQ(defaults->objectForKey(aside), junk);
        // A later save keeps what was put aside.
        if (std::string(key) == OrvikPreferences::ShellProfilesKey)
            prefs.setShellProfiles({});
        else
            prefs.setKeyMappings({});
        EXPECT_EQ(defaults->objectForKey(aside), junk);
    }
}

// A single entry of unknown class inside an otherwise good archive.
TEST(OrvikPreferences, OneBadServerIsKeptAsideAndTheGoodOnesAreUsed) {
    Scratch dir;
    auto defaults = UserDefaults::userDefaultsWithPath(dir.path + "/defaults.json");
    json archive = KeyedArchiver::archivedDataWithArray(
        std::vector<std::shared_ptr<OrvikController>>{server("good", "g1"), server("fine", "g2")});
    // Inserts the unknown entry at index 1 of "$root", between good and fine, so that decodable
    // entries come both before and after it.
    archive["$root"].insert(archive["$root"].begin() + 1, json{{"$class", "SomeFutureServer"}, {"x", 1}});
    defaults->setObject(OrvikPreferences::ShellProfilesKey, archive);

    OrvikPreferences prefs(defaults);
    EXPECT_EQ(names(prefs.shellProfiles()), (std::vector<std::string>{"good", "fine"}));
    // The whole archive is put aside, the good entries included, and not only the entry that
    // failed.
    EXPECT_EQ(defaults->objectForKey("orvik_profiles.undecodable"), archive);
    // Saving the decoded servers back replaces the main key, but the aside copy stays as it was.
    prefs.setShellProfiles(prefs.shellProfiles());
    EXPECT_EQ(defaults->objectForKey("orvik_profiles.undecodable"), archive);
    EXPECT_EQ(names(OrvikPreferences(defaults).shellProfiles()), (std::vector<std::string>{"good", "fine"}));
}

// Failed saves send one notice per thing saved and per cause, keep the values in memory, and write
// them at the next save that succeeds.
TEST(OrvikPreferences, ASaveThatFailsIsToldOncePerThingAndCauseKeptInMemoryAndTriedAgain) {
    Scratch dir;
    const std::string folder = dir.path + "/orvik";
    // A folder of the test's own, so that its mode can be changed without touching the scratch
    // directory.
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    auto defaults = UserDefaults::userDefaultsWithPath(folder + "/defaults.json");
    OrvikPreferences prefs(defaults);
    prefs.setShellProfiles({server("kept", "k.example")});
    // What the last successful save left on disk, compared again after the failures.
    const std::string stored = readText(folder + "/defaults.json");
    // Drains earlier notices so that told() sees only those from this test.
    UserNotices::take();
    // Takes every queued notice and joins its message and informative text as "message:
    // informative".
    const auto told = [] {
        std::vector<std::string> out;
        for (const UserNotice& notice : UserNotices::take())
            out.push_back(notice.messageText + ": " + notice.informativeText);
        return out;
    };

    {
        // The folder cannot be written (as for a user; root is let through).
        WithoutFileModeOverride asAUser;
        // Mode 0500 leaves the folder readable but not writable, and the test expects each save
        // below to fail with EACCES.
        ASSERT_EQ(::chmod(folder.c_str(), 0500), 0);
        // Five failing saves across three things: two server lists, one known host and two font
        // settings. Only three notices may result.
        prefs.setShellProfiles({server("kept", "k.example"), server("added", "a.example")});
        prefs.setShellProfiles(
            {server("kept", "k.example"), server("added", "a.example"), server("more", "m")});
        prefs.addKnownHost(HalvexKnownHostModel("a.example", 22, std::string("192.0.2.1")));
        prefs.setDefaultFontSize(20);
        prefs.setDefaultFontFamily("DejaVu Sans Mono");
        ::chmod(folder.c_str(), 0700);
    }
    auto notices = told();
    ASSERT_EQ(notices.size(), 3u) << "once for each thing, not at every save";
    EXPECT_EQ(notices[0].rfind("The servers could not be saved: ", 0), 0u) << notices[0];
    EXPECT_EQ(notices[1].rfind("The known hosts could not be saved: ", 0), 0u) << notices[1];
    EXPECT_EQ(notices[2].rfind("The font settings could not be saved: ", 0), 0u) << notices[2];
    for (const auto& notice : notices)
        EXPECT_NE(notice.find(std::strerror(EACCES)), std::string::npos) << "why: " << notice;
    EXPECT_EQ(readText(folder + "/defaults.json"), stored) << "what was stored stays whole";
    // The in-memory list is the last one set, although none of those saves reached the file.
    EXPECT_EQ(names(prefs.shellProfiles()), (std::vector<std::string>{"kept", "added", "more"}));

    // Another cause is told again.
    {
        WithFileSizeLimit tiny(1);
        // Asserts that the size limit took effect, since otherwise the save below would succeed
        // and prove nothing.
        ASSERT_TRUE(tiny.limited());
        // The servers fail again under a different cause, EFBIG, and that new cause gets its own
        // notice.
        prefs.setShellProfiles(prefs.shellProfiles());
    }
    notices = told();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find(std::strerror(EFBIG)), std::string::npos) << notices[0];

    // The next change that can be saved saves everything kept meanwhile.
    prefs.setShellProfiles({server("kept", "k.example"), server("added", "a.example")});
    EXPECT_TRUE(told().empty());
    // A copy read by a new object shows only what is on disk, nothing held in memory.
    ASSERT_TRUE(std::filesystem::copy_file(folder + "/defaults.json", dir.path + "/copy.json"));
    OrvikPreferences copy(UserDefaults::userDefaultsWithPath(dir.path + "/copy.json"));
    EXPECT_EQ(names(copy.shellProfiles()), (std::vector<std::string>{"kept", "added"}));
    // The known host and the font settings, whose own saves all failed, reached the file through
    // this later server save.
    EXPECT_NE(copy.getKnownHost("a.example", 22), nullptr);
    EXPECT_EQ(copy.defaultFontSize(), 20);
    EXPECT_EQ(copy.defaultFontFamily(), "DejaVu Sans Mono");
}

TEST(OrvikPreferences, FontDefaultsAreStoredOnFirstRead) {
    Scratch dir;
    auto prefs = scratchPreferences(dir);
    auto& defaults = *prefs->userDefaults();
    // Nothing is stored before the first read.
    EXPECT_FALSE(defaults.objectForKey("default_text_size"));
    EXPECT_EQ(prefs->defaultFontSize(), 16.0);
    EXPECT_EQ(prefs->defaultFontFamily(), "Menlo");
    // The first read wrote the defaults into the file.
    EXPECT_EQ(defaults.doubleForKey("default_text_size"), 16.0);
    EXPECT_EQ(defaults.stringForKey("default_font_name"), "Menlo");

    prefs->setDefaultFontSize(13.7);
    prefs->setDefaultFontFamily("DejaVu Sans Mono");
    // Read at single precision, as the value always was.
    EXPECT_EQ(prefs->defaultFontSize(), static_cast<double>(13.7f));
    EXPECT_EQ(prefs->defaultFontFamily(), "DejaVu Sans Mono");

    // A stored size is read within the View menu's bounds, whatever the file holds.
    for (const auto& [stored, read] : std::vector<std::pair<json, double>>{
             {100000, 28.0}, {28.5, 28.0}, {28, 28.0}, {10, 10.0}, {9.5, 10.0}, {0, 10.0}, {-3, 10.0}}) {
        SCOPED_TRACE(stored.dump());
        defaults.setObject("default_text_size", stored);
        EXPECT_EQ(prefs->defaultFontSize(), read);
        // Clamping happens only on read, and the stored value is left as the file holds it.
        EXPECT_EQ(defaults.objectForKey("default_text_size"), stored) << "kept as stored";
    }
}

TEST(OrvikPreferences, FixedPitchFamiliesAreListedOnceAndSorted) {
    // A static list of fixed-pitch families, not tied to any preferences object.
    const auto& fonts = OrvikPreferences::builtinFontNames();
    ASSERT_FALSE(fonts.empty());
    EXPECT_NE(std::find(fonts.begin(), fonts.end(), "DejaVu Sans Mono"), fonts.end());
    // The proportional DejaVu Sans is left out, while its monospaced sibling is listed.
    EXPECT_EQ(std::find(fonts.begin(), fonts.end(), "DejaVu Sans"), fonts.end());
    // Each neighbouring pair is strictly increasing under a case-insensitive compare, which also
    // rules out duplicates.
    for (std::size_t i = 1; i < fonts.size(); ++i)
        EXPECT_LT(QString::fromStdString(fonts[i - 1])
                      .compare(QString::fromStdString(fonts[i]), Qt::CaseInsensitive),
                  0);
}

// A copy of an installed font file whose maker (its OS/2 vendor) is `vendor`:
// the same family from another foundry. Empty when the font has no such table.
QByteArray fontFromAnotherFoundry(const QString& path, const char vendor[4]) {
    // An unreadable file gives an empty array, which the test's ASSERT reports.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QByteArray font = file.readAll();
    // OpenType data is big-endian: word reads 16 bits at a byte offset, and dword joins two words.
    const auto word = [&](qsizetype at) {
        return (static_cast<quint32>(static_cast<quint8>(font[at])) << 8) | static_cast<quint8>(font[at + 1]);
    };
    const auto dword = [&](qsizetype at) { return (word(at) << 16) | word(at + 2); };
    // The offset table is 12 bytes, and its numTables field is at offset 4.
    if (font.size() < 12) return {};
    const quint32 tables = word(4);
    // Table records are 16 bytes from offset 12, and the loop stops before any record that would
    // run past the end of the data.
    for (quint32 i = 0; i < tables && 12 + 16 * (i + 1) <= static_cast<quint32>(font.size()); ++i) {
        const qsizetype record = 12 + 16 * static_cast<qsizetype>(i);
        if (font.mid(record, 4) != "OS/2") continue;
        // A record holds the tag, checksum, offset and length, with the offset at +8. The vendor
        // ID lies 58 bytes into the OS/2 table.
        const qsizetype vendorAt = static_cast<qsizetype>(dword(record + 8)) + 58;
        // A truncated OS/2 table gives an empty array instead of a write out of range.
        if (vendorAt + 4 > font.size()) return {};
        font.replace(vendorAt, 4, QByteArray(vendor, 4));
        return font;
    }
    return {};
}

TEST(OrvikPreferences, AFamilyFromTwoFoundriesIsListedOnceUnderItsOwnName) {
    const QByteArray copy =
        fontFromAnotherFoundry(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"), "ORVK");
    ASSERT_FALSE(copy.isEmpty()) << "fonts-dejavu-core is installed";
    // Qt returns -1 when the data cannot be loaded as a font.
    const int added = QFontDatabase::addApplicationFontFromData(copy);
    ASSERT_GE(added, 0);
    // A shared_ptr to null with a custom deleter serves as a scope guard. It removes the added
    // font even when a later ASSERT returns early.
    const std::shared_ptr<void> removed(nullptr,
                                        [added](void*) { QFontDatabase::removeApplicationFont(added); });
    // Qt now tells the two apart by their foundries.
    const QStringList families = QFontDatabase::families();
    ASSERT_TRUE(families.contains(QStringLiteral("DejaVu Sans Mono [ORVK]")))
        << families.join(", ").toStdString();

    const auto fonts = OrvikPreferences::fixedPitchFamilies();
    // The family appears exactly once, and no entry keeps Qt's bracketed foundry suffix.
    EXPECT_EQ(std::count(fonts.begin(), fonts.end(), "DejaVu Sans Mono"), 1);
    for (const auto& family : fonts)
        EXPECT_EQ(family.find('['), std::string::npos) << family;
}

TEST(OrvikPreferences, ThemesAndTheServersMadeFromThem) {
    Scratch dir;
    auto prefs = scratchPreferences(dir);
    const auto& themes = prefs->preDefineThemesArray();
    ASSERT_EQ(themes.size(), VyTerminalThemeObject::defaultThemes().size());
    // The default theme is the first of the predefined ones.
    EXPECT_EQ(prefs->defaultTheme()->themeName(), themes.front()->themeName());
    EXPECT_EQ(prefs->themeWithName("Grass")->themeName(), "Grass");
    EXPECT_EQ(prefs->themeWithName("No Such Theme"), nullptr);

    // One menu item per theme, in the same order as themes.
    auto items = OrvikPreferences::newThemeMenuItems();
    ASSERT_EQ(items.size(), themes.size());
    auto servers = prefs->preDefineShellProfiles();
    ASSERT_EQ(servers.size(), themes.size());
    for (std::size_t i = 0; i < themes.size(); ++i) {
        EXPECT_EQ(items[i]->themeName(), themes[i]->themeName());
        // Each predefined server is named after its theme and uses that theme.
        EXPECT_EQ(servers[i]->profile()->profile_name(), themes[i]->themeName());
        EXPECT_EQ(servers[i]->profile()->theme_name(), themes[i]->themeName());
    }
}

TEST(OrvikPreferences, FirstRunAndTheLoginShellOperations) {
    Scratch dir;
    auto prefs = scratchPreferences(dir);
    // The first call answers false and records the run, so the second call answers true.
    EXPECT_FALSE(prefs->isApplicationExecutedEver());
    EXPECT_TRUE(prefs->isApplicationExecutedEver());
    // A new object over the same directory also answers true, so the flag was stored, not just
    // held in memory.
    EXPECT_TRUE(scratchPreferences(dir)->isApplicationExecutedEver());

    // The user name and home directory come from the passwd entry for the real uid.
    const std::string user = getpwuid(getuid())->pw_name;
    EXPECT_EQ(prefs->loginProg(), "login");
    EXPECT_EQ(prefs->loginArgs(), (std::vector<std::string>{"-fp", user}));
    EXPECT_EQ(prefs->initialPWD(), getpwuid(getuid())->pw_dir);
    auto env = prefs->defaultEnv();
    EXPECT_EQ(env["TERM_PROGRAM"], "Orvik");
    EXPECT_EQ(env["TERM"], "xterm");
    // PWD matches initialPWD, the user's home directory.
    EXPECT_EQ(env["PWD"], prefs->initialPWD());
    // By default neither a startup command nor a terminal name is set.
    EXPECT_FALSE(prefs->startupCommand());
    EXPECT_FALSE(prefs->termName());
}

} // namespace
