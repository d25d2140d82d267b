// Runs only under with-keyring.sh, which gives it a private session bus and
// gnome-keyring; see CMakeLists.txt.
#include <gtest/gtest.h>

#include <cstdlib>

#include "Dispatch/DrivableMainQueue.h"
#include "Foundation/Error.h"
#include "Halvex/HalvexAuthHelper.h"
#include "Halvex/HalvexPrivateKeyContainer.h"
#include "Halvex/HalvexPrivateKeyModel.h"
#include "Keychain/SecretServiceKeychainBackend.h"
#include "PemvinTestSupport.h"

namespace {

// Skips the test unless the wrapper brought the daemon up in `mode`.
#define REQUIRE_KEYRING(mode)                                                                                \
    do {                                                                                                     \
        if (const char* why = std::getenv("ORVIK_KEYRING_UNAVAILABLE"))                                      \
            GTEST_SKIP() << "Secret Service unavailable: " << why;                                           \
        const char* ready = std::getenv("ORVIK_KEYRING_READY");                                              \
        if (!ready) GTEST_SKIP() << "not started through Halvex/tests/with-keyring.sh";                      \
        ASSERT_STREQ(ready, mode);                                                                           \
    } while (0)

// Fixture for tests that need an unlocked keyring: SetUp skips the test unless the wrapper
// reported "unlocked". Each test gets its own backend, which every helper made in that test
// shares. Each test deletes the items it creates, so the next test starts without them.
class Keyring : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_KEYRING("unlocked"); }
    // Built without arguments, unlike the prompt test below, which passes a timeout.
    std::shared_ptr<KeychainBackend> backend = std::make_shared<SecretServiceKeychainBackend>();
};

TEST_F(Keyring, PasswordItemRoundTrip) {
    auto helper = HalvexAuthHelper::makeWithServer("alpha", 22, "root", false, backend);
    ASSERT_TRUE(helper);
    // A helper whose item has not been stored yet reads an empty token and no persistent
    // reference. This holds only because earlier tests cleaned up after themselves.
    EXPECT_EQ(helper->token(), "");
    EXPECT_FALSE(helper->persistentRef());

    Error error;
    ASSERT_TRUE(helper->setToken("first secret", &error)) << error.recoverySuggestion;
    // A second helper built from the same server, port, user and flag reads what the first one
    // wrote. So an item is found by those values, not by the helper object that wrote it.
    auto again = HalvexAuthHelper::makeWithServer("alpha", 22, "root", false, backend);
    EXPECT_EQ(again->token(), "first secret") << "a second helper addresses the same item";
    // Setting an empty token succeeds but leaves the stored item as it was. Only deleteItem
    // removes an item.
    EXPECT_TRUE(again->setToken(""));
    EXPECT_EQ(helper->token(), "first secret") << "an empty token deletes nothing";
    ASSERT_TRUE(again->setToken("second secret"));
    EXPECT_EQ(helper->token(), "second secret");

    // The label is written as "host:port (user)", as the next check shows, and the description
    // names the kind of item.
    auto attributes = helper->keychain().itemAttributes(helper->account());
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->label, "alpha:22 (root)");
    EXPECT_EQ(attributes->description, "SSH password");
    auto ref = helper->persistentRef();
    ASSERT_TRUE(ref);
    EXPECT_FALSE(ref->empty());

    // Changing only the port, only the user or only the host each addresses a different item, so
    // each of these reads empty.
    EXPECT_EQ(HalvexAuthHelper::makeWithServer("alpha", 2222, "root", false, backend)->token(), "");
    EXPECT_EQ(HalvexAuthHelper::makeWithServer("alpha", 22, "admin", false, backend)->token(), "");
    EXPECT_EQ(HalvexAuthHelper::makeWithServer("beta", 22, "root", false, backend)->token(), "");

    // A delete made through one helper is seen by the other. Deleting the now missing item still
    // returns true.
    EXPECT_TRUE(helper->deleteItem());
    EXPECT_EQ(again->token(), "");
    EXPECT_FALSE(again->persistentRef());
    EXPECT_TRUE(again->deleteItem()) << "deleting a missing item is not a failure";
}

// With the interactive flag set, the helper keeps a separate item beside the password item for the
// same server, port and user.
TEST_F(Keyring, InteractiveAnswersLiveBesideThePassword) {
    auto password = HalvexAuthHelper::makeWithServer("alpha", 22, "root", false, backend);
    auto interactive = HalvexAuthHelper::makeWithServer("alpha", 22, "root", true, backend);
    ASSERT_TRUE(password && interactive);
    ASSERT_TRUE(password->setToken("pw"));
    ASSERT_TRUE(interactive->addAnswers({"one", "two"}, 2));
    // Answers are stored as a JSON array of arrays, one slot per index. Storing at index 2 pads
    // indices 0 and 1 with empty arrays.
    EXPECT_EQ(interactive->token(), R"([[],[],["one","two"]])");
    EXPECT_EQ(password->token(), "pw");
    EXPECT_EQ(interactive->answersAtIndex(2), (std::vector<std::string>{"one", "two"}));
    auto attributes = interactive->keychain().itemAttributes(interactive->account());
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->label, "alpha:22 [root](com.brimble.ssh.interactive)");
    EXPECT_EQ(attributes->description, "SSH interactive information");
    // Deleting the password item leaves the interactive item in place.
    EXPECT_TRUE(password->deleteItem());
    EXPECT_EQ(interactive->answersAtIndex(2), (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(interactive->deleteItem());
}

TEST_F(Keyring, IPv6HostsGetWellFormedItems) {
    auto loopback = HalvexAuthHelper::makeWithServer("::1", 2222, "root", false, backend);
    auto linkLocal = HalvexAuthHelper::makeWithServer("fe80::1%eth0", 22, "root", false, backend);
    ASSERT_TRUE(loopback && linkLocal);
    // In the server URL the IPv6 host is put in brackets. The '%' before the zone name is written
    // as "%25", as URLs require.
    EXPECT_EQ(loopback->keychain().server()->text(), "ssh://[::1]:2222");
    EXPECT_EQ(linkLocal->keychain().server()->text(), "ssh://[fe80::1%25eth0]:22");
    ASSERT_TRUE(loopback->setToken("six"));
    ASSERT_TRUE(linkLocal->setToken("link"));
    EXPECT_EQ(HalvexAuthHelper::makeWithServer("::1", 2222, "root", false, backend)->token(), "six");
    // The same IPv6 host on another port is a different item.
    EXPECT_EQ(HalvexAuthHelper::makeWithServer("::1", 22, "root", false, backend)->token(), "");
    EXPECT_EQ(HalvexAuthHelper::makeWithServer("fe80::1%eth0", 22, "root", false, backend)->token(), "link");

    // A backup record names the host without brackets and restores the item.
    nlohmann::json record = loopback->dictionaryValue();
    // The record keeps the host as the caller gave it, and the port as a number.
    EXPECT_EQ(record["server"], "::1");
    EXPECT_EQ(record["port"], 2222);
    ASSERT_TRUE(loopback->deleteItem());
    // Restoring from the record, with no second argument, recreates the deleted item. The existing
    // helper then reads it again.
    ASSERT_TRUE(HalvexAuthHelper::tryUpdateKeychainWithDictionary(record, nullptr, backend));
    EXPECT_EQ(loopback->token(), "six");
    EXPECT_TRUE(loopback->deleteItem());
    EXPECT_TRUE(linkLocal->deleteItem());
}

TEST_F(Keyring, KeyPassphrasesAreGenericItemsNeverRestoredFromBackups) {
    // The helper is built from a key model, given here an id and a name. Its label becomes "name
    // (id)".
    HalvexPrivateKeyModel key("0123456789abcdef0123456789abcdef01234567", "id_ecdsa");
    auto helper = HalvexAuthHelper::makeWithPrivateKey(key, backend);
    ASSERT_TRUE(helper);
    ASSERT_TRUE(helper->setToken("pass phrase"));
    auto attributes = helper->keychain().itemAttributes(helper->account());
    ASSERT_TRUE(attributes);
    EXPECT_EQ(attributes->label, "id_ecdsa (0123456789abcdef0123456789abcdef01234567)");
    EXPECT_EQ(attributes->description, "SSH identity passhrase");
    nlohmann::json record = helper->dictionaryValue();
    // The record for a key passphrase holds the type "publickey", the identity service, the key id
    // as account, and the token.
    EXPECT_EQ(record, (nlohmann::json{{"type", "publickey"},
                                      {"service", "com.brimble.ssh.identity"},
                                      {"account", key.key_id()},
                                      {"token", "pass phrase"}}));
    ASSERT_TRUE(helper->deleteItem());
    // Restoring a publickey record returns true but writes nothing, so the helper still reads
    // empty.
    EXPECT_TRUE(HalvexAuthHelper::tryUpdateKeychainWithDictionary(record, nullptr, backend));
    EXPECT_EQ(helper->token(), "") << "a publickey record changes nothing";
}

// A window that answers the passphrase sheet with a fixed text.
class ScriptedWindow : public HalvexPrivateKeyWindow {
public:
    // The text written into every passphrase request.
    std::string answer;
    // Errors the store reports through the window are kept here, so a test can check that none
    // occurred.
    std::vector<Error> errors;
    void chooseFiles(const OpenPanel&,
                     std::function<void(long, std::vector<std::string>)> completion) override {
        // Completes at once with 0 and no files.
        completion(0, {});
    }
    long askPassphrase(const PassphraseSheet&, std::string& passphrase) override {
        passphrase = answer;
        // Returns 1000 on every call. The store test expects the passphrase to be accepted with
        // this result.
        return 1000;
    }
    void showError(const Error& error) override { errors.push_back(error); }
};

// Makes an RSA key in PEM format, encrypted with a known passphrase, using ssh-keygen. The test
// goes on only if the tool exits with status 0.
TEST_F(Keyring, StoreKeepsKeyPassphrasesInTheKeyring) {
    PemvinTempDir dir;
    std::string key = dir.file("id_rsa");
    int status = 0;
    pemvinTestRun(
        {"ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-m", "PEM", "-N", "keyring pass", "-f", key},
        &status);
    ASSERT_EQ(status, 0);
    HalvexPrivateKeyContainer store(dir.file("store"), dir.file("old"), backend);
    Error error;
    auto id = store.importAtPath(key, &error);
    ASSERT_TRUE(id) << error.localizedDescription;
    // The test refreshes the cache after each change before it reads models from the store.
    store.refreshCache();
    ASSERT_TRUE(store.privateKeyWithId(*id));
    // An imported key does not start out with its passphrase in the keychain.
    EXPECT_FALSE(store.privateKeyWithId(*id)->in_keychain());

    ScriptedWindow window;
    window.answer = "keyring pass";
    // The window gives the same passphrase ssh-keygen used. After this the model is marked
    // encrypted and in the keychain, and no error was shown.
    ASSERT_TRUE(store.storePassphraseToKeychainForPrivateKeyId(*id, window));
    EXPECT_TRUE(window.errors.empty());
    store.refreshCache();
    auto model = store.privateKeyWithId(*id);
    ASSERT_TRUE(model);
    EXPECT_TRUE(model->encrypted());
    EXPECT_TRUE(model->in_keychain());
    // A fresh helper built from the model finds the stored passphrase.
    EXPECT_EQ(HalvexAuthHelper::makeWithPrivateKey(*model, backend)->token(), "keyring pass");

    // Removing the passphrase through the store leaves nothing for a new helper to read.
    EXPECT_TRUE(store.removePassphraseFromKeychainForPrivateKeyId(*id));
    EXPECT_EQ(HalvexAuthHelper::makeWithPrivateKey(*model, backend)->token(), "");
}

// Under --locked there is no unlocked collection and no prompt can be shown.
TEST(KeyringLocked, FailedWritesAreReportedAsFailures) {
    // Runs only when the wrapper started the daemon in locked mode.
    REQUIRE_KEYRING("locked");
    auto backend = std::make_shared<SecretServiceKeychainBackend>();
    auto helper = HalvexAuthHelper::makeWithServer("alpha", 22, "root", false, backend);
    ASSERT_TRUE(helper);
    Error error;
    // The write fails with domain "Orvik.Keychain" and a non-empty description. Afterwards nothing
    // can be read.
    EXPECT_FALSE(helper->setToken("secret", &error));
    EXPECT_EQ(error.domain, "Orvik.Keychain");
    EXPECT_FALSE(error.localizedDescription.empty());
    EXPECT_EQ(helper->token(), "");

    auto interactive = HalvexAuthHelper::makeWithServer("alpha", 22, "root", true, backend);
    // Storing interactive answers and restoring from a backup record fail the same way while the
    // keyring is locked.
    EXPECT_FALSE(interactive->addAnswers({"a"}, 0));
    nlohmann::json record = {
        {"type", "password"}, {"server", "alpha"}, {"port", 22}, {"user", "root"}, {"token", "secret"}};
    EXPECT_FALSE(HalvexAuthHelper::tryUpdateKeychainWithDictionary(record, nullptr, backend));
}

// Under --locked with a display (xvfb-run), storing makes the keyring show
// its own prompt, which nobody answers here.
TEST(KeyringPrompt, AStoreWaitingForAPromptKeepsTheMainQueueRunningAndGivesUp) {
    REQUIRE_KEYRING("locked");
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "the keyring's prompt needs a display";
    auto main = std::make_shared<DrivableMainQueue>();
    MainQueue::setMain(main);
    // A 10-second timeout limits how long setToken waits on the prompt nobody answers.
    auto backend = std::make_shared<SecretServiceKeychainBackend>(std::chrono::seconds(10));
    auto helper = HalvexAuthHelper::makeWithServer("alpha", 22, "root", false, backend);
    ASSERT_TRUE(helper);

    // While the store waits on the main thread, the main queue goes on: this
    // block runs, and asks the keychain itself, which answers meanwhile.
    bool ran = false;
    std::optional<Error> lookupError;
    // This block is queued before the store starts. It can run only if the main queue keeps being
    // served while setToken waits. It records the error from its own lookup.
    main->async([&] {
        ran = true;
        Error error;
        (void)helper->keychain().get(helper->account(), &error);
        lookupError = error;
    });
    Error error;
    const bool stored = helper->setToken("secret", &error);
    // The block ran, so the queue was served during the wait.
    EXPECT_TRUE(ran);
    ASSERT_TRUE(lookupError);
    // The lookup must not have timed out behind the waiting store.
    EXPECT_NE(lookupError->code, SecretServiceKeychainBackend::TimedOutError)
        << "a call stuck behind a prompt held up another";
    MainQueue::setMain(nullptr);

    EXPECT_FALSE(stored);
    EXPECT_EQ(error.domain, "Orvik.Keychain");
    // Any other error code means no prompt came up, so the test is skipped rather than failed.
    if (error.code != SecretServiceKeychainBackend::TimedOutError)
        GTEST_SKIP() << "no prompt was shown: " << error.recoverySuggestion;
    // When the wait timed out, these exact texts are reported.
    EXPECT_EQ(error.localizedDescription, "The keychain item could not be stored.");
    EXPECT_EQ(error.recoverySuggestion,
              "The keychain did not answer in time; it may be waiting for a prompt to be answered.");
}

} // namespace
