#include "Halvex/HalvexBridgeConnection.h"

HalvexBridgeConnection::HalvexBridgeConnection(std::weak_ptr<HalvexBridgeConnectionDelegate> delegate)
    : delegate_(std::move(delegate)),
      queue_(std::make_shared<SerialQueue>(
          "com.brimble.halvex.extras.portforwarding.connection.delegate_queue")) {}

HalvexBridgeConnection::~HalvexBridgeConnection() {
    disconnect();
}

void HalvexBridgeConnection::setDelegate(std::weak_ptr<HalvexBridgeConnectionDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

std::shared_ptr<HalvexBridgeConnectionDelegate> HalvexBridgeConnection::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

std::shared_ptr<GCDAsyncSocket> HalvexBridgeConnection::clientSocket() const {
    std::lock_guard lock(mutex_);
    return clientSocket_;
}

std::shared_ptr<GCDAsyncSocket> HalvexBridgeConnection::targetSocket() const {
    std::lock_guard lock(mutex_);
    return targetSocket_;
}

std::shared_ptr<HalvexChannel> HalvexBridgeConnection::targetChannel() const {
    std::lock_guard lock(mutex_);
    return targetChannel_;
}

bool HalvexBridgeConnection::isDisconnected() const {
    std::lock_guard lock(mutex_);
    return disconnected_;
}

namespace {
// Ends a socket or a channel of a bridge without telling the bridge.
void end(GCDAsyncSocket& socket) {
    socket.setDelegate({});
    socket.disconnect();
}
void end(HalvexChannel& channel) {
    channel.setDelegate({});
    channel.close();
}
} // namespace

void HalvexBridgeConnection::disconnect() {
    std::shared_ptr<GCDAsyncSocket> client, target, relay;
    std::shared_ptr<HalvexChannel> channel;
    {
        std::lock_guard lock(mutex_);
        disconnected_ = true;
        client = std::move(clientSocket_);
        target = std::move(targetSocket_);
        channel = std::move(targetChannel_);
    }
    {
        std::lock_guard lock(flowMutex_);
        relay = std::move(relayTo_);
        inbox_.clear();
    }
    if (target) end(*target);
    if (channel) end(*channel);
    if (client) end(*client);
}

template <class T>
bool HalvexBridgeConnection::store(std::shared_ptr<T>& field, std::shared_ptr<T> value) {
    {
        std::lock_guard lock(mutex_);
        if (!disconnected_) {
            field = std::move(value);
            return true;
        }
    }
    if (value) end(*value);
    return false;
}

bool HalvexBridgeConnection::setClientSocket(std::shared_ptr<GCDAsyncSocket> socket) {
    return store(clientSocket_, std::move(socket));
}

bool HalvexBridgeConnection::setTargetSocket(std::shared_ptr<GCDAsyncSocket> socket) {
    return store(targetSocket_, std::move(socket));
}

bool HalvexBridgeConnection::setTargetChannel(std::shared_ptr<HalvexChannel> channel) {
    return store(targetChannel_, std::move(channel));
}

void HalvexBridgeConnection::closeTargetChannel() {
    if (auto channel = targetChannel()) end(*channel);
}

std::shared_ptr<GCDAsyncSocket> HalvexBridgeConnection::makeSocket() {
    auto socket = GCDAsyncSocket::make(weak_from_this(), queue_);
    socket->setNoDelay(true);
    socket->setAutoDisconnectOnClosedReadStream(false);
    return socket;
}

void HalvexBridgeConnection::adoptClientSocket(std::shared_ptr<GCDAsyncSocket> socket) {
    socket->setNoDelay(true);
    socket->setAutoDisconnectOnClosedReadStream(false);
    socket->setDelegate(weak_from_this(), queue_);
    setClientSocket(std::move(socket));
}

void HalvexBridgeConnection::onQueue(std::function<void(HalvexBridgeConnection&)> f) {
    std::weak_ptr<HalvexBridgeConnection> weak = weak_from_this();
    queue_->async([weak, f = std::move(f)] {
        auto self = weak.lock();
        if (self && !self->isDisconnected()) f(*self);
    });
}

long HalvexBridgeConnection::chooseMode(const std::string& host) {
    if (auto d = delegate()) return d->bridgeModeOfHost(*this, host);
    return HalvexBridgeModeChannel;
}

void HalvexBridgeConnection::reportBreak(const std::optional<Error>& error) {
    // A connect that cannot start and the client's end both end the bridge:
    // its owner hears of it once.
    if (broken_) return;
    broken_ = true;
    if (auto d = delegate()) d->didBreakWithError(*this, error);
}

void HalvexBridgeConnection::reportTargetBreak(const Error& error, long mode, const std::string& host,
                                               uint16_t port) {
    if (auto d = delegate()) d->didTargetBreakWithError(*this, error, mode, host, port);
}

void HalvexBridgeConnection::relayChannelTo(std::shared_ptr<GCDAsyncSocket> socket) {
    if (!socket || isDisconnected()) return;
    std::lock_guard lock(flowMutex_);
    relayTo_ = std::move(socket);
    if (!inbox_.empty()) relayTo_->writeDataWithoutReport(inbox_);
    inbox_.clear();
    inbox_.shrink_to_fit();
    if (channelPaused_) relayTo_->writeData({}, 0, ChannelDrainedTag);
}

void HalvexBridgeConnection::channelDrained() {
    {
        std::lock_guard lock(flowMutex_);
        if (!channelPaused_) return;
        channelPaused_ = false;
    }
    if (auto channel = targetChannel()) channel->resumeReading();
}

void HalvexBridgeConnection::relayClientToChannel() {
    auto client = clientSocket();
    std::weak_ptr<HalvexChannel> weak = targetChannel();
    if (!client || weak.expired()) return;
    client->relayReadsTo([weak](std::string_view bytes) {
        auto channel = weak.lock();
        if (!channel) return false;
        channel->writeData(bytes);
        return channel->queuedBytes() < ChannelQueueLimit;
    });
}

// --- the channel's callbacks, moved onto the queue. A bridge is the delegate
// of one channel only, and hears nothing from it once disconnected.

// The socket writes what its descriptor takes at once, on this thread, and
// keeps the rest; the transport hands over what a round of reading brought
// in one call, so each write is a large one. Everything not yet written to
// the client counts; above the high mark the channel stops reading until the
// socket has written it all, which an empty write after the last bytes
// tells.
void HalvexBridgeConnection::didReadStdoutData(HalvexChannel& channel, std::string_view data) {
    channelSentData_.store(true);
    std::lock_guard lock(flowMutex_);
    if (relayTo_)
        relayTo_->writeDataWithoutReport(data);
    else
        inbox_.append(data);
    if (channelPaused_ || inbox_.size() + (relayTo_ ? relayTo_->pendingWriteBytes() : 0) <= ChannelHighWater)
        return;
    channelPaused_ = true;
    channel.pauseReading();
    if (relayTo_) relayTo_->writeData({}, 0, ChannelDrainedTag);
}

// The channel has handed everything to the transport: a relay that rested
// reads on (from any thread).
void HalvexBridgeConnection::channelDidWriteData(HalvexChannel&) {
    if (auto client = clientSocket()) client->resumeRelay();
}

void HalvexBridgeConnection::channelDidOpen(HalvexChannel&) {
    onQueue([](HalvexBridgeConnection& self) { self.channelOpened(); });
}

bool HalvexBridgeConnection::channelDidReceiveEOF(HalvexChannel&) {
    onQueue([](HalvexBridgeConnection& self) { self.channelEnded(); });
    return true; // the client may still have bytes for the target
}

void HalvexBridgeConnection::channelDidClose(HalvexChannel&, const std::optional<Error>& error) {
    onQueue([error](HalvexBridgeConnection& self) {
        {
            std::lock_guard lock(self.mutex_);
            self.targetChannel_.reset();
        }
        self.channelClosed(error);
    });
}

// --- the relay between the client socket and the target channel

void HalvexBridgeConnection::didWriteDataWithTag(GCDAsyncSocket&, long tag) {
    if (tag == ChannelDrainedTag) channelDrained();
}

void HalvexBridgeConnection::socketDidCloseReadStream(GCDAsyncSocket&) {
    if (auto channel = targetChannel()) channel->sendEOF();
}

void HalvexBridgeConnection::channelEnded() {
    if (auto client = clientSocket()) client->closeWriteStreamAfterWriting();
}

void HalvexBridgeConnection::channelClosed(const std::optional<Error>&) {
    if (auto client = clientSocket()) client->disconnectAfterWriting();
}

void HalvexBridgeConnection::socketDidDisconnect(GCDAsyncSocket&, const std::optional<Error>& error) {
    closeTargetChannel();
    reportBreak(error);
}
