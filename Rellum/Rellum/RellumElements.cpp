#include "Rellum/RellumElements.h"
#include "Rellum/Categories/RellumUTF8.h"

#include "Foundation/Assert.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

static_assert(offsetof(RellumElement, uchar) == 0 && offsetof(RellumElement, markIndex) == 4 &&
                  std::endian::native == std::endian::little,
              "appendString reads a cell's base and mark index as one little-endian word");

namespace {

char32_t sanitizedCodePoint(char32_t c) {
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return RellumElement::kReplacement;
    return c;
}

// A code point as a cell holds it (surrogates and values past U+10FFFF as
// U+FFFD), and whether it is double-width and whether it is a mark.
inline char32_t classifyCodePoint(char32_t c, const RellumCodePointClasses& classes, bool& wide, bool& mark) {
    if (c < RellumCodePointClasses::kLimit) {
        wide = classes.isWide(c);
        mark = classes.isMark(c);
    } else {
        c = sanitizedCodePoint(c);
        wide = RellumIsWideCodePoint(c);
        mark = RellumIsMarkCodePoint(c);
    }
    return c >= 0xD800 && c <= 0xDFFF ? RellumElement::kReplacement : c; // neither wide nor a mark
}

} // namespace

RellumElements RellumElements::elementsFromASCIIChars(const char* bytes, std::size_t length) {
    RellumElements out;
    out.assignFromASCIIChars(bytes, length);
    return out;
}

RellumElements RellumElements::elementsFromMBCSUTF32Chars(const char32_t* chars, std::size_t length) {
    RellumElements out;
    out.assignFromMBCSUTF32Chars(chars, length);
    return out;
}

void RellumElements::assignFromASCIIChars(const char* bytes, std::size_t length) {
    marks_.clear();
    cells_.resize(length); // every cell is written below
    writeASCIIChars(0, bytes, length);
}

void RellumElements::writeASCIIChars(std::size_t at, const char* bytes, std::size_t length) {
    ORVIK_ASSERT(at <= cells_.size());
    if (cells_.size() < at + length) cells_.resize(at + length);
    RellumElement* c = cells_.data() + at;
    std::size_t i = 0;
#if defined(__SSE2__)
    // Eight cells at a time (a cell is the byte widened to a little-endian
    // word, no mark): hosts write short runs, too short for the compiler's
    // own vector loop to pay.
    const __m128i zero = _mm_setzero_si128();
    for (; i + 8 <= length; i += 8) {
        const __m128i eight = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + i));
        const __m128i v = _mm_and_si128(_mm_unpacklo_epi8(eight, zero), _mm_set1_epi16(0x7F));
        const __m128i lo = _mm_unpacklo_epi16(v, zero), hi = _mm_unpackhi_epi16(v, zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c + i), _mm_unpacklo_epi32(lo, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c + i + 2), _mm_unpackhi_epi32(lo, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c + i + 4), _mm_unpacklo_epi32(hi, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c + i + 6), _mm_unpackhi_epi32(hi, zero));
    }
    if (i + 4 <= length) {
        int32_t four;
        std::memcpy(&four, bytes + i, sizeof four);
        const __m128i v =
            _mm_and_si128(_mm_unpacklo_epi8(_mm_cvtsi32_si128(four), zero), _mm_set1_epi16(0x7F));
        const __m128i lo = _mm_unpacklo_epi16(v, zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c + i), _mm_unpacklo_epi32(lo, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(c + i + 2), _mm_unpackhi_epi32(lo, zero));
        i += 4;
    }
#endif
    for (; i < length; ++i)
        c[i] = RellumElement(char32_t(static_cast<unsigned char>(bytes[i]) & 0x7F));
}

void RellumElements::fillVoid(std::size_t at, std::size_t length) {
    ORVIK_ASSERT(at <= cells_.size());
    if (cells_.size() < at + length) cells_.resize(at + length);
    std::fill_n(cells_.begin() + at, length, RellumElement(RellumElement::kVoidPadding));
}

void RellumElements::assignFromMBCSUTF32Chars(const char32_t* chars, std::size_t length) {
    clear();
    appendMBCSUTF32Chars(chars, length);
}

void RellumElements::appendASCIIChars(const char* bytes, std::size_t length) {
    writeASCIIChars(cells_.size(), bytes, length);
}

bool RellumElements::appendMBCSUTF32Chars(const char32_t* chars, std::size_t length) {
    const std::size_t at = cells_.size();
    // At most two cells a code point; cut to what was written at the end.
    cells_.resize(at + 2 * length);
    RellumElement* const begin = cells_.data();
    RellumElement* out = begin + at;
    const RellumCodePointClasses& classes = RellumCodePointClasses::shared();
    bool marks = false;
    // Without a branch on the kind of character (text mixes them at random):
    // the right half is always written and kept only after a wide one.
    for (std::size_t i = 0; i < length; ++i) {
        bool wide, mark;
        const char32_t c = classifyCodePoint(chars[i], classes, wide, mark);
        out[0] = RellumElement(c);
        out[1] = RellumElement::wideRightElement();
        out += 1 + int(wide); // a few marks are double-width too: both tests apply
        marks |= mark;
    }
    cells_.resize(std::size_t(out - begin));
    return marks;
}

// Inline: accented text adds a mark every few characters.
inline bool RellumElements::addMarkAtIndex(std::size_t i, char32_t mark) {
    RellumElement& e = cells_[i];
    if (e.markIndex == 0) {
        if (marks_.empty()) marks_.push_back(0);
        e.markIndex = uint32_t(marks_.size());
        marks_.push_back(1);
        marks_.push_back(mark);
        return true;
    }
    const std::size_t m = e.markIndex, count = marks_[m];
    if (count >= kRellumMaxMarksPerCell) return false;
    if (m + 1 + count != marks_.size()) {
        // Not the last entry: a copy at the end takes its place.
        e.markIndex = uint32_t(marks_.size());
        marks_.appendOwn(m, 1 + count);
    }
    marks_.push_back(mark);
    ++marks_[e.markIndex];
    return true;
}

void RellumElements::appendMBCSUTF32CharsMergingMarks(const char32_t* chars, std::size_t length) {
    appendMergingMarks<false>(chars, length, nullptr);
}

void RellumElements::appendMBCSUTF32CharsMergingMarks(const char32_t* chars, std::size_t length,
                                                      RellumElementsText& text) {
    appendMergingMarks<true>(chars, length, &text);
}

template <bool kText>
void RellumElements::appendMergingMarks(const char32_t* chars, std::size_t length, RellumElementsText* text) {
    const std::size_t at = cells_.size();
    cells_.resize(at + 2 * length);
    RellumElement* const begin = cells_.data();
    std::size_t w = at;
    const RellumCodePointClasses& classes = RellumCodePointClasses::shared();
    bool marks = false;
    // The text as appendString makes it from the cells: at most two units a
    // code point, a mark's right after the units of its cell. The wide and
    // the marks' positions gather in one open range each ([from, to)),
    // put in its set when the next does not touch it.
    char16_t* units = nullptr;
    uint32_t* unitAt = nullptr;
    uint32_t u = 0;
    uint32_t wideFrom = 0, wideTo = 0, markFrom = 0, markTo = 0;
    bool special = false;
    char32_t lowest = 0x20;
    if constexpr (kText) {
        text->wide.clear();
        text->combining.clear();
        special = at != 0 || length >= (std::size_t(1) << 30);
        text->text.resize(2 * length);
        text->unitAt.resize(at + 2 * length + 1); // indexed by cell, the cells before the run too
        units = text->text.data();
        unitAt = text->unitAt.data();
    }
    for (std::size_t i = 0; i < length; ++i) {
        bool wide, mark;
        const char32_t c = classifyCodePoint(chars[i], classes, wide, mark);
        const bool astral = c >= 0x10000;
        if constexpr (kText) {
            // Its units: a surrogate pair past the basic plane.
            if (!astral) {
                units[u] = char16_t(c);
            } else {
                units[u] = char16_t(0xD800 + ((c - 0x10000) >> 10));
                units[u + 1] = char16_t(0xDC00 + (c & 0x3FF));
            }
        }
        // Marks are few: a join (or a drop) where one comes, a cell else.
        if (mark && w > 0) {
            const bool kept = joinMark(begin, w, c);
            if constexpr (kText) {
                if (kept) {
                    if (u != markTo) {
                        if (markTo > markFrom) text->combining.addRange({markFrom, markTo - markFrom});
                        markFrom = u;
                    }
                    u += 1 + uint32_t(astral);
                    markTo = u;
                }
            }
            marks = true;
            continue;
        }
        begin[w] = RellumElement(c);
        begin[w + 1] = RellumElement::wideRightElement();
        if constexpr (kText) {
            unitAt[w] = u;
            unitAt[w + 1] = u; // a right half's, should a cut ever land on it
            if (wide) {
                if (u != wideTo) {
                    if (wideTo > wideFrom) text->wide.addRange({wideFrom, wideTo - wideFrom});
                    wideFrom = u;
                }
                wideTo = u + 1;
            }
            // Characters with rules of their own leave the text to
            // appendString: controls and reserved values, zero-width spaces
            // (shown as a space), narrow ones from U+D800 on (not unit cells).
            lowest = std::min(lowest, c);
            if (c - 0x200B < 0x10000 - 0x200B && !wide) special |= c - 0x200B < 3 || c >= 0xD800;
            u += 1 + uint32_t(astral);
        }
        w += 1 + std::size_t(wide);
    }
    cells_.resize(w);
    if (marks) compactMarksIfNeeded();
    if constexpr (kText) {
        if (wideTo > wideFrom) text->wide.addRange({wideFrom, wideTo - wideFrom});
        if (markTo > markFrom) text->combining.addRange({markFrom, markTo - markFrom});
        text->text.resize(u);
        text->unitAt.resize(w + 1);
        text->unitAt[w] = u;
        text->valid = !special && lowest >= 0x20;
    }
}

bool RellumElements::builtText(const RellumElementsText& built, std::size_t from, std::size_t count,
                               std::u16string& out, RellumIndexSet& wideOut, RellumIndexSet& combiningOut,
                               std::u16string_view* text, const RellumIndexSet** wide,
                               const RellumIndexSet** combining, TextFlags* flags) const {
    if (!built.valid || from > cells_.size() || built.unitAt.size() != cells_.size() + 1) return false;
    const std::size_t end = std::min(cells_.size(), from + count);
    const uint64_t a = built.unitAt[from], b = built.unitAt[end];
    if (a == 0 && b == built.text.size()) {
        *text = built.text;
        *wide = &built.wide;
        *combining = &built.combining;
    } else {
        out.assign(built.text, a, b - a);
        *text = out;
        // The positions in [a, b), from a.
        auto slice = [a, b](const RellumIndexSet& set, RellumIndexSet& into) {
            into.clear();
            const std::vector<RellumRange>& ranges = set.ranges();
            auto r = std::partition_point(ranges.begin(), ranges.end(),
                                          [a](const RellumRange& range) { return range.end() <= a; });
            for (; r != ranges.end() && r->location < b; ++r) {
                const uint64_t lo = std::max<uint64_t>(r->location, a), hi = std::min<uint64_t>(r->end(), b);
                into.addRange({lo - a, hi - lo});
            }
        };
        slice(built.wide, wideOut);
        slice(built.combining, combiningOut);
        *wide = &wideOut;
        *combining = &combiningOut;
    }
    // Unit cells: one unit a cell, none double-width or with marks.
    *flags = {(*wide)->empty() && (*combining)->empty() && b - a == end - from, false};
    return true;
}

bool RellumElements::joinMark(RellumElement* cells, std::size_t w, char32_t mark) {
    if (w == 0) return false;
    std::size_t target = w - 1;
    if (cells[target].isCombining()) return addMarkAtIndex(target, mark);
    if (cells[target].isWideRight() && w >= 2) {
        --target;
        if (cells[target].isCombining()) return addMarkAtIndex(target, mark);
    }
    if (cells[target].uchar < 32) return false; // void, tab padding, right half or control: dropped
    return addMarkAtIndex(target, mark);
}

RellumElements RellumElements::rellum_arrayOfElement(RellumElement element, std::size_t count) {
    RellumElements out;
    out.cells_.assign(count, RellumElement(element.uchar));
    return out;
}

RellumElements RellumElements::rellum_arrayOfElement(const RellumCombiningElement& element,
                                                     std::size_t count) {
    RellumElements out;
    out.cells_.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        out.append(element);
    return out;
}

std::u32string_view RellumElements::componentsAt(std::size_t i) const {
    const uint32_t m = cells_[i].markIndex;
    if (m == 0) return {};
    return marksAt(m);
}

RellumCombiningElement RellumElements::elementAtIndex(std::size_t i) const {
    return RellumCombiningElement(cells_[i].uchar, std::u32string(componentsAt(i)));
}

uint64_t RellumElements::charCountAt(std::size_t i) const {
    const RellumElement& e = cells_[i];
    if (e.markIndex == 0) return e.baseCharCount();
    uint64_t n = e.uchar >= 0x10000 ? 2 : 1;
    for (char32_t m : marksAt(e.markIndex))
        n += m >= 0x10000 ? 2 : 1;
    return n;
}

uint64_t RellumElements::charCountInRange(std::size_t from, std::size_t count) const {
    std::size_t end = std::min(cells_.size(), from + count);
    uint64_t n = 0;
    if (marks_.empty()) {
        for (std::size_t i = from; i < end; ++i) {
            char32_t c = cells_[i].uchar;
            n += (c >= 2 && c <= 31) ? 0 : (c >= 0x10000 ? 2 : 1);
        }
        return n;
    }
    for (std::size_t i = from; i < end; ++i)
        n += charCountAt(i);
    return n;
}

RellumElements::MarkPool::MarkPool(const MarkPool& other) {
    append(std::u32string_view(other.data(), other.size()));
}

RellumElements::MarkPool& RellumElements::MarkPool::operator=(const MarkPool& other) {
    if (this != &other) {
        clear();
        append(std::u32string_view(other.data(), other.size()));
    }
    return *this;
}

void RellumElements::MarkPool::grow(std::size_t needed) {
    const std::size_t capacity = std::max({needed, 2 * capacity_, std::size_t(16)});
    std::unique_ptr<char32_t[]> data(new char32_t[capacity]);
    std::copy_n(data_.get(), size_, data.get());
    data_ = std::move(data);
    capacity_ = capacity;
}

uint32_t RellumElements::internMarks(std::u32string_view marks) {
    marks = marks.substr(0, kRellumMaxMarksPerCell);
    if (marks_.empty()) marks_.push_back(0);
    const std::size_t m = marks_.size();
    marks_.push_back(char32_t(marks.size()));
    marks_.append(marks);
    return uint32_t(m);
}

void RellumElements::compactMarksIfNeeded() {
    // Dead entries come from overwritten or removed combined cells and from
    // entries moved to the end; the pool never holds much more than twice
    // what was live at the last tidying and a few words a cell.
    if (marks_.empty() || marks_.size() <= 2 * std::size_t(marks_[0]) + 4 * cells_.size() + 64) return;
    MarkPool live;
    live.push_back(0);
    for (RellumElement& e : cells_) {
        if (e.markIndex == 0) continue;
        const std::u32string_view marks = marksAt(e.markIndex);
        e.markIndex = uint32_t(live.size());
        live.push_back(char32_t(marks.size()));
        live.append(marks);
    }
    if (live.size() == 1)
        live.clear();
    else
        live[0] = char32_t(live.size());
    marks_ = std::move(live);
}

void RellumElements::append(const RellumCombiningElement& element) {
    RellumElement e(sanitizedCodePoint(element.uchar));
    if (!element.components.empty()) e.markIndex = internMarks(element.components);
    cells_.push_back(e);
    compactMarksIfNeeded();
}

void RellumElements::appendElements(const RellumElements& src, std::size_t from, std::size_t count) {
    replace(cells_.size(), 0, src, from, count);
}

void RellumElements::combineMarkAtIndex(std::size_t i, char32_t mark) {
    addMarkAtIndex(i, mark);
    compactMarksIfNeeded();
}

void RellumElements::setElement(std::size_t i, const RellumCombiningElement& element) {
    RellumElement e(sanitizedCodePoint(element.uchar));
    if (!element.components.empty()) e.markIndex = internMarks(element.components);
    cells_[i] = e;
    compactMarksIfNeeded();
}

void RellumElements::replace(std::size_t loc, std::size_t len, const RellumElements& src, std::size_t from,
                             std::size_t count) {
    ORVIK_ASSERT(loc <= cells_.size() && len <= cells_.size() - loc);
    ORVIK_ASSERT(from <= src.cells_.size() && count <= src.cells_.size() - from);
    ORVIK_ASSERT(&src != this);
    const RellumElement* s = src.cells_.data() + from;
    if (count == len) {
        std::copy(s, s + count, cells_.begin() + loc);
    } else if (count < len) {
        std::copy(s, s + count, cells_.begin() + loc);
        cells_.erase(cells_.begin() + loc + count, cells_.begin() + loc + len);
    } else {
        std::copy(s, s + len, cells_.begin() + loc);
        cells_.insert(cells_.begin() + loc + len, s + len, s + count);
    }
    if (src.marks_.empty()) {
        // Plain source cells: clear any mark references copied along (none).
        return;
    }
    // The combined cells are listed first, without a branch per cell (they
    // sit at random among the others), then given marks of their own.
    thread_local std::vector<uint32_t> combined;
    if (combined.size() < count) combined.resize(count);
    uint32_t* list = combined.data();
    std::size_t combinedCount = 0;
    RellumElement* cells = cells_.data() + loc;
    for (std::size_t i = 0; i < count; ++i) {
        list[combinedCount] = uint32_t(i);
        combinedCount += cells[i].markIndex != 0;
    }
    for (std::size_t k = 0; k < combinedCount; ++k) {
        RellumElement& e = cells_[loc + list[k]];
        e.markIndex = internMarks(src.marksAt(e.markIndex));
    }
    compactMarksIfNeeded();
}

void RellumElements::erase(std::size_t loc, std::size_t len) {
    ORVIK_ASSERT(loc <= cells_.size() && len <= cells_.size() - loc);
    cells_.erase(cells_.begin() + loc, cells_.begin() + loc + len);
    if (cells_.empty()) marks_.clear();
}

void RellumElements::resize(std::size_t n) {
    cells_.resize(n);
    if (cells_.empty()) marks_.clear();
}

RellumElements RellumElements::rellum_arrayByMergingCombiningMarkElement() const {
    RellumElements out = *this;
    out.mergeCombiningMarksFrom(0);
    return out;
}

// Each mark joins the cell before it (both halves of a double-width one count
// as that cell) and leaves no cell of its own. The cells move down in place:
// everything below w is merged, everything from r on still to be read.
void RellumElements::mergeCombiningMarksFrom(std::size_t start) {
    const std::size_t n = cells_.size();
    // The cells before the first mark stay where they are.
    std::size_t first = start;
    while (first < n && !cells_[first].inUnicodeMarkCategory())
        ++first;
    std::size_t w = first;
    for (std::size_t r = first; r < n; ++r) {
        const RellumElement e = cells_[r];
        if (!e.inUnicodeMarkCategory() || w == 0) {
            cells_[w++] = e;
            continue;
        }
        // A double-width mark brings its own right half; once the mark joins
        // (or is dropped on) an earlier cell, that half has nothing to stand for.
        if (r + 1 < n && cells_[r + 1].isWideRight()) ++r;
        joinMark(cells_.data(), w, e.uchar);
    }
    cells_.resize(w);
    if (cells_.empty()) marks_.clear();
    compactMarksIfNeeded();
}

void rellum_appendUTF32Char(std::string& data, char32_t c) {
    uint32_t v = c;
    for (int i = 0; i < 4; ++i)
        data.push_back(char((v >> (8 * i)) & 0xFF));
}

void rellum_appendCombiningElement(std::string& data, const RellumCombiningElement& element) {
    rellum_appendUTF32Char(data, element.uchar);
    for (char32_t m : element.components)
        rellum_appendUTF32Char(data, m);
}

std::string RellumUTF8FromUTF16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        rellum_detail::appendUTF8(out, c); // a lone surrogate becomes U+FFFD
    }
    return out;
}

namespace {

inline void appendCodePoint(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out.push_back(char16_t(c));
    } else {
        c -= 0x10000;
        out.push_back(char16_t(0xD800 + (c >> 10)));
        out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    }
}

} // namespace

// Cells to text. Each cell appends:
// - a right half: nothing after its wide left half, else U+2592;
// - a wide cell followed by its right half: its character (and marks), recorded
//   in the wide set; a wide cell without its right half: U+2592;
// - void padding: a space (U+00B7 in debug form), recorded in the void set;
// - tab padding: a space (U+2500 in debug form), recorded in the tab set;
// - a combined cell: base and marks, the marks' range in the combining set;
// - a zero-width space: a space; any other printable value: itself;
// - control values: nothing.
void RellumElements::appendString(std::u16string& out, std::size_t from, std::size_t count,
                                  RellumIndexSet* wideIndexes, RellumIndexSet* voidIndexes,
                                  RellumIndexSet* tabIndexes, RellumIndexSet* combiningIndexes, bool forDebug,
                                  TextFlags* flags) const {
    if (wideIndexes) wideIndexes->clear();
    if (voidIndexes) voidIndexes->clear();
    if (tabIndexes) tabIndexes->clear();
    if (combiningIndexes) combiningIndexes->clear();
    const std::size_t start = out.size();
    const std::size_t end = std::min(cells_.size(), from + count);
    const RellumElement* cells = cells_.data();
    auto simple = [](const RellumElement& e) {
        return e.uchar >= 0x20 && e.uchar < 0x1100 && e.markIndex == 0;
    };
    // The same test on both halves of the cell read as one word: the base
    // from 0x20 up to 0x1100 and no marks.
    auto simpleWord = [](const RellumElement& e) {
        uint64_t v;
        std::memcpy(&v, &e, sizeof v);
        return v - 0x20 < 0x1100 - 0x20;
    };
    // Written through a pointer into room for two units a cell (a character
    // past the basic plane), so no append checks its room; a cell with marks
    // makes room for them first.
    out.resize(start + 2 * (end > from ? end - from : 0));
    char16_t* p = out.data() + start;
    auto position = [&] { return uint64_t(p - out.data()) - start; };
    auto unit = [&](char32_t c) {
        if (c < 0x10000) {
            *p++ = char16_t(c);
        } else {
            c -= 0x10000;
            p[0] = char16_t(0xD800 + (c >> 10));
            p[1] = char16_t(0xDC00 + (c & 0x3FF));
            p += 2;
        }
    };
    // Any other narrow character of the basic plane without marks (box
    // drawing, symbols, most scripts) is one unit too, the same as its cell.
    const RellumCodePointClasses& classes = RellumCodePointClasses::shared();
    auto narrowUnit = [&classes](const RellumElement& e) {
        const char32_t c = e.uchar;
        return e.markIndex == 0 && c >= 0x20 && c < 0xD800 &&
               (c < 0x1100 || (!classes.isWide(c) && c - 0x200B > 2));
    };
    bool afterWide = false; // the cell before is a double-width character
    bool unitCells = true, needsNormalizing = false;
    for (std::size_t i = from; i < end; ++i) {
        if (cells[i].markIndex != 0 && cells[i].uchar - 0x20 < 0x1100 - 0x20) {
            // Combined narrow characters (a letter with its accents): base and
            // marks, the marks' range in the combining set, with no look at
            // width or padding.
            std::size_t j = i;
            do {
                const std::u32string_view marks = marksAt(cells[j].markIndex);
                const std::size_t at = std::size_t(p - out.data());
                const std::size_t needed = at + 2 * (1 + marks.size()) + 2 * (end - j - 1);
                if (needed > out.size()) {
                    out.resize(needed);
                    p = out.data() + at;
                }
                *p++ = char16_t(cells[j].uchar);
                const uint64_t baseEnd = position();
                for (char32_t m : marks)
                    unit(m);
                if (combiningIndexes) combiningIndexes->addRange({baseEnd, position() - baseEnd});
                ++j;
            } while (j < end && cells[j].markIndex != 0 && cells[j].uchar - 0x20 < 0x1100 - 0x20);
            unitCells = false;
            afterWide = false;
            i = j - 1;
            continue;
        }
        if (simple(cells[i]) || narrowUnit(cells[i])) { // a run of narrow characters, copied in one go
            std::size_t j = i + 1;
            while (j < end && (simpleWord(cells[j]) || narrowUnit(cells[j])))
                ++j;
            for (std::size_t k = i; k < j; ++k)
                *p++ = char16_t(cells[k].uchar);
            i = j - 1;
            afterWide = false;
            continue;
        }
        // A run of double-width characters of the basic plane without marks
        // (most wide text): a unit each, and one range of wide indexes.
        auto widePair = [&](std::size_t k) {
            return k + 1 < end && cells[k].markIndex == 0 && cells[k].uchar < 0xD800 &&
                   cells[k + 1].uchar == RellumElement::kWideRight && cells[k + 1].markIndex == 0 &&
                   RellumIsWideCodePoint(cells[k].uchar);
        };
        if (widePair(i)) {
            const uint64_t pos = position();
            std::size_t j = i;
            do {
                *p++ = char16_t(cells[j].uchar);
                j += 2;
            } while (widePair(j));
            if (wideIndexes) wideIndexes->addRange({pos, (j - i) / 2});
            unitCells = false;
            afterWide = false;
            i = j - 1;
            continue;
        }
        // Characters of the first supplementary plane (emoji) without marks:
        // a surrogate pair each, a double-width one's first unit in the wide
        // set.
        auto astralUnit = [&](std::size_t k) {
            if (k >= end || cells[k].markIndex != 0 || cells[k].uchar - 0x10000 >= 0x20000 - 0x10000)
                return false;
            return !classes.isWide(cells[k].uchar) ||
                   (k + 1 < end && cells[k + 1].uchar == RellumElement::kWideRight &&
                    cells[k + 1].markIndex == 0);
        };
        if (astralUnit(i)) {
            std::size_t j = i;
            do {
                const bool wide = classes.isWide(cells[j].uchar);
                if (wide && wideIndexes) wideIndexes->addIndex(position());
                unit(cells[j].uchar);
                j += 1 + std::size_t(wide);
            } while (astralUnit(j));
            unitCells = false;
            afterWide = false;
            i = j - 1;
            continue;
        }
        if (cells[i].uchar == RellumElement::kVoidPadding && cells[i].markIndex == 0) {
            // A run of void cells (an erase), one range and one fill.
            std::size_t j = i + 1;
            while (j < end && cells[j].uchar == RellumElement::kVoidPadding && cells[j].markIndex == 0)
                ++j;
            if (voidIndexes) voidIndexes->addRange({position(), j - i});
            p = std::fill_n(p, j - i, forDebug ? u'\u00B7' : u' ');
            i = j - 1;
            afterWide = false;
            continue;
        }
        const RellumElement e = cells[i];
        const char32_t c = e.uchar;
        const bool wide = RellumIsWideCodePoint(c);
        const bool leftIsWide = afterWide;
        afterWide = wide;
        // Void and tab padding and narrow characters up to the surrogates
        // are one unit each; anything else may need a look.
        if (e.markIndex != 0 || (c > 1 && (c < 0x1100 || c >= 0xD800 || wide))) {
            unitCells = false;
            if (c == RellumElement::kWideRight && !leftIsWide) needsNormalizing = true;
            if (wide && (i + 1 == end || !cells[i + 1].isWideRight())) needsNormalizing = true;
            if (e.markIndex && c < 32) needsNormalizing = true;
            if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) needsNormalizing = true;
        }
        const uint64_t pos = position();
        auto appendCombined = [&] {
            const std::u32string_view marks = marksAt(e.markIndex);
            // This cell's units, and two for each cell after it.
            const std::size_t at = std::size_t(p - out.data());
            const std::size_t needed = at + 2 * (1 + marks.size()) + 2 * (end - i - 1);
            if (needed > out.size()) {
                out.resize(needed);
                p = out.data() + at;
            }
            unit(c);
            const uint64_t baseEnd = position();
            for (char32_t m : marks)
                unit(m);
            if (combiningIndexes) combiningIndexes->addRange({baseEnd, position() - baseEnd});
        };
        if (c == RellumElement::kWideRight) {
            if (leftIsWide) continue;
            *p++ = char16_t(RellumElement::kOddWide);
        } else if (wide) {
            if (i + 1 < end && cells[i + 1].isWideRight()) {
                if (wideIndexes) wideIndexes->addIndex(pos);
                if (e.markIndex)
                    appendCombined();
                else
                    unit(c);
            } else {
                *p++ = char16_t(RellumElement::kOddWide);
            }
        } else if (c == RellumElement::kVoidPadding) {
            if (voidIndexes) voidIndexes->addIndex(pos);
            *p++ = forDebug ? u'\u00B7' : u' ';
        } else if (c == RellumElement::kTabPadding) {
            if (tabIndexes) tabIndexes->addIndex(pos);
            *p++ = forDebug ? u'\u2500' : u' ';
        } else if (e.markIndex) {
            appendCombined();
        } else if (e.isZeroWidthSpace()) {
            *p++ = u' ';
        } else if (e.isPrintable()) {
            unit(c);
        }
    }
    out.resize(std::size_t(p - out.data()));
    if (flags) *flags = {unitCells, needsNormalizing};
}

std::u16string RellumElements::stringWithWideIndexes(RellumIndexSet* wideIndexes, RellumIndexSet* voidIndexes,
                                                     RellumIndexSet* tabIndexes,
                                                     RellumIndexSet* combiningIndexes, bool forDebug) const {
    std::u16string out;
    out.reserve(cells_.size());
    appendString(out, 0, cells_.size(), wideIndexes, voidIndexes, tabIndexes, combiningIndexes, forDebug);
    return out;
}

std::string RellumElements::rellum_debugDescription() const {
    return RellumUTF8FromUTF16(stringWithWideIndexes(nullptr, nullptr, nullptr, nullptr, true));
}
