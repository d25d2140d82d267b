// The socket against itself and against plain blocking sockets on loopback:
// listening, connecting, tagged reads and writes, time-outs, the ways a
// socket ends, and the descriptors it leaves behind.

#include "Dispatch/SerialQueue.h"
#include "Socket/GCDAsyncSocket.h"
#include "TestServers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <condition_variable>
#include <dirent.h>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Records every event; waits are bounded.
class Recorder : public GCDAsyncSocketDelegate, public peers::Recorder {
public:
    // Also used for time-outs, where data holds bytesDone as decimal text: that is why the
    // time-out test compares against "3".
    struct Read {
        std::string data;
        long tag;
    };

    // Holding the new socket here is what keeps it alive: releasing it means clearing this vector
    // too, as the last test does.
    void didAcceptNewSocket(GCDAsyncSocket&, const std::shared_ptr<GCDAsyncSocket>& s) override {
        change([&] { accepted.push_back(s); });
    }
    void didConnectToHost(GCDAsyncSocket&, const std::string& host, uint16_t port) override {
        change([&] { connects.push_back(host + ":" + std::to_string(port)); });
    }
    void didReadData(GCDAsyncSocket&, std::string data, long tag) override {
        change([&] { reads.push_back({std::move(data), tag}); });
    }
    void didWriteDataWithTag(GCDAsyncSocket&, long tag) override {
        change([&] { writes.push_back(tag); });
    }
    // Hands out the queued extensions front first. With {0.05}, the first time-out gets 0.05 s
    // more and the second gets 0, which ends the socket with GCDAsyncSocketReadTimeoutError.
    double shouldTimeoutReadWithTag(GCDAsyncSocket&, long tag, double, size_t bytesDone) override {
        double more = 0;
        change([&] {
            timeouts.push_back({std::to_string(bytesDone), tag});
            if (!extensions.empty()) {
                more = extensions.front();
                extensions.erase(extensions.begin());
            }
        });
        return more;
    }
    void socketDidCloseReadStream(GCDAsyncSocket&) override {
        change([&] { ++readStreamClosed; });
    }
    void socketDidDisconnect(GCDAsyncSocket&, const std::optional<Error>& e) override {
        change([&] {
            ++disconnects;
            error = e;
        });
    }

    std::vector<std::shared_ptr<GCDAsyncSocket>> accepted;
    std::vector<std::string> connects;
    std::vector<Read> reads;
    std::vector<long> writes;
    std::vector<Read> timeouts; // (bytes done, tag)
    std::vector<double> extensions;
    int readStreamClosed = 0;
    int disconnects = 0;
    // Overwritten by each disconnect; empty when this side asked for the end.
    std::optional<Error> error;
};

// The process's descriptor whose local port is `port`, or -1.
int descriptorWithLocalPort(uint16_t port) {
    // Tries descriptors 0 to 1023 and skips those getsockname refuses, such as numbers that are
    // not open sockets. Only IPv4 addresses count, so the socket looked for must have connected
    // over IPv4.
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_storage a{};
        socklen_t len = sizeof a;
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.ss_family != AF_INET) continue;
        if (ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port) == port) return fd;
    }
    return -1;
}

// A listener on loopback with one accepted socket under its own recorder.
struct Pair {
    // Both recorders deliver on this one serial queue, so a sync on it follows every event queued
    // before.
    std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("test.socket");
    std::shared_ptr<Recorder> listenRec = std::make_shared<Recorder>();
    std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
    std::shared_ptr<GCDAsyncSocket> listener = GCDAsyncSocket::make(listenRec, queue);
    std::shared_ptr<GCDAsyncSocket> accepted;
    // A plain blocking socket; it is closed only by the destructor below.
    int client = -1;

    // Returns false as soon as a step fails: listening on loopback, connecting the blocking
    // client, or hearing of the accept in time. halfClose turns the auto-disconnect off.
    bool open(bool halfClose = false) {
        Error e;
        if (!listener->acceptOnInterface("localhost", 0, &e)) return false;
        client = peers::connectLoopbackWithTimeout(listener->localPort());
        if (client < 0 || !listenRec->waitFor([&] { return !listenRec->accepted.empty(); })) return false;
        accepted = listenRec->accepted.front();
        // The accepted socket reads nothing until asked, so no event of its own can reach
        // listenRec before the hand-over.
        accepted->setDelegate(rec, queue);
        accepted->setAutoDisconnectOnClosedReadStream(!halfClose);
        return true;
    }
    // The sockets close when their last shared pointer goes, and for the accepted one that
    // includes listenRec->accepted.
    ~Pair() {
        if (client >= 0) ::close(client);
    }
};

TEST(GCDAsyncSocket, TaggedReadsTakeLengthsDelimitersAndWhatIsThereInOrder) {
    Pair p;
    ASSERT_TRUE(p.open());
    EXPECT_TRUE(p.accepted->isConnected());
    EXPECT_EQ(p.accepted->connectedHost(), "127.0.0.1");
    // Queued before the bytes come; each completes in turn, bytes past one
    // read's end wait for the next.
    p.accepted->readDataToLength(3, 0, 1);
    // The delimiter straddles the two sends, which are 20 ms apart, so it must be matched across
    // chunks.
    p.accepted->readDataToData("\r\n\r\n", 0, 0, 2);
    // Yields "rest" and no more, even when the digits arrive in the same chunk, because at most 4
    // bytes are taken.
    p.accepted->readDataWithTimeout(0, 4, 3);
    // No "END" ever comes, so it completes with its 6 bytes, "123456".
    p.accepted->readDataToData("END", 0, 6, 4); // runs into its maximum first
    // Empty, but only in turn after tag 4; the remaining "789" goes to tag 6.
    p.accepted->readDataToLength(0, 0, 5);
    p.accepted->readDataWithTimeout(0, 6);
    ASSERT_TRUE(peers::sendAll(p.client, "abcGET / HTTP/1.1\r"));
    std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(peers::sendAll(p.client, "\nHost: x\r\n\r\nrest"));
    ASSERT_TRUE(peers::sendAll(p.client, "123456789"));
    ASSERT_TRUE(p.rec->waitFor([&] { return p.rec->reads.size() == 6; }));
    std::vector<std::pair<std::string, long>> got;
    for (auto& r : p.rec->reads)
        got.emplace_back(r.data, r.tag);
    std::vector<std::pair<std::string, long>> want = {{"abc", 1},  {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", 2},
                                                      {"rest", 3}, {"123456", 4},
                                                      {"", 5},     {"789", 6}};
    EXPECT_EQ(got, want);

    // Writes complete in order, with their tags.
    p.accepted->writeData("one ", 0, 10);
    // One MiB is likely more than the descriptor takes at once, so this write spans several passes
    // while keeping its place between tags 10 and 12.
    p.accepted->writeData(std::string(1 << 20, 'x'), 0, 11);
    p.accepted->writeData("", 0, 12);
    p.accepted->disconnectAfterWriting();
    std::string echoed = peers::readToEnd(p.client);
    // 4 bytes plus 1,048,576 bytes; the empty write adds nothing.
    EXPECT_EQ(echoed.size(), 4u + (1u << 20));
    EXPECT_EQ(echoed.substr(0, 4), "one ");
    ASSERT_TRUE(p.rec->waitFor([&] { return p.rec->disconnects == 1; }));
    EXPECT_EQ(p.rec->writes, (std::vector<long>{10, 11, 12}));
    EXPECT_FALSE(p.rec->error) << "a disconnect asked for ends without an error";
}

TEST(GCDAsyncSocket, ThePeersCloseEndsTheSocketOrOnlyItsReadingWhenHalfClosesAreKept) {
    {
        Pair p;
        ASSERT_TRUE(p.open());
        // "last words" fills this read; tag 8 never completes, because the peer's end of data ends
        // the socket first.
        p.accepted->readDataWithTimeout(0, 7);
        p.accepted->readDataWithTimeout(0, 8);
        ASSERT_TRUE(peers::sendAll(p.client, "last words"));
        ::shutdown(p.client, SHUT_WR);
        ASSERT_TRUE(p.rec->waitFor([&] { return p.rec->disconnects == 1; }));
        ASSERT_EQ(p.rec->reads.size(), 1u);
        EXPECT_EQ(p.rec->reads[0].data, "last words");
        ASSERT_TRUE(p.rec->error);
        EXPECT_EQ(p.rec->error->domain, GCDAsyncSocketErrorDomain);
        EXPECT_EQ(p.rec->error->code, GCDAsyncSocketClosedError);
    }
    {
        Pair p;
        // Half close kept: the end of data closes only the reading side.
        ASSERT_TRUE(p.open(true));
        p.accepted->readDataWithTimeout(0, 7);
        ::shutdown(p.client, SHUT_WR);
        ASSERT_TRUE(p.rec->waitFor([&] { return p.rec->readStreamClosed == 1; }));
        // Reading is over, writing is not: the reply still reaches the peer.
        p.accepted->writeData("the reply", 0, 8);
        // The socket ends once the reply is out, still with GCDAsyncSocketClosedError, because the
        // peer had ended its data.
        p.accepted->closeWriteStreamAfterWriting();
        EXPECT_EQ(peers::readToEnd(p.client), "the reply");
        ASSERT_TRUE(p.rec->waitFor([&] { return p.rec->disconnects == 1; }));
        EXPECT_EQ(p.rec->writes, std::vector<long>{8});
        ASSERT_TRUE(p.rec->error);
        EXPECT_EQ(p.rec->error->code, GCDAsyncSocketClosedError);
        EXPECT_TRUE(p.rec->reads.empty()) << "the pending read is dropped, not completed empty";
    }
}

TEST(GCDAsyncSocket, UnreportedWritesAndRelayedReadsKeepTheirOrderWithoutEvents) {
    Pair p;
    ASSERT_TRUE(p.open(true));
    // Writes the delegate hears of and writes it does not, in one order; the
    // large one is more than the descriptor takes while the peer reads
    // nothing.
    constexpr size_t kLarge = size_t(32) << 20;
    std::string large = peers::pattern(5, kLarge);
    // "one " plus "two " plus "three " come to the 14 bytes checked below.
    p.accepted->writeData("one ", 0, 1);
    p.accepted->writeDataWithoutReport("two ");
    p.accepted->writeData("three ", 0, 2);
    p.accepted->writeDataWithoutReport(large);
    // Above zero because the 32 MiB write cannot all go out while the client reads nothing.
    EXPECT_GT(p.accepted->pendingWriteBytes(), 0u);
    p.accepted->writeData({}, 0, 3); // done once everything before it is
    std::string all;
    char buf[65536];
    while (all.size() < 14 + kLarge) {
        ssize_t n = ::recv(p.client, buf, sizeof buf, 0);
        ASSERT_GT(n, 0) << all.size() << " bytes read";
        all.append(buf, static_cast<size_t>(n));
    }
    EXPECT_EQ(all.substr(0, 14), "one two three ");
    EXPECT_TRUE(std::string_view(all).substr(14) == large) << "the large write's bytes differ";
    ASSERT_TRUE(p.rec->waitFor([&] { return p.rec->writes.size() == 3; }));
    EXPECT_EQ(p.rec->writes, (std::vector<long>{1, 2, 3}));
    EXPECT_EQ(p.accepted->pendingWriteBytes(), 0u);

    // Relayed reads: bytes already read ahead first, then the rest, in
    // order; the sink rests after every call until resumed, and the end of
    // the data comes after its last byte.
    ASSERT_TRUE(peers::sendAll(p.client, "early"));
    // "early" minus "ea" leaves "rly" read ahead or still coming, and the relay must deliver it
    // before the sent pattern.
    p.accepted->readDataToLength(2, 0, 7);
    ASSERT_TRUE(p.rec->waitFor([&] { return p.rec->reads.size() == 1; }));
    EXPECT_EQ(p.rec->reads[0].data, "ea");
    std::mutex m;
    std::condition_variable cv;
    std::string relayed;
    int calls = 0, resumed = 0;
    // Returning false makes the relay rest after every chunk, so each call must be answered by one
    // resumeRelay.
    p.accepted->relayReadsTo([&](std::string_view bytes) {
        std::lock_guard lock(m);
        relayed.append(bytes);
        ++calls;
        cv.notify_all();
        return false;
    });
    // Ignored while relaying, so reads stays at the single "ea" read checked at the end.
    p.accepted->readDataWithTimeout(0, 8); // relaying: no reads
    std::string sent = peers::pattern(9, 1 << 20);
    // Sends from another thread because the resting relay stops draining the socket, which would
    // leave a blocking send here stuck.
    std::thread sender([&] {
        peers::sendAll(p.client, sent);
        ::shutdown(p.client, SHUT_WR);
    });
    // Joins even when an ASSERT returns early; destroying a joinable std::thread would terminate
    // the process.
    struct Join {
        std::thread& t;
        ~Join() { t.join(); }
    } join{sender};
    {
        std::unique_lock lock(m);
        // calls > resumed means a rest not yet answered. The lock is dropped around resumeRelay so
        // the sink, which takes m on the I/O thread, is not held up by this call.
        while (relayed.size() < 3 + sent.size()) {
            ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return calls > resumed; })) << relayed.size();
            ++resumed;
            lock.unlock();
            p.accepted->resumeRelay();
            lock.lock();
        }
    }
    // The call that brought the last bytes asked for a rest too, and the
    // loop may have ended before answering it: the relay reads on to the
    // end of the data once resumed (a resume it does not need does nothing).
    p.accepted->resumeRelay();
    // The end of data reaches the delegate as a closed read stream because this pair keeps half
    // closes.
    ASSERT_TRUE(p.rec->waitFor([&] { return p.rec->readStreamClosed == 1; }));
    std::lock_guard lock(m);
    EXPECT_EQ(relayed.size(), 3 + sent.size());
    EXPECT_TRUE(relayed == "rly" + sent) << "the relayed bytes differ";
    EXPECT_EQ(p.rec->reads.size(), 1u);
}

TEST(GCDAsyncSocket, ReadTimeOutsAskTheDelegateForMoreTimeBeforeEndingTheSocket) {
    Pair p;
    ASSERT_TRUE(p.open());
    p.rec->extensions = {0.05};
    // Wants 10 bytes within 0.05 s but gets only "abc", so it times out twice: once extended, then
    // ended.
    p.accepted->readDataToLength(10, 0.05, 42);
    ASSERT_TRUE(peers::sendAll(p.client, "abc"));
    ASSERT_TRUE(p.rec->waitFor([&] { return p.rec->disconnects == 1; }));
    ASSERT_EQ(p.rec->timeouts.size(), 2u);
    EXPECT_EQ(p.rec->timeouts[0].tag, 42);
    EXPECT_EQ(p.rec->timeouts[1].data, "3") << "bytes done so far";
    ASSERT_TRUE(p.rec->error);
    EXPECT_EQ(p.rec->error->code, GCDAsyncSocketReadTimeoutError);
    // The 3 bytes read so far are never delivered as a read.
    EXPECT_TRUE(p.rec->reads.empty());
}

TEST(GCDAsyncSocket, AWriteThePeerDoesNotTakeInTimeEndsTheSocket) {
    Pair p;
    ASSERT_TRUE(p.open());
    // Completes at once. Recorder leaves shouldTimeoutWriteWithTag at its default 0, so the next
    // write's first time-out ends the socket.
    p.accepted->writeData("small", 0.2, 1);
    // More than every buffer on the way holds, to a peer that reads nothing.
    p.accepted->writeData(std::string(size_t(64) << 20, 'x'), 0.2, 2);
    ASSERT_TRUE(p.rec->waitFor([&] { return p.rec->disconnects == 1; }));
    EXPECT_EQ(p.rec->writes, std::vector<long>{1});
    ASSERT_TRUE(p.rec->error);
    EXPECT_EQ(p.rec->error->domain, GCDAsyncSocketErrorDomain);
    EXPECT_EQ(p.rec->error->code, GCDAsyncSocketWriteTimeoutError);
}

TEST(GCDAsyncSocket, ConnectsAndReportsWhatCannotStartOrFails) {
    auto queue = std::make_shared<SerialQueue>("test.connect");
    auto listenRec = std::make_shared<Recorder>();
    auto listener = GCDAsyncSocket::make(listenRec, queue);
    ASSERT_TRUE(listener->acceptOnPort(0));
    uint16_t port = listener->localPort();
    ASSERT_NE(port, 0);

    auto rec = std::make_shared<Recorder>();
    auto client = GCDAsyncSocket::make(rec, queue);
    // Set before any descriptor exists; it is checked below on the descriptor found by its local
    // port.
    client->setNoDelay(true);
    // Queued before the connect and sent once it completes, which is why the wait needs both the
    // connect and the write.
    client->writeData("early", 0, 1); // waits for the connection
    ASSERT_TRUE(client->connectToHost("localhost", port, 5));
    ASSERT_TRUE(rec->waitFor([&] { return rec->connects.size() == 1 && rec->writes.size() == 1; }));
    EXPECT_EQ(rec->connects[0], "127.0.0.1:" + std::to_string(port)) << "IPv4 is tried first";
    int fd = descriptorWithLocalPort(client->localPort());
    ASSERT_GE(fd, 0);
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
    EXPECT_EQ(nodelay, 1) << "set before the descriptor existed, applied once it did";
    ASSERT_TRUE(listenRec->waitFor([&] { return listenRec->accepted.size() == 1; }));

    Error e;
    // Each refusal below is synchronous, and e holds the code.
    EXPECT_FALSE(client->connectToHost("localhost", port, 5, &e)) << "already connected";
    EXPECT_EQ(e.code, GCDAsyncSocketBadConfigError);
    auto other = GCDAsyncSocket::make(rec, queue);
    EXPECT_FALSE(other->connectToHost("", port, 5, &e));
    EXPECT_EQ(e.code, GCDAsyncSocketBadParamError);
    other->setIPv4Enabled(false);
    other->setIPv6Enabled(false);
    EXPECT_FALSE(other->connectToHost("localhost", port, 5, &e));
    EXPECT_EQ(e.code, GCDAsyncSocketBadConfigError);
    // Made with no delegate at all.
    EXPECT_FALSE(GCDAsyncSocket::make()->connectToHost("localhost", port, 5, &e)) << "no delegate";
    EXPECT_FALSE(listener->acceptOnPort(0, &e)) << "listening already";

    // Failures after the start arrive as the end of the socket.
    struct Case {
        std::string host;
        uint16_t port;
        bool ipv4;
        const char* domain;
        long code;
    };
    // The listener's port, freed by its disconnect, so a connect there is refused with
    // ECONNREFUSED.
    uint16_t closed = port;
    listener->disconnect();
    std::vector<Case> cases = {
        {"127.0.0.1", closed, true, "NSPOSIXErrorDomain", ECONNREFUSED},
        {"127.0.0.1", closed, false, GCDAsyncSocketErrorDomain, GCDAsyncSocketBadConfigError},
    };
    for (auto& c : cases) {
        auto r = std::make_shared<Recorder>();
        auto s = GCDAsyncSocket::make(r, queue);
        s->setIPv4Enabled(c.ipv4);
        ASSERT_TRUE(s->connectToHost(c.host, c.port, 5)) << c.host;
        ASSERT_TRUE(r->waitFor([&] { return r->disconnects == 1; })) << c.host;
        ASSERT_TRUE(r->error) << c.host;
        EXPECT_EQ(r->error->domain, c.domain) << c.host;
        EXPECT_EQ(r->error->code, c.code) << c.host;
        EXPECT_TRUE(r->connects.empty());
    }
}

TEST(GCDAsyncSocket, ListensOnInterfacesByNameAddressOrLoopbackAndRefusesUnknownOnes) {
    auto queue = std::make_shared<SerialQueue>("test.listen");
    auto rec = std::make_shared<Recorder>();
    std::vector<std::shared_ptr<GCDAsyncSocket>> listeners; // a released socket reports nothing more
    for (std::string where : {"lo", "127.0.0.1", "loopback"}) {
        auto listener = listeners.emplace_back(GCDAsyncSocket::make(rec, queue));
        listener->setIPv6Enabled(where != "lo"); // "lo" by name: its IPv4 address
        Error e;
        ASSERT_TRUE(listener->acceptOnInterface(where, 0, &e)) << where << ": " << e.localizedDescription;
        int c = peers::connectLoopbackWithTimeout(listener->localPort());
        EXPECT_GE(c, 0) << where;
        if (c >= 0) ::close(c);
    }
    // All three listeners share rec, so three accepts mean each interface form took a connection.
    ASSERT_TRUE(rec->waitFor([&] { return rec->accepted.size() == 3; }));

    auto listener = GCDAsyncSocket::make(rec, queue);
    Error e;
    EXPECT_FALSE(listener->acceptOnInterface("nosuch0", 0, &e));
    EXPECT_EQ(e.domain, GCDAsyncSocketErrorDomain);
    EXPECT_EQ(e.code, GCDAsyncSocketBadParamError);
    auto first = GCDAsyncSocket::make(rec, queue);
    first->setIPv6Enabled(false);
    ASSERT_TRUE(first->acceptOnInterface("127.0.0.1", 0));
    auto second = GCDAsyncSocket::make(rec, queue);
    // The port is already bound by first, so the bind fails and keeps its errno in the POSIX
    // domain.
    EXPECT_FALSE(second->acceptOnInterface("127.0.0.1", first->localPort(), &e));
    EXPECT_EQ(e.domain, "NSPOSIXErrorDomain");
    EXPECT_EQ(e.code, EADDRINUSE);
}

TEST(GCDAsyncSocket, DisconnectClosesTheDescriptorAtOnceAndAClearedDelegateHearsNothing) {
    Pair warmUp; // the shared I/O thread's own descriptors exist from here on
    ASSERT_TRUE(warmUp.open());
    // Taken after warmUp, so descriptors the shared I/O thread opens on first use are already
    // counted.
    int baseline = peers::descriptorCount();
    {
        Pair p;
        ASSERT_TRUE(p.open());
        // Dropped by the disconnect rather than completed, so no read and no error are reported.
        p.accepted->readDataWithTimeout(0, 1);
        p.accepted->disconnect();
        ASSERT_TRUE(p.rec->waitFor([&] { return p.rec->disconnects == 1; }));
        EXPECT_FALSE(p.rec->error);
        EXPECT_EQ(peers::readToEnd(p.client), "") << "the peer sees the end";
        p.listener->disconnect();
        ASSERT_TRUE(p.listenRec->waitFor([&] { return p.listenRec->disconnects == 1; }));
    }
    // The Pair's destructor closed the client, and the disconnects closed both sockets, so the
    // count is back to baseline.
    EXPECT_EQ(peers::descriptorCount(), baseline);
    {
        Pair p;
        ASSERT_TRUE(p.open());
        p.accepted->readDataToLength(8, 0, 1);
        ASSERT_TRUE(peers::sendAll(p.client, "data"));
        // Cleared before "more" can complete the 8-byte read, so neither that read nor the
        // disconnect may reach rec.
        p.accepted->setDelegate({});
        ASSERT_TRUE(peers::sendAll(p.client, "more"));
        p.accepted->disconnect();
        // A block on the queue after everything the socket could have sent.
        p.queue->sync([] {});
        EXPECT_EQ(p.rec->disconnects, 0);
        EXPECT_TRUE(p.rec->reads.empty());
        p.listener.reset(); // releasing closes too
        p.accepted.reset();
        // This vector still held the accepted socket, and clearing it drops the last reference,
        // which closes it.
        p.listenRec->accepted.clear();
    }
    EXPECT_EQ(peers::descriptorCount(), baseline);
}

} // namespace
