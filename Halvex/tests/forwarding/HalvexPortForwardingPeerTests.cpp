// Port forwardings over a real session to OpenSSH's sshd on loopback, with
// curl as the client and an origin HTTP server inside this binary: local,
// remote and dynamic forwardings (SOCKS5 by address and by name, IPv6, plain
// HTTP and CONNECT, through a channel and directly), every refusal of the
// proxy endpoint byte for byte from a scripted client, half-closes, a slow
// client, and the ways a forwarding ends.

#include "Foundation/Log.h"
#include "Halvex/HalvexDynamicBridgeConnection.h"
#include "Halvex/HalvexPortForwarding.h"
#include "HalvexCore/HalvexCoreErrors.h"
#include "SessionRecorder.h"
#include "TestServers.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <future>
#include <set>

using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// Each download and upload in downAndUp moves 1 << 20 = 1,048,576 bytes. The half-close test uses
// the same size for its larger payload.
constexpr size_t kBody = 1 << 20;

// A delegate that records each callback through change(). Tests then read the counters and lists
// inside waitFor predicates or while holding mutex. bridgeModeOfHost answers with whatever mode
// holds when it is asked, so a test sets mode before any client connects.
class ForwardingRecorder : public HalvexPortForwardingDelegate, public peers::Recorder {
public:
    // One didTargetBreakWithError report, kept whole so a test can check the error, the mode the
    // bridge used, and the host and port it tried.
    struct TargetBreak {
        Error error;
        long mode;
        std::string host;
        uint16_t port;
    };

    // establish() accepts only a count of exactly 1 here, so a second report would fail it.
    void portForwardingDidEstablish(HalvexPortForwarding&) override {
        change([&] { ++established; });
    }
    // The failure test compares each recorded error with the one establishWithSession returned. It
    // checks right after the call, so the report has already come in by then.
    void establishFailedWithError(HalvexPortForwarding&, const Error& e) override {
        change([&] { failures.push_back(e); });
    }
    // The bridge is stored before onBridge runs. A hook that destroys the forwarding therefore
    // still finds the bridge recorded in made.
    void didBridgeConnection(HalvexPortForwarding& f,
                             const std::shared_ptr<HalvexBridgeConnection>& bridge) override {
        change([&] {
            ++bridges;
            made.push_back(bridge);
        });
        // The destroy test uses this hook to call destroy from within the forwarding's own
        // delegate call.
        if (onBridge) onBridge(f);
    }
    // Each host asked is kept. Requests refused before a target is known must leave this list
    // empty, and a SOCKS5 name request must add the name itself, such as "localhost".
    long bridgeModeOfHost(HalvexPortForwarding&, const std::string& host) override {
        change([&] { askedHosts.push_back(host); });
        // The mode is read at the moment of the question, so setting mode after establishment
        // still steers later connections.
        return mode.load();
    }
    void didTargetBreakWithError(HalvexPortForwarding&, const Error& e, long m, const std::string& host,
                                 uint16_t port) override {
        change([&] { targetBreaks.push_back({e, m, host, port}); });
    }

    // This is the number of delegate callbacks of every kind, so 0 means the delegate heard
    // nothing at all. The released-remote test relies on that.
    int calls() {
        std::lock_guard lock(mutex);
        return established + static_cast<int>(failures.size()) + bridges +
               static_cast<int>(targetBreaks.size());
    }

    // Tests that want direct bridges set this before clients connect. The default sends dynamic
    // targets through channels.
    std::atomic<long> mode{HalvexBridgeModeChannel};
    std::function<void(HalvexPortForwarding&)> onBridge; // set before the forwarding runs

    // These are written only inside change() and read under mutex or in waitFor, because callbacks
    // arrive on the forwarding's threads.
    int established = 0;
    int bridges = 0;
    std::vector<std::shared_ptr<HalvexBridgeConnection>> made;
    std::vector<Error> failures;
    std::vector<std::string> askedHosts;
    std::vector<TargetBreak> targetBreaks;
};

// The remote forwarding that takes the session's forwarded channels.
// (A forwarding of another type offered the channel first must refuse it.)
// (While `hold` is set, the channels wait in `held` for the test to pass
// them on, as an owner on a queue of its own would, later.)
struct ForwardSlot {
    // Guards every member except refusals. refusals is atomic because onForward increments it
    // after letting go of the lock.
    std::mutex mutex;
    // Held weakly, so the slot never keeps a released forwarding alive. Once it is gone, lock()
    // yields null and the channel is offered to nobody.
    std::weak_ptr<HalvexPortForwarding> forwarding;
    // Each forwarded channel is offered here first. The remote test puts a dynamic forwarding
    // here, and each refusal it gives is counted.
    std::weak_ptr<HalvexPortForwarding> offeredFirst;
    std::atomic<int> refusals{0};
    // While set, onForward parks channels in held without offering them to anyone. The probe test
    // sets it so that clients close before their channels are accepted.
    bool hold = false;
    std::vector<std::shared_ptr<HalvexForwardChannel>> held;
    // establish() calls this for type 1, before establishing, so the first forwarded channel
    // already has somewhere to go.
    void set(const std::shared_ptr<HalvexPortForwarding>& f) {
        std::lock_guard lock(mutex);
        forwarding = f;
    }
};

// Builds an unestablished forwarding. port and hostport are 64-bit optionals so that negative,
// too-large or absent values reach establishment's checks unchanged.
std::shared_ptr<HalvexPortForwarding> makeForwarding(long type, std::optional<int64_t> port,
                                                     const std::string& host = "127.0.0.1",
                                                     std::optional<int64_t> hostport = std::nullopt,
                                                     std::optional<std::string> bind = std::nullopt) {
    auto f = HalvexPortForwarding::make();
    f->setType(type);
    f->port = port;
    f->host = host;
    f->hostport = hostport;
    f->bind_address = bind;
    return f;
}

// Builds the whole SOCKS5 client side as one string: the greeting offering only the
// no-authentication method, then a CONNECT by domain name with a one-byte length, the name and a
// big-endian port. For example, port 8080 (0x1F90) ends the request with the bytes 0x1F, 0x90.
std::string socksConnectByName(const std::string& name, uint16_t port) {
    std::string s("\x05\x01\x00\x05\x01\x00\x03", 7);
    s += static_cast<char>(name.size());
    s += name;
    s += static_cast<char>(port >> 8);
    s += static_cast<char>(port & 0xff);
    return s;
}

// The endpoint's answer to the greeting. Scripted cases expect it before the request's own reply.
const std::string kSocksMethodReply("\x05\x00", 2);
// The endpoint's success reply, compared byte for byte after kSocksMethodReply. It carries
// all-zero address and port fields.
const std::string kSocksSuccess("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10);
// The CONNECT answer the endpoint sends before relaying, matched exactly, proxy header included.
const std::string kConnectReply =
    "HTTP/1.1 200 Connection established\r\nProxy-agent: Brimble Proxy 2.0\r\n\r\n";
// The single refusal that HTTP-style requests get. The Content-Length of 11 is the length of "Bad
// Gateway".
const std::string kBadGateway =
    "HTTP/1.1 502 Bad Gateway\r\nProxy-agent: Brimble Proxy 2.0\r\nContent-Length: "
    "11\r\nConnection: Close\r\n\r\nBad Gateway";

// The addresses sockets of this process listen on at a port.
std::set<std::string> listeningAddresses(uint16_t port) {
    std::set<std::string> found;
    for (int fd = 0; fd < 1024; ++fd) {
        int listening = 0;
        socklen_t len = sizeof listening;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &len) != 0 || !listening) continue;
        sockaddr_storage a{};
        // len is set again because getsockopt wrote the size of an int into it.
        len = sizeof a;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (a.ss_family == AF_INET) {
            auto* in = reinterpret_cast<sockaddr_in*>(&a);
            if (ntohs(in->sin_port) != port) continue;
            inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        } else if (a.ss_family == AF_INET6) {
            auto* in = reinterpret_cast<sockaddr_in6*>(&a);
            if (ntohs(in->sin6_port) != port) continue;
            inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text);
        }
        // Families other than IPv4 and IPv6 leave text empty, so they are not added.
        if (*text) found.insert(text);
    }
    return found;
}

// One sshd serves the whole suite. Each test gets its own authenticated session as root, a fresh
// ForwardSlot that routes the session's forwarded channels, and a scratch directory.
class ForwardingTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // curl must take the proxies it is given, and no others.
        for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                              "ALL_PROXY", "no_proxy", "NO_PROXY"})
            unsetenv(v);
        // If sshd fails to start, the pointer stays null. Each SetUp then fails with the sshd
        // message instead of dereferencing it.
        sshd = new peers::SSHD();
        if (!sshd->start()) {
            delete sshd;
            sshd = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete sshd;
        sshd = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(sshd, nullptr) << "sshd did not start";
        rec = std::make_shared<SessionRecorder>();
        rec->chooser = SessionRecorder::keyFile(sshd->dir.path + "/id_ed25519");
        // The lambda copies the slot's shared_ptr instead of capturing this, so the slot stays
        // alive for as long as the session can still deliver channels.
        auto route = slot;
        // Works in order: a held channel goes no further; otherwise offeredFirst is offered the
        // channel before the real forwarding is. The slot lock is released before either call, so
        // forwardings are never called while the slot's mutex is held.
        rec->onForward = [route](const std::shared_ptr<HalvexForwardChannel>& channel) {
            std::shared_ptr<HalvexPortForwarding> f, other;
            {
                std::lock_guard lock(route->mutex);
                if (route->hold) {
                    route->held.push_back(channel);
                    return;
                }
                f = route->forwarding.lock();
                other = route->offeredFirst.lock();
            }
            if (other && !other->acceptNewForwardChannel(channel)) ++route->refusals;
            if (f) {
                // The registered remote forwarding must take every channel it is offered,
                // including ones whose client has already gone.
                EXPECT_TRUE(f->acceptNewForwardChannel(channel));
            }
        };
        session = HalvexSession::make(rec);
        // 10 is passed through unchanged, as the value that connectToHost's last parameter takes
        // here.
        session->connectToHost("127.0.0.1", sshd->port, "root", 10);
        ASSERT_TRUE(rec->waitAuthenticated()) << sshd->log();
    }
    void TearDown() override {
        // When SetUp stopped before the session was made, there is nothing to disconnect.
        if (!session) return;
        session->disconnect();
        EXPECT_TRUE(rec->waitDisconnect());
    }

    // Establishes and waits for the delegate to hear it.
    ::testing::AssertionResult establish(const std::shared_ptr<HalvexPortForwarding>& f,
                                         const std::shared_ptr<ForwardingRecorder>& fr) {
        // The delegate is attached first so that a failure reported during establishWithSession is
        // recorded.
        f->setDelegate(fr);
        // Remote forwardings must be in the slot before establishing, because the server may
        // forward channels as soon as it grants the listener.
        if (f->type() == 1) slot->set(f);
        if (auto e = f->establishWithSession(session))
            return ::testing::AssertionFailure() << e->localizedDescription;
        // The wait ends on either outcome. A failure ends it early, and the check that follows
        // requires exactly one establishment.
        if (!fr->waitFor([&] { return fr->established == 1 || !fr->failures.empty(); }) ||
            fr->established != 1)
            return ::testing::AssertionFailure() << "not established";
        return ::testing::AssertionSuccess();
    }

    // curl's exit status, its output in *body.
    static int curl(std::vector<std::string> args, std::string* body) {
        // --fail turns HTTP errors into a non-zero exit. --max-time 60 makes a stalled forwarding
        // fail the test rather than hang it.
        args.insert(args.begin(), {"curl", "-sS", "--fail", "--max-time", "60"});
        return peers::runProgram(args, {}, body);
    }

    // 1 MiB down and 1 MiB up through one way of reaching the origin, each
    // compared byte for byte.
    void downAndUp(const std::vector<std::string>& how, const std::string& base, peers::HTTPOrigin& origin) {
        std::string down;
        ASSERT_EQ(curl(concat(how, {base + "/bytes/" + std::to_string(kBody)}), &down), 0) << base;
        ASSERT_EQ(down.size(), kBody) << base;
        EXPECT_TRUE(down == peers::pattern(0, kBody)) << base << ": the body differs";

        std::string upload = peers::pattern(12345, kBody);
        peers::writeFile(scratch.path + "/upload", upload);
        std::string echoed;
        // The count is taken before the upload, so the check below proves this upload added a new
        // body instead of finding an older one.
        size_t before = origin.bodies().size();
        ASSERT_EQ(curl(concat(how, {"-T", scratch.path + "/upload", base + "/upload"}), &echoed), 0) << base;
        auto bodies = origin.bodies();
        ASSERT_GT(bodies.size(), before);
        EXPECT_TRUE(bodies.back() == upload) << base << ": the origin got other bytes";
        EXPECT_TRUE(echoed == upload) << base << ": the answer differs";
    }

    static std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    }

    static peers::SSHD* sshd;
    std::shared_ptr<SessionRecorder> rec;
    std::shared_ptr<HalvexSession> session;
    // Each test gets a fresh slot, so one test's forwarding is never offered the next test's
    // channels.
    std::shared_ptr<ForwardSlot> slot = std::make_shared<ForwardSlot>();
    peers::TempDir scratch;
};
peers::SSHD* ForwardingTest::sshd = nullptr;

TEST_F(ForwardingTest, LocalForwardingCarriesBodiesBothWaysAndListensWhereTheBindAddressSays) {
    peers::HTTPOrigin origin;
    auto fr = std::make_shared<ForwardingRecorder>();
    uint16_t port = peers::freePort();
    // Type 0 with the origin as host and hostport, the local kind as these tests build it.
    auto f = makeForwarding(0, port, "127.0.0.1", origin.port);
    ASSERT_TRUE(establish(f, fr));
    EXPECT_TRUE(f->isEstablished());
    EXPECT_EQ(f->session(), session);
    downAndUp({}, "http://127.0.0.1:" + std::to_string(port), origin);
    // Each of downAndUp's two curl runs opens one connection, so two bridges are reported.
    ASSERT_TRUE(fr->waitFor([&] { return fr->bridges == 2; }));
    EXPECT_TRUE(peers::pollUntil([&] { return f->connections().empty(); })) << "ended bridges leave the list";
    EXPECT_TRUE(fr->targetBreaks.empty());
    // After destroy, the forwarding is no longer established and no socket of this process listens
    // on its port.
    f->destroy();
    EXPECT_FALSE(f->isEstablished());
    EXPECT_TRUE(listeningAddresses(port).empty());

    // Where it listens: an empty bind address means loopback only.
    bool six = peers::hasIPv6Loopback();
    struct Case {
        std::optional<std::string> bind;
        std::set<std::string> addresses;
    };
    std::vector<Case> cases = {
        {std::nullopt, six ? std::set<std::string>{"127.0.0.1", "::1"} : std::set<std::string>{"127.0.0.1"}},
        {"", six ? std::set<std::string>{"127.0.0.1", "::1"} : std::set<std::string>{"127.0.0.1"}},
        {"*", {"0.0.0.0", "::"}},
        {"0.0.0.0", {"0.0.0.0", "::"}},
        {"::", {"0.0.0.0", "::"}},
        {"127.0.0.1", {"127.0.0.1"}},
        {"lo", six ? std::set<std::string>{"127.0.0.1", "::1"} : std::set<std::string>{"127.0.0.1"}},
    };
    for (auto& c : cases) {
        // Each case takes a fresh port, so an earlier case's listener cannot show up in this
        // case's scan.
        uint16_t p = peers::freePort();
        auto g = makeForwarding(0, p, "127.0.0.1", origin.port, c.bind);
        auto gr = std::make_shared<ForwardingRecorder>();
        ASSERT_TRUE(establish(g, gr)) << c.bind.value_or("(none)");
        EXPECT_EQ(listeningAddresses(p), c.addresses) << c.bind.value_or("(none)");
        g->destroy();
    }
    // The address families as the call says.
    uint16_t p = peers::freePort();
    auto g = makeForwarding(0, p, "127.0.0.1", origin.port, "*");
    // A missing error means success. With IPv6 turned off, "*" listens on the IPv4 wildcard alone
    // instead of on both families.
    EXPECT_FALSE(g->establishWithIPv4Enabled(true, false));
    EXPECT_EQ(listeningAddresses(p), std::set<std::string>{"0.0.0.0"});
    g->destroy();
}

TEST_F(ForwardingTest, EstablishmentRefusesBadRulesAndReportsListenFailures) {
    struct Case {
        long type;
        std::optional<int64_t> port, hostport;
        long code;
        std::string text;
    };
    // Each message quotes the value as given. For example, 65536 + 8080 prints as 73616 and 65536
    // + 22 as 65558, and an absent port prints "(null)". Port 0 is refused for type 0, while the
    // remote test asks for port 0 on type 1.
    std::vector<Case> cases = {
        {3, 8080, 80, HalvexPortForwardingUnknownTypeError, "Unknown port forwarding type: 3"},
        {0, 0, 80, HalvexPortForwardingInvalidPortError, "Invalid port forwarding port: 0"},
        {0, 65536 + 8080, 80, HalvexPortForwardingInvalidPortError, "Invalid port forwarding port: 73616"},
        {2, std::nullopt, 80, HalvexPortForwardingInvalidPortError, "Invalid port forwarding port: (null)"},
        {0, 8080, 0, HalvexPortForwardingInvalidPortError, "Invalid port forwarding host port: 0"},
        {1, -1, 80, HalvexPortForwardingInvalidPortError, "Invalid port forwarding port: -1"},
        {1, 8080, 65536 + 22, HalvexPortForwardingInvalidPortError,
         "Invalid port forwarding host port: 65558"},
    };
    for (auto& c : cases) {
        auto f = makeForwarding(c.type, c.port, "127.0.0.1", c.hostport);
        auto fr = std::make_shared<ForwardingRecorder>();
        f->setDelegate(fr);
        // Validation fails synchronously: the error is returned, and the delegate already holds
        // the same error when the call returns.
        auto e = f->establishWithSession(session);
        ASSERT_TRUE(e) << c.text;
        EXPECT_EQ(e->domain, "Halvex.Core");
        EXPECT_EQ(e->code, c.code);
        EXPECT_EQ(e->localizedDescription, c.text);
        ASSERT_EQ(fr->failures.size(), 1u) << c.text;
        EXPECT_EQ(fr->failures[0], *e);
        EXPECT_FALSE(f->isEstablished());
        // The port is masked to 16 bits before the listener scan. For example, 73616 & 0xffff =
        // 8080, -1 gives 65535, and an absent port gives 0.
        EXPECT_TRUE(listeningAddresses(static_cast<uint16_t>(c.port.value_or(0) & 0xffff)).empty()) << c.text;
    }
    // A port that is taken.
    peers::EchoServer busy;
    // The echo server already listens on this port, so binding fails with a POSIX EADDRINUSE
    // rather than a Halvex.Core error. Host port 80 is never contacted.
    auto f = makeForwarding(0, busy.port, "127.0.0.1", 80, "127.0.0.1");
    auto fr = std::make_shared<ForwardingRecorder>();
    f->setDelegate(fr);
    auto e = f->establishWithSession(session);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->domain, "NSPOSIXErrorDomain");
    EXPECT_EQ(e->code, EADDRINUSE);
    EXPECT_EQ(fr->failures.size(), 1u);
    EXPECT_FALSE(f->isEstablished());
}

TEST_F(ForwardingTest, RemoteForwardingOnAServerChosenPortCarriesBodiesAndDestroyCancelsTheListener) {
    peers::HTTPOrigin origin;
    auto fr = std::make_shared<ForwardingRecorder>();
    // Port 0 on type 1 leaves the choice of port to the server, and boundPort() reports the port
    // it chose.
    auto f = makeForwarding(1, 0, "127.0.0.1", origin.port, "127.0.0.1");
    // The dynamic forwarding is established first and then placed as offeredFirst, so every
    // forwarded channel of this test meets it before the remote forwarding does.
    auto dynamic = makeForwarding(2, peers::freePort());
    auto dr = std::make_shared<ForwardingRecorder>();
    ASSERT_TRUE(establish(dynamic, dr));
    {
        std::lock_guard lock(slot->mutex);
        slot->offeredFirst = dynamic;
    }
    ASSERT_TRUE(establish(f, fr));
    uint16_t bound = f->boundPort();
    // The test expects a server-chosen port of 49152 or above.
    EXPECT_GE(bound, 49152);
    EXPECT_TRUE(f->isEstablished());
    downAndUp({}, "http://127.0.0.1:" + std::to_string(bound), origin);
    EXPECT_TRUE(fr->waitFor([&] { return fr->bridges == 2; }));
    EXPECT_TRUE(peers::pollUntil([&] { return f->connections().empty(); }));
    // Two curl connections produce two forwarded channels, and the dynamic forwarding refuses both
    // without making a bridge.
    EXPECT_EQ(slot->refusals, 2) << "a dynamic forwarding refuses forwarded channels";
    EXPECT_EQ(dr->bridges, 0);
    EXPECT_TRUE(dynamic->connections().empty());

    f->destroy();
    EXPECT_FALSE(f->isEstablished());
    // The server cancels its listener asynchronously, so connects are retried until one is
    // refused.
    EXPECT_TRUE(peers::pollUntil([&] {
        int s = peers::connectLoopback(bound);
        if (s >= 0) ::close(s);
        return s < 0;
    })) << "the server stopped listening";
}

TEST_F(ForwardingTest, RemoteConnectAndCloseProbesLeaveNoBridgeNorDescriptorBehind) {
    peers::ReplyAfterEndServer replier;
    // The remote listener's port comes from freePort(). boundPort() is read back for the clients.
    auto f = makeForwarding(1, peers::freePort(), "127.0.0.1", replier.port);
    auto fr = std::make_shared<ForwardingRecorder>();
    ASSERT_TRUE(establish(f, fr));
    uint16_t port = f->boundPort();
    // A connection with bytes first: the threads and descriptors that every
    // relay shares exist from here on.
    int warm = peers::connectLoopbackWithTimeout(port, 60);
    ASSERT_GE(warm, 0);
    ASSERT_TRUE(peers::sendAll(warm, "warm"));
    ::shutdown(warm, SHUT_WR);
    EXPECT_EQ(peers::readToEnd(warm), "warm");
    ::close(warm);
    // The baseline is taken only once the warm bridge and its target connection are both gone.
    ASSERT_TRUE(peers::pollUntil([&] { return f->connections().empty() && replier.openConnections() == 0; }));
    int baseline = peers::descriptorCount();

    // Probes as a port scan or a health check makes them: each connection
    // ends while its channel waits to be passed on.
    constexpr int kProbes = 20;
    {
        std::lock_guard lock(slot->mutex);
        // From here on, channels are parked, so each probe's client closes before any bridge
        // exists.
        slot->hold = true;
    }
    for (int i = 0; i < kProbes; ++i) {
        int s = peers::connectLoopback(port);
        ASSERT_GE(s, 0);
        ::close(s);
    }
    ASSERT_TRUE(peers::pollUntil([&] {
        std::lock_guard lock(slot->mutex);
        return slot->held.size() == kProbes;
    }));
    std::vector<std::shared_ptr<HalvexForwardChannel>> held;
    {
        std::lock_guard lock(slot->mutex);
        // The channels are swapped out under the lock, so the calls that accept them happen
        // without holding the slot mutex.
        held.swap(slot->held);
    }
    // The ends the server sent meanwhile have come before its answers.
    ASSERT_TRUE(peers::exchangeWithServer(*session));
    // Each channel still has to be accepted even though its client has already closed.
    for (auto& channel : held)
        EXPECT_TRUE(f->acceptNewForwardChannel(channel));
    held.clear();
    // 21 bridges in all: 20 probes plus the warm-up connection.
    ASSERT_TRUE(fr->waitFor([&] { return fr->bridges == kProbes + 1; }));
    EXPECT_TRUE(peers::pollUntil([&] {
        return f->connections().empty() && replier.openConnections() == 0 &&
               peers::descriptorCount() == baseline;
    })) << f->connections().size()
        << " bridges, " << replier.openConnections() << " connections to the target, "
        << peers::descriptorCount() << " descriptors, " << baseline << " before";
    // fr's fields are read under its mutex, because bridge threads may still be writing them.
    std::lock_guard lock(fr->mutex);
    EXPECT_TRUE(fr->targetBreaks.empty());
}

TEST_F(ForwardingTest, ARemoteForwardingReleasedBeforeTheAnswerNeverTellsItsDelegateAndLeavesNoListener) {
    auto fr = std::make_shared<ForwardingRecorder>();
    uint16_t port = peers::freePort();
    {
        // The request goes out, and then f is released at the end of the block, before the server
        // can answer.
        auto f = makeForwarding(1, port, "127.0.0.1", 9);
        f->setDelegate(fr);
        EXPECT_FALSE(f->establishWithSession(session));
    }
    // Requests run in order: once a later request and its cancel are done,
    // so is the answer to the released forwarding's request and its cancel.
    uint16_t marker = peers::freePort();
    std::promise<void> done;
    // A later forward request and its cancel act as a marker. When the cancel's answer arrives,
    // everything sent before it has been answered too. done lives on this frame, which waits for
    // it.
    session->enqueueForwardRequest("127.0.0.1", marker, [&](bool, uint16_t, const std::optional<Error>&) {
        session->cancelForwardRequest("127.0.0.1", marker,
                                      [&](bool, uint16_t, const std::optional<Error>&) { done.set_value(); });
    });
    ASSERT_EQ(done.get_future().wait_for(20s), std::future_status::ready);
    // No callback of any kind reached the delegate of the released forwarding.
    EXPECT_EQ(fr->calls(), 0);
    int s = peers::connectLoopback(port);
    EXPECT_LT(s, 0) << "the listener granted after the release was cancelled";
    if (s >= 0) ::close(s);
}

TEST_F(ForwardingTest, DynamicEndpointServesCurlThroughChannelsAndDirectly) {
    // When port6 is set, an IPv6 target is tested as well.
    peers::HTTPOrigin origin(true);
    for (long mode : {long(HalvexBridgeModeChannel), long(HalvexBridgeModeDirect)}) {
        SCOPED_TRACE(mode == HalvexBridgeModeChannel ? "channel mode" : "direct mode");
        auto fr = std::make_shared<ForwardingRecorder>();
        // The first pass bridges through SSH channels and the second connects directly from this
        // process. Each pass runs the same curl paths.
        fr->mode = mode;
        uint16_t port = peers::freePort();
        auto f = makeForwarding(2, port);
        ASSERT_TRUE(establish(f, fr));
        std::string proxy = "127.0.0.1:" + std::to_string(port);
        std::string byAddress = "http://127.0.0.1:" + std::to_string(origin.port);
        std::string byName = "http://localhost:" + std::to_string(origin.port);
        // --socks5 resolves the name locally and sends an address. --socks5-hostname sends the
        // name, so the endpoint is asked about "localhost", as checked after the pass.
        downAndUp({"--socks5", proxy}, byAddress, origin);
        downAndUp({"--socks5-hostname", proxy}, byName, origin);
        if (origin.port6) {
            std::string down;
            // -g stops curl from treating the brackets of the IPv6 literal as a glob.
            ASSERT_EQ(
                curl({"--socks5", proxy, "-g",
                      "http://[::1]:" + std::to_string(origin.port6) + "/bytes/" + std::to_string(kBody)},
                     &down),
                0);
            EXPECT_TRUE(down == peers::pattern(0, kBody)) << "IPv6 target";
        }
        size_t headsBefore = origin.heads().size();
        // A plain HTTP proxy request with proxy credentials. The two requests (download and
        // upload) must reach the origin with Connection: Close added and the proxy headers
        // removed.
        downAndUp({"-x", "http://" + proxy, "-U", "someone:secret"}, byAddress, origin);
        auto heads = origin.heads();
        ASSERT_EQ(heads.size(), headsBefore + 2);
        for (size_t i = headsBefore; i < heads.size(); ++i) {
            EXPECT_NE(heads[i].find("\r\nConnection: Close\r\n"), std::string::npos) << heads[i];
            EXPECT_EQ(heads[i].find("Proxy-Authorization"), std::string::npos) << heads[i];
            EXPECT_EQ(heads[i].find("Proxy-Connection"), std::string::npos) << heads[i];
        }
        // -p makes curl tunnel through CONNECT, so the origin sees curl's own request.
        downAndUp({"-p", "-x", "http://" + proxy}, byAddress, origin);

        std::lock_guard lock(fr->mutex);
        EXPECT_TRUE(fr->targetBreaks.empty()) << "targets that close after answering are no failure";
        EXPECT_NE(std::find(fr->askedHosts.begin(), fr->askedHosts.end(), "localhost"), fr->askedHosts.end());
    }
}

TEST_F(ForwardingTest, TheProxyEndpointRefusesByteForByteAndAnswersScriptedClients) {
    peers::HTTPOrigin origin(true);
    auto fr = std::make_shared<ForwardingRecorder>();
    uint16_t port = peers::freePort();
    auto f = makeForwarding(2, port);
    ASSERT_TRUE(establish(f, fr));
    // Turns a list of byte values into a string, so that zero bytes and values above 127 keep
    // their place.
    auto socks = [](std::initializer_list<int> bytes) {
        std::string s;
        for (int b : bytes)
            s += static_cast<char>(b);
        return s;
    };
    std::string greeting = socks({5, 1, 0});
    // 17000 bytes of header with no blank line after them exceed 16 KiB (16384 bytes), so the head
    // is refused on size alone.
    std::string longHead = "GET http://127.0.0.1/ HTTP/1.1\r\nX: " + std::string(17000, 'a');
    struct Case {
        std::string name;
        std::string send;
        std::string expect;
    };
    // Each case gets one exact answer followed by an end. Failures in the method stage come
    // without a method reply. Failures in the request stage follow kSocksMethodReply. HTTP-style
    // failures all get kBadGateway.
    std::vector<Case> cases = {
        {"SOCKS4", socks({4, 1, 0, 80, 127, 0, 0, 1, 0}), socks({5, 5, 0})},
        {"version 6", socks({6, 1, 0}), socks({5, 5, 0})},
        {"no methods", socks({5, 0}), socks({5, 5, 0})},
        {"only username/password", socks({5, 1, 2}), socks({5, 5, 0})},
        {"request of version 4", greeting + socks({4, 1, 0, 1, 127, 0, 0, 1, 0, 80}),
         kSocksMethodReply + socks({5, 5, 0})},
        {"BIND", greeting + socks({5, 2, 0, 1, 127, 0, 0, 1, 0, 80}), kSocksMethodReply + socks({5, 7, 0})},
        {"UDP ASSOCIATE", greeting + socks({5, 3, 0, 1, 127, 0, 0, 1, 0, 80}),
         kSocksMethodReply + socks({5, 7, 0})},
        {"address type 2", greeting + socks({5, 1, 0, 2}), kSocksMethodReply + socks({5, 8, 0})},
        {"empty name", greeting + socks({5, 1, 0, 3, 0}), kSocksMethodReply + socks({5, 5, 0})},
        {"name with NUL", greeting + socks({5, 1, 0, 3, 3, 'a', 0, 'b', 0, 80}),
         kSocksMethodReply + socks({5, 5, 0})},
        {"name not UTF-8", greeting + socks({5, 1, 0, 3, 2, 0xC0, 0xAF, 0, 80}),
         kSocksMethodReply + socks({5, 5, 0})},
        {"name with a control byte", greeting + socks({5, 1, 0, 3, 3, 'a', 0x1B, 'b', 0, 80}),
         kSocksMethodReply + socks({5, 5, 0})},
        {"CONNECT to port 70000", "CONNECT 127.0.0.1:70000 HTTP/1.1\r\nHost: x\r\n\r\n", kBadGateway},
        {"CONNECT without host", "CONNECT / HTTP/1.1\r\n\r\n", kBadGateway},
        {"plain HTTP without host", "GET /index.html HTTP/1.1\r\nHost: x\r\n\r\n", kBadGateway},
        {"plain HTTP to port 99999", "GET http://127.0.0.1:99999/ HTTP/1.1\r\n\r\n", kBadGateway},
        {"plain HTTP to port 0", "GET http://127.0.0.1:0/ HTTP/1.1\r\n\r\n", kBadGateway},
        {"head over 16 KiB", longHead, kBadGateway},
    };
    // Hosts that SOCKS5 refuses get the 502 reply from the HTTP kinds, in
    // either mode: a host that starts with NUL would otherwise read as "",
    // which a resolver takes for this machine.
    std::string origin4 = ":" + std::to_string(origin.port);
    std::vector<Case> badHosts = {
        {"CONNECT to a host that starts with NUL", "CONNECT \0evil"s + origin4 + " HTTP/1.1\r\n\r\n",
         kBadGateway},
        {"CONNECT to a host with a control byte", "CONNECT a\x01z" + origin4 + " HTTP/1.1\r\n\r\n",
         kBadGateway},
        {"plain HTTP to a host that starts with NUL",
         "GET http://\0"s + origin4 + "/bytes/10 HTTP/1.1\r\n\r\n", kBadGateway},
        {"plain HTTP to a host with NUL inside", "GET http://127.0.0.1\0x"s + origin4 + "/ HTTP/1.1\r\n\r\n",
         kBadGateway},
        {"plain HTTP to a host with a tab", "GET http://a\tz" + origin4 + "/ HTTP/1.1\r\n\r\n", kBadGateway},
        {"plain HTTP to a host with DEL", "GET http://a\x7Fz" + origin4 + "/ HTTP/1.1\r\n\r\n", kBadGateway},
        {"plain HTTP to a host that is not UTF-8", "GET http://a\xC0\xAFz" + origin4 + "/ HTTP/1.1\r\n\r\n",
         kBadGateway},
    };
    // A second endpoint in direct mode receives only the bad-host cases, because the other cases
    // are refused before any mode comes into play.
    auto direct = makeForwarding(2, peers::freePort());
    auto directRecorder = std::make_shared<ForwardingRecorder>();
    directRecorder->mode = HalvexBridgeModeDirect;
    ASSERT_TRUE(establish(direct, directRecorder));
    for (uint16_t p : {port, static_cast<uint16_t>(*direct->port)}) {
        std::vector<Case> all = p == port ? cases : std::vector<Case>{};
        all.insert(all.end(), badHosts.begin(), badHosts.end());
        for (auto& c : all) {
            int s = peers::connectLoopbackWithTimeout(p);
            ASSERT_GE(s, 0);
            // The client stays connected: the answer and the end come from the
            // endpoint, nothing waits for more.
            ASSERT_TRUE(peers::sendAll(s, c.send));
            EXPECT_EQ(peers::readToEnd(s), c.expect)
                << c.name << (p == port ? ", channel mode" : ", direct mode");
            ::close(s);
        }
    }
    {
        std::lock_guard lock(fr->mutex);
        EXPECT_TRUE(fr->targetBreaks.empty());
        // Every case failed before a target was known, so bridgeModeOfHost was never asked.
        EXPECT_TRUE(fr->askedHosts.empty()) << "refused requests ask for no mode";
    }
    {
        std::lock_guard lock(directRecorder->mutex);
        EXPECT_TRUE(directRecorder->askedHosts.empty()) << "refused requests ask for no mode";
    }

    // The successful handshakes, byte for byte, then a request through them.
    std::string get = "GET /bytes/5000 HTTP/1.1\r\nHost: x\r\n\r\n";
    // Returns what follows the first blank line, that is, the body of the origin's answer.
    auto answerOf = [](const std::string& all) { return all.substr(all.find("\r\n\r\n") + 4); };
    // Each handshake and its GET are sent in one write. The endpoint has to keep the bytes after
    // the handshake and pass them to the target. Plain HTTP has no proxy reply, so its expected
    // prefix is empty.
    std::vector<Case> good = {
        {"SOCKS5 IPv4",
         greeting + socks({5, 1, 0, 1, 127, 0, 0, 1, origin.port >> 8, origin.port & 0xff}) + get,
         kSocksMethodReply + kSocksSuccess},
        {"SOCKS5 name", socksConnectByName("localhost", origin.port) + get,
         kSocksMethodReply + kSocksSuccess},
        {"CONNECT", "CONNECT 127.0.0.1:" + std::to_string(origin.port) + " HTTP/1.1\r\n\r\n" + get,
         kConnectReply},
        {"plain HTTP", "GET http://127.0.0.1:" + std::to_string(origin.port) + "/bytes/5000 HTTP/1.1\r\n\r\n",
         ""},
    };
    if (origin.port6) {
        // Address type 4 carries 16 address bytes, here fifteen zeros and a one, which is ::1,
        // followed by the big-endian port.
        std::string v6 = greeting + socks({5, 1, 0, 4});
        v6 += std::string(15, '\0') + '\1';
        v6 += socks({origin.port6 >> 8, origin.port6 & 0xff});
        good.push_back({"SOCKS5 IPv6", v6 + get, kSocksMethodReply + kSocksSuccess});
    }
    for (auto& c : good) {
        int s = peers::connectLoopbackWithTimeout(port);
        ASSERT_GE(s, 0);
        ASSERT_TRUE(peers::sendAll(s, c.send));
        std::string all = peers::readToEnd(s);
        ::close(s);
        // The handshake bytes must match exactly. Whatever follows them has to be the origin's 200
        // answer with its 5000-byte pattern body.
        EXPECT_EQ(all.substr(0, c.expect.size()), c.expect) << c.name;
        std::string http = all.substr(c.expect.size());
        EXPECT_EQ(http.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << c.name;
        EXPECT_TRUE(answerOf(http) == peers::pattern(0, 5000)) << c.name;
    }
}

TEST_F(ForwardingTest, TargetsThatCannotBeReachedAreReportedWithTheModeHostAndPort) {
    uint16_t closed = peers::freePort();
    // The process's logger as the application has it: warnings and worse.
    auto lines = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(256);
    auto logger = std::make_shared<spdlog::logger>("capture", lines);
    logger->set_level(spdlog::level::warn);
    Log::setLogger(logger);
    // Restore puts the logger back to null on every exit from the test, including an assertion
    // that returns early.
    struct Restore {
        ~Restore() { Log::setLogger(nullptr); }
    } restore;
    for (long mode : {long(HalvexBridgeModeChannel), long(HalvexBridgeModeDirect)}) {
        auto fr = std::make_shared<ForwardingRecorder>();
        fr->mode = mode;
        uint16_t port = peers::freePort();
        auto f = makeForwarding(2, port);
        ASSERT_TRUE(establish(f, fr));
        int s = peers::connectLoopbackWithTimeout(port);
        ASSERT_GE(s, 0);
        ASSERT_TRUE(peers::sendAll(
            s, std::string("\x05\x01\x00", 3) + std::string("\x05\x01\x00\x01\x7f\x00\x00\x01", 8) +
                   std::string{static_cast<char>(closed >> 8), static_cast<char>(closed)}));
        // The reply goes before the target is tried; the end follows.
        EXPECT_EQ(peers::readToEnd(s), kSocksMethodReply + kSocksSuccess);
        ::close(s);
        // The break comes after the client is closed, so the test waits for it instead of checking
        // at once.
        ASSERT_TRUE(fr->waitFor([&] { return fr->targetBreaks.size() == 1; }));
        auto& b = fr->targetBreaks[0];
        EXPECT_EQ(b.mode, mode);
        EXPECT_EQ(b.host, "127.0.0.1");
        EXPECT_EQ(b.port, closed);
        // Through a channel, the failure is the session's channel error. When connecting directly,
        // it is the local connect's ECONNREFUSED.
        if (mode == HalvexBridgeModeChannel) {
            EXPECT_EQ(b.error.domain, "Halvex.Core");
            EXPECT_EQ(b.error.code, HalvexCoreErrorChannel);
        } else {
            EXPECT_EQ(b.error.domain, "NSPOSIXErrorDomain");
            EXPECT_EQ(b.error.code, ECONNREFUSED);
            // The failure is logged where a warning-level logger shows it.
            auto logged = lines->last_formatted();
            // The log line must carry the bridge's target port followed by the error text. For
            // example, a closed port of 50000 gives "port:50000> " followed by the description.
            std::string bridge = "port:" + std::to_string(closed) + "> " + b.error.localizedDescription;
            EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [&](const std::string& line) {
                return line.find("[warning] socketDidDisconnect error: <HalvexDynamicBridgeConnection:0x") !=
                           std::string::npos &&
                       line.find(" host:127.0.0.1 " + bridge) != std::string::npos;
            })) << (logged.empty() ? std::string("nothing logged") : logged.back());
        }
        EXPECT_TRUE(peers::pollUntil([&] { return f->connections().empty(); }));
    }

    // Where the requests point: CONNECT names its port, a URL without one
    // means 80.
    auto fr = std::make_shared<ForwardingRecorder>();
    fr->mode = HalvexBridgeModeDirect;
    uint16_t port = peers::freePort();
    auto f = makeForwarding(2, port);
    ASSERT_TRUE(establish(f, fr));
    std::vector<std::pair<std::string, std::pair<std::string, uint16_t>>> requests = {
        {"CONNECT localhost:443 HTTP/1.1\r\n\r\n", {"localhost", 443}},
        {"GET http://127.0.0.1/x HTTP/1.1\r\n\r\n", {"127.0.0.1", 80}},
        {"CONNECT [::1]:8443 HTTP/1.1\r\n\r\n", {"::1", 8443}},
    };
    for (size_t i = 0; i < requests.size(); ++i) {
        int s = peers::connectLoopbackWithTimeout(port);
        ASSERT_GE(s, 0);
        ASSERT_TRUE(peers::sendAll(s, requests[i].first));
        // The mode is asked on the bridge's queue, which may run before the
        // forwarding reports the bridge: both are waited for.
        ASSERT_TRUE(fr->waitFor([&] { return fr->askedHosts.size() == i + 1 && fr->made.size() == i + 1; }));
        std::shared_ptr<HalvexDynamicBridgeConnection> bridge;
        {
            std::lock_guard lock(fr->mutex);
            bridge = std::dynamic_pointer_cast<HalvexDynamicBridgeConnection>(fr->made.at(i));
        }
        ASSERT_TRUE(bridge);
        // The brackets of an IPv6 literal are removed, so "[::1]:8443" gives the host "::1" and
        // the port 8443.
        EXPECT_EQ(bridge->targetHost(), requests[i].second.first);
        EXPECT_EQ(bridge->targetPort(), requests[i].second.second);
        ::close(s);
    }
}

TEST_F(ForwardingTest, HalfClosedClientsStillGetTheWholeAnswerThroughEveryKind) {
    peers::ReplyAfterEndServer replier;
    // Sends the handshake and the payload, ends its sending and reads to the
    // end, which must be an orderly one: what came after the handshake's
    // reply, or what went wrong.
    auto roundTrip = [&](uint16_t port, const std::string& send, const std::string& reply) {
        int s = peers::connectLoopbackWithTimeout(port, 60);
        if (s < 0) return std::string("no connection");
        peers::sendAll(s, send);
        ::shutdown(s, SHUT_WR);
        std::string all;
        char buf[65536];
        ssize_t n;
        while ((n = ::recv(s, buf, sizeof buf, 0)) > 0)
            all.append(buf, static_cast<size_t>(n));
        ::close(s);
        if (n < 0) return "no end after " + std::to_string(all.size()) + " bytes";
        if (all.substr(0, reply.size()) != reply)
            return "bad handshake, " + std::to_string(all.size()) + " bytes back";
        return all.substr(reply.size());
    };
    struct Kind {
        std::string name;
        uint16_t port;
        std::string handshake, reply;
        // The target returns what it received, so the expected answer is this head followed by the
        // payload. Only plain HTTP rewrites the request, adding Connection: Close.
        std::string head; // what the target gets before the payload
    };
    std::vector<Kind> kinds;
    std::vector<std::shared_ptr<HalvexPortForwarding>> forwardings;
    std::vector<std::shared_ptr<ForwardingRecorder>> recorders;
    // Each forwarding and recorder is kept in a vector until the test ends. A failed establish
    // returns null, which the caller asserts against.
    auto add = [&](long type, long mode) -> std::shared_ptr<HalvexPortForwarding> {
        forwardings.push_back(makeForwarding(type, peers::freePort(), "127.0.0.1", replier.port));
        recorders.push_back(std::make_shared<ForwardingRecorder>());
        recorders.back()->mode = mode;
        return establish(forwardings.back(), recorders.back()) ? forwardings.back() : nullptr;
    };
    auto local = add(0, HalvexBridgeModeChannel);
    ASSERT_TRUE(local);
    // Local and remote forwardings pass bytes unchanged, so they need no handshake, reply or head.
    kinds.push_back({"local", static_cast<uint16_t>(*local->port), "", "", ""});
    auto remote = add(1, HalvexBridgeModeChannel);
    ASSERT_TRUE(remote);
    kinds.push_back({"remote", remote->boundPort(), "", "", ""});
    std::string target = "127.0.0.1:" + std::to_string(replier.port);
    for (long mode : {long(HalvexBridgeModeChannel), long(HalvexBridgeModeDirect)}) {
        auto dynamic = add(2, mode);
        ASSERT_TRUE(dynamic);
        auto port = static_cast<uint16_t>(*dynamic->port);
        std::string how = mode == HalvexBridgeModeChannel ? ", channel mode" : ", direct mode";
        kinds.push_back({"SOCKS5" + how, port, socksConnectByName("127.0.0.1", replier.port),
                         kSocksMethodReply + kSocksSuccess, ""});
        kinds.push_back(
            {"CONNECT" + how, port, "CONNECT " + target + " HTTP/1.1\r\n\r\n", kConnectReply, ""});
        kinds.push_back({"plain HTTP" + how, port, "GET http://" + target + "/ HTTP/1.1\r\nHost: x\r\n\r\n",
                         "", "GET http://" + target + "/ HTTP/1.1\r\nHost: x\r\nConnection: Close\r\n\r\n"});
    }
    // With nothing after the handshake, the end comes before the target is
    // reached; it is passed on once the target has what came before it.
    for (const std::string& payload : {std::string(), peers::pattern(777, kBody)}) {
        for (auto& k : kinds) {
            // The empty payload checks an end that arrives before the target is reached. The 1 MiB
            // payload, with seed 777, checks an end that arrives behind data still on its way.
            std::string back = roundTrip(k.port, k.handshake + payload, k.reply);
            std::string expected = k.head + payload;
            EXPECT_TRUE(back == expected)
                << k.name << ", " << payload.size() << " bytes sent: " << back.size() << " bytes back"
                << (back.size() < 200 ? ": \"" + back + "\"" : std::string());
        }
    }
}

TEST_F(ForwardingTest, ASlowClientHoldsTheChannelBackInsteadOfFillingMemory) {
    // 128 MiB = 134,217,728 bytes. That is far more than the buffers along the way could hold, so
    // the source can only finish if the client reads.
    constexpr size_t kTotal = size_t(128) << 20;
    peers::PatternSource source(kTotal);
    auto f = makeForwarding(0, peers::freePort(), "127.0.0.1", source.port);
    auto fr = std::make_shared<ForwardingRecorder>();
    ASSERT_TRUE(establish(f, fr));
    int s = peers::connectLoopbackWithTimeout(static_cast<uint16_t>(*f->port));
    ASSERT_GE(s, 0);
    // Nothing is read: the source stalls once the buffers on the way and the
    // channel's window are full.
    size_t stalled = peers::waitUntilStalled(source.sent);
    EXPECT_GT(stalled, 0u) << "the source never stalled";
    EXPECT_LT(stalled, kTotal / 2) << "the bridge took " << stalled
                                   << " bytes for a client that reads nothing";
    // Reading resumes the flow, and every byte arrives in order.
    std::string all = peers::readToEnd(s);
    ::close(s);
    ASSERT_EQ(all.size(), kTotal);
    // The tail is checked on its own. The loop below then compares 1 MiB slices in order and stops
    // at the first mismatch.
    EXPECT_TRUE(std::string_view(all).substr(kTotal - 4096) == peers::patternView(kTotal - 4096, 4096));
    bool same = true;
    for (size_t off = 0; off < kTotal && same; off += 1 << 20)
        same = std::string_view(all).substr(off, 1 << 20) == peers::patternView(off, 1 << 20);
    EXPECT_TRUE(same);
}

TEST_F(ForwardingTest, DestroyEndsLiveBridgesClosesEveryDescriptorAndWorksFromItsOwnQueue) {
    peers::ReplyAfterEndServer replier;
    {
        // The sockets' shared I/O thread's own descriptors exist from here on.
        auto warmUp = makeForwarding(0, peers::freePort(), "127.0.0.1", replier.port);
        auto wr = std::make_shared<ForwardingRecorder>();
        ASSERT_TRUE(establish(warmUp, wr));
        // One full relay through a forwarding that is then destroyed. The baseline descriptor
        // count is taken after its target connection has closed.
        int s = peers::connectLoopbackWithTimeout(static_cast<uint16_t>(*warmUp->port));
        ::shutdown(s, SHUT_WR);
        peers::readToEnd(s);
        ::close(s);
        warmUp->destroy();
    }
    ASSERT_TRUE(peers::pollUntil([&] { return replier.openConnections() == 0; }));
    int baseline = peers::descriptorCount();

    // Live bridges of both listening kinds: relaying, and one mid-handshake.
    auto local = makeForwarding(0, peers::freePort(), "127.0.0.1", replier.port);
    auto dynamic = makeForwarding(2, peers::freePort());
    auto lr = std::make_shared<ForwardingRecorder>();
    auto dr = std::make_shared<ForwardingRecorder>();
    ASSERT_TRUE(establish(local, lr));
    ASSERT_TRUE(establish(dynamic, dr));
    std::vector<int> clients;
    // Three local clients send a partial request and keep the connection open. One dynamic client
    // completes a SOCKS5 request and sends more bytes. The last dynamic client sends only the
    // version byte, so it stays mid-handshake.
    for (int i = 0; i < 3; ++i) {
        clients.push_back(peers::connectLoopbackWithTimeout(static_cast<uint16_t>(*local->port)));
        peers::sendAll(clients.back(), "partial request");
    }
    clients.push_back(peers::connectLoopbackWithTimeout(static_cast<uint16_t>(*dynamic->port)));
    peers::sendAll(clients.back(), socksConnectByName("127.0.0.1", replier.port) + "some bytes");
    clients.push_back(peers::connectLoopbackWithTimeout(static_cast<uint16_t>(*dynamic->port)));
    peers::sendAll(clients.back(), std::string("\x05", 1));
    ASSERT_TRUE(peers::pollUntil(
        [&] { return local->connections().size() == 3 && dynamic->connections().size() == 2; }));
    // The relays are under way once the four that reach a target have.
    ASSERT_TRUE(peers::pollUntil([&] { return replier.openConnections() == 4; }))
        << replier.openConnections();

    local->destroy();
    dynamic->destroy();
    // destroy empties the bridge lists before it returns.
    EXPECT_TRUE(local->connections().empty());
    EXPECT_TRUE(dynamic->connections().empty());
    for (int c : clients) {
        std::string rest = peers::readToEnd(c);
        // Each client reads to an orderly end. Because the target never answered, anything that
        // reaches a client must not contain the partial request.
        EXPECT_EQ(rest.find("partial request"), std::string::npos) << "no answer comes after destroy";
        ::close(c);
    }
    EXPECT_TRUE(peers::pollUntil([&] {
        return replier.openConnections() == 0 && peers::descriptorCount() == baseline;
    })) << peers::descriptorCount()
        << " descriptors, " << baseline << " before";

    // destroy from the forwarding's own queue, inside its delegate's call.
    auto self = makeForwarding(0, peers::freePort(), "127.0.0.1", replier.port);
    auto sr = std::make_shared<ForwardingRecorder>();
    std::promise<bool> destroyedThere;
    // The promise is fulfilled inside the callback, with the forwarding's state right after
    // destroy. A deadlock would leave it unset, and the wait below would time out.
    sr->onBridge = [&](HalvexPortForwarding& f) {
        f.destroy();
        destroyedThere.set_value(f.connections().empty() && !f.isEstablished());
    };
    ASSERT_TRUE(establish(self, sr));
    uint16_t selfPort = static_cast<uint16_t>(*self->port);
    int c = peers::connectLoopbackWithTimeout(selfPort);
    ASSERT_GE(c, 0);
    auto there = destroyedThere.get_future();
    ASSERT_EQ(there.wait_for(20s), std::future_status::ready) << "destroy on its own queue deadlocked";
    EXPECT_TRUE(there.get());
    // The bridge was ended inside its own report, so the client gets an end with no bytes.
    EXPECT_EQ(peers::readToEnd(c), "");
    ::close(c);
    EXPECT_LT(peers::connectLoopbackWithTimeout(selfPort), 0) << "nothing listens any more";

    // Releasing a forwarding with a live bridge ends it the same way.
    {
        auto released = makeForwarding(0, peers::freePort(), "127.0.0.1", replier.port);
        auto rr = std::make_shared<ForwardingRecorder>();
        ASSERT_TRUE(establish(released, rr));
        int r = peers::connectLoopbackWithTimeout(static_cast<uint16_t>(*released->port));
        peers::sendAll(r, "x");
        ASSERT_TRUE(peers::pollUntil([&] { return released->connections().size() == 1; }));
        // Dropping the test's reference must end the live bridge as destroy does: the client reads
        // an immediate end.
        released.reset();
        EXPECT_EQ(peers::readToEnd(r), "");
        ::close(r);
    }
    // self was destroyed earlier. Releasing it lets the descriptor count return to the baseline.
    self.reset();
    EXPECT_TRUE(peers::pollUntil([&] {
        return replier.openConnections() == 0 && peers::descriptorCount() == baseline;
    })) << peers::descriptorCount()
        << " descriptors, " << baseline << " before";
}

} // namespace
