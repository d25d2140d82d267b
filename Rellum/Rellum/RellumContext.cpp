/*
 * Holds a terminal's drawing state (modes, page margins, tab stops, charsets, the current
 * rendition and the fonts) and turns text into attributed strings for the page. Each change to a
 * rendition goes through renditionChanged, which advances a generation number. The setters skip
 * that step when the value is unchanged. RellumBuildAttributes makes the attribute records, and
 * RellumRenditionRecords caches them by rendition and font set in hash-picked pairs of slots.
 * setFont rebuilds the font set, publishes it through fontState_ and empties that cache.
 * attributedStringWithString lays the active text record over a whole string, then overwrites the
 * wide, void, tab and combining ranges.
 */
#include "Rellum/RellumContext.h"

#include "Rellum/RellumElement.h"

#include <algorithm>
#include <atomic>
#include <bit>

RellumContext::RellumContext() {
    mouseReportType_ = 0;
    // Stops every 8 columns, from 0 through 992; tabStops and nextTabStopAfterX add the last
    // column on any page.
    for (uint64_t x = 0; x < 1000; x += 8)
        tabStopIndexes_.insert(x);
    autoRepeatMode_ = true;
    // softReset supplies the remaining defaults, so construction and a soft reset end in the same
    // state.
    softReset();
}

// The copy constructor carries every field; the generation is then cleared so that
// renditionChanged draws a fresh base for the copy.
std::unique_ptr<RellumContext> RellumContext::copy() const {
    std::unique_ptr<RellumContext> c(new RellumContext(*this));
    c->renditionGeneration_ = 0; // numbered apart from this one
    c->renditionChanged();
    // The margins are stored already clamped to the current page, and the copy's saved cursor
    // starts at the origin.
    c->verticalPageMargin_ = verticalPageMargin();
    c->horizontalPageMargin_ = horizontalPageMargin();
    c->setSavedCursorCoord({0, 0});
    return c;
}

void RellumContext::softReset() {
    cursorVisible_ = true;
    verticalPageMargin_ = {0, rows()};
    // When left/right margins are off, the stored horizontal margin is kept but ignored, because
    // horizontalPageMargin() does not read it then.
    if (respectsHorizontalMargin_) horizontalPageMargin_ = {0, columns()};
    originMode_ = false;
    currentTextColor_.reset();
    currentBackgroundColor_.reset();
    charsetUsesLineDrawingMode_.fill(false);
    applicationCursorKeyMode_ = false;
    applicationKeypadMode_ = false;
    autoWrapMode_ = true;
    reverseWrapMode_ = false;
    insertMode_ = false;
    textStyleMask_ = 0;
    setSavedCursorCoord({0, 0});
    // The fields above were assigned directly rather than through the setters, so the rendition is
    // marked changed here once.
    renditionChanged();
}

void RellumContext::setPageSize(RellumPageSize size) {
    // The same size keeps the margins. Any other size stores {0, 0}, which clampedMargin reads as
    // the whole page.
    if (size == pageSize_) return;
    pageSize_ = size;
    resetPageMargins();
}

namespace {

// A stored region clamped to count rows or columns. An unset region ({0, 0})
// and one that starts past the page (left over from a larger page) stand for
// the whole page, so that scrolling and wrapping keep working after a resize.
RellumRange clampedMargin(RellumRange stored, uint64_t count) {
    // For example, {20, 10} on 24 rows is cut to {20, 4}. {30, 5} on 24 rows becomes {0, 24}.
    if ((stored.location == 0 && stored.length == 0) || stored.location >= count) return {0, count};
    if (stored.length > count - stored.location) stored.length = count - stored.location;
    return stored;
}

uint64_t lastOf(RellumRange r) {
    // The last index in a range: {2, 5} gives 6. An empty range gives the index before its start,
    // or 0 at location 0.
    if (r.length == 0) return r.location == 0 ? 0 : r.location - 1;
    return r.location + r.length - 1;
}

} // namespace

RellumRange RellumContext::verticalPageMargin() const {
    return clampedMargin(verticalPageMargin_, rows());
}

RellumRange RellumContext::horizontalPageMargin() const {
    // Margins left over from an earlier left/right-margin mode do not apply.
    if (!respectsHorizontalMargin_) return {0, columns()};
    return clampedMargin(horizontalPageMargin_, columns());
}

bool RellumContext::setHorizontalPageMargin(RellumRange margin) {
    // A margin narrower than two columns is refused and the old one kept. The exception is {0, 0},
    // which clears the margin.
    if (margin.length < 2 && !(margin.location == 0 && margin.length == 0)) return false;
    horizontalPageMargin_ = margin;
    return true;
}

void RellumContext::resetPageMargins() {
    verticalPageMargin_ = {0, 0};
    horizontalPageMargin_ = {0, 0};
}

uint64_t RellumContext::topPageMargin() const {
    return verticalPageMargin().location;
}
uint64_t RellumContext::bottomPageMargin() const {
    return lastOf(verticalPageMargin());
}
uint64_t RellumContext::leftPageMargin() const {
    return respectsHorizontalMargin_ ? horizontalPageMargin().location : 0;
}
uint64_t RellumContext::rightPageMargin() const {
    return respectsHorizontalMargin_ ? lastOf(horizontalPageMargin()) : columns() - 1;
}
bool RellumContext::hasVerticalPageMargin() const {
    // With 24 rows and the margin {0, 24}, top is 0 and bottom 23, so there is no margin.
    return topPageMargin() != 0 || bottomPageMargin() != rows() - 1;
}
bool RellumContext::hasHorizontalPageMargin() const {
    return respectsHorizontalMargin_ && (leftPageMargin() != 0 || rightPageMargin() != columns() - 1);
}

bool RellumContext::isPageMarginsContainX(uint64_t x, uint64_t y) const {
    // An x one past the last column is counted as the last column, so a cursor just beyond the
    // right edge still tests as inside.
    if (x == columns()) x = columns() - 1;
    const RellumRange h = horizontalPageMargin();
    const RellumRange v = verticalPageMargin();
    // end() is exclusive: the range {2, 5} holds 2 through 6.
    return x >= h.location && x < h.end() && y >= v.location && y < v.end();
}

std::set<uint64_t> RellumContext::tabStops() const {
    // Column 0 and the last column are always reported as stops, whether stored or not.
    std::set<uint64_t> stops = tabStopIndexes_;
    stops.insert(0);
    stops.insert(columns() - 1);
    return stops;
}

uint64_t RellumContext::nextTabStopAfterX(uint64_t x) const {
    const uint64_t last = columns() - 1;
    auto it = tabStopIndexes_.upper_bound(x);
    // Stops at or past the last column are passed over in favour of the last column. With 80
    // columns, x=75 finds 80, which is above 78, so 79 is returned; x=10 gives 16.
    if (it != tabStopIndexes_.end() && last >= 1 && *it <= last - 1) return *it;
    return last;
}

uint64_t RellumContext::prevTabStopBeforeX(uint64_t x) const {
    // Only a stored stop below x and above 0 is returned; otherwise the result is 0. With x=20,
    // lower_bound finds 24 and stepping back gives 16. With x=8, stepping back reaches 0, and the
    // loop breaks to return 0.
    if (x < 2) return 0;
    auto it = tabStopIndexes_.lower_bound(x); // first stop >= x
    while (it != tabStopIndexes_.begin()) {
        --it;
        if (*it >= 1) return *it;
        break;
    }
    return 0;
}

void RellumContext::setCharset(uint64_t set, bool toLineDrawingMode) {
    // Set numbers of 7 or more are ignored.
    if (set < 7) charsetUsesLineDrawingMode_[set] = toLineDrawingMode;
}

bool RellumContext::allCharacterSetHaveDefaultValues() const {
    // Default means charset_ is 0 and no set is in line-drawing mode.
    return charset_ == 0 && std::none_of(charsetUsesLineDrawingMode_.begin(),
                                         charsetUsesLineDrawingMode_.end(), [](bool b) { return b; });
}

// A rendition set to what it already is keeps its number (hosts repeat
// their colour changes, SGR 0 most of all).
void RellumContext::setTextStyleMask(uint64_t mask) {
    if (mask == textStyleMask_) return;
    textStyleMask_ = mask;
    renditionChanged();
}
void RellumContext::resetRendition() {
    // An already reset rendition keeps its generation number.
    if (textStyleMask_ == 0 && !currentTextColor_ && !currentBackgroundColor_) return;
    textStyleMask_ = 0;
    currentTextColor_.reset();
    currentBackgroundColor_.reset();
    renditionChanged();
}
void RellumContext::setStyleAndColors(const RellumRendition& rendition) {
    // All three parts are compared before any is assigned, so one real change advances the
    // generation only once.
    if (rendition.mask == textStyleMask_ && rendition.text == currentTextColor_ &&
        rendition.background == currentBackgroundColor_)
        return;
    textStyleMask_ = rendition.mask;
    currentTextColor_ = rendition.text;
    currentBackgroundColor_ = rendition.background;
    renditionChanged();
}
void RellumContext::setCurrentTextColor(std::optional<RellumColor> color) {
    if (color == currentTextColor_) return;
    currentTextColor_ = color;
    renditionChanged();
}
void RellumContext::setCurrentBackgroundColor(std::optional<RellumColor> color) {
    if (color == currentBackgroundColor_) return;
    currentBackgroundColor_ = color;
    renditionChanged();
}
void RellumContext::setVideoBackgroundColor(std::optional<RellumColor> color) {
    // The video colours advance the generation even when the new value equals the old one.
    videoBackgroundColor_ = color;
    renditionChanged();
}
void RellumContext::setVideoTextColor(std::optional<RellumColor> color) {
    videoTextColor_ = color;
    renditionChanged();
}

namespace {
// Each context numbers its renditions from a base of its own, so numbers of
// different contexts never meet (2^32 changes each before they could).
std::atomic<uint64_t> nextGenerationBase{1};
} // namespace

void RellumContext::renditionChanged() {
    // The first change after construction or copy draws a base. The first context gets 1<<32, so
    // its first generation is 2^32+1. Relaxed ordering suffices because only the uniqueness of
    // each fetched value matters.
    if (renditionGeneration_ == 0)
        renditionGeneration_ = nextGenerationBase.fetch_add(1, std::memory_order_relaxed) << 32;
    ++renditionGeneration_;
}

void RellumContext::setFont(std::shared_ptr<const RellumFont> font) {
    RellumFontSet set;
    // A null font leaves the set's fonts empty, and the font readers below then return null.
    if (font) {
        set.cellSize = font->fontSizeForDrawing();
        const RellumFontDescriptorAttributes attributes{set.cellSize.width};
        // Giving the base font a fixed advance of one cell width makes each glyph take one cell.
        // The bold and italic forms are derived from it with the same width, so they match.
        set.font = font->fontWithFixedAdvance(set.cellSize.width);
        set.bold = set.font->boldVersionByAddingAttributes(attributes);
        set.italic = set.font->italicVersionByAddingAttributes(attributes);
        set.boldItalic = set.font->boldItalicVersionByAddingAttributes(attributes);
    }
    fontSet_ = std::make_shared<const RellumFontSet>(std::move(set));
    // Readers take the fonts from fontState_, while fontSet_ is the pointer the records cache is
    // keyed on.
    fontState_.update([&](FontState& state) { state.fonts = fontSet_; });
    // Cached records hold the old fonts, so they are dropped here. The generation also moves on.
    renditionRecords_.clear();
    renditionChanged();
}

std::shared_ptr<const RellumFont> RellumContext::font() const {
    std::shared_ptr<const RellumFont> font;
    fontState_.read([&](const FontState& s) { font = s.fonts->font; });
    return font;
}
std::shared_ptr<const RellumFont> RellumContext::boldFont() const {
    std::shared_ptr<const RellumFont> font;
    fontState_.read([&](const FontState& s) { font = s.fonts->bold; });
    return font;
}
std::shared_ptr<const RellumFont> RellumContext::italicFont() const {
    std::shared_ptr<const RellumFont> font;
    fontState_.read([&](const FontState& s) { font = s.fonts->italic; });
    return font;
}
std::shared_ptr<const RellumFont> RellumContext::boldItalicFont() const {
    std::shared_ptr<const RellumFont> font;
    fontState_.read([&](const FontState& s) { font = s.fonts->boldItalic; });
    return font;
}
RellumCellSize RellumContext::cellSize() const {
    RellumCellSize size;
    fontState_.read([&](const FontState& s) { size = s.fonts->cellSize; });
    return size;
}
RellumCoord RellumContext::savedCursorCoord() const {
    // The saved cursor lives in fontState_ next to the fonts and is written through update, like
    // them.
    return fontState_.get().savedCursorCoord;
}
void RellumContext::setSavedCursorCoord(RellumCoord coord) {
    fontState_.update([&](FontState& s) { s.savedCursorCoord = coord; });
}

// The records of the rendition in force come from the records cache, which
// keeps them while the rendition stays in use.
const std::shared_ptr<const RellumAttributes>& RellumContext::activeAttributes() const {
    // The returned reference points into the cache. A later lookup that evicts its slot, or
    // clear(), changes what it refers to, so a caller that keeps the record must copy the pointer.
    return renditionRecords_.record(rendition(), fontSet_, RellumCellRole::Text);
}

std::shared_ptr<const RellumAttributes> RellumBuildAttributes(const RellumRendition& rendition,
                                                              const RellumFontSet& fonts, RellumCellRole role,
                                                              const RellumAttributes* text) {
    auto a = std::make_shared<RellumAttributes>();
    // A newline record takes only paragraph style and font; colours and style bits are not read,
    // so record() keeps one per font set.
    if (role == RellumCellRole::Newline) {
        a->setParagraphStyle(RellumGetParagraphStyle(fonts.cellSize));
        a->setFont(fonts.font);
        return a;
    }
    if (role != RellumCellRole::Text) {
        std::shared_ptr<const RellumAttributes> built;
        // With no text record given, one is built here; `built` keeps it alive while it is copied.
        if (!text) {
            built = RellumBuildAttributes(rendition, fonts, RellumCellRole::Text);
            text = built.get();
        }
        *a = *text;
        switch (role) {
        // Wide cells span two cells and combining ones none. Void cells keep only the rendition's
        // background (not inverted) on the base font. Tabs use the base font.
        case RellumCellRole::Wide:
            a->setSpan(2);
            break;
        case RellumCellRole::Combining:
            a->setSpan(0);
            break;
        case RellumCellRole::Void:
            a->setVoidc(true);
            a->setFont(fonts.font);
            a->setBackgroundColor(rendition.background);
            a->setForegroundColor(std::nullopt);
            break;
        default: // Tab
            a->setTabc(true);
            a->setFont(fonts.font);
            break;
        }
        return a;
    }
    const uint64_t m = rendition.mask;
    std::shared_ptr<const RellumFont> font;
    // Both bits pick the bold-italic font. The last branch sets the flag to false explicitly for
    // plain text.
    if ((m & RellumTextStyleBold) && (m & RellumTextStyleItalic)) {
        a->setBoldItalic(true);
        font = fonts.boldItalic;
    } else if (m & RellumTextStyleBold) {
        a->setBold(true);
        font = fonts.bold;
    } else if (m & RellumTextStyleItalic) {
        a->setItalic(true);
        font = fonts.italic;
    } else {
        a->setBoldItalic(false);
        font = fonts.font;
    }
    // An explicit text colour wins over the video text colour. The background has no such
    // fallback, so an unset one stays unset unless inverse supplies it.
    std::optional<RellumColor> fg = rendition.text ? rendition.text : rendition.videoText;
    std::optional<RellumColor> bg = rendition.background;
    if (m & RellumTextStyleUnderline) a->setUnderline(true);
    if (m & RellumTextStyleBlink) a->setBlink(true);
    if (m & RellumTextStyleInverse) {
        a->setInverse(true);
        // With text unset, video text white, background unset and video background black, the
        // foreground becomes black and the background white.
        std::optional<RellumColor> newFg = bg ? bg : rendition.videoBackground;
        bg = fg;
        fg = newFg;
    }
    if (m & RellumTextStyleFaint) {
        a->setFaint(true);
        // Faint halves the alpha of the foreground after any inverse swap; an unset foreground
        // stays unset.
        if (fg) fg = fg->colorWithAlphaComponent(0.5f);
    }
    if (m & RellumTextStyleInvisible) {
        a->setInvisible(true);
        // Invisible sets a clear foreground, which overrides faint.
        fg = RellumColor::clearColor();
    }
    if (bg) a->setBackgroundColor(bg);
    a->setForegroundColor(fg);
    a->setParagraphStyle(RellumGetParagraphStyle(fonts.cellSize));
    a->setFont(std::move(font));
    a->setSpan(1);
    return a;
}

namespace {

// Adding zero turns -0 into +0, so equal components give equal bits.
uint32_t componentBits(float v) {
    // -0.0f + 0.0f is +0.0f, while +0.0f is unchanged.
    return std::bit_cast<uint32_t>(v + 0.0f);
}

// A colour as one word: each component's bits folded in at its own rotation.
uint64_t colorWord(const std::optional<RellumColor>& c) {
    // Any unset colour maps to the constant 1.
    if (!c) return 1;
    const uint64_t rg = uint64_t(componentBits(c->red)) << 32 | componentBits(c->green);
    const uint64_t ba = uint64_t(componentBits(c->blue)) << 32 | componentBits(c->alpha);
    // The rotation by 17 keeps the blue and alpha bits from lining up with the red and green ones.
    return rg ^ std::rotl(ba, 17);
}

} // namespace

std::size_t RellumHashRendition(const RellumRendition& key, const RellumFontSet* fonts) {
    // Few instructions, no long chain: this runs for every change of colour.
    constexpr uint64_t k1 = 0x9e3779b97f4a7c15ull, k2 = 0xc2b2ae3d27d4eb4full;
    // The video (default) colours seldom change: keys that differ only
    // there share a slot, and equality tells them apart.
    const uint64_t a = (colorWord(key.text) ^ k1) * (colorWord(key.background) ^ k2);
    // The font set's address is mixed in, so one rendition under different font sets tends to pick
    // different slots.
    uint64_t h = a ^ (key.mask * k1) ^ reinterpret_cast<uintptr_t>(fonts);
    // Mixed down so that the high bits count in the low ones that pick a
    // slot: the components of exact colours (0, 1, halves) differ only in
    // their top bits, and a product alone never carries those down (pure red
    // and black then shared every slot, and alternating them built a record
    // for every change).
    h ^= h >> 33;
    h *= k2;
    h ^= h >> 29;
    h *= k1;
    // The final fold brings the upper half into the low bits that the modulo in record() uses.
    return std::size_t(h ^ (h >> 32));
}

const std::shared_ptr<const RellumAttributes>&
RellumRenditionRecords::record(const RellumRendition& rendition,
                               const std::shared_ptr<const RellumFontSet>& fonts, RellumCellRole role) {
    if (role == RellumCellRole::Newline) {
        // The newline record is rebuilt only when the font set pointer differs; the rendition
        // plays no part.
        if (!newlineRecord_ || newlineFonts_ != fonts) {
            newlineFonts_ = fonts;
            newlineRecord_ = RellumBuildAttributes(rendition, *fonts, role);
        }
        return newlineRecord_;
    }
    // The slots are allocated on first use, so clear() frees them all by resetting one pointer.
    if (!slots_) slots_ = std::make_unique<std::array<Slot, kSlots>>();
    // Two places a rendition may be in (a pair of slots): two renditions
    // that share a pair (and a host alternating them) keep their records
    // rather than building one for every change. A new one takes the first
    // place, its holder moving to the second.
    const std::size_t pair = RellumHashRendition(rendition, fonts.get()) % (kSlots / 2) * 2;
    Slot& slot = (*slots_)[pair];
    Slot& second = (*slots_)[pair + 1];
    const auto holds = [&](const Slot& s) { return s.fonts == fonts && s.rendition == rendition; };
    // A hit in the second slot is used where it is, without being moved up. On a miss, the second
    // slot's holder is dropped, the first one's moves there, and the first slot starts empty;
    // recordIn fills it by role.
    if (!holds(slot)) {
        if (holds(second)) return recordIn(second, rendition, *fonts, role);
        second = std::move(slot);
        slot.rendition = rendition;
        slot.fonts = fonts;
        slot.records = {};
    }
    return recordIn(slot, rendition, *fonts, role);
}

const std::shared_ptr<const RellumAttributes>&
RellumRenditionRecords::recordIn(Slot& slot, const RellumRendition& rendition, const RellumFontSet& fonts,
                                 RellumCellRole role) {
    // The text record is built first for every role, because the other roles copy it.
    std::shared_ptr<const RellumAttributes>& text = slot.records[std::size_t(RellumCellRole::Text)];
    if (!text) text = RellumBuildAttributes(rendition, fonts, RellumCellRole::Text);
    if (role == RellumCellRole::Text) return text;
    std::shared_ptr<const RellumAttributes>& record = slot.records[std::size_t(role)];
    // Each role's record is built at most once per slot and then reused.
    if (!record) record = RellumBuildAttributes(rendition, fonts, role, text.get());
    return record;
}

void RellumRenditionRecords::clear() {
    slots_.reset();
    newlineFonts_.reset();
    newlineRecord_.reset();
}

const std::shared_ptr<const RellumAttributes>& RellumContext::wideAttributes() const {
    return renditionRecords_.record(rendition(), fontSet_, RellumCellRole::Wide);
}

const std::shared_ptr<const RellumAttributes>& RellumContext::combiningAttributes() const {
    return renditionRecords_.record(rendition(), fontSet_, RellumCellRole::Combining);
}

const std::shared_ptr<const RellumAttributes>& RellumContext::voidAttributes() const {
    return renditionRecords_.record(rendition(), fontSet_, RellumCellRole::Void);
}

const std::shared_ptr<const RellumAttributes>& RellumContext::tabAttributes() const {
    return renditionRecords_.record(rendition(), fontSet_, RellumCellRole::Tab);
}

const std::shared_ptr<const RellumAttributes>& RellumContext::newlineAttributes() const {
    return renditionRecords_.record(rendition(), fontSet_, RellumCellRole::Newline);
}

namespace {

char32_t codePointAt(std::u16string_view s, std::size_t i, std::size_t* length) {
    // A lone or unpaired surrogate is returned as it stands, with length 1.
    char32_t c = s[i];
    *length = 1;
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        *length = 2;
        // For example, D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        return 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
    }
    return c;
}

// Widens a range to whole composed character sequences: a base with the
// marks after it, surrogate pairs kept together.
RellumRange composedRange(std::u16string_view s, RellumRange r) {
    uint64_t start = std::min<uint64_t>(r.location, s.size());
    uint64_t end = std::min<uint64_t>(r.end(), s.size());
    // The start is moved back over low surrogates and marks, so the range begins at the base
    // character. For "e" followed by U+0301, the range {1, 1} becomes {0, 2}.
    while (start > 0) {
        char16_t c = s[start];
        if (start < s.size() && c >= 0xDC00 && c <= 0xDFFF) {
            --start;
            continue;
        }
        std::size_t len = 0;
        if (start < s.size() && RellumIsMarkCodePoint(codePointAt(s, start, &len))) {
            --start;
            continue;
        }
        break;
    }
    // The end is moved forward over low surrogates and marks, stepping over each mark by its
    // length in code units.
    while (end < s.size()) {
        std::size_t len = 0;
        char16_t c = s[end];
        if (c >= 0xDC00 && c <= 0xDFFF) {
            ++end;
            continue;
        }
        if (RellumIsMarkCodePoint(codePointAt(s, end, &len))) {
            end += len;
            continue;
        }
        break;
    }
    return {start, end - start};
}

} // namespace

RellumAttributedString
RellumContext::attributedStringWithString(std::u16string_view string, const RellumIndexSet* wideIndexes,
                                          const RellumIndexSet* voidIndexes, const RellumIndexSet* tabIndexes,
                                          const RellumIndexSet* combiningIndexes) const {
    RellumAttributedString out;
    out.string.assign(string);
    // An empty string is returned with no runs.
    if (string.empty()) return out;
    // The active text record covers the whole string first. Later sets overwrite pieces in the
    // order wide, void, tab, combining, so where they overlap the later one wins. Combining ranges
    // are not widened.
    out.runs.push_back({{0, string.size()}, activeAttributes()});
    auto apply = [&](const RellumIndexSet* set, const std::shared_ptr<const RellumAttributes>& attributes,
                     bool widen) {
        if (!set) return;
        for (const RellumRange& r : set->ranges())
            out.setAttributes(attributes, widen ? composedRange(string, r) : r);
    };
    if (wideIndexes && !wideIndexes->empty()) apply(wideIndexes, wideAttributes(), true);
    if (voidIndexes && !voidIndexes->empty()) apply(voidIndexes, voidAttributes(), true);
    if (tabIndexes && !tabIndexes->empty()) apply(tabIndexes, tabAttributes(), true);
    if (combiningIndexes && !combiningIndexes->empty()) apply(combiningIndexes, combiningAttributes(), false);
    return out;
}

RellumAttributedString RellumContext::attributedNewline() const {
    RellumAttributedString out;
    // A newline is a single character carrying the newline record.
    out.string.assign(1, u'\n');
    out.runs.push_back({{0, 1}, newlineAttributes()});
    return out;
}

RellumContext::CursorState RellumContext::cursorState() const {
    // This captures charsets, wrap and origin modes, the style mask and the current colours. It
    // leaves out the cursor position, which is kept apart in savedCursorCoord, and the video
    // colours.
    return {
        charsetUsesLineDrawingMode_, charset_, autoWrapMode_, originMode_, textStyleMask_, currentTextColor_,
        currentBackgroundColor_};
}

void RellumContext::restoreCursorState(const CursorState& saved) {
    // Charset and mode fields are assigned directly, but the rendition parts go through their
    // setters, so the generation advances only on a real change.
    charsetUsesLineDrawingMode_ = saved.charsetUsesLineDrawingMode;
    charset_ = saved.charset;
    autoWrapMode_ = saved.autoWrapMode;
    originMode_ = saved.originMode;
    setTextStyleMask(saved.textStyleMask);
    setCurrentTextColor(saved.currentTextColor);
    setCurrentBackgroundColor(saved.currentBackgroundColor);
}

std::string RellumStringFromTextStyleMask(uint64_t mask) {
    // Mask 0 is named "Reset". Bits 0 to 7 are named in order and higher bits are ignored: mask 9
    // gives "Bold | Underline".
    if (mask == 0) return "Reset";
    static const char* const names[] = {"Bold",  "Faint",   "Itablic",   "Underline",
                                        "Blink", "Inverse", "Invisible", "Strikeout"};
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (!(mask & (uint64_t(1) << i))) continue;
        if (!out.empty()) out += " | ";
        out += names[i];
    }
    return out;
}
