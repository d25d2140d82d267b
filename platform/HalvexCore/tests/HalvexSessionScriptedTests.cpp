// The transport against a libssh server inside this binary that scripts the
// logins sshd cannot: a partial success from password to keyboard-interactive,
// a round of two prompts with different echo flags followed by an empty round,
// an issue banner, and denial.

// The server side uses libssh's message API, deprecated in 0.10 but the one
// that scripts these exchanges.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

#include "ScriptedServer.h"
#include "SessionRecorder.h"
#include "TestPeers.h"

#include <gtest/gtest.h>

#include <openssl/crypto.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <future>

using namespace std::chrono_literals;

namespace {

// Password first, then keyboard-interactive, as the methods allow.
SessionRecorder::Chooser twoFactor(std::string password, std::vector<std::string> answers,
                                   std::vector<HalvexInteractiveRequest>* asked, std::mutex* m) {
    // The chooser gets the session, the methods the server still allows and a flag. It installs
    // one handler and returns no error, or it returns error 1007 when neither method is offered.
    // The password and answers are copied into the closures. The asked and m pointers must outlive
    // the handler's use, so each test keeps them on its stack until the session has ended.
    return [=](HalvexSession& s, const std::vector<std::string>& methods, bool) -> std::optional<Error> {
        // The password is tried whenever it is offered. In the scripted login the first round
        // offers only password, and after the partial success only keyboard-interactive remains,
        // so the second branch runs then.
        if (std::find(methods.begin(), methods.end(), "password") != methods.end()) {
            s.authenticateByPasswordHandler([=] { return password; });
        } else if (std::find(methods.begin(), methods.end(), "keyboard-interactive") != methods.end()) {
            s.authenticateByInteractiveHandler([=](long index, const std::string& name,
                                                   const std::string& instruction,
                                                   const std::vector<HalvexInteractivePrompt>& prompts) {
                // The handler runs on the session's thread while the test reads asked after
                // waiting, so every access to the vector holds m.
                std::lock_guard lock(*m);
                asked->push_back({index, name, instruction, prompts});
                // Every round gets the same answers. The first test shows that the empty round
                // never reaches this handler, since asked ends up with one entry.
                return answers;
            });
        } else {
            return Error("Halvex.Core", 1007, "No match authentication method found");
        }
        return std::nullopt;
    };
}

// The server accepts the password only as a partial success, then sends a round of two prompts and
// an empty round. The test checks the order of delegate events, what the handler was asked and
// what the server received.
TEST(HalvexSessionScripted, PartialSuccessLeadsFromPasswordToTwoPromptsAndAnEmptyRound) {
    ScriptedServer server(ScriptedServer::Script::PasswordThenInteractive);
    auto rec = std::make_shared<SessionRecorder>();
    std::mutex m;
    std::vector<HalvexInteractiveRequest> asked;
    rec->chooser = twoFactor("first-factor", {"424242", "blue"}, &asked, &m);
    auto session = HalvexSession::make(rec);
    session->connectToHost("127.0.0.1", server.port, "tester", 10);
    // On failure the message shows the last error's description, or an empty string when there is
    // no error.
    ASSERT_TRUE(rec->waitAuthenticated()) << (rec->lastError() ? rec->lastError()->localizedDescription : "");

    auto events = rec->events();
    // The host key is checked before the connection is reported, and the banner comes before the
    // first method list. Partial success names the one remaining method, and a single
    // keyboard-interactive request with index 0 precedes the authentication of the user.
    std::vector<std::string> expected = {"hostkey",
                                         "connect:127.0.0.1:" + std::to_string(server.port),
                                         "banner",
                                         "methods:password",
                                         "partial:keyboard-interactive",
                                         "kbdint:0",
                                         "authenticated:tester"};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(rec->banner, ScriptedServer::kBanner);
    {
        std::lock_guard lock(m);
        // One entry with index 0 shows that the second, empty round was replied to without calling
        // the handler.
        ASSERT_EQ(asked.size(), 1u) << "the empty round is answered without asking";
        EXPECT_EQ(asked[0].index, 0);
        EXPECT_EQ(asked[0].name, "Second factor");
        EXPECT_EQ(asked[0].instruction, "Answer both questions.");
        ASSERT_EQ(asked[0].prompts.size(), 2u);
        // The two prompts differ in their second field, matching the script's different echo flags
        // for the code and the colour.
        EXPECT_EQ(asked[0].prompts[0], (HalvexInteractivePrompt{"One-time code: ", false}));
        EXPECT_EQ(asked[0].prompts[1], (HalvexInteractivePrompt{"Favourite colour: ", true}));
    }
    {
        // The recorder keeps its own copy of each request, and it is read under the recorder's
        // mutex.
        std::lock_guard lock(rec->mutex);
        ASSERT_EQ(rec->requests.size(), 1u);
        EXPECT_EQ(rec->requests[0].prompts.size(), 2u);
    }
    // The server recorded one password and two answer rounds. The second round is empty because
    // the empty round's reply carries no answers.
    auto seen = server.seen();
    EXPECT_EQ(seen.passwords, std::vector<std::string>{"first-factor"});
    ASSERT_EQ(seen.answers.size(), 2u);
    EXPECT_EQ(seen.answers[0], (std::vector<std::string>{"424242", "blue"}));
    EXPECT_TRUE(seen.answers[1].empty());
    EXPECT_TRUE(seen.authenticated);

    // After a successful login, a disconnect asked for by the caller ends with no error.
    session->disconnect();
    ASSERT_TRUE(rec->waitDisconnect());
    EXPECT_FALSE(rec->lastError());
}

// Two scripts end in authentication failure: wrong answers after a correct password, and a server
// that denies everything.
TEST(HalvexSessionScripted, WrongAnswersAndDenialEndWithAuthenticationFailure) {
    {
        ScriptedServer server(ScriptedServer::Script::PasswordThenInteractive);
        auto rec = std::make_shared<SessionRecorder>();
        std::mutex m;
        std::vector<HalvexInteractiveRequest> asked;
        rec->chooser = twoFactor("first-factor", {"000000", "red"}, &asked, &m);
        auto session = HalvexSession::make(rec);
        session->connectToHost("127.0.0.1", server.port, "tester", 10);
        // Only the disconnect is awaited, because a failed login goes straight to the end of the
        // attempt with the authentication error code.
        ASSERT_TRUE(rec->waitDisconnect());
        ASSERT_TRUE(rec->lastError());
        EXPECT_EQ(rec->lastError()->domain, "Halvex.Core");
        EXPECT_EQ(rec->lastError()->code, HalvexCoreErrorAuthentication);
        EXPECT_FALSE(rec->authenticated);
    }
    {
        ScriptedServer server(ScriptedServer::Script::DenyAll);
        auto rec = std::make_shared<SessionRecorder>();
        std::mutex m;
        std::vector<HalvexInteractiveRequest> asked;
        // The empty answers are never used, because the denying server rejects the password, which
        // it still records.
        rec->chooser = twoFactor("anything", {}, &asked, &m);
        auto session = HalvexSession::make(rec);
        session->connectToHost("127.0.0.1", server.port, "tester", 10);
        ASSERT_TRUE(rec->waitDisconnect());
        // The ternary yields 0 when there is no error, so the check fails instead of reading an
        // empty optional.
        EXPECT_EQ(rec->lastError() ? rec->lastError()->code : 0, HalvexCoreErrorAuthentication);
        EXPECT_EQ(server.seen().passwords, std::vector<std::string>{"anything"});
        // The pause gives a second disconnect report time to arrive before the count is required
        // to be exactly 1.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(rec->disconnectCount(), 1);
    }
}

TEST(HalvexSessionScripted, TheDelegatesErrorOrNoChoiceEndsTheAttempt) {
    {
        ScriptedServer server(ScriptedServer::Script::DenyAll);
        auto rec = std::make_shared<SessionRecorder>();
        // A chooser that returns its own error ends the attempt with that very code and text,
        // before any password is sent.
        rec->chooser = [](HalvexSession&, const std::vector<std::string>&, bool) -> std::optional<Error> {
            return Error("Halvex.Core", 1007, "No match authentication method found");
        };
        auto session = HalvexSession::make(rec);

        session->connectToHost("127.0.0.1", server.port, "tester", 10);
        ASSERT_TRUE(rec->waitDisconnect());
        ASSERT_TRUE(rec->lastError());
        EXPECT_EQ(rec->lastError()->code, 1007);
        EXPECT_EQ(rec->lastError()->localizedDescription, "No match authentication method found");
        EXPECT_TRUE(server.seen().passwords.empty());
    }
    {
        ScriptedServer server(ScriptedServer::Script::DenyAll);
        auto rec = std::make_shared<SessionRecorder>(); // chooses nothing
        auto session = HalvexSession::make(rec);
        session->connectToHost("127.0.0.1", server.port, "tester", 10);
        ASSERT_TRUE(rec->waitDisconnect());
        // When the chooser installs no handler, the attempt still ends, and it reports an
        // authentication failure.
        EXPECT_EQ(rec->lastError() ? rec->lastError()->code : 0, HalvexCoreErrorAuthentication);
    }
}

// The keyboard-interactive handler blocks while the test disconnects twice. The test checks that
// the end is reported once and that answers given later never reach the server.
TEST(HalvexSessionScripted, DisconnectWhileTheInteractivePromptWaitsEndsOnce) {
    ScriptedServer server(ScriptedServer::Script::PasswordThenInteractive);
    auto rec = std::make_shared<SessionRecorder>();
    std::promise<void> prompting;
    std::promise<void> release;
    auto released = release.get_future().share();
    rec->chooser = [&](HalvexSession& s, const std::vector<std::string>& methods,
                       bool) -> std::optional<Error> {
        if (methods == std::vector<std::string>{"password"}) {
            s.authenticateByPasswordHandler([] { return std::string("first-factor"); });
        } else {
            s.authenticateByInteractiveHandler([&, released](long, const std::string&, const std::string&,
                                                             const std::vector<HalvexInteractivePrompt>&) {
                // This tells the test that the prompt is pending. The handler then blocks until
                // release, so the disconnect lands while it waits.
                prompting.set_value();
                released.wait();
                return std::vector<std::string>{"424242", "blue"};
            });
        }
        return std::nullopt;
    };
    auto session = HalvexSession::make(rec);
    session->connectToHost("127.0.0.1", server.port, "tester", 10);
    // The 20-second bound fails the test instead of hanging if the prompt never comes.
    ASSERT_EQ(prompting.get_future().wait_for(20s), std::future_status::ready);
    session->disconnect();
    session->disconnect(); // twice: still one end
    // Releasing the handler only after the disconnect lets it return answers that the session must
    // drop.
    release.set_value();
    ASSERT_TRUE(rec->waitDisconnect());
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(rec->disconnectCount(), 1);
    // A disconnect asked for by the caller ends without an error, and here also without
    // authentication.
    EXPECT_FALSE(rec->lastError());
    EXPECT_FALSE(rec->authenticated);
    EXPECT_TRUE(server.seen().answers.empty()) << "answers given after the disconnect are not sent";
}

// After authentication the server stops. The session must end once, with a protocol error.
TEST(HalvexSessionScripted, AServerThatGoesAwayEndsTheSessionWithAnError) {
    ScriptedServer server(ScriptedServer::Script::PasswordThenInteractive);
    auto rec = std::make_shared<SessionRecorder>();
    std::mutex m;
    std::vector<HalvexInteractiveRequest> asked;
    rec->chooser = twoFactor("first-factor", {"424242", "blue"}, &asked, &m);
    auto session = HalvexSession::make(rec);
    session->connectToHost("127.0.0.1", server.port, "tester", 10);
    ASSERT_TRUE(rec->waitAuthenticated());
    server.stop();
    ASSERT_TRUE(rec->waitDisconnect());
    ASSERT_TRUE(rec->lastError());
    EXPECT_EQ(rec->lastError()->code, HalvexCoreErrorProtocol) << rec->lastError()->localizedDescription;
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(rec->disconnectCount(), 1);
}

// The session is released while the chooser is busy, and no disconnect report must follow.
TEST(HalvexSessionScripted, ReleasingTheSessionEndsTheAttemptWithoutCallbacks) {
    ScriptedServer server(ScriptedServer::Script::DenyAll);
    auto rec = std::make_shared<SessionRecorder>();
    std::promise<void> asked;
    std::atomic<bool> once{false};
    rec->chooser = [&](HalvexSession&, const std::vector<std::string>&, bool) -> std::optional<Error> {
        // The exchange sets once, so the promise is fulfilled only on the first call. A second
        // set_value would throw.
        if (!once.exchange(true)) asked.set_value();
        // The sleep keeps the attempt busy, so the session is dropped while the attempt is still
        // in progress.
        std::this_thread::sleep_for(100ms);
        return std::nullopt;
    };
    auto session = HalvexSession::make(rec);
    session->connectToHost("127.0.0.1", server.port, "tester", 10);
    ASSERT_EQ(asked.get_future().wait_for(20s), std::future_status::ready);
    // This drops the test's reference to the session while the chooser sleeps.
    session.reset();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(rec->disconnectCount(), 0) << "no session is left to report on";
}

// A socket that libssh closed itself (the server broke the connection) is not
// closed again: by then its number may be another file's.
TEST(HalvexSessionScripted, ASocketLibsshClosedIsNotClosedAgain) {
    ScriptedServer server(ScriptedServer::Script::PasswordThenInteractive);
    auto rec = std::make_shared<SessionRecorder>();
    // The session's socket: the one whose far end is the server.
    std::atomic<int> socketFd{-1};
    // The scan checks descriptors 0 to 1023 for an IPv4 socket whose peer port is the server's,
    // and the last match wins. It runs from the chooser, so the connection exists by then.
    const auto findSocket = [&] {
        for (int fd = 0; fd < 1024; ++fd) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            // getpeername fails on numbers that are closed, not sockets or not connected, so those
            // numbers are skipped.
            if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 &&
                peer.sin_family == AF_INET && ntohs(peer.sin_port) == server.port)
                socketFd.store(fd);
        }
    };
    std::vector<HalvexInteractiveRequest> asked;
    std::mutex m;
    const auto login = twoFactor("first-factor", {"424242", "blue"}, &asked, &m);
    rec->chooser = [&](HalvexSession& s, const std::vector<std::string>& methods,
                       bool partial) -> std::optional<Error> {
        findSocket();
        return login(s, methods, partial);
    };
    // Once libssh has closed it, the number goes to another file before the
    // attempt ends.
    std::atomic<bool> reused{false};
    // The /dev/null descriptor is the file that gets placed at the socket's number once libssh has
    // freed it.
    const int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    auto session = HalvexSession::make(rec);
    // When a message starts with "Connection ended" (rfind at position 0 tests the prefix) and the
    // socket's number is already closed (F_GETFD returns -1), dup3 puts the other file at that
    // number. reused is true only if dup3 returns that same number.
    session->setLogDebug([&](const std::string& message) {
        const int fd = socketFd.load();
        if (message.rfind("Connection ended", 0) == 0 && fd >= 0 && fcntl(fd, F_GETFD) == -1)
            reused.store(dup3(other, fd, O_CLOEXEC) == fd);
    });
    session->connectToHost("127.0.0.1", server.port, "tester", 10);
    ASSERT_TRUE(rec->waitAuthenticated());
    ASSERT_GE(socketFd.load(), 0);
    server.stop();
    ASSERT_TRUE(rec->waitDisconnect());
    // reused proves that libssh had closed the socket by the time it logged the end of the
    // connection.
    ASSERT_TRUE(reused.load()) << "libssh kept the broken connection's socket open";
    // If the session closed the number once more after the log message, the duplicate would be
    // gone and F_GETFD would fail.
    EXPECT_NE(fcntl(socketFd.load(), F_GETFD), -1) << "the reused number was closed";
    ::close(socketFd.load());
    ::close(other);
}

// A process may exit while a session's thread is still ending; OpenSSL's
// clean-up at exit must wait for that thread. The test runs again in a child
// process of its own, which uses libcrypto first from the session's thread,
// and exits while its delegate is still busy with the end of the attempt.
std::atomic<bool> gExiting{false};

// The disconnect callback keeps the session's thread busy until well after the process has started
// to exit.
class EndingDuringExit : public HalvexSessionDelegate {
public:
    std::promise<void> ending;
    void didDisconnectWithError(HalvexSession&, const std::optional<Error>&) override {
        // This tells the child's main thread that the end of the attempt has begun, so it can call
        // exit.
        ending.set_value();
        // The loop waits up to 1000 × 10 ms, that is 10 seconds, for the exit handler to set the
        // flag.
        for (int i = 0; i < 1000 && !gExiting.load(); ++i)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(500ms); // the exit goes on meanwhile
        // OpenSSL answers 0 once its clean-up has run.
        const bool usable = OPENSSL_init_crypto(0, nullptr) == 1;
        // The parent looks for this line in the child's output.
        std::printf("%s\n", usable ? "libcrypto still usable" : "libcrypto cleaned up under the session");
        std::fflush(stdout);
    }
};

// The test plays two roles. With the variable set it is the child, which connects and then exits.
// Without it, it is the parent, which runs the server and this same binary.
TEST(HalvexSessionExit, OpenSSLIsCleanedUpOnlyAfterASessionThreadStillEndingAtExit) {
    if (const char* port = std::getenv("ORVIK_EXIT_WHILE_ENDING")) {
        auto delegate = std::make_shared<EndingDuringExit>();
        auto ended = delegate->ending.get_future();
        auto session = HalvexSession::make(delegate);
        // The child reads the parent's server port from the variable.
        session->connectToHost("127.0.0.1", static_cast<uint16_t>(std::atoi(port)), "tester", 10);
        ASSERT_EQ(ended.wait_for(30s), std::future_status::ready);
        std::atexit([] { gExiting.store(true); }); // runs before every handler registered earlier
        // exit runs the registered handlers while the session's thread is still inside the
        // callback.
        std::exit(0);
    }
    ScriptedServer server(ScriptedServer::Script::DenyAll);
    // /proc/self/exe names this test binary, so the child runs the same code, with the filter
    // limited to this test.
    const std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string output;
    // env sets the variable only in the child. The port it carries points the child at this
    // process's denying server.
    const int status = peers::runProgram({"env", "ORVIK_EXIT_WHILE_ENDING=" + std::to_string(server.port),
                                          self, "--gtest_filter=HalvexSessionExit.*"},
                                         {}, &output);
    // The child must exit with status 0 and print that libcrypto was still usable, and the output
    // is shown if either check fails.
    EXPECT_EQ(status, 0) << output;
    EXPECT_NE(output.find("libcrypto still usable"), std::string::npos) << output;
}

} // namespace
