#pragma once

#include "Dispatch/DispatchClock.h"
#include "Dispatch/DispatchQueue.h"
#include "Dispatch/DispatchSemaphore.h"
#include "Foundation/Assert.h"
#include "Rellum/RellumAttributes.h"
#include "Rellum/RellumContext.h"
#include "Rellum/RellumEditJournal.h"
#include "Rellum/RellumGrid.h"
#include "Rellum/RellumScreenController.h"
#include "Rellum/RellumTerminalDelegate.h"
#include "Rellum/RellumTextStorage.h"
#include "Rellum/RellumWindowSnapshot.h"
#include "Rellum/Scanner/RellumScanner.h"
#include "Rellum/Scanner/RellumScannerDelegate.h"

#include <any>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// One terminal: the state, the byte scanner, the primary and alternate grids,
// one text storage per grid and the screen controller that shows the active
// one.
//
// Host bytes are scanned on a private serial render queue. Every text change
// of a grid becomes part of an edit (a change of the grid's storage): text at
// the end of the last edit joins it at once, other changes within a line
// gather in the line's shadow until something else needs the edits in order.
// Edits are applied on the main thread, in order, in one editing bracket per
// display update, while the render queue scans on.
// Updates are coalesced: the first chunk after an update schedules the next
// one kShortChunkDelay later (a chunk of less than kLongChunkBytes) or
// kLongChunkDelay later (a larger one).
//
// Always owned by a std::shared_ptr (a queued chunk keeps its terminal
// alive until it is scanned; a scheduled update does not). Create it on the
// main thread.
class RellumTerminal : public RellumScannerDelegate,
                       public RellumGridDelegate,
                       private RellumEditJournal::Owner,
                       public std::enable_shared_from_this<RellumTerminal> {
public:
    static constexpr std::chrono::nanoseconds kShortChunkDelay{33'333'333};
    static constexpr std::chrono::nanoseconds kLongChunkDelay{66'666'666};
    static constexpr std::size_t kLongChunkBytes = 1024;
    // After a burst of output, quiet this long gives its free memory back.
    static constexpr std::chrono::nanoseconds kTrimAfterQuiet{1'000'000'000};
    static constexpr std::ptrdiff_t kRenderSemaphoreCount = 4;
    static constexpr int64_t kMinimumColumns = 20;
    static constexpr int64_t kMinimumRows = 5;
    static constexpr double kInitialAdvance = 7.0;

    using ScreenControllerFactory = std::function<std::unique_ptr<RellumScreenController>(
        RellumTerminal& terminal, RellumTextStorage& storage)>;

    struct Options {
        // The clock of the render queue's delayed updates (tests pass a ManualClock).
        std::shared_ptr<DispatchClock> clock;
        // Makes the screen controller on the primary storage; none (a headless
        // terminal) when empty or when it returns null.
        ScreenControllerFactory screenControllerFactory;
        // The initial font (the owner's resolution of "Menlo" at 12 points); none when null.
        std::shared_ptr<const RellumFont> font;
        // Makes the render queue on the clock; a SerialQueue of its own when
        // empty. A driver that runs everything on one thread (the fuzz
        // target) passes a queue whose blocks it runs itself.
        std::function<std::unique_ptr<DispatchQueue>(std::shared_ptr<DispatchClock> clock)>
            renderQueueFactory;
    };

    // Which screen action a menu item sends.
    enum class ScreenAction { ShowAlternateScreen, HideAlternateScreen };

    explicit RellumTerminal(std::weak_ptr<RellumTerminalDelegate> delegate, Options options = {});
    ~RellumTerminal() override;
    RellumTerminal(const RellumTerminal&) = delete;
    RellumTerminal& operator=(const RellumTerminal&) = delete;

    // The terminals of the process: one counts from its construction until
    // its destructor is done (its render queue stopped, its parts freed). The
    // last one to go gives the allocator's free room back to the system.
    // Any thread.
    static std::size_t liveCount();

    // Delegate (any thread).
    std::shared_ptr<RellumTerminalDelegate> delegate() const;
    void setDelegate(std::weak_ptr<RellumTerminalDelegate> delegate);

    // Host bytes (any thread). At most kRenderSemaphoreCount chunks from
    // other threads wait for the render queue; a caller beyond that blocks
    // until one is scanned. The main thread never blocks here: its chunks
    // join the queue at once, so a display update waiting for the main
    // thread can never hold it up.
    void renderData(std::string data);
    // Bytes for the host (any thread); empty data is dropped.
    void writeData(std::string_view data);
    // UTF-8 text for the host; malformed sequences become U+FFFD.
    void writeString(std::string_view string);

    // Page size.
    RellumPageSize maxAllowedPageSize();            // main
    void initiateWithPageSize(RellumPageSize size); // main, before any byte is fed
    RellumPageSize pageSize() const;                // any: the last accepted size
    void willChangePageSize(RellumPageSize size);   // main: proposes a different size to the delegate
    void didChangePageSize(RellumPageSize size);    // any: the accepted size, applied on the render queue

    // Grids and storages.
    // Render queue; called for nearly every token, so inline.
    RellumGrid* activeGrid() const {
        return context_->alternateScreenMode() ? alternateGrid_.get() : primaryGrid_.get();
    }
    RellumTextStorage* activeTextStorage() const;                                           // main
    RellumTextStorage* textStorageOfGrid(const RellumGrid* grid) const;                     // render
    RellumGrid* primaryGrid() const { return primaryGrid_.get(); }                          // render
    RellumGrid* alternateGrid() const { return alternateGrid_.get(); }                      // render
    RellumTextStorage* primaryTextStorage() const { return primaryTextStorage_.get(); }     // main
    RellumTextStorage* alternateTextStorage() const { return alternateTextStorage_.get(); } // main
    uint64_t cursorX() const;                                                               // render
    uint64_t cursorY() const;                                                               // render

    // From the context.
    std::set<uint64_t> tabStops() const;            // any: as of the last display update or page change
    RellumCellSize cellSize() const;                // any
    std::shared_ptr<const RellumFont> font() const; // any
    // Main: the context takes the font (on the render queue); both storages
    // take it and the cell width through an edit; the screen controller gets
    // the new metrics; then the page size that now fits is proposed.
    void setFont(std::shared_ptr<const RellumFont> font);

    uint64_t maxScrollback() const;        // any
    void setMaxScrollback(uint64_t lines); // any; applied on the render queue

    bool allowsApplicationKeypad() const; // any
    // Any; false also turns application cursor keys off (on the render queue).
    void setAllowsApplicationKeypad(bool allows);

    bool useLeftOptionAsMeta();  // main
    bool useRightOptionAsMeta(); // main

    // Screen actions (main; carried out on the render queue, the storage
    // switch travels as an edit).
    void showAlternateScreen();
    void hideAlternateScreen();
    // As of the last display update.
    bool validateMenuItem(ScreenAction action) const;

    // Any thread; carried out on the render queue after the bytes already
    // given: the state a new host starts from after another one's ended. The
    // primary screen shown (its cursor restored as a program leaving the
    // alternate screen would), a soft reset (cursor shown, full margins and
    // scroll region, origin mode, attributes, character sets, application
    // cursor keys and keypad off), normal video, no mouse, focus or
    // bracketed-paste reports, no half-read sequence; the cursor on a line of
    // its own. Scrollback and the text of the primary screen stay.
    void resetForNewHost();

    // Render queue: new state on the old font, page size and default
    // colours; new grids on it (no grid keeps the discarded state); both
    // storages cleared through edits; the primary screen shown.
    void fullReset();

    // Default colours (main; applied on the render queue, storage rewrites
    // travel as edits).
    std::optional<RellumColor> defaultBackgroundColor() const;
    void setDefaultBackgroundColor(const RellumColor& color);
    std::optional<RellumColor> defaultTextColor() const;
    void setDefaultTextColor(const RellumColor& color);

    // Accessors.
    RellumScreenController* screenController() const { return screenController_.get(); } // main
    RellumScanner* scanner() const { return scanner_.get(); }                            // render
    RellumContext* context() const { return context_.get(); }                            // render
    DispatchQueue& renderQueue() const { return *renderQueue_; }
    // Render: scanned changes wait for a display update already scheduled.
    bool updateScheduled() const { return uiUpdateScheduled_; }
    std::any representedObject() const;
    void setRepresentedObject(std::any object);
    std::optional<std::string> representedURL() const;
    void setRepresentedURL(std::optional<std::string> url);
    std::optional<std::string> terminalTitle() const;
    void setTerminalTitle(std::optional<std::string> title);

    // Content (main).
    RellumTextStorage* attributedStringOfContent() const;
    // The shown text with void cells as U+00B7 and tab padding as U+2015, in UTF-8.
    std::string stringOfContent() const;
    // One line of stringOfContent: the one at the active grid's line index of y.
    std::optional<std::string> debugDescriptionOfLineAtY(uint64_t y) const;
    // Scanner token type numbers to names.
    static const std::map<uint64_t, std::string>& tokenTags();

    // For the control functions (render queue).
    // Queues a change for the main thread, run in order with the text edits.
    void appendEditBlock(std::function<void()> block);
    // Shows the alternate (true) or primary screen: the context's mode
    // changes now, the screen controller follows through an edit.
    void setAlternateScreenShown(bool shown);
    // The cursor rectangle of the active grid in document coordinates.
    RellumRect calculateCursorRect() const;

    // RellumGridDelegate (render queue).
    void didReplaceCharactersInRange(RellumGrid& grid, RellumRange range, std::u16string_view string,
                                     const RellumIndexSet* wideIndexes, const RellumIndexSet* voidIndexes,
                                     const RellumIndexSet* tabIndexes,
                                     const RellumIndexSet* combiningIndexes) override;
    void didInsertString(RellumGrid& grid, std::u16string_view string, uint64_t index,
                         const RellumIndexSet* wideIndexes, const RellumIndexSet* voidIndexes,
                         const RellumIndexSet* tabIndexes, const RellumIndexSet* combiningIndexes) override;
    void didInsertNewLineAtIndex(RellumGrid& grid, uint64_t index) override;
    void didDeleteCharactersInRange(RellumGrid& grid, RellumRange range) override;
    void gridWillChangeLines(RellumGrid& grid) override;
    void gridWillCycleLines(RellumGrid& grid, uint64_t first, uint64_t last) override;
    void gridDidCycleLines(RellumGrid& grid) override;
    bool gridDidOverwriteUnits(RellumGrid& grid, uint64_t location, uint64_t count, bool erased) override;

    // RellumScannerDelegate (render queue); the control functions.
    void willScanData(RellumScanner& scanner, std::string_view data) override;
    void didScanPartialData(RellumScanner& scanner, std::string_view data, uint64_t type) override;
    bool observesPartialData() const override { return false; }
    void scannerDidScanData(RellumScanner& scanner) override;
    void renderASCIIChars(RellumScanner& scanner, const char* chars, uint64_t length) override;
    void renderMBCSString(RellumScanner& scanner, std::u32string_view string) override;
    void releaseHeldText(RellumScanner& scanner) override;
    bool acceptsTextSegments(RellumScanner& scanner) override;
    bool acceptsMixedText(RellumScanner& scanner) override;
    void renderMixedText(RellumScanner& scanner, std::u32string_view string) override;
    void renderTextSegments(RellumScanner& scanner, const RellumTextSegment* segments,
                            std::size_t count) override;
    void scannerRingBell(RellumScanner& scanner) override;
    void scannerBackspace(RellumScanner& scanner) override;
    void scannerNextTabStop(RellumScanner& scanner) override;
    void scannerLineFeed(RellumScanner& scanner) override;
    void scannerCarriageReturn(RellumScanner& scanner) override;
    void setCharset(RellumScanner& scanner, uint64_t charset) override;
    void scannerReverseLineFeed(RellumScanner& scanner) override;
    void scannerSetTabStopAtCursor(RellumScanner& scanner) override;
    void scannerScreenAlignmentPattern(RellumScanner& scanner) override;
    void scannerSaveCursor(RellumScanner& scanner) override;
    void scannerRestoreCursor(RellumScanner& scanner) override;
    void scannerFullReset(RellumScanner& scanner) override;
    void applicationKeypadMode(RellumScanner& scanner, bool enabled) override;
    void designateCharset(RellumScanner& scanner, uint64_t charset, bool drawLine) override;
    void insertSpaceWithCount(RellumScanner& scanner, uint64_t count) override;
    void cursorUpwardWithCount(RellumScanner& scanner, uint64_t count, bool moveToLeftMargin) override;
    void cursorDownwardWithCount(RellumScanner& scanner, uint64_t count, bool moveToLeftMargin) override;
    void cursorForwardWithCount(RellumScanner& scanner, uint64_t count) override;
    void cursorBackwardWithCount(RellumScanner& scanner, uint64_t count) override;
    void cursorMoveToColumn(RellumScanner& scanner, uint64_t column) override;
    void cursorMoveToRow(RellumScanner& scanner, uint64_t row, uint64_t column) override;
    void eraseDisplayWithArea(RellumScanner& scanner, uint64_t area) override;
    void eraseLineWithArea(RellumScanner& scanner, uint64_t area) override;
    void insertLineWithCount(RellumScanner& scanner, uint64_t count) override;
    void deleteLineWithCount(RellumScanner& scanner, uint64_t count) override;
    void deleteCharacterWithCount(RellumScanner& scanner, uint64_t count) override;
    void eraseCharacterWithCount(RellumScanner& scanner, uint64_t count) override;
    void scrollUpWithCount(RellumScanner& scanner, uint64_t count) override;
    void scrollDownWithCount(RellumScanner& scanner, uint64_t count) override;
    void cursorBackwardTabulationWithCount(RellumScanner& scanner, uint64_t count) override;
    void cursorForwardTabulationWithCount(RellumScanner& scanner, uint64_t count) override;
    void scannerRequestPrimaryDeviceAttribute(RellumScanner& scanner) override;
    void scannerRequestSecondaryDeviceAttribute(RellumScanner& scanner) override;
    void cursorMoveToRow(RellumScanner& scanner, uint64_t row) override;
    void scannerClearAllTabStops(RellumScanner& scanner) override;
    void scannerClearTabStopAtCursor(RellumScanner& scanner) override;
    void enableInsertMode(RellumScanner& scanner, bool enabled) override;
    void setPageMarginTop(RellumScanner& scanner, uint64_t top, uint64_t bottom) override;
    void setPageMarginLeft(RellumScanner& scanner, uint64_t left, uint64_t right) override;
    void scannerReportOperatingStatus(RellumScanner& scanner) override;
    void reportCursorPositionWithExtended(RellumScanner& scanner, bool extended) override;
    void scannerSoftReset(RellumScanner& scanner) override;
    void repeatGraphicCharacter(RellumScanner& scanner, char32_t character, uint64_t count) override;
    void addTextStyleMask(RellumScanner& scanner, uint64_t mask) override;
    void removeTextStyleMask(RellumScanner& scanner, uint64_t mask) override;
    void scannerResetTextStyleAndBGFG(RellumScanner& scanner) override;
    void setBackgroundWithColorIndex(RellumScanner& scanner, uint8_t index) override;
    void setForegroundWithColorIndex(RellumScanner& scanner, uint8_t index) override;
    void setBackgroundColor(RellumScanner& scanner, std::optional<RellumColor> color) override;
    void setForegroundColor(RellumScanner& scanner, std::optional<RellumColor> color) override;
    void applyGraphicRenditionText(RellumScanner& scanner, std::string_view text) override;
    void enableApplicationCursorKey(RellumScanner& scanner, bool enabled) override;
    void fixMoreProgram(RellumScanner& scanner, bool enabled) override;
    void enableReverseVideoMode(RellumScanner& scanner, bool enabled) override;
    void enableOriginMode(RellumScanner& scanner, bool enabled) override;
    void enableAutoWrap(RellumScanner& scanner, bool enabled) override;
    void enableAutoRepeat(RellumScanner& scanner, bool enabled) override;
    void showCursor(RellumScanner& scanner, bool visible) override;
    void enableReverseWrapMode(RellumScanner& scanner, bool enabled) override;
    void respectsHorizontalMargin(RellumScanner& scanner, bool respects) override;
    void enableFocusEventsReport(RellumScanner& scanner, bool enabled) override;
    void setMouseReportType(RellumScanner& scanner, uint64_t type) override;
    void setMouseReportProtocol(RellumScanner& scanner, uint64_t protocol) override;
    void scannerShowAlternateScreen(RellumScanner& scanner) override;
    void scannerShowPrimaryScreen(RellumScanner& scanner) override;
    void scannerClearScreen(RellumScanner& scanner) override;
    void enableBracketedPasteMode(RellumScanner& scanner, bool enabled) override;
    void iconifyWindow(RellumScanner& scanner, bool iconify) override;
    void moveWindowToOrigin(RellumScanner& scanner, RellumPoint origin) override;
    void resizeViewToSize(RellumScanner& scanner, RellumSize size) override;
    void raiseWindow(RellumScanner& scanner, bool raise) override;
    void resizePageToRow(RellumScanner& scanner, uint64_t row, uint64_t column) override;
    void scannerReportWindowState(RellumScanner& scanner) override;
    void scannerReportWindowPosition(RellumScanner& scanner) override;
    void scannerReportWindowSize(RellumScanner& scanner) override;
    void scannerReportPageSize(RellumScanner& scanner) override;
    void scannerReportMaxPageSize(RellumScanner& scanner) override;
    void scannerReportTerminalTitle(RellumScanner& scanner, bool iconMode) override;
    void scannerPushTerminalTitle(RellumScanner& scanner) override;
    void scannerPopTerminalTitle(RellumScanner& scanner) override;
    void setTerminalTitle(RellumScanner& scanner, const std::optional<std::string>& title) override;
    void setURLTitle(RellumScanner& scanner, const std::optional<std::string>& url) override;
    uint64_t scannerCursorColumn(RellumScanner& scanner) override;
    uint64_t scannerCursorRow(RellumScanner& scanner) override;
    bool scannerRespectsHorizontalMargin(RellumScanner& scanner) override;

protected:
    // Destroys the view's parts (screen controller, storages) on the main
    // thread, waiting for it when called elsewhere. The destructor does it;
    // a subclass whose members the view's events reach (through the
    // delegate) calls it first in its own destructor. Once only.
    void releaseViewParts();

private:
    // Declared first, so destroyed last: the terminal counts until the rest
    // of it has gone.
    struct Census {
        Census();
        ~Census();
        Census(const Census&) = delete;
        Census& operator=(const Census&) = delete;
    } census_;

    using PendingRun = RellumPendingRun;
    using PendingText = RellumPendingText;
    using Edit = RellumEditJournal::Edit;
    // A rendition the runs of an update name, with the fonts then in force
    // (an index into the update's fontSets).
    struct RenditionEntry {
        RellumRendition rendition;
        uint32_t fonts = 0;
    };

    // The renditions of an update, in chunks that later updates reuse (a
    // colourful stream adds one for each change of colour: a growing array
    // would move them all, into memory the system must map first).
    class RenditionTable {
    public:
        static constexpr std::size_t kChunk = 1024;
        using Chunk = std::array<RenditionEntry, kChunk>;
        using Spares = std::vector<std::unique_ptr<Chunk>>;
        std::size_t size() const { return size_; }
        const RenditionEntry& operator[](std::size_t i) const {
            ORVIK_ASSERT(i < size_);
            return (*chunks_[i / kChunk])[i % kChunk];
        }
        // The place after the last entry, made ready; commit() counts it and
        // answers its index.
        RenditionEntry& next(Spares& spares);
        uint32_t commit() { return uint32_t(size_++); }
        // Empties the table, keeping up to `limit` chunks in spares.
        void release(Spares& spares, std::size_t limit);

    private:
        std::vector<std::unique_ptr<Chunk>> chunks_;
        std::size_t size_ = 0;
    };

    // What one display update hands to the main thread.
    struct PendingUpdate {
        std::vector<Edit> edits;
        RenditionTable renditions;
        std::vector<std::shared_ptr<const RellumFontSet>> fontSets;
        std::unique_ptr<RellumContext> context;
        uint64_t location = 0;
        RellumRect rect;
        RellumCoord coord;
    };
    // RellumEditJournal::Owner (render queue).
    uint32_t journalRenditionNumber(RellumCellRole role) override;
    RellumTextStorage* journalStorageOfGrid(const RellumGrid& grid) override;
    void journalEditsPending() override;
    void scheduleUpdate(std::size_t chunkLength);
    void flushUpdate();
    void applyUpdate(PendingUpdate& update); // main
    void endUpdate(PendingUpdate& update);   // render queue, once applied
    void scanChunk(const std::string& data);
    // The number of the rendition in force for cells of a role (render queue).
    uint32_t renditionNumber(RellumCellRole role) {
        if (context_->renditionGeneration() != renditionGeneration_) takeRendition();
        return renditionIndex_ << 3 | uint32_t(role);
    }
    // Gives the context's rendition a number in this update (render queue).
    void takeRendition();
    // Renumbers the renditions still named (by shadows, pending edits and the
    // one in force) into a fresh table; run between chunks, when no caller
    // holds a number.
    void compactRenditions();
    static constexpr std::size_t kRenditionCompactMin = 1024;
    // Numbers renumbered at a renumbering for each new rendition the next one waits for.
    static constexpr std::size_t kRenumberedPerRendition = 16;
    // The record a rendition number of an update stands for (main).
    const std::shared_ptr<const RellumAttributes>& recordOf(const PendingUpdate& update, uint32_t number) {
        // Runs of an update name few numbers many times over (text whose
        // roles change every few characters): each is looked up once.
        if (number < updateRecords_.size() && updateRecords_[number]) return updateRecords_[number];
        const RenditionEntry& entry = update.renditions[number >> 3];
        const std::shared_ptr<const RellumAttributes>& record =
            mainRecords_.record(entry.rendition, update.fontSets[entry.fonts], RellumCellRole(number & 7));
        if (number < updateRecords_.size()) updateRecords_[number] = record;
        return record;
    }
    // The records of an update's numbers, while it is applied (main), for
    // an update of at most this many renditions.
    std::vector<std::shared_ptr<const RellumAttributes>> updateRecords_;
    static constexpr std::size_t kRecordedRenditions = 4096;
    // Runs on the render queue: at once when already there, else posted.
    void performOnRenderQueue(std::function<void(RellumTerminal&)> work);
    void publishState();
    // Copies the context's font and cell size for readers on other threads.
    void publishFont();
    void ensureGrids();

    // Owned by the main thread.
    std::unique_ptr<RellumScreenController> screenController_;
    std::unique_ptr<RellumTextStorage> primaryTextStorage_;
    std::unique_ptr<RellumTextStorage> alternateTextStorage_;

    // Owned by the render queue.
    std::unique_ptr<RellumContext> context_;
    std::unique_ptr<RellumScanner> scanner_;
    std::unique_ptr<RellumGrid> primaryGrid_;
    std::unique_ptr<RellumGrid> alternateGrid_;
    // The text changes of the grids, pending until an update takes them.
    RellumEditJournal journal_{*this};
    bool uiUpdateScheduled_ = false;
    // The renditions the pending edits name, and the last one's context
    // generation (0: none yet in this update). Recent renditions by hash, so
    // a host switching among a few colours adds an entry for each only once
    // (the lookup rests while it seldom finds one).
    RenditionTable renditions_;
    RenditionTable::Spares spareRenditionChunks_;
    static constexpr std::size_t kSpareRenditionChunks = 8;
    std::vector<std::shared_ptr<const RellumFontSet>> fontSets_;
    uint64_t renditionGeneration_ = 0;
    uint32_t renditionIndex_ = 0;
    std::array<uint32_t, 64> recentRenditions_{}; // index + 1; 0 empty
    // Whether a memo earns its lookups: a host that seldom repeats itself
    // (random colours) would pay for them and never gain, so after many more
    // misses than hits the memo rests for a while, then tries again, giving
    // up sooner unless it finds repeats.
    struct MemoThrift {
        static constexpr int kScoreMax = 64, kRest = 1024, kRetry = 16;
        int score = 0; // hits less misses, within the bounds
        int rest = 0;  // uses left before the memo is tried again
        // True while the memo rests; counts a use.
        bool resting() {
            if (rest == 0) return false;
            --rest;
            return true;
        }
        void hit() {
            if (score < kScoreMax) ++score;
        }
        void miss() {
            if (--score >= -kScoreMax) return;
            score = kRetry - kScoreMax;
            rest = kRest;
        }
    };
    MemoThrift recentThrift_;
    // What the text of a graphic rendition made of the numbered rendition in
    // force: hosts repeat a few colour changes again and again, and a repeat
    // is then one lookup, with nothing read. Slots of an older epoch (before
    // the table of numbers was handed to an update or renumbered) are empty.
    static constexpr std::size_t kSGRMemoBytes = 24;
    struct SGRMemo {
        uint64_t epoch = 0;
        uint32_t from = 0, to = 0;
        std::array<uint64_t, kSGRMemoBytes / 8> text{}; // the text's words (see textWords)
        uint32_t length = 0;
    };
    std::array<SGRMemo, 256> sgrMemo_{};
    // A change not remembered: applied, and remembered in slot (out of line,
    // so a repeated change saves no registers it does not use).
    [[gnu::noinline]] void applyAndRemember(RellumScanner& scanner, std::string_view text, SGRMemo& slot,
                                            uint32_t from,
                                            const std::array<uint64_t, kSGRMemoBytes / 8>& words);
    uint64_t sgrMemoEpoch_ = 1;
    MemoThrift sgrMemoThrift_;
    std::size_t renditionCompactAt_ = kRenditionCompactMin;
    std::vector<uint32_t> renditionRemap_;
    // Text handed over since the allocator last gave free memory back; a burst
    // of more than this does so once shown and followed by this much quiet.
    uint64_t unitsSinceTrim_ = 0;
    static constexpr uint64_t kTrimAfterUnits = 1 << 20;
    uint64_t chunksScanned_ = 0;
    DelayedWork scheduledTrim_; // set while a trim waits
    // Owned by the main thread: the records the rendition numbers stand for.
    RellumRenditionRecords mainRecords_;
    // Set while an update waits for or runs on the main thread (shared, as
    // the main thread's block may outlive this object).
    std::shared_ptr<std::atomic<bool>> updateInFlight_ = std::make_shared<std::atomic<bool>>(false);
    DelayedWork scheduledUpdate_;
    // Reused cells of the text runs, and the text built with the cells of a
    // run of code points.
    RellumElements runElements_;
    RellumElementsText builtText_;
    // Text held back (see releaseHeldText): the bytes of one line from the
    // cursor on, each with the rendition number it was written in; all of
    // them fit before the line's right margin. The buffers keep the line's
    // room between holds, so holding a word is two copies.
    std::vector<char> heldText_;
    std::vector<uint32_t> heldCodes_;
    uint64_t heldLength_ = 0;
    uint64_t heldRoom_ = 0;
    // The last scanner token wrote ASCII text (graphic renditions aside).
    bool textJustWritten_ = false;
    // Holds text when it may wait (after text on the same line, with only
    // graphic renditions between); false when it must be written now.
    bool holdText(const char* chars, uint64_t length);
    // The cells of a mixed text run, written to the grid at once, and the
    // cell count after each of its pieces (false where a later mark changed
    // the piece's last cell).
    RellumElements segmentElements_;
    struct SegmentEnd {
        std::size_t cells;
        bool cuttable;
    };
    std::vector<SegmentEnd> segmentEnds_;
    // The joined part of segmentElements_ when not all of it can go at once.
    RellumElements segmentHead_;
    // A mixed run cut back into its pieces, for a write that does not fit.
    std::string mixedASCII_;
    std::vector<RellumTextSegment> mixedSegments_;
    // Writes a run of code points that fits in the cursor's line (no marks
    // first, no margins) as cells in one pass; false, with nothing written,
    // when it does not fit.
    bool renderFittingRun(std::u32string_view string);
    // The font last given to setFont, before the context derived its variants.
    std::shared_ptr<const RellumFont> baseFont_;
    // The storage shown (main thread), for a terminal without a screen controller too.
    RellumTextStorage* shownStorage_ = nullptr;

    // Shared, under stateMutex_.
    mutable std::mutex stateMutex_;
    std::weak_ptr<RellumTerminalDelegate> delegate_;
    RellumPageSize acceptedPageSize_;
    std::set<uint64_t> publishedTabStops_;
    std::shared_ptr<const RellumFont> publishedFont_;
    RellumCellSize publishedCellSize_;
    bool publishedAlternateScreen_ = false;
    uint64_t publishedScrollbackLines_ = 0;
    bool maxScrollbackSet_ = false;
    std::optional<RellumColor> defaultBackgroundColor_, defaultTextColor_;
    std::any representedObject_;
    std::optional<std::string> representedURL_;
    std::optional<std::string> terminalTitle_;
    std::atomic<uint64_t> maxScrollback_{0};
    std::atomic<bool> allowsApplicationKeypad_{true};

    // A writer held back spins first: when output floods, the render queue
    // hands a permit back every few tens or hundreds of microseconds (4 to
    // 32 KiB chunks). Waking a sleeping writer each time costs the render
    // queue a system call a chunk (a tenth of its time at 4 KiB), and on a
    // busy machine the writer's wake-up can come milliseconds late, after
    // the three chunks still queued are scanned: the render queue then waits
    // for bytes. Chunks slower than the spin make the writer sleep at once.
    static constexpr std::chrono::microseconds kRenderSemaphoreSpin{1000};
    DispatchSemaphore renderSemaphore_{kRenderSemaphoreCount, kRenderSemaphoreSpin};
    // Chunks a producing thread handed over, once scanned; that thread frees
    // them at its next renderData. Freed on the render queue, each would go
    // back to the producer's heap arena under a lock the producer is taking
    // for the next chunk at the same moment.
    std::mutex scannedChunksMutex_;
    std::vector<std::string> scannedChunks_;
    // Frees the scanned chunks on the calling thread.
    void freeScannedChunks();
    // Last: destroyed first, so no block runs while the rest goes.
    std::unique_ptr<DispatchQueue> renderQueue_;

public:
    // Control-function state (render queue). Members the control functions
    // need are added below this line.
    // Bells closer together than this after an accepted one are dropped.
    static constexpr double kBellInterval = 0.15;
    // Titles kept by the title stack; a push beyond it drops the oldest.
    static constexpr std::size_t kTitleStackLimit = 10;
    // The largest page the host may ask for when the view has not published
    // its own limit (a window filling a large screen at a small font).
    static constexpr int64_t kHostPageColumnsLimit = 1000;
    static constexpr int64_t kHostPageRowsLimit = 500;

    // The window state the view publishes for the window reports (any thread).
    const std::shared_ptr<RellumWindowSnapshot>& windowSnapshot() const { return windowSnapshot_; }
    // The titles pushed and not yet popped, oldest first (render queue).
    const std::vector<std::string>& terminalTitleStack() const { return terminalTitleStack_; }

    // Seconds on the render queue's clock of the last accepted bell; none yet.
    std::optional<double> lastBellTimestamp_;
    std::vector<std::string> terminalTitleStack_;
    std::shared_ptr<RellumWindowSnapshot> windowSnapshot_ = std::make_shared<RellumWindowSnapshot>();

private:
    // 1-based row and column as the host gives them, relative to the
    // margins in origin mode.
    void moveCursorToColumn(uint64_t column);
    void moveCursorToRowIndex(uint64_t row);
    // Insert (up) or delete (down) lines at the cursor row.
    void panLinesAtCursor(uint64_t count, bool insert);
    // The largest page size a host request may set.
    RellumPageSize hostPageSizeLimit() const;
    // A reply to the host's own request (the delegate's writeReply).
    void writeReply(std::string_view reply);
    void notifyTitleChange(const std::optional<std::string>& title);
};
