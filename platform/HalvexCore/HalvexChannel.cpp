/*
 * Queues a channel's outgoing bytes and passes its control requests to the session core, which
 * acts on them on its I/O thread. enqueue puts bytes into pendingWrites_ up to kQueueBound and the
 * rest into backlog_, counting all of them in queued_. feedBacklog refills pendingWrites_ each
 * time the I/O thread takes that buffer. close, resumeReading, setDelegate and changePtySize post
 * commands, while writes and sendEOF only wake the loop.
 */
#include "HalvexCore/HalvexChannel.h"

#include "HalvexCore/HalvexSessionCore.h"
#include "HalvexCore/HalvexShellChannel.h"

HalvexChannel::HalvexChannel(std::shared_ptr<HalvexSessionCore> core, std::weak_ptr<HalvexSession> session,
                             std::weak_ptr<HalvexChannelDelegate> delegate)
    : core_(std::move(core)), session_(std::move(session)), delegate_(std::move(delegate)),
      io_(std::make_unique<HalvexChannelIO>()) {}

HalvexChannel::~HalvexChannel() = default;

void HalvexChannel::writeData(std::string_view data) {
    enqueue(data, false);
}

bool HalvexChannel::writeReply(std::string_view data) {
    if (enqueue(data, true)) return true;
    droppedReplies_.fetch_add(1, std::memory_order_relaxed);
    return false;
}

bool HalvexChannel::enqueue(std::string_view data, bool reply) {
    // Dropped bytes return true, so writeReply does not count them as dropped replies.
    if (data.empty() || closeRequested_.load() || eofRequested_.load() || finished_.load()) return true;
    {
        std::lock_guard lock(mutex_);
        // Looked at again under the lock: once the channel has ended and
        // dropped its queue, nothing more is kept.
        if (finished_.load()) return true;
        // Everything not yet handed to the transport counts, the I/O
        // thread's buffer included.
        if (reply && (!backlog_.empty() || queued_.load() + data.size() > kQueueBound)) return false;
        // With 500 KiB already pending, room is 12 KiB, so a 20 KiB write puts 12 KiB here and 8
        // KiB in the backlog. Once the backlog holds anything, room is 0 and later bytes line up
        // behind it in order. A reply that got this far fits, so all of it is taken.
        const size_t room =
            backlog_.empty() && pendingWrites_.size() < kQueueBound ? kQueueBound - pendingWrites_.size() : 0;
        const size_t now = reply ? data.size() : std::min(room, data.size());
        pendingWrites_.append(data.substr(0, now));
        if (now < data.size()) backlog_.emplace_back(data.substr(now));
        queued_.fetch_add(data.size(), std::memory_order_release);
        // One wake is enough until serviceChannel clears the flag and takes the buffer.
        if (writeWakePosted_) return true;
        writeWakePosted_ = true;
    }
    core_->wake();
    return true;
}

void HalvexChannel::feedBacklog() {
    while (!backlog_.empty() && pendingWrites_.size() < kQueueBound) {
        const std::string& first = backlog_.front();
        // backlogOffset_ lets the front entry be used up in steps without copying what is left of
        // it.
        const size_t n = std::min(first.size() - backlogOffset_, kQueueBound - pendingWrites_.size());
        pendingWrites_.append(first, backlogOffset_, n);
        backlogOffset_ += n;
        if (backlogOffset_ == first.size()) {
            backlog_.pop_front();
            backlogOffset_ = 0;
        }
    }
}

void HalvexChannel::dropQueuedWrites() {
    std::string pending;
    std::deque<std::string> backlog;
    {
        std::lock_guard lock(mutex_);
        pending.swap(pendingWrites_);
        backlog.swap(backlog_);
        backlogOffset_ = 0;
        // After this, queuedBytes reports none for a channel that has ended.
        queued_.store(0, std::memory_order_release);
    }
    // Freed here, outside the lock.
}

void HalvexChannel::close() {
    // The exchange lets only the first call post Close.
    if (closeRequested_.exchange(true)) return;
    open_.store(false);
    HalvexSessionCore::Command command(HalvexSessionCore::Command::Type::Close);
    command.channel = shared_from_this();
    core_->post(std::move(command));
}

void HalvexChannel::sendEOF() {
    // No EOF after close; the exchange wakes the loop only once.
    if (closeRequested_.load() || eofRequested_.exchange(true)) return;
    core_->wake();
}

void HalvexChannel::pauseReading() {
    readingPaused_.store(true);
}

void HalvexChannel::resumeReading() {
    // A Deliver command is posted only when reading was actually paused.
    if (!readingPaused_.exchange(false)) return;
    // What was kept meanwhile is delivered from the I/O thread.
    HalvexSessionCore::Command command(HalvexSessionCore::Command::Type::Deliver);
    command.channel = shared_from_this();
    core_->post(std::move(command));
}

void HalvexChannel::setDelegate(std::weak_ptr<HalvexChannelDelegate> delegate) {
    {
        std::lock_guard lock(mutex_);
        delegate_ = std::move(delegate);
    }
    // Bytes that came while there was no delegate go to the new one.
    HalvexSessionCore::Command command(HalvexSessionCore::Command::Type::Deliver);
    command.channel = shared_from_this();
    core_->post(std::move(command));
}

std::shared_ptr<HalvexChannelDelegate> HalvexChannel::delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
}

std::shared_ptr<HalvexSession> HalvexChannel::session() const {
    return session_.lock();
}

void HalvexShellChannel::changePtySize(long columns, long rows) {
    HalvexSessionCore::Command command(HalvexSessionCore::Command::Type::Resize);
    command.channel = shared_from_this();
    command.columns = columns;
    command.rows = rows;
    core_->post(std::move(command));
}
