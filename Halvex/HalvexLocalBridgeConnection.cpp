/*
 * Joins a socket accepted on a local forwarding port to an SSH direct channel, coping with the
 * channel's open, end and close reports arriving before this bridge has started on its queue.
 * bridgeClientSocket adopts the socket and channel, then on the queue sets started_ and replays
 * what came early. Until then the three channel overrides only record the event. Once started_ is
 * set, each event goes straight to the base class.
 */
#include "Halvex/HalvexLocalBridgeConnection.h"

std::shared_ptr<HalvexLocalBridgeConnection>
HalvexLocalBridgeConnection::make(std::weak_ptr<HalvexBridgeConnectionDelegate> delegate) {
    return std::shared_ptr<HalvexLocalBridgeConnection>(new HalvexLocalBridgeConnection(std::move(delegate)));
}

void HalvexLocalBridgeConnection::bridgeClientSocket(std::shared_ptr<GCDAsyncSocket> socket,
                                                     std::shared_ptr<HalvexChannel> channel) {
    if (!socket) return;
    // Tested before the move below, because a moved-from shared_ptr is null and would always read
    // as no channel.
    bool noChannel = channel == nullptr;
    adoptClientSocket(socket);
    setTargetChannel(std::move(channel));
    // The channel was opened before this bridge had its socket: what a
    // target that speaks first sent meanwhile goes out first.
    if (!noChannel) relayChannelTo(std::move(socket));
    // The queued block sets started_ on the same queue the channel events use, so each event is
    // either recorded before this point or forwarded after it, never both.
    onQueue([noChannel](HalvexBridgeConnection& base) {
        auto& self = static_cast<HalvexLocalBridgeConnection&>(base);
        self.started_ = true;
        auto client = self.clientSocket();
        if (!client) return;
        if (noChannel) {
            client->disconnect();
            return;
        }
        // Replays in the order the channel reports: relaying first, then the end of its data, then
        // the close.
        if (self.channelOpen_) self.relayClientToChannel();
        // Ends the channel reported before this bridge started.
        if (self.endedEarly_) self.HalvexBridgeConnection::channelEnded();
        // The outer optional says a close came; the inner one holds its error, which may be none.
        if (self.closedEarly_) self.HalvexBridgeConnection::channelClosed(*self.closedEarly_);
    });
}

void HalvexLocalBridgeConnection::channelOpened() {
    channelOpen_ = true;
    if (started_) relayClientToChannel();
}

void HalvexLocalBridgeConnection::channelEnded() {
    if (started_)
        HalvexBridgeConnection::channelEnded();
    else
        endedEarly_ = true;
}

void HalvexLocalBridgeConnection::channelClosed(const std::optional<Error>& error) {
    if (started_)
        HalvexBridgeConnection::channelClosed(error);
    else
        closedEarly_ = error;
}
