/*
 * Opens a TCP socket toward host and port for a channel and relays bytes both ways. The socket
 * takes the session's IPv4 and IPv6 choices. The channel's data is relayed into the socket before
 * it connects, and the channel's delegate is set last so its events find the socket in place. The
 * connect runs on the connection's queue; a failure closes the channel and reports the break.
 */
#include "Halvex/HalvexRemoteBridgeConnection.h"

#include "HalvexCore/HalvexSession.h"

std::shared_ptr<HalvexRemoteBridgeConnection>
HalvexRemoteBridgeConnection::make(std::weak_ptr<HalvexBridgeConnectionDelegate> delegate) {
    return std::shared_ptr<HalvexRemoteBridgeConnection>(
        new HalvexRemoteBridgeConnection(std::move(delegate)));
}

void HalvexRemoteBridgeConnection::bridgeForwardChannel(std::shared_ptr<HalvexChannel> channel,
                                                        const std::string& host, uint16_t port) {
    if (!channel) return;
    auto socket = makeSocket();
    if (auto session = channel->session()) {
        socket->setIPv4Enabled(session->enableIPv4());
        socket->setIPv6Enabled(session->enableIPv6());
    }
    setTargetChannel(channel);
    setClientSocket(socket);
    // Bytes that come before the connection is made wait in the socket.
    relayChannelTo(socket);
    // Last: from here on the channel's events come, and find the socket.
    channel->setDelegate(weak_from_this());
    onQueue([host, port](HalvexBridgeConnection& base) {
        auto& self = static_cast<HalvexRemoteBridgeConnection&>(base);
        auto client = self.clientSocket();
        Error error;
        if (client && client->connectToHost(host, port, 0, &error)) return;
        self.closeTargetChannel();
        self.reportBreak(error);
    });
}

void HalvexRemoteBridgeConnection::didConnectToHost(GCDAsyncSocket&, const std::string&, uint16_t) {
    // Data flows from the socket back into the channel only once connected; the other direction
    // was relayed already in bridgeForwardChannel.
    relayClientToChannel();
}
