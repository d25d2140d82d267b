/*
 * Tests the session log. Each test makes its own NotificationCenter, except one that checks the
 * default centre, and a Collector records what every posted notification carried. The tests cover
 * level colours and time text, formatting against literal messages, one notification per line with
 * the log's identifier, concurrent writers against a reader, and trimming to the header plus the
 * last lines.
 */
#include "Wendle/VyMMLogger.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <regex>
#include <set>
#include <thread>

namespace {

// Collects the new-line notifications of one centre.
struct Collector {
    explicit Collector(NotificationCenter& center) {
        // The observer is registered before any logger writes, so it sees every notification on
        // the centre.
        token = center.addObserver(VyMMLoggerNewLogNotifacation, [this](const Notification& n) {
            // In the concurrent test several writer threads post at once, so the vectors are
            // guarded.
            std::lock_guard lock(mutex);
            // The pointer form of any_cast yields null instead of throwing when the object is not
            // a VyMMLogLine; such a notification is recorded as a default line and is left out of
            // typedObjects.
            const auto* line = std::any_cast<VyMMLogLine>(&n.object);
            lines.push_back(line ? *line : VyMMLogLine{});
            ids.push_back(n.userInfo.value(VyMMLoggerLogIdKey, std::string("<missing>")));
            typedObjects += line != nullptr;
        });
    }
    std::mutex mutex;
    std::vector<VyMMLogLine> lines;
    std::vector<std::string> ids;
    int typedObjects = 0;
    ObservationToken token;
};

TEST(VyMMLogger, LevelsColoursAndTimeStamps) {
    NotificationCenter center;
    VyMMLogger log(center);
    const auto before = std::chrono::system_clock::now();
    log.logPlain("#Version:    1.0");
    // Levels 2 to 7 follow the plain line, so the line at position i has level i + 1.
    for (int level : {2, 3, 4, 5, 6, 7})
        log.logWithLevel(level, "level " + std::to_string(level));
    const auto after = std::chrono::system_clock::now();

    const auto lines = log.logsAttributeString();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_TRUE(lines[0].plain);
    EXPECT_EQ(lines[0].level, VyMMLogLevelPlain);
    EXPECT_EQ(lines[0].timeText, "");
    EXPECT_EQ(lines[0].string(), "#Version:    1.0");
    EXPECT_FALSE(lines[0].color.has_value());

    // The time text is followed by one space and then the message.
    const std::regex stamped(R"(\d\d:\d\d:\d\d\.\d\d\d level \d)");
    std::set<std::tuple<int, int, int>> distinctColours;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const auto& line = lines[i];
        EXPECT_FALSE(line.plain);
        EXPECT_EQ(line.level, static_cast<int>(i) + 1);
        EXPECT_EQ(line.message, "level " + std::to_string(line.level));
        EXPECT_TRUE(std::regex_match(line.string(), stamped)) << line.string();
        // before and after bracket every write, so each stamp must lie between them.
        EXPECT_GE(line.timestamp, before);
        EXPECT_LE(line.timestamp, after);
        EXPECT_EQ(line.color, VyMMLoggerColorForLevel(line.level));
        if (line.color) distinctColours.insert({line.color->red, line.color->green, line.color->blue});
    }
    // Info draws in the default colour; debug, success, warn, error and fatal
    // each have a colour of their own.
    EXPECT_FALSE(lines[2].color.has_value());
    EXPECT_EQ(distinctColours.size(), 5u);
    // An unknown level gives no colour.
    EXPECT_FALSE(VyMMLoggerColorForLevel(42).has_value());
}

TEST(VyMMLogger, KeepsOrderFormatsArgumentsAndNeverTreatsMessagesAsFormats) {
    NotificationCenter center;
    VyMMLogger log(center);
    // Two arguments select the formatting overload.
    log.logWithLevel(VyMMLogLevelInfo, "Connecting to {} port {}", std::string("example.org"), 2222);
    // A single string selects the string_view overload, so the braces and the printf-style markers
    // come out unchanged.
    log.logWithLevel(VyMMLogLevelError, "Remote said {} %s %@ {0}");
    // The message's own trailing newline plus the one logsString adds gives the "\n\n" expected
    // below.
    log.logPlain("#Fields:     time x-comment\n");
    log.logWithLevel(VyMMLogLevelInfo, "Issue banner:\nline one\nline two");

    const auto lines = log.logsAttributeString();
    ASSERT_EQ(lines.size(), 4u);
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].index, i);
    EXPECT_EQ(lines[0].message, "Connecting to example.org port 2222");
    EXPECT_EQ(lines[1].message, "Remote said {} %s %@ {0}");
    EXPECT_EQ(lines[2].message, "#Fields:     time x-comment\n");
    EXPECT_EQ(lines[3].message, "Issue banner:\nline one\nline two");
    EXPECT_EQ(log.lineCount(), 4u);

    const std::string text = log.logsString();
    // \S+ stands for the time text, which varies; the plain line has none.
    const std::regex whole(R"(\S+ Connecting to example\.org port 2222\n)"
                           R"(\S+ Remote said \{\} %s %@ \{0\}\n)"
                           R"(#Fields:     time x-comment\n\n)"
                           R"(\S+ Issue banner:\nline one\nline two\n)");
    EXPECT_TRUE(std::regex_match(text, whole)) << text;
}

TEST(VyMMLogger, EachLinePostsItselfWithTheLogIdentifier) {
    NotificationCenter center;
    Collector collector(center);
    VyMMLogger first(center);
    VyMMLogger second(center);
    EXPECT_FALSE(first.logId().empty());
    EXPECT_NE(first.logId(), second.logId());

    // An observer reading the log from its callback already sees the line.
    std::vector<std::size_t> countsSeen;
    // This observer reads the first log from inside its callback and skips the second log's line
    // by identifier.
    auto reader = center.addObserver(VyMMLoggerNewLogNotifacation, [&](const Notification& n) {
        if (n.userInfo.value(VyMMLoggerLogIdKey, std::string()) == first.logId())
            countsSeen.push_back(first.logsAttributeString().size());
    });

    first.logPlain("#Version:    1.0");
    second.logWithLevel(VyMMLogLevelWarn, "other log");
    first.logWithLevel(VyMMLogLevelSuccess, "done");

    ASSERT_EQ(collector.lines.size(), 3u);
    EXPECT_EQ(collector.typedObjects, 3);
    // All writes run on this thread, so the notifications arrive in write order.
    EXPECT_EQ(collector.ids, (std::vector<std::string>{first.logId(), second.logId(), first.logId()}));
    EXPECT_EQ(collector.lines[0], first.logsAttributeString()[0]);
    EXPECT_EQ(collector.lines[1], second.logsAttributeString()[0]);
    EXPECT_EQ(collector.lines[2], first.logsAttributeString()[1]);
    EXPECT_EQ(collector.lines[2].index, 1u);
    // The counts 1 and then 2 show that each time the log already holds the line being announced.
    EXPECT_EQ(countsSeen, (std::vector<std::size_t>{1, 2}));
}

TEST(VyMMLogger, PostsOnTheDefaultCentreUnlessGivenOne) {
    NotificationCenter privateCenter;
    Collector defaultCollector(NotificationCenter::defaultCenter());
    Collector privateCollector(privateCenter);
    // Default construction posts on NotificationCenter::defaultCenter().
    VyMMLogger onDefault;
    VyMMLogger onPrivate(privateCenter);
    onDefault.logWithLevel(VyMMLogLevelDebug, "a");
    onPrivate.logWithLevel(VyMMLogLevelDebug, "b");
    // Each collector sees only the logger on its own centre.
    ASSERT_EQ(defaultCollector.ids, std::vector<std::string>{onDefault.logId()});
    ASSERT_EQ(privateCollector.ids, std::vector<std::string>{onPrivate.logId()});
}

TEST(VyMMLogger, ConcurrentWritersLoseNothingWhileAReaderReads) {
    NotificationCenter center;
    Collector collector(center);
    VyMMLogger log(center);
    constexpr int writers = 4;
    // 4 × 400 = 1600 lines stay below kKeptLines, so none are dropped and every index equals its
    // position.
    constexpr int perWriter = 400;

    std::atomic<bool> done{false};
    std::atomic<bool> readerSawDisorder{false};
    std::thread reader([&] {
        while (!done.load()) {
            const auto snapshot = log.logsAttributeString();
            for (std::size_t i = 0; i < snapshot.size(); ++i)
                if (snapshot[i].index != i) readerSawDisorder = true;
            (void)log.logsString();
        }
    });
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&, w] {
            for (int i = 0; i < perWriter; ++i)
                log.logWithLevel(VyMMLogLevelDebug + (i % 6), "w{} n{}", w, i);
        });
    for (auto& t : threads)
        t.join();
    done = true;
    reader.join();
    EXPECT_FALSE(readerSawDisorder.load());

    const auto lines = log.logsAttributeString();
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(writers * perWriter));
    std::vector<int> next(writers, 0);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        ASSERT_EQ(lines[i].index, i);
        int w = -1, n = -1;
        ASSERT_EQ(std::sscanf(lines[i].message.c_str(), "w%d n%d", &w, &n), 2) << lines[i].message;
        ASSERT_TRUE(w >= 0 && w < writers);
        // Lines of different writers interleave, but each writer's own lines keep their order.
        EXPECT_EQ(n, next[w]) << "a writer's lines out of order";
        EXPECT_EQ(lines[i].level, VyMMLogLevelDebug + (n % 6));
        next[w] = n + 1;
    }

    // One notification per line, each with the line it announces.
    std::lock_guard lock(collector.mutex);
    ASSERT_EQ(collector.lines.size(), lines.size());
    std::vector<bool> seen(lines.size(), false);
    // Notifications from several threads may arrive in any order, so each is matched to its line
    // by index and checked against duplicates.
    for (const auto& posted : collector.lines) {
        ASSERT_LT(posted.index, lines.size());
        EXPECT_FALSE(seen[posted.index]);
        seen[posted.index] = true;
        EXPECT_EQ(posted, lines[posted.index]);
    }
    EXPECT_TRUE(std::all_of(collector.ids.begin(), collector.ids.end(),
                            [&](const std::string& id) { return id == log.logId(); }));
}

} // namespace

TEST(VyMMLogger, KeepsItsHeaderAndTheLastLinesOnly) {
    NotificationCenter center;
    VyMMLogger log(center);
    log.logPlain("#Version:    1.0");
    log.logPlain("#Fields:     time x-comment");
    // 12,500 leveled lines follow the two header lines, 2,500 more than are kept.
    const std::size_t total = VyMMLogger::kKeptLines + 2500;
    for (std::size_t i = 0; i < total; ++i)
        log.logWithLevel(VyMMLogLevelDebug, "line {}", i);
    const auto lines = log.logsAttributeString();
    ASSERT_EQ(lines.size(), 2 + VyMMLogger::kKeptLines);
    EXPECT_EQ(lines[0].message, "#Version:    1.0");
    EXPECT_EQ(lines[1].message, "#Fields:     time x-comment");
    EXPECT_EQ(lines[2].message, "line 2500");
    EXPECT_EQ(lines[2].index, 2502u) << "indexes go on counting";
    EXPECT_EQ(lines.back().message, "line " + std::to_string(total - 1));
    // The last index is total + 1 = 12,501, since the two header lines took indexes 0 and 1.
    EXPECT_EQ(lines.back().index, total + 1);
    EXPECT_EQ(log.lineCount(), total + 2);
    // A plain line later on is an ordinary line, dropped in its turn.
    log.logPlain("late plain");
    EXPECT_EQ(log.logsAttributeString()[2].message, "line 2501");
    const std::string text = log.logsString();
    // rfind from position 0 can only match at the start, so this checks that the text begins with
    // the two header lines.
    EXPECT_EQ(text.rfind("#Version:    1.0\n#Fields:     time x-comment\n", 0), 0u);
    EXPECT_EQ(text.find(" line 2500\n"), std::string::npos);
    // The next line kept after the dropped one is still there.
    EXPECT_NE(text.find(" line 2501\n"), std::string::npos);
}
