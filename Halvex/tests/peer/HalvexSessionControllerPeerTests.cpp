// The session controller end to end over the real transport: OpenSSH's sshd
// on loopback (with a throwaway login user) and the libssh server inside this
// binary. Each case compares the controller's session-log lines exactly, in
// order; the transport's own diagnostic lines (libssh's debug and warning
// text, the server's version and cipher) are left out of the comparison.

#include "../SessionControllerTestSupport.h"

#include "Halvex/HalvexAuthHelper.h"
#include "Halvex/HalvexPrivateKeyContainer.h"
#include "HalvexCore/HalvexCoreErrors.h"
#include "Keychain/MemoryKeychainBackend.h"
#include "ScriptedServer.h"
#include "TestPeers.h"
#include "TestServers.h"

#include <gtest/gtest.h>

using namespace controller_test;
using namespace std::chrono_literals;

namespace {

// Folders of the process's private-key store, before anything uses it.
class PeerEnvironment : public testing::Environment {
public:
    // Points the XDG data and config folders at a scratch directory. Because this is a global
    // environment, it runs before any test and before the private-key store is first used. The
    // third argument, 1, replaces any value inherited from the calling shell.
    void SetUp() override {
        setenv("XDG_DATA_HOME", (data_.path + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (data_.path + "/config").c_str(), 1);
    }

private:
    // Owned by the environment object, so the scratch folders last as long as gtest keeps the
    // environment, which is the whole run.
    ScratchDir data_;
};
// Registering at namespace scope makes the call during static initialisation, before
// RUN_ALL_TESTS. gtest takes ownership of the environment, and the pointer is kept only to force
// that call.
[[maybe_unused]] testing::Environment* const environment =
    testing::AddGlobalTestEnvironment(new PeerEnvironment);

// Shared by every case and created lazily, so a run that selects only scripted-server cases never
// starts sshd or creates the login user.
std::unique_ptr<peers::SSHD> gSSHD;
std::unique_ptr<peers::TestUser> gTestUser;

// Started on first use, by the main thread.
peers::SSHD& sshd() {
    // A failed start still leaves the object in gSSHD, so later calls do not try again. Each case
    // detects the failure itself with ASSERT_TRUE(sshd().pid > 0).
    if (!gSSHD) {
        gSSHD = std::make_unique<peers::SSHD>();
        if (!gSSHD->start()) gSSHD->stop();
    }
    return *gSSHD;
}

// Created on first use like sshd(). Cases that need it check testUser().ok before logging in.
peers::TestUser& testUser() {
    if (!gTestUser) gTestUser = std::make_unique<peers::TestUser>();
    return *gTestUser;
}

// Stops the shared peers that were started, when the tests are done.
class PeersCleanup : public testing::Environment {
public:
    // Runs once after all tests. It resets gSSHD before gTestUser, and a peer that was never
    // started stays null, so resetting it does nothing.
    void TearDown() override {
        gSSHD.reset();
        gTestUser.reset();
    }
};
[[maybe_unused]] testing::Environment* const cleanup = testing::AddGlobalTestEnvironment(new PeersCleanup);

// Returns the container id of the key file at `path`. If the import gives no id, it searches the
// cached keys for one whose key_name equals the file's base name. For example, "/tmp/s/id_rsa_enc"
// matches key_name "id_rsa_enc". If both fail, it records a non-fatal failure and returns an empty
// string, which callers reject with ASSERT_FALSE(keyId.empty()).
std::string importKey(const std::string& path) {
    Error error;
    auto id = HalvexPrivateKeyContainer::sharedPrivateKeyContainer().importAtPath(path, &error);
    // The cache is refreshed whether or not the import succeeded, so later calls such as
    // privateKeys() and privateKeyWithId() are made after a refresh.
    HalvexPrivateKeyContainer::sharedPrivateKeyContainer().refreshCache();
    if (!id) {
        // Imported by an earlier case: the same bytes have the same id.
        HalvexPrivateKeyContainer::sharedPrivateKeyContainer().refreshCache();
        // Compares with the text after the last '/'. If the path has no '/', rfind gives npos,
        // npos + 1 wraps to 0, and the whole path is compared.
        for (auto& [keyId, model] : HalvexPrivateKeyContainer::sharedPrivateKeyContainer().privateKeys())
            if (model->key_name() == path.substr(path.rfind('/') + 1)) return keyId;
        ADD_FAILURE() << "import failed: " << error.localizedDescription;
        return {};
    }
    return *id;
}

// Each case gets a fresh main queue, keychain, alert presenter, preferences and prompter, and all
// controllers created within one case share them.
class ControllerPeer : public ::testing::Test {
protected:
    // Installs the process-wide main queue, keychain backend and alert presenter before creating
    // the controller. TearDown uninstalls them in the reverse order. The prompter is tied to the
    // same drivable main queue.
    void SetUp() override {
        main = std::make_shared<DrivableMainQueue>();
        MainQueue::setMain(main);
        keychain = std::make_shared<MemoryKeychainBackend>();
        KeychainBackend::setShared(keychain);
        presenter = std::make_shared<ScriptedAlertPresenter>();
        HalvexAlertPresenter::setSharedPresenter(presenter);
        prefs = scratchPreferences(dir, "defaults");
        prompter = std::make_shared<ScriptedPrompter>(main);
        controller = makeController();
    }
    // Turns off a controller that is still set and drives the main queue for up to 20 s until it
    // reports Idle. It then drops the controller and drains the queue while the shared presenter,
    // keychain and main queue are still installed, and only then clears them.
    void TearDown() override {
        if (controller) {
            controller->turnOff();
            main->runUntil([&] { return controller->statusCode() == HalvexSessionStatusIdle; }, 20s);
        }
        controller.reset();
        main->runUntilIdle();
        HalvexAlertPresenter::setSharedPresenter(nullptr);
        KeychainBackend::setShared(nullptr);
        MainQueue::setMain(nullptr);
    }

    std::shared_ptr<HalvexSessionController> makeController() {
        auto c = std::make_shared<HalvexSessionController>();
        c->setSsh_host("127.0.0.1");
        c->setPreferences(prefs);
        c->setSecretPrompter(prompter);
        c->connection_timeout = 10;
        return c;
    }
    // Sets the port, the login name and the ordered list of authentication methods the controller
    // offers.
    void useServer(uint16_t port, const std::string& user,
                   std::vector<std::shared_ptr<HalvexAuthMethodModel>> methods) {
        controller->setSsh_port(port);
        controller->ssh_user = user;
        controller->setAuth_methods(std::move(methods));
    }
    // Drives the main queue until the status equals `status`, or returns false once `limit` has
    // passed. The status is re-read on each check, so the wait ends as soon as the controller gets
    // there.
    bool waitStatus(std::int64_t status, std::chrono::seconds limit = 30s) {
        return main->runUntil([&] { return controller->statusCode() == status; }, limit);
    }
    // Connects and waits for the attempt to end in `status`.
    bool connectUntil(std::int64_t status) {
        // If turnOn refuses, there is no attempt to wait for.
        if (!controller->turnOn()) return false;
        return waitStatus(status);
    }
    // The controller's lines, without the transport's diagnostics.
    std::vector<std::string> ownLines() {
        std::vector<std::string> out;
        for (auto& line : sessionLines(*controller)) {
            // Each prefix test uses rfind(prefix, 0), which matches only at position 0, so these
            // checks are "starts with".
            if (line.rfind("debug: ", 0) == 0) continue;
            // The server's version and cipher lines depend on the peer, so they are left out.
            if (line.rfind("info: Remote software version ", 0) == 0 || line.rfind("info: Cipher ", 0) == 0)
                continue;
            // Warnings are dropped except the two the cases compare: the host key being added and
            // the connection failing to open.
            if (line.rfind("warn: ", 0) == 0 && line.rfind("warn: Permanently added ", 0) != 0 &&
                line.rfind("warn: Could not open connection", 0) != 0)
                continue;
            // The transport names the address it dials right after the command.
            if (!out.empty() && out.back().rfind("info: Command: ", 0) == 0 &&
                line.rfind("info: Connecting to ", 0) == 0)
                continue;
            out.push_back(line);
        }
        return out;
    }
    // The two lines every attempt starts with. The Command line uses the controller's
    // description(), so it follows the current host, port and user.
    std::vector<std::string> opening(uint16_t port) {
        return {"info: Connecting to 127.0.0.1 port " + std::to_string(port),
                "info: Command: " + controller->description()};
    }
    // The line logged when a new ssh-ed25519 host key is accepted for 127.0.0.1.
    std::string trusted(const std::string& fingerprint) {
        return "warn: Permanently added the ssh-ed25519 host key '" + fingerprint +
               "' for '127.0.0.1' to the list of known hosts";
    }
    std::string authenticated(uint16_t port) {
        return "info: Authenticated to 127.0.0.1 ([127.0.0.1]:" + std::to_string(port) + ")";
    }
    // Concatenates the parts in the order given, so expected logs can be built from opening() plus
    // the case-specific lines.
    static std::vector<std::string> join(std::initializer_list<std::vector<std::string>> parts) {
        std::vector<std::string> out;
        for (auto& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    }

    // Declared first, so it is destroyed after all the other members. The preferences file made
    // from it in SetUp is therefore still there while the controller and prefs are torn down.
    ScratchDir dir;
    std::shared_ptr<DrivableMainQueue> main;
    std::shared_ptr<MemoryKeychainBackend> keychain;
    std::shared_ptr<ScriptedAlertPresenter> presenter;
    std::shared_ptr<HalvexPreferences> prefs;
    std::shared_ptr<ScriptedPrompter> prompter;
    std::shared_ptr<HalvexSessionController> controller;
};

// Shorthands for the three method factories. Each call produces a method model for an auth_methods
// list, and the list order is the profile's order.
const auto password = HalvexAuthMethodModel::sharedPasswordAutheMethod;
const auto publickey = HalvexAuthMethodModel::sharedPublickeyAutheMethod;
const auto interactive = HalvexAuthMethodModel::sharedInteractiveAutheMethod;

// The first login trusts the new host, asks for the password and remembers it. The second login,
// with a new controller, gets no alert and no prompt because the known host and the keychain item
// are found.
TEST_F(ControllerPeer, NewHostIsTrustedAndStoredAndARememberedPasswordIsReused) {
    ASSERT_TRUE(sshd().pid > 0);
    ASSERT_TRUE(testUser().ok);
    const uint16_t port = sshd().port;
    useServer(port, testUser().name, {password()});
    // SecondButton accepts the new host key here, as the "Permanently added" line and the stored
    // known host show. The refused-key case answers FirstButton.
    presenter->answer({HalvexAlertPresenter::SecondButton});
    // The trailing true ticks the remember box, so after the login succeeds the password is
    // expected in the keychain.
    prompter->responses.push_back(ScriptedPrompter::ok({testUser().password}, true));
    // On failure, the last log line is printed, which usually names the step that failed.
    ASSERT_TRUE(connectUntil(HalvexSessionStatusAuthenticated)) << sessionLines(*controller).back();

    const std::string fingerprint = sshd().hostKeyFingerprint();
    EXPECT_EQ(
        ownLines(),
        join({opening(port),
              {trusted(fingerprint), "info: Connection established",
               "info: Authentication that can continue: publickey, password, keyboard-interactive",
               "info: Authenticating with “password” method", "info: Could not find password in keychain",
               authenticated(port), "info: Password was remembered to keychain"}}));
    ASSERT_EQ(presenter->taken().size(), 1u);
    EXPECT_EQ(presenter->taken()[0].informativeText, "The fingerprint of host key is\n" + fingerprint +
                                                         " [ssh-ed25519]\n\nDo you trust the host with this "
                                                         "fingerprint?");
    ASSERT_EQ(prefs->knownHosts().size(), 1u);
    EXPECT_EQ(prefs->knownHosts()[0]->host_ip, "127.0.0.1");
    EXPECT_EQ(prefs->knownHosts()[0]->port(), port);
    // Reads back the remembered password through the helper for host, port and user, which shows
    // it was stored under that triple.
    EXPECT_EQ(HalvexAuthHelper::makeWithServer("127.0.0.1", port, testUser().name)->token(),
              testUser().password);

    // Only the lines logged after this point are compared for the turn-off. For example, if 8
    // lines came before, lines[8] onward must be exactly the two disconnect lines.
    const auto before = ownLines().size();
    ASSERT_TRUE(controller->turnOff());
    ASSERT_TRUE(waitStatus(HalvexSessionStatusIdle));
    auto lines = ownLines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(before), lines.end()),
              (std::vector<std::string>{"info: Disconnecting…", "info: Disconnected from server"}));
    EXPECT_FALSE(controller->lastError());

    // Again: the known key passes unasked and the stored password is used.
    controller = makeController();
    useServer(port, testUser().name, {password()});
    ASSERT_TRUE(connectUntil(HalvexSessionStatusAuthenticated));
    EXPECT_EQ(ownLines(),
              join({opening(port),
                    {"info: Connection established",
                     "info: Authentication that can continue: publickey, password, keyboard-interactive",
                     "info: Authenticating with “password” method",
                     "info: Password for remote host is found in keychain", authenticated(port)}}));
    // Both counts still equal 1 from the first login, which shows the second login neither alerted
    // nor prompted.
    EXPECT_EQ(presenter->taken().size(), 1u);
    EXPECT_EQ(prompter->requests.size(), 1u);
}

// A known host stored with a different key must be refused with the changed-key alert. The stored
// key is kept, and the controller ends Idle with HostKeyRefused and makes no further attempt.
TEST_F(ControllerPeer, AChangedHostKeyIsRefused) {
    ASSERT_TRUE(sshd().pid > 0);
    const uint16_t port = sshd().port;
    HalvexKnownHostModel stored("127.0.0.1", port, "127.0.0.1");
    // Another server's key.
    stored.setHost_key("AAAAC3NzaC1lZDI1NTE5AAAAIP3/WV2P2yHvE04ndtW4IUZT034vH7Gn3rIBWZ2QJZFU");
    stored.setHost_key_type(0);
    prefs->addKnownHost(stored);
    useServer(port, "root", {publickey()});
    // Passes either when the wait reaches Idle or when turnOn refused and the controller is
    // already Idle.
    ASSERT_TRUE(connectUntil(HalvexSessionStatusIdle) || controller->statusCode() == HalvexSessionStatusIdle);
    ASSERT_TRUE(controller->lastError());
    EXPECT_EQ(controller->lastError()->code, HalvexCoreErrorHostKeyRefused);
    const std::string fingerprint = sshd().hostKeyFingerprint();
    EXPECT_EQ(ownLines(),
              join({opening(port),
                    {"error: Failed to renew the ssh-ed25519 host key '" + fingerprint + "' for '127.0.0.1'",
                     "error: " + controller->lastError()->localizedDescription,
                     "info: Disconnected from server"}}));
    ASSERT_EQ(presenter->taken().size(), 1u);
    EXPECT_EQ(presenter->taken()[0].messageText, "REMOTE HOST KEY HAS CHANGED!");
    EXPECT_EQ(prefs->knownHosts()[0]->host_key(), stored.host_key());
    // The predicate is never true, so this just runs the queue for 100 ms, giving any scheduled
    // retry time to show in the status.
    main->runUntil([] { return false; }, 100ms);
    EXPECT_EQ(controller->statusCode(), HalvexSessionStatusIdle) << "a refused key is not retried";
}

// The known host is seeded from sshd's public key file so no trust alert appears. A line
// "ssh-ed25519 AAAA… comment" loses its first 12 characters ("ssh-ed25519 "), and the rest is cut
// at the next space, leaving only the key.
TEST_F(ControllerPeer, PublicKeyWithPassphraseIsStoredOnlyWhenRight) {
    ASSERT_TRUE(sshd().pid > 0);
    const uint16_t port = sshd().port;
    const std::string keyId = importKey(sshd().dir.path + "/id_rsa_enc");
    ASSERT_FALSE(keyId.empty());
    prefs->addKnownHost([&] {
        HalvexKnownHostModel h("127.0.0.1", port, "127.0.0.1");
        std::string key = peers::readFile(sshd().dir.path + "/host_ed25519.pub").substr(12);
        h.setHost_key(key.substr(0, key.find(' ')));
        h.setHost_key_type(0);
        return h;
    }());

    // A wrong passphrase ends the attempt and is not kept.
    useServer(port, "root", {publickey()});
    controller->private_key = keyId;
    // Set to 0 here, as in the descriptor case, where every failure is expected to end at Idle.
    // The retry case sets 1 and sees WaitingToRetry.
    controller->connection_attempts = 0;
    prompter->responses.push_back(ScriptedPrompter::ok({"not the passphrase"}, true));
    ASSERT_TRUE(controller->turnOn());
    // Waits for the error first, then for Idle, so the log is complete before it is compared.
    ASSERT_TRUE(main->runUntil([&] { return controller->lastError().has_value(); }, 30s));
    ASSERT_TRUE(waitStatus(HalvexSessionStatusIdle));
    // The wrong passphrase was answered with the box ticked, yet nothing is stored, because
    // storing happens only after the key works.
    EXPECT_TRUE(keychain->items().empty());
    EXPECT_EQ(ownLines(),
              join({opening(port),
                    {"info: Connection established",
                     "info: Authentication that can continue: publickey, password, keyboard-interactive",
                     "info: Authenticating with “publickey” method",
                     "info: Could not find passphrase for private key (id_rsa_enc) in keychain",
                     "error: " + controller->lastError()->localizedDescription,
                     "info: Disconnected from server"}}));
    EXPECT_EQ(prompter->requests.size(), 1u) << "asked once although two readers tried the key";

    // Second attempt with the right passphrase, on a fresh controller and log. It reuses the same
    // key id and keychain.
    controller = makeController();
    useServer(port, "root", {publickey()});
    controller->private_key = keyId;
    prompter->responses.push_back(ScriptedPrompter::ok({sshd().passphrase}, true));
    ASSERT_TRUE(connectUntil(HalvexSessionStatusAuthenticated)) << sessionLines(*controller).back();
    EXPECT_EQ(ownLines(),
              join({opening(port),
                    {"info: Connection established",
                     "info: Authentication that can continue: publickey, password, keyboard-interactive",
                     "info: Authenticating with “publickey” method",
                     "info: Could not find passphrase for private key (id_rsa_enc) in keychain",
                     authenticated(port),
                     "info: Passphrase for private key (id_rsa_enc) was remembered to keychain"}}));
    EXPECT_EQ(prompter->requests.back(), HalvexSecretPromptRequest::passphrase("id_rsa_enc"));
    auto model = HalvexPrivateKeyContainer::sharedPrivateKeyContainer().privateKeyWithId(keyId);
    ASSERT_TRUE(model);
    // The passphrase is stored against the private key model rather than the host, so the helper
    // is built from the model.
    EXPECT_EQ(HalvexAuthHelper::makeWithPrivateKey(*model)->token(), sshd().passphrase);
}

// A second sshd that requires a public key followed by keyboard-interactive. The profile lists
// interactive first, but the controller follows what the server allows at each step. This sshd
// lives only for this case.
TEST_F(ControllerPeer, TwoFactorPublicKeyThenKeyboardInteractiveInTheProfilesOrder) {
    ASSERT_TRUE(testUser().ok);
    peers::SSHD twoFactor;
    ASSERT_TRUE(twoFactor.start("AuthenticationMethods publickey,keyboard-interactive\n"));
    const uint16_t port = twoFactor.port;
    // The store holds keys by content, so a second sshd's key is a new file.
    const std::string keyId = importKey(twoFactor.dir.path + "/id_ed25519");
    ASSERT_FALSE(keyId.empty());
    useServer(port, testUser().name, {interactive(), publickey()});
    controller->private_key = keyId;
    // Keyboard-interactive first in the profile, but the server allows only
    // the public key at first.
    presenter->answer({HalvexAlertPresenter::SecondButton});
    // Answered with the remember box unticked, so the keychain must stay empty.
    prompter->responses.push_back(ScriptedPrompter::ok({testUser().password}, false));
    ASSERT_TRUE(connectUntil(HalvexSessionStatusAuthenticated)) << sessionLines(*controller).back();
    EXPECT_EQ(ownLines(),
              join({opening(port),
                    {trusted(twoFactor.hostKeyFingerprint()), "info: Connection established",
                     "info: Authentication that can continue: publickey",
                     "info: Authenticating with “publickey” method",
                     "info: Partial success. Authentication that can continue: keyboard-interactive",
                     "info: Authenticating with “keyboard-interactive” method",
                     "info: Remote host prompts following information:\nPassword: ",
                     "info: Could not find interactive information [0] in keychain", authenticated(port)}}));
    // Only one prompt reaches the prompter: the request for the single "Password: " field, which
    // is not echoed.
    ASSERT_EQ(prompter->requests.size(), 1u) << "the round without prompts is not shown";
    ASSERT_EQ(prompter->requests[0].fields.size(), 1u);
    EXPECT_FALSE(prompter->requests[0].fields[0].echo);
    EXPECT_TRUE(keychain->items().empty()) << "not asked to remember";
    // Turned off and waited for while the local sshd still runs; it is destroyed when the case
    // returns.
    controller->turnOff();
    ASSERT_TRUE(waitStatus(HalvexSessionStatusIdle));
}

// Cancel with text typed and the box ticked fails the login with an authentication error. The
// controller does not retry, and the typed text is not stored.
TEST_F(ControllerPeer, CancelInThePasswordPromptEndsTheLoginWithoutRetry) {
    ASSERT_TRUE(sshd().pid > 0);
    ASSERT_TRUE(testUser().ok);
    const uint16_t port = sshd().port;
    useServer(port, testUser().name, {password()});
    presenter->answer({HalvexAlertPresenter::SecondButton});
    // The first field false marks Cancel, so the typed value and the ticked box must have no
    // effect.
    prompter->responses.push_back({false, {"typed"}, true}); // Cancel, box ticked
    ASSERT_TRUE(controller->turnOn());
    ASSERT_TRUE(main->runUntil([&] { return controller->lastError().has_value(); }, 30s));
    ASSERT_TRUE(waitStatus(HalvexSessionStatusIdle));
    EXPECT_EQ(controller->lastError()->code, HalvexCoreErrorAuthentication);
    EXPECT_EQ(
        ownLines(),
        join(
            {opening(port),
             {trusted(sshd().hostKeyFingerprint()), "info: Connection established",
              "info: Authentication that can continue: publickey, password, keyboard-interactive",
              "info: Authenticating with “password” method", "info: Could not find password in keychain",
              "error: " + controller->lastError()->localizedDescription, "info: Disconnected from server"}}));
    EXPECT_TRUE(keychain->items().empty());
    // Runs the queue for 100 ms more to show that the status stays Idle after the cancel.
    main->runUntil([] { return false; }, 100ms);
    EXPECT_EQ(controller->statusCode(), HalvexSessionStatusIdle);
}

// The in-process libssh server asks for a password and then two keyboard-interactive answers. The
// password is remembered as soon as the first factor partly succeeds, before the second factor
// starts.
TEST_F(ControllerPeer, PasswordThenTwoPromptsAgainstTheScriptedServer) {
    ScriptedServer server(ScriptedServer::Script::PasswordThenInteractive);
    const uint16_t port = server.port;
    useServer(port, "tester", {password(), interactive()});
    presenter->answer({HalvexAlertPresenter::SecondButton});
    prompter->responses.push_back(ScriptedPrompter::ok({"first-factor"}, true));
    prompter->responses.push_back(ScriptedPrompter::ok({"424242", "blue"}, false));
    ASSERT_TRUE(connectUntil(HalvexSessionStatusAuthenticated)) << sessionLines(*controller).back();
    auto lines = ownLines();
    ASSERT_GE(lines.size(), 3u);
    // Index 2 follows the two opening lines. The server's key is new on each run, so its line is
    // taken from the log and only its prefix is checked.
    const std::string hostKey = lines[2]; // a fresh key per server
    EXPECT_EQ(hostKey.rfind("warn: Permanently added the ssh-ed25519 host key 'SHA256:", 0), 0u) << hostKey;
    EXPECT_EQ(
        lines,
        join({opening(port),
              {hostKey, "info: Connection established",
               std::string("info: Issue banner:\n") + ScriptedServer::kBanner,
               "info: Authentication that can continue: password",
               "info: Authenticating with “password” method", "info: Could not find password in keychain",
               "info: Partial success. Authentication that can continue: keyboard-interactive",
               "info: Password was remembered to keychain",
               "info: Authenticating with “keyboard-interactive” method",
               "info: Remote host prompts following information:\nOne-time code: \nFavourite colour: ",
               "info: Could not find interactive information [0] in keychain", authenticated(port)}}));
    ASSERT_EQ(prompter->requests.size(), 2u);
    // The second request carries the server's name, instruction and both fields. The one-time code
    // is hidden and the colour is echoed.
    EXPECT_EQ(prompter->requests[1],
              HalvexSecretPromptRequest::interactive(
                  "127.0.0.1", port, "tester", "Second factor", "Answer both questions.",
                  {{"One-time code: ", false}, {"Favourite colour: ", true}}));
    EXPECT_EQ(HalvexAuthHelper::makeWithServer("127.0.0.1", port, "tester")->token(), "first-factor");
    EXPECT_TRUE(server.seen().authenticated);
}

// sshd drops a login that is not done within four seconds. The first answer takes six seconds, so
// that attempt fails, and connection_attempts = 1 allows one retry, which the second answer
// completes.
TEST_F(ControllerPeer, ARetryReallyWaitsThreeSeconds) {
    ASSERT_TRUE(testUser().ok);
    // sshd drops a login that takes longer than four seconds (room for a
    // loaded machine's handshake); the retry logs in.
    peers::SSHD slow;
    ASSERT_TRUE(slow.start("LoginGraceTime 4\n"));
    const uint16_t port = slow.port;
    useServer(port, testUser().name, {password()});
    controller->connection_attempts = 1;
    controller->strict_hostkey_checking = false;
    presenter->answer({HalvexAlertPresenter::SecondButton});
    int asked = 0;
    // Counts the calls, so the first prompt answers late and the retry's prompt answers at once
    // with the real password.
    prompter->answer = [&](const HalvexSecretPromptRequest&) -> HalvexSecretPromptResponse {
        if (++asked == 1) {
            // The user takes their time; the main thread stays responsive.
            main->runUntil([] { return false; }, 6s);
            return ScriptedPrompter::ok({"too late"}, true);
        }
        return ScriptedPrompter::ok({testUser().password}, false);
    };
    ASSERT_TRUE(controller->turnOn());
    ASSERT_TRUE(waitStatus(HalvexSessionStatusWaitingToRetry));
    // Timed from WaitingToRetry to Connecting. 2900 ms leaves 100 ms of slack under the three
    // seconds the log announces.
    const auto waitStart = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitStatus(HalvexSessionStatusConnecting, 30s));
    // Only the lower bound is the behaviour; a loaded machine may add any delay.
    EXPECT_GE(std::chrono::steady_clock::now() - waitStart, 2900ms);
    ASSERT_TRUE(waitStatus(HalvexSessionStatusAuthenticated)) << sessionLines(*controller).back();
    EXPECT_EQ(asked, 2);
    // "too late" was answered with the box ticked, but that login was dropped, so nothing is
    // stored. The second answer does not tick the box.
    EXPECT_TRUE(keychain->items().empty()) << "the password of the dropped login is not kept";

    auto lines = ownLines();
    // The retry line must follow the disconnect of the dropped login, and after it comes a
    // complete new attempt that is not asked to trust the host again.
    const auto retry =
        std::find(lines.begin(), lines.end(), "info: Connection failed, retry after 3 seconds…");
    ASSERT_NE(retry, lines.end());
    EXPECT_EQ(*(retry - 1), "info: Disconnected from server");
    EXPECT_EQ(std::vector<std::string>(retry + 1, lines.end()),
              join({opening(port),
                    {"info: Connection established",
                     "info: Authentication that can continue: publickey, password, keyboard-interactive",
                     "info: Authenticating with “password” method",
                     "info: Could not find password in keychain", authenticated(port)}}));
    controller->turnOff();
    ASSERT_TRUE(waitStatus(HalvexSessionStatusIdle));
}

// However a connection ends, it leaves no descriptor in the process: turned
// off, timed out, its host key refused, its login cancelled, failed, or turned
// off while the password prompt is open. (Sessions of earlier cases may still
// be letting go of theirs: the count may fall below the baseline, never rise
// above it.)
TEST_F(ControllerPeer, EveryWayAConnectionEndsGivesItsDescriptorsBack) {
    ASSERT_TRUE(sshd().pid > 0);
    ASSERT_TRUE(testUser().ok);
    const uint16_t port = sshd().port;
    uint16_t silentPort = 0;
    // A loopback listener that accepts but never speaks, used by the time-out case. It is open
    // before the baseline is taken, so it counts in the baseline.
    const int silent = peers::listenLoopback(silentPort);
    ASSERT_GE(silent, 0);
    const std::string user = testUser().name;
    struct Case {
        const char* what;
        std::function<void()> prepare;
        // The status at which the controller is turned off; Idle: the
        // connection ends by itself.
        std::int64_t reached;
    };
    // Cases share the fixture's preferences. Once the second case accepts the host key, the
    // remaining cases against sshd see a known host and get no alert.
    const std::vector<Case> cases = {
        {"a refused host key", [&] { presenter->answer({HalvexAlertPresenter::FirstButton}); },
         HalvexSessionStatusIdle},
        {"turned off once logged in",
         [&] {
             presenter->answer({HalvexAlertPresenter::SecondButton});
             prompter->responses.push_back(ScriptedPrompter::ok({testUser().password}, false));
         },
         HalvexSessionStatusAuthenticated},
        {"a time-out against a server that never speaks",
         [&] {
             // Switches to the silent listener with a one-second timeout, so the attempt ends
             // without ever reaching authentication.
             controller->setSsh_port(silentPort);
             controller->connection_timeout = 1;
         },
         HalvexSessionStatusIdle},
        {"Cancel in the password prompt",
         [&] {
             prompter->responses.push_back({false, {}, false});
         },
         HalvexSessionStatusIdle},
        {"a wrong password", [&] { prompter->responses.push_back(ScriptedPrompter::ok({"wrong"}, false)); },
         HalvexSessionStatusIdle},
        {"turned off while the password prompt is open",
         [&] {
             prompter->holdOpen = true;
             // Turns the controller off from inside the open prompt, while the prompt is held
             // open.
             prompter->onOpen = [&] { controller->turnOff(); };
         },
         HalvexSessionStatusIdle},
    };
    // Taken before the first case, so every case must return to the same count.
    const int baseline = peers::descriptorCount();
    for (const auto& c : cases) {
        controller = makeController();
        useServer(port, user, {password()});
        controller->connection_attempts = 0;
        c.prepare();
        ASSERT_TRUE(controller->turnOn()) << c.what;
        // Only the logged-in case is turned off by the test. The others end on their own.
        if (c.reached != HalvexSessionStatusIdle) {
            ASSERT_TRUE(waitStatus(c.reached)) << c.what << ": " << sessionLines(*controller).back();
            controller->turnOff();
        }
        ASSERT_TRUE(main->runUntil(
            [&] { return controller->statusCode() == HalvexSessionStatusIdle && !controller->session(); },
            30s))
            << c.what;
        // Cleared after each case, so the hold-open and turn-off hooks apply only to the case that
        // set them.
        prompter->holdOpen = false;
        prompter->onOpen = nullptr;
        // ssh_port may be empty. For the time-out case this checks the silent listener's port,
        // since prepare changed it.
        EXPECT_EQ(peers::connectionsTo(static_cast<uint16_t>(controller->ssh_port.value_or(0))), 0)
            << c.what << ": the socket outlives the connection";
        controller.reset();
        // The check is "at most the baseline", so descriptors still being released from earlier
        // sessions can only lower the count.
        EXPECT_TRUE(main->runUntil([&] { return peers::descriptorCount() <= baseline; }, 30s))
            << c.what << ": " << peers::descriptorCount() << " descriptors, " << baseline << " before";
    }
    ::close(silent);
}

} // namespace
