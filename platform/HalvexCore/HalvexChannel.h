#pragma once

#include "HalvexCore/HalvexChannelDelegate.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

class HalvexSession;
class HalvexSessionCore;
struct HalvexChannelIO;

// One SSH channel of a session. Made by the session (open calls return at
// once; channelDidOpen or channelDidClose follows). Every call may come from
// any thread and never waits for the session's I/O thread; the delegate is
// called on that thread and is held weakly.
class HalvexChannel : public std::enable_shared_from_this<HalvexChannel> {
public:
    virtual ~HalvexChannel();
    HalvexChannel(const HalvexChannel&) = delete;
    HalvexChannel& operator=(const HalvexChannel&) = delete;

    // What waits for the channel's window is bounded. The bytes of writeData
    // past the bound (a large paste, keys typed behind it) wait in order and
    // are fed in as the channel drains; replies past it are dropped.
    static constexpr size_t kQueueBound = size_t(512) << 10;

    // Queues the bytes; they are sent in order as the channel's window allows,
    // also when the channel is still opening. Bytes written after close() or
    // after the channel closed are dropped.
    void writeData(std::string_view data);
    // Queues a reply to the other side's own request like writeData, unless
    // the queue is full (the other side does not read): then it is dropped,
    // counted, and false returned.
    bool writeReply(std::string_view data);
    // Replies dropped so far.
    uint64_t droppedReplies() const { return droppedReplies_.load(std::memory_order_relaxed); }
    // Bytes given to writeData and not yet handed to the transport (none
    // once the channel has ended: they are dropped with it).
    size_t queuedBytes() const { return queued_.load(std::memory_order_acquire); }
    // Sends what is queued, then closes the channel; channelDidClose follows
    // with no error (once per channel, also when the other side closed first).
    void close();
    // Sends EOF once the bytes queued before have gone out: the other side
    // reads to its end, and the channel still reads what it sends back. Bytes
    // written afterwards are dropped.
    void sendEOF();
    // While reading is paused the channel's bytes stay in the transport and
    // its window is not given back, so the other side stops sending once the
    // window is used up. Resuming delivers what was kept, in order.
    void pauseReading();
    void resumeReading();
    // What came while there was no delegate (bytes, the other side's end of
    // data and close) goes to the new one.
    void setDelegate(std::weak_ptr<HalvexChannelDelegate> delegate);
    std::shared_ptr<HalvexChannelDelegate> delegate() const;
    // The session that made the channel, while it exists.
    std::shared_ptr<HalvexSession> session() const;
    // From channelDidOpen until close() or the channel's end.
    bool isOpen() const { return open_.load(std::memory_order_acquire); }

protected:
    HalvexChannel(std::shared_ptr<HalvexSessionCore> core, std::weak_ptr<HalvexSession> session,
                  std::weak_ptr<HalvexChannelDelegate> delegate);

    std::shared_ptr<HalvexSessionCore> core_;

private:
    friend class HalvexSessionCore;
    friend class HalvexSession;

    std::weak_ptr<HalvexSession> session_;
    mutable std::mutex mutex_;
    std::weak_ptr<HalvexChannelDelegate> delegate_;
    // Takes writes in order into pendingWrites_ up to the bound, the rest
    // into the backlog; false (nothing taken) for a reply that does not fit.
    bool enqueue(std::string_view data, bool reply);
    // Moves what the backlog holds into pendingWrites_, up to the bound.
    // mutex_ held.
    void feedBacklog();
    // The channel has ended (finished_ set): what waits to be written goes,
    // its memory with it, and writes coming later are not taken.
    void dropQueuedWrites();

    std::string pendingWrites_;       // guarded by mutex_
    std::deque<std::string> backlog_; // guarded by mutex_; only while pendingWrites_ is full
    size_t backlogOffset_ = 0;        // guarded by mutex_: what the first entry has given
    bool writeWakePosted_ = false;    // guarded by mutex_
    std::atomic<bool> open_{false};
    std::atomic<bool> closeRequested_{false};
    std::atomic<bool> eofRequested_{false};
    std::atomic<bool> readingPaused_{false};
    std::atomic<size_t> queued_{0};
    std::atomic<uint64_t> droppedReplies_{0};
    std::atomic<bool> finished_{false};   // closed for good: writes are dropped
    std::unique_ptr<HalvexChannelIO> io_; // touched only on the I/O thread
};
