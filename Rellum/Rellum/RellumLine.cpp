/*
 * Keeps one row of terminal cells and reports every text change to the delegate in UTF-16
 * character positions. Reads return void padding for cells past the stored ones. Every write,
 * insertion and tab mark goes through the private replaceElementsInRange. It pads the line to the
 * write start, works out how many cells fit under the limit, builds the new text (normalizing
 * cells that cannot be stored as given), breaks double-width pairs cut at the edges, and then
 * replaces or inserts. writeASCII and the unit-cell branch of eraseElementsInRange take a shorter
 * path while unitCells_ says that cell and character positions coincide. Packed scrollback lines
 * are unpacked before any array access.
 */
#include "Rellum/RellumLine.h"

#include "Foundation/Assert.h"

#include <algorithm>

namespace {

// Reused buffers for the text of a write, so the hot path allocates nothing
// once warm.
struct WriteScratch {
    // Text of the change being reported. padToIndex, replaceElementsInRange, writeASCII and
    // eraseElementsInRange each clear or overwrite it before use, so its contents last only until
    // the next write on this thread.
    std::u16string text;
    // Positions within `text` of wide, void, tab and combining characters; they are handed to the
    // delegate with the text.
    RellumIndexSet wide, voids, tabs, combining;
    // The cells as they will be stored, rebuilt by normalizeSliceInto when the given cells cannot
    // be stored as they are.
    RellumElements normalized;
    RellumElements padding; // void or tab cells
};

// One scratch per thread, so lines written on different threads do not share buffers.
WriteScratch& scratch() {
    thread_local WriteScratch s;
    return s;
}

// Returns a reference into the scratch, rebuilt on each call, so the caller must use it before the
// next call.
const RellumElements& paddingCells(char32_t value, std::size_t count) {
    RellumElements& p = scratch().padding;
    p = RellumElements::rellum_arrayOfElement(RellumElement(value), count);
    return p;
}

// Copies cells [from, end) of e into out and replaces what cannot be stored. A right half whose
// left half is not just before it in the slice, or a wide cell whose right half is not next,
// becomes the odd-wide cell. A value past U+10FFFF or a surrogate value becomes the replacement
// cell. A control value below 32 with a markIndex is rebuilt from its value alone.
void normalizeSliceInto(RellumElements& out, const RellumElements& e, std::size_t from, std::size_t end) {
    out.clear();
    for (std::size_t i = from; i < end; ++i) {
        const RellumElement c = e[i];
        // Testing i == from first treats a left half outside the slice as missing and never reads
        // e[from - 1].
        if (c.uchar == RellumElement::kWideRight && (i == from || !e[i - 1].isWide())) {
            out.append(RellumElement::oddWideElement());
        } else if (c.isWide() && (i + 1 == end || !e[i + 1].isWideRight())) {
            out.append(RellumElement::oddWideElement());
        } else if (c.uchar > 0x10FFFF || (c.uchar >= 0xD800 && c.uchar <= 0xDFFF)) {
            out.append(RellumElement::replacementElement());
        } else if (c.markIndex && c.uchar < 32) {
            out.append(RellumElement(c.uchar));
        } else {
            // Any other cell is copied whole.
            out.appendElements(e, i, 1);
        }
    }
}

} // namespace

uint64_t RellumLine::capacity() const {
    // A line is at least one cell wide, whatever page it sits on.
    return delegate_ ? std::max<uint64_t>(1, delegate_->lineCapacity(*this)) : 1;
}

// Copies the stored cells of [location, end) and appends void padding up to end. Example: capacity
// 80, 10 stored cells and range {5, 100} give cells 5–9 plus 70 voids, 75 cells in all.
std::optional<RellumElements> RellumLine::elementsInRange(RellumRange range) const {
    unpack();
    const uint64_t cap = capacity();
    if (range.location >= cap) return std::nullopt;
    const uint64_t end = std::min(cap, range.end());
    RellumElements out;
    const uint64_t stored = elements_.size();
    if (range.location < stored)
        out.appendElements(elements_, range.location, std::min(end, stored) - range.location);
    while (out.size() < end - range.location)
        out.append(RellumElement::voidPaddingElement());
    return out;
}

std::optional<RellumCombiningElement> RellumLine::elementsAtIndex(uint64_t index) const {
    unpack();
    if (index >= capacity()) return std::nullopt;
    // Cells past the stored ones but below the capacity read as void padding, as in
    // elementsInRange.
    if (index >= elements_.size()) return RellumCombiningElement(RellumElement::kVoidPadding);
    return elements_.elementAtIndex(index);
}

// Only reached through ensureElementIntegrityAtIndex when index exceeds the stored count, so add
// is positive. The delegate sees the voids inserted at the old end of the text, which is why
// position is read before characterCount_ grows.
void RellumLine::padToIndex(uint64_t index) {
    const uint64_t stored = elements_.size();
    const std::size_t add = index - stored;
    // Stored cells are never cut here, so the padding is a plain insertion at the end.
    const RellumElements& voids = paddingCells(RellumElement::kVoidPadding, add);
    const uint64_t position = characterCount_;
    elements_.appendElements(voids);
    std::u16string& text = scratch().text;
    text.clear();
    RellumIndexSet& voidSet = scratch().voids;
    voids.appendString(text, 0, add, nullptr, &voidSet, nullptr, nullptr, false);
    characterCount_ += text.size();
    if (delegate_) delegate_->didInsertString(*this, text, position, nullptr, &voidSet, nullptr, nullptr);
}

// Walks back from stop - 1 to from, skipping void and tab padding that carries no combining mark.
// start becomes one past the last other cell, so only the empty run ending at stop gets tab
// padding. Example: from 3, stop 8, 'a' at 4, cells 5–7 void: cells 5–7 become tab padding. With
// no such cell, start stays at from.
void RellumLine::markNextTabStopAtIndex(uint64_t stop, uint64_t from) {
    ensureElementIntegrityAtIndex(from);
    if (stop <= from) return;
    uint64_t start = from;
    // Counting down with `i-- > from` reaches from without wrapping when from is 0.
    for (uint64_t i = stop; i-- > from;) {
        if (i >= elements_.size()) continue;
        const RellumElement& e = elements_[i];
        if ((e.isVoidPadding() || e.isTabPadding()) && !e.isCombining()) continue;
        start = i + 1;
        break;
    }
    if (start >= stop) return;
    const std::size_t n = stop - start;
    RellumElements tabs = RellumElements::rellum_arrayOfElement(RellumElement::tabPaddingElement(), n);
    replaceElementsInRange({start, n}, tabs, false);
}

bool RellumLine::isElementAtMiddleOfWide(uint64_t index) const {
    unpack();
    // Index 0 is excluded: a right half there has no left half within the line.
    return index > 0 && index < elements_.size() && elements_[index].isWideRight();
}

RellumRange RellumLine::actualRangeForRange(RellumRange range) const {
    unpack();
    const uint64_t stored = elements_.size();
    // A start at or past the stored cells gives an empty range at the end.
    if (range.location >= stored) return {stored, 0};
    return {range.location, std::min(range.length, stored - range.location)};
}

void RellumLine::breakWideAtIndex(uint64_t index) {
    unpack();
    // Precondition: the pair's two cells are both stored. The character range is read before the
    // cells change, because it is counted from them.
    ORVIK_ASSERT(index + 1 < elements_.size());
    const RellumRange range = characterRangeForElementRange({index, 2});
    elements_.setElement(index, RellumElement::oddWideElement());
    elements_.setElement(index + 1, RellumElement::oddWideElement());
    // The pair's old text is reported as replaced by two U+2592 units. Example: a pair that was
    // one unit raises the count by 1.
    characterCount_ = characterCount_ + 2 - range.length;
    static const std::u16string oddPair = u"\u2592\u2592";
    if (delegate_)
        delegate_->didReplaceCharactersInRange(*this, range, oddPair, nullptr, nullptr, nullptr, nullptr);
}

void RellumLine::prepareToChangeElementsInRange(RellumRange range) {
    // Only the edges can cut a pair. A right half at the start has its left half outside the
    // range. A right half at end() has its left half as the range's last cell. An empty range only
    // checks its start.
    if (isElementAtMiddleOfWide(range.location)) breakWideAtIndex(range.location - 1);
    if (range.length > 0 && isElementAtMiddleOfWide(range.end())) breakWideAtIndex(range.end() - 1);
}

uint64_t RellumLine::removeElementsInRange(RellumRange range) {
    // Breaking first keeps the removal from leaving half a pair behind.
    prepareToChangeElementsInRange(range);
    const RellumRange actual = actualRangeForRange(range);
    if (actual.length == 0) return 0;
    const RellumRange chars = characterRangeForElementRange(actual);
    elements_.erase(actual.location, actual.length);
    characterCount_ -= chars.length;
    if (delegate_) delegate_->didDeleteCharactersInRange(*this, chars);
    return actual.length;
}

uint64_t RellumLine::replaceElementsInRange(RellumRange range, const RellumElements& elements,
                                            std::size_t from, std::size_t count, bool respectsRightMargin) {
    return replaceElementsInRange(range, elements, from, count, respectsRightMargin, nullptr, nullptr);
}

uint64_t RellumLine::writeElementsTaking(RellumElements& elements, uint64_t index,
                                         const RellumElementsText* built) {
    // Passing the array as takeable lets step 9 swap it into an empty line. The caller's array
    // then holds the line's former empty storage.
    return replaceElementsInRange({index, elements.size()}, elements, 0, elements.size(), true, &elements,
                                  built);
}

// Returns how many given cells were placed. It returns 0 when from is past the array, count is 0,
// or the start lies past the limit.
uint64_t RellumLine::replaceElementsInRange(RellumRange range, const RellumElements& elements,
                                            std::size_t from, std::size_t count, bool respectsRightMargin,
                                            RellumElements* takeable, const RellumElementsText* built) {
    unpack();
    if (from > elements.size()) return 0;
    count = std::min(count, elements.size() - from);
    const uint64_t loc = range.location;
    const uint64_t cap = capacity();
    // 1. The write limit.
    uint64_t limit = respectsRightMargin && delegate_ ? delegate_->lineRightMargin(*this) : cap - 1;
    if (limit < loc || count == 0) return 0;
    // 2. Pad up to the start.
    ensureElementIntegrityAtIndex(loc);
    // 3. How many fit.
    uint64_t n = std::min<uint64_t>(limit - loc + 1, count);
    // 4. Old cells replaced.
    const uint64_t stored = elements_.size();
    // A zero-length range means insertion, with no old cells. Otherwise old counts the stored
    // cells under the n new ones; padding at step 2 guarantees stored >= loc. Example: 10 stored,
    // loc 8, n 5 give old 2, and three cells are appended.
    const uint64_t old = range.length == 0 ? 0 : std::min<uint64_t>(n, stored - loc);
    // 5. A double-width character whose right half would fall past the limit
    //    stays with the caller. The old cell under it becomes void rather than
    //    vanishing, so cells right of the limit keep their columns.
    if (n < count && elements[from + n - 1].isWide() && from + n < elements.size() &&
        elements[from + n].isWideRight())
        --n;
    // Example: limit 9, loc 8, cells [x, wide, right] with 2 old cells. n starts at 2, the pair is
    // held back so n becomes 1, and extraVoid is 1. x is written, followed by one void.
    const uint64_t extraVoid = old > n ? old - n : 0;

    WriteScratch& s = scratch();
    const RellumElements* source = &elements;
    std::size_t sourceFrom = from;
    const std::size_t written = n + extraVoid;
    // Zero when a held-back pair leaves n at 0 and nothing old is covered.
    if (written == 0) return 0;

    // 6. Text of the new cells, which also tells whether they may be stored
    //    as given; if not (or cells must be added) the text is made again
    //    from the cells as they will be stored.
    //    Cells built from code points bring their text along (`built`):
    //    it is read from there, the whole of it without a copy.
    RellumElements::TextFlags flags;
    std::u16string_view text;
    const RellumIndexSet* wide = &s.wide;
    const RellumIndexSet* combining = &s.combining;
    s.text.clear();
    s.voids.clear();
    s.tabs.clear();
    // Built text is used only when no void is added and `built` is given. Otherwise the text comes
    // from the cells. If those need normalizing, or voids are added, the normalized cells become
    // the source and their text is made again, so flags describe the stored cells.
    if (extraVoid || !built ||
        !elements.builtText(*built, from, n, s.text, s.wide, s.combining, &text, &wide, &combining, &flags)) {
        // With extraVoid the text would be thrown away, so the cells go straight to normalizing.
        if (!extraVoid)
            elements.appendString(s.text, from, n, &s.wide, &s.voids, &s.tabs, &s.combining, false, &flags);
        if (extraVoid || flags.needsNormalizing) {
            normalizeSliceInto(s.normalized, elements, from, from + n);
            for (uint64_t i = 0; i < extraVoid; ++i)
                s.normalized.append(RellumElement::voidPaddingElement());
            source = &s.normalized;
            sourceFrom = 0;
            s.text.clear();
            source->appendString(s.text, 0, written, &s.wide, &s.voids, &s.tabs, &s.combining, false, &flags);
        }
        text = s.text;
        wide = &s.wide;
        combining = &s.combining;
    }
    // 7. Break pairs cut by the edges of the change.
    prepareToChangeElementsInRange({loc, old});

    // Only ever turned off here; nothing in this file sets it back to true.
    unitCells_ = unitCells_ && flags.unitCells;
    if (old > 0) {
        // 8. Replacement.
        const RellumRange chars = characterRangeForElementRange({loc, old});
        // The character range was taken before the change. written may exceed old when the write
        // runs past the stored cells; the extra cells are appended.
        elements_.replace(loc, old, *source, sourceFrom, written);
        characterCount_ = characterCount_ + text.size() - chars.length;
        if (delegate_)
            delegate_->didReplaceCharactersInRange(*this, chars, text, wide, &s.voids, &s.tabs, combining);
    } else {
        // 9. Insertion, then drop the cells pushed past the limit. Cells
        //    that fill an empty line whole are taken as they are.
        const uint64_t position = insertionPositionAtElementIndex(loc);
        // Swapping is allowed only when the caller's whole array is the unnormalized source, the
        // line is empty, and the write starts at 0. takeable is non-null only from
        // writeElementsTaking.
        if (takeable == &elements && source == &elements && elements_.empty() && loc == 0 &&
            sourceFrom == 0 && written == elements.size())
            elements_.swap(*takeable);
        else
            elements_.replace(loc, 0, *source, sourceFrom, written);
        characterCount_ += text.size();
        if (delegate_) delegate_->didInsertString(*this, text, position, wide, &s.voids, &s.tabs, combining);
        // Inserting pushes stored cells right; at most written of them can pass the limit, and
        // those are removed.
        if (elements_.size() > limit + 1) removeElementsInRange({limit + 1, written});
    }
    // 10.
    return n;
}

// On unit cells, cell and character positions are equal, so index and old serve directly as
// character positions.
void RellumLine::reportUnitWrite(uint64_t index, uint64_t old, const std::u16string& text,
                                 const RellumIndexSet* voids) {
    characterCount_ += text.size() - old;
    if (!delegate_) return;
    if (old > 0)
        delegate_->didReplaceCharactersInRange(*this, {index, old}, text, nullptr, voids, nullptr, nullptr);
    else
        delegate_->didInsertString(*this, text, index, nullptr, voids, nullptr, nullptr);
}

// Returns false and leaves the line unchanged unless unitCells_ holds; the caller then takes the
// general path.
bool RellumLine::writeASCII(const char* bytes, std::size_t count, uint64_t index, uint64_t* placed) {
    unpack();
    // A line of unit cells holds no double-width pair a write could cut and
    // no marks: old and new cells are one unit each, at the same offsets.
    if (!unitCells_) return false;
    *placed = 0;
    const uint64_t limit = delegate_ ? delegate_->lineRightMargin(*this) : capacity() - 1;
    if (limit < index || count == 0) return true;
    ensureElementIntegrityAtIndex(index);
    const uint64_t n = std::min<uint64_t>(limit - index + 1, count);
    const uint64_t old = std::min<uint64_t>(n, elements_.size() - index);
    elements_.writeASCIIChars(index, bytes, n);
    *placed = n;
    // Text written over as much text (a page drawn over and over) may need
    // no UTF-16 text at all.
    if (old == n && delegate_ && delegate_->didOverwriteUnits(*this, index, n, false)) return true;
    std::u16string& text = scratch().text;
    text.resize(n);
    for (uint64_t i = 0; i < n; ++i)
        text[i] = char16_t(static_cast<unsigned char>(bytes[i]) & 0x7F);
    reportUnitWrite(index, old, text, nullptr);
    return true;
}

uint64_t RellumLine::writeElements(const RellumElements& elements, uint64_t index, std::size_t from,
                                   std::size_t count, const RellumElementsText* built) {
    if (from > elements.size()) return 0;
    count = std::min(count, elements.size() - from);
    // The range is as long as the cells written, so stored cells are replaced one for one and only
    // those past the end are appended.
    return replaceElementsInRange({index, count}, elements, from, count, true, nullptr, built);
}

uint64_t RellumLine::insertElements(const RellumElements& elements, uint64_t index, std::size_t from,
                                    std::size_t count) {
    if (from > elements.size()) return 0;
    count = std::min(count, elements.size() - from);
    // A zero-length range takes the insertion path.
    return replaceElementsInRange({index, 0}, elements, from, count, true);
}

// Clips to the capacity, not the right margin, because the write below passes respectsRightMargin
// false.
void RellumLine::eraseElementsInRange(RellumRange range) {
    const uint64_t cap = capacity();
    if (range.location >= cap || range.length == 0) return;
    const uint64_t n = std::min(range.length, cap - range.location);
    unpack();
    if (unitCells_) {
        // Void cells are one unit each: no pair to break, offsets unchanged.
        ensureElementIntegrityAtIndex(range.location);
        const uint64_t old = std::min<uint64_t>(n, elements_.size() - range.location);
        elements_.fillVoid(range.location, n);
        if (old == n && delegate_ && delegate_->didOverwriteUnits(*this, range.location, n, true)) return;
        WriteScratch& s = scratch();
        s.text.assign(n, u' ');
        s.voids.clear();
        s.voids.addRange({0, n});
        reportUnitWrite(range.location, old, s.text, &s.voids);
        return;
    }
    // One row of void cells serves every erase on this thread (a page erased
    // whole would otherwise build a row of them for each line).
    thread_local RellumElements voids;
    // The row only grows; a longer row is used through its first n cells.
    if (voids.size() < n)
        voids = RellumElements::rellum_arrayOfElement(RellumElement::voidPaddingElement(), n);
    replaceElementsInRange({range.location, n}, voids, 0, std::size_t(n), false);
}

// A position past the stored cells maps to the end of the text. On unit cells, offsets are equal.
// Otherwise characters are counted before and inside the range.
RellumRange RellumLine::characterRangeForElementRange(RellumRange range) const {
    unpack();
    const uint64_t stored = elements_.size();
    if (range.location >= stored) return {characterCount_, 0};
    // An empty range at 0 needs no counting.
    if (range.location == 0 && range.length == 0) return {0, 0};
    if (unitCells_) return {range.location, std::min(range.length, stored - range.location)};
    const uint64_t start = elements_.charCountInRange(0, range.location);
    const uint64_t length = elements_.charCountInRange(range.location, range.length);
    return {start, length};
}

// Soft wrap applies when the line is full and its last cell is not void, when the next line is
// empty, or when the next line starts with anything other than a wide or odd-wide cell. A wide
// first cell gives wide wrap. Every other case, including a missing link, returns hard and clears
// the link.
uint64_t RellumLine::breakType(const RellumLine* next) {
    if (next && hasNextWrapLine(next)) {
        const uint64_t cap = capacity();
        const uint64_t count = elementCount();
        if (count >= cap && ucharAt(count - 1) != RellumElement::kVoidPadding)
            return RellumLineBreakTypeSoftWrap;
        if (next->elementCount() > 0) {
            const RellumElement first(next->ucharAt(0));
            if (first.isWide()) return RellumLineBreakTypeWideWrap;
            if (!first.isOddWide()) return RellumLineBreakTypeSoftWrap;
        } else {
            return RellumLineBreakTypeSoftWrap;
        }
    }
    nextWrapSerial_ = 0;
    return RellumLineBreakTypeHard;
}

std::string RellumLine::debugDescription(const RellumLine* next) {
    const uint64_t cap = capacity();
    RellumElements cells;
    // Copies the packed cells without unpacking the line, unlike elements(). breakType may still
    // clear the wrap link.
    if (packed_)
        packed_.unpackInto(cells);
    else
        cells.appendElements(elements_);
    while (cells.size() < cap)
        cells.append(RellumElement::voidPaddingElement());
    std::string out = cells.rellum_debugDescription();
    switch (breakType(next)) {
    case RellumLineBreakTypeSoftWrap:
        out += "+";
        break;
    case RellumLineBreakTypeWideWrap:
        out += ">";
        break;
    default:
        out += "!";
        break;
    }
    return out;
}

// Allowed in a const method because elements_ and packed_ are mutable. reset drops the packed form
// once it has been copied.
void RellumLine::unpackSlow() const {
    packed_.unpackInto(elements_);
    packed_.reset();
}

RellumElements RellumLine::pack(RellumPackedStore& store) {
    // An already packed line is left as it is, and an empty array is returned.
    if (packed_) return {};
    packed_ = RellumPackedElements(elements_, store);
    RellumElements released = std::move(elements_);
    elements_ = RellumElements();
    return released;
}
