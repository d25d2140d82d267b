/*
 * Exercises the user-defaults store against real files, in a fresh temporary folder for each test.
 * It covers round trips and modes, one shared store per file, the XDG path, failed writes, writes
 * through symbolic links, folder creation, unreadable and damaged files, and concurrent writers.
 * Failures are forced with WithFileSizeLimit, folder modes or WithoutFileModeOverride, so they
 * fail for root as well. Since the notice queue is process-wide, tests drain UserNotices::take
 * before the call under test and read it after.
 */
#include "Foundation/UserDefaults.h"
#include "Foundation/UserNotices.h"
#include "WithoutFileModeOverride.h"

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each test gets its own mkdtemp folder, removed whole in TearDown, so the paths, and therefore
// the shared stores, of one test never meet those of another.
class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/orvik-defaults-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Reads the file's whole contents; an absent file gives an empty string, which fileJSON then
    // fails to parse.
    std::string fileContents(const std::string& path) {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    nlohmann::json fileJSON(const std::string& path) { return nlohmann::json::parse(fileContents(path)); }

    std::string dir_;
};

TEST_F(UserDefaultsTest, ValuesRoundTripThroughTheFileWithOwnerOnlyMode) {
    const std::string path = dir_ + "/app/defaults.json";
    // The folder app does not exist yet, so the first write must create it.
    auto d = UserDefaults::userDefaultsWithPath(path);
    // Before any write, every getter reads its default for an absent key.
    EXPECT_FALSE(d->objectForKey("auto_launch"));
    EXPECT_FALSE(d->boolForKey("auto_launch"));
    EXPECT_EQ(d->integerForKey("model_version"), 0);

    Error error;
    ASSERT_TRUE(d->setBool("auto_launch", true, &error)) << error.localizedDescription;
    ASSERT_TRUE(d->setInteger("model_version", 150300));
    ASSERT_TRUE(d->setString("name", "h\xC3\xA9llo"));
    ASSERT_TRUE(d->setObject("known_hosts", nlohmann::json{{"a", {1, 2, nullptr}}}));

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only permission bits are compared; the file must be owner-only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto onDisk = fileJSON(path);
    EXPECT_EQ(onDisk["auto_launch"], true);
    // A bool must stay a JSON boolean on disk, not become the 1 that integerForKey reads back.
    EXPECT_TRUE(onDisk["auto_launch"].is_boolean());
    EXPECT_EQ(onDisk["model_version"], 150300);
    EXPECT_EQ(onDisk["name"], "h\xC3\xA9llo");
    EXPECT_EQ(onDisk["known_hosts"], (nlohmann::json{{"a", {1, 2, nullptr}}}));

    // Numbers and booleans read as each other; a removed key is gone on disk.
    EXPECT_EQ(d->integerForKey("auto_launch"), 1);
    // 150300 is nonzero, so it reads as true; a number is not a string, so stringForKey gives
    // nullopt.
    EXPECT_TRUE(d->boolForKey("model_version"));
    EXPECT_FALSE(d->stringForKey("model_version"));
    ASSERT_TRUE(d->removeObjectForKey("name"));
    EXPECT_FALSE(fileJSON(path).contains("name"));
    // No temporary files are left beside the store.
    int entries = 0;
    // One entry, defaults.json, shows that no temporary file of the five writes was left behind.
    for (auto& e : fs::directory_iterator(dir_ + "/app"))
        (void)e, ++entries;
    EXPECT_EQ(entries, 1);
}

TEST_F(UserDefaultsTest, AnExistingFileIsReadAndItsLooseModeTightenedOnWrite) {
    const std::string path = dir_ + "/defaults.json";
    {
        std::ofstream out(path);
        out << R"({"upgrade_notes": 150300, "auto_launch": false})";
    }
    ::chmod(path.c_str(), 0644);
    // Loading keeps the existing values; the first write replaces the whole file, which turns the
    // 0644 mode into 0600 and still holds upgrade_notes.
    auto d = UserDefaults::userDefaultsWithPath(path);
    EXPECT_EQ(d->integerForKey("upgrade_notes"), 150300);
    ASSERT_TRUE(d->setBool("auto_launch", true));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(fileJSON(path)["upgrade_notes"], 150300);
}

TEST_F(UserDefaultsTest, EveryUserOfOneFileSharesOneStore) {
    auto a = UserDefaults::userDefaultsWithPath(dir_ + "/defaults.json");
    // This spelling goes through a sub folder that does not exist, yet it names the same file and
    // must give the very same object.
    auto b = UserDefaults::userDefaultsWithPath(dir_ + "/./sub/../defaults.json");
    EXPECT_EQ(a.get(), b.get());
    ASSERT_TRUE(a->setInteger("x", 1));
    EXPECT_EQ(b->integerForKey("x"), 1);
    ASSERT_TRUE(b->setInteger("y", 2));
    EXPECT_EQ(a->integerForKey("y"), 2);
    // Each write saves every value of the shared store, so both keys are on disk.
    EXPECT_EQ(fileJSON(dir_ + "/defaults.json"), (nlohmann::json{{"x", 1}, {"y", 2}}));

    UserDefaults::setStandardUserDefaultsPath(dir_ + "/defaults.json");
    EXPECT_EQ(UserDefaults::standardUserDefaults().get(), a.get());
    // An empty path drops the redirection, so the standard store is again the application's
    // default file and not this one.
    UserDefaults::setStandardUserDefaultsPath("");
    EXPECT_NE(UserDefaults::standardUserDefaults().get(), a.get());
}

TEST_F(UserDefaultsTest, StandardPathFollowsXDGConfigHome) {
    const char* old = std::getenv("XDG_CONFIG_HOME");
    // Copied, because a later setenv may invalidate the pointer getenv returned.
    std::string saved = old ? old : "";
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
    EXPECT_EQ(UserDefaults::defaultPathForApplication("orvik"), dir_ + "/orvik/defaults.json");
    ::setenv("XDG_CONFIG_HOME", "relative/path", 1); // not absolute: ignored
    // A relative XDG_CONFIG_HOME is ignored, so the result must not begin with it; the fallback
    // path itself is not compared.
    EXPECT_NE(UserDefaults::defaultPathForApplication("orvik").rfind("relative/", 0), 0u);
    // Restores the environment, which later tests in the same process read.
    if (old)
        ::setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

TEST_F(UserDefaultsTest, AFailingWriteLeavesThePreviousFileWholeAndIsReported) {
    const std::string path = dir_ + "/defaults.json";
    auto d = UserDefaults::userDefaultsWithPath(path);
    ASSERT_TRUE(d->setString("keep", "old value"));
    const std::string before = fileContents(path);

    // The temporary file cannot be written.
    Error error;
    bool ok = false;
    {
        // For this block only, no file may grow past 4096 bytes, so the 64 KiB value cannot fit in
        // the temporary file; this fails even for root.
        WithFileSizeLimit small(4096);
        // Had the limit not been set, the write would succeed and the test would show nothing.
        ASSERT_TRUE(small.limited());
        ok = d->setString("big", std::string(64 * 1024, 'x'), &error);
    }

    EXPECT_FALSE(ok);
    EXPECT_EQ(error.domain, UserDefaults::ErrorDomain);
    EXPECT_NE(error.code, 0);
    EXPECT_FALSE(error.localizedDescription.empty());
    // No rename happened, so the old file is unchanged byte for byte.
    EXPECT_EQ(fileContents(path), before);
    int entries = 0;
    for (auto& e : fs::directory_iterator(dir_))
        (void)e, ++entries;
    EXPECT_EQ(entries, 1) << "the temporary file must be removed";

    // The value stays in memory and the next good write stores everything.
    EXPECT_EQ(d->stringForKey("big")->size(), 64u * 1024);
    // Without the limit this write succeeds and carries big with it, because every write saves
    // every value.
    ASSERT_TRUE(d->setString("after", "yes"));
    auto onDisk = fileJSON(path);
    EXPECT_EQ(onDisk["keep"], "old value");
    EXPECT_EQ(onDisk["after"], "yes");
    EXPECT_EQ(onDisk["big"].get<std::string>().size(), 64u * 1024);
}

TEST_F(UserDefaultsTest, ALinkedFileIsWrittenThroughItsLinkBesideItsTarget) {
    // Settings kept in a folder of their own, linked from the config folder
    // (relatively, through a second link).
    fs::create_directories(dir_ + "/dotfiles/orvik");
    fs::create_directories(dir_ + "/config/orvik");
    const std::string real = dir_ + "/dotfiles/orvik/defaults.json";
    {
        std::ofstream out(real);
        out << R"({"kept": "yes"})";
    }
    // link.json points relatively into orvik/ and the config link points at link.json, so the real
    // file is reached through two links.
    fs::create_symlink("orvik/defaults.json", dir_ + "/dotfiles/link.json");
    const std::string link = dir_ + "/config/orvik/defaults.json";
    fs::create_symlink(dir_ + "/dotfiles/link.json", link);

    auto d = UserDefaults::userDefaultsWithPath(link);
    EXPECT_EQ(d->stringForKey("kept"), "yes");
    ASSERT_TRUE(d->setString("added", "now"));
    // Both links stay links; only the file at the end of the chain was replaced.
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::is_symlink(dir_ + "/dotfiles/link.json"));
    EXPECT_EQ(fileJSON(real), (nlohmann::json{{"kept", "yes"}, {"added", "now"}}));
    struct stat st {};
    ASSERT_EQ(::lstat(real.c_str(), &st), 0);
    // lstat of the real file: a regular file of mode 0600 with no special bits, owned by the user
    // running the test.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, ::getuid());
    int entries = 0;
    for (auto& e : fs::directory_iterator(dir_ + "/dotfiles/orvik"))
        (void)e, ++entries;
    EXPECT_EQ(entries, 1) << "the temporary file is made beside the target and renamed over it";
    // The config folder holds only the link, so no temporary file was made beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_ + "/config/orvik"), fs::directory_iterator{}), 1);

    // A link whose target is not there yet: the file is made there.
    const std::string dangling = dir_ + "/config/other.json";
    // Resolved from config/, this target lies in dotfiles/new, which does not exist yet and is
    // made by the write.
    fs::create_symlink("../dotfiles/new/other.json", dangling);
    ASSERT_TRUE(UserDefaults::userDefaultsWithPath(dangling)->setString("k", "v"));
    EXPECT_TRUE(fs::is_symlink(dangling));
    EXPECT_EQ(fileJSON(dir_ + "/dotfiles/new/other.json"), (nlohmann::json{{"k", "v"}}));

    // A loop of links is an error, never a file put in the link's place.
    fs::create_symlink("loop-b.json", dir_ + "/config/loop-a.json");
    fs::create_symlink("loop-a.json", dir_ + "/config/loop-b.json");
    // Two links pointing at each other never reach a file, so the write fails instead of putting a
    // file in place of loop-a.
    EXPECT_FALSE(UserDefaults::userDefaultsWithPath(dir_ + "/config/loop-a.json")->setString("k", "v"));
    EXPECT_TRUE(fs::is_symlink(dir_ + "/config/loop-a.json"));
}

TEST_F(UserDefaultsTest, MissingFoldersAreMadeOwnerOnlyWhateverTheUmaskAndExistingOnesKeepTheirModes) {
    // dir_ is set to 0755 so that the check below shows an existing folder keeps its mode.
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    // With a zero umask, new folders and files would get whatever modes they are created with, so
    // 0700 and 0600 below must come from the store itself.
    const mode_t oldMask = ::umask(0);
    const bool written =
        UserDefaults::userDefaultsWithPath(dir_ + "/config/orvik/defaults.json")->setBool("k", true);
    ::umask(oldMask);
    ASSERT_TRUE(written);
    // Returns 07777 when lstat fails, a value no expectation matches, so a missing path fails the
    // test.
    const auto mode = [](const std::string& path) {
        struct stat st {};
        return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777u;
    };
    EXPECT_EQ(mode(dir_ + "/config"), 0700u);
    EXPECT_EQ(mode(dir_ + "/config/orvik"), 0700u);
    EXPECT_EQ(mode(dir_ + "/config/orvik/defaults.json"), 0600u);
    EXPECT_EQ(mode(dir_), 0755u);

    // Folders removed under a running store are made again by its next
    // write, which keeps every value; one that cannot be made fails the
    // write, saying why.
    auto store = UserDefaults::userDefaultsWithPath(dir_ + "/config/orvik/defaults.json");
    // The store object stays alive while its folders are deleted under it.
    fs::remove_all(dir_ + "/config");
    ASSERT_TRUE(store->setString("other", "v"));
    EXPECT_EQ(mode(dir_ + "/config"), 0700u);
    EXPECT_EQ(mode(dir_ + "/config/orvik"), 0700u);
    EXPECT_EQ(nlohmann::json::parse(fileContents(dir_ + "/config/orvik/defaults.json")),
              (nlohmann::json{{"k", true}, {"other", "v"}}));
    fs::remove_all(dir_ + "/config");
    ASSERT_TRUE(fs::create_directory(dir_ + "/config"));
    // config is now 0500, so orvik cannot be made inside it.
    ASSERT_EQ(::chmod((dir_ + "/config").c_str(), 0500), 0);
    Error error;
    {
        // Root would make the folder despite 0500; with the override dropped it fails with EACCES,
        // as for a user.
        WithoutFileModeOverride asUser;
        EXPECT_FALSE(store->setBool("k", false, &error));
    }
    EXPECT_EQ(error.code, EACCES);
    // The message must name the folder as the part that failed.
    EXPECT_NE(error.localizedDescription.find("folder"), std::string::npos) << error.localizedDescription;
    ASSERT_EQ(::chmod((dir_ + "/config").c_str(), 0700), 0);
    // Once the folder is writable again, the next write succeeds with both values.
    ASSERT_TRUE(store->setBool("k", false));
    EXPECT_EQ(nlohmann::json::parse(fileContents(dir_ + "/config/orvik/defaults.json")),
              (nlohmann::json{{"k", false}, {"other", "v"}}));
}

TEST_F(UserDefaultsTest, ADamagedFileIsKeptAsideNotOverwritten) {
    const std::string path = dir_ + "/defaults.json";
    {
        std::ofstream out(path);
        // Cut short, so the text is not valid JSON.
        out << "{\"known_hosts\": [1, 2"; // cut short
    }
    // Drains notices left by earlier tests.
    UserNotices::take();
    // Loading moves the damaged file aside under a name starting path.damaged- and posts exactly
    // one notice naming it.
    auto d = UserDefaults::userDefaultsWithPath(path);
    // The user is told where it went.
    auto notices = UserNotices::take();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].messageText, "The preferences were damaged and have been set aside");
    EXPECT_NE(notices[0].informativeText.find(path + ".damaged-"), std::string::npos);
    EXPECT_FALSE(d->objectForKey("known_hosts"));
    // The write makes a fresh file at the path; the damaged copy beside it keeps its bytes.
    ASSERT_TRUE(d->setBool("auto_launch", true));
    bool found = false;
    for (auto& e : fs::directory_iterator(dir_)) {
        if (e.path().filename().string().rfind("defaults.json.damaged-", 0) == 0) {
            found = true;
            EXPECT_EQ(fileContents(e.path().string()), "{\"known_hosts\": [1, 2");
        }
    }
    EXPECT_TRUE(found);
}

// A store that cannot be read is never written over: the run keeps its
// changes in memory and the user is told. Root reads past modes, so the
// mode-000 case drops that power for the loading thread.
TEST_F(UserDefaultsTest, AFileThatCannotBeReadIsNeverWrittenOver) {
    const std::string stored = R"({"orvik_profiles": ["every server"], "known_hosts": ["every host"]})";
    const std::string unreadable = dir_ + "/unreadable.json";
    {
        std::ofstream out(unreadable);
        out << stored;
    }
    // Mode 000: unreadable by a user, though root still reads it unless WithoutFileModeOverride
    // drops that power.
    ASSERT_EQ(::chmod(unreadable.c_str(), 0), 0);
    const std::string folder = dir_ + "/folder.json";
    // A folder at the store's path cannot be read as a file, and its contents must survive.
    ASSERT_TRUE(fs::create_directory(folder));
    {
        std::ofstream inside(folder + "/kept");
        inside << "kept";
    }
    // A FIFO must not hold the launch either (nobody ever writes into it).
    const std::string fifo = dir_ + "/fifo.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    // Drains earlier notices so that exactly these three loads are counted.
    UserNotices::take();
    std::vector<std::shared_ptr<UserDefaults>> stores;
    {
        // Only loading runs with the override dropped; the writes below fail because the store is
        // read-only for this run, not because of any mode.
        WithoutFileModeOverride asAUser;
        for (const std::string& path : {unreadable, folder, fifo})
            stores.push_back(UserDefaults::userDefaultsWithPath(path));
    }
    const auto notices = UserNotices::take();
    // One notice per store, posted in load order, so notices[i] belongs to stores[i].
    ASSERT_EQ(notices.size(), 3u);
    for (std::size_t i = 0; i < stores.size(); ++i) {
        auto& d = *stores[i];
        SCOPED_TRACE(d.path());
        EXPECT_EQ(d.dictionaryRepresentation(), nlohmann::json::object()) << "it starts empty";
        // The first write of a launch (the last connected server) fails and
        // says why, and the value stays for this run.
        Error error;
        // The store refuses every write for this run, yet it keeps the value in memory, as the
        // next check shows.
        EXPECT_FALSE(d.setString("last_connected", "alpha", &error));
        EXPECT_EQ(error.domain, UserDefaults::ErrorDomain);
        EXPECT_NE(error.localizedDescription.find("could not be read"), std::string::npos);
        EXPECT_EQ(d.stringForKey("last_connected"), "alpha");
        EXPECT_EQ(notices[i].messageText, "The preferences could not be read");
        // The path appears quoted, followed by the cause in parentheses.
        EXPECT_NE(notices[i].informativeText.find("\u201c" + d.path() + "\u201d could not be read ("),
                  std::string::npos);
        EXPECT_NE(notices[i].informativeText.find("changes made now are not saved"), std::string::npos);
    }
    // The cause differs by case: a permission error for the mode-000 file, a folder for the
    // folder; the FIFO's cause is not checked.
    EXPECT_NE(notices[0].informativeText.find("Permission denied"), std::string::npos);
    EXPECT_NE(notices[1].informativeText.find("it is a folder"), std::string::npos);

    // Every one is as it was, byte for byte, and nothing was put beside them.
    struct stat st {};
    ASSERT_EQ(::stat(unreadable.c_str(), &st), 0);
    // Still mode 000, so loading changed nothing on the file.
    EXPECT_EQ(st.st_mode & 07777, 0u);
    ::chmod(unreadable.c_str(), 0600);
    EXPECT_EQ(fileContents(unreadable), stored);
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_EQ(fileContents(folder + "/kept"), "kept");
    EXPECT_TRUE(fs::is_fifo(fifo));
    int entries = 0;
    for (auto& e : fs::directory_iterator(dir_))
        (void)e, ++entries;
    // Only the three originals remain; no temporary or damaged copy was made.
    EXPECT_EQ(entries, 3);
}

// A damaged file that cannot be moved aside (its folder is read-only) is left
// alone the same way.
TEST_F(UserDefaultsTest, ADamagedFileThatCannotBeKeptAsideIsLeftAlone) {
    const std::string folder = dir_ + "/locked";
    ASSERT_TRUE(fs::create_directory(folder));
    const std::string path = folder + "/defaults.json";
    // Valid JSON, but an array rather than an object, so it counts as damaged.
    std::ofstream(path) << "[\"not an object\"]";
    // A 0555 folder lets the file be read, but not renamed aside.
    ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
    UserNotices::take();
    {
        // As root the rename would succeed; with the override dropped it fails as for a user.
        WithoutFileModeOverride asAUser;
        auto d = UserDefaults::userDefaultsWithPath(path);
        Error error;
        // The store is read-only for this run, so the write fails and the reason names the damage.
        EXPECT_FALSE(d->setBool("auto_launch", true, &error));
        EXPECT_NE(error.localizedDescription.find("damaged and could not be kept aside"), std::string::npos);
    }
    ::chmod(folder.c_str(), 0700);
    auto notices = UserNotices::take();
    ASSERT_EQ(notices.size(), 1u);
    // A different message from the set-aside case, since nothing was moved.
    EXPECT_EQ(notices[0].messageText, "The preferences are damaged");
    EXPECT_EQ(fileContents(path), "[\"not an object\"]");
    int entries = 0;
    for (auto& e : fs::directory_iterator(folder))
        (void)e, ++entries;
    // Only the original file: no damaged copy and no temporary file.
    EXPECT_EQ(entries, 1);
}

TEST_F(UserDefaultsTest, ConcurrentWritersThroughTwoHandlesLoseNothing) {
    const std::string path = dir_ + "/defaults.json";
    auto a = UserDefaults::userDefaultsWithPath(path);
    auto b = UserDefaults::userDefaultsWithPath(path);
    std::vector<std::thread> threads;
    // Four threads, two per handle, each write 25 keys t*100+i, giving 100 distinct keys with no
    // overlap.
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            auto& d = t % 2 ? a : b;
            for (int i = 0; i < 25; ++i) {
                // A write and a read that interleave across threads; any lost update would leave
                // fewer than 100 keys on disk.
                d->setInteger(std::to_string(t * 100 + i), i);
                (void)d->integerForKey("0");
            }
        });
    }
    for (auto& th : threads)
        th.join();
    auto onDisk = fileJSON(path);
    EXPECT_EQ(onDisk.size(), 100u);
    // After the last write, memory and disk hold the same values.
    EXPECT_EQ(a->dictionaryRepresentation(), onDisk);
}

} // namespace
