/*
 * Tests that drive a RellumTerminal through TerminalHarness on this thread, which serves as the
 * main queue, with a manual clock. Bytes go in through renderData or work run on the render queue.
 * drain() syncs that queue. Advancing the clock fires the one scheduled update, which is finished
 * by serving the main queue with runUntilIdle, runUntil or waitForUpdates. The tests check four
 * things: how updates are coalesced and delayed, that a writer waits once four chunks are queued,
 * which thread tears a terminal down, and that each text storage stays equal to its grid with the
 * attributes its text was written with.
 */
#include "TerminalHarness.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>

using namespace terminal_test;
using namespace std::chrono_literals;

namespace {

// Distinct colours that tag text runs, so a run's foreground can be traced through later edits and
// merges.
const RellumColor kRed = RellumColor::colorWithRGB255(255, 0, 0);
const RellumColor kBlue = RellumColor::colorWithRGB255(0, 0, 255);

// Ten of these with letters 'a' to 'j' make 1000 bytes, so each chunk is recognisable in the grid.
std::string hundredBytes(char c) {
    return std::string(100, c);
}

} // namespace

// ---- Coalesced updates on virtual time ----

TEST(RellumTerminalUpdates, TenShortChunksWithin20msGiveOneUpdateAfterTheFirstChunk) {
    // With 200 columns, the first two chunks fill row 0 exactly, which the substr(0, 200) check
    // below relies on.
    TerminalHarness h({200, 24});
    // Each chunk is drained before the clock moves 2 ms, so the ten chunks are scanned over 18 ms
    // of virtual time.
    for (int i = 0; i < 10; ++i) {
        h.terminal->renderData(hundredBytes(char('a' + i)));
        h.drain();
        h.clock->advance(2ms);
    }
    // The update is scheduled by the first chunk, and the later nine join it instead of scheduling
    // their own.
    EXPECT_EQ(h.clock->pendingCount(), 1u) << "one update scheduled for all ten chunks";
    // advanceTo takes an absolute time, and the first chunk was fed at the clock's start. This
    // therefore stops one nanosecond before the short delay counted from that chunk.
    h.clock->advanceTo(RellumTerminal::kShortChunkDelay - 1ns);
    h.main->runUntilIdle();
    EXPECT_EQ(h.delegate->ended.load(), 0);
    // Before the update runs, the storage is untouched even though the grid already holds all the
    // bytes.
    EXPECT_EQ(h.primaryText(), "");

    h.clock->advanceTo(RellumTerminal::kShortChunkDelay);
    // waitForUpdates serves the main queue until the controller has counted one update, then
    // drains the render queue so that update can finish there.
    ASSERT_TRUE(h.waitForUpdates(1));
    EXPECT_EQ(h.delegate->began.load(), 1);
    EXPECT_EQ(h.controller->updates, 1);
    EXPECT_EQ(h.primaryText(), h.gridText());
    EXPECT_EQ(h.primaryText().substr(0, 200), hundredBytes('a') + hundredBytes('b'));
    // A full second with no new bytes must not schedule another update, so ended stays at 1.
    h.clock->advance(1s);
    h.main->runUntilIdle();
    EXPECT_EQ(h.delegate->ended.load(), 1) << "no second update without new bytes";
}

TEST(RellumTerminalUpdates, ALargeFirstChunkDelaysTheUpdateLongerAndTheNextChunkDecidesAgain) {
    TerminalHarness h;
    // 4096 bytes in one chunk takes the long delay. The shown code does not give the exact size
    // threshold.
    h.terminal->renderData(std::string(4096, 'x'));
    h.drain();
    h.clock->advanceTo(RellumTerminal::kLongChunkDelay - 1ns);
    h.main->runUntilIdle();
    EXPECT_EQ(h.delegate->ended.load(), 0);
    h.clock->advanceTo(RellumTerminal::kLongChunkDelay);
    ASSERT_TRUE(h.waitForUpdates(1));

    // After an update, a short chunk comes first: the short delay again, even
    // though a large chunk follows it.
    const auto start = h.clock->now();
    // This short chunk is the first one after the update, so it picks the short delay. The
    // 4096-byte chunk right after it does not change that choice.
    h.terminal->renderData("short");
    h.terminal->renderData(std::string(4096, 'y'));
    h.drain();
    h.clock->advanceTo(start + RellumTerminal::kShortChunkDelay - 1ns);
    h.main->runUntilIdle();
    // One nanosecond before the short delay from start, only the first update has ended.
    EXPECT_EQ(h.delegate->ended.load(), 1);
    h.clock->advanceTo(start + RellumTerminal::kShortChunkDelay);
    ASSERT_TRUE(h.waitForUpdates(2));
    EXPECT_EQ(h.primaryText(), h.gridText());
}

TEST(RellumTerminalUpdates, ATerminalReleasedWithAnUpdateScheduledRunsNoFlush) {
    TerminalHarness h;
    // A weak reference lets the test see destruction without keeping the terminal alive.
    std::weak_ptr<RellumTerminal> weak = h.terminal;
    h.terminal->renderData("pending");
    h.drain();
    ASSERT_EQ(h.clock->pendingCount(), 1u);
    // h.terminal is the only strong owner here. The expired check and the zero pending count
    // together show that the scheduled update neither owns the terminal nor outlives it.
    h.terminal.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(h.clock->pendingCount(), 0u) << "the scheduled update is cancelled";
    h.clock->advance(1s);
    h.main->runUntilIdle();
    EXPECT_EQ(h.delegate->began.load(), 0);
    EXPECT_EQ(h.delegate->ended.load(), 0);
}

TEST(RellumTerminalUpdates, AQueuedChunkKeepsItsTerminalAliveUntilScanned) {
    TerminalHarness h;
    std::weak_ptr<RellumTerminal> weak = h.terminal;
    std::atomic<bool> release{false};
    // Hold the render queue so the chunk stays queued.
    h.terminal->renderQueue().async([&] {
        while (!release.load())
            std::this_thread::sleep_for(1ms);
    });
    h.terminal->renderData("bytes");
    // The queued chunk still holds the terminal after the test drops its own pointer.
    h.terminal.reset();
    EXPECT_FALSE(weak.expired());
    release = true;
    // Once the blocker returns, the chunk is scanned and its hold on the terminal goes away.
    EXPECT_TRUE(eventually([&] { return weak.expired(); }));
}

// A writer may get four chunks ahead of the render queue, no more; once the
// queue moves, every chunk is scanned and the writer goes on to the end.
TEST(RellumTerminalUpdates, AWriterWaitsWhileFourChunksAreQueuedAndThenGoesOn) {
    TerminalHarness h;
    std::atomic<bool> release{false};
    // This blocks the render queue so that no chunk is scanned and the writer's limit can be
    // observed.
    h.terminal->renderQueue().async([&] {
        while (!release.load())
            std::this_thread::sleep_for(1ms);
    });
    constexpr int kChunks = 40;
    std::atomic<int> handed{0};
    std::thread writer([&] {
        for (int i = 0; i < kChunks; ++i) {
            // Letters cycle a to z, so the grid can later show whether all 40 chunks arrived in
            // order.
            h.terminal->renderData(std::string(1, char('a' + i % 26)));
            ++handed;
        }
    });
    EXPECT_TRUE(eventually([&] { return handed.load() >= 4; }));
    // A fifth chunk would be handed over by now, had the writer not waited.
    std::this_thread::sleep_for(50ms);
    // Still exactly four after 50 ms: the fifth renderData call is blocked, not just slow.
    EXPECT_EQ(handed.load(), 4);
    release = true;
    // join must come after release. Otherwise the writer stays blocked and join never returns.
    writer.join();
    EXPECT_EQ(handed.load(), kChunks);
    h.drain();
    std::string expected;
    for (int i = 0; i < kChunks; ++i)
        expected += char('a' + i % 26);
    // The 40 characters fit on row 0 of the default 80 columns, so the first 40 characters of the
    // grid text show the full order.
    EXPECT_EQ(h.gridText().substr(0, kChunks), expected);
}

TEST(RellumTerminalUpdates, ATerminalLastHeldByItsRenderQueueLeavesItsViewToTheMainThread) {
    TerminalHarness h;
    std::thread::id destroyedOn;
    // The fake controller's destructor writes the id of the thread it runs on into destroyedOn.
    h.controller->destroyedOn = &destroyedOn;
    std::weak_ptr<RellumTerminal> weak = h.terminal;
    std::atomic<bool> release{false};
    std::thread::id renderThread;
    // The block captures its own strong copy, keep. Once h.terminal is reset below, this block
    // holds the last reference, so the terminal is destroyed on the render queue.
    h.terminal->renderQueue().async([&, keep = h.terminal]() mutable {
        while (!release.load())
            std::this_thread::sleep_for(1ms);
        renderThread = std::this_thread::get_id();
        keep.reset(); // the last owner lets go here, on the render queue
    });
    h.terminal.reset();
    release = true;
    // The controller is expected to be destroyed through the main queue, so the test serves it on
    // this thread until destroyedOn is set.
    ASSERT_TRUE(h.main->runUntil([&] { return destroyedOn != std::thread::id(); }, 20s));
    EXPECT_TRUE(weak.expired());
    // If the check fails, the message names the thread the controller was destroyed on.
    EXPECT_EQ(destroyedOn, std::this_thread::get_id()) << (destroyedOn == renderThread ? "render" : "other");
}

// ---- The main thread never waits for the render queue ----

TEST(RellumTerminalUpdates, FeedingFromTheMainThreadWhileAnUpdateWaitsForItDoesNotDeadlock) {
    TerminalHarness h;
    h.terminal->renderData("first\r\n");
    h.drain();
    // The update starts on the render queue and waits for the main thread.
    h.clock->advance(RellumTerminal::kLongChunkDelay);
    // One pending main-queue item shows the update is now waiting for this thread.
    ASSERT_TRUE(eventually([&] { return h.main->pendingCount() > 0; }));
    ASSERT_EQ(h.main->pendingCount(), 1u);

    // Far more chunks than the semaphore allows, from the main thread: each
    // call must return although the render queue cannot scan them yet.
    std::atomic<bool> returned{false};
    // A deadlock would hang the suite, so after 60 s the watchdog aborts the whole process with a
    // message.
    std::thread watchdog([&] {
        if (!eventually([&] { return returned.load(); }, std::chrono::seconds(60))) {
            fprintf(stderr, "renderData blocked the main thread\n");
            std::abort();
        }
    });
    // Twelve chunks is more than the four a writer may have queued. Called from the main thread,
    // every call must still return.
    for (int i = 0; i < 12; ++i)
        h.terminal->renderData(std::string("line ").append(std::to_string(i)).append("\r\n"));
    returned = true;
    watchdog.join();

    ASSERT_TRUE(h.waitForUpdates(1));
    // The first update carried only "first". This second one applies the twelve lines queued while
    // it waited.
    ASSERT_TRUE(h.update());
    const std::string text = h.primaryText();
    EXPECT_EQ(text, h.gridText());
    // "\r\n" leaves one grid line per chunk, and the storage joins lines with "\n".
    EXPECT_NE(text.find("first\nline 0\nline 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("line 11"), std::string::npos);
}

// ---- Bytes for the host and page sizes ----

TEST(RellumTerminalHost, EmptyDataIsDroppedAndMalformedTextIsReplaced) {
    TerminalHarness h;
    // Empty input reaches the delegate as no write at all.
    h.terminal->writeData("");
    h.terminal->writeString("");
    EXPECT_TRUE(h.delegate->written.empty());
    // Raw data passes through byte for byte, NUL included.
    h.terminal->writeData(std::string("\x00\x1b", 2));
    // writeString replaces each ill-formed sequence with U+FFFD (EF BF BD), including the stray
    // 0xFF and the truncated two-byte tail, and keeps the valid "é".
    h.terminal->writeString("a\xC3\xA9"
                            "b\xFF"
                            "c\xE2\x82");
    // All three bytes of the encoded surrogate become a single U+FFFD, as written[2] shows.
    h.terminal->writeString("\xED\xA0\x80"); // an encoded surrogate
    ASSERT_EQ(h.delegate->written.size(), 3u);
    EXPECT_EQ(h.delegate->written[0], std::string("\x00\x1b", 2));
    EXPECT_EQ(h.delegate->written[1], "a\xC3\xA9"
                                      "b\xEF\xBF\xBD"
                                      "c\xEF\xBF\xBD");
    EXPECT_EQ(h.delegate->written[2], "\xEF\xBF\xBD");
}

TEST(RellumTerminalHost, PageSizesAreProposedThenAppliedWhenConfirmed) {
    TerminalHarness h({80, 24});
    // Proposing the size already in force sends nothing to the delegate.
    h.terminal->willChangePageSize({80, 24});
    EXPECT_TRUE(h.delegate->proposals.empty()) << "the current size is not proposed";
    h.terminal->willChangePageSize({100, 30});
    ASSERT_EQ(h.delegate->proposals.size(), 1u);
    EXPECT_EQ(h.delegate->proposals[0], (RellumPageSize{100, 30}));
    EXPECT_EQ(h.terminal->pageSize(), (RellumPageSize{80, 24})) << "a proposal changes nothing";

    // Only didChangePageSize applies a size, to the terminal here and to the context and both
    // grids below.
    h.terminal->didChangePageSize({100, 30});
    EXPECT_EQ(h.terminal->pageSize(), (RellumPageSize{100, 30}));
    // The context and grids belong to the render queue, so they are read there.
    h.onRenderQueue([](RellumTerminal& t) {
        EXPECT_EQ(t.context()->pageSize(), (RellumPageSize{100, 30}));
        EXPECT_EQ(t.primaryGrid()->pageSize(), (RellumPageSize{100, 30}));
        EXPECT_EQ(t.alternateGrid()->pageSize(), (RellumPageSize{100, 30}));
    });

    // {3, 2} is raised to the floor of 20 by 5 before it is proposed.
    h.terminal->willChangePageSize({3, 2});
    ASSERT_EQ(h.delegate->proposals.size(), 2u);
    EXPECT_EQ(h.delegate->proposals[1], (RellumPageSize{20, 5})) << "never less than 20 by 5";

    // maxAllowedPageSize clamps each dimension separately. {132, 4} becomes {132, 5} because only
    // the row count is below the floor.
    h.controller->maximal = {3, 2};
    EXPECT_EQ(h.terminal->maxAllowedPageSize(), (RellumPageSize{20, 5}));
    h.controller->maximal = {132, 4};
    EXPECT_EQ(h.terminal->maxAllowedPageSize(), (RellumPageSize{132, 5}));
}

TEST(RellumTerminalHost, ApplicationKeypadAndTokenNames) {
    TerminalHarness h;
    EXPECT_TRUE(h.terminal->allowsApplicationKeypad());
    // The cursor-key mode is set on the render queue. Allowing the keypad again keeps it, and
    // disallowing it clears the mode.
    h.onRenderQueue([](RellumTerminal& t) { t.context()->setApplicationCursorKeyMode(true); });
    h.terminal->setAllowsApplicationKeypad(true);
    h.onRenderQueue([](RellumTerminal& t) { EXPECT_TRUE(t.context()->applicationCursorKeyMode()); });
    h.terminal->setAllowsApplicationKeypad(false);
    EXPECT_FALSE(h.terminal->allowsApplicationKeypad());
    h.onRenderQueue([](RellumTerminal& t) { EXPECT_FALSE(t.context()->applicationCursorKeyMode()); });

    // tokenTags maps numeric token kinds to short names, 16 entries in all.
    const auto& tags = RellumTerminal::tokenTags();
    EXPECT_EQ(tags.size(), 16u);
    EXPECT_EQ(tags.at(4000), "Data");
    EXPECT_EQ(tags.at(2002), "Unsupport");
    EXPECT_EQ(tags.at(2014), "SCS");
}

// ---- Edits and storages ----

TEST(RellumTerminalMirror, TextKeepsTheColourInForceWhenItWasWritten) {
    TerminalHarness h;
    // Each scan is tagged with the colour current when it runs, not with the colour at update
    // time.
    h.onRenderQueue([](RellumTerminal& t) {
        t.context()->setCurrentTextColor(kRed);
        t.scanner()->scanData("red");
        t.context()->setCurrentTextColor(std::nullopt);
        t.scanner()->scanData("plain");
    });
    ASSERT_TRUE(h.update());
    auto* storage = h.terminal->primaryTextStorage();
    ASSERT_EQ(h.primaryText(), "redplain");
    ASSERT_TRUE(storage->attributesAtIndex(0)->foregroundColor());
    EXPECT_EQ(*storage->attributesAtIndex(2)->foregroundColor(), kRed);
    // With no current colour (nullopt), text gets the default foreground rellum_flatWhite.
    EXPECT_EQ(*storage->attributesAtIndex(3)->foregroundColor(), rellum_flatWhite());
}

TEST(RellumTerminalMirror, OutputQueuedBeforeASwitchLandsInItsOwnScreensStorage) {
    TerminalHarness h;
    h.onRenderQueue([](RellumTerminal& t) {
        t.scanner()->scanData("primary");
        // The screen switch runs between two scans in one block, so "alt" must land in the
        // alternate storage.
        t.setAlternateScreenShown(true);
        t.scanner()->scanData("alt");
    });
    // The controller keeps showing the primary storage until the update applies the switch.
    EXPECT_EQ(h.controller->shown, h.terminal->primaryTextStorage()) << "the switch waits for the update";
    ASSERT_TRUE(h.update());
    EXPECT_EQ(h.primaryText(), "primary");
    EXPECT_EQ(h.alternateText(), "alt");
    EXPECT_EQ(h.controller->shown, h.terminal->alternateTextStorage());
    EXPECT_EQ(h.terminal->activeTextStorage(), h.terminal->alternateTextStorage());
    // The menu item for the screen already shown is disabled.
    EXPECT_FALSE(h.terminal->validateMenuItem(RellumTerminal::ScreenAction::ShowAlternateScreen));
    EXPECT_TRUE(h.terminal->validateMenuItem(RellumTerminal::ScreenAction::HideAlternateScreen));

    h.terminal->hideAlternateScreen();
    ASSERT_TRUE(h.update());
    EXPECT_EQ(h.controller->shown, h.terminal->primaryTextStorage());
    EXPECT_TRUE(h.terminal->validateMenuItem(RellumTerminal::ScreenAction::ShowAlternateScreen));
    // Hiding the screen again when it is already hidden changes nothing and schedules no update.
    h.terminal->hideAlternateScreen();
    h.drain();
    EXPECT_EQ(h.clock->pendingCount(), 0u) << "hiding a hidden screen queues nothing";
}

TEST(RellumTerminalMirror, VoidCellsShowAsMiddleDotsInTheContentString) {
    TerminalHarness h;
    h.onRenderQueue([](RellumTerminal& t) {
        t.scanner()->scanData("a");
        // Moving right over an unwritten cell leaves a void cell between "a" and "b".
        t.activeGrid()->moveCursorRightWithCount(1);
        t.scanner()->scanData("b\r\nsecond");
    });
    ASSERT_TRUE(h.update());
    // Eight bytes: "a"(1) + U+00B7(2) + "b"(1) + "\n"(1) + "sec"(3). The void cell is shown as a
    // middle dot.
    EXPECT_EQ(h.terminal->stringOfContent().substr(0, 8), "a\u00B7b\nsec");
    EXPECT_EQ(h.terminal->debugDescriptionOfLineAtY(0), "a\u00B7b");
    EXPECT_EQ(h.terminal->debugDescriptionOfLineAtY(1), "second");
    // Row 7 lies below the two rows written, and yields nullopt.
    EXPECT_EQ(h.terminal->debugDescriptionOfLineAtY(7), std::nullopt);
}

TEST(RellumTerminalMirror, DefaultTextColourRewritesOnlyItsOwnRunsAndOnlyOnce) {
    TerminalHarness h;
    h.onRenderQueue([](RellumTerminal& t) {
        t.scanner()->scanData("plain");
        t.context()->setCurrentTextColor(kRed);
        t.scanner()->scanData("red");
    });
    ASSERT_TRUE(h.update());
    // Only the run that used the default colour (indices 0 to 4, "plain") turns blue. The explicit
    // red run at 5 keeps red.
    h.terminal->setDefaultTextColor(kBlue);
    ASSERT_TRUE(h.update());
    auto* storage = h.terminal->primaryTextStorage();
    EXPECT_EQ(*storage->attributesAtIndex(0)->foregroundColor(), kBlue);
    EXPECT_EQ(*storage->attributesAtIndex(5)->foregroundColor(), kRed);
    EXPECT_EQ(h.terminal->defaultTextColor(), kBlue);

    // Keeps the attributes at index 0 to show below that an unchanged colour leaves them
    // unchanged.
    const auto before = storage->attributesAtIndex(0);
    h.terminal->setDefaultTextColor(kBlue);
    h.drain();
    EXPECT_EQ(h.clock->pendingCount(), 0u) << "the same colour again queues no edit";
    EXPECT_FALSE(h.update());
    EXPECT_EQ(storage->attributesAtIndex(0), before);

    // A new background reaches the controller once through updateBackgroundColor. Setting the same
    // colour again schedules no update.
    h.terminal->setDefaultBackgroundColor(kRed);
    ASSERT_TRUE(h.update());
    ASSERT_EQ(h.controller->backgrounds.size(), 1u);
    EXPECT_EQ(h.controller->backgrounds[0], kRed);
    h.terminal->setDefaultBackgroundColor(kRed);
    EXPECT_FALSE(h.update());
}

TEST(RellumTerminalMirror, FontChangeReachesContextStoragesAndController) {
    TerminalHarness h;
    // maximal is what the controller reports as fitting, so after the font change the terminal
    // should propose 90 by 30.
    h.controller->maximal = {90, 30};
    h.onRenderQueue([](RellumTerminal& t) {
        t.scanner()->scanData("n");
        t.context()->setTextStyleMask(RellumTextStyleBold);
        t.scanner()->scanData("b");
        t.context()->setTextStyleMask(0);
        // These three bytes encode one double-width character, so it fills cells 2 and 3.
        t.scanner()->scanData("\xE4\xB8\x80"); // a double-width character
    });
    ASSERT_TRUE(h.update());
    h.terminal->setFont(std::make_shared<TestFont>("Other", 9));
    // The controller gets the new line height and character width (16 and 9) at once, before any
    // update.
    EXPECT_EQ(h.controller->lineHeights.back(), (std::pair<double, double>{16, 9}));
    ASSERT_FALSE(h.delegate->proposals.empty());
    EXPECT_EQ(h.delegate->proposals.back(), (RellumPageSize{90, 30})) << "the size that now fits is proposed";
    ASSERT_TRUE(h.update());
    auto* storage = h.terminal->primaryTextStorage();
    // The new width of 9 sets the advance, and the 16-point line height from TestFont sets the
    // cell height.
    EXPECT_EQ(storage->advance(), 9);
    EXPECT_EQ(h.terminal->cellSize(), (RellumCellSize{9, 16}));
    EXPECT_EQ(storage->attributesAtIndex(0)->font()->familyName(), "Other");
    // The bold run's font is rebuilt from the new font through boldVersionByAddingAttributes,
    // hence "Other-Bold".
    EXPECT_EQ(storage->attributesAtIndex(1)->font()->familyName(), "Other-Bold");
    // A double-width cell gets a fixed advance of 2 × 9 = 18.
    EXPECT_EQ(storage->attributesAtIndex(2)->font()->fixedAdvance(), 18) << "a double-width cell spans two";
    EXPECT_EQ(storage->attributesAtIndex(0)->paragraphStyle()->maximumLineHeight, 16);
    EXPECT_EQ(h.controller->lastContext->cellSize(), (RellumCellSize{9, 16}));
}

TEST(RellumTerminalMirror, FullResetLeavesNoGridOnTheDiscardedStateAndShowsThePrimaryScreen) {
    TerminalHarness h;
    h.onRenderQueue([](RellumTerminal& t) {
        // This fills both screens and leaves a colour in force, so the reset has state on every
        // side to discard.
        t.scanner()->scanData("one\r\ntwo");
        t.setAlternateScreenShown(true);
        t.scanner()->scanData("alt\r\nscreen");
        t.context()->setCurrentTextColor(kRed);
    });
    ASSERT_TRUE(h.update());
    ASSERT_EQ(h.controller->shown, h.terminal->alternateTextStorage());
    h.onRenderQueue([](RellumTerminal& t) {
        t.scanner()->scanData("more");
        // The reset comes after "more" within the same block, so "more" must not reach any
        // storage.
        t.fullReset();
        // Both grids must point at the same fresh context, with every setting back at its default
        // and the page still 80 by 24.
        EXPECT_EQ(t.primaryGrid()->context(), t.context());
        EXPECT_EQ(t.alternateGrid()->context(), t.context());
        EXPECT_FALSE(t.context()->alternateScreenMode());
        EXPECT_FALSE(t.context()->currentTextColor());
        EXPECT_EQ(t.context()->videoTextColor(), rellum_flatWhite());
        EXPECT_EQ(t.context()->pageSize(), (RellumPageSize{80, 24}));
        ASSERT_TRUE(t.context()->font());
        t.scanner()->scanData("after");
    });
    ASSERT_TRUE(h.update());
    // Only "after" remains. The earlier primary lines, "more" and the alternate screen's text are
    // gone.
    EXPECT_EQ(h.primaryText(), "after");
    EXPECT_EQ(h.alternateText(), "");
    EXPECT_EQ(h.primaryText(), h.gridText());
    EXPECT_EQ(h.alternateText(), h.gridText(true));
    // Since the reset turned off alternate screen mode, the update moves the controller back to
    // the primary storage.
    EXPECT_EQ(h.controller->shown, h.terminal->primaryTextStorage());
}

TEST(RellumTerminalMirror, UpdatesCarryTheCursorAndAMatchingContext) {
    TerminalHarness h;
    h.onRenderQueue([](RellumTerminal& t) { t.scanner()->scanData("ab\r\ncd"); });
    ASSERT_TRUE(h.update());
    // After "ab\r\ncd" the cursor sits past 'd', at column 2 of row 1.
    EXPECT_EQ(h.controller->lastCursorCoord, (RellumCoord{2, 1}));
    // The storage text is "ab\ncd", five UTF-16 units, so the cursor is at index 5.
    EXPECT_EQ(h.controller->lastCursorLocation, 5u);
    // With TestFont's 7-point advance and 16-point lines, x = 2 × 7 = 14 and y = 1 × 16 = 16, and
    // the rect is one cell, 7 by 16.
    EXPECT_EQ(h.controller->lastCursorRect, (RellumRect{14, 16, 7, 16}));
    // The default tab stops include column 8.
    EXPECT_EQ(h.terminal->tabStops().count(8), 1u);
}

// Random grid changes, many per update: whatever the edits were merged
// into, each storage equals its grid's lines joined by "\n", with the
// attributes the text was written with.
TEST(RellumTerminalMirror, RandomChangesKeepEveryStorageEqualToItsGrid) {
    // A small 12 by 5 page with seven lines of scrollback makes scrolling and trimmed lines
    // frequent.
    TerminalHarness h({12, 5});
    h.terminal->setMaxScrollback(7);
    // The fixed seed makes every run replay the same sequence of edits.
    std::mt19937 rng(1234);
    const RellumColor colors[] = {kRed, kBlue, rellum_flatWhite()};
    for (int round = 0; round < 150; ++round) {
        h.onRenderQueue([&](RellumTerminal& t) {
            // Each round makes 1 to 40 changes, so many edits are merged into one update.
            const int steps = 1 + int(rng() % 40);
            for (int s = 0; s < steps; ++s) {
                RellumGrid* g = t.activeGrid();
                // Cases 12 and 13 both fall to default, so random text is written twice as often
                // as any other change.
                switch (rng() % 14) {
                case 0:
                    t.scanner()->scanData("\r\n");
                    break;
                case 1:
                    t.scanner()->scanData("\r");
                    break;
                case 2:
                    g->setCursorX(rng() % 12, rng() % 5);
                    break;
                case 3:
                    g->eraseFromCursorToLineEnd();
                    break;
                case 4:
                    g->insertBlankAtCursorWithCount(1 + rng() % 3);
                    break;
                case 5:
                    g->deleteElementsAtCursorWithCount(1 + rng() % 3);
                    break;
                case 6:
                    g->panDownWithCount(1 + rng() % 2);
                    break;
                case 7:
                    g->eraseDisplayEntirely();
                    break;
                case 8:
                    // A wide ideograph, then 'x' with a combining acute, which exercises wide
                    // cells and zero-width marks.
                    t.scanner()->scanData("\xE4\xB8\x80x\xCC\x81");
                    break;
                case 9:
                    t.setAlternateScreenShown(rng() % 2 == 0);
                    break;
                case 10:
                    t.context()->setCurrentTextColor(colors[rng() % 3]);
                    break;
                case 11:
                    g->moveCursorRightWithCount(rng() % 4);
                    break;
                default: {
                    std::string text;
                    const int n = 1 + int(rng() % 15);
                    for (int i = 0; i < n; ++i)
                        text.push_back(char('a' + rng() % 26));
                    t.scanner()->scanData(text);
                }
                }
            }
        });
        // update() returns false when nothing was scheduled. Both comparisons must hold either
        // way.
        h.update(); // none when the round changed no text
        ASSERT_EQ(h.primaryText(), h.gridText()) << "round " << round;
        ASSERT_EQ(h.alternateText(), h.gridText(true)) << "round " << round;
    }
}

TEST(RellumTerminalMirror, AttributesFollowTheTextThroughMergedEdits) {
    // The page is 10 by 3 with two scrollback lines, so the storage keeps five lines: line4,
    // line5, line6, line7 and the empty cursor line.
    TerminalHarness h({10, 3});
    h.terminal->setMaxScrollback(2);
    h.onRenderQueue([](RellumTerminal& t) {
        for (int i = 0; i < 8; ++i) {
            // Even-numbered lines are blue and odd-numbered lines are red.
            t.context()->setCurrentTextColor(i % 2 ? kRed : kBlue);
            t.scanner()->scanData("line" + std::to_string(i) + "\r\n");
        }
        t.context()->setCurrentTextColor(kRed);
        // Row 0 of the page is now line6, so "XY" overwrites its columns 2 and 3, giving "liXY6".
        t.activeGrid()->setCursorX(2, 0);
        t.scanner()->scanData("XY");
    });
    ASSERT_TRUE(h.update());
    EXPECT_EQ(h.primaryText(), h.gridText());
    EXPECT_EQ(h.primaryText().substr(0, 24), "line4\nline5\nliXY6\nline7\n");
    auto* storage = h.terminal->primaryTextStorage();
    // Each line is six units, "lineN\n". line4 starts at 0, line5 at 6, line6 at 12 with X at 14
    // and '6' at 16, and line7 at 18.
    EXPECT_EQ(*storage->attributesAtIndex(0)->foregroundColor(), kBlue);  // line4
    EXPECT_EQ(*storage->attributesAtIndex(6)->foregroundColor(), kRed);   // line5
    EXPECT_EQ(*storage->attributesAtIndex(12)->foregroundColor(), kBlue); // "li" of line6
    EXPECT_EQ(*storage->attributesAtIndex(14)->foregroundColor(), kRed);  // X
    EXPECT_EQ(*storage->attributesAtIndex(16)->foregroundColor(), kBlue); // "6"
    EXPECT_EQ(*storage->attributesAtIndex(18)->foregroundColor(), kRed);  // line7
}

TEST(RellumTerminalMirror, CellRolesReachTheStorage) {
    TerminalHarness h;
    // Precondition: the storage indices checked below assume U+20000 takes two cells.
    ASSERT_TRUE(RellumIsWideCodePoint(0x20000));
    h.onRenderQueue([](RellumTerminal& t) {
        // Converts UTF-32 to elements, merges each combining mark into its base element, and
        // renders the result at the cursor.
        auto write = [&](std::u32string_view s) {
            t.activeGrid()->renderElementsFromCursor(
                RellumElements::elementsFromMBCSUTF32Chars(s.data(), s.size())
                    .rellum_arrayByMergingCombiningMarkElement());
        };
        // The ideograph takes columns 0 and 1, "é" column 2 and "x" column 3. Moving right 2 then
        // leaves two void cells, storage indices 4 and 5.
        write(U"\u4E00e\u0301x"); // wide, base with a mark, plain
        t.activeGrid()->moveCursorRightWithCount(2);
        // This character needs a surrogate pair, so it fills storage indices 6 and 7.
        write(U"\U00020000"); // wide, outside the basic plane
        t.activeGrid()->moveCursorToNextTabStop();
        write(U"z");
    });
    ASSERT_TRUE(h.update());
    ASSERT_EQ(h.primaryText(), h.gridText());
    const std::u16string text = h.terminal->primaryTextStorage()->string();
    ASSERT_EQ(text.substr(0, 4), u"\u4E00e\u0301x");
    auto at = [&](uint64_t i) { return h.terminal->primaryTextStorage()->attributesAtIndex(i); };
    EXPECT_EQ(at(0)->span(), 2u);
    EXPECT_EQ(at(1)->span(), 1u);
    EXPECT_EQ(at(2)->span(), 0u) << "a combining mark adds no cell";
    EXPECT_EQ(at(3)->span(), 1u);
    EXPECT_TRUE(at(4)->isVoid());
    EXPECT_TRUE(at(5)->isVoid());
    EXPECT_FALSE(at(3)->isVoid());
    EXPECT_EQ(at(6)->span(), 2u) << "both halves of a surrogate pair";
    EXPECT_EQ(at(7)->span(), 2u);
    EXPECT_TRUE(at(8)->isTab());
    EXPECT_EQ(text.back(), u'z');
    EXPECT_FALSE(at(text.size() - 1)->isTab());
    // The dots start at byte 7: the ideograph (3) + "e" (1) + the acute (2) + "x" (1).
    EXPECT_EQ(h.terminal->stringOfContent().find("\u00B7\u00B7"), 7u) << "after the 3-byte ideograph";

    // A double-width character with marks, in one write with others: its
    // base spans two cells, its marks none, and what follows is plain.
    h.onRenderQueue([](RellumTerminal& t) {
        t.activeGrid()->moveCursorDownOrNewline();
        t.activeGrid()->moveCursorToLeftMargin();
        // Storage units from line on: a(1), ideograph(2), two marks(0, 0), a surrogate pair whose
        // two halves each report 2, then b(1).
        const std::u32string s = U"a\u4E00\u0301\u0302\U00020000b";
        t.activeGrid()->renderElementsFromCursor(
            RellumElements::elementsFromMBCSUTF32Chars(s.data(), s.size())
                .rellum_arrayByMergingCombiningMarkElement());
    });
    ASSERT_TRUE(h.update());
    ASSERT_EQ(h.primaryText(), h.gridText());
    const std::u16string all = h.terminal->primaryTextStorage()->string();
    const std::size_t line = all.find(u"a\u4E00\u0301\u0302");
    ASSERT_NE(line, std::u16string::npos);
    EXPECT_EQ(at(line)->span(), 1u);
    EXPECT_EQ(at(line + 1)->span(), 2u);
    EXPECT_EQ(at(line + 2)->span(), 0u) << "marks on a double-width character add no cell";
    EXPECT_EQ(at(line + 3)->span(), 0u);
    EXPECT_EQ(at(line + 4)->span(), 2u);
    EXPECT_EQ(at(line + 5)->span(), 2u);
    EXPECT_EQ(at(line + 6)->span(), 1u);
}
