#pragma once

#include "Halvex/HalvexBridgeConnection.h"

#include <optional>

// A local forwarding's connection: a socket accepted on the local port and an
// SSH direct channel to the forwarding's target.
class HalvexLocalBridgeConnection : public HalvexBridgeConnection {
public:
    static std::shared_ptr<HalvexLocalBridgeConnection>
    make(std::weak_ptr<HalvexBridgeConnectionDelegate> delegate = {});

    // Takes the accepted socket and the direct channel being opened with this
    // bridge as its delegate (null when none could be asked for: the client is
    // then let go). Relaying starts when the channel opens.
    void bridgeClientSocket(std::shared_ptr<GCDAsyncSocket> socket, std::shared_ptr<HalvexChannel> channel);

private:
    using HalvexBridgeConnection::HalvexBridgeConnection;

    void channelOpened() override;
    void channelEnded() override;
    void channelClosed(const std::optional<Error>& error) override;

    // Queue only.
    bool started_ = false;
    bool channelOpen_ = false;
    bool endedEarly_ = false;                         // the channel's end came before the start
    std::optional<std::optional<Error>> closedEarly_; // ... and its close
};
