/*
 * Tests the private-key store: a folder of key files (folder 0700, files 0600), a cache of parsed
 * keys keyed by each file's SHA-1 digest, and passphrases kept through the auth helper in an
 * in-memory keychain. Test keys are made once per suite with ssh-keygen into a shared temporary
 * folder, and each test gets its own store folders and backend. Imports copy files in but reach
 * the cache only at refreshCache(), which the tests of deletion and duplicates rely on. Other
 * tests cover renames, refused and unreadable files, the size limit at refresh, migration from the
 * older folder, the open-panel and passphrase flow through a scripted window, the model's
 * dictionary and archive forms, and that a reader running at the same time never sees a partial
 * copy.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "Foundation/Error.h"
#include "Foundation/KeyedArchiver.h"
#include "Foundation/KeyedUnarchiver.h"
#include "Foundation/UserNotices.h"
#include "Halvex/HalvexAuthHelper.h"
#include "Halvex/HalvexPrivateKeyContainer.h"
#include "Keychain/MemoryKeychainBackend.h"
#include "PemvinTestSupport.h"
#include "TempHomeEnvironment.h"
#include "WithoutFileModeOverride.h"

namespace fs = std::filesystem;

namespace {

// Every test of this binary runs with HOME and XDG_DATA_HOME in a temporary
// folder, so that the shared store never touches the real ones.
TempHomeEnvironment* const tempHome = new TempHomeEnvironment;
// gtest takes ownership of the environment and runs its setup before the first test, which is why
// the raw new above is never deleted here.
[[maybe_unused]] auto* const registered = ::testing::AddGlobalTestEnvironment(tempHome);

// Uses lstat, so a symlink reports its own mode. Permission and special bits are kept (07777); a
// path that cannot be stat'ed gives 0.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
}

// Names are sorted so that listings compare equal whatever order the directory returns them in.
std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Scripted answers to the store's questions, with a log of what was asked.
class ScriptedWindow : public HalvexPrivateKeyWindow {
public:
    // Response passed to the panel's completion; tests set 0 or 1.
    long panelResponse = 1;
    std::vector<std::string> panelPaths;
    // Each sheet takes the front answer; with none left it returns 1001, which StoringPassphrases
    // uses as cancel.
    std::vector<std::pair<long, std::string>> passphraseAnswers; // response, text
    std::vector<std::string> log;
    std::vector<Error> errors;
    OpenPanel lastPanel;
    PassphraseSheet lastSheet;

    // Calls done before returning, so importPrivateKeys finishes within the call in these tests.
    void chooseFiles(const OpenPanel& panel,
                     std::function<void(long, std::vector<std::string>)> done) override {
        lastPanel = panel;
        log.push_back("panel");
        done(panelResponse, panelPaths);
    }
    // Logs "sheet" before answering, so tests can check that a sheet was shown and in what order
    // relative to errors.
    long askPassphrase(const PassphraseSheet& sheet, std::string& passphrase) override {
        lastSheet = sheet;
        log.push_back("sheet");
        if (passphraseAnswers.empty()) return 1001;
        auto [response, text] = passphraseAnswers.front();
        passphraseAnswers.erase(passphraseAnswers.begin());
        passphrase = text;
        return response;
    }
    // Errors are logged in order with sheets and panels and also kept whole for their text.
    void showError(const Error& error) override {
        log.push_back("error");
        errors.push_back(error);
    }
};

class PrivateKeyStore : public ::testing::Test {
protected:
    // Makes the keys once for the whole suite: two without passphrase, one with "locked pass", and
    // a text file that is not a key.
    static void SetUpTestSuite() {
        keys = std::make_unique<PemvinTempDir>();
        generate("id_rsa", {"-t", "rsa", "-b", "2048"}, "");
        generate("id_ecdsa", {"-t", "ecdsa", "-b", "256"}, "");
        generate("id_locked", {"-t", "ecdsa", "-b", "384"}, "locked pass");
        pemvinWriteFile(keys->file("notes.txt"), "not a key at all\n");
    }
    static void TearDownTestSuite() { keys.reset(); }
    static void generate(const std::string& name, std::vector<std::string> type,
                         const std::string& passphrase) {
        std::vector<std::string> argv = {"ssh-keygen", "-q",       "-m", "PEM",
                                         "-N",         passphrase, "-f", keys->file(name)};
        argv.insert(argv.begin() + 1, type.begin(), type.end());
        int status = 0;
        pemvinTestRun(argv, &status);
        ASSERT_EQ(status, 0) << name;
    }
    static std::string key(const std::string& name) { return keys->file(name); }

    // Each test gets a new store whose current and older folders are under its own temporary
    // folder, with the test's backend for passphrases.
    void SetUp() override {
        store = std::make_unique<HalvexPrivateKeyContainer>(dir.file("data/orvik/identities"),
                                                            dir.file("data/orvik/.ssh/identities"), backend);
    }
    // The path the store uses for a key of that name.
    std::string inStore(const std::string& name) const { return store->pathForKeyName(name); }
    // The first field of sha1sum's output: the hex digest that the store uses as a key id.
    std::string sha1(const std::string& path) {
        std::string out = pemvinTestRun({"sha1sum", path});
        return out.substr(0, out.find(' '));
    }

    // Shared by every test of the suite; made in SetUpTestSuite and freed in TearDownTestSuite.
    static std::unique_ptr<PemvinTempDir> keys;
    PemvinTempDir dir;
    std::shared_ptr<MemoryKeychainBackend> backend = std::make_shared<MemoryKeychainBackend>();
    std::unique_ptr<HalvexPrivateKeyContainer> store;
};
std::unique_ptr<PemvinTempDir> PrivateKeyStore::keys;

// Folders are made 0700 and imported files 0600.
TEST_F(PrivateKeyStore, FolderIsPrivateAndImportedFilesAre0600) {
    EXPECT_EQ(modeOf(store->containerURL()), 0700u);
    // The intermediate folder the store created is made private as well.
    EXPECT_EQ(modeOf(dir.file("data/orvik")), 0700u) << "intermediate folders are made private too";

    // Even with a permissive umask and a world-readable source.
    chmod(key("id_rsa").c_str(), 0644);
    // umask 0 and a 0644 source show that the copy's mode is set explicitly.
    mode_t old = umask(0);
    Error error;
    auto id = store->importAtPath(key("id_rsa"), &error);
    umask(old);
    ASSERT_TRUE(id) << error.localizedDescription;
    // A key id is the SHA-1 of the file's bytes.
    EXPECT_EQ(*id, sha1(key("id_rsa")));
    EXPECT_EQ(modeOf(inStore("id_rsa")), 0600u);
    EXPECT_EQ(pemvinReadFile(inStore("id_rsa")), pemvinReadFile(key("id_rsa")));
    EXPECT_TRUE(fs::exists(key("id_rsa"))) << "imports copy, never move";

    // A folder made too open is tightened again.
    chmod(store->containerURL().c_str(), 0755);
    // Constructing a store over an existing folder tightens its mode again.
    HalvexPrivateKeyContainer again(store->containerURL(), store->obsoletedContainerURL(), backend);
    EXPECT_EQ(modeOf(store->containerURL()), 0700u);
}

// Import picks the first free name of the form "name (n)" and never overwrites an existing file.
TEST_F(PrivateKeyStore, NameClashesCountUpAndTheCacheFollowsTheFile) {
    pemvinWriteFile(inStore("id_rsa"), "occupied");
    pemvinWriteFile(inStore("id_rsa (1)"), "occupied too");
    Error error;
    auto id = store->importAtPath(key("id_rsa"), &error);
    ASSERT_TRUE(id) << error.localizedDescription;
    EXPECT_EQ(pemvinReadFile(inStore("id_rsa")), "occupied");
    EXPECT_EQ(pemvinReadFile(inStore("id_rsa (1)")), "occupied too");
    // Importing does not touch the cache; refreshCache() reads the folder.
    EXPECT_TRUE(store->privateKeys().empty()) << "a new key enters the cache only at the next refresh";
    store->refreshCache();
    auto model = store->privateKeyWithId(*id);
    ASSERT_TRUE(model);
    // id_rsa and "id_rsa (1)" are taken, so the copy is "id_rsa (2)".
    EXPECT_EQ(model->key_name(), "id_rsa (2)");
    EXPECT_FALSE(model->encrypted());
    EXPECT_EQ(store->privateKeys().size(), 1u) << "text files are not keys";
}

// A file URL is decoded (%20 becomes a space) and imported like a path.
TEST_F(PrivateKeyStore, FileURLsImportLikePaths) {
    std::string spaced = dir.file("my key");
    fs::copy_file(key("id_ecdsa"), spaced);
    Error error;
    auto id = store->importAtURL("file://" + dir.file("my%20key"), &error);
    ASSERT_TRUE(id) << error.localizedDescription;
    EXPECT_TRUE(fs::exists(inStore("my key")));
    // Refused with EINVAL: another scheme, a relative file URL, a plain path and an encoded NUL
    // byte.
    for (const std::string& bad : {std::string("https://example.com/id_rsa"), std::string("file://relative"),
                                   std::string("/plain/path"), "file://" + dir.file("x%00y")}) {
        error = Error();
        EXPECT_FALSE(store->importAtURL(bad, &error)) << bad;
        EXPECT_EQ(error.code, EINVAL) << bad;
    }
}

// Duplicates are found by comparing digests with the cache, so a copy is refused only once the
// first one has been cached.
TEST_F(PrivateKeyStore, IdenticalKeysAreRefusedOnceCached) {
    auto first = store->importAtPath(key("id_ecdsa"), nullptr);
    ASSERT_TRUE(first);
    // Not cached yet: the second copy is taken under a new name.
    auto second = store->importAtPath(key("id_ecdsa"), nullptr);
    ASSERT_TRUE(second);
    // The same bytes give the same id.
    EXPECT_EQ(*first, *second);
    EXPECT_TRUE(fs::exists(inStore("id_ecdsa (1)")));
    // The duplicate file is removed so that only one copy is left for the refresh.
    ASSERT_TRUE(fs::remove(inStore("id_ecdsa (1)")));

    store->refreshCache();
    Error error;
    // Now cached, the digest matches and the import is refused, naming the cached key.
    EXPECT_FALSE(store->importAtPath(key("id_ecdsa"), &error));
    EXPECT_EQ(error, Error("Halvex.PrivateKey.Importer", -1, "Failed to import private key",
                           "A identical private key \u201cid_ecdsa\u201d has been found during importing."));
    // Nothing was added by the refused import.
    EXPECT_EQ(listing(store->containerURL()), std::vector<std::string>{"id_ecdsa"});
}

// Importing needs no passphrase; the model records that the key is encrypted.
TEST_F(PrivateKeyStore, EncryptedKeysImportWithoutAPassphrase) {
    auto id = store->importAtPath(key("id_locked"), nullptr);
    ASSERT_TRUE(id);
    store->refreshCache();
    auto model = store->privateKeyWithId(*id);
    ASSERT_TRUE(model);
    EXPECT_TRUE(model->encrypted());
    EXPECT_FALSE(model->in_keychain());

    // With its passphrase in the keychain, validation says so.
    ASSERT_TRUE(HalvexAuthHelper::makeWithPrivateKey(*model, backend)->setToken("locked pass"));
    // Starts with a non-empty error to show that a valid key resets it.
    Error error("x", 1);
    // Validation finds the passphrase in the keychain and sets in_keychain on the model.
    EXPECT_TRUE(store->validatePrivateKey(*model, &error));
    EXPECT_EQ(error, Error()) << "a valid key clears the error";
    EXPECT_TRUE(model->encrypted());
    EXPECT_TRUE(model->in_keychain());
}

// A file no reader accepts is refused and no copy is left in the folder.
TEST_F(PrivateKeyStore, FilesThatAreNotKeysLeaveNothingBehind) {
    Error error;
    EXPECT_FALSE(store->importAtPath(key("notes.txt"), &error));
    // Refused by both readers: the transport's, the last one asked, says why.
    EXPECT_EQ(error.domain, "Halvex.Core");
    EXPECT_EQ(error.code, 1008);
    EXPECT_TRUE(error.localizedDescription.starts_with("Could not parse private key"))
        << error.localizedDescription;
    // The file named is the one the user picked, not the store's copy.
    const std::string told = error.localizedDescription + "\n" + error.recoverySuggestion;
    EXPECT_EQ(told.find(store->containerURL()), std::string::npos) << told;
    // The message names the path the user gave, never the store folder.
    EXPECT_NE(told.find(key("notes.txt")), std::string::npos) << told;
    EXPECT_TRUE(listing(store->containerURL()).empty());

    HalvexPrivateKeyModel noId("", "whatever");
    // A model with an empty id does not validate.
    EXPECT_FALSE(store->validatePrivateKey(noId, nullptr));
}

// FIFOs, folders, devices and missing paths are refused without any open that could block.
TEST_F(PrivateKeyStore, OnlyRegularFilesAreImportedAndNothingBlocks) {
    std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    fs::create_directories(dir.file("folder"));
    // Run on another thread so that a blocking open fails the test instead of
    // hanging it.
    auto result = std::async(std::launch::async, [&] {
        std::vector<std::optional<Error>> errors;
        for (const std::string& path :
             {fifo, dir.file("folder"), std::string("/dev/null"), dir.file("absent")}) {
            Error error;
            errors.push_back(store->importAtPath(path, &error) ? std::nullopt : std::optional<Error>(error));
        }
        return errors;
    });
    // A bound of 20 seconds turns a blocked open into a failure instead of a hang.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "an import blocked";
    auto errors = result.get();
    for (const auto& error : errors) {
        ASSERT_TRUE(error) << "a non-regular file was imported";
        EXPECT_FALSE(error->localizedDescription.empty());
    }
    // FIFO gives EINVAL, folder EISDIR, missing path ENOENT; /dev/null is only checked for a
    // non-empty message.
    EXPECT_EQ(errors[0]->code, EINVAL);
    EXPECT_EQ(errors[1]->code, EISDIR);
    EXPECT_EQ(errors[3]->code, ENOENT);
    EXPECT_TRUE(listing(store->containerURL()).empty());
    fs::remove(fifo);
}

// Refresh takes only regular files directly in the folder, hidden ones included; subfolders,
// symlinks, FIFOs and non-keys are skipped.
TEST_F(PrivateKeyStore, RefreshLooksAtRegularFilesDirectlyInTheFolder) {
    fs::copy_file(key("id_rsa"), inStore(".hidden_rsa"));
    fs::create_directories(inStore("sub"));
    fs::copy_file(key("id_ecdsa"), inStore("sub/id_ecdsa"));
    fs::create_symlink(key("id_locked"), inStore("link"));
    ASSERT_EQ(mkfifo(inStore("fifo").c_str(), 0600), 0);
    pemvinWriteFile(inStore("junk"), "junk");

    std::vector<bool> told;
    {
        // The third argument asks for a notice before the change as well as after; the token is
        // dropped at the end of the block, ending observation.
        auto token = store->addObserver(
            "privateKeys", [&](const std::string&, bool prior) { told.push_back(prior); }, true);
        store->refreshCache();
    }
    store->refreshCache();
    // One refresh gave a prior notice and an after notice; the second refresh came after the token
    // was dropped and adds nothing.
    EXPECT_EQ(told, (std::vector<bool>{true, false}));

    auto keys = store->privateKeys();
    ASSERT_EQ(keys.size(), 1u);
    // Only the hidden regular key file is cached, under its digest.
    EXPECT_EQ(keys.begin()->second->key_name(), ".hidden_rsa");
    EXPECT_EQ(keys.begin()->first, sha1(key("id_rsa")));
}

// Bytes this process has read so far, whatever the file.
std::uint64_t bytesReadByThisProcess() {
    std::ifstream io("/proc/self/io");
    // The file is pairs of "field: value"; the value is read right after each field name.
    for (std::string field; io >> field;) {
        std::uint64_t value = 0;
        io >> value;
        if (field == "rchar:") return value;
    }
    return 0;
}

// A key followed by a sparse tail up to `size` bytes: its PEM block still
// reads as a key.
void writePaddedKey(const std::string& key, const std::string& path, off_t size) {
    // truncate extends the file with a sparse run of zero bytes after the PEM block.
    pemvinWriteFile(path, pemvinReadFile(key));
    ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

TEST_F(PrivateKeyStore, FilesLargerThanAnyKeyAreSkippedAtRefreshWithoutBeingRead) {
    // The limit is 1 MiB (1048576 bytes): a file of exactly that size is read, while one byte more
    // or 256 MiB is skipped.
    constexpr off_t limit = 1 << 20;
    writePaddedKey(key("id_ecdsa"), inStore("at_the_limit"), limit);
    writePaddedKey(key("id_rsa"), inStore("one_byte_over"), limit + 1);
    writePaddedKey(key("id_locked"), inStore("huge"), off_t(256) << 20);

    const std::uint64_t before = bytesReadByThisProcess();
    store->refreshCache();
    const std::uint64_t read = bytesReadByThisProcess() - before;

    auto keys = store->privateKeys();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys.begin()->second->key_name(), "at_the_limit");
    EXPECT_EQ(keys.begin()->first, sha1(inStore("at_the_limit")));
    // The key at the limit is read (twice: digest and parse); the others not at all.
    EXPECT_LT(read, std::uint64_t(8) << 20);
    // Skipped files are left in the folder.
    EXPECT_EQ(listing(store->containerURL()),
              (std::vector<std::string>{"at_the_limit", "huge", "one_byte_over"}));
}

// A key that cannot be read is skipped and left as it is, a folder that cannot be opened gives an
// empty cache, and each gives one notice.
TEST_F(PrivateKeyStore, KeysAndFoldersThatCannotBeReadAreLeftAloneAndToldOnce) {
    fs::copy_file(key("id_rsa"), inStore("id_rsa"));
    fs::copy_file(key("id_ecdsa"), inStore("locked_out"));
    // Mode 0: no one but a process that overrides file modes can read it.
    ASSERT_EQ(chmod(inStore("locked_out").c_str(), 0), 0);
    UserNotices::take();
    {
        // Root reads past modes; this thread does not while it refreshes.
        WithoutFileModeOverride asAUser;
        store->refreshCache();
        auto keys = store->privateKeys();
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(keys.begin()->second->key_name(), "id_rsa");
        auto notices = UserNotices::take();
        // One notice names the folder and each unreadable file with its reason.
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].messageText, "Some private keys could not be read");
        EXPECT_EQ(
            notices[0].informativeText,
            "In \u201c" + store->containerURL() +
                "\u201d: \u201clocked_out\u201d (Permission denied). They are left as they are; servers "
                "that log in with them cannot use them until they can be read.");
        store->refreshCache();
        EXPECT_TRUE(UserNotices::take().empty()) << "told once, not at every refresh";
    }
    // The unreadable file keeps its mode and its bytes.
    EXPECT_EQ(modeOf(inStore("locked_out")), 0u);
    chmod(inStore("locked_out").c_str(), 0600);
    EXPECT_EQ(pemvinReadFile(inStore("locked_out")), pemvinReadFile(key("id_ecdsa")));
    // Once readable again, it is cached on the next refresh.
    store->refreshCache();
    EXPECT_EQ(store->privateKeys().size(), 2u);

    // With the folder itself at mode 0, the refresh cannot open it.
    ASSERT_EQ(chmod(store->containerURL().c_str(), 0), 0);
    {
        WithoutFileModeOverride asAUser;
        store->refreshCache();
    }
    chmod(store->containerURL().c_str(), 0700);
    EXPECT_TRUE(store->privateKeys().empty());
    auto notices = UserNotices::take();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].messageText, "The private keys could not be read");
    EXPECT_NE(notices[0].informativeText.find(store->containerURL() +
                                              "\u201d could not be opened (Permission denied)"),
              std::string::npos);
    // Nothing was removed from the folder.
    EXPECT_EQ(listing(store->containerURL()), (std::vector<std::string>{"id_rsa", "locked_out"}));
}

// renamePrivateKey returns an error only on failure; an empty result means success.
TEST_F(PrivateKeyStore, RenamesNeverOverwriteOrEscapeTheFolder) {
    auto rsa = store->importAtPath(key("id_rsa"), nullptr);
    auto ec = store->importAtPath(key("id_ecdsa"), nullptr);
    ASSERT_TRUE(rsa && ec);
    std::string rsaBytes = pemvinReadFile(inStore("id_rsa"));
    std::string ecBytes = pemvinReadFile(inStore("id_ecdsa"));

    struct stat before {};
    ::stat(inStore("id_rsa").c_str(), &before);
    // Renaming to the same name succeeds without touching the file, so its inode is the same
    // afterwards.
    EXPECT_FALSE(store->renamePrivateKey("id_rsa", "id_rsa"));
    struct stat after {};
    ::stat(inStore("id_rsa").c_str(), &after);
    EXPECT_EQ(before.st_ino, after.st_ino);

    // Refused with EINVAL: separators, ".", "..", any name containing "..", an empty name and
    // absolute paths.
    for (const char* bad : {"a/b", "..", "x..y", "../escape", "", ".", "/etc/passwd"}) {
        auto error = store->renamePrivateKey("id_rsa", bad);
        ASSERT_TRUE(error) << bad;
        EXPECT_EQ(error->code, EINVAL);
    }
    // A source name holding "../" is refused as well.
    EXPECT_TRUE(store->renamePrivateKey("../id_rsa", "stolen"));

    // A clash is refused with EEXIST, and both files keep their bytes.
    auto clash = store->renamePrivateKey("id_rsa", "id_ecdsa");
    ASSERT_TRUE(clash);
    EXPECT_EQ(clash->code, EEXIST);
    EXPECT_EQ(clash->localizedDescription, "A private key named \u201cid_ecdsa\u201d already exists.");
    EXPECT_EQ(pemvinReadFile(inStore("id_ecdsa")), ecBytes);
    EXPECT_EQ(pemvinReadFile(inStore("id_rsa")), rsaBytes);

    // A successful rename keeps the bytes and the 0600 mode.
    EXPECT_FALSE(store->renamePrivateKey("id_rsa", "work key"));
    EXPECT_EQ(listing(store->containerURL()), (std::vector<std::string>{"id_ecdsa", "work key"}));
    EXPECT_EQ(pemvinReadFile(inStore("work key")), rsaBytes);
    EXPECT_EQ(modeOf(inStore("work key")), 0600u);
    // A missing source is an error.
    EXPECT_TRUE(store->renamePrivateKey("missing", "other"));
}

// Deletion goes by id through the cache: an id not cached removes no file and still succeeds.
TEST_F(PrivateKeyStore, DeletionRemovesOnlyTheCachedKeysFile) {
    auto rsa = store->importAtPath(key("id_rsa"), nullptr);
    auto ec = store->importAtPath(key("id_ecdsa"), nullptr);
    ASSERT_TRUE(rsa && ec);
    EXPECT_FALSE(store->deletePrivateKeyWithId(*rsa)) << "not cached yet: nothing to do";
    EXPECT_TRUE(fs::exists(inStore("id_rsa")));
    store->refreshCache();
    // Once cached, deletion removes the file, yet the cache keeps the entry until the next
    // refresh.
    EXPECT_FALSE(store->deletePrivateKeyWithId(*rsa));
    EXPECT_FALSE(fs::exists(inStore("id_rsa")));
    EXPECT_TRUE(store->privateKeyWithId(*rsa)) << "the cache changes only at the next refresh";
    // Deleting again finds no file, giving ENOENT.
    auto again = store->deletePrivateKeyWithId(*rsa);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->code, ENOENT);
    store->refreshCache();
    EXPECT_FALSE(store->privateKeyWithId(*rsa));
    EXPECT_TRUE(store->privateKeyWithId(*ec));
}

// A passphrase is asked for, checked against the key and only then stored; the model's flags
// follow what happened.
TEST_F(PrivateKeyStore, StoringPassphrases) {
    auto id = store->importAtPath(key("id_locked"), nullptr);
    ASSERT_TRUE(id);
    store->refreshCache();
    auto model = store->privateKeyWithId(*id);
    ASSERT_TRUE(model);
    auto helper = HalvexAuthHelper::makeWithPrivateKey(*model, backend);
    ScriptedWindow window;

    // Unknown ids fail for both store and remove, without asking anything.
    EXPECT_FALSE(store->storePassphraseToKeychainForPrivateKeyId("unknown", window));
    EXPECT_FALSE(store->removePassphraseFromKeychainForPrivateKeyId("unknown"));

    // Cancelled: nothing stored, still a success, asked once.
    window.passphraseAnswers = {{1001, ""}};
    EXPECT_TRUE(store->storePassphraseToKeychainForPrivateKeyId(*id, window));
    EXPECT_EQ(window.log, std::vector<std::string>{"sheet"});
    EXPECT_EQ(window.lastSheet.message, "Enter the passphrase for private key \u201cid_locked\u201d");
    EXPECT_EQ(window.lastSheet.placeholder, "Leave blank for runtime prompt");
    EXPECT_TRUE(model->encrypted());
    EXPECT_FALSE(model->in_keychain());
    EXPECT_TRUE(backend->items().empty());

    // Wrong: the parse error is shown, the keychain stays as it was.
    window.log.clear();
    // Response 1000 with a wrong passphrase: the parse error is shown after the sheet.
    window.passphraseAnswers = {{1000, "wrong pass"}};
    EXPECT_FALSE(store->storePassphraseToKeychainForPrivateKeyId(*id, window));
    EXPECT_EQ(window.log, (std::vector<std::string>{"sheet", "error"}));
    EXPECT_NE(window.errors.back().localizedDescription.find("wrong passphrase"), std::string::npos)
        << window.errors.back().localizedDescription;
    EXPECT_TRUE(backend->items().empty());

    // A keychain that refuses the write is a failure, not a success.
    window.log.clear();
    // The right passphrase with a keychain that refuses writes: failure, an error shown,
    // in_keychain left false.
    backend->setFailWrites(true);
    window.passphraseAnswers = {{1000, "locked pass"}};
    EXPECT_FALSE(store->storePassphraseToKeychainForPrivateKeyId(*id, window));
    EXPECT_EQ(window.log, (std::vector<std::string>{"sheet", "error"}));
    EXPECT_FALSE(model->in_keychain());
    backend->setFailWrites(false);

    // Right: stored; the next time the sheet is not shown.
    window.log.clear();
    window.passphraseAnswers = {{1000, "locked pass"}};
    // model is the cached object itself, so its flags seen here change with the call.
    EXPECT_TRUE(store->storePassphraseToKeychainForPrivateKeyId(*id, window));
    EXPECT_EQ(helper->token(), "locked pass");
    EXPECT_TRUE(model->encrypted());
    EXPECT_TRUE(model->in_keychain());
    window.log.clear();
    // Already in the keychain: the call succeeds without showing a sheet.
    EXPECT_TRUE(store->storePassphraseToKeychainForPrivateKeyId(*id, window));
    EXPECT_TRUE(window.log.empty());

    // Removal deletes the keychain item, so the token reads as empty.
    EXPECT_TRUE(store->removePassphraseFromKeychainForPrivateKeyId(*id));
    EXPECT_EQ(helper->token(), "");
}

// Migration moves key files from the top of the older folder into the store, unless a key with the
// same digest is already cached.
TEST_F(PrivateKeyStore, MigrationMovesKeysAndLeavesTheRest) {
    std::string old = store->obsoletedContainerURL();
    fs::create_directories(old);
    fs::copy_file(key("id_rsa"), old + "/id_rsa");
    fs::copy_file(key("notes.txt"), old + "/notes.txt");
    fs::create_directories(old + "/nested");
    fs::copy_file(key("id_ecdsa"), old + "/nested/id_ecdsa");
    // An identical key already in the store stays where it is.
    auto ec = store->importAtPath(key("id_ecdsa"), nullptr);
    ASSERT_TRUE(ec);
    store->refreshCache();
    // Its digest matches the cached id_ecdsa.
    fs::copy_file(key("id_ecdsa"), old + "/copy_of_ecdsa");

    // The text file, the nested folder and the duplicate stay in the old folder.
    store->migratePrivateKeyContainer();
    EXPECT_EQ(listing(old), (std::vector<std::string>{"copy_of_ecdsa", "nested", "notes.txt"}));
    EXPECT_EQ(listing(store->containerURL()), (std::vector<std::string>{"id_ecdsa", "id_rsa"}));
    // id_rsa is found without a call to refreshCache here.
    EXPECT_TRUE(store->privateKeyWithId(sha1(key("id_rsa"))));
}

// The panel's completion gets the response and the imported models; errors are shown after the
// completion.
TEST_F(PrivateKeyStore, OpenPanelImportsInOrderAndShowsErrorsAfterwards) {
    ScriptedWindow window;
    // Response 0: the completion gets 0 and no models, and nothing is imported.
    window.panelResponse = 0;
    window.panelPaths = {key("id_rsa")};
    std::vector<long> responses;
    std::vector<std::string> names;
    auto completion = [&](long response, std::vector<std::shared_ptr<HalvexPrivateKeyModel>> models) {
        window.log.push_back("completion");
        responses.push_back(response);
        for (auto& m : models)
            names.push_back(m->key_name());
    };
    store->importPrivateKeys(window, completion);
    EXPECT_EQ(responses, std::vector<long>{0});
    EXPECT_TRUE(names.empty());
    EXPECT_TRUE(listing(store->containerURL()).empty());
    EXPECT_EQ(window.lastPanel.title, "Import Private Key files");
    EXPECT_EQ(window.lastPanel.prompt, "Import");
    EXPECT_EQ(window.lastPanel.message, "Please choose private key (aka identity) files:");
    // The panel opens in the .ssh folder of the home.
    EXPECT_TRUE(window.lastPanel.directory.ends_with("/.ssh"));

    window.log.clear();
    window.panelResponse = 1;
    // notes.txt fails in the middle; the two keys are imported in the order chosen.
    window.panelPaths = {key("id_ecdsa"), key("notes.txt"), key("id_rsa")};
    store->importPrivateKeys(window, completion);
    EXPECT_EQ(responses.back(), 1);
    EXPECT_EQ(names, (std::vector<std::string>{"id_ecdsa", "id_rsa"}));
    // The completion runs before the error is shown.
    EXPECT_EQ(window.log, (std::vector<std::string>{"panel", "completion", "error"}));
    // The cache holds both keys right after the panel import.
    EXPECT_EQ(store->privateKeys().size(), 2u);
}

// The shared store lives in the data folder of the temporary environment, and its older folder is
// not under home/.ssh.
TEST(PrivateKeySharedStore, LivesInTheApplicationsDataFolder) {
    auto& shared = HalvexPrivateKeyContainer::sharedPrivateKeyContainer();
    std::string data = tempHome->dir->file("data");
    EXPECT_EQ(shared.containerURL(), data + "/orvik/identities");
    EXPECT_EQ(shared.obsoletedContainerURL(), data + "/orvik/.ssh/identities");
    EXPECT_EQ(modeOf(shared.containerURL()), 0700u);
    EXPECT_FALSE(shared.obsoletedContainerURL().starts_with(tempHome->dir->file("home") + "/.ssh"));
    HalvexPrivateKeyModel model("id", "my key");
    // A model's path is the shared store's folder joined with its current key name.
    EXPECT_EQ(model.absolutePath(), data + "/orvik/identities/my key");
    model.setKey_name("renamed");
    EXPECT_EQ(model.absolutePath(), data + "/orvik/identities/renamed");
}

// Model properties have a fixed order; building from a dictionary ignores unknown keys and takes 0
// and 1 as false and true.
TEST(PrivateKeyModel, DictionaryFormAndArchives) {
    HalvexPrivateKeyModel model("abc", "id_rsa");
    model.setEncrypted(true);
    EXPECT_EQ(model.propertyKeys(),
              (std::vector<std::string>{"key_id", "key_name", "encrypted", "in_keychain"}));
    EXPECT_EQ(model.dictionaryValue(),
              (nlohmann::json{
                  {"key_id", "abc"}, {"key_name", "id_rsa"}, {"encrypted", true}, {"in_keychain", false}}));
    auto loose = MTLModel::modelWithDictionary<HalvexPrivateKeyModel>(
        {{"key_id", "abc"}, {"key_name", "id_rsa"}, {"encrypted", 1}, {"in_keychain", 0}, {"unknown", "x"}});
    ASSERT_TRUE(loose) << "unknown keys are ignored, 0 and 1 are booleans";
    // Equality compares the property values.
    EXPECT_TRUE(*loose == model);
    auto copy = model.copyAs<HalvexPrivateKeyModel>();
    ASSERT_TRUE(copy);
    EXPECT_TRUE(*copy == model);
    // A copy is independent: changing it leaves the original unchanged.
    copy->setIn_keychain(true);
    EXPECT_FALSE(*copy == model);

    // Flags change in place with notices, for views bound to them.
    std::vector<std::string> changed;
    // An empty key observes every property; notices arrive in the order of the setter calls.
    auto token = model.addObserver("", [&](const std::string& key, bool) { changed.push_back(key); });
    model.setIn_keychain(true);
    model.setEncrypted(false);
    EXPECT_EQ(changed, (std::vector<std::string>{"in_keychain", "encrypted"}));

    // Archives under the earlier class name still decode.
    HalvexPrivateKeyModel::registerClasses();
    KvSSHPrivateKey legacy;
    legacy.setKey_id("def");
    legacy.setKey_name("old key");
    nlohmann::json archive = KeyedArchiver::archivedDataWithRootObject(legacy);
    Error error;
    auto decoded = KeyedUnarchiver::unarchiveObjectOfClass<HalvexPrivateKeyModel>(archive, &error);
    ASSERT_TRUE(decoded) << error.localizedDescription;
    EXPECT_EQ(decoded->key_id(), "def");
    EXPECT_EQ(decoded->key_name(), "old key");
}

} // namespace

// A reader of the store (another process refreshing its cache) never finds an
// imported key in part: each copy appears under its name whole.
TEST_F(PrivateKeyStore, AnImportedKeyAppearsInTheStoreWhole) {
    // Size of a full copy, which every regular file the reader sees must have.
    const auto size = static_cast<off_t>(pemvinReadFile(key("id_rsa")).size());
    const std::string folder = store->containerURL();
    std::atomic<bool> done{false};
    std::atomic<long> seen{0}, partial{0};
    // The reader lists the folder again and again, counting each regular file seen and each of the
    // wrong size.
    std::thread reader([&] {
        while (!done.load()) {
            for (const std::string& name : listing(folder)) {
                struct stat st {};
                // Entries that vanished or are not regular files are skipped.
                if (::lstat((folder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
                ++seen;
                if (st.st_size != size) ++partial;
            }
        }
    });
    // Each copy is removed right away and the cache is never refreshed, so every import uses the
    // name id_rsa.
    for (int i = 0; i < 400; ++i) {
        Error error;
        auto id = store->importAtPath(key("id_rsa"), &error);
        EXPECT_TRUE(id) << error.localizedDescription;
        fs::remove(inStore("id_rsa"));
    }
    done.store(true);
    reader.join();
    EXPECT_GT(seen.load(), 0);
    // Any file seen with a size other than the full copy's counts as partial.
    EXPECT_EQ(partial.load(), 0) << "of " << seen.load() << " looks at a copy";
}
