/*
 * Records what a session and its shell channels report so tests can wait on it and check it
 * afterwards. SessionRecorder turns each session callback into one line of text in log and keeps
 * what came with it. ChannelRecorder keeps channel output, counts and resizes. Both change their
 * fields inside the Recorder base's change(), under its mutex, and then wake waiters. Tests set
 * the public knobs before connecting, block in waitFor-based helpers with a time limit, and read
 * results through the locked accessors.
 */
#pragma once
// Delegates that record what a session and its channels report, with bounded
// waits for the tests.

#include "HalvexCore/HalvexChannel.h"
#include "HalvexCore/HalvexForwardChannel.h"
#include "HalvexCore/HalvexHostKeyParser.h"
#include "HalvexCore/HalvexPrivateKeyParser.h"
#include "HalvexCore/HalvexSession.h"
#include "HalvexCore/HalvexShellChannel.h"
#include "TestPeers.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace peers {

// Asks the server something `times` times, one after the other, and waits
// (bounded) for its answers: what the server sent before an answer has been
// read by the session once the answer is in. A cancel of a listener that was
// never asked for is answered at once.
inline bool exchangeWithServer(HalvexSession& session, int times = 3) {
    // Each round waits for its own answer before asking again, so at most one request is
    // outstanding at a time.
    for (int i = 0; i < times; ++i) {
        // The callback holds its own shared_ptr to the promise, so an answer that arrives after a
        // timeout return still has a live promise to set.
        auto answered = std::make_shared<std::promise<void>>();
        auto done = answered->get_future();
        session.cancelForwardRequest(
            "127.0.0.1", freePort(),
            [answered](bool, uint16_t, const std::optional<Error>&) { answered->set_value(); });
        // Each answer gets 20 seconds; a single miss returns false and skips the remaining rounds.
        if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return false;
    }
    return true;
}

} // namespace peers

class SessionRecorder : public HalvexSessionDelegate, public peers::Recorder {
public:
    using Chooser =
        std::function<std::optional<Error>(HalvexSession&, const std::vector<std::string>&, bool)>;

    // Logs in with the private key in a file.
    static Chooser keyFile(std::string path) {
        // path is captured by value, so the chooser can outlive its argument; the offered methods
        // and the partial flag are ignored.
        return [path](HalvexSession& s, const std::vector<std::string>&, bool) -> std::optional<Error> {
            Error e;
            auto parser = HalvexPrivateKeyParser::parserFromFilePath(path, {}, &e);
            // A file that fails to parse hands the parser's error back to the session, and no
            // login is started.
            if (!parser) return e;
            s.authenticateByPrivateKeyParser(parser);
            return std::nullopt;
        };
    }

    bool waitDisconnect(std::chrono::seconds limit = std::chrono::seconds(30)) {
        // The predicate runs with the recorder's mutex held, so it reads disconnects without
        // locking again.
        return waitFor([&] { return disconnects > 0; }, limit);
    }
    bool waitAuthenticated(std::chrono::seconds limit = std::chrono::seconds(30)) {
        // A disconnect also ends the wait, so a failed login returns at once instead of after the
        // limit; the trailing check then gives false, since authenticated is still false.
        return waitFor([&] { return authenticated || disconnects > 0; }, limit) && authenticated;
    }

    void keyboardInteractiveRequest(HalvexSession&, const HalvexInteractiveRequest& r) override {
        // r is captured by reference, but add runs the lambda before returning, so the copy into
        // requests is made while r is still valid.
        add("kbdint:" + std::to_string(r.index), [&] { requests.push_back(r); });
    }
    void didConnectToHost(HalvexSession&, const std::string& host, uint16_t port) override {
        add("connect:" + host + ":" + std::to_string(port));
    }
    void didDisconnectWithError(HalvexSession&, const std::optional<Error>& e) override {
        add("disconnect", [&] {
            ++disconnects;
            error = e;
        });
    }
    void didReceiveIssueBanner(HalvexSession&, const std::string& b) override {
        add("banner", [&] { banner = b; });
    }
    // The key is stored, and the answer is whatever acceptHostKey holds, which is why it must be
    // set before connecting.
    bool shouldConnectWithHostKey(HalvexSession&, const std::shared_ptr<HalvexHostKeyParser>& key) override {
        add("hostkey", [&] { hostKey = key; });
        return acceptHostKey;
    }
    std::optional<Error> authenticateWithAllowedMethods(HalvexSession& s,
                                                        const std::vector<std::string>& methods,
                                                        bool partial) override {
        std::string joined;
        // Joins the methods with commas and no leading one, e.g. {"publickey","password"} gives
        // "publickey,password".
        for (auto& m : methods)
            joined += (joined.empty() ? "" : ",") + m;
        add(std::string(partial ? "partial:" : "methods:") + joined);
        // Without a chooser, nothing is started and no error is returned.
        if (chooser) return chooser(s, methods, partial);
        return std::nullopt;
    }
    void didAuthenticateUser(HalvexSession& s, const std::string& user) override {
        add("authenticated:" + user, [&] { authenticated = true; });
        // The hook runs after add has released the mutex, so it may call events() or other locked
        // members without deadlocking on the non-recursive mutex.
        if (onAuthenticated) onAuthenticated(s);
    }
    void didOpenForwardChannel(HalvexSession&,
                               const std::shared_ptr<HalvexForwardChannel>& channel) override {
        add("forward", [&] { forwards.push_back(channel); });
        if (onForward) onForward(channel);
    }

    // Returns a copy taken under the lock, so callers can iterate it while callbacks keep
    // appending.
    std::vector<std::string> events() {
        std::lock_guard lock(mutex);
        return log;
    }
    int disconnectCount() {
        std::lock_guard lock(mutex);
        return disconnects;
    }
    std::optional<Error> lastError() {
        std::lock_guard lock(mutex);
        return error;
    }

    // Set before connecting.
    bool acceptHostKey = true;
    Chooser chooser;
    std::function<void(HalvexSession&)> onAuthenticated;
    std::function<void(const std::shared_ptr<HalvexForwardChannel>&)> onForward;

    // Written only inside add under the mutex; events(), disconnectCount() and lastError() read
    // log, disconnects and error under that lock.
    std::vector<std::string> log;
    int disconnects = 0;
    bool authenticated = false;
    std::optional<Error> error;
    std::string banner;
    std::shared_ptr<HalvexHostKeyParser> hostKey;
    std::vector<HalvexInteractiveRequest> requests;
    std::vector<std::shared_ptr<HalvexForwardChannel>> forwards;

private:
    // The event and any extra field update share one critical section, so a waiter never sees the
    // log line without its data; change() then notifies.
    void add(const std::string& event, const std::function<void()>& more = {}) {
        change([&] {
            log.push_back(event);
            if (more) more();
        });
    }
};

// Collects what a shell channel reports; the three flags steer how it answers and must be set
// before the channel opens.
class ChannelRecorder : public HalvexShellChannelDelegate, public peers::Recorder {
public:
    void didReadStdoutData(HalvexChannel& c, std::string_view data) override {
        change([&] { out.append(data); });
        // The echo write happens after the lock is released, from inside the read callback.
        if (echo) c.writeData(data);
    }
    void didReadStderrData(HalvexChannel&, std::string_view data) override {
        change([&] { err.append(data); });
    }
    void channelDidWriteData(HalvexChannel&) override {
        change([&] { ++writesDone; });
    }
    void channelDidClose(HalvexChannel&, const std::optional<Error>& e) override {
        change([&] {
            ++closes;
            closeError = e;
        });
    }
    void channelDidOpen(HalvexChannel& c) override {
        change([&] { ++opens; });
        // Reading is paused only after the open has been counted, so a waiter on opens sees the
        // channel already open.
        if (pauseOnOpen) c.pauseReading();
    }
    bool channelDidReceiveEOF(HalvexChannel&) override {
        change([&] {
            ++eofs;
            // Remembers how much stdout had arrived at EOF, e.g. 12 bytes; if out still has 12
            // bytes later, nothing was read after EOF.
            outAtEOF = out.size();
        });
        return keepOpenOnEOF;
    }
    void didChangePtySize(HalvexShellChannel&, long columns, long rows,
                          const std::optional<Error>& e) override {
        // failed is set whenever the resize came with an error, whatever the error is.
        change([&] { resizes.push_back({columns, rows, e.has_value()}); });
    }

    struct Resize {
        long columns, rows;
        bool failed;
    };
    bool echo = false;          // write every byte read back to the channel
    bool keepOpenOnEOF = false; // the answer to channelDidReceiveEOF
    bool pauseOnOpen = false;
    int eofs = 0;
    size_t outAtEOF = 0;
    std::string out, err;
    int opens = 0, closes = 0, writesDone = 0;
    std::optional<Error> closeError;
    std::vector<Resize> resizes;
};
