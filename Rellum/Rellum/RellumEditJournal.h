#pragma once

#include "Rellum/RellumContext.h"
#include "Rellum/RellumGrid.h"
#include "Rellum/RellumTextStorage.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Text of a pending display update, with runs naming renditions by number
// (see RellumEditJournal::Edit). A run is 12 bytes: a colourful update holds
// hundreds of thousands, written into memory just mapped. Its offsets are
// within one edit's text, which never grows past kMaxPendingUnits (an edit
// that would is left and a new one begun), so 32 bits hold them.
struct RellumPendingRun {
    struct Span {
        uint32_t location = 0;
        uint32_t length = 0;
        uint64_t end() const { return uint64_t(location) + length; }
    };
    Span range;
    uint32_t rendition = 0;
};
inline constexpr uint64_t kMaxPendingUnits = uint64_t(1) << 31;
struct RellumPendingText {
    std::u16string string;
    std::vector<RellumPendingRun> runs;
    // Units at the start of `string`, and runs at the start of `runs`, that a
    // deletion took: the text is what follows them, and runs are measured
    // from the start of `string`. Lines leaving the top of a scrolling region,
    // or the oldest lines leaving a full scrollback, then cost no move of the
    // text after them; settle() drops the dead ones once they outnumber the
    // text.
    uint32_t dead = 0;
    uint32_t deadRuns = 0;
    uint64_t size() const { return string.size() - dead; }
    void settle();
};

// A terminal's edit journal: every text change of its grids becomes part of
// an edit (a change of the grid's storage). On the render queue, text at the
// end of the last edit joins it at once, other changes within a line gather
// in the line's shadow until something else needs the edits in order, and
// changes merge into the pending edits they meet; the terminal takes the
// pending edits for each display update, and the main thread applies them to
// the storages, in order.
class RellumEditJournal {
public:
    // What the journal needs of its terminal (render queue).
    class Owner {
    public:
        // The number of the rendition in force for cells of a role.
        virtual uint32_t journalRenditionNumber(RellumCellRole role) = 0;
        // The storage that mirrors a grid.
        virtual RellumTextStorage* journalStorageOfGrid(const RellumGrid& grid) = 0;
        // An edit or a changed line waits for a display update.
        virtual void journalEditsPending() = 0;

    protected:
        ~Owner() = default;
    };
    // The records an update's rendition numbers stand for (main).
    class Records {
    public:
        virtual const std::shared_ptr<const RellumAttributes>& record(uint32_t number) = 0;

    protected:
        ~Records() = default;
    };

    using PendingRun = RellumPendingRun;
    using PendingText = RellumPendingText;
    // One pending change of a storage: a replacement of a range by
    // attributed text (an insertion replaces nothing, a deletion inserts
    // nothing), or a block for anything else.
    //
    // Runs name their attributes by rendition number: (an index into the
    // update's renditions) * 8 + RellumCellRole. The records are built (or
    // found again) on the main thread, so scanning builds no record, and
    // counts no reference, for each change of colour.
    struct Edit {
        RellumTextStorage* storage = nullptr;
        RellumRange range;
        PendingText text;
        std::function<void()> block;
        // Some runs keep the attributes the storage holds before the edit
        // (see kKeepRole); such an edit is never merged with another.
        bool keeps = false;
    };
    // The role of a run (or a line's character) whose attributes stay those
    // of the storage's character at (number >> 3) from the start of the
    // edit's range, as it stands before the edit.
    static constexpr uint32_t kKeepRole = 7;

    explicit RellumEditJournal(Owner& owner);
    RellumEditJournal(const RellumEditJournal&) = delete;
    RellumEditJournal& operator=(const RellumEditJournal&) = delete;

    // Render queue.
    // A grid's text change: range replaced by string (the cell-span, void,
    // tab and combining marks at the given positions).
    void changeText(RellumGrid& grid, RellumRange range, std::u16string_view string,
                    const RellumIndexSet* wideIndexes, const RellumIndexSet* voidIndexes,
                    const RellumIndexSet* tabIndexes, const RellumIndexSet* combiningIndexes);
    // Plain text (or erased cells, of the Void role) written over as much
    // of the grid's changing line: taken in (true) when it lies within the
    // part of the line already changed, which needs no text; false when
    // changeText must have it.
    bool overwriteText(RellumGrid& grid, RellumRange range, RellumCellRole role);
    void insertNewLine(RellumGrid& grid, uint64_t index);
    void deleteText(RellumGrid& grid, RellumRange range);
    void appendEdit(RellumTextStorage* storage, RellumRange range, PendingText&& text);
    // Queues a change for the main thread, run in order with the text edits.
    void appendBlock(std::function<void()> block);
    // Turns every changed line into an edit.
    void flushShadows() {
        if (!shadows_.empty()) flushShadowsSlow();
    }
    // The lines of a scrolling region are about to cycle, lines first to
    // last of the grid leaving (see RellumGridDelegate::gridWillCycleLines).
    // The shadows of the leaving lines become edits; the others wait while no
    // changed line has changed in length (the storage's offsets are then the
    // grid's, so the cycle's edits need nothing of them, and the lines keep
    // their text), held until didCycleLines. A page whose lines change
    // between scrolls so costs one edit a line an update, not one a scroll.
    void willCycleLines(const RellumGrid& grid, uint64_t first, uint64_t last);
    void didCycleLines() { holdShadows_ = false; }
    // While held text is written: its rendition numbers, one a byte, in
    // place of the one in force (null otherwise).
    void setHeldCodes(const uint32_t* codes) { heldCodes_ = codes; }
    // Hands the pending edits over (the shadows flushed first), leaving none.
    void takeEdits(std::vector<Edit>& into);
    // Takes back the edits of an applied update: their buffers serve later ones.
    void recycle(std::vector<Edit>& edits);
    // Lets the buffers kept for long edits go.
    void dropSpareBuffers();
    // Calls remap on every rendition number the shadows and pending edits
    // hold (kKeepRole ones too); answers how many there were.
    template <typename Remap>
    std::size_t renumber(Remap&& remap) {
        std::size_t count = 0;
        for (LineShadow& shadow : shadows_) {
            for (uint32_t& code : shadow.codes)
                remap(code);
            count += shadow.codes.size();
        }
        for (Edit& edit : editBlocks_) {
            for (PendingRun& run : edit.text.runs)
                remap(run.rendition);
            count += edit.text.runs.size();
        }
        return count;
    }

    // Main: applies one edit to its storage, a long one in pieces of this many runs.
    void apply(Edit& edit, Records& records);
    static constexpr std::size_t kApplyPieceRuns = 4096;

private:
    Owner& owner_;
    const uint32_t* heldCodes_ = nullptr;

    // Moves the last edit, a deletion, before the edits wholly after its
    // range (which it commutes with), so that later deletions there meet the
    // edits that wrote the text: the oldest lines leaving a full scrollback
    // then reach the long edit of the output pushing them out, and die in
    // its text rather than being written to the storage and deleted again.
    void sinkLastDeletion();
    // The last edit when `units` written at range continue the text it
    // writes (so they can be written straight into it) and it stays within
    // kMaxPendingUnits, else null.
    Edit* editContinuedAt(RellumTextStorage* storage, RellumRange range, uint64_t units);
    // Appends a grid's text with the attributes in force (the cell-span,
    // void, tab and combining marks at the given positions) to out.
    void appendAttributedText(PendingText& out, std::u16string_view string, const RellumIndexSet* wideIndexes,
                              const RellumIndexSet* voidIndexes, const RellumIndexSet* tabIndexes,
                              const RellumIndexSet* combiningIndexes);
    // Merges a grid's text change into a pending edit when one can take it,
    // else pushes it as a new edit when pushUnmerged; true when either happened.
    bool mergeText(RellumTextStorage* storage, RellumRange range, std::u16string_view string,
                   const RellumIndexSet* wideIndexes, const RellumIndexSet* voidIndexes,
                   const RellumIndexSet* tabIndexes, const RellumIndexSet* combiningIndexes,
                   bool pushUnmerged);
    // A change merges into an edit only when at most this much of the
    // edit's text follows it.
    static constexpr uint64_t kMergeTailLimit = 8192;
    // How many pending edits, from the last, a change may try to join: a
    // page of up to this many rows redrawn row by row (an editor, a full-
    // screen tool) then keeps one edit a row instead of one a row a redraw.
    static constexpr std::size_t kMergeLookBack = 128;
    static bool mergeEdit(Edit& into, RellumTextStorage* storage, RellumRange range, std::u16string_view text,
                          std::span<const PendingRun> runs);
    // Merges a change into one of the last pending edits when it can take
    // it (see mergeEdit).
    bool mergeIntoPendingEdit(RellumTextStorage* storage, RellumRange range, std::u16string_view text,
                              std::span<const PendingRun> runs);
    // The index of the last pending edit (of the last kMergeLookBack) that
    // take accepts, passing only edits of the storage that lie after the
    // range; SIZE_MAX when there is none.
    template <typename Take>
    std::size_t findPendingEdit(RellumTextStorage* storage, RellumRange range, Take take);
    // The storage's edits after index move by delta (a change in length of the one at index).
    void moveEditsAfter(std::size_t index, RellumTextStorage* storage, int64_t delta);

    // A line changed since the last edit was made: for the span of its text
    // that changed, one number a UTF-16 unit, a rendition number or
    // kKeepRole with the unit's offset in the line as the storage has it
    // (the text before the span is where it was; the span ends at oldEnd in
    // the storage's line). Changes within lines only change these;
    // before anything else reaches the edits (a line added or removed, a
    // block, the update itself), each becomes one edit of its span.
    // A page redrawn a thousand times in one update so costs one edit a
    // line, whatever the order of the writes.
    struct LineShadow {
        RellumGrid* grid = nullptr;
        const RellumLine* line = nullptr;
        uint64_t from = 0;
        uint64_t oldEnd = 0;
        std::vector<uint32_t> codes; // from `from` on
    };
    LineShadow* shadowOf(const RellumLine* line);
    // A change of the grid's changing line, in its shadow (a new one when null).
    void shadowChange(RellumGrid& grid, LineShadow* shadow, RellumRange range, std::u16string_view string,
                      const RellumIndexSet* wideIndexes, const RellumIndexSet* voidIndexes,
                      const RellumIndexSet* tabIndexes, const RellumIndexSet* combiningIndexes);
    // The numbers of a change's characters (the held text's, else the
    // rendition in force's for each one's role), written to out.
    void writeCodes(uint32_t* out, std::u16string_view string, const RellumIndexSet* wideIndexes,
                    const RellumIndexSet* voidIndexes, const RellumIndexSet* tabIndexes,
                    const RellumIndexSet* combiningIndexes);
    // The numbers of n characters of one role: the held text's when text is
    // held, else the rendition in force's.
    void writeUniformCodes(uint32_t* out, uint64_t n, RellumCellRole role);
    void flushShadowsSlow();
    // Turns these shadows (taken out of shadows_) into edits, top line first.
    void flushShadowList(std::vector<LineShadow>& shadows);
    // When a pending edit wrote the whole of a line's old text (range), the
    // kept runs of the line's new text take that edit's runs. Returns true
    // when the new text then replaced that edit's text (a line's edit that
    // keeps characters itself); false when runs may still need an edit.
    bool resolveKeptRuns(RellumTextStorage* storage, RellumRange range, std::u16string_view text,
                         std::vector<PendingRun>& runs);
    void releaseShadow(LineShadow& shadow);
    // textRoles_ for a grid's text that is not all plain (see appendAttributedText).
    void computeRoles(std::u16string_view string, const RellumIndexSet* wideIndexes,
                      const RellumIndexSet* voidIndexes, const RellumIndexSet* tabIndexes,
                      const RellumIndexSet* combiningIndexes);
    std::vector<LineShadow> shadows_;
    std::vector<LineShadow> spareShadows_;
    std::vector<LineShadow> cycledShadows_; // a cycling region's, being flushed
    bool holdShadows_ = false;              // while a region cycles (see willCycleLines)
    std::size_t shiftedShadows_ = 0;        // shadows whose line's length differs from the storage's
    std::u16string shadowText_;             // reused for a changed line's text

    // Render queue.
    std::vector<Edit> editBlocks_;
    std::vector<Edit> spareEdits_;
    // Applied edits kept with their buffers for the next ones.
    std::vector<Edit> editPool_;
    static constexpr std::size_t kEditPoolSize = 32;
    static constexpr std::size_t kPooledTextLimit = 16384;
    // The buffers of the longest edits of the last updates, for the next
    // long ones (an edit longer than kLongTextUnits takes the largest when
    // its own is full). Output that fills a full scrollback within one update
    // writes a long edit for each scrollback's worth: each finds a buffer.
    std::vector<std::u16string> spareLongTexts_;
    std::vector<std::vector<PendingRun>> spareLongRuns_;
    void takeLongBuffers(Edit& edit);
    static constexpr std::size_t kLongTextUnits = 4096;
    // A new pending edit (from the pool when it has one), update scheduled.
    Edit& pushEdit(RellumTextStorage* storage, RellumRange range);
    PendingText mergeScratch_;
    // Reused per-character roles while text becomes attributed text.
    std::vector<uint8_t> textRoles_;

    // Main: reused to hand each edit's runs to its storage. On cache lines of
    // its own: the main thread writes it while the render queue writes the
    // members around it (here and in the terminal after the journal).
    alignas(64) RellumTextStorage::RecordRuns applyRuns_;
};
