// The transport against OpenSSH's sshd on loopback: logins of every kind,
// host keys, algorithm lists, shell and pty sizes, direct channels, remote
// forwards, the socket options and every proxy type.

#include "HalvexCore/HalvexPrivateKeyParser.h"
#include "HalvexCore/HalvexSessionCore.h"
#include "HalvexCore/HalvexSocketConnector.h"
#include "SessionRecorder.h"
#include "SlowAfterSend.h"
#include "StallingRelay.h"
#include "TestPeers.h"
#include "TestProcesses.h"
#include "TestProxies.h"
#include "TestServers.h"

#include <gtest/gtest.h>

#include <malloc.h>
#include <signal.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <random>
#include <set>
#include <sys/eventfd.h>

using namespace std::chrono_literals;

namespace {

// The processes whose parent is `parent`: sshd's session processes.
std::set<pid_t> childrenOf(pid_t parent) {
    return peers::processesWhere([parent](const peers::ProcessInfo& info) { return info.parent == parent; });
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HEAP_UNMEASURED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HEAP_UNMEASURED 1
#endif

// The bytes the heap has handed out, or nothing where a sanitizer's
// allocator stands in for malloc's.
std::optional<size_t> heapInUse() {
#ifdef HEAP_UNMEASURED
    return std::nullopt;
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

class SSHDTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        sshd = new peers::SSHD();
        if (!sshd->start()) {
            delete sshd;
            sshd = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete user;
        user = nullptr;
        delete sshd;
        sshd = nullptr;
    }
    void SetUp() override { ASSERT_NE(sshd, nullptr) << "sshd did not start"; }

    static peers::TestUser& testUser() {
        if (!user) user = new peers::TestUser();
        return *user;
    }
    static std::string keyPath(const char* name) { return sshd->dir.path + "/" + name; }

    // A session whose delegate logs in as root with the OpenSSH-format key.
    std::shared_ptr<HalvexSession> makeSession(const std::shared_ptr<SessionRecorder>& rec) {
        auto session = HalvexSession::make(rec);
        if (!rec->chooser) rec->chooser = SessionRecorder::keyFile(keyPath("id_ed25519"));
        return session;
    }

    // A session logged in as root with a shell open on it, both recorded.
    struct RootShell {
        std::shared_ptr<SessionRecorder> rec = std::make_shared<SessionRecorder>();
        std::shared_ptr<ChannelRecorder> shellRec = std::make_shared<ChannelRecorder>();
        std::shared_ptr<HalvexSession> session;
        std::shared_ptr<HalvexShellChannel> shell;
    };
    void openRootShell(RootShell& r) {
        r.session = makeSession(r.rec);
        r.session->connectToHost("127.0.0.1", sshd->port, "root", 10);
        ASSERT_TRUE(r.rec->waitAuthenticated());
        r.shell = r.session->openShellChannel("xterm-256color", 80, 24, r.shellRec);
        ASSERT_TRUE(r.shellRec->waitFor([&] { return r.shellRec->opens == 1; }));
    }

    static peers::SSHD* sshd;
    static peers::TestUser* user;
};
peers::SSHD* SSHDTest::sshd = nullptr;
peers::TestUser* SSHDTest::user = nullptr;

using Clock = std::chrono::steady_clock;

long errorCode(const std::optional<Error>& e) {
    return e ? e->code : 0;
}

TEST_F(SSHDTest, PublicKeyLoginWithOpenSSHKeyFileOffersHostKeyFirstAndEndsCleanly) {
    auto rec = std::make_shared<SessionRecorder>();
    std::vector<std::string> infoLines;
    std::mutex logMutex;
    auto session = makeSession(rec);
    std::vector<std::string> debugLines;
    session->setLogDebug([&](const std::string& m) {
        std::lock_guard lock(logMutex);
        debugLines.push_back(m);
    });
    session->setLogInfo([&](const std::string& m) {
        std::lock_guard lock(logMutex);
        infoLines.push_back(m);
    });
    session->connectToHost("127.0.0.1", sshd->port, "root", 10);
    ASSERT_TRUE(rec->waitAuthenticated()) << errorCode(rec->lastError()) << " " << sshd->log();
    EXPECT_EQ(session->hostIP(), "127.0.0.1");
    EXPECT_EQ(session->host(), "127.0.0.1");
    EXPECT_EQ(session->port(), sshd->port);
    {
        std::lock_guard lock(rec->mutex);
        ASSERT_TRUE(rec->hostKey);
        EXPECT_EQ(rec->hostKey->typeName(), "ssh-ed25519");
        EXPECT_EQ(rec->hostKey->fingerprint(), sshd->hostKeyFingerprint());
        // The host key comes before everything else, methods before success.
        ASSERT_GE(rec->log.size(), 4u);
        EXPECT_EQ(rec->log[0], "hostkey");
        EXPECT_EQ(rec->log[1], "connect:127.0.0.1:" + std::to_string(sshd->port));
        EXPECT_EQ(rec->log[2].rfind("methods:", 0), 0u);
        EXPECT_NE(rec->log[2].find("publickey"), std::string::npos);
        EXPECT_EQ(rec->log[3], "authenticated:root");
    }
    // The known host's stored form gives the same key back.
    Error e;
    auto again = HalvexHostKeyParser::parserFromBase64(rec->hostKey->base64(), rec->hostKey->keyType(), &e);
    ASSERT_TRUE(again) << e.localizedDescription;
    EXPECT_EQ(again->fingerprint(), rec->hostKey->fingerprint());

    session->disconnect();
    ASSERT_TRUE(rec->waitDisconnect());
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(rec->disconnectCount(), 1);
    EXPECT_FALSE(rec->lastError()) << rec->lastError()->localizedDescription;
    std::lock_guard lock(logMutex);
    EXPECT_FALSE(debugLines.empty()) << "the debug sink hears libssh's progress";
    auto has = [&](const std::string& text) {
        return std::any_of(infoLines.begin(), infoLines.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    EXPECT_TRUE(has("Connecting to 127.0.0.1 port " + std::to_string(sshd->port)));
    EXPECT_TRUE(has("Remote software version SSH-2.0-OpenSSH"));
    for (auto& l : debugLines)
        EXPECT_EQ(l.find("known_hosts"), std::string::npos) << l;
}

TEST_F(SSHDTest, PublicKeyLoginWithPEMTextAndWithEncryptedPEMFile) {
    {
        auto rec = std::make_shared<SessionRecorder>();
        std::string pem = peers::readFile(keyPath("id_rsa"));
        ASSERT_NE(pem.find("BEGIN RSA PRIVATE KEY"), std::string::npos);
        rec->chooser = [pem](HalvexSession& s, const std::vector<std::string>&,
                             bool) -> std::optional<Error> {
            s.authenticateByPrivateKeyBase64(pem);
            return std::nullopt;
        };
        auto session = makeSession(rec);
        session->connectToHost("127.0.0.1", sshd->port, "root", 10);
        EXPECT_TRUE(rec->waitAuthenticated()) << errorCode(rec->lastError());
        session->disconnect();
        ASSERT_TRUE(rec->waitDisconnect());
        EXPECT_FALSE(rec->lastError());
    }
    {
        auto rec = std::make_shared<SessionRecorder>();
        std::string path = keyPath("id_rsa_enc");
        std::string passphrase = sshd->passphrase;
        std::atomic<int> asked{0};
        rec->chooser = [&](HalvexSession& s, const std::vector<std::string>&, bool) -> std::optional<Error> {
            Error e;
            auto parser = HalvexPrivateKeyParser::parserFromFilePath(
                path,
                [&] {
                    ++asked;
                    return passphrase;
                },
                &e);
            if (!parser) return e;
            s.authenticateByPrivateKeyParser(parser);
            return std::nullopt;
        };
        auto session = makeSession(rec);
        session->connectToHost("127.0.0.1", sshd->port, "root", 10);
        EXPECT_TRUE(rec->waitAuthenticated()) << errorCode(rec->lastError());
        EXPECT_EQ(asked.load(), 1);
        session->disconnect();
        ASSERT_TRUE(rec->waitDisconnect());
    }
}

TEST_F(SSHDTest, KeyThatCannotBeReadEndsWithConfigurationError) {
    auto rec = std::make_shared<SessionRecorder>();
    rec->chooser = [](HalvexSession& s, const std::vector<std::string>&, bool) -> std::optional<Error> {
        s.authenticateByPrivateKeyBase64(
            "-----BEGIN RSA PRIVATE KEY-----\nnot a key\n-----END RSA PRIVATE KEY-----\n");
        return std::nullopt;
    };
    auto session = makeSession(rec);
    session->connectToHost("127.0.0.1", sshd->port, "root", 10);
    ASSERT_TRUE(rec->waitDisconnect());
    EXPECT_EQ(errorCode(rec->lastError()), HalvexCoreErrorConfiguration);
    EXPECT_EQ(rec->lastError()->domain, "Halvex.Core");
}

TEST_F(SSHDTest, PasswordLoginAndWrongPassword) {
    auto& u = testUser();
    ASSERT_TRUE(u.ok) << "could not create the test user";
    for (bool right : {true, false}) {
        auto rec = std::make_shared<SessionRecorder>();
        std::string password = right ? u.password : "wrong";
        rec->chooser = [password](HalvexSession& s, const std::vector<std::string>& methods,
                                  bool) -> std::optional<Error> {
            if (std::find(methods.begin(), methods.end(), "password") == methods.end())
                return Error("test", 1, "no password method");
            s.authenticateByPasswordHandler([password] { return password; });
            return std::nullopt;
        };
        auto session = makeSession(rec);
        session->connectToHost("127.0.0.1", sshd->port, u.name, 10);
        if (right) {
            EXPECT_TRUE(rec->waitAuthenticated()) << errorCode(rec->lastError()) << sshd->log();
            session->disconnect();
            ASSERT_TRUE(rec->waitDisconnect());
            EXPECT_FALSE(rec->lastError());
        } else {
            ASSERT_TRUE(rec->waitDisconnect());
            EXPECT_EQ(errorCode(rec->lastError()), HalvexCoreErrorAuthentication);
            EXPECT_FALSE(rec->authenticated);
        }
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(rec->disconnectCount(), 1);
    }
}

TEST_F(SSHDTest, KeyboardInteractiveLoginAnswersThePromptAndTheEmptyRound) {
    auto& u = testUser();
    ASSERT_TRUE(u.ok);
    auto rec = std::make_shared<SessionRecorder>();
    std::mutex m;
    std::vector<std::vector<HalvexInteractivePrompt>> asked;
    std::string password = u.password;
    rec->chooser = [&, password](HalvexSession& s, const std::vector<std::string>&,
                                 bool) -> std::optional<Error> {
        s.authenticateByInteractiveHandler(
            [&, password](long index, const std::string&, const std::string&,
                          const std::vector<HalvexInteractivePrompt>& prompts) {
                std::lock_guard lock(m);
                EXPECT_EQ(index, static_cast<long>(asked.size()));
                asked.push_back(prompts);
                return std::vector<std::string>{password};
            });
        return std::nullopt;
    };
    auto session = makeSession(rec);
    session->connectToHost("127.0.0.1", sshd->port, u.name, 10);
    ASSERT_TRUE(rec->waitAuthenticated()) << errorCode(rec->lastError()) << sshd->log();
    {
        std::lock_guard lock(m);
        // PAM asks one hidden "Password: "; its empty second round never reaches the handler.
        ASSERT_EQ(asked.size(), 1u);
        ASSERT_EQ(asked[0].size(), 1u);
        EXPECT_NE(asked[0][0].prompt.find("assword"), std::string::npos);
        EXPECT_FALSE(asked[0][0].echo);
    }
    session->disconnect();
    ASSERT_TRUE(rec->waitDisconnect());
}

TEST_F(SSHDTest, RefusedHostKeyEndsWithCodeOneBeforeAuthentication) {
    auto rec = std::make_shared<SessionRecorder>();
    rec->acceptHostKey = false;
    auto session = makeSession(rec);
    session->connectToHost("127.0.0.1", sshd->port, "root", 10);
    ASSERT_TRUE(rec->waitDisconnect());
    EXPECT_EQ(errorCode(rec->lastError()), HalvexCoreErrorHostKeyRefused);
    auto events = rec->events();
    EXPECT_EQ(events, (std::vector<std::string>{"hostkey", "disconnect"}));
}

TEST_F(SSHDTest, UnusableAlgorithmListsEndWithConfigurationError) {
    struct Case {
        std::function<void(HalvexSession&)> set;
        const char* what;
    };
    std::vector<Case> cases = {
        {[](HalvexSession& s) { s.setCiphers("no-such-cipher,another-bogus"); }, "cipher"},
        {[](HalvexSession& s) { s.setKeyExchangeAlgorithms("bogus-kex"); }, "key exchange"},
        {[](HalvexSession& s) { s.setHostKeyAlgorithms("ssh-dss"); }, "host key"},
        // Accepted here, offered by no default sshd: the negotiation fails.
        {[](HalvexSession& s) { s.setCiphers("aes128-cbc"); }, "negotiation"},
    };
    for (auto& c : cases) {
        auto rec = std::make_shared<SessionRecorder>();
        auto session = makeSession(rec);
        c.set(*session);
        session->connectToHost("127.0.0.1", sshd->port, "root", 10);
        ASSERT_TRUE(rec->waitDisconnect()) << c.what;
        EXPECT_EQ(errorCode(rec->lastError()), HalvexCoreErrorConfiguration)
            << c.what << ": " << (rec->lastError() ? rec->lastError()->localizedDescription : "");
        EXPECT_FALSE(rec->authenticated);
    }
    // A list with a usable name works.
    auto rec = std::make_shared<SessionRecorder>();
    auto session = makeSession(rec);
    session->setCiphers("aes128-gcm@openssh.com");
    session->setKeyExchangeAlgorithms("curve25519-sha256");
    session->setEnableCompression(true);
    session->connectToHost("127.0.0.1", sshd->port, "root", 10);
    EXPECT_TRUE(rec->waitAuthenticated());
    session->disconnect();
    ASSERT_TRUE(rec->waitDisconnect());
}

TEST_F(SSHDTest, ShellPtyFollowsResizes) {
    auto rec = std::make_shared<SessionRecorder>();
    auto shellRec = std::make_shared<ChannelRecorder>();
    std::shared_ptr<HalvexShellChannel> shell;
    std::mutex m;
    rec->onAuthenticated = [&](HalvexSession& s) {
        std::lock_guard lock(m);
        shell = s.openShellChannel("xterm-256color", 80, 24, shellRec);
        // Asked for while the shell is still opening: applied once it is open.
        shell->changePtySize(90, 33);
    };
    auto session = makeSession(rec);
    session->connectToHost("127.0.0.1", sshd->port, "root", 10);
    ASSERT_TRUE(rec->waitAuthenticated());
    ASSERT_TRUE(shellRec->waitFor([&] { return shellRec->opens == 1; }));
    std::shared_ptr<HalvexShellChannel> ch;
    {
        std::lock_guard lock(m);
        ch = shell;
    }
    EXPECT_TRUE(ch->isOpen());
    EXPECT_EQ(ch->session(), session);
    ch->writeData("stty size; echo 'mark'1\n");
    EXPECT_TRUE(shellRec->waitFor([&] { return shellRec->out.find("33 90\r\nmark1") != std::string::npos; }))
        << shellRec->out;
    ASSERT_EQ(shellRec->resizes.size(), 1u);
    EXPECT_FALSE(shellRec->resizes[0].failed);
    ch->changePtySize(100, 30);
    ASSERT_TRUE(shellRec->waitFor([&] { return shellRec->resizes.size() == 2; }));
    EXPECT_FALSE(shellRec->resizes[1].failed);
    EXPECT_EQ(shellRec->resizes[1].columns, 100);
    EXPECT_EQ(shellRec->resizes[1].rows, 30);
    ch->writeData("stty size; echo 'mark'2\n");
    EXPECT_TRUE(shellRec->waitFor([&] { return shellRec->out.find("30 100\r\nmark2") != std::string::npos; }))
        << shellRec->out;
    ch->changePtySize(132, 43);
    ch->writeData("stty size; echo 'mark'3\n");
    EXPECT_TRUE(shellRec->waitFor([&] { return shellRec->out.find("43 132\r\nmark3") != std::string::npos; }))
        << shellRec->out;
    // The shell ends: its last output comes, the channel closes without an
    // error, and the session ends with code 1 (no retry), its connection
    // and the server's session process gone.
    const std::set<pid_t> serverSessions = childrenOf(sshd->pid);
    EXPECT_FALSE(serverSessions.empty());
    ch->writeData("echo 'last'words; exit\n");
    ASSERT_TRUE(rec->waitDisconnect());
    EXPECT_NE(shellRec->out.find("lastwords"), std::string::npos) << shellRec->out;
    EXPECT_EQ(shellRec->closes, 1);
    EXPECT_FALSE(shellRec->closeError);
    EXPECT_FALSE(ch->isOpen());
    ASSERT_TRUE(rec->lastError());
    EXPECT_EQ(rec->lastError()->code, HalvexCoreErrorShellEnded);
    EXPECT_EQ(peers::connectionsTo(sshd->port), 0);
    EXPECT_TRUE(peers::pollUntil([&] { return childrenOf(sshd->pid).empty(); }, 5s))
        << "the server's session process is still there";
    EXPECT_EQ(rec->disconnectCount(), 1);
}

// A shell whose output ends before the shell does (it lets go of its
// terminal, then runs on a while): sshd sends the EOF then, and how the
// shell ended only once it has. The shell has ended all the same: the
// session ends with code 1, not held open by a channel closed on the EOF.
TEST_F(SSHDTest, AShellThatLetsGoOfItsTerminalBeforeItExitsEndsTheSession) {
    RootShell r;
    ASSERT_NO_FATAL_FAILURE(openRootShell(r));
    auto& [rec, shellRec, session, shell] = r;
    shell->writeData("echo 'let'go; exec sh -c 'exec </dev/null >/dev/null 2>&1; sleep 1; exit 3'\n");
    ASSERT_TRUE(rec->waitDisconnect(15s)) << "the session stays: " << shellRec->out;
    EXPECT_NE(shellRec->out.find("letgo"), std::string::npos) << shellRec->out;
    EXPECT_EQ(shellRec->closes, 1);
    EXPECT_FALSE(shellRec->closeError);
    ASSERT_TRUE(rec->lastError());
    EXPECT_EQ(rec->lastError()->code, HalvexCoreErrorShellEnded);
    EXPECT_EQ(peers::connectionsTo(sshd->port), 0);
}

// A large paste to a shell that does not read waits in the channel's queue;
// when the connection drops, the channel ends and lets it go at once, though
// its owner still holds the channel.
TEST_F(SSHDTest, WritesWaitingOnAChannelThatEndsAreLetGo) {
    RootShell r;
    ASSERT_NO_FATAL_FAILURE(openRootShell(r));
    auto& [rec, shellRec, session, shell] = r;
    shell->writeData("echo 'not'reading; exec sleep 60\n");
    ASSERT_TRUE(shellRec->waitFor([&] { return shellRec->out.find("notreading") != std::string::npos; }));
    constexpr size_t kPaste = size_t(64) << 20;
    {
        std::string paste(kPaste, 'p');
        shell->writeData(paste);
    }
    // The server takes no more than its window and pseudo-terminal hold.
    ASSERT_TRUE(peers::pollUntil([&] { return shell->queuedBytes() < kPaste; }, 10s));
    EXPECT_GT(shell->queuedBytes(), kPaste / 2);
    const std::optional<size_t> held = heapInUse();

    for (pid_t server : childrenOf(sshd->pid))
        kill(server, SIGKILL);
    ASSERT_TRUE(rec->waitDisconnect());
    ASSERT_TRUE(shellRec->waitFor([&] { return shellRec->closes == 1; }));
    EXPECT_EQ(shell->queuedBytes(), 0u);
    if (held) {
        EXPECT_LT(*heapInUse() + kPaste / 2, *held) << "the paste is still held";
    }
    shell->writeData("after the end\n");
    EXPECT_EQ(shell->queuedBytes(), 0u);
}

// Closing the shell ourselves is not the shell ending: the session stays.
TEST_F(SSHDTest, AShellWeCloseLeavesTheSessionUp) {
    RootShell r;
    ASSERT_NO_FATAL_FAILURE(openRootShell(r));
    auto& [rec, shellRec, session, shell] = r;
    shell->close();
    ASSERT_TRUE(shellRec->waitFor([&] { return shellRec->closes == 1; }));
    // A second shell still opens on the same session.
    auto again = std::make_shared<ChannelRecorder>();
    auto second = session->openShellChannel("xterm-256color", 80, 24, again);
    ASSERT_TRUE(again->waitFor([&] { return again->opens == 1 || again->closes == 1; }));
    EXPECT_EQ(again->opens, 1);
    EXPECT_EQ(rec->disconnectCount(), 0);
    session->disconnect();
    ASSERT_TRUE(rec->waitDisconnect());
    EXPECT_FALSE(rec->lastError());
}

// A server that will not give a shell, by refusing its session channel or
// its pseudo-terminal: the channel fails with the server's answer, and the
// session ends with it for good (code 1), its connection gone.
TEST_F(SSHDTest, AShellTheServerRefusesEndsTheSessionForGood) {
    struct Case {
        const char* config;
        const char* reason;
    };
    for (const Case& c : {Case{"Match All\nMaxSessions 0\n", "Could not open a session channel"},
                          Case{"PermitTTY no\n", "The server refused a pseudo-terminal"}}) {
        SCOPED_TRACE(c.config);
        peers::SSHD refusing;
        ASSERT_TRUE(refusing.start(c.config));
        auto rec = std::make_shared<SessionRecorder>();
        rec->chooser = SessionRecorder::keyFile(refusing.dir.path + "/id_ed25519");
        auto shellRec = std::make_shared<ChannelRecorder>();
        auto session = HalvexSession::make(rec);
        session->connectToHost("127.0.0.1", refusing.port, "root", 10);
        ASSERT_TRUE(rec->waitAuthenticated());
        auto shell = session->openShellChannel("xterm-256color", 80, 24, shellRec);
        ASSERT_TRUE(rec->waitDisconnect(15s)) << "the session stays";
        EXPECT_EQ(shellRec->opens, 0);
        EXPECT_EQ(shellRec->closes, 1);
        ASSERT_TRUE(shellRec->closeError);
        EXPECT_EQ(shellRec->closeError->code, HalvexCoreErrorChannel);
        EXPECT_NE(shellRec->closeError->localizedDescription.find(c.reason), std::string::npos)
            << shellRec->closeError->localizedDescription;
        ASSERT_TRUE(rec->lastError());
        EXPECT_EQ(rec->lastError()->code, HalvexCoreErrorShellRefused);
        EXPECT_EQ(rec->lastError()->localizedDescription, shellRec->closeError->localizedDescription);
        EXPECT_FALSE(shell->isOpen());
        EXPECT_EQ(rec->disconnectCount(), 1);
        EXPECT_TRUE(peers::pollUntil([&] { return peers::connectionsTo(refusing.port) == 0; }, 5s));
    }
}

TEST_F(SSHDTest, TenMebibytesThroughADirectChannelComeBackByteForByte) {
    peers::EchoServer echo;
    auto rec = std::make_shared<SessionRecorder>();
    auto chRec = std::make_shared<ChannelRecorder>();
    auto session = makeSession(rec);
    session->setCiphers("aes128-gcm@openssh.com");
    // Asked for before authentication: it opens once the login is done.
    auto channel = session->openDirectChannel("127.0.0.1", echo.port, chRec);
    std::string data(10 << 20, '\0');
    std::mt19937 rng(42);
    for (auto& c : data)
        c = static_cast<char>(rng());
    // Written before it is open too: the bytes wait in order.
    channel->writeData(std::string_view(data).substr(0, 1000));
    session->connectToHost("127.0.0.1", sshd->port, "root", 10);
    ASSERT_TRUE(chRec->waitFor([&] { return chRec->opens == 1 || chRec->closes > 0; }));
    ASSERT_EQ(chRec->opens, 1) << (chRec->closeError ? chRec->closeError->localizedDescription : "");
    for (size_t off = 1000; off < data.size(); off += 300000)
        channel->writeData(std::string_view(data).substr(off, 300000));
    ASSERT_TRUE(chRec->waitFor([&] { return chRec->out.size() >= data.size() || chRec->closes > 0; }, 60s))
        << chRec->out.size();
    {
        std::lock_guard lock(chRec->mutex);
        ASSERT_EQ(chRec->out.size(), data.size());
        EXPECT_TRUE(chRec->out == data) << "the bytes differ";
        EXPECT_GE(chRec->writesDone, 1);
    }
    channel->close();
    ASSERT_TRUE(chRec->waitFor([&] { return chRec->closes == 1; }));
    EXPECT_FALSE(chRec->closeError);
    EXPECT_FALSE(channel->isOpen());
    session->disconnect();
    ASSERT_TRUE(rec->waitDisconnect());
    EXPECT_EQ(chRec->closes, 1);
}

// A peer that does not read: replies past the bound are dropped, while every
// byte the user writes (keys, a paste far past the bound, keys after it)
// waits and arrives in order once the peer reads again.
TEST_F(SSHDTest, RepliesPastTheBoundAreDroppedWhileTheUsersBytesWaitAndArriveInOrder) {
    uint16_t port = 0;
    const int listener = peers::listenLoopback(port);
    ASSERT_GE(listener, 0);
    std::promise<int> accepted;
    std::thread acceptor([&] { accepted.set_value(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)); });
    auto rec = std::make_shared<SessionRecorder>();
    auto chRec = std::make_shared<ChannelRecorder>();
    auto session = makeSession(rec);
    auto channel = session->openDirectChannel("127.0.0.1", port, chRec);
    session->connectToHost("127.0.0.1", sshd->port, "root", 10);
    ASSERT_TRUE(chRec->waitFor([&] { return chRec->opens == 1 || chRec->closes > 0; }));
    ASSERT_EQ(chRec->opens, 1);
    acceptor.join();
    const int peer = accepted.get_future().get();
    ::close(listener);
    ASSERT_GE(peer, 0);

    // Replies until the peer's buffers, the server's window and the queue
    // are full: refused for a second on end (bounded at 256 MiB).
    const std::string reply(1024, 'R');
    size_t sentReplies = 0, refused = 0;
    auto refusedSince = Clock::now();
    bool stalled = false;
    for (size_t i = 0; i < 256 * 1024 && !stalled; ++i) {
        if (channel->writeReply(reply)) {
            ++sentReplies;
            refusedSince = Clock::now();
        } else {
            ++refused;
            std::this_thread::sleep_for(5ms);
            stalled = Clock::now() - refusedSince > 1s;
        }
        ASSERT_LE(channel->queuedBytes(), HalvexChannel::kQueueBound);
    }
    ASSERT_TRUE(stalled) << "the peer's side never filled";
    EXPECT_EQ(channel->droppedReplies(), refused);

    // The user's bytes always go in, past the bound too.
    std::string user = "typed before ";
    std::string paste(3 * HalvexChannel::kQueueBound + 12345, '\0');
    std::mt19937 rng(7);
    for (auto& c : paste)
        c = char('a' + rng() % 26);
    channel->writeData(user);
    channel->writeData(paste);
    EXPECT_FALSE(channel->writeReply(reply)) << "a reply went in behind a waiting paste";
    channel->writeData("and after the paste\r");
    user += paste + "and after the paste\r";
    EXPECT_GE(channel->queuedBytes(), user.size());

    // The peer reads again: every reply taken, then the user's bytes, whole
    // and in order.
    std::string got;
    const size_t expected = sentReplies * reply.size() + user.size();
    char buf[65536];
    const auto end = Clock::now() + 60s;
    while (got.size() < expected && Clock::now() < end) {
        pollfd p{peer, POLLIN, 0};
        if (::poll(&p, 1, 1000) <= 0) continue;
        const ssize_t n = ::recv(peer, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, size_t(n));
    }
    ASSERT_EQ(got.size(), expected);
    EXPECT_EQ(got.find_first_not_of('R'), sentReplies * reply.size());
    EXPECT_TRUE(got.compare(sentReplies * reply.size(), std::string::npos, user) == 0)
        << "the user's bytes arrived changed or out of order";
    // Drained: replies go in again.
    ASSERT_TRUE(chRec->waitFor([&] { return channel->queuedBytes() == 0; }));
    EXPECT_TRUE(channel->writeReply("\x1b[0n"));
    ::close(peer);
    session->disconnect();
    ASSERT_TRUE(rec->waitDisconnect());
}

TEST_F(SSHDTest, DirectChannelsThatCannotOpenFailAloneWithTheServersReasonForEach) {
    auto rec = std::make_shared<SessionRecorder>();
    auto session = makeSession(rec);
    session->connectToHost("127.0.0.1", sshd->port, "root", 10);
    ASSERT_TRUE(rec->waitAuthenticated());
    // With a remote forward up the session also looks for forwarded
    // channels, which leaves libssh's last error on something else.
    std::promise<bool> listening;
    session->enqueueForwardRequest(
        "127.0.0.1", peers::freePort(),
        [&](bool ok, uint16_t, const std::optional<Error>&) { listening.set_value(ok); });
    auto listened = listening.get_future();
    ASSERT_EQ(listened.wait_for(20s), std::future_status::ready);
    ASSERT_TRUE(listened.get());

    struct Attempt {
        std::string host;
        uint16_t port;
        std::shared_ptr<ChannelRecorder> recorder;
        std::shared_ptr<HalvexChannel> channel;
    };
    // The text of an attempt's failure after "Could not open a channel to
    // HOST port N", which is checked first.
    auto reasonOf = [&](Attempt& a) -> std::optional<std::string> {
        a.channel = a.channel ? a.channel : session->openDirectChannel(a.host, a.port, a.recorder);
        auto& r = *a.recorder;
        if (!r.waitFor([&] { return r.closes == 1; }, 60s)) return "(still open)";
        std::lock_guard lock(r.mutex);
        EXPECT_EQ(r.opens, 0);
        EXPECT_EQ(errorCode(r.closeError), HalvexCoreErrorChannel);
        std::string what = "Could not open a channel to " + a.host + " port " + std::to_string(a.port);
        std::string text = r.closeError ? r.closeError->localizedDescription : "";
        if (text.rfind(what, 0) != 0) return "(not about this channel) " + text;
        if (text == what) return std::nullopt;
        if (text.rfind(what + ": ", 0) != 0) return "(no reason) " + text;
        return text.substr(what.size() + 2);
    };
    auto closedPort = [] {
        return Attempt{"127.0.0.1", peers::freePort(), std::make_shared<ChannelRecorder>(), nullptr};
    };
    auto unknownHost = [] {
        return Attempt{"nonexistent.invalid", 80, std::make_shared<ChannelRecorder>(), nullptr};
    };

    // One at a time, each gets the reason the server gave.
    auto refused = closedPort();
    EXPECT_EQ(reasonOf(refused), "Connection refused");
    auto unknown = unknownHost();
    auto unknownReason = reasonOf(unknown);
    ASSERT_TRUE(unknownReason);
    EXPECT_FALSE(unknownReason->empty());
    EXPECT_NE(*unknownReason, "Connection refused");

    // Several at once: libssh keeps only the last refusal of those it reads
    // together, so some may have none, but none has another's.
    std::vector<Attempt> attempts;
    for (int i = 0; i < 4; ++i)
        attempts.push_back(closedPort());
    attempts.insert(attempts.begin() + 2, unknownHost());
    for (auto& a : attempts)
        a.channel = session->openDirectChannel(a.host, a.port, a.recorder);
    for (auto& a : attempts) {
        auto reason = reasonOf(a);
        if (!reason) continue;
        if (a.host == "127.0.0.1")
            EXPECT_EQ(*reason, "Connection refused");
        else
            EXPECT_EQ(*reason, *unknownReason);
    }
    EXPECT_EQ(rec->disconnectCount(), 0);
    session->disconnect();
    ASSERT_TRUE(rec->waitDisconnect());
    EXPECT_FALSE(rec->lastError());
}

TEST_F(SSHDTest, RemoteForwardBringsForwardedChannels) {
    auto rec = std::make_shared<SessionRecorder>();
    auto chRec = std::make_shared<ChannelRecorder>();
    chRec->echo = true;
    // The channel's owner takes it over a little later, as a forwarding that
    // hops threads would: what arrives meanwhile is kept for it.
    std::mutex fm;
    std::shared_ptr<HalvexForwardChannel> forwarded;
    rec->onForward = [&](const std::shared_ptr<HalvexForwardChannel>& ch) {
        EXPECT_TRUE(ch->isOpen());
        std::lock_guard lock(fm);
        forwarded = ch;
    };
    auto session = makeSession(rec);
    session->connectToHost("127.0.0.1", sshd->port, "root", 10);
    ASSERT_TRUE(rec->waitAuthenticated());
    uint16_t port = peers::freePort();
    std::promise<std::tuple<bool, uint16_t, long>> answer;
    session->enqueueForwardRequest("127.0.0.1", port,
                                   [&](bool ok, uint16_t bound, const std::optional<Error>& e) {
                                       answer.set_value({ok, bound, e ? e->code : 0});
                                   });
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    auto [ok, bound, code] = future.get();
    ASSERT_TRUE(ok) << code;
    EXPECT_EQ(bound, port);

    int s = peers::connectLoopback(port);
    ASSERT_GE(s, 0);
    timeval tv{10, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string msg = "through the remote forward\n";
    ASSERT_EQ(::send(s, msg.data(), msg.size(), 0), static_cast<ssize_t>(msg.size()));
    ASSERT_TRUE(rec->waitFor([&] { return rec->forwards.size() == 1; }));
    // The bytes the server sent before its answers have come meanwhile.
    ASSERT_TRUE(peers::exchangeWithServer(*session));
    {
        std::lock_guard lock(fm);
        ASSERT_TRUE(forwarded);
        EXPECT_EQ(forwarded->session(), session);
        forwarded->setDelegate(chRec);
    }
    std::string got;
    char buf[256];
    while (got.size() < msg.size()) {
        ssize_t n = ::recv(s, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(got, msg);
    ::close(s);
    ASSERT_TRUE(chRec->waitFor([&] { return chRec->closes == 1; }))
        << "the client's close reaches the channel";
    EXPECT_FALSE(chRec->closeError);

    // A second request for a port that is taken fails with its own error.
    peers::EchoServer busy;
    std::promise<long> refused;
    session->enqueueForwardRequest("127.0.0.1", busy.port,
                                   [&](bool ok2, uint16_t, const std::optional<Error>& e) {
                                       refused.set_value(ok2 ? 0 : (e ? e->code : -1));
                                   });
    auto f2 = refused.get_future();
    ASSERT_EQ(f2.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(f2.get(), HalvexCoreErrorForward);
    session->disconnect();
    ASSERT_TRUE(rec->waitDisconnect());
}

// Keep-alive requests at a short interval, so that a test sees several.
class ShortKeepAlive {
public:
    explicit ShortKeepAlive(std::chrono::milliseconds interval) {
        HalvexSessionCore::setKeepAliveInterval(interval);
    }
    ~ShortKeepAlive() { HalvexSessionCore::setKeepAliveInterval(std::chrono::milliseconds(0)); }
};

// A remote forward on 127.0.0.1:port: whether the server answered within 20 s,
// whether it listens, and why not.
struct ForwardAnswer {
    bool answered = false;
    bool listening = false;
    std::string why;
};
ForwardAnswer requestForward(HalvexSession& session, uint16_t port) {
    auto answer = std::make_shared<std::promise<ForwardAnswer>>();
    auto future = answer->get_future();
    session.enqueueForwardRequest("127.0.0.1", port,
                                  [answer](bool ok, uint16_t, const std::optional<Error>& error) {
                                      answer->set_value({true, ok, error ? error->localizedDescription : ""});
                                  });
    if (future.wait_for(20s) != std::future_status::ready) return {};
    return future.get();
}

TEST_F(SSHDTest, AStalledPathIsNoticedByUnansweredKeepAliveRequestsAndEndsWithATimeOut) {
    ShortKeepAlive shortly(400ms);
    peers::StallingRelay relay(sshd->port);
    const auto connect = [&](const std::shared_ptr<SessionRecorder>& rec, long countMax) {
        auto session = makeSession(rec);
        session->setServerAliveCountMax(countMax);
        session->connectToHost("127.0.0.1", relay.port, "root", 10);
        return session;
    };

    // A quiet connection whose server answers stays up through many
    // intervals, and a forward asked for between the requests still gets its
    // own answer.
    auto rec = std::make_shared<SessionRecorder>();
    auto session = connect(rec, 2);
    ASSERT_TRUE(rec->waitAuthenticated());
    std::this_thread::sleep_for(3s);
    ASSERT_EQ(rec->disconnectCount(), 0) << (rec->lastError() ? rec->lastError()->localizedDescription : "");
    peers::EchoServer busy;
    for (uint16_t port : {peers::freePort(), busy.port}) {
        const ForwardAnswer answer = requestForward(*session, port);
        ASSERT_TRUE(answer.answered);
        EXPECT_EQ(answer.listening, port != busy.port)
            << "the answer to the forward request, not to a keep-alive: " << answer.why;
        std::this_thread::sleep_for(1s);
    }

    // With the requests off, a stalled path goes unnoticed.
    auto quietRec = std::make_shared<SessionRecorder>();
    auto quiet = connect(quietRec, 0);
    ASSERT_TRUE(quietRec->waitAuthenticated());

    // Stalled: both TCP connections stay up, nothing goes through.
    relay.stall(true);
    const auto stalled = std::chrono::steady_clock::now();
    ASSERT_TRUE(rec->waitDisconnect(20s)) << "the stall was never noticed";
    const auto noticed = std::chrono::steady_clock::now() - stalled;
    EXPECT_GE(noticed, 350ms) << "the requests are left unanswered first";
    ASSERT_TRUE(rec->lastError());
    EXPECT_EQ(rec->lastError()->code, HalvexCoreErrorConnect);
    EXPECT_NE(rec->lastError()->localizedDescription.find("timed out"), std::string::npos)
        << rec->lastError()->localizedDescription;
    EXPECT_EQ(quietRec->disconnectCount(), 0);
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(quietRec->disconnectCount(), 0) << "no requests: nothing notices the stall";
    quiet->disconnect();
    relay.stall(false);
    EXPECT_TRUE(quietRec->waitDisconnect());
}

// A forward request asked for just as a keep-alive has gone out gets its own
// answer, not the keep-alive's, whether that answer comes later or within the
// very call that sent the keep-alive (the I/O thread loses the processor after
// writing, and the answer is there when it reads).
TEST_F(SSHDTest, AForwardRequestRightAfterAKeepAliveGetsItsOwnAnswerHoweverSoonTheKeepAliveIsAnswered) {
    ShortKeepAlive shortly(300ms);
    auto rec = std::make_shared<SessionRecorder>();
    auto session = makeSession(rec);
    session->setServerAliveCountMax(3);
    std::mutex sentMutex;
    std::condition_variable sentChanged;
    int keepAlives = 0;
    session->setLogDebug([&](const std::string& m) {
        if (m.find("keep-alive request") == std::string::npos) return;
        std::lock_guard lock(sentMutex);
        ++keepAlives;
        sentChanged.notify_all();
    });
    session->connectToHost("127.0.0.1", sshd->port, "root", 10);
    ASSERT_TRUE(rec->waitAuthenticated());
    peers::EchoServer busy;
    const auto forwardRightAfterAKeepAlive = [&](uint16_t port, const char* when) {
        {
            std::unique_lock lock(sentMutex);
            const int before = keepAlives;
            ASSERT_TRUE(sentChanged.wait_for(lock, 20s, [&] { return keepAlives > before; }))
                << "no keep-alive request went out";
        }
        const ForwardAnswer answer = requestForward(*session, port);
        ASSERT_TRUE(answer.answered) << when;
        EXPECT_EQ(answer.listening, port != busy.port)
            << when << ": the forward request's own answer: " << answer.why;
    };
    for (bool within : {false, true}) {
        std::optional<SlowAfterSend> slow;
        if (within) slow.emplace(sshd->port);
        const char* when = within ? "answered within the call" : "answered later";
        for (int round = 0; round < 3; ++round)
            forwardRightAfterAKeepAlive(peers::freePort(), when);
        forwardRightAfterAKeepAlive(busy.port, when);
    }
    EXPECT_EQ(rec->disconnectCount(), 0) << "every keep-alive was answered";
    session->disconnect();
    ASSERT_TRUE(rec->waitDisconnect());
}

TEST_F(SSHDTest, ChannelEndsOfDataGoBothWaysAndAHalfOpenChannelStillCarriesTheAnswer) {
    peers::ReplyAfterEndServer replier;
    auto rec = std::make_shared<SessionRecorder>();
    auto session = makeSession(rec);
    session->connectToHost("127.0.0.1", sshd->port, "root", 10);
    ASSERT_TRUE(rec->waitAuthenticated());
    std::string sent = peers::pattern(99, 1 << 20);
    for (bool keepOpen : {true, false}) {
        auto chRec = std::make_shared<ChannelRecorder>();
        chRec->keepOpenOnEOF = keepOpen;
        auto channel = session->openDirectChannel("127.0.0.1", replier.port, chRec);
        // Written before it opens, then the end: the server answers only
        // once it has read to the end, which comes after every byte.
        channel->writeData(sent);
        channel->sendEOF();
        channel->writeData("dropped: after the end");
        ASSERT_TRUE(chRec->waitFor([&] { return chRec->closes == 1; }));
        std::lock_guard lock(chRec->mutex);
        EXPECT_EQ(chRec->out.size(), sent.size());
        EXPECT_TRUE(chRec->out == sent);
        EXPECT_EQ(chRec->eofs, 1);
        EXPECT_EQ(chRec->outAtEOF, sent.size()) << "the end comes after the last bytes";
        EXPECT_FALSE(chRec->closeError);
    }
    session->disconnect();
    ASSERT_TRUE(rec->waitDisconnect());
}

TEST_F(SSHDTest, PausedReadingLeavesTheWindowUnusedAndResumingDeliversEverythingInOrder) {
    constexpr size_t kTotal = size_t(64) << 20;
    peers::PatternSource source(kTotal);
    auto rec = std::make_shared<SessionRecorder>();
    auto session = makeSession(rec);
    session->connectToHost("127.0.0.1", sshd->port, "root", 10);
    ASSERT_TRUE(rec->waitAuthenticated());
    auto chRec = std::make_shared<ChannelRecorder>();
    chRec->pauseOnOpen = true;
    auto channel = session->openDirectChannel("127.0.0.1", source.port, chRec);
    ASSERT_TRUE(chRec->waitFor([&] { return chRec->opens == 1; }));
    size_t stalled = peers::waitUntilStalled(source.sent);
    EXPECT_GT(stalled, 0u) << "the source never stalled";
    EXPECT_LT(stalled, kTotal / 2) << "the server sent " << stalled << " bytes to a paused channel";
    {
        std::lock_guard lock(chRec->mutex);
        EXPECT_TRUE(chRec->out.empty()) << "nothing is delivered while paused";
    }
    channel->resumeReading();
    ASSERT_TRUE(chRec->waitFor([&] { return chRec->closes == 1; }, 60s));
    std::lock_guard lock(chRec->mutex);
    ASSERT_EQ(chRec->out.size(), kTotal);
    bool same = true;
    for (size_t off = 0; off < kTotal && same; off += 1 << 20)
        same = std::string_view(chRec->out).substr(off, 1 << 20) == peers::patternView(off, 1 << 20);
    EXPECT_TRUE(same);
    EXPECT_EQ(chRec->eofs, 1);
    session->disconnect();
}

// Counts a channel's bytes without keeping them, taking a while over each
// delivery: a stream to it keeps the session's socket full.
class SlowCountingChannel : public HalvexChannelDelegate, public peers::Recorder {
public:
    void didReadStdoutData(HalvexChannel&, std::string_view data) override {
        bytes.fetch_add(data.size());
        std::this_thread::sleep_for(1ms);
    }
    void channelDidOpen(HalvexChannel&) override {
        change([&] { ++opens; });
    }
    void channelDidClose(HalvexChannel&, const std::optional<Error>&) override {
        change([&] { ++closes; });
    }
    std::atomic<size_t> bytes{0};
    int opens = 0, closes = 0;
};

TEST_F(SSHDTest, AFewBytesOnOneChannelAreNotHeldBackWhileAnotherStreamsWithoutEnd) {
    // A source that never ends, read slowly, keeps the session's socket
    // full: every round of reading stops with more waiting.
    peers::PatternSource stream(size_t(1) << 50);
    peers::EchoServer echo;
    auto rec = std::make_shared<SessionRecorder>();
    auto session = makeSession(rec);
    session->connectToHost("127.0.0.1", sshd->port, "root", 10);
    ASSERT_TRUE(rec->waitAuthenticated());
    auto counter = std::make_shared<SlowCountingChannel>();
    auto streaming = session->openDirectChannel("127.0.0.1", stream.port, counter);
    ASSERT_TRUE(peers::pollUntil([&] { return counter->bytes.load() >= (size_t(8) << 20); }))
        << "the stream did not start";

    for (int i = 0; i < 3; ++i) {
        auto chRec = std::make_shared<ChannelRecorder>();
        auto quiet = session->openDirectChannel("127.0.0.1", echo.port, chRec);
        ASSERT_TRUE(chRec->waitFor([&] { return chRec->opens == 1 || chRec->closes > 0; }));
        ASSERT_EQ(chRec->opens, 1);
        std::string ping = "ping " + std::to_string(i);
        quiet->writeData(ping);
        size_t before = counter->bytes.load();
        ASSERT_TRUE(chRec->waitFor([&] { return chRec->out.size() >= ping.size(); }, 20s))
            << "the echo was held back while the stream went on";
        size_t behind = counter->bytes.load() - before;
        {
            std::lock_guard lock(chRec->mutex);
            EXPECT_EQ(chRec->out, ping);
        }
        // The echo comes after the stream's bytes already on their way (its
        // window, about 1.3 MB), not after whatever the stream sends meanwhile.
        EXPECT_GT(behind, 0u) << "the stream stopped";
        EXPECT_LT(behind, size_t(8) << 20) << "the echo waited behind the stream";
        quiet->close();
        ASSERT_TRUE(chRec->waitFor([&] { return chRec->closes == 1; }));
    }
    EXPECT_EQ(counter->closes, 0);
    streaming->close();
    ASSERT_TRUE(counter->waitFor([&] { return counter->closes == 1; }));
    session->disconnect();
    ASSERT_TRUE(rec->waitDisconnect());
}

TEST_F(SSHDTest, RemoteForwardsOnAPortOfTheServersChoiceAndCancelledForwards) {
    auto rec = std::make_shared<SessionRecorder>();
    auto session = makeSession(rec);
    session->connectToHost("127.0.0.1", sshd->port, "root", 10);
    ASSERT_TRUE(rec->waitAuthenticated());
    auto request = [&](bool cancel, uint16_t port) {
        std::promise<std::tuple<bool, uint16_t, long>> answer;
        auto done = [&](bool ok, uint16_t bound, const std::optional<Error>& e) {
            answer.set_value({ok, bound, e ? e->code : 0});
        };
        if (cancel)
            session->cancelForwardRequest("127.0.0.1", port, done);
        else
            session->enqueueForwardRequest("127.0.0.1", port, done);
        auto f = answer.get_future();
        EXPECT_EQ(f.wait_for(20s), std::future_status::ready);
        return f.get();
    };
    auto [ok, bound, code] = request(false, 0);
    ASSERT_TRUE(ok) << code;
    EXPECT_GE(bound, 49152);
    int s = peers::connectLoopback(bound);
    ASSERT_GE(s, 0);
    ::close(s);
    ASSERT_TRUE(rec->waitFor([&] { return rec->forwards.size() == 1; })) << "the listener is the session's";

    auto [cancelled, port, cancelCode] = request(true, bound);
    EXPECT_TRUE(cancelled) << cancelCode;
    EXPECT_EQ(port, bound);
    s = peers::connectLoopback(bound);
    EXPECT_LT(s, 0) << "the server stopped listening";
    if (s >= 0) ::close(s);
    auto [again, unused, againCode] = request(true, bound);
    EXPECT_FALSE(again) << "nothing listens there any more";
    EXPECT_EQ(againCode, HalvexCoreErrorForward);
    session->disconnect();
    ASSERT_TRUE(rec->waitDisconnect());
}

TEST_F(SSHDTest, DisconnectWhileThePasswordPromptWaitsEndsOnceWithoutError) {
    auto& u = testUser();
    ASSERT_TRUE(u.ok);
    auto rec = std::make_shared<SessionRecorder>();
    std::promise<void> prompting;
    std::promise<std::string> typed;
    auto typedFuture = typed.get_future().share();
    rec->chooser = [&](HalvexSession& s, const std::vector<std::string>&, bool) -> std::optional<Error> {
        s.authenticateByPasswordHandler([&, typedFuture] {
            prompting.set_value();
            // The prompt waits for the user, who instead closes the page.
            return typedFuture.get();
        });
        return std::nullopt;
    };
    auto session = makeSession(rec);
    session->connectToHost("127.0.0.1", sshd->port, u.name, 10);
    ASSERT_EQ(prompting.get_future().wait_for(20s), std::future_status::ready);
    // It must not wait for the I/O thread, which waits for us.
    auto disconnected = std::async(std::launch::async, [&] { session->disconnect(); });
    ASSERT_EQ(disconnected.wait_for(20s), std::future_status::ready) << "disconnect waits for the prompt";
    EXPECT_EQ(rec->disconnectCount(), 0);
    typed.set_value(u.password);
    ASSERT_TRUE(rec->waitDisconnect());
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(rec->disconnectCount(), 1);
    EXPECT_FALSE(rec->lastError());
    EXPECT_FALSE(rec->authenticated);
}

TEST_F(SSHDTest, DisconnectClosesOpenChannelsWithoutErrorBeforeTheSessionEnds) {
    peers::EchoServer echo;
    auto rec = std::make_shared<SessionRecorder>();
    auto chRec = std::make_shared<ChannelRecorder>();
    auto session = makeSession(rec);
    session->connectToHost("127.0.0.1", sshd->port, "root", 10);
    ASSERT_TRUE(rec->waitAuthenticated());
    auto channel = session->openDirectChannel("127.0.0.1", echo.port, chRec);
    ASSERT_TRUE(chRec->waitFor([&] { return chRec->opens == 1; }));
    session->disconnect();
    ASSERT_TRUE(rec->waitDisconnect());
    EXPECT_EQ(chRec->closes, 1) << "the channel closes before the session reports its end";
    EXPECT_FALSE(chRec->closeError);
    EXPECT_FALSE(channel->isOpen());
    // Calls after the end are harmless and still answered.
    channel->writeData("late");
    auto late = std::make_shared<ChannelRecorder>();
    auto lateChannel = session->openDirectChannel("127.0.0.1", echo.port, late);
    EXPECT_TRUE(late->waitFor([&] { return late->closes == 1; }));
    EXPECT_EQ(late->opens, 0);
    std::promise<bool> fwd;
    session->enqueueForwardRequest(
        std::nullopt, 1, [&](bool ok, uint16_t, const std::optional<Error>&) { fwd.set_value(ok); });
    auto f = fwd.get_future();
    ASSERT_EQ(f.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(f.get());
    EXPECT_EQ(rec->disconnectCount(), 1);
}

TEST_F(SSHDTest, SocketFailuresAndSettingsThatCannotWork) {
    struct Case {
        std::function<void(HalvexSession&)> connect;
        long code;
        const char* what;
    };
    uint16_t closed = peers::freePort();
    uint16_t port = sshd->port;
    std::vector<Case> cases = {
        {[&](HalvexSession& s) { s.connectToHost("127.0.0.1", closed, "root", 5); }, HalvexCoreErrorConnect,
         "refused"},
        {[&](HalvexSession& s) { s.connectToHost("127.0.0.1", port, "nosuch0", "root", 5); },
         HalvexCoreErrorConnect, "unknown interface"},
        {[&](HalvexSession& s) {
             s.setEnableIPv4(false);
             s.connectToHost("127.0.0.1", port, "root", 5);
         },
         HalvexCoreErrorConnect, "IPv6 only to an IPv4 address"},
        {[&](HalvexSession& s) {
             s.setEnableIPv4(false);
             s.setEnableIPv6(false);
             s.connectToHost("127.0.0.1", port, "root", 5);
         },
         HalvexCoreErrorConfiguration, "no address family"},
        {[&](HalvexSession& s) {
             s.enableProxy(7, "127.0.0.1", 1080);
             s.connectToHost("127.0.0.1", port, "root", 5);
         },
         HalvexCoreErrorConfiguration, "unknown proxy type"},
    };
    for (auto& c : cases) {
        auto rec = std::make_shared<SessionRecorder>();
        auto session = makeSession(rec);
        c.connect(*session);
        ASSERT_TRUE(rec->waitDisconnect()) << c.what;
        EXPECT_EQ(errorCode(rec->lastError()), c.code) << c.what;
        EXPECT_FALSE(rec->lastError()->localizedDescription.empty()) << c.what;
    }
    // A server that accepts and never speaks: the time-out ends the attempt,
    // and so does a disconnect, without an error.
    uint16_t silentPort = 0;
    int silent = peers::listenLoopback(silentPort);
    ASSERT_GE(silent, 0);
    {
        auto rec = std::make_shared<SessionRecorder>();
        auto session = makeSession(rec);
        auto start = std::chrono::steady_clock::now();
        session->connectToHost("127.0.0.1", silentPort, "root", 1.0);
        ASSERT_TRUE(rec->waitDisconnect(10s));
        EXPECT_EQ(errorCode(rec->lastError()), HalvexCoreErrorConnect);
        EXPECT_NE(rec->lastError()->localizedDescription.find("timed out"), std::string::npos);
        EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
    }
    {
        auto rec = std::make_shared<SessionRecorder>();
        auto session = makeSession(rec);
        session->connectToHost("127.0.0.1", silentPort, "root", 0);
        EXPECT_EQ(rec->disconnectCount(), 0);
        session->disconnect();
        ASSERT_TRUE(rec->waitDisconnect(10s));
        EXPECT_FALSE(rec->lastError());
        EXPECT_TRUE(rec->events() == std::vector<std::string>{"disconnect"});
    }
    ::close(silent);

    // Bound to the loopback interface it connects.
    auto rec = std::make_shared<SessionRecorder>();
    auto session = makeSession(rec);
    session->setEnableIPv6(false);
    EXPECT_FALSE(session->enableIPv6());
    EXPECT_TRUE(session->enableIPv4());
    session->connectToHost("127.0.0.1", port, "lo", "root", 5);
    EXPECT_TRUE(rec->waitAuthenticated()) << errorCode(rec->lastError());
    session->disconnect();
    ASSERT_TRUE(rec->waitDisconnect());
}

// However an attempt ends, it leaves no descriptor behind: its socket goes
// when the attempt ends (libssh leaves the socket it was given open after a
// disconnect), its own once the session is released. (Sessions of earlier
// cases may still be letting go of theirs: the count may fall below the
// baseline, never rise above it.)
TEST_F(SSHDTest, EveryWayAnAttemptEndsGivesItsDescriptorsBack) {
    auto& u = testUser();
    ASSERT_TRUE(u.ok);
    uint16_t silentPort = 0;
    const int silent = peers::listenLoopback(silentPort);
    ASSERT_GE(silent, 0);
    const auto password = [](std::function<std::string(HalvexSession&)> answer) {
        return [answer](HalvexSession& s, const std::vector<std::string>&, bool) -> std::optional<Error> {
            s.authenticateByPasswordHandler([&s, answer] { return answer(s); });
            return std::nullopt;
        };
    };
    struct Case {
        const char* what;
        std::string user;
        uint16_t port;
        double timeout;
        std::function<void(SessionRecorder&)> prepare;
        long code;
    };
    const std::vector<Case> cases = {
        {"a disconnect once logged in", "root", sshd->port, 10,
         [](SessionRecorder& rec) { rec.onAuthenticated = [](HalvexSession& s) { s.disconnect(); }; }, 0},
        {"a time-out against a server that never speaks",
         "root",
         silentPort,
         1.0,
         {},
         HalvexCoreErrorConnect},
        {"a refused host key", "root", sshd->port, 10,
         [](SessionRecorder& rec) { rec.acceptHostKey = false; }, HalvexCoreErrorHostKeyRefused},
        // The page closes while the prompt is open: the prompt gives nothing.
        {"a login cancelled while its prompt is open", u.name, sshd->port, 10,
         [&](SessionRecorder& rec) {
             rec.chooser = password([](HalvexSession& s) {
                 s.disconnect();
                 return std::string();
             });
         },
         0},
        {"a failed login", u.name, sshd->port, 10,
         [&](SessionRecorder& rec) { rec.chooser = password([](HalvexSession&) { return "wrong"; }); },
         HalvexCoreErrorAuthentication},
    };
    const int baseline = peers::descriptorCount();
    for (const auto& c : cases) {
        auto rec = std::make_shared<SessionRecorder>();
        if (c.prepare) c.prepare(*rec);
        auto session = makeSession(rec);
        session->connectToHost("127.0.0.1", c.port, c.user, c.timeout);
        ASSERT_TRUE(rec->waitDisconnect()) << c.what;
        EXPECT_EQ(errorCode(rec->lastError()), c.code) << c.what;
        EXPECT_EQ(peers::connectionsTo(c.port), 0) << c.what << ": the socket outlives the attempt";
        session.reset();
        EXPECT_TRUE(peers::pollUntil([&] { return peers::descriptorCount() <= baseline; }))
            << c.what << ": " << peers::descriptorCount() << " descriptors, " << baseline << " before";
    }
    ::close(silent);
}

// Proxies -------------------------------------------------------------------

struct ProxyCase {
    peers::TestProxy::Kind kind;
    long type;
    std::string target;
    std::string user, password;
    bool oneSegment;
    std::string version;
};

class SSHDProxyTest : public SSHDTest {
protected:
    std::optional<Error> loginThrough(peers::TestProxy& proxy, long type, const std::string& target,
                                      const std::string& user, const std::string& password) {
        auto rec = std::make_shared<SessionRecorder>();
        auto session = makeSession(rec);
        if (user.empty())
            session->enableProxy(type, "127.0.0.1", proxy.port);
        else
            session->enableProxy(type, "127.0.0.1", proxy.port, user, password);
        session->connectToHost(target, sshd->port, "root", 10);
        bool authenticated = rec->waitAuthenticated();
        if (authenticated) {
            EXPECT_EQ(rec->events().at(0), "hostkey");
            session->disconnect();
        }
        EXPECT_TRUE(rec->waitDisconnect());
        if (authenticated) {
            EXPECT_FALSE(rec->lastError());
        }
        return authenticated ? std::nullopt : rec->lastError() ? rec->lastError() : Error("test", -1);
    }
};

TEST_F(SSHDProxyTest, EverySOCKSAndHTTPConnectTypeCarriesTheLogin) {
    using K = peers::TestProxy::Kind;
    std::vector<ProxyCase> cases = {
        {K::SOCKS5, HalvexProxyTypeSOCKS5, "localhost", "", "", true, "5"},
        {K::SOCKS5, HalvexProxyTypeSOCKS5, "127.0.0.1", "alice", "s3cret", false, "5"},
        {K::SOCKS4, HalvexProxyTypeSOCKS4, "127.0.0.1", "", "", false, "4"},
        {K::SOCKS4, HalvexProxyTypeSOCKS4A, "localhost", "", "", true, "4a"},
        {K::HTTP, HalvexProxyTypeHTTP, "localhost", "", "", true, "http"},
        {K::HTTP, HalvexProxyTypeHTTP, "127.0.0.1", "bob", "pa:ss", true, "http"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.version + " " + c.target + (c.user.empty() ? "" : " with credentials"));
        peers::TestProxy proxy(c.kind, c.user, c.password, c.oneSegment);
        auto error = loginThrough(proxy, c.type, c.target, c.user, c.password);
        EXPECT_FALSE(error) << (error ? error->localizedDescription : "");
        auto seen = proxy.seen();
        EXPECT_EQ(seen.version, c.version);
        EXPECT_EQ(seen.host, c.target);
        EXPECT_EQ(seen.port, sshd->port);
        if (c.kind == K::SOCKS5 && !c.user.empty()) {
            EXPECT_EQ(seen.user, c.user);
            EXPECT_EQ(seen.password, c.password);
        }
        if (c.kind == K::HTTP && !c.user.empty()) {
            EXPECT_EQ(seen.authorization, "Basic Ym9iOnBhOnNz");
        }
    }
}

TEST_F(SSHDProxyTest, ProxyRefusalsEndWithClearErrors) {
    using K = peers::TestProxy::Kind;
    {
        peers::TestProxy proxy(K::SOCKS5, "alice", "s3cret");
        auto error = loginThrough(proxy, HalvexProxyTypeSOCKS5, "127.0.0.1", "alice", "wrong");
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, HalvexCoreErrorConfiguration);
        EXPECT_NE(error->localizedDescription.find("user name or password"), std::string::npos);
    }
    {
        peers::TestProxy proxy(K::HTTP, "bob", "right");
        auto error = loginThrough(proxy, HalvexProxyTypeHTTP, "127.0.0.1", "bob", "wrong");
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, HalvexCoreErrorConfiguration);
    }
    {
        // The proxy reaches only loopback and refuses other targets.
        peers::TestProxy proxy(K::SOCKS5);
        auto error = loginThrough(proxy, HalvexProxyTypeSOCKS5, "elsewhere.invalid", "", "");
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, HalvexCoreErrorProxy);
    }
    {
        peers::TestProxy proxy(K::HTTP);
        auto error = loginThrough(proxy, HalvexProxyTypeHTTP, "elsewhere.invalid", "", "");
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, HalvexCoreErrorProxy);
        EXPECT_NE(error->localizedDescription.find("502"), std::string::npos);
    }
}

TEST_F(SSHDProxyTest, HTTPSProxyNeedsATrustedCertificate) {
    peers::TempDir certs;
    peers::TestCertificate trusted(certs.path, "trusted");
    peers::TestCertificate other(certs.path, "other");
    peers::TestProxy proxy(peers::TestProxy::Kind::HTTPS, "carol", "pw", true, &trusted);

    setenv("SSL_CERT_FILE", trusted.certPath.c_str(), 1);
    auto error = loginThrough(proxy, HalvexProxyTypeHTTPS, "localhost", "carol", "pw");
    EXPECT_FALSE(error) << (error ? error->localizedDescription : "");
    EXPECT_EQ(proxy.seen().host, "localhost");

    setenv("SSL_CERT_FILE", other.certPath.c_str(), 1);
    error = loginThrough(proxy, HalvexProxyTypeHTTPS, "localhost", "carol", "pw");
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, HalvexCoreErrorConfiguration);
    EXPECT_NE(error->localizedDescription.find("certificate"), std::string::npos)
        << error->localizedDescription;
    unsetenv("SSL_CERT_FILE");
}

} // namespace

// A name server that reads and never answers: the lookup cannot be
// cancelled, so the attempt leaves it behind. The test runs again in a mount
// namespace of its own, where a resolv.conf naming that server is mounted
// over /etc/resolv.conf for its lookups alone.
TEST(SilentNameServer, DisconnectAndTheTimeOutEndAnAttemptWhoseNameIsStillBeingResolved) {
    if (!std::getenv("ORVIK_SILENT_NAME_SERVER")) {
        peers::TempDir dir;
        peers::SilentNameServer nameServer(dir.path);
        ASSERT_TRUE(nameServer.ok) << std::strerror(errno);
        const std::string self = std::filesystem::read_symlink("/proc/self/exe");
        std::string output;
        const int status = peers::runProgram(
            nameServer.wrap({"env", "ORVIK_SILENT_NAME_SERVER=1", self, "--gtest_filter=SilentNameServer.*"}),
            {}, &output);
        EXPECT_EQ(status, 0) << output;
        return;
    }
    using Clock = std::chrono::steady_clock;
    // Disconnect while resolving: the end is reported at once, without an error.
    {
        auto rec = std::make_shared<SessionRecorder>();
        auto session = HalvexSession::make(rec);
        session->connectToHost("orvik-unanswered.example", 22, "root", 60);
        const auto asked = Clock::now();
        session->disconnect();
        ASSERT_TRUE(rec->waitDisconnect(60s));
        EXPECT_LT(Clock::now() - asked, 5s) << "the disconnect waited for the name server";
        EXPECT_FALSE(rec->lastError());
    }
    // The connection's time-out covers the lookup too.
    {
        auto rec = std::make_shared<SessionRecorder>();
        auto session = HalvexSession::make(rec);
        const auto started = Clock::now();
        session->connectToHost("orvik-unanswered.example", 22, "root", 1);
        ASSERT_TRUE(rec->waitDisconnect(60s));
        EXPECT_LT(Clock::now() - started, 6s) << "the time-out waited for the name server";
        ASSERT_TRUE(rec->lastError());
        EXPECT_EQ(rec->lastError()->code, HalvexCoreErrorConnect);
        EXPECT_NE(rec->lastError()->localizedDescription.find("timed out"), std::string::npos)
            << rec->lastError()->localizedDescription;
    }
    // A SOCKS4 proxy takes addresses only, so the name is looked up here,
    // once the proxy is reached: a cancel or the time-out ends that lookup
    // with the words of the direct one, each its own.
    {
        peers::TestProxy proxy(peers::TestProxy::Kind::SOCKS4);
        const int wake = eventfd(0, EFD_CLOEXEC);
        ASSERT_GE(wake, 0);
        auto attempt = [&](bool viaProxy, std::function<bool()> cancelled,
                           std::optional<Clock::time_point> deadline) {
            HalvexConnectRequest request;
            request.host = "orvik-unanswered.example";
            request.deadline = deadline;
            if (viaProxy) {
                request.proxyEnabled = true;
                request.proxyType = HalvexProxyTypeSOCKS4;
                request.proxyHost = "127.0.0.1";
                request.proxyPort = proxy.port;
            }
            HalvexSocketConnector connector(wake, std::move(cancelled), [](int, const std::string&) {});
            HalvexConnectResult result;
            Error error;
            EXPECT_FALSE(connector.connect(request, result, &error));
            return error;
        };
        for (const bool viaProxy : {false, true}) {
            SCOPED_TRACE(viaProxy ? "through a SOCKS4 proxy" : "direct");
            const auto started = Clock::now();
            const Error cancelled = attempt(
                viaProxy,
                [&] { return (!viaProxy || proxy.seen().connections > 0) && Clock::now() - started > 300ms; },
                std::nullopt);
            EXPECT_EQ(cancelled.code, HalvexCoreErrorConnect);
            EXPECT_EQ(cancelled.localizedDescription, "Cancelled");
            const Error timedOut = attempt(
                viaProxy, [] { return false; }, Clock::now() + 1s);
            EXPECT_EQ(timedOut.code, HalvexCoreErrorConnect);
            EXPECT_EQ(timedOut.localizedDescription,
                      "Connection timed out resolving orvik-unanswered.example");
        }
        EXPECT_EQ(proxy.seen().connections, 2);
        ::close(wake);
    }
}

// After login the log keeps what a user needs: libssh's protocol progress
// stops (a window line for every few KB pasted), its warnings stay.
TEST_F(SSHDTest, AfterTheShellOpensLibsshProgressNoLongerReachesTheLog) {
    auto rec = std::make_shared<SessionRecorder>();
    auto shellRec = std::make_shared<ChannelRecorder>();
    std::mutex logMutex;
    std::vector<std::string> lines;
    std::atomic<bool> open{false};
    auto session = makeSession(rec);
    auto sink = [&](const char* level) {
        return [&, level](const std::string& m) {
            std::lock_guard lock(logMutex);
            lines.push_back(std::string(open ? "after " : "before ") + level + " " + m);
        };
    };
    session->setLogDebug(sink("debug"));
    session->setLogInfo(sink("info"));
    session->setLogWarn(sink("warn"));
    session->connectToHost("127.0.0.1", sshd->port, "root", 10);
    ASSERT_TRUE(rec->waitAuthenticated());
    auto shell = session->openShellChannel("xterm-256color", 80, 24, shellRec);
    ASSERT_TRUE(shellRec->waitFor([&] { return shellRec->opens == 1; }));
    open = true;
    shell->writeData("stty -echo; cat > /dev/null\n");
    std::string paste(256 * 1024, 'x');
    for (std::size_t i = 80; i < paste.size(); i += 80)
        paste[i] = '\n';
    shell->writeData(paste);
    shell->writeData("\n\x04");
    shell->writeData("echo 'pasted'done\n");
    EXPECT_TRUE(shellRec->waitFor([&] { return shellRec->out.find("pasteddone") != std::string::npos; }))
        << shellRec->out.size();
    session->disconnect();
    ASSERT_TRUE(rec->waitDisconnect());
    std::lock_guard lock(logMutex);
    EXPECT_GT(lines.size(), 10u) << "progress before login is still there";
    for (const auto& line : lines) {
        EXPECT_EQ(line.rfind("after debug", 0), std::string::npos) << line;
        EXPECT_FALSE(line.find(" warn ") != std::string::npos &&
                     line.find("Invalid SSH_MSG_GLOBAL_REQUEST") != std::string::npos)
            << line;
    }
}
