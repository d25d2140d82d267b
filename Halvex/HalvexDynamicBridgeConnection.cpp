/*
 * Serves one client connection as a SOCKS5, HTTP CONNECT or plain HTTP proxy. It reads the
 * request, records the target host and port, and reaches the target through an SSH direct channel
 * or through its own socket, as the delegate's mode says. Each finished read is dispatched by its
 * tag to socksStep or httpHead. The reply to the client carries a tag whose completion calls
 * connectTarget or openChannel. Direct mode relays one chunk at a time by alternating read and
 * write tags, channel mode uses the base relay, and the client's end is passed on only once the
 * target is reached.
 */
#include "Halvex/HalvexDynamicBridgeConnection.h"

#include "Foundation/Log.h"
#include "HalvexCore/HalvexCoreErrors.h"
#include "HalvexCore/HalvexSession.h"
#include "HalvexCore/VyHTTPMessage.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>

namespace {

// Read and write tags.
enum : long {
    // Each read and write carries one of these tags so that its completion tells which step it
    // ends; none equals ChannelDrainedTag (104), which the base class writes.
    TagPlain = 0,
    TagMethodCount = 6,
    TagMethods = 7,
    TagRequestHeader = 10,
    TagAddressType = 11,
    TagIPv4 = 12,
    TagIPv6 = 13,
    TagNameLength = 14,
    TagName = 15,
    TagPort = 16,
    TagReplyThenSocket = 100,
    TagReplyThenChannel = 101,
    TagToTarget = 102,
    TagToClient = 103,
    TagHTTPHead = 500,
    TagConnectHead = 600,
    TagFirstByte = 1000,
    TagFirstRelayRead = 1001,
    TagClientRelayRead = 1002,
    TagTargetRelayRead = 1003,
};

// Seconds allowed for connecting after a reply, for each write to the target and for target reads,
// which shouldTimeoutReadWithTag extends by the same amount.
constexpr double kTargetTimeout = 5.0;

// Written to an HTTP CONNECT client before the target is reached.
const std::string kConnectReply = "HTTP/1.1 200 Connection established\r\n"
                                  "Proxy-agent: Brimble Proxy 2.0\r\n"
                                  "\r\n";
// Answers a head that cannot be parsed or names an unusable host or port; the body "Bad Gateway"
// is the 11 bytes Content-Length gives.
const std::string kBadGateway = "HTTP/1.1 502 Bad Gateway\r\n"
                                "Proxy-agent: Brimble Proxy 2.0\r\n"
                                "Content-Length: 11\r\n"
                                "Connection: Close\r\n"
                                "\r\n"
                                "Bad Gateway";

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUTF8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t n;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The lead byte needs n continuation bytes at s[i+1] to s[i+n], so i + n must still be
        // inside s.
        if (i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The least code point each sequence length may encode: C0 80 decodes to 0, below 0x80,
        // and is refused as overlong; C3 A9 decodes to 0xE9 and passes.
        static constexpr uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

// A host name a request may name: well-formed UTF-8 without NUL or other
// control bytes, which no resolver takes for what the client sent (a name
// cut at a NUL reads as "", which means this machine).
bool isHostName(std::string_view s) {
    return !s.empty() && std::none_of(s.begin(), s.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
    }) && isUTF8(s);
}

// A port written in a request target: 1 to 65535, digits only.
std::optional<uint16_t> requestPort(const std::string& text) {
    // A request target with no port gets 80.
    if (text.empty()) return uint16_t(80);
    // At most five digits reach stoul, so it can neither throw nor overflow: "080" gives 80, while
    // "+80", "65536" and "0" are refused.
    if (text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    unsigned long value = std::stoul(text);
    if (value == 0 || value > 65535) return std::nullopt;
    return static_cast<uint16_t>(value);
}

bool isPeerClose(const Error& e) {
    return e.domain == GCDAsyncSocketErrorDomain && e.code == GCDAsyncSocketClosedError;
}

} // namespace

std::shared_ptr<HalvexDynamicBridgeConnection>
HalvexDynamicBridgeConnection::make(std::weak_ptr<HalvexBridgeConnectionDelegate> delegate) {
    return std::shared_ptr<HalvexDynamicBridgeConnection>(
        new HalvexDynamicBridgeConnection(std::move(delegate)));
}

void HalvexDynamicBridgeConnection::bridgeClientSocket(std::shared_ptr<GCDAsyncSocket> socket,
                                                       std::weak_ptr<HalvexSession> session) {
    if (!socket) return;
    // The socket is adopted at once, but the session and mode are set on the queue, where the
    // socket's callbacks also run; onQueue drops this if the bridge is disconnected meanwhile.
    adoptClientSocket(std::move(socket));
    onQueue([session](HalvexBridgeConnection& base) {
        auto& self = static_cast<HalvexDynamicBridgeConnection&>(base);
        self.session_ = session;
        self.mode_ = HalvexBridgeModeHandshake;
        self.readClient(1, TagFirstByte);
    });
}

std::string HalvexDynamicBridgeConnection::targetHost() const {
    std::lock_guard lock(targetMutex_);
    return targetHost_;
}

uint16_t HalvexDynamicBridgeConnection::targetPort() const {
    std::lock_guard lock(targetMutex_);
    return targetPort_;
}

std::string HalvexDynamicBridgeConnection::description() const {
    std::string host;
    uint16_t port;
    {
        std::lock_guard lock(targetMutex_);
        // Before any target is set the host shows as (null); a SOCKS target's port is 0 until its
        // two port bytes are read.
        host = hasTarget_ ? targetHost_ : "(null)";
        port = targetPort_;
    }
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
    return "<HalvexDynamicBridgeConnection:" + std::string(address) + " host:" + host +
           " port:" + std::to_string(port) + ">";
}

void HalvexDynamicBridgeConnection::setTarget(std::string host, uint16_t port) {
    std::lock_guard lock(targetMutex_);
    targetHost_ = std::move(host);
    targetPort_ = port;
    hasTarget_ = true;
}

void HalvexDynamicBridgeConnection::readClient(size_t length, long tag) {
    if (auto client = clientSocket()) client->readDataToLength(length, 0, tag);
}

// --- the handshake

void HalvexDynamicBridgeConnection::refuse(unsigned char code, const char* why) {
    Log::info("{} refused: {}", description(), why);
    auto client = clientSocket();
    if (!client) return;
    // Braces make this an initializer list of three chars, not a count-and-char constructor.
    client->writeData(std::string{5, static_cast<char>(code), 0}, 0, TagPlain);
    client->disconnectAfterReadingAndWriting();
}

void HalvexDynamicBridgeConnection::badGateway() {
    auto client = clientSocket();
    if (!client) return;
    client->writeData(kBadGateway, 0, TagPlain);
    client->disconnectAfterReadingAndWriting();
}

void HalvexDynamicBridgeConnection::didReadData(GCDAsyncSocket& socket, std::string data, long tag) {
    // A socket other than the client is the target socket of direct mode.
    if (!isClient(socket)) {
        // From the target (direct mode): on to the client, then read again.
        hasReceivedData_ = true;
        if (auto client = clientSocket()) client->writeData(std::move(data), 0, TagToClient);
        return;
    }
    switch (tag) {
    case TagFirstByte: {
        // The first byte is kept because httpHead has to put it back in front of the head that is
        // read after it.
        firstCharacter_ = data.empty() ? 0 : static_cast<unsigned char>(data[0]);
        auto client = clientSocket();
        // 'C' starts a CONNECT line, a byte below 'A' (such as a SOCKS version byte) goes to
        // SOCKS, and anything else is taken as a plain HTTP request.
        if (firstCharacter_ == 'C') {
            proxyType_ = HTTPConnect;
            // One byte is already read, so the limit is one less to keep the whole head within
            // RequestHeadLimit.
            client->readDataToData("\r\n\r\n", 0, RequestHeadLimit - 1, TagConnectHead);
        } else if (firstCharacter_ < 'A') {
            proxyType_ = SOCKS5;
            socksStep(data, tag);
        } else {
            proxyType_ = PlainHTTP;
            client->readDataToData("\r\n\r\n", 0, RequestHeadLimit - 1, TagHTTPHead);
        }
        break;
    }
    case TagConnectHead:
    case TagHTTPHead:
        httpHead(data, tag);
        break;
    case TagFirstRelayRead:
    case TagClientRelayRead:
        // Direct mode; in channel mode the client's bytes are relayed.
        if (auto target = targetSocket()) target->writeData(std::move(data), kTargetTimeout, TagToTarget);
        break;
    default:
        socksStep(data, tag);
        break;
    }
}

void HalvexDynamicBridgeConnection::socksStep(const std::string& data, long tag) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(data[i]); };
    auto client = clientSocket();
    if (!client) return;
    switch (tag) {
    case TagFirstByte:
        if (data.size() != 1 || byte(0) != 5) return refuse(5, "Invalid SOCKS protocol version.");
        return readClient(1, TagMethodCount);
    case TagMethodCount:
        if (data.size() != 1) return refuse(5, "Unable to retrieve number of authentication methods.");
        methodCount_ = byte(0);
        // Zero methods: there is nothing to wait for.
        if (methodCount_ == 0) return refuse(5, "No supported authentication method.");
        return readClient(methodCount_, TagMethods);
    case TagMethods:
        if (data.size() != methodCount_) return refuse(5, "Could not read authentication methods");
        // Only method 0 is accepted: the client must offer it among its methods, and the reply
        // selects it.
        if (data.find('\0') == std::string::npos) return refuse(5, "No supported authentication method.");
        client->writeData(std::string("\x05\x00", 2), 0, TagPlain);
        return readClient(3, TagRequestHeader);
    case TagRequestHeader:
        if (data.size() != 3) return refuse(5, "Could not read request header.");
        if (byte(0) != 5) return refuse(5, "Invalid SOCKS protocol version.");
        // The command is checked only after the address and port have been read, so a refusal is
        // logged with its target.
        command_ = byte(1);
        return readClient(1, TagAddressType);
    case TagAddressType:
        if (data.size() != 1) return refuse(5, "Could not read address type.");
        switch (byte(0)) {
        case 1:
            return readClient(4, TagIPv4);
        case 4:
            return readClient(16, TagIPv6);
        case 3:
            return readClient(1, TagNameLength);
        default:
            return refuse(8, "Address type not supported");
        }
    case TagIPv4:
    case TagIPv6: {
        bool v4 = tag == TagIPv4;
        char text[INET6_ADDRSTRLEN] = {};
        if (data.size() != (v4 ? 4u : 16u) ||
            !inet_ntop(v4 ? AF_INET : AF_INET6, data.data(), text, sizeof text))
            return refuse(5, v4 ? "Could not read IPv4 address." : "Could not read IPv6 address.");
        setTarget(text, 0);
        return readClient(2, TagPort);
    }
    case TagNameLength:
        if (data.size() != 1) return refuse(5, "Could not read domain name length.");
        nameLength_ = byte(0);
        // An empty name names nothing; reading zero bytes would never end.
        if (nameLength_ == 0) return refuse(5, "Could not read domain name");
        return readClient(nameLength_, TagName);
    case TagName:
        // isHostName refuses a name with NUL or other control bytes or malformed UTF-8.
        if (data.size() != nameLength_ || !isHostName(data)) return refuse(5, "Could not read domain name");
        setTarget(data, 0);
        return readClient(2, TagPort);
    case TagPort: {
        if (data.size() != 2) return refuse(5, "Could not read port.");
        // The port comes high byte first: 01 BB gives 443.
        setTarget(targetHost(), static_cast<uint16_t>(byte(0) << 8 | byte(1)));
        if (command_ != 1) return refuse(7, "Command type not supported.");
        // The reply goes out before the target is tried; its tag decides whether its completion
        // opens a channel or connects a socket.
        mode_ = chooseMode(targetHost());
        // Succeeded, bound to 0.0.0.0 port 0: sent before the target is reached.
        client->writeData(std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10), 0,
                          mode_ == HalvexBridgeModeChannel ? TagReplyThenChannel : TagReplyThenSocket);
        return;
    }
    default:
        return;
    }
}

void HalvexDynamicBridgeConnection::httpHead(const std::string& data, long tag) {
    // The head is rebuilt from the saved first byte and the bytes read up to the blank line.
    std::string head(1, static_cast<char>(firstCharacter_));
    head += data;
    // A head that filled the limit without its blank line gets no more time.
    if (!head.ends_with("\r\n\r\n")) return badGateway();
    auto message = VyHTTPMessage::makeRequestWithData(head);
    if (!message) return badGateway();
    VyURL url = message->url();
    if (url.host.empty() && !url.text.empty()) url = VyURL::parse("http://" + url.text);
    auto port = requestPort(url.portText);
    if (!isHostName(url.host) || !port) return badGateway();
    setTarget(url.host, *port);
    mode_ = chooseMode(url.host);
    if (tag == TagConnectHead) {
        if (auto client = clientSocket())
            client->writeData(kConnectReply, 0,
                              mode_ == HalvexBridgeModeChannel ? TagReplyThenChannel : TagReplyThenSocket);
        return;
    }
    // The head goes on rewritten: the origin closes after its answer, and the
    // proxy's own fields stay here.
    message->setHeaderField("Connection", "Close");
    message->removeHeaderField("Proxy-Authorization");
    message->removeHeaderField("Proxy-Connection");
    // A plain request has no reply of its own: the rewritten head is kept and sent first once the
    // target is reached.
    waitingRequest_ = message->serializedData();
    if (mode_ == HalvexBridgeModeChannel)
        openChannel();
    else
        connectTarget(0);
}

// --- reaching the target

void HalvexDynamicBridgeConnection::connectTarget(double timeout) {
    auto target = makeSocket();
    // When the bridge was disconnected meanwhile, the new socket is already closed and nothing is
    // tried.
    if (!setTargetSocket(target)) return;
    Error error;
    // True means the connect has started; its outcome comes later through didConnectToHost or
    // socketDidDisconnect.
    if (target->connectToHost(targetHost(), targetPort(), timeout, &error)) return;
    // A connect that cannot start ends the bridge: reportBreak tells the delegate once, and the
    // client is let go after pending reads and writes.
    reportBreak(error);
    if (auto client = clientSocket()) client->disconnectAfterReadingAndWriting();
}

void HalvexDynamicBridgeConnection::openChannel() {
    auto session = session_.lock();
    // Without a session no channel can open, so the target failure is reported and the client let
    // go.
    if (!session) {
        reportTargetBreak(Error(HalvexCoreErrorDomain, HalvexCoreErrorChannel, "The SSH session has ended"),
                          mode_, targetHost(), targetPort());
        if (auto client = clientSocket()) client->disconnectAfterWriting();
        return;
    }
    // The channel's bytes go straight to the client: what the client was to
    // hear from this bridge has been written.
    relayChannelTo(clientSocket());
    setTargetChannel(session->openDirectChannel(targetHost(), targetPort(), weak_from_this()));
}

void HalvexDynamicBridgeConnection::didWriteDataWithTag(GCDAsyncSocket& socket, long tag) {
    if (!isClient(socket)) {
        // A chunk (or the waiting request) is at the target: read the next.
        if (tag != TagToTarget) return;
        // Reading only after each write completes keeps the client's bytes moving one chunk at a
        // time.
        if (auto client = clientSocket()) client->readDataWithTimeout(0, RelayChunk, TagClientRelayRead);
        return;
    }
    switch (tag) {
    case TagReplyThenSocket:
        connectTarget(kTargetTimeout);
        break;
    case TagReplyThenChannel:
        openChannel();
        break;
    case TagToClient:
        // A chunk has reached the client, so the target is read again, one chunk at a time as
        // well.
        if (auto target = targetSocket())
            target->readDataWithTimeout(kTargetTimeout, RelayChunk, TagTargetRelayRead);
        break;
    case ChannelDrainedTag:
        channelDrained();
        break;
    default:
        break;
    }
}

void HalvexDynamicBridgeConnection::didConnectToHost(GCDAsyncSocket& socket, const std::string&, uint16_t) {
    auto target = targetSocket();
    if (isClient(socket) || !target) return;
    // A plain HTTP request goes out first; the client is read only after that write completes in
    // didWriteDataWithTag, so its later bytes follow the request.
    if (waitingRequest_) {
        target->writeData(std::move(*waitingRequest_), kTargetTimeout, TagToTarget);
        waitingRequest_.reset();
    } else if (auto client = clientSocket()) {
        client->readDataWithTimeout(0, RelayChunk, TagFirstRelayRead);
    }
    target->readDataWithTimeout(kTargetTimeout, RelayChunk, TagFirstRelayRead);
    targetReached();
}

// The target's reads never end for lack of data: an idle connection is not
// an error.
double HalvexDynamicBridgeConnection::shouldTimeoutReadWithTag(GCDAsyncSocket&, long, double, size_t) {
    return kTargetTimeout;
}

// --- channel mode

void HalvexDynamicBridgeConnection::channelOpened() {
    // The waiting plain HTTP request is written before the client relay starts, so it reaches the
    // target first.
    if (waitingRequest_) {
        if (auto channel = targetChannel()) channel->writeData(*waitingRequest_);
        waitingRequest_.reset();
    }
    relayClientToChannel();
    targetReached();
}

void HalvexDynamicBridgeConnection::channelEnded() {
    if (auto client = clientSocket()) client->closeWriteStreamAfterWriting();
}

void HalvexDynamicBridgeConnection::channelClosed(const std::optional<Error>& error) {
    if (auto client = clientSocket()) client->disconnectAfterWriting();
    // A peer close after the channel sent data is an ordinary end; any other error, or a peer
    // close before any data, is reported as a target failure.
    if (error && !(isPeerClose(*error) && channelSentData()))
        reportTargetBreak(*error, mode_, targetHost(), targetPort());
}

// --- ends

void HalvexDynamicBridgeConnection::socketDidCloseReadStream(GCDAsyncSocket& socket) {
    // The target stopped sending: the client's write side closes once pending writes are done,
    // while the client may keep sending.
    if (!isClient(socket)) {
        if (auto client = clientSocket()) client->closeWriteStreamAfterWriting();
        return;
    }
    // Mid-handshake the request can no longer come: what is being written
    // still goes out.
    if (mode_ == HalvexBridgeModeHandshake) {
        socket.disconnectAfterWriting();
        return;
    }
    clientEnded_ = true;
    passClientEnd();
}

// The client's end goes on once the target is reached and has been given
// everything read before it (the waiting request included); an end that
// comes earlier waits for that.
void HalvexDynamicBridgeConnection::targetReached() {
    reached_ = true;
    passClientEnd();
}

void HalvexDynamicBridgeConnection::passClientEnd() {
    // All three flags gate it, so it runs once: a client that ends before the channel opens only
    // sets clientEnded_, and the end goes out when channelOpened calls targetReached.
    if (!clientEnded_ || !reached_ || endPassed_) return;
    endPassed_ = true;
    if (auto channel = targetChannel()) channel->sendEOF();
    if (auto target = targetSocket()) target->closeWriteStreamAfterWriting();
}

void HalvexDynamicBridgeConnection::socketDidDisconnect(GCDAsyncSocket& socket,
                                                        const std::optional<Error>& error) {
    if (!isClient(socket)) {
        targetEnded(error);
        return;
    }
    // The client's disconnect ends everything: the channel closes untold, a target socket finishes
    // its writes, and the delegate hears once.
    closeTargetChannel();
    if (auto target = targetSocket()) target->disconnectAfterWriting();
    reportBreak(error);
}

void HalvexDynamicBridgeConnection::targetEnded(const std::optional<Error>& error) {
    // A failure shows at the warning level the process logs at; an orderly
    // end is only noted.
    bool failed = error && !(isPeerClose(*error) && hasReceivedData_);
    if (failed)
        Log::warning("socketDidDisconnect error: {} {}", description(), error->localizedDescription);
    else
        Log::info("socketDidDisconnect error: {} {}", description(),
                  error ? error->localizedDescription : "(null)");
    if (failed) reportTargetBreak(*error, mode_, targetHost(), targetPort());
    if (auto client = clientSocket()) client->disconnectAfterWriting();
}
