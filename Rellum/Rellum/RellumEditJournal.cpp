#include "Rellum/RellumEditJournal.h"

#include "Foundation/Assert.h"
#include "Rellum/RellumElements.h"

#include <algorithm>
#include <optional>

// The edit journal: the grids' text changes become pending edits of their
// storages (merged where they meet), changed lines wait in shadows, and the
// main thread applies the edits in order.

RellumEditJournal::RellumEditJournal(Owner& owner) : owner_(owner) {}

namespace {

// Runs a pooled edit may keep room for (with kPooledTextLimit, the pool stays
// within about a megabyte).
constexpr std::size_t kPooledRunLimit = 1024;

// Buffers of long edits kept for later ones.
constexpr std::size_t kSpareLongBuffers = 3;

// Keeps `buffer` (emptied) among the `spares` when it holds more than
// `floor`, as one of the kSpareLongBuffers largest; a smaller spare it
// displaces goes back to it.
template <typename Buffer>
void keepLargest(std::vector<Buffer>& spares, Buffer& buffer, std::size_t floor) {
    if (buffer.capacity() <= floor) return;
    buffer.clear();
    if (spares.size() < kSpareLongBuffers) {
        spares.push_back(std::move(buffer));
        buffer = Buffer();
        return;
    }
    auto smallest = std::min_element(spares.begin(), spares.end(), [](const Buffer& a, const Buffer& b) {
        return a.capacity() < b.capacity();
    });
    if (smallest->capacity() < buffer.capacity()) smallest->swap(buffer);
}

// Moves `buffer`'s contents into the largest of the `spares` when that one
// holds more.
template <typename Buffer>
void takeLargest(std::vector<Buffer>& spares, Buffer& buffer) {
    auto largest = std::max_element(spares.begin(), spares.end(), [](const Buffer& a, const Buffer& b) {
        return a.capacity() < b.capacity();
    });
    if (largest == spares.end() || largest->capacity() <= buffer.capacity()) return;
    largest->assign(buffer.begin(), buffer.end());
    buffer.swap(*largest);
    spares.erase(largest);
}

} // namespace

void RellumEditJournal::apply(Edit& edit, Records& records) {
    const std::vector<PendingRun>& runs = edit.text.runs;
    // The runs of [from, to) as (length, record): the storage takes them
    // with no attributed string built in between.
    auto recordRuns = [&](std::size_t from, std::size_t to) {
        applyRuns_.clear();
        for (std::size_t i = from; i < to; ++i) {
            if ((runs[i].rendition & 7) == kKeepRole) {
                // The attributes the storage holds there now, run by run.
                uint64_t old = edit.range.location + (runs[i].rendition >> 3);
                uint64_t left = runs[i].range.length;
                while (left > 0) {
                    RellumRange stored;
                    std::shared_ptr<const RellumAttributes> kept =
                        edit.storage->attributesAtIndex(old, &stored);
                    const uint64_t take = kept ? std::min(left, stored.end() - old) : left;
                    applyRuns_.emplace_back(take, std::move(kept));
                    old += take;
                    left -= take;
                }
                continue;
            }
            // Neighbouring runs seldom name the same number (meeting runs of
            // one number are joined), so each run looks its record up and
            // copies it once: a copy is an atomic count change, and text
            // whose cells change width every few characters brings a run
            // for each change.
            applyRuns_.emplace_back(runs[i].range.length, records.record(runs[i].rendition));
        }
    };
    const std::u16string_view text = edit.text.string;
    if (runs.size() <= kApplyPieceRuns || edit.keeps) {
        recordRuns(0, runs.size());
        edit.storage->replaceCharactersInRange(edit.range, text, applyRuns_);
    } else {
        // A long edit (the output of a whole update at the end) goes in
        // pieces: the first replaces the range, the others follow it, so the
        // records it needs at once stay few.
        uint64_t at = 0;
        for (std::size_t from = 0; from < runs.size(); from += kApplyPieceRuns) {
            const std::size_t to = std::min(runs.size(), from + kApplyPieceRuns);
            const uint64_t end = to == runs.size() ? text.size() : runs[to].range.location;
            recordRuns(from, to);
            edit.storage->replaceCharactersInRange(
                {edit.range.location + at, from == 0 ? edit.range.length : 0}, text.substr(at, end - at),
                applyRuns_);
            at = end;
        }
    }
    applyRuns_.clear();
}

void RellumEditJournal::appendBlock(std::function<void()> block) {
    flushShadows();
    Edit edit;
    edit.block = std::move(block);
    editBlocks_.push_back(std::move(edit));
    owner_.journalEditsPending();
}

RellumEditJournal::Edit& RellumEditJournal::pushEdit(RellumTextStorage* storage, RellumRange range) {
    if (editPool_.empty()) {
        editBlocks_.emplace_back();
    } else {
        editBlocks_.push_back(std::move(editPool_.back()));
        editPool_.pop_back();
    }
    Edit& edit = editBlocks_.back();
    edit.storage = storage;
    edit.range = range;
    edit.keeps = false;
    owner_.journalEditsPending();
    return edit;
}

namespace {

using PendingRun = RellumPendingRun;

// Appends a run, joining it to the last one when they share a rendition and meet.
inline void appendMovedRun(std::vector<PendingRun>& runs, uint64_t location, uint64_t length,
                           uint32_t rendition) {
    if (length == 0) return;
    if (!runs.empty() && runs.back().rendition == rendition && runs.back().range.end() == location) {
        runs.back().range.length += length;
        return;
    }
    runs.push_back({{uint32_t(location), uint32_t(length)}, rendition});
}

// dst's text [at, at + length) replaced by text, whose runs are measured
// from the start of text; dst's runs keep covering its text.
void spliceAttributed(RellumPendingText& dst, uint64_t at, uint64_t length, std::u16string_view text,
                      std::span<const PendingRun> runs) {
    std::vector<PendingRun>& out = dst.runs;
    if (at == 0 && text.empty() && length > 0 && length < dst.size()) {
        // Text leaving the front: its units and runs die where they are.
        const uint64_t cut = dst.dead + length;
        std::size_t k = dst.deadRuns;
        while (k < out.size() && out[k].range.end() <= cut)
            ++k;
        if (k < out.size() && out[k].range.location < cut) {
            out[k].range.length = uint32_t(out[k].range.end() - cut);
            out[k].range.location = uint32_t(cut);
        }
        dst.deadRuns = uint32_t(k);
        dst.dead = uint32_t(cut);
        if (dst.dead > dst.size()) dst.settle();
        return;
    }
    // A change at the front has no dead neighbours to join.
    if (at == 0) dst.settle();
    at += dst.dead;
    if (at == dst.string.size() && length == 0) {
        for (const PendingRun& r : runs)
            appendMovedRun(out, r.range.location + at, r.range.length, r.rendition);
        dst.string.append(text);
        return;
    }
    const uint64_t cut = at + length;
    const int64_t shift = int64_t(text.size()) - int64_t(length);
    // Runs [i, j) meet the change; those before stay as they are, those
    // after only move by the change in length.
    std::size_t i =
        std::size_t(std::partition_point(out.begin(), out.end(),
                                         [at](const PendingRun& r) { return r.range.end() <= at; }) -
                    out.begin());
    std::size_t j =
        std::size_t(std::partition_point(out.begin() + int64_t(i), out.end(),
                                         [cut](const PendingRun& r) { return r.range.location < cut; }) -
                    out.begin());
    thread_local std::vector<PendingRun> middle;
    middle.clear();
    if (i < j && out[i].range.location < at)
        appendMovedRun(middle, out[i].range.location, at - out[i].range.location, out[i].rendition);
    for (const PendingRun& r : runs)
        appendMovedRun(middle, r.range.location + at, r.range.length, r.rendition);
    if (i < j && out[j - 1].range.end() > cut)
        appendMovedRun(middle, uint64_t(int64_t(cut) + shift), out[j - 1].range.end() - cut,
                       out[j - 1].rendition);
    if (shift != 0) {
        // Through plain pointers: a long edit moves many runs here, and the
        // loop must not reload the vector's bounds after every store.
        const uint32_t by = uint32_t(shift);
        PendingRun* r = out.data() + j;
        PendingRun* const e = out.data() + out.size();
        // Four at a time: a change near the top of a page moves the runs of
        // every line below it.
        for (; e - r >= 4; r += 4) {
            r[0].range.location += by;
            r[1].range.location += by;
            r[2].range.location += by;
            r[3].range.location += by;
        }
        for (; r != e; ++r)
            r->range.location += by;
    }
    // Join equal neighbours.
    const std::size_t firstLive = dst.deadRuns;
    if (!middle.empty() && i > firstLive && out[i - 1].rendition == middle.front().rendition) {
        middle.front().range.location = out[i - 1].range.location;
        middle.front().range.length += out[i - 1].range.length;
        --i;
    }
    if (!middle.empty() && j < out.size() && out[j].rendition == middle.back().rendition) {
        middle.back().range.length += out[j].range.length;
        ++j;
    } else if (middle.empty() && i > firstLive && j < out.size() &&
               out[i - 1].rendition == out[j].rendition) {
        out[i - 1].range.length += out[j].range.length;
        ++j;
    }
    // One move of the runs after the change at most.
    const std::size_t common = std::min(j - i, middle.size());
    std::copy(middle.begin(), middle.begin() + int64_t(common), out.begin() + int64_t(i));
    if (middle.size() > common)
        out.insert(out.begin() + int64_t(i + common), middle.begin() + int64_t(common), middle.end());
    else
        out.erase(out.begin() + int64_t(i + common), out.begin() + int64_t(j));
    middle.clear();
    if (shift == 0)
        std::copy(text.begin(), text.end(), dst.string.begin() + int64_t(at));
    else
        dst.string.replace(at, length, text);
}

} // namespace

void RellumPendingText::settle() {
    if (dead == 0 && deadRuns == 0) return;
    string.erase(0, dead);
    runs.erase(runs.begin(), runs.begin() + deadRuns);
    for (PendingRun& run : runs)
        run.range.location -= dead;
    dead = deadRuns = 0;
}

bool RellumEditJournal::mergeEdit(Edit& into, RellumTextStorage* storage, RellumRange range,
                                  std::u16string_view text, std::span<const PendingRun> runs) {
    if (into.block || into.keeps || into.storage != storage) return false;
    const uint64_t written = into.text.size();
    if (range.location < into.range.location) {
        // A change that starts before the text this edit writes and ends in
        // it (a line leaving the top of a region, right above lines inserted
        // there): the edit takes in the characters before its range too. A
        // deletion kills units in place, however long the text after it.
        if (range.end() < into.range.location || range.end() > into.range.location + written) return false;
        const uint64_t inside = range.end() - into.range.location;
        if ((written - inside > kMergeTailLimit && !text.empty()) ||
            into.text.string.size() + text.size() > kMaxPendingUnits)
            return false;
        into.range.length += into.range.location - range.location;
        into.range.location = range.location;
        spliceAttributed(into.text, 0, inside, text, runs);
        return true;
    }
    if (range.location > into.range.location + written) return false;
    // The change starts inside (or right after) the text this edit writes: one
    // replacement does both, when the text after the change is short enough
    // to move or nothing moves (a deletion at the front, such as the oldest
    // line leaving a full scrollback once this edit wrote it, kills units in
    // place); else a change at the start of a long edit would cost the whole
    // edit each time.
    const uint64_t at = range.location - into.range.location;
    if (written - at > kMergeTailLimit && !(at == 0 && text.empty())) return false;
    if (into.text.string.size() + text.size() > kMaxPendingUnits) return false;
    const uint64_t inside = std::min(range.length, written - at);
    into.range.length += range.length - inside;
    spliceAttributed(into.text, at, inside, text, runs);
    return true;
}

bool RellumEditJournal::mergeIntoPendingEdit(RellumTextStorage* storage, RellumRange range,
                                             std::u16string_view text, std::span<const PendingRun> runs) {
    // A change wholly before an edit's range commutes with it, so it may join
    // an edit before that one (a cursor moved up the page, the oldest lines
    // leaving the scrollback while new lines are written at the end); the
    // edits it passed then move by its change in length.
    const std::size_t merged = findPendingEdit(
        storage, range, [&](Edit& edit) { return mergeEdit(edit, storage, range, text, runs); });
    if (merged == SIZE_MAX) return false;
    moveEditsAfter(merged, storage, int64_t(text.size()) - int64_t(range.length));
    return true;
}

template <typename Take>
std::size_t RellumEditJournal::findPendingEdit(RellumTextStorage* storage, RellumRange range, Take take) {
    std::size_t k = editBlocks_.size();
    for (std::size_t tried = 0; k > 0 && tried < kMergeLookBack; ++tried, --k) {
        Edit& edit = editBlocks_[k - 1];
        if (edit.block) return SIZE_MAX;
        if (edit.storage != storage) continue;
        if (take(edit)) return k - 1;
        if (range.end() > edit.range.location) return SIZE_MAX;
    }
    return SIZE_MAX;
}

void RellumEditJournal::moveEditsAfter(std::size_t index, RellumTextStorage* storage, int64_t delta) {
    if (delta == 0) return;
    for (std::size_t j = index + 1; j < editBlocks_.size(); ++j)
        if (editBlocks_[j].storage == storage)
            editBlocks_[j].range.location = uint64_t(int64_t(editBlocks_[j].range.location) + delta);
}

void RellumEditJournal::appendEdit(RellumTextStorage* storage, RellumRange range, PendingText&& text) {
    if (!holdShadows_) flushShadows();
    if (mergeIntoPendingEdit(storage, range, text.string, text.runs)) return;
    const bool deletion = text.string.empty();
    pushEdit(storage, range).text = std::move(text);
    if (deletion) sinkLastDeletion();
}

void RellumEditJournal::sinkLastDeletion() {
    const std::size_t last = editBlocks_.size() - 1;
    const Edit& deletion = editBlocks_[last];
    std::size_t k = last;
    for (std::size_t tried = 0; k > 0 && tried < kMergeLookBack; ++tried, --k) {
        const Edit& edit = editBlocks_[k - 1];
        if (edit.block || (edit.storage == deletion.storage && deletion.range.end() > edit.range.location))
            break;
    }
    if (k == last) return;
    for (std::size_t j = k; j < last; ++j)
        if (editBlocks_[j].storage == deletion.storage)
            editBlocks_[j].range.location -= deletion.range.length;
    std::rotate(editBlocks_.begin() + int64_t(k), editBlocks_.begin() + int64_t(last), editBlocks_.end());
}

// ---- Grid delegate ----

namespace {

bool isLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

char32_t codePointAt(std::u16string_view s, std::size_t i, std::size_t* length) {
    const char32_t c = s[i];
    *length = 1;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && isLowSurrogate(s[i + 1])) {
        *length = 2;
        return 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
    }
    return c;
}

// A range widened to whole composed character sequences: a base with the
// marks after it, surrogate pairs kept together.
RellumRange composedRange(std::u16string_view s, RellumRange r) {
    uint64_t start = std::min<uint64_t>(r.location, s.size());
    uint64_t end = std::min<uint64_t>(r.end(), s.size());
    std::size_t len = 0;
    while (start > 0 && start < s.size() &&
           (isLowSurrogate(s[start]) || RellumIsMarkCodePoint(codePointAt(s, start, &len))))
        --start;
    while (end < s.size()) {
        if (isLowSurrogate(s[end])) {
            ++end;
            continue;
        }
        if (!RellumIsMarkCodePoint(codePointAt(s, end, &len))) break;
        end += len;
    }
    return {start, end - start};
}

bool hasIndexes(const RellumIndexSet* set) {
    return set && !set->empty();
}

// The one role of every character of a text of n units when it has one:
// Text for plain text, Void for erased cells alone (an erase in line).
std::optional<RellumCellRole> uniformRole(uint64_t n, const RellumIndexSet* wideIndexes,
                                          const RellumIndexSet* voidIndexes, const RellumIndexSet* tabIndexes,
                                          const RellumIndexSet* combiningIndexes) {
    if (hasIndexes(wideIndexes) || hasIndexes(tabIndexes) || hasIndexes(combiningIndexes))
        return std::nullopt;
    if (!hasIndexes(voidIndexes)) return RellumCellRole::Text;
    const auto& ranges = voidIndexes->ranges();
    if (ranges.size() == 1 && ranges[0].location == 0 && ranges[0].length >= n) return RellumCellRole::Void;
    return std::nullopt;
}

} // namespace

void RellumEditJournal::computeRoles(std::u16string_view string, const RellumIndexSet* wideIndexes,
                                     const RellumIndexSet* voidIndexes, const RellumIndexSet* tabIndexes,
                                     const RellumIndexSet* combiningIndexes) {
    // Later roles win: wide, then void, then tab (each widened to whole
    // composed sequences), then combining marks.
    const uint64_t n = string.size();
    textRoles_.assign(n, uint8_t(RellumCellRole::Text));
    auto mark = [&](const RellumIndexSet* set, RellumCellRole role, bool widen) {
        if (!hasIndexes(set)) return;
        for (RellumRange r : set->ranges()) {
            if (widen) r = composedRange(string, r);
            const uint64_t end = std::min<uint64_t>(r.end(), n);
            for (uint64_t i = std::min<uint64_t>(r.location, n); i < end; ++i)
                textRoles_[i] = uint8_t(role);
        }
    };
    mark(wideIndexes, RellumCellRole::Wide, true);
    mark(voidIndexes, RellumCellRole::Void, true);
    mark(tabIndexes, RellumCellRole::Tab, true);
    mark(combiningIndexes, RellumCellRole::Combining, false);
}

void RellumEditJournal::appendAttributedText(PendingText& out, std::u16string_view string,
                                             const RellumIndexSet* wideIndexes,
                                             const RellumIndexSet* voidIndexes,
                                             const RellumIndexSet* tabIndexes,
                                             const RellumIndexSet* combiningIndexes) {
    const uint64_t base = out.string.size();
    const uint64_t n = string.size();
    out.string.append(string);
    if (n == 0) return;
    // A run for each stretch of characters with the same number (only the
    // first may join the run before: the others follow a different number).
    auto appendRunsOf = [&](auto numberAt) {
        uint64_t start = 0;
        uint32_t number = numberAt(0);
        bool first = true;
        for (uint64_t i = 1; i < n; ++i) {
            const uint32_t next = numberAt(i);
            if (next == number) continue;
            if (first)
                appendMovedRun(out.runs, base + start, i - start, number);
            else
                out.runs.push_back({{uint32_t(base + start), uint32_t(i - start)}, number});
            first = false;
            start = i;
            number = next;
        }
        if (first)
            appendMovedRun(out.runs, base + start, n - start, number);
        else
            out.runs.push_back({{uint32_t(base + start), uint32_t(n - start)}, number});
    };
    if (heldCodes_) {
        // Held text: each character in the rendition it was written in.
        appendRunsOf([&](uint64_t i) { return heldCodes_[i]; });
        return;
    }
    if (const auto role = uniformRole(n, wideIndexes, voidIndexes, tabIndexes, combiningIndexes)) {
        appendMovedRun(out.runs, base, n, owner_.journalRenditionNumber(*role));
        return;
    }
    computeRoles(string, wideIndexes, voidIndexes, tabIndexes, combiningIndexes);
    const uint32_t text = owner_.journalRenditionNumber(RellumCellRole::Text) & ~uint32_t(7);
    appendRunsOf([&](uint64_t i) { return text | textRoles_[i]; });
}

RellumEditJournal::LineShadow* RellumEditJournal::shadowOf(const RellumLine* line) {
    // A changed line carries its shadow's index + 1.
    const uint32_t mark = line->delegateMark();
    if (mark == 0 || mark > shadows_.size() || shadows_[mark - 1].line != line) return nullptr;
    return &shadows_[mark - 1];
}

void RellumEditJournal::shadowChange(RellumGrid& grid, LineShadow* shadow, RellumRange range,
                                     std::u16string_view string, const RellumIndexSet* wideIndexes,
                                     const RellumIndexSet* voidIndexes, const RellumIndexSet* tabIndexes,
                                     const RellumIndexSet* combiningIndexes) {
    const RellumLine* line = grid.changingLine();
    if (!shadow) {
        if (spareShadows_.empty()) {
            shadows_.emplace_back();
        } else {
            shadows_.push_back(std::move(spareShadows_.back()));
            spareShadows_.pop_back();
        }
        shadow = &shadows_.back();
        line->setDelegateMark(uint32_t(shadows_.size()));
        shadow->grid = &grid;
        shadow->line = line;
        shadow->from = shadow->oldEnd = range.location - grid.changingLineOrigin();
        shadow->codes.clear();
        owner_.journalEditsPending();
    }
    std::vector<uint32_t>& codes = shadow->codes;
    const uint64_t at = range.location - grid.changingLineOrigin();
    const uint64_t n = string.size();
    const bool wasShifted = codes.size() != shadow->oldEnd - shadow->from;
    // The span grows to take the change in: characters before it are where
    // they were, those after it have moved by the span's change in length.
    if (at < shadow->from) {
        codes.insert(codes.begin(), shadow->from - at, 0u);
        for (uint64_t p = at; p < shadow->from; ++p)
            codes[p - at] = kKeepRole | uint32_t(p << 3);
        shadow->from = at;
    }
    const uint64_t spanEnd = shadow->from + codes.size();
    if (at + range.length > spanEnd) {
        const uint64_t more = at + range.length - spanEnd;
        const std::size_t end = codes.size();
        codes.resize(end + more);
        uint32_t* kept = codes.data() + end;
        for (uint64_t k = 0; k < more; ++k)
            kept[k] = kKeepRole | uint32_t((shadow->oldEnd + k) << 3);
        shadow->oldEnd += more;
    }
    const uint64_t in = at - shadow->from;
    if (n > range.length)
        codes.insert(codes.begin() + int64_t(in + range.length), n - range.length, 0u);
    else if (n < range.length)
        codes.erase(codes.begin() + int64_t(in + n), codes.begin() + int64_t(in + range.length));
    const bool shifted = codes.size() != shadow->oldEnd - shadow->from;
    if (shifted != wasShifted) shiftedShadows_ += shifted ? 1 : -1;
    writeCodes(codes.data() + in, string, wideIndexes, voidIndexes, tabIndexes, combiningIndexes);
}

void RellumEditJournal::writeUniformCodes(uint32_t* out, uint64_t n, RellumCellRole role) {
    if (heldCodes_)
        std::copy(heldCodes_, heldCodes_ + n, out);
    else
        std::fill(out, out + n, owner_.journalRenditionNumber(role));
}

void RellumEditJournal::writeCodes(uint32_t* out, std::u16string_view string,
                                   const RellumIndexSet* wideIndexes, const RellumIndexSet* voidIndexes,
                                   const RellumIndexSet* tabIndexes, const RellumIndexSet* combiningIndexes) {
    const uint64_t n = string.size();
    if (n == 0) return;
    if (heldCodes_) {
        writeUniformCodes(out, n, RellumCellRole::Text); // the held text's own
        return;
    }
    if (const auto role = uniformRole(n, wideIndexes, voidIndexes, tabIndexes, combiningIndexes)) {
        writeUniformCodes(out, n, *role);
        return;
    }
    computeRoles(string, wideIndexes, voidIndexes, tabIndexes, combiningIndexes);
    const uint32_t text = owner_.journalRenditionNumber(RellumCellRole::Text) & ~uint32_t(7);
    for (uint64_t i = 0; i < n; ++i)
        out[i] = text | textRoles_[i];
}

void RellumEditJournal::releaseShadow(LineShadow& shadow) {
    shadow.line->setDelegateMark(0);
    shadow.codes.clear();
    shadow.line = nullptr;
    if (spareShadows_.size() < 64) spareShadows_.push_back(std::move(shadow));
}

void RellumEditJournal::flushShadowsSlow() {
    std::vector<LineShadow> shadows;
    shadows.swap(shadows_);
    shiftedShadows_ = 0;
    flushShadowList(shadows);
    shadows.clear();
    if (shadows_.empty()) shadows_.swap(shadows); // keep the capacity
}

void RellumEditJournal::willCycleLines(const RellumGrid& grid, uint64_t first, uint64_t last) {
    if (shadows_.empty()) return;
    if (shiftedShadows_ != 0) {
        flushShadowsSlow();
        return;
    }
    const uint64_t from = grid.storageOriginOfLine(grid.lineAtIndex(first));
    const uint64_t to = grid.storageOriginOfLine(grid.lineAtIndex(last));
    std::size_t kept = 0;
    for (std::size_t i = 0; i < shadows_.size(); ++i) {
        LineShadow& shadow = shadows_[i];
        const uint64_t origin = shadow.grid->storageOriginOfLine(*shadow.line);
        if (shadow.grid == &grid && origin >= from && origin <= to) {
            cycledShadows_.push_back(std::move(shadow));
            continue;
        }
        if (kept != i) shadows_[kept] = std::move(shadow);
        shadows_[kept].line->setDelegateMark(uint32_t(kept + 1));
        ++kept;
    }
    holdShadows_ = true;
    if (cycledShadows_.empty()) return;
    shadows_.resize(kept);
    flushShadowList(cycledShadows_);
    cycledShadows_.clear();
}

void RellumEditJournal::flushShadowList(std::vector<LineShadow>& shadows) {
    // Each storage's lines from the top: when a line's edit is applied, the
    // lines above it match the grid again, so its grid origin is its offset
    // in the storage too.
    std::sort(shadows.begin(), shadows.end(), [](const LineShadow& a, const LineShadow& b) {
        if (a.grid != b.grid) return a.grid < b.grid;
        return a.grid->storageOriginOfLine(*a.line) < b.grid->storageOriginOfLine(*b.line);
    });
    thread_local std::vector<PendingRun> runs;
    for (LineShadow& shadow : shadows) {
        RellumTextStorage* storage = owner_.journalStorageOfGrid(*shadow.grid);
        const RellumElements& cells = shadow.line->elements();
        const std::vector<uint32_t>& codes = shadow.codes;
        // The span's text: its cells alone where cells and characters coincide.
        shadowText_.clear();
        uint64_t textOrigin = 0;
        if (shadow.line->hasUnitCells() && shadow.from + codes.size() <= cells.size()) {
            textOrigin = shadow.from;
            cells.appendString(shadowText_, textOrigin, codes.size(), nullptr, nullptr, nullptr, nullptr,
                               false);
        } else {
            cells.appendString(shadowText_, 0, cells.size(), nullptr, nullptr, nullptr, nullptr, false);
        }
        ORVIK_ASSERT(shadow.from + codes.size() <= textOrigin + shadowText_.size());
        // Characters kept where they were at either end of the span are left
        // out: the edit covers what changed in between.
        const std::size_t n = codes.size();
        const uint64_t from = shadow.from;
        const uint64_t oldLength = shadow.oldEnd - from;
        std::size_t head = 0;
        while (head < n && head < oldLength && codes[head] == (kKeepRole | uint32_t((from + head) << 3)))
            ++head;
        std::size_t tail = 0;
        while (tail < n - head && tail < oldLength - head &&
               codes[n - 1 - tail] == (kKeepRole | uint32_t((shadow.oldEnd - 1 - tail) << 3)))
            ++tail;
        const uint64_t start = from + head;
        const RellumRange range{shadow.grid->storageOriginOfLine(*shadow.line) + start,
                                oldLength - head - tail};
        const std::u16string_view text =
            std::u16string_view(shadowText_).substr(start - textOrigin, n - head - tail);
        if (range.length == 0 && text.empty()) {
            releaseShadow(shadow);
            continue;
        }
        runs.clear();
        bool keeps = false;
        for (std::size_t i = head; i < n - tail;) {
            uint32_t code = codes[i];
            std::size_t j = i + 1;
            if ((code & 7) == kKeepRole) {
                // Kept characters in a row of the old line make one run.
                keeps = true;
                while (j < n - tail && codes[j] == code + uint32_t((j - i) << 3))
                    ++j;
                code -= uint32_t(start << 3); // measured from the edit's start
            } else {
                while (j < n - tail && codes[j] == code)
                    ++j;
            }
            runs.push_back({{uint32_t(i - head), uint32_t(j - i)}, code});
            i = j;
        }
        // The old text may still be in a pending edit: its runs then stand for
        // the kept characters, and the line's edit can join that one.
        if (keeps) {
            if (resolveKeptRuns(storage, range, text, runs)) {
                releaseShadow(shadow);
                continue;
            }
            keeps = std::any_of(runs.begin(), runs.end(),
                                [](const PendingRun& run) { return (run.rendition & 7) == kKeepRole; });
        }
        if (keeps || !mergeIntoPendingEdit(storage, range, text, runs)) {
            Edit& edit = pushEdit(storage, range);
            edit.keeps = keeps;
            edit.text.string.assign(text);
            edit.text.runs.assign(runs.begin(), runs.end());
        }
        releaseShadow(shadow);
    }
}

bool RellumEditJournal::resolveKeptRuns(RellumTextStorage* storage, RellumRange range,
                                        std::u16string_view text, std::vector<PendingRun>& runs) {
    // The last edit that writes the whole of the range, passing only edits
    // after it (which leave it where it is).
    const std::size_t holder = findPendingEdit(storage, range, [&](const Edit& edit) {
        return range.location >= edit.range.location && range.end() <= edit.range.location + edit.text.size();
    });
    if (holder == SIZE_MAX) return false;
    Edit& edit = editBlocks_[holder];
    edit.text.settle();
    // A line's edit that keeps characters itself can only be replaced whole.
    if (edit.keeps && (edit.range.location != range.location || edit.text.string.size() != range.length))
        return false;
    // Kept characters take the runs the holder writes there (kept ones of its
    // own move with them).
    thread_local std::vector<PendingRun> resolved;
    resolved.clear();
    const std::vector<PendingRun>& source = edit.text.runs;
    const uint64_t base = range.location - edit.range.location;
    for (const PendingRun& run : runs) {
        if ((run.rendition & 7) != kKeepRole) {
            appendMovedRun(resolved, run.range.location, run.range.length, run.rendition);
            continue;
        }
        const uint64_t from = base + (run.rendition >> 3);
        const uint64_t to = from + run.range.length;
        auto it = std::partition_point(source.begin(), source.end(),
                                       [from](const PendingRun& r) { return r.range.end() <= from; });
        for (; it != source.end() && it->range.location < to; ++it) {
            const uint64_t start = std::max<uint64_t>(from, it->range.location);
            const uint64_t end = std::min(to, it->range.end());
            uint32_t rendition = it->rendition;
            if ((rendition & 7) == kKeepRole) rendition += uint32_t((start - it->range.location) << 3);
            appendMovedRun(resolved, run.range.location + (start - from), end - start, rendition);
        }
    }
    if (!edit.keeps) {
        runs.swap(resolved);
        return false;
    }
    // The line's new text replaces the holder's: later edits move by the
    // change in length.
    edit.text.string.assign(text);
    edit.text.runs.assign(resolved.begin(), resolved.end());
    moveEditsAfter(holder, storage, int64_t(text.size()) - int64_t(range.length));
    return true;
}

RellumEditJournal::Edit* RellumEditJournal::editContinuedAt(RellumTextStorage* storage, RellumRange range,
                                                            uint64_t units) {
    if (editBlocks_.empty()) return nullptr;
    Edit& last = editBlocks_.back();
    if (last.block || last.keeps || last.storage != storage ||
        range.location != last.range.location + last.text.size() ||
        last.text.string.size() + units > kMaxPendingUnits)
        return nullptr;
    // Output at the end grows one long edit: it moves into the buffers the
    // last long edit left, rather than outgrowing buffers of its own time
    // after time (each time copying all of it into memory just mapped).
    const auto full = [&] {
        return last.text.string.size() + units > last.text.string.capacity() ||
               last.text.runs.size() + 2 > last.text.runs.capacity();
    };
    if (last.text.string.size() > kLongTextUnits && full()) {
        // Text that died at the front (output pushing out lines it wrote
        // itself) makes room first.
        if (last.text.dead > last.text.string.size() / 4 || last.text.deadRuns > last.text.runs.size() / 4)
            last.text.settle();
        if (full()) takeLongBuffers(last);
    }
    return &last;
}

void RellumEditJournal::takeLongBuffers(Edit& edit) {
    takeLargest(spareLongTexts_, edit.text.string);
    takeLargest(spareLongRuns_, edit.text.runs);
}

bool RellumEditJournal::mergeText(RellumTextStorage* storage, RellumRange range, std::u16string_view string,
                                  const RellumIndexSet* wideIndexes, const RellumIndexSet* voidIndexes,
                                  const RellumIndexSet* tabIndexes, const RellumIndexSet* combiningIndexes,
                                  bool pushUnmerged) {
    // Text in one rendition (or erased cells alone): merged straight from the
    // grid's string when it can be, without an attributed copy first.
    std::optional<RellumCellRole> uniform;
    if (!string.empty() && !heldCodes_)
        uniform = uniformRole(string.size(), wideIndexes, voidIndexes, tabIndexes, combiningIndexes);
    if (uniform) {
        const PendingRun run{{0, uint32_t(string.size())}, owner_.journalRenditionNumber(*uniform)};
        if (mergeIntoPendingEdit(storage, range, string, {&run, 1})) return true;
        if (!pushUnmerged) return false;
        Edit& edit = pushEdit(storage, range);
        edit.text.string.assign(string);
        edit.text.runs.push_back(run);
        return true;
    }
    // Built in a buffer that serves every merge (most merge, or fail and go
    // to a line's shadow).
    PendingText& text = mergeScratch_;
    text.string.clear();
    text.runs.clear();
    appendAttributedText(text, string, wideIndexes, voidIndexes, tabIndexes, combiningIndexes);
    if (mergeIntoPendingEdit(storage, range, text.string, text.runs)) return true;
    if (!pushUnmerged) return false;
    Edit& edit = pushEdit(storage, range);
    edit.text.string.assign(text.string);
    edit.text.runs.assign(text.runs.begin(), text.runs.end());
    return true;
}

void RellumEditJournal::changeText(RellumGrid& grid, RellumRange range, std::u16string_view string,
                                   const RellumIndexSet* wideIndexes, const RellumIndexSet* voidIndexes,
                                   const RellumIndexSet* tabIndexes, const RellumIndexSet* combiningIndexes) {
    const RellumLine* line = grid.changingLine();
    LineShadow* shadow = !line || shadows_.empty() ? nullptr : shadowOf(line);
    if (shadow && range.length == string.size()) {
        // The commonest change of a page drawn over and over: characters
        // written over as many within the span the line's shadow covers,
        // which only changes their numbers.
        const uint64_t at = range.location - grid.changingLineOrigin();
        if (at >= shadow->from && at + range.length <= shadow->from + shadow->codes.size()) {
            writeCodes(shadow->codes.data() + (at - shadow->from), string, wideIndexes, voidIndexes,
                       tabIndexes, combiningIndexes);
            return;
        }
    }
    RellumTextStorage* storage = owner_.journalStorageOfGrid(grid);
    if (!line) flushShadows();
    // A changed line takes the change (see LineShadow). While no changed
    // line has changed in length (the edits' offsets then still hold), text
    // that continues the last edit's text (output at the end of the page) is
    // written straight into it, a line written whole (an erase, which needs
    // nothing of its old text) becomes an edit at once, and text added at the
    // end of a line joins the edit that wrote the line when there is one (a
    // line scrolled into a region). Anything else in a line makes the line a
    // changed one.
    if (!shadow && shiftedShadows_ == 0) {
        if (Edit* last = editContinuedAt(storage, range, string.size())) {
            last->range.length += range.length;
            appendAttributedText(last->text, string, wideIndexes, voidIndexes, tabIndexes, combiningIndexes);
            return;
        }
        const bool wholeLine =
            !line || (range.location == grid.changingLineOrigin() && string.size() == line->characterCount());
        if (wholeLine) {
            mergeText(storage, range, string, wideIndexes, voidIndexes, tabIndexes, combiningIndexes, true);
            return;
        }
        if (range.length == 0 &&
            range.location + string.size() == grid.changingLineOrigin() + line->characterCount() &&
            mergeText(storage, range, string, wideIndexes, voidIndexes, tabIndexes, combiningIndexes, false))
            return;
    }
    shadowChange(grid, shadow, range, string, wideIndexes, voidIndexes, tabIndexes, combiningIndexes);
}

bool RellumEditJournal::overwriteText(RellumGrid& grid, RellumRange range, RellumCellRole role) {
    const RellumLine* line = grid.changingLine();
    LineShadow* shadow = !line || shadows_.empty() ? nullptr : shadowOf(line);
    if (!shadow || range.length == 0) return false;
    const uint64_t at = range.location - grid.changingLineOrigin();
    if (at < shadow->from || at + range.length > shadow->from + shadow->codes.size()) return false;
    writeUniformCodes(shadow->codes.data() + (at - shadow->from), range.length, role);
    return true;
}

void RellumEditJournal::recycle(std::vector<Edit>& edits) {
    // Edits with buffers of a common size serve later ones, so the text of
    // the next update grows into buffers that exist already.
    for (Edit& edit : edits) {
        if (edit.block) continue;
        keepLargest(spareLongTexts_, edit.text.string, kPooledTextLimit);
        keepLargest(spareLongRuns_, edit.text.runs, kPooledRunLimit);
        if (editPool_.size() >= kEditPoolSize || edit.text.string.capacity() > kPooledTextLimit ||
            edit.text.runs.capacity() > kPooledRunLimit)
            continue;
        edit.text.string.clear();
        edit.text.runs.clear();
        editPool_.push_back(std::move(edit));
    }
    edits.clear();
    if (spareEdits_.capacity() < edits.capacity()) spareEdits_ = std::move(edits);
}

void RellumEditJournal::insertNewLine(RellumGrid& grid, uint64_t index) {
    if (!holdShadows_) flushShadows();
    RellumTextStorage* storage = owner_.journalStorageOfGrid(grid);
    const uint32_t newline = owner_.journalRenditionNumber(RellumCellRole::Newline);
    if (Edit* last = editContinuedAt(storage, {index, 0}, 1)) {
        appendMovedRun(last->text.runs, last->text.string.size(), 1, newline);
        last->text.string.push_back(u'\n');
        return;
    }
    PendingText text;
    text.string.assign(1, u'\n');
    text.runs.push_back({{0, 1}, newline});
    appendEdit(storage, {index, 0}, std::move(text));
}

void RellumEditJournal::deleteText(RellumGrid& grid, RellumRange range) {
    if (const RellumLine* line = grid.changingLine()) {
        shadowChange(grid, shadows_.empty() ? nullptr : shadowOf(line), range, {}, nullptr, nullptr, nullptr,
                     nullptr);
        return;
    }
    appendEdit(owner_.journalStorageOfGrid(grid), range, PendingText());
}

void RellumEditJournal::takeEdits(std::vector<Edit>& into) {
    into.swap(editBlocks_);
    editBlocks_.swap(spareEdits_);
}

void RellumEditJournal::dropSpareBuffers() {
    spareLongTexts_.clear();
    spareLongRuns_.clear();
}
