/*
 * Keeps a terminal page and its scrollback as a list of lines whose text, joined by one newline
 * between neighbours, forms one storage string: each line's absoluteOrigin_ minus base_ is where
 * its text starts in it. Line edits come back through the line-delegate methods, which turn
 * line-relative positions into storage offsets, report them to the grid's own delegate and ripple
 * the origins of the lines after. Line inserts, removals and cycles announce themselves first
 * (gridWillChangeLines or gridWillCycleLines), then report deleted ranges and inserted newlines in
 * an order where each report holds for the text left by the ones before. Up to eight retired lines
 * and eight cell arrays are kept for reuse. Lines that scroll off the page are packed into
 * packedStore_ when scrollback is allowed. Cursor moves, margins and erasing work on page rows
 * mapped to line indexes, with margins and modes read from context_.
 */
#include "Rellum/RellumGrid.h"

#include "Foundation/Assert.h"

#include <algorithm>

// The context must be non-null. The one empty line is inserted into an empty list, so it gets
// origin base_, adds no newline and reports none; the delegate is already set, so it still hears
// gridWillChangeLines.
RellumGrid::RellumGrid(RellumPageSize pageSize, RellumContext* context, bool isAlternate,
                       RellumGridDelegate* delegate)
    : isAlternate_(isAlternate), delegate_(delegate), context_(context), pageSize_(pageSize) {
    ORVIK_ASSERT(context != nullptr);
    insertLineAtIndex(0);
}

RellumGrid::~RellumGrid() {
    delegate_ = nullptr;
}

// ---- Lines and storage offsets ----

uint64_t RellumGrid::indexOfLine(const RellumLine& line) {
    // The hint answers repeated calls for the same line without a search.
    if (lineHint_ < lines_.size() && lines_[lineHint_].get() == &line) return lineHint_;
    // Origins grow strictly along the list (each line adds its text and a newline).
    auto it = std::lower_bound(lines_.begin(), lines_.end(), line.absoluteOrigin_ - base_,
                               [this](const std::unique_ptr<RellumLine>& l, uint64_t origin) {
                                   return l->absoluteOrigin_ - base_ < origin;
                               });
    ORVIK_ASSERT(it != lines_.end() && it->get() == &line);
    // Cached so the next call for this line returns at once.
    lineHint_ = uint64_t(it - lines_.begin());
    return lineHint_;
}

// A negative delta, cast to uint64_t, wraps modulo 2^64, so adding it subtracts: a delta of -3
// adds 2^64 - 3 and each origin drops by 3.
void RellumGrid::ripple(uint64_t fromIndex, int64_t delta) {
    if (delta == 0 || fromIndex >= lines_.size()) return;
    for (uint64_t i = fromIndex; i < lines_.size(); ++i)
        lines_[i]->absoluteOrigin_ += uint64_t(delta);
}

void RellumGrid::insertLineAtIndex(uint64_t index) {
    insertLinesAtIndex(index, 1);
}

// Reuses a retired line when there is one, resetting its counters and wrap link; otherwise makes a
// new line with the grid as its delegate. Either way the line gets a fresh serial, so a reused
// object is never mistaken for the line it was before.
std::unique_ptr<RellumLine> RellumGrid::makeLine() {
    std::unique_ptr<RellumLine> line;
    if (!spareLines_.empty()) {
        line = std::move(spareLines_.back());
        spareLines_.pop_back();
        // A packed line's cells went to the store when it was packed: the packed form is dropped
        // and a kept array, if any, gives back ready storage.
        if (line->packed_) {
            line->packed_.reset();
            if (!spareCells_.empty()) {
                line->elements_ = std::move(spareCells_.back());
                spareCells_.pop_back();
            }
        }
        // Cleared even when just taken from spareCells_, because an unpacked spare line still
        // holds the cells it had when it was retired.
        line->elements_.clear();
        line->characterCount_ = 0;
        line->nextWrapSerial_ = 0;
        line->unitCells_ = true;
        line->delegateMark_ = 0;
    } else {
        line.reset(new RellumLine(static_cast<RellumLineDelegate*>(this)));
    }
    // retireLines cleared the delegate; it is restored so this line reports its edits again.
    line->delegate_ = this;
    line->serial_ = nextSerial_++;
    return line;
}

// Precondition: index is at most the line count. The first new line starts one newline after the
// text of the line before it: a previous line at offset 10 with 4 characters puts the first new
// line at 15, the next at 16, and so on.
void RellumGrid::insertLinesAtIndex(uint64_t index, uint64_t count) {
    ORVIK_ASSERT(index <= lines_.size());
    if (count == 0) return;
    if (delegate_) delegate_->gridWillChangeLines(*this);
    const bool wasEmpty = lines_.empty();
    uint64_t origin = base_;
    if (index > 0) {
        const RellumLine& prev = *lines_[index - 1];
        origin = prev.absoluteOrigin_ + prev.characterCount_ + 1;
    }
    // Empty lines, each one newline after the one before.
    lines_.insertEmpty(index, count);
    for (uint64_t k = 0; k < count; ++k) {
        lines_[index + k] = makeLine();
        lines_[index + k]->absoluteOrigin_ = origin + k;
    }
    // The first line of an empty list adds no newline.
    const uint64_t newlines = wasEmpty ? count - 1 : count;
    ripple(index + count, int64_t(newlines));
    if (delegate_ && newlines > 0) {
        // Each newline goes right after the text before it, so the reports
        // continue one another.
        const uint64_t first = origin - base_;
        for (uint64_t k = 0; k < newlines; ++k) {
            const uint64_t at = index == 0 ? k : first - 1 + k;
            delegate_->didInsertNewLineAtIndex(*this, at);
        }
    }
    // trim runs first so that packLinesLeavingPage works out the page's first line on the list as
    // it will stay.
    trim();
    packLinesLeavingPage(count);
}

void RellumGrid::packLinesLeavingPage(uint64_t count) {
    const uint64_t pageFirst = lineIndexAtY(0);
    if (pageFirst > 0 && allowsScrollback()) packLines(pageFirst > count ? pageFirst - count : 0, pageFirst);
}

// pack hands back the cell array it no longer needs; up to eight non-empty ones are cleared and
// kept so makeLine can give their storage to a reused line.
void RellumGrid::packLines(uint64_t from, uint64_t to) {
    for (uint64_t i = from; i < to && i < lines_.size(); ++i) {
        RellumElements released = lines_[i]->pack(packedStore_);
        if (spareCells_.size() < 8 && !released.empty()) {
            released.clear();
            spareCells_.push_back(std::move(released));
        }
    }
}

// Small and on the scrolling path: inlined into their callers.
inline RellumRange RellumGrid::removalRange(uint64_t index, uint64_t count) const {
    const uint64_t first = storageOriginOfLineAtIndex(index);
    const RellumLine& last = *lines_[index + count - 1];
    const uint64_t end = last.absoluteOrigin_ - base_ + last.characterCount_;
    if (index + count < lines_.size()) return {first, end - first + 1};
    if (index > 0) return {first - 1, end - first + 1};
    return {0, end - first};
}

// Up to eight lines are kept, their delegate cleared so a spare line reports nothing; the rest are
// destroyed. Either way the slots are left null, so the caller must erase or overwrite them.
inline void RellumGrid::retireLines(uint64_t index, uint64_t count) {
    for (uint64_t i = index; i < index + count; ++i) {
        if (spareLines_.size() < 8) {
            lines_[i]->delegate_ = nullptr;
            spareLines_.push_back(std::move(lines_[i]));
        } else {
            lines_[i].reset();
        }
    }
}

// count is clamped to the lines there; an index past the end does nothing. The range is worked out
// before retireLines, because it reads the lines being removed.
void RellumGrid::removeLinesInRange(uint64_t index, uint64_t count) {
    if (index >= lines_.size()) return;
    count = std::min<uint64_t>(count, lines_.size() - index);
    if (count == 0) return;
    if (delegate_) delegate_->gridWillChangeLines(*this);
    const bool follows = index + count < lines_.size();
    const RellumRange removed = removalRange(index, count);
    retireLines(index, count);
    lines_.erase(index, index + count);
    // Dropping the first lines moves base_ to the new first line's origin instead of rippling
    // every line, so storage offsets shift by the removed length at constant cost.
    if (index == 0 && follows) {
        base_ = lines_[0]->absoluteOrigin_; // the rest keep their origins; only the base moves
        // Scrolling drops the oldest line again soon: fetch the lines that
        // will be dropped next while this one is being reused.
        if (lines_.size() > 16) __builtin_prefetch(lines_[16].get(), 1);
    } else
        ripple(index, -int64_t(removed.length));
    // The delegate hears of the deletion after the lines are gone and the origins agree with the
    // text left.
    if (delegate_) delegate_->didDeleteCharactersInRange(*this, removed);
}

// Rotates the region [top, bottom]: up drops count lines at its top and adds as many empty lines
// at its bottom; down does the reverse. Lines are moved within the list rather than erased and
// inserted. Precondition: top + count <= bottom and bottom is a valid index.
void RellumGrid::cycleLines(uint64_t top, uint64_t bottom, uint64_t count, bool up) {
    ORVIK_ASSERT(top + count <= bottom && bottom < lines_.size());
    const uint64_t gone = up ? top : bottom + 1 - count; // the first line to leave
    if (delegate_) delegate_->gridWillCycleLines(*this, gone, gone + count - 1);
    const uint64_t comes = up ? bottom + 1 - count : top; // where the new lines go
    // Taken before the lines leave, since removalRange reads them.
    const RellumRange removed = removalRange(gone, count);
    retireLines(gone, count);
    if (up)
        for (uint64_t i = gone; i + count <= bottom; ++i)
            lines_[i] = std::move(lines_[i + count]);
    else
        for (uint64_t i = bottom; i >= top + count; --i)
            lines_[i] = std::move(lines_[i - count]);
    // Lines that moved up lose the removed text; the new ones follow the line
    // above them, a newline each; lines that moved down gain the newlines;
    // those after the region lose the text and gain the newlines.
    uint64_t i = top;
    // Moving up, the lines shifted to [top, comes) lose the removed text: with lines of 2 and 3
    // characters dropped, that is 7 units with their newlines.
    if (up)
        for (; i < comes; ++i)
            lines_[i]->absoluteOrigin_ -= removed.length;
    // New lines at the top of the list each come before their newline.
    uint64_t origin = base_;
    // Read after the shift above, so the line above new bottom lines already has its updated
    // origin.
    if (comes > 0) {
        const RellumLine& above = *lines_[comes - 1];
        origin = above.absoluteOrigin_ + above.characterCount_ + 1;
    }
    for (uint64_t k = 0; k < count; ++k, ++i) {
        lines_[i] = makeLine();
        lines_[i]->absoluteOrigin_ = origin + k;
    }
    if (!up)
        for (; i <= bottom; ++i)
            lines_[i]->absoluteOrigin_ += count;
    // Example: 2 new lines and a removed length of 10 add 2^64 - 8, so every line after the region
    // moves back by 8.
    const uint64_t delta = count - removed.length; // modulo 2^64, as ripple adds it
    for (; i < lines_.size(); ++i)
        lines_[i]->absoluteOrigin_ += delta;
    // The deletion is reported first; the newlines then go right after the text of the line above
    // the new lines (offsets 0, 1, ... when the new lines start the list), in the text as it
    // stands after the deletion.
    if (delegate_) {
        delegate_->didDeleteCharactersInRange(*this, removed);
        const uint64_t newline = comes > 0 ? origin - base_ - 1 : 0;
        for (uint64_t k = 0; k < count; ++k)
            delegate_->didInsertNewLineAtIndex(*this, newline + k);
        delegate_->gridDidCycleLines(*this);
    }
    // Scrolling up pushes count lines toward scrollback, so they are packed as they leave the
    // page.
    packLinesLeavingPage(count);
}

// Keeps the page's rows plus, only when scrollback is allowed, maxScrollback_ lines; the oldest
// lines go, so base_ moves rather than every origin.
void RellumGrid::trim() {
    const uint64_t keep = rows() + (allowsScrollback() ? maxScrollback_ : 0);
    if (lines_.size() > keep) removeLinesInRange(0, lines_.size() - keep);
}

// Appends empty lines until the list has at least cursorY_ + 1 lines.
void RellumGrid::ensureCursorLine() {
    while (lines_.size() < cursorY_ + 1)
        insertLineAtIndex(lines_.size());
}

// Lines joined by '\n', without index sets or debug marks.
std::u16string RellumGrid::string() const {
    std::u16string out;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        if (i) out.push_back(u'\n');
        const RellumLine& line = *lines_[i];
        if (line.packed_) {
            // Packed lines are unpacked into a per-thread scratch array that keeps its storage
            // from call to call.
            thread_local RellumElements cells;
            line.packed_.unpackInto(cells);
            cells.appendString(out, 0, cells.size(), nullptr, nullptr, nullptr, nullptr, false);
            continue;
        }
        const RellumElements& e = line.elements_;
        e.appendString(out, 0, e.size(), nullptr, nullptr, nullptr, nullptr, false);
    }
    return out;
}

// ---- Line delegate ----

uint64_t RellumGrid::lineCapacity(const RellumLine&) {
    return columns();
}

// The right margin counts only while the cursor is inside it or one column past it; otherwise the
// last column does. With 80 columns and a right margin of 39: a cursor at 40 gets 39, a cursor at
// 60 gets 79.
uint64_t RellumGrid::lineRightMargin(const RellumLine&) {
    if (hasHorizontalMargin() && cursorX_ <= rightMargin() + 1) return rightMargin();
    return columns() - 1;
}

void RellumGrid::didReplaceCharactersInRange(RellumLine& line, RellumRange range, std::u16string_view string,
                                             const RellumIndexSet* wideIndexes,
                                             const RellumIndexSet* voidIndexes,
                                             const RellumIndexSet* tabIndexes,
                                             const RellumIndexSet* combiningIndexes) {
    // The line-relative range becomes a storage range by adding the line's offset; the
    // ChangingLine object is held across the delegate call.
    const uint64_t origin = line.absoluteOrigin_ - base_;
    if (delegate_) {
        const ChangingLine changing(*this, line, origin);
        delegate_->didReplaceCharactersInRange(*this, {origin + range.location, range.length}, string,
                                               wideIndexes, voidIndexes, tabIndexes, combiningIndexes);
    }
    // Text written over as much text moves no line.
    if (string.size() != range.length)
        ripple(indexOfLine(line) + 1, int64_t(string.size()) - int64_t(range.length));
}

// Returns the delegate's answer, true when there is none.
bool RellumGrid::didOverwriteUnits(RellumLine& line, uint64_t index, uint64_t count, bool erased) {
    // Nothing to tell without a delegate, and no line moves.
    if (!delegate_) return true;
    const uint64_t origin = line.absoluteOrigin_ - base_;
    const ChangingLine changing(*this, line, origin);
    return delegate_->gridDidOverwriteUnits(*this, origin + index, count, erased);
}

void RellumGrid::didInsertString(RellumLine& line, std::u16string_view string, uint64_t at,
                                 const RellumIndexSet* wideIndexes, const RellumIndexSet* voidIndexes,
                                 const RellumIndexSet* tabIndexes, const RellumIndexSet* combiningIndexes) {
    // The index is found before the delegate runs, for the ripple after it.
    const uint64_t index = indexOfLine(line);
    const uint64_t origin = line.absoluteOrigin_ - base_;
    if (delegate_) {
        const ChangingLine changing(*this, line, origin);
        delegate_->didInsertString(*this, string, origin + at, wideIndexes, voidIndexes, tabIndexes,
                                   combiningIndexes);
    }
    // Later lines move forward by the inserted length, whether or not there is a delegate.
    ripple(index + 1, int64_t(string.size()));
}

void RellumGrid::didDeleteCharactersInRange(RellumLine& line, RellumRange range) {
    // Later lines move back by the deleted length after the delegate has heard of it.
    const uint64_t index = indexOfLine(line);
    const uint64_t origin = line.absoluteOrigin_ - base_;
    if (delegate_) {
        const ChangingLine changing(*this, line, origin);
        delegate_->didDeleteCharactersInRange(*this, {origin + range.location, range.length});
    }
    ripple(index + 1, -int64_t(range.length));
}

// ---- Margins ----

uint64_t RellumGrid::topMargin() const {
    return std::min(context_->topPageMargin(), rows() - 1);
}
uint64_t RellumGrid::bottomMargin() const {
    return std::max(topMargin(), std::min(context_->bottomPageMargin(), rows() - 1));
}
uint64_t RellumGrid::leftMargin() const {
    return std::min(context_->leftPageMargin(), columns() - 1);
}
uint64_t RellumGrid::rightMargin() const {
    return std::max(leftMargin(), std::min(context_->rightPageMargin(), columns() - 1));
}
// Only when the context respects horizontal margins and they differ from the full width.
bool RellumGrid::hasHorizontalMargin() const {
    return context_->respectsHorizontalMargin() && (leftMargin() != 0 || rightMargin() != columns() - 1);
}
bool RellumGrid::hasVerticalMargin() const {
    return topMargin() != 0 || bottomMargin() != rows() - 1;
}

// ---- Size and scrollback ----

void RellumGrid::setPageSize(RellumPageSize size) {
    if (size == pageSize_) return;
    const uint64_t oldRows = rows();
    // The cursor stays on its line, full page or not (the shell's redraw
    // after a resize must land where its prompt is); only a line that the
    // smaller page no longer shows leaves it on the first row.
    const uint64_t cursorLine = cursorLineIndex();
    pageSize_ = size;
    const uint64_t newRows = rows();
    const uint64_t first = lines_.size() > newRows ? lines_.size() - newRows : 0;
    const uint64_t y = cursorLine > first ? cursorLine - first : 0;
    cursorX_ = std::min(cursorX_, columns());
    setCursorY(y);
    setCursorX(std::min(cursorX_, columns()));
    trim();
    // Shrinking by oldRows - newRows rows leaves as many lines just above the new page; they are
    // packed as scrollback.
    if (allowsScrollback() && newRows < oldRows) {
        // The lines a smaller page left behind.
        const uint64_t first = lineIndexAtY(0);
        const uint64_t left = oldRows - newRows;
        packLines(first > left ? first - left : 0, first);
    }
}

// Lines past the new limit go at once.
void RellumGrid::setMaxScrollback(uint64_t maxScrollback) {
    maxScrollback_ = maxScrollback;
    trim();
}

// ---- Cursor ----

void RellumGrid::setCursorX(uint64_t x) {
    cursorX_ = std::min(x, columns());
    mutableCursorLine().ensureElementIntegrityAtIndex(cursorX_);
}

void RellumGrid::setCursorY(uint64_t y) {
    // The row is clamped into the page and its line created if missing.
    cursorY_ = std::min(y, rows() - 1);
    ensureCursorLine();
    mutableCursorLine().ensureElementIntegrityAtIndex(std::min(cursorX_, columns()));
}

// The cursor's storage offset: its line's offset plus the line's insertion position for the cursor
// column.
uint64_t RellumGrid::cursorLocation() const {
    const RellumLine& line = cursorLine();
    return line.absoluteOrigin_ - base_ + line.insertionPositionAtElementIndex(cursorX_);
}

std::optional<RellumCombiningElement> RellumGrid::elementAtCursor() const {
    return cursorLine().elementsAtIndex(cursorX_);
}

// A row without a line counts as a hard break.
uint64_t RellumGrid::breakTypeAtLineY(uint64_t y) {
    const uint64_t index = lineIndexAtY(std::min(y, rows() - 1));
    if (index >= lines_.size()) return RellumLineBreakTypeHard;
    return mutableLine(index).breakType(nextLine(index));
}

// The coordinate is signed: restoreCursor moves the cursor only when both parts are non-negative.
void RellumGrid::saveCursor() {
    savedContext_ = context_->copy();
    savedCursorCoord_ = {int64_t(cursorX_), int64_t(cursorY_)};
}

// X is set before Y, and each is clamped by its setter; the saved context, when there is one, is
// merged back after the move.
void RellumGrid::restoreCursor() {
    if (savedCursorCoord_.x >= 0 && savedCursorCoord_.y >= 0) {
        setCursorX(uint64_t(savedCursorCoord_.x));
        setCursorY(uint64_t(savedCursorCoord_.y));
    }
    if (savedContext_) context_->mergeFromCursorContext(*savedContext_);
}

// ---- Writing ----

void RellumGrid::renderElementsFromCursor(const RellumElements& elements) {
    renderElements(elements, nullptr);
}

// The elements may be taken into the cursor line, which leaves the array empty.
void RellumGrid::renderTakingElementsFromCursor(RellumElements& elements, const RellumElementsText* built) {
    renderElements(elements, &elements, built);
}

// Places cells from the cursor row by row until all are placed, wrapping with auto-wrap or piling
// them on the last column without it; built, when given, is the text built with the cells.
void RellumGrid::renderElements(const RellumElements& elements, RellumElements* takeable,
                                const RellumElementsText* built) {
    const std::size_t total = elements.size();
    std::size_t done = 0;
    bool justWrapped = false;
    while (done < total) {
        RellumLine& line = mutableCursorLine();
        // A taken array is left empty: only a write that places every cell takes it.
        const uint64_t placed = context_->insertMode() ? line.insertElements(elements, cursorX_, done)
                                : takeable && done == 0
                                    ? line.writeElementsTaking(*takeable, cursorX_, built)
                                    : line.writeElements(elements, cursorX_, done, SIZE_MAX, built);
        done += placed;
        cursorX_ += placed;
        if (done == total) break;
        if (placed == 0 && (justWrapped || cursorX_ == leftMargin())) {
            // Nothing fits even at the start of a row (a double-width
            // character on a one-column page): drop it so printing goes on.
            done += (elements[done].isWide() && done + 1 < total && elements[done + 1].isWideRight()) ? 2 : 1;
            continue;
        }
        if (context_->autoWrapMode()) {
            wrapCursor();
            justWrapped = true;
            continue;
        }
        // No auto-wrap: every character that does not fit is written over
        // the last column in turn, so only the last one stays. A double-width
        // one among them, followed by narrow ones, has had its left half left
        // behind in the column before, cut off from its right half: write it
        // first so the result is the same however the text was split.
        if (isRightMarginAtEdge()) mutableCursorLine().setNextWrapLine(nullptr);
        const uint64_t margin = lineRightMargin(line);
        // Example: the remaining cells are a wide character's two halves then 'a': the search
        // finds the right half at index 1 and writes the pair at margin - 1 and margin, then 'a'
        // goes over the margin, leaving the left half before it.
        if (!elements[total - 1].isWideRight() && margin >= 1) {
            for (std::size_t i = total - 1; i > done; --i) {
                if (elements[i].isWideRight()) {
                    mutableCursorLine().replaceElementsInRange({margin - 1, 2}, elements, i - 1, 2, true);
                    break;
                }
            }
        }
        if (elements[total - 1].isWideRight() && total >= 2) {
            if (margin >= 1)
                mutableCursorLine().replaceElementsInRange({margin - 1, 2}, elements, total - 2, 2, true);
        } else {
            mutableCursorLine().replaceElementsInRange({margin, 1}, elements, total - 1, 1, true);
        }
        // The cursor ends past the last column, as after a write that just
        // fits, even when a double-width character stopped it one column short.
        cursorX_ = margin + 1;
        break;
    }
}

// The link from the line above marks the cursor line as the wrapped continuation of its text; with
// horizontal margins no link is made.
void RellumGrid::wrapCursor() {
    moveCursorToLeftMargin();
    moveCursorDownOrNewline();
    const uint64_t index = cursorLineIndex();
    if (!hasHorizontalMargin() && index > 0) mutableLine(index - 1).setNextWrapLine(lines_[index].get());
}

// Returns how many bytes were placed; insert mode places none, and a line that refuses the bytes
// ends the loop, leaving the rest to the caller.
std::size_t RellumGrid::renderASCIIFromCursor(const char* bytes, std::size_t count) {
    if (context_->insertMode()) return 0;
    std::size_t done = 0;
    while (done < count) {
        uint64_t placed = 0;
        if (!mutableCursorLine().writeASCII(bytes + done, count - done, cursorX_, &placed)) break;
        done += placed;
        cursorX_ += placed;
        // Nothing placed even at the left margin, or no auto-wrap: the
        // general path knows what becomes of the rest.
        if (done == count || (placed == 0 && cursorX_ == leftMargin()) || !context_->autoWrapMode()) break;
        wrapCursor();
    }
    return done;
}

// At most a page width of blank cells is inserted at the cursor.
void RellumGrid::insertBlankAtCursorWithCount(uint64_t count) {
    if (count == 0) return;
    count = std::min(count, columns());
    RellumElements blanks = RellumElements::rellum_arrayOfElement(RellumElement::whitespaceElement(), count);
    mutableCursorLine().insertElements(blanks, cursorX_);
}

// A cursor past the margin deletes nothing. count is clamped to the cells from the cursor to the
// margin: margin 79, cursor 75 and count 10 delete 5.
void RellumGrid::deleteElementsAtCursorWithCount(uint64_t count) {
    RellumLine& line = mutableCursorLine();
    const uint64_t margin = lineRightMargin(line);
    if (cursorX_ > margin) return;
    count = std::min(count, margin + 1 - cursorX_);
    if (count == 0) return;
    // Within margins the cells after the deleted ones move left and void cells fill the end:
    // cursor 5, count 2 and margin 9 move the 3 cells from 7 to 5 and add 2 voids, replacing the 5
    // cells [5, 10).
    if (hasHorizontalMargin()) {
        const uint64_t from = cursorX_ + count;
        RellumElements cells;
        if (from <= margin) {
            if (auto moved = line.elementsInRange({from, margin - from + 1})) cells = std::move(*moved);
        }
        for (uint64_t i = 0; i < count; ++i)
            cells.append(RellumElement::voidPaddingElement());
        line.replaceElementsInRange({cursorX_, cells.size()}, cells, true);
    } else {
        // Removing cells shortens the line, so it no longer wraps into the next.
        if (line.removeElementsInRange({cursorX_, count}) > 0) line.setNextWrapLine(nullptr);
    }
}

// At the pending-wrap column there is nothing to erase; count is clamped to the page width.
void RellumGrid::eraseCharacterWithCount(uint64_t count) {
    if (cursorX_ >= columns()) return;
    count = std::min(count, columns() - cursorX_);
    if (count == 0) return;
    mutableCursorLine().eraseElementsInRange({cursorX_, count});
}

// ---- Moves ----

bool RellumGrid::reverseWrapApplies() {
    if (!context_->autoWrapMode()) return false;
    if (!(cursorX_ == leftMargin() || cursorX_ == 0)) return false;
    if (cursorY_ == topMargin() || cursorY_ == 0) return false;
    if (context_->reverseWrapMode()) return true;
    if (hasHorizontalMargin()) return false;
    const uint64_t type = breakTypeAtLineY(cursorY_ - 1);
    return type == RellumLineBreakTypeSoftWrap || type == RellumLineBreakTypeWideWrap;
}

// From the pending-wrap column with reverse wrap and auto-wrap the cursor goes to the right margin
// on its own row; from that column otherwise it moves back two (80 columns: 80 to 78).
void RellumGrid::moveCursorBackspace() {
    if (cursorX_ >= columns() && context_->reverseWrapMode() && context_->autoWrapMode()) {
        setCursorX(rightMargin());
        return;
    }
    if (reverseWrapApplies()) {
        setCursorY(cursorY_ - 1);
        setCursorX(rightMargin());
        return;
    }
    if (cursorX_ == leftMargin() || (cursorX_ == 0)) return;
    setCursorX(cursorX_ >= columns() ? cursorX_ - 2 : cursorX_ - 1);
}

// Without horizontal margins the cursor walks back over soft-wrapped rows, one count per row
// crossed, landing on the right margin. Example: cursor at column 3, row 5, count 5, row 4
// soft-wrapped, 80 columns: 3 counts reach column 0, one reaches row 4 column 79, the last gives
// 78. A hard break or the page origin stops it.
void RellumGrid::moveCursorLeftWithCount(uint64_t count) {
    if (count == 0) return;
    if (!hasHorizontalMargin()) {
        uint64_t x = cursorX_, y = cursorY_, remaining = count;
        while (remaining > 0) {
            if (x == 0 && y == 0) break;
            if (x > 0) {
                const uint64_t step = std::min(x, remaining);
                x -= step;
                remaining -= step;
                continue;
            }
            const uint64_t type = breakTypeAtLineY(y - 1);
            if (type != RellumLineBreakTypeSoftWrap && type != RellumLineBreakTypeWideWrap) break;
            --y;
            x = rightMargin();
            --remaining;
        }
        setCursorY(y);
        setCursorX(x);
        return;
    }
    // The left margin bounds the move unless the cursor is already left of it, when column 0 does.
    const uint64_t floor = cursorX_ < leftMargin() ? 0 : leftMargin();
    setCursorX(cursorX_ > floor + count ? cursorX_ - count : floor);
}

void RellumGrid::moveCursorRightWithCount(uint64_t count) {
    // Past the right margin the last column bounds the move; count is clamped to the page width so
    // the sum cannot overflow.
    const uint64_t limit = cursorX_ > rightMargin() ? columns() - 1 : rightMargin();
    setCursorX(std::min(cursorX_ + std::min(count, columns()), limit));
}

void RellumGrid::moveCursorUpWithCount(uint64_t count) {
    // Above the top margin row 0 is the floor. A pending wrap ends on the last column.
    const uint64_t floor = cursorY_ >= topMargin() ? topMargin() : 0;
    const uint64_t y = cursorY_ > floor + count ? cursorY_ - count : floor;
    if (cursorX_ >= columns()) setCursorX(columns() - 1);
    setCursorY(y);
}

void RellumGrid::moveCursorDownWithCount(uint64_t count) {
    // Below the bottom margin the last row is the ceiling; count is clamped to the page height.
    const uint64_t ceiling = cursorY_ <= bottomMargin() ? bottomMargin() : rows() - 1;
    const uint64_t y = std::min(cursorY_ + std::min(count, rows()), ceiling);
    if (cursorX_ >= columns()) setCursorX(columns() - 1);
    setCursorY(y);
}

void RellumGrid::moveCursorToLeftMargin() {
    setCursorX(cursorX_ < leftMargin() ? 0 : leftMargin());
}

void RellumGrid::moveCursorToNextTabStop() {
    // Past the last column the next character wraps first: a tab there keeps
    // that state rather than stepping back over the last character.
    if (cursorX_ >= columns()) return;
    // The right margin bounds the tab only when margins apply and the cursor is within them.
    const uint64_t limit = hasHorizontalMargin() && cursorX_ <= rightMargin() ? rightMargin() : columns() - 1;
    const uint64_t target = std::min(context_->nextTabStopAfterX(cursorX_), limit);
    mutableCursorLine().markNextTabStopAtIndex(target, cursorX_);
    setCursorX(target);
}

void RellumGrid::moveCursorDownOrNewline() {
    // A line feed ends a pending wrap: the cursor stays on the last column.
    if (cursorX_ >= columns()) setCursorX(columns() - 1);
    // At the bottom margin the region scrolls; on the last row outside it the cursor stays.
    if (cursorY_ == bottomMargin()) {
        panDownWithCount(1);
    } else if (cursorY_ + 1 < rows()) {
        setCursorY(cursorY_ + 1);
    }
}

void RellumGrid::moveCursorUpOrNewline() {
    // Mirrors moveCursorDownOrNewline: the top margin scrolls down, row 0 stays.
    if (cursorX_ >= columns()) setCursorX(columns() - 1);
    if (cursorY_ == topMargin()) {
        panUpWithCount(1);
    } else if (cursorY_ > 0) {
        setCursorY(cursorY_ - 1);
    }
}

// ---- Scrolling ----

void RellumGrid::panDownWithCount(uint64_t count) {
    // Lines are first added until the bottom margin row has one; n is clamped to the region's
    // height.
    if (count == 0) return;
    // The margin rows' lines, worked out once: removing or adding lines
    // moves the page's first index while a page with scrollback is panned.
    while (lines_.size() <= lineIndexAtY(bottomMargin()))
        insertLineAtIndex(lines_.size());
    const uint64_t top = lineIndexAtY(topMargin());
    const uint64_t bottom = lineIndexAtY(bottomMargin());
    const uint64_t n = std::min(count, bottom - top + 1);
    if (!hasHorizontalMargin()) {
        if (hasVerticalMargin()) {
            // When no line of the region stays, n equals the region height, so the region is
            // removed and refilled in place.
            if (top + n <= bottom) {
                cycleLines(top, bottom, n, true);
            } else {
                removeLinesInRange(top, n);
                insertLinesAtIndex(bottom + 1 - n, n);
            }
        } else {
            // The page moves down: its old first lines become scrollback.
            insertLinesAtIndex(lines_.size(), n);
        }
    } else {
        // With horizontal margins only the column band moves: each row takes the band from n rows
        // below, and the bottom n bands are erased.
        const uint64_t left = leftMargin(), width = rightMargin() - left + 1;
        for (uint64_t i = top; i + n <= bottom; ++i) {
            RellumElements cells;
            if (auto moved = lines_[i + n]->elementsInRange({left, width})) cells = std::move(*moved);
            mutableLine(i).replaceElementsInRange({left, width}, cells, false);
        }
        for (uint64_t i = bottom + 1 - n; i <= bottom; ++i)
            mutableLine(i).eraseElementsInRange({left, width});
        // Rows whose band touches a page edge are cut off from the wrapped line after or before
        // them.
        for (uint64_t i = top; i <= bottom; ++i) {
            if (isRightMarginAtEdge()) mutableLine(i).setNextWrapLine(nullptr);
            if (isLeftMarginAtEdge() && i > 0 && i < bottom) mutableLine(i - 1).setNextWrapLine(nullptr);
        }
    }
    ensureCursorLine();
}

void RellumGrid::panUpWithCount(uint64_t count) {
    // Mirror of panDownWithCount, except that without vertical margins the lines still cycle
    // inside the page.
    if (count == 0) return;
    while (lines_.size() <= lineIndexAtY(bottomMargin()))
        insertLineAtIndex(lines_.size());
    const uint64_t top = lineIndexAtY(topMargin());
    const uint64_t bottom = lineIndexAtY(bottomMargin());
    const uint64_t n = std::min(count, bottom - top + 1);
    if (!hasHorizontalMargin()) {
        if (top + n <= bottom) {
            cycleLines(top, bottom, n, false);
        } else {
            removeLinesInRange(bottom + 1 - n, n);
            insertLinesAtIndex(top, n);
        }
    } else {
        const uint64_t left = leftMargin(), width = rightMargin() - left + 1;
        if (top > 0 && isLeftMarginAtEdge()) mutableLine(top - 1).setNextWrapLine(nullptr);
        // Bottom to top, so each row takes its band from n rows above before that row is
        // overwritten.
        for (uint64_t i = bottom; i >= top + n; --i) {
            RellumElements cells;
            if (auto moved = lines_[i - n]->elementsInRange({left, width})) cells = std::move(*moved);
            mutableLine(i).replaceElementsInRange({left, width}, cells, false);
        }
        for (uint64_t i = top; i < top + n; ++i)
            mutableLine(i).eraseElementsInRange({left, width});
        if (isRightMarginAtEdge())
            for (uint64_t i = top; i <= bottom; ++i)
                mutableLine(i).setNextWrapLine(nullptr);
    }
    ensureCursorLine();
}

// ---- Erasing ----

void RellumGrid::tryTrimLine(RellumLine& line) {
    if (line.elementCount() > columns())
        line.removeElementsInRange({columns(), line.elementCount() - columns()});
}

void RellumGrid::eraseWholeLine(RellumLine& line) {
    line.eraseElementsInRange({0, columns()});
    tryTrimLine(line);
}

// From the pending-wrap column nothing is erased, but the line is still trimmed.
void RellumGrid::eraseFromCursorToLineEnd() {
    RellumLine& line = mutableCursorLine();
    if (cursorX_ < columns()) line.eraseElementsInRange({cursorX_, columns() - cursorX_});
    tryTrimLine(line);
}

// The cursor cell itself is erased: a cursor at 5 erases cells 0 to 5.
void RellumGrid::eraseFromCursorToLineStart() {
    mutableCursorLine().eraseElementsInRange({0, std::min(cursorX_ + 1, columns())});
}

void RellumGrid::eraseCursorLineEntirely() {
    eraseWholeLine(mutableCursorLine());
}

// Erases to the end of the list, including lines below the page if any.
void RellumGrid::eraseFromCursorToDisplayEnd() {
    eraseFromCursorToLineEnd();
    for (uint64_t i = cursorLineIndex() + 1; i < lines_.size(); ++i)
        eraseWholeLine(mutableLine(i));
}

// Starts at the page's first line, so scrollback is kept.
void RellumGrid::eraseFromCursorToDisplayStart() {
    const uint64_t first = lineIndexAtY(0);
    const uint64_t cursorIndex = cursorLineIndex();
    for (uint64_t i = first; i < cursorIndex; ++i)
        eraseWholeLine(mutableLine(i));
    eraseFromCursorToLineStart();
}

void RellumGrid::eraseDisplayEntirely() {
    for (uint64_t i = lineIndexAtY(0); i < lines_.size(); ++i)
        eraseWholeLine(mutableLine(i));
}

// The lines above the page go, which moves base_ without rippling the page lines.
void RellumGrid::eraseScrollbackBuffer() {
    const uint64_t first = lineIndexAtY(0);
    if (first > 0) removeLinesInRange(0, first);
}

// The list keeps at least one line and a line for the cursor row.
void RellumGrid::deleteLinesInRange(RellumRange range) {
    removeLinesInRange(range.location, range.length);
    if (lines_.empty()) insertLineAtIndex(0);
    ensureCursorLine();
}

// Each line's debug form is given the line after it; lines are joined by newlines.
std::string RellumGrid::debugDescription() {
    std::string out;
    for (uint64_t i = 0; i < lines_.size(); ++i) {
        if (i) out += "\n";
        out += mutableLine(i).debugDescription(nextLine(i));
    }
    return out;
}
