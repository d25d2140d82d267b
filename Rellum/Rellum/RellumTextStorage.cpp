/*
 * Keeps a terminal's text as a sequence of lines, each holding its UTF-16 text and runs of shared
 * attribute records, with each line's absolute start so that an offset finds its line by binary
 * search. Lines far enough from the end are packed into one block of words from packedStore_, with
 * one or two bytes a unit. An edit unpacks the lines it reaches, and packedUpTo_ marks how far
 * packing goes. Each edit goes through replaceWithRuns, which splices one line or rebuilds the
 * affected lines. noteEdit then reports the edit to the observer at once, or merges it into one
 * range until the outermost endEditing. Records are widened before storing, so a font's fixed
 * advance matches advance_ times the record's span.
 */
#include "Rellum/RellumTextStorage.h"

#include "Foundation/Assert.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using AttributesPtr = RellumTextStorage::AttributesPtr;

// Appends a run, joining it to the last one when they share a record.
template <typename Run>
void appendRun(std::vector<Run>& runs, uint64_t length, const AttributesPtr& attributes) {
    // A zero-length run is dropped here rather than stored.
    if (length == 0) return;
    // Equality compares record pointers, not contents, so two equal records at different addresses
    // stay separate runs.
    if (!runs.empty() && runs.back().attributes == attributes) {
        runs.back().length += uint32_t(length);
        return;
    }
    runs.push_back({uint32_t(length), attributes});
}
// The same, taking the record (a copy is an atomic count change, and a
// colourful update brings hundreds of thousands of runs).
template <typename Run>
void appendRun(std::vector<Run>& runs, uint64_t length, AttributesPtr&& attributes) {
    // Only the pushed case consumes the record; when the run is joined to the last one,
    // `attributes` is left as it was for the caller.
    if (length == 0) return;
    if (!runs.empty() && runs.back().attributes == attributes) {
        runs.back().length += uint32_t(length);
        return;
    }
    runs.push_back({uint32_t(length), std::move(attributes)});
}

// The first "\n" at or after pos, or npos; eight units a step, as every
// line of host output is searched for its end.
std::size_t findNewline(std::u16string_view text, std::size_t pos = 0) {
    const char16_t* p = text.data();
    const std::size_t n = text.size();
#if defined(__SSE2__)
    // _mm_cmpeq_epi16 sets both bytes of each matching 16-bit lane, so movemask gives two bits a
    // unit and the lowest set bit halved is the unit index. Example: a newline in lane 3 gives
    // mask 0xC0, countr_zero 6, result pos + 3.
    const __m128i newline = _mm_set1_epi16(u'\n');
    for (; pos + 8 <= n; pos += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + pos));
        const unsigned m = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(v, newline)));
        if (m != 0) return pos + std::size_t(std::countr_zero(m)) / 2;
    }
#endif
    // Finishes the fewer than eight units left by the vector loop, or the whole text without SSE2.
    for (; pos < n; ++pos)
        if (p[pos] == u'\n') return pos;
    return std::u16string_view::npos;
}

// A run's length and record, for stored runs and for the (length, record)
// pairs of a new text.
template <typename Run>
uint64_t lengthOf(const Run& r) {
    return r.length;
}
// These overloads let RunCursor and appendRun treat stored Run values and the (length, record)
// pairs of NewRuns alike.
inline uint64_t lengthOf(const std::pair<uint64_t, AttributesPtr>& r) {
    return r.first;
}
template <typename Run>
const AttributesPtr& recordOf(const Run& r) {
    return r.attributes;
}
inline const AttributesPtr& recordOf(const std::pair<uint64_t, AttributesPtr>& r) {
    return r.second;
}
template <typename Run>
AttributesPtr& recordOf(Run& r) {
    return r.attributes;
}
inline AttributesPtr& recordOf(std::pair<uint64_t, AttributesPtr>& r) {
    return r.second;
}

// Deals runs out in text order to the lines a text is split into.
struct RunCursor {
    // index and used together mark a position inside the runs. Example: runs of 3 and 5 after
    // skip(4) leave index 1 and used 1.
    std::size_t index = 0;
    uint64_t used = 0; // of the run at index
    // Passes over the next `count` units.
    template <typename Runs>
    void skip(const Runs& runs, uint64_t count) {
        // Stops when the runs are used up, leaving the rest of count unconsumed without error.
        while (count > 0 && index < runs.size()) {
            const uint64_t length = lengthOf(runs[index]);
            const uint64_t n = std::min<uint64_t>(count, length - used);
            count -= n;
            used += n;
            if (used == length) {
                ++index;
                used = 0;
            }
        }
    }
    // Appends the runs of the next `count` units to `out`. From runs that are
    // not used again (`Moving`), a run's record moves to `out` with its last
    // part.
    template <bool Moving = false, typename Runs, typename Run>
    void take(Runs& runs, uint64_t count, std::vector<Run>& out) {
        while (count > 0 && index < runs.size()) {
            const uint64_t length = lengthOf(runs[index]);
            const uint64_t n = std::min<uint64_t>(count, length - used);
            // Only the final slice of a run may take its record by move, since earlier slices of
            // that run still read it; without Moving every slice copies.
            if (Moving && used + n == length)
                appendRun(out, n, std::move(recordOf(runs[index])));
            else
                appendRun(out, n, recordOf(runs[index]));
            count -= n;
            used += n;
            if (used == length) {
                ++index;
                used = 0;
            }
        }
    }
};

// The parts of a packed line: a header word (text length, run count, a flag
// for UTF-16 text), a word a run (its length, and the number of its record in
// the store's block), the text.
class PackedView {
public:
    explicit PackedView(const uint64_t* words) : words_(words) {}
    uint32_t textLength() const { return uint32_t(words_[0]); }
    // Bit 63 of the header is the wide flag, so the run count takes bits 32 to 62.
    uint32_t runCount() const { return uint32_t(words_[0] >> 32) & 0x7FFFFFFF; }
    bool wide() const { return words_[0] >> 63; }
    const RellumAttributes* record(uint32_t k) const {
        return static_cast<const RellumAttributes*>(keptRecord(k).get());
    }
    AttributesPtr recordPtr(uint32_t k) const {
        return std::static_pointer_cast<const RellumAttributes>(keptRecord(k));
    }
    // The low 32 bits of run word k hold its length and the high 32 its record number.
    uint32_t length(uint32_t k) const { return uint32_t(words_[1 + k]); }
    // Narrow text holds one byte a unit, which pack chooses only when no unit exceeds 0xFF; wide
    // units are read through memcpy rather than a char16_t access through the byte pointer.
    char16_t unit(std::size_t i) const {
        if (!wide()) return char16_t(text()[i]);
        char16_t c;
        std::memcpy(&c, text() + 2 * i, 2);
        return c;
    }
    // The text starts right after the header word and the run words.
    const unsigned char* text() const {
        return reinterpret_cast<const unsigned char*>(words_ + 1 + std::size_t(runCount()));
    }

    static uint64_t runWord(uint32_t length, uint32_t number) { return length | uint64_t(number) << 32; }
    // Example: 3 runs and 10 narrow units take 1 + 3 + (10 + 7) / 8 = 6 words; wide, the text
    // takes (20 + 7) / 8 = 3 words, so 7 in all.
    static std::size_t words(std::size_t runs, std::size_t textLength, bool wide) {
        return 1 + runs + (textLength * (wide ? 2 : 1) + 7) / 8;
    }

private:
    // The record number is resolved by the store together with the address of this line's own
    // block.
    const std::shared_ptr<const void>& keptRecord(uint32_t k) const {
        return RellumPackedStore::kept(reinterpret_cast<const uint32_t*>(words_),
                                       uint32_t(words_[1 + k] >> 32));
    }
    const uint64_t* words_;
};

} // namespace

// A packed block goes back to the store it was allocated from, in 32-bit units, rather than to
// delete.
void RellumTextStorage::PackedDeleter::operator()(uint64_t* words) const {
    RellumPackedStore::release(reinterpret_cast<uint32_t*>(words));
}

// A packed line's length comes from its header word, so it is not unpacked.
uint64_t RellumTextStorage::textLength(const Line& line) {
    return line.packed ? PackedView(line.packed.get()).textLength() : line.text.size();
}

// Lets callers exclude a line's own terminator from its content range.
bool RellumTextStorage::endsWithNewline(const Line& line) {
    if (!line.packed) return !line.text.empty() && line.text.back() == u'\n';
    const PackedView v(line.packed.get());
    return v.textLength() > 0 && v.unit(v.textLength() - 1) == u'\n';
}

// A from past the end yields nothing and count is clipped to the line's end, so UINT64_MAX asks
// for the rest of the line. Narrow packed text is widened a byte at a time.
void RellumTextStorage::appendText(const Line& line, std::u16string& out, uint64_t from, uint64_t count) {
    const uint64_t length = textLength(line);
    if (from >= length) return;
    count = std::min(count, length - from);
    if (!line.packed) {
        out.append(line.text, from, count);
        return;
    }
    const PackedView v(line.packed.get());
    const std::size_t o = out.size();
    out.resize(o + count);
    char16_t* p = out.data() + o;
    if (v.wide()) {
        std::memcpy(p, v.text() + 2 * from, 2 * count);
    } else {
        const unsigned char* t = v.text() + from;
        for (uint64_t i = 0; i < count; ++i)
            p[i] = t[i];
    }
}

// Replaces a line's text and runs with one block from packedStore_; a line already packed is left
// alone.
void RellumTextStorage::pack(Line& line) {
    if (line.packed) return;
    const std::size_t n = line.text.size(), runs = line.runs.size();
    // ORing every unit shows whether any exceeds 0xFF. Example: u'a' | u'é' is 0xE9, so narrow,
    // while one u'€' (0x20AC) makes the line wide.
    char16_t bits = 0; // every unit's bits: above 0xFF when any unit is
    for (char16_t c : line.text)
        bits |= c;
    const bool wide = bits > 0xFF;
    const std::size_t words = PackedView::words(runs, n, wide);
    // allocate counts 32-bit units, hence twice the word count.
    uint32_t* room = packedStore_.allocate(2 * words);
    uint64_t* words64 = reinterpret_cast<uint64_t*>(room);
    // The block is owned at once, so PackedDeleter returns it to the store if a later step throws.
    PackedPtr packed(words64);
    // Zeroing the last word first clears the padding bytes the text copy does not reach.
    words64[words - 1] = 0; // the padding after the text
    words64[0] = uint64_t(n) | uint64_t(runs) << 32 | uint64_t(wide) << 63;
    for (std::size_t k = 0; k < runs; ++k) {
        Run& r = line.runs[k];
        // keep registers the record with this block and returns the number that PackedView reads
        // back.
        words64[1 + k] = PackedView::runWord(r.length, packedStore_.keep(room, r.attributes));
    }
    unsigned char* text = reinterpret_cast<unsigned char*>(words64 + 1 + runs);
    if (wide) {
        std::memcpy(text, line.text.data(), 2 * n);
    } else {
        for (std::size_t i = 0; i < n; ++i)
            text[i] = static_cast<unsigned char>(line.text[i]);
    }
    line.packed = std::move(packed);
    // With the text copied into the block, the line's own buffers are given up for reuse.
    recycle(line);
}

void RellumTextStorage::recycle(Line& line) {
    // The buffers serve the next new lines (a packed line's empty text has
    // no buffer of its own to give).
    if (spareTexts_.size() < kSpareBuffers && line.text.capacity() > std::u16string().capacity()) {
        line.text.clear();
        spareTexts_.push_back(std::move(line.text));
    }
    // Swapping with a fresh object releases any storage not kept, leaving the line's text with no
    // allocation.
    std::u16string().swap(line.text);
    if (spareRuns_.size() < kSpareBuffers && line.runs.capacity() > 0) {
        line.runs.clear();
        spareRuns_.push_back(std::move(line.runs));
    }
    std::vector<Run>().swap(line.runs);
}

// Rebuilds text and runs from the block. appendText is called while packed is still set, so it
// reads from the block; resetting packed last returns the block to the store.
void RellumTextStorage::unpack(Line& line) const {
    if (!line.packed) return;
    const PackedView v(line.packed.get());
    line.text.clear();
    appendText(line, line.text, 0, v.textLength());
    line.runs.clear();
    line.runs.reserve(v.runCount());
    for (uint32_t k = 0; k < v.runCount(); ++k)
        line.runs.push_back({v.length(k), v.recordPtr(k)});
    line.packed.reset();
}

void RellumTextStorage::packOldLines() {
    const std::size_t limit = lines_.size() > kUnpackedTail ? lines_.size() - kUnpackedTail : 0;
    for (; packedUpTo_ < limit; ++packedUpTo_)
        pack(lines_[packedUpTo_]);
}

// Starts with one empty line; lines_ is kept non-empty, which lineIndexAt relies on when it
// returns lines_.size() − 1.
RellumTextStorage::RellumTextStorage(double advance) : advance_(advance) {
    lines_.emplace_back();
}

// A new advance makes every cached widening stale, so the cache is emptied; records already stored
// keep their fonts.
void RellumTextStorage::setAdvance(double advance) {
    if (advance == advance_) return;
    advance_ = advance;
    internCache_.fill({});
}

// Reserving length_ lets the whole text be gathered with one allocation.
std::u16string RellumTextStorage::string() const {
    std::u16string out;
    out.reserve(length_);
    for (const Line& line : lines_)
        appendText(line, out, 0, UINT64_MAX);
    return out;
}

// Gathers from the line holding range.location onward until range.length units are taken; a
// location at or past the end gives an empty string.
std::u16string RellumTextStorage::substring(RellumRange range) const {
    std::u16string out;
    if (range.location >= length_) return out;
    range.length = std::min(range.length, length_ - range.location);
    std::size_t i = lineIndexAt(range.location);
    uint64_t at = range.location - startOf(lines_[i]);
    while (out.size() < range.length && i < lines_.size()) {
        appendText(lines_[i], out, at, range.length - out.size());
        at = 0;
        ++i;
    }
    return out;
}

// Any offset at or past the end maps to the last line, where appends land. Otherwise lineHint_ is
// tried before the binary search, since reads and edits tend to repeat near one line.
std::size_t RellumTextStorage::lineIndexAt(uint64_t offset) const {
    if (offset >= length_) return lines_.size() - 1;
    if (lineHint_ < lines_.size()) {
        const Line& h = lines_[lineHint_];
        if (startOf(h) <= offset && offset < startOf(h) + textLength(h)) return lineHint_;
    }
    auto it = std::upper_bound(lines_.begin(), lines_.end(), offset,
                               [this](uint64_t o, const Line& l) { return o < startOf(l); });
    lineHint_ = std::size_t(it - lines_.begin()) - 1;
    return lineHint_;
}

// Moves the start of each line from fromLine on; a negative delta wraps in unsigned arithmetic to
// the same result.
void RellumTextStorage::ripple(std::size_t fromLine, int64_t delta) {
    if (delta == 0) return;
    for (std::size_t i = fromLine; i < lines_.size(); ++i)
        lines_[i].absoluteStart += uint64_t(delta);
}

// Returns the record covering index and, if asked, that run's range in storage offsets; a run's
// range stops at its line's end. Past the end the result is null.
AttributesPtr RellumTextStorage::attributesAtIndex(uint64_t index, RellumRange* effectiveRange) const {
    if (index >= length_) return nullptr;
    const Line& line = lines_[lineIndexAt(index)];
    uint64_t pos = startOf(line);
    if (line.packed) {
        const PackedView v(line.packed.get());
        for (uint32_t k = 0; k < v.runCount(); ++k) {
            const uint32_t length = v.length(k);
            if (index < pos + length) {
                if (effectiveRange) *effectiveRange = {pos, length};
                return v.recordPtr(k);
            }
            pos += length;
        }
        return nullptr;
    }
    for (const Run& r : line.runs) {
        if (index < pos + r.length) {
            if (effectiveRange) *effectiveRange = {pos, r.length};
            return r.attributes;
        }
        pos += r.length;
    }
    return nullptr;
}

// Counts runs as if neighbouring runs with one record were one, across line ends and between
// packed and unpacked lines. Example: lines with runs [A, B] and [B, C] count 3.
uint64_t RellumTextStorage::runCount() const {
    uint64_t count = 0;
    const RellumAttributes* last = nullptr;
    bool first = true;
    auto count1 = [&](const RellumAttributes* record) {
        if (first || record != last) ++count;
        first = false;
        last = record;
    };
    for (const Line& line : lines_) {
        if (line.packed) {
            const PackedView v(line.packed.get());
            for (uint32_t k = 0; k < v.runCount(); ++k)
                count1(v.record(k));
            continue;
        }
        for (const Run& r : line.runs)
            count1(r.attributes.get());
    }
    return count;
}

// Returns a record whose font has a fixed advance of advance_ times its span, copying the record
// only when the font differs. Null, fontless and zero-span records come back as they are.
AttributesPtr RellumTextStorage::widened(const AttributesPtr& attributes) {
    if (!attributes) return attributes;
    // Recently stored records by address: a terminal reuses each record for a while.
    InternedPair& slot =
        internCache_[(reinterpret_cast<uintptr_t>(attributes.get()) >> 4) % internCache_.size()];
    if (slot.in == attributes) return slot.out;
    AttributesPtr out = attributes;
    if (attributes->font() && attributes->span() > 0) {
        const double wanted = advance_ * double(attributes->span());
        // Exact comparison: a font already at the wanted advance is kept, so the record passes
        // through unchanged.
        if (attributes->font()->fixedAdvance() != wanted) {
            auto copy = std::make_shared<RellumAttributes>(*attributes);
            copy->setFont(attributes->font()->fontWithFixedAdvance(wanted));
            out = std::move(copy);
        }
    }
    slot.in = attributes;
    slot.out = out;
    return out;
}

// When the cache maps the record to itself, the caller's pointer is moved through without a count
// change; otherwise the copying overload does the work.
AttributesPtr RellumTextStorage::widened(AttributesPtr&& attributes) {
    if (attributes) {
        const InternedPair& slot =
            internCache_[(reinterpret_cast<uintptr_t>(attributes.get()) >> 4) % internCache_.size()];
        // The common case: a record stored as it is, taken without a count change.
        if (slot.in == attributes && slot.out == attributes) return std::move(attributes);
    }
    return widened(std::as_const(attributes));
}

RellumRange RellumTextStorage::dropFrontLines(RellumRange range) {
    // Dropping whole lines at the start (the oldest scrollback) costs O(1) a line.
    uint64_t dropped = 0;
    // A line's length is where the next one starts: the oldest line's own
    // words, long out of the caches, are not read.
    while (lines_.size() > 1 &&
           dropped + (lines_[1].absoluteStart - lines_[0].absoluteStart) <= range.length) {
        dropped += lines_[1].absoluteStart - lines_[0].absoluteStart;
        lines_.pop_front();
        // packedUpTo_ counts from the front, so it moves down with each dropped line.
        if (packedUpTo_ > 0) --packedUpTo_;
    }
    if (dropped == 0) return range;
    // base_ grows by what was dropped, so the remaining lines' absolute starts need no rewrite.
    base_ += dropped;
    length_ -= dropped;
    lineHint_ = 0;
    range.length -= dropped;
    droppedInBracket_ += dropped;
    // The front-drop flag keeps this edit out of firstOtherEdit_, so report can still show the
    // text after the drop as unchanged.
    noteEdit({0, 0}, -int64_t(dropped), true);
    return range;
}

RellumRange RellumTextStorage::lineRange(uint64_t line) const {
    // The range excludes the line's trailing newline; an index past the last line gives an empty
    // range at the end of the text.
    if (line >= lines_.size()) return {length_, 0};
    const Line& l = lines_[line];
    return {startOf(l), textLength(l) - (endsWithNewline(l) ? 1 : 0)};
}

void RellumTextStorage::replaceCharactersInRange(RellumRange range, std::u16string_view string) {
    // A pure deletion from offset 0 first drops whole lines cheaply; only the remainder, if any,
    // is spliced.
    if (range.location == 0 && string.empty() && range.length > 0) {
        range = dropFrontLines({0, std::min(range.length, length_)});
        if (range.length == 0) return;
    }
    // New text takes the record of the first replaced unit, or, for an insertion, that of the unit
    // before it. Example: inserting at 4 takes the record at 3, while replacing from 4 takes the
    // record at 4; empty storage gives null.
    AttributesPtr fallback;
    if (length_ > 0) {
        const uint64_t at = std::min<uint64_t>(range.location, length_);
        fallback = attributesAtIndex(range.length > 0 && at < length_ ? at : (at > 0 ? at - 1 : 0));
    }
    if (range.location > length_) range.location = length_;
    range.length = std::min(range.length, length_ - range.location);
    NewRuns insert;
    if (!string.empty()) insert.emplace_back(string.size(), fallback);
    replaceWithRuns(range, string, insert);
}

// Only each run's length is read, so the runs are taken in text order with no gaps.
void RellumTextStorage::replaceCharactersInRange(RellumRange range, const RellumAttributedString& string) {
    if (!clampAndDropFront(range, string.string)) return;
    NewRuns insert;
    insert.reserve(string.runs.size());
    for (const auto& r : string.runs)
        insert.emplace_back(r.range.length, widened(r.attributes));
    replaceWithRuns(range, string.string, insert);
}

// runs is consumed: each record is replaced by its widened form, and those are then moved into the
// storage.
void RellumTextStorage::replaceCharactersInRange(RellumRange range, std::u16string_view string,
                                                 RecordRuns& runs) {
    if (!clampAndDropFront(range, string)) return;
    for (auto& r : runs)
        r.second = widened(std::move(r.second));
    replaceWithRuns(range, string, runs);
}

// Clips the range to the text, then lets a pure deletion from offset 0 drop whole lines; false
// means nothing is left to edit.
bool RellumTextStorage::clampAndDropFront(RellumRange& range, std::u16string_view text) {
    if (range.location > length_) range.location = length_;
    range.length = std::min(range.length, length_ - range.location);
    if (range.location == 0 && text.empty() && range.length > 0) {
        range = dropFrontLines(range);
        if (range.length == 0) return false;
    }
    return true;
}

// An edit ending before the line's newline and bringing no newline splices that line alone;
// otherwise lines are rebuilt. Example: for a line "ab\n" at 0, {1,1} stays in the line while
// {1,2} reaches the newline.
void RellumTextStorage::replaceWithRuns(RellumRange range, std::u16string_view text, NewRuns& insert) {
    const std::size_t i = lineIndexAt(range.location);
    const Line& line = lines_[i];
    const uint64_t start = startOf(line);
    const uint64_t contentEnd = start + textLength(line) - (endsWithNewline(line) ? 1 : 0);
    if (range.end() <= contentEnd && findNewline(text) == std::u16string_view::npos)
        replaceInLine(i, range.location - start, range.length, text, insert);
    else
        replaceAcrossLines(range, text, insert);
    // The reported range is the new text at the edit location; the delta is the change in total
    // length.
    noteEdit({range.location, text.size()}, int64_t(text.size()) - int64_t(range.length));
}

namespace {

// Runs [at, at + length) of `runs` replaced by the runs of a new text, in
// place: only the runs around the change move, and records are moved, not
// copied (a copy is an atomic count change), so an edit of one cell in a
// line of many runs stays cheap.
template <typename Run, typename NewRuns>
void spliceRuns(std::vector<Run>& runs, uint64_t at, uint64_t length, NewRuns& insert) {
    // Finds i, the run holding offset at, and pos, its start; an offset on a boundary lands on the
    // later run.
    std::size_t i = 0;
    uint64_t pos = 0;
    while (i < runs.size() && pos + runs[i].length <= at) {
        pos += runs[i].length;
        ++i;
    }
    std::size_t count = 0; // the new runs that hold text
    for (const auto& r : insert)
        count += r.first > 0 ? 1 : 0;
    // The change lies inside one run and brings its record only: lengths change.
    if (i < runs.size() && at + length <= pos + runs[i].length &&
        (count == 0 || (count == 1 && insert.size() == 1 && insert[0].second == runs[i].attributes))) {
        const uint64_t added = count == 0 ? 0 : insert[0].first;
        runs[i].length = uint32_t(runs[i].length - length + added);
        // An emptied run is removed, and its now adjacent neighbours are joined when they share a
        // record.
        if (runs[i].length > 0) return;
        runs.erase(runs.begin() + int64_t(i));
        if (i > 0 && i < runs.size() && runs[i - 1].attributes == runs[i].attributes) {
            runs[i - 1].length += runs[i].length;
            runs.erase(runs.begin() + int64_t(i));
        }
        return;
    }
    // Split the run holding `at` so that a run starts there.
    if (i < runs.size() && pos < at) {
        Run right{uint32_t(pos + runs[i].length - at), runs[i].attributes};
        runs[i].length = uint32_t(at - pos);
        runs.insert(runs.begin() + int64_t(i) + 1, std::move(right));
        ++i;
    }
    // Runs [i, j) lie inside the replaced range; the one at j may start in it.
    std::size_t j = i;
    uint64_t q = at;
    const uint64_t cut = at + length;
    while (j < runs.size() && q + runs[j].length <= cut) {
        q += runs[j].length;
        ++j;
    }
    // The run straddling the end of the replaced range loses its overlapped part.
    if (j < runs.size() && q < cut) runs[j].length = uint32_t(runs[j].length - (cut - q));
    // Put the new runs in place of [i, j).
    std::size_t k = i;
    auto next = insert.begin();
    // Replaced slots are reused for the new runs, moving records in, so matching counts shift no
    // elements; zero-length new runs are skipped.
    for (; next != insert.end() && k < j; ++next) {
        if (next->first == 0) continue;
        runs[k].length = uint32_t(next->first);
        runs[k].attributes = std::move(next->second);
        ++k;
    }
    // With fewer new runs the unused slots are erased; with more, the rest are inserted at k.
    if (k < j) {
        runs.erase(runs.begin() + int64_t(k), runs.begin() + int64_t(j));
    } else {
        for (; next != insert.end(); ++next) {
            if (next->first == 0) continue;
            runs.insert(runs.begin() + int64_t(k), Run{uint32_t(next->first), std::move(next->second)});
            ++k;
        }
    }
    // Join equal neighbours where the new runs meet the old ones (and among
    // the new ones).
    std::size_t lo = i > 0 ? i - 1 : 0;
    const std::size_t hi = std::min(k + 1, runs.size());
    std::size_t out = lo;
    for (std::size_t r = lo + 1; r < hi; ++r) {
        if (runs[r].attributes == runs[out].attributes) {
            runs[out].length += runs[r].length;
        } else if (++out != r) {
            runs[out] = std::move(runs[r]);
        }
    }
    // Removes the slots emptied by joining within [lo, hi).
    if (hi > lo && out + 1 < hi) runs.erase(runs.begin() + int64_t(out) + 1, runs.begin() + int64_t(hi));
}

} // namespace

void RellumTextStorage::replaceInLine(std::size_t lineIndex, uint64_t at, uint64_t length,
                                      std::u16string_view text, NewRuns& insert) {
    Line& line = lines_[lineIndex];
    // Edits need the plain form; a line under packedUpTo_ is packed again below.
    unpack(line);
    // The common case, text appended at the end of a line.
    if (length == 0 && at == line.text.size() && (line.text.empty() || line.text.back() != u'\n')) {
        line.text.append(text);
        for (auto& r : insert)
            appendRun(line.runs, r.first, std::move(r.second));
    } else {
        line.text.replace(at, length, text);
        spliceRuns(line.runs, at, length, insert);
    }
    if (lineIndex < packedUpTo_) pack(line);
    const int64_t delta = int64_t(text.size()) - int64_t(length);
    length_ = uint64_t(int64_t(length_) + delta);
    // Only the following lines shift, by delta.
    ripple(lineIndex + 1, delta);
}

void RellumTextStorage::replaceAcrossLines(RellumRange range, std::u16string_view text, NewRuns& insert) {
    const std::size_t first = lineIndexAt(range.location);
    // A range reaching the end of the text is taken to end in the last line.
    std::size_t last = range.end() >= length_ ? lines_.size() - 1 : lineIndexAt(range.end());
    // A range ending right after a "\n" ends in the line that follows.
    const uint64_t firstStart = startOf(lines_[first]);
    // An edit in the last line running to the end goes to appendToLastLine, which grows new lines
    // without the joined scratch line.
    if (first == lines_.size() - 1 && range.end() == length_) {
        appendToLastLine(range.location - firstStart, text, insert);
        return;
    }

    // The affected lines as one piece: what the first line keeps before the
    // change, the new text, what the last line keeps after it. The lines in
    // between go whole, so they are never copied.
    Line& head = lines_[first];
    Line& tail = lines_[last];
    unpack(head);
    unpack(tail);
    // at indexes the head line and cut the tail line, where kept text resumes; head and tail may
    // be one line, which is read before anything changes.
    const uint64_t at = range.location - firstStart;
    const uint64_t cut = range.end() - startOf(tail);
    // The scratch lines are members, so their capacity serves later edits.
    Line& joined = joinedScratch_;
    joined.text.clear();
    joined.runs.clear();
    joined.text.reserve(at + text.size() + (tail.text.size() - cut));
    joined.text.append(head.text, 0, at);
    joined.text.append(text);
    joined.text.append(tail.text, cut, std::u16string::npos);
    RunCursor keep;
    // Runs follow the text's three parts: the head's first at units, the new runs, then the tail's
    // runs from cut on.
    keep.take(head.runs, at, joined.runs);
    for (auto& r : insert)
        appendRun(joined.runs, r.first, std::move(r.second));
    RunCursor rest;
    rest.skip(tail.runs, cut);
    rest.take(tail.runs, tail.text.size() - cut, joined.runs);

    // Split again after each "\n".
    std::vector<Line>& pieces = piecesScratch_;
    pieces.clear();
    std::size_t pos = 0;
    RunCursor cursor;
    uint64_t absolute = lines_[first].absoluteStart;
    while (true) {
        const std::size_t nl = findNewline(joined.text, pos);
        const std::size_t end = nl == std::u16string::npos ? joined.text.size() : nl + 1;
        Line piece = newLine(absolute);
        piece.text.assign(joined.text, pos, end - pos);
        // Records are moved out of joined.runs, which is cleared before its next use.
        cursor.take<true>(joined.runs, end - pos, piece.runs);
        absolute += piece.text.size();
        pieces.push_back(std::move(piece));
        if (nl == std::u16string::npos) break;
        pos = end;
        // Text after the last "\n" of the piece (possibly empty) forms the
        // next line only when the joined lines ran on past it: the last line
        // of the storage, or a piece not ending the joined text.
        if (pos == joined.text.size() && last + 1 < lines_.size()) break;
    }
    const int64_t delta = int64_t(text.size()) - int64_t(range.length);
    // The replaced lines' buffers go to the spare lists before erasing, and the pieces are moved
    // into their place.
    for (std::size_t i = first; i <= last; ++i)
        recycle(lines_[i]);
    lines_.erase(lines_.begin() + int64_t(first), lines_.begin() + int64_t(last) + 1);
    lines_.insert(lines_.begin() + int64_t(first), std::make_move_iterator(pieces.begin()),
                  std::make_move_iterator(pieces.end()));
    const std::size_t added = pieces.size();
    pieces.clear();
    // A huge replacement's buffer is not kept.
    if (joined.text.capacity() > 65536) joined = Line();
    length_ = uint64_t(int64_t(length_) + delta);
    // The pieces got their starts from absolute; the lines after them shift by delta.
    ripple(first + added, delta);
    lineHint_ = first;
    if (lines_.empty()) lines_.emplace_back();
    // The pieces are new unpacked lines, so packing restarts at first and packs any lying far
    // enough from the end.
    packedUpTo_ = std::min(packedUpTo_, first);
    packOldLines();
}

// Takes spare text and runs buffers when there are some, reusing capacity that recycle gave back.
RellumTextStorage::Line RellumTextStorage::newLine(uint64_t absoluteStart) {
    Line line;
    line.absoluteStart = absoluteStart;
    if (!spareTexts_.empty()) {
        line.text = std::move(spareTexts_.back());
        spareTexts_.pop_back();
    }
    if (!spareRuns_.empty()) {
        line.runs = std::move(spareRuns_.back());
        spareRuns_.pop_back();
    }
    return line;
}

void RellumTextStorage::appendToLastLine(uint64_t at, std::u16string_view text, NewRuns& insert) {
    Line* line = &lines_.back();
    unpack(*line);
    // The whole cut tail counts as removed, since the edit runs to the end of the text.
    const int64_t delta = int64_t(text.size()) - int64_t(line->text.size() - at);
    // Cut the line at `at`.
    line->text.resize(at);
    uint64_t kept = 0;
    std::size_t r = 0;
    // Keeps the runs up to at, shortening the one crossing it. Example: runs of 4 and 6 cut at 7
    // keep 4 and 3.
    for (; r < line->runs.size() && kept < at; ++r) {
        if (kept + line->runs[r].length > at) line->runs[r].length = uint32_t(at - kept);
        kept += line->runs[r].length;
    }
    line->runs.erase(line->runs.begin() + int64_t(r), line->runs.end());
    // The new text, a line after each "\n"; the last line never ends with one.
    std::size_t pos = 0;
    std::size_t nl = findNewline(text);
    RunCursor cursor;
    while (true) {
        const std::size_t end = nl == std::u16string_view::npos ? text.size() : nl + 1;
        line->text.append(text.substr(pos, end - pos));
        cursor.take<true>(insert, end - pos, line->runs);
        if (nl == std::u16string_view::npos) break;
        pos = end;
        // The next line starts where this one ends, its newline included.
        const uint64_t next = line->absoluteStart + line->text.size();
        // Lines far enough from the end are packed as the text goes on, so
        // their buffers serve the lines that follow.
        packOldLines();
        // line is re-pointed at the new last line for the next piece.
        lines_.push_back(newLine(next));
        line = &lines_.back();
        nl = findNewline(text, pos);
        // Reserves room for the next piece's text up to and including its newline.
        line->text.reserve((nl == std::u16string_view::npos ? text.size() : nl + 1) - pos);
    }
    length_ = uint64_t(int64_t(length_) + delta);
    packOldLines();
}

void RellumTextStorage::setAttributes(AttributesPtr attributes, RellumRange range) {
    // Every record in range becomes this one record, through transformAttributes.
    transformAttributes(range, [&](const AttributesPtr&) { return attributes; });
}

void RellumTextStorage::transformAttributes(
    RellumRange range, const std::function<AttributesPtr(const AttributesPtr&)>& transform) {
    if (range.location >= length_ || range.length == 0) return;
    range.length = std::min(range.length, length_ - range.location);
    // The transform runs once per distinct record; the memo reuses its result, and only changed
    // results are widened.
    std::unordered_map<const RellumAttributes*, AttributesPtr> memo;
    auto map = [&](const AttributesPtr& in) -> AttributesPtr {
        auto it = memo.find(in.get());
        if (it != memo.end()) return it->second;
        AttributesPtr out = transform(in);
        if (out != in) out = widened(out);
        memo.emplace(in.get(), out);
        return out;
    };
    for (std::size_t i = lineIndexAt(range.location); i < lines_.size(); ++i) {
        Line& line = lines_[i];
        const uint64_t start = startOf(line);
        if (start >= range.end()) break;
        const uint64_t from = range.location > start ? range.location - start : 0;
        const uint64_t to = std::min<uint64_t>(textLength(line), range.end() - start);
        bool changes = false;
        uint64_t pos = 0;
        // A packed line is scanned in place and unpacked only if some record in range would
        // change.
        if (line.packed) {
            const PackedView v(line.packed.get());
            for (uint32_t k = 0; k < v.runCount() && !changes; ++k) {
                const uint32_t length = v.length(k);
                if (pos < to && pos + length > from) {
                    const AttributesPtr record = v.recordPtr(k);
                    if (map(record) != record) changes = true;
                }
                pos += length;
            }
            if (!changes) continue;
            unpack(line);
        } else {
            for (const Run& r : line.runs) {
                if (pos < to && pos + r.length > from && map(r.attributes) != r.attributes) changes = true;
                pos += r.length;
            }
            if (!changes) continue;
        }
        // Parts of runs outside [from, to) keep their record and the part inside takes the mapped
        // one; appendRun joins neighbours that end up equal.
        std::vector<Run> out;
        out.reserve(line.runs.size() + 2);
        pos = 0;
        for (const Run& r : line.runs) {
            const uint64_t rs = pos, re = pos + r.length;
            pos = re;
            if (re <= from || rs >= to) {
                appendRun(out, r.length, r.attributes);
                continue;
            }
            if (rs < from) appendRun(out, from - rs, r.attributes);
            appendRun(out, std::min(re, to) - std::max(rs, from), map(r.attributes));
            if (re > to) appendRun(out, re - to, r.attributes);
        }
        line.runs = std::move(out);
        if (i < packedUpTo_) pack(line);
    }
    // Lengths never change here, so the delta is 0; with no bracket and no observer nothing is
    // noted.
    if (editingDepth_ > 0 || observer_) noteEdit(range, 0);
}

void RellumTextStorage::beginEditing() {
    ++editingDepth_;
}

void RellumTextStorage::endEditing() {
    // Only the outermost endEditing reports, and only after a noted edit; a call at depth 0 does
    // nothing.
    if (editingDepth_ == 0) return;
    if (--editingDepth_ > 0 || !edited_) return;
    edited_ = false;
    const RellumRange range = editedRange_;
    const int64_t delta = changeInLength_;
    editedRange_ = {};
    changeInLength_ = 0;
    report(range, delta);
}

void RellumTextStorage::report(RellumRange editedRange, int64_t changeInLength) {
    reportedDrop_.dropped = droppedInBracket_;
    // unchangedEnd is the offset, after any drop, before which no other edit happened: the whole
    // text when only front drops were noted, else firstOtherEdit_ made relative to base_, or 0 if
    // that lies in dropped text.
    reportedDrop_.unchangedEnd = firstOtherEdit_ == UINT64_MAX ? length_
                                 : firstOtherEdit_ > base_     ? firstOtherEdit_ - base_
                                                               : 0;
    droppedInBracket_ = 0;
    firstOtherEdit_ = UINT64_MAX;
    // reportedDrop_ holds the drop details only during the observer's call and is cleared after
    // it.
    if (observer_) observer_(editedRange, changeInLength);
    reportedDrop_ = {};
}

void RellumTextStorage::noteEdit(RellumRange editedRange, int64_t changeInLength, bool frontDrop) {
    // firstOtherEdit_ is kept with base_ added, so later front drops do not move it.
    if (!frontDrop) firstOtherEdit_ = std::min(firstOtherEdit_, editedRange.location + base_);
    if (editingDepth_ == 0) {
        report(editedRange, changeInLength);
        return;
    }
    if (!edited_) {
        edited_ = true;
        editedRange_ = editedRange;
    } else {
        // The union, in the newest text's offsets: the earlier range's ends
        // move with the text around this edit; an end inside the replaced
        // text moves to the edge of the new text.
        const uint64_t loc = editedRange.location, newEnd = editedRange.end();
        // Example: noted {2,3}, then an edit {0,1} inserting one unit (delta +1): oldEnd is 0, so
        // start 2 moves to 3 and end 5 to 6, giving {0,6}.
        const uint64_t oldEnd = uint64_t(int64_t(newEnd) - changeInLength);
        auto moved = [&](uint64_t p, bool isEnd) -> uint64_t {
            if (p < loc || (p == loc && isEnd)) return p;
            if (p >= oldEnd) return uint64_t(int64_t(p) + changeInLength);
            return isEnd ? newEnd : loc;
        };
        const uint64_t start = std::min(moved(editedRange_.location, false), loc);
        uint64_t end = std::max(moved(editedRange_.end(), true), newEnd);
        end = std::min<uint64_t>(std::max(end, start), length_);
        editedRange_ = {start, end - start};
    }
    changeInLength_ += changeInLength;
}

void rellum_replaceForegroundColor(RellumTextStorage& storage, const RellumColor& oldColor,
                                   const RellumColor& newColor) {
    // Each record with oldColor as its foreground is copied once with newColor, and runs sharing
    // it share the copy through the memo.
    storage.transformAttributes({0, storage.length()}, [&](const AttributesPtr& a) -> AttributesPtr {
        if (!a || !a->foregroundColor() || !(*a->foregroundColor() == oldColor)) return a;
        auto copy = std::make_shared<RellumAttributes>(*a);
        copy->setForegroundColor(newColor);
        return copy;
    });
}

void rellum_useFont(RellumTextStorage& storage, std::shared_ptr<const RellumFont> font,
                    std::string_view attributeKey) {
    // Each record with the attributeKey flag gets the new font, and transformAttributes then
    // widens the result to the storage's advance.
    storage.transformAttributes({0, storage.length()}, [&](const AttributesPtr& a) -> AttributesPtr {
        if (!a || !a->boolForKey(attributeKey)) return a;
        auto copy = std::make_shared<RellumAttributes>(*a);
        copy->setFont(font);
        return copy;
    });
}
