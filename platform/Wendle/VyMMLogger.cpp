/*
 * Builds and stores the lines of a session log. Each write makes a line with its level's colour
 * and a cleaned message. Under one mutex it then stamps the line, numbers it and appends it to a
 * deque that keeps the leading plain header lines plus a bounded tail. After the lock is released,
 * the line is posted on the notification centre with the log's identifier, so observers may read
 * the log back from their callback.
 */
#include "Wendle/VyMMLogger.h"

#include "Wendle/WendleStrings.h"

#include <atomic>
#include <ctime>
#include <random>

namespace {

// A random 128-bit identifier in UUID text form, with a process-wide counter
// mixed in so that two logs of one process never share it.
std::string makeLogId() {
    static std::atomic<std::uint64_t> counter{0};
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uint64_t high = generator();
    std::uint64_t low = generator() ^ counter.fetch_add(1, std::memory_order_relaxed);
    // This sets high's version nibble, which the format prints first in the third group, to 4, and
    // sets the top two bits of low to binary 10.
    high = (high & ~std::uint64_t{0xF000}) | 0x4000;                        // version 4
    low = (low & ~(std::uint64_t{0xC} << 60)) | (std::uint64_t{0x8} << 60); // variant 1
    // high fills the first three groups and low the last two, giving 32 hex digits in 8-4-4-4-12
    // form.
    return fmt::format("{:08X}-{:04X}-{:04X}-{:04X}-{:012X}", high >> 32, (high >> 16) & 0xFFFF,
                       high & 0xFFFF, low >> 48, low & 0xFFFFFFFFFFFFull);
}

std::string timeTextOf(std::chrono::system_clock::time_point when) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
    // This is the sub-second remainder in whole milliseconds, 0 to 999; 12:03:04.5072 gives
    // "12:03:04.507".
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(when - seconds).count();
    const std::time_t t = std::chrono::system_clock::to_time_t(seconds);
    std::tm local{};
    // localtime_r fills a caller-owned tm, so writers on several threads share no buffer.
    localtime_r(&t, &local);
    return fmt::format("{:02}:{:02}:{:02}.{:03}", local.tm_hour, local.tm_min, local.tm_sec, millis);
}

} // namespace

std::optional<VyMMLogColor> VyMMLoggerColorForLevel(int level) {
    switch (level) {
    case VyMMLogLevelDebug:
        return VyMMLogColor{128, 128, 128};
    case VyMMLogLevelSuccess:
        return VyMMLogColor{30, 150, 60};
    case VyMMLogLevelWarn:
        return VyMMLogColor{215, 130, 0};
    case VyMMLogLevelError:
        return VyMMLogColor{210, 40, 40};
    case VyMMLogLevelFatal:
        return VyMMLogColor{170, 0, 120};
    default:
        return std::nullopt;
    }
}

std::string VyMMLogLine::string() const {
    if (plain) return message;
    std::string text = timeText;
    text += ' ';
    text += message;
    return text;
}

VyMMLogger::VyMMLogger(NotificationCenter& center) : center_(center), logId_(makeLogId()) {}

void VyMMLogger::logWithLevel(int level, std::string_view message) {
    append(level, false, message);
}

void VyMMLogger::logPlain(std::string_view message) {
    append(VyMMLogLevelPlain, true, message);
}

void VyMMLogger::append(int level, bool plain, std::string_view message) {
    VyMMLogLine line;
    line.level = level;
    line.plain = plain;
    // Lines carry the server's text (its banner, disconnect reasons, names
    // and prompts): readers show them as the program's own, so nothing in
    // them may act as a control.
    line.message = wendle_visibleControls(message);
    line.color = plain ? std::nullopt : VyMMLoggerColorForLevel(level);
    {
        // Stamped under the lock, so the order of time stamps is the log's.
        std::lock_guard lock(mutex_);
        line.timestamp = std::chrono::system_clock::now();
        if (!plain) line.timeText = timeTextOf(line.timestamp);
        line.index = written_++;
        // A plain line joins the header only while every line so far is a header line. After any
        // leveled line, later plain lines are ordinary and can be dropped.
        if (plain && headerLines_ == lines_.size()) ++headerLines_;
        lines_.push_back(line);
        // Each append adds one line, so at most one is over the limit, and erasing the first line
        // after the header keeps the tail at kKeptLines. With a 2-line header and 12,500 leveled
        // lines, indexes 2 to 2501 are gone.
        if (lines_.size() - headerLines_ > kKeptLines)
            lines_.erase(lines_.begin() + std::ptrdiff_t(headerLines_));
    }
    // The line is posted after the lock is released, so an observer calling logsAttributeString
    // from its callback does not block on the mutex and already finds the line.
    center_.postNotification(VyMMLoggerNewLogNotifacation, std::move(line),
                             nlohmann::json{{VyMMLoggerLogIdKey, logId_}});
}

std::vector<VyMMLogLine> VyMMLogger::logsAttributeString() const {
    std::lock_guard lock(mutex_);
    return {lines_.begin(), lines_.end()};
}

std::string VyMMLogger::logsString() const {
    std::lock_guard lock(mutex_);
    std::string text;
    for (const auto& line : lines_) {
        text += line.string();
        text += '\n';
    }
    return text;
}

std::size_t VyMMLogger::lineCount() const {
    std::lock_guard lock(mutex_);
    // written_ counts dropped lines too, unlike lines_.size().
    return written_;
}
