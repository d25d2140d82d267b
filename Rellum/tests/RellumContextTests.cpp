/*
 * Checks how the terminal context keeps tab stops, page margins, modes and cursor state, and how
 * it derives cached cell attributes, fonts and the cell size from its style mask, colours and
 * font. Each test builds a fresh context and usually sizes the page first through the sized
 * helper, because tab stops and margins are measured against the page size; it then calls setters
 * and reads back the derived values. FakeFont returns fixed metrics and tags each derived font
 * with a name suffix, so the tests can see which variant the context picked. The last two tests
 * drive the rendition record cache directly, with a shared font set and colours chosen to land in
 * the same hash slot.
 */
#include "Rellum/RellumContext.h"
#include "Rellum/RellumDebugNames.h"

#include <gtest/gtest.h>

namespace {

// A font with given metrics that remembers how it was derived.
class FakeFont : public RellumFont {
public:
    // The advance is returned for every glyph name, and fixed stays empty until a fixed-advance
    // variant is asked for, so the tests can tell a derived font from the one they passed in.
    FakeFont(std::string name, double advanceW, std::optional<double> fixed = std::nullopt)
        : name_(std::move(name)), advanceW_(advanceW), fixed_(fixed) {}
    std::string familyName() const override { return name_; }
    double pointSize() const override { return 12; }
    double advanceOfGlyphNamed(std::string_view) const override { return advanceW_; }
    // Ascender 11.3 and descender -3.4 give a line height of 14.7; the cell size test expects
    // round(14.7) + 1 = 16.
    double ascender() const override { return 11.3; }
    double descender() const override { return -3.4; }
    std::optional<double> fixedAdvance() const override { return fixed_; }
    // Keeps the name and glyph advance and records the requested advance, so fixedAdvance() on the
    // result shows what the context passed in.
    std::shared_ptr<const RellumFont> fontWithFixedAdvance(double advance) const override {
        return std::make_shared<FakeFont>(name_, advanceW_, advance);
    }
    std::shared_ptr<const RellumFont>
    boldVersionByAddingAttributes(const RellumFontDescriptorAttributes& a) const override {
        // The suffix shows which variant was chosen, and the fixed advance is copied from the
        // attributes the caller supplies.
        return std::make_shared<FakeFont>(name_ + "-Bold", advanceW_, a.fixedAdvance);
    }
    std::shared_ptr<const RellumFont>
    italicVersionByAddingAttributes(const RellumFontDescriptorAttributes& a) const override {
        return std::make_shared<FakeFont>(name_ + "-Italic", advanceW_, a.fixedAdvance);
    }
    std::shared_ptr<const RellumFont>
    boldItalicVersionByAddingAttributes(const RellumFontDescriptorAttributes& a) const override {
        return std::make_shared<FakeFont>(name_ + "-BoldItalic", advanceW_, a.fixedAdvance);
    }

private:
    std::string name_;
    double advanceW_;
    std::optional<double> fixed_;
};

// Returns the same context so a test can size it inline; tab stops and margins depend on this
// size.
RellumContext& sized(RellumContext& c, int64_t columns, int64_t rows) {
    c.setPageSize({columns, rows});
    return c;
}

const RellumColor kRed = RellumColor::colorWithRGB255(255, 0, 0);
const RellumColor kBlue = RellumColor::colorWithRGB255(0, 0, 255);
const RellumColor kGrey = RellumColor::colorWithRGB255(50, 50, 50);
const RellumColor kWhite = RellumColor::colorWithRGB255(240, 240, 240);

} // namespace

// With 1200 columns the default stops run every 8 columns from 0 to 992, which is 125 stops, so
// 1000 is not one of them. Where no stop lies ahead, the next stop is the last column, for example
// 1199 after 992 and 79 after 72 on an 80-column page. Clearing 16 makes the next stop after 8
// become 24, and adding 3 makes it the previous stop before 8.
TEST(RellumContext, TabStops) {
    RellumContext c;
    sized(c, 1200, 24);
    EXPECT_EQ(c.tabStopIndexes().size(), 125u);
    EXPECT_TRUE(c.tabStopIndexes().count(992));
    EXPECT_FALSE(c.tabStopIndexes().count(1000));
    EXPECT_EQ(c.nextTabStopAfterX(992), 1199u);
    sized(c, 80, 24);
    EXPECT_EQ(c.nextTabStopAfterX(5), 8u);
    EXPECT_EQ(c.nextTabStopAfterX(72), 79u);
    // At column 0 and column 1 there is nothing to the left except column 0, so 0 is returned in
    // both cases.
    EXPECT_EQ(c.prevTabStopBeforeX(0), 0u);
    EXPECT_EQ(c.prevTabStopBeforeX(1), 0u);
    EXPECT_EQ(c.prevTabStopBeforeX(17), 16u);
    EXPECT_EQ(c.prevTabStopBeforeX(8), 0u);
    c.clearTabStopAtX(16);
    c.addTabStopAtX(3);
    EXPECT_EQ(c.nextTabStopAfterX(8), 24u);
    EXPECT_EQ(c.prevTabStopBeforeX(8), 3u);
    const auto stops = c.tabStops();
    // tabStops() includes the last column, 79, even though 79 is not a multiple of 8.
    EXPECT_TRUE(stops.count(0) && stops.count(79));
    c.clearAllTabStops();
    // With every stop cleared, the next stop falls back to the page's last column.
    EXPECT_EQ(c.nextTabStopAfterX(0), 79u);
}

// Margins are stored as a location and a length. A vertical margin of {20, 10} on 24 rows is cut
// to length 4, so the bottom margin is row 23. A horizontal margin is stored, but it only takes
// effect once setRespectsHorizontalMargin(true) is called.
TEST(RellumContext, MarginsClampToThePage) {
    RellumContext c;
    sized(c, 80, 24);
    EXPECT_EQ(c.verticalPageMargin(), (RellumRange{0, 24}));
    c.setVerticalPageMargin({20, 10});
    EXPECT_EQ(c.verticalPageMargin(), (RellumRange{20, 4}));
    EXPECT_EQ(c.topPageMargin(), 20u);
    EXPECT_EQ(c.bottomPageMargin(), 23u);
    EXPECT_TRUE(c.hasVerticalPageMargin());
    EXPECT_TRUE(c.isBottomPageMarginAtEdge());
    EXPECT_FALSE(c.isTopPageMarginAtEdge());
    c.setHorizontalPageMargin({10, 20});
    EXPECT_EQ(c.rightPageMargin(), 79u); // not respected
    EXPECT_EQ(c.leftPageMargin(), 0u);
    EXPECT_FALSE(c.hasHorizontalPageMargin());
    c.setRespectsHorizontalMargin(true);
    EXPECT_EQ(c.leftPageMargin(), 10u);
    EXPECT_EQ(c.rightPageMargin(), 29u);
    EXPECT_TRUE(c.hasPageMargins());
    // The arguments are (x, y): column 29 is the right edge of the {10, 20} margin, and row 19
    // lies above the top margin at 20.
    EXPECT_TRUE(c.isPageMarginsContainX(29, 21));
    EXPECT_FALSE(c.isPageMarginsContainX(30, 21));
    EXPECT_FALSE(c.isPageMarginsContainX(15, 19));
    c.setHorizontalPageMargin({70, 20});
    // A location of 70 on an 80-column page leaves a length of 10.
    EXPECT_EQ(c.horizontalPageMargin(), (RellumRange{70, 10}));
    EXPECT_TRUE(c.isPageMarginsContainX(80, 22)); // the pending-wrap column counts as the last
    // Changing the page size resets both margins to cover the whole new page.
    c.setPageSize({100, 30});
    EXPECT_EQ(c.verticalPageMargin(), (RellumRange{0, 30}));
    EXPECT_EQ(c.horizontalPageMargin(), (RellumRange{0, 100}));
}

// softReset clears insert mode, origin mode, style, colour and line drawing, and turns auto-wrap
// and the cursor back on. It keeps the selected charset and bracketed paste mode. Restoring a
// CursorState captured earlier brings back origin mode, auto-wrap, style, colour and line drawing.
// Insert mode is not part of that state, so it stays off after the restore.
TEST(RellumContext, SoftResetAndCursorMerge) {
    RellumContext c;
    sized(c, 80, 24);
    c.setInsertMode(true);
    c.setOriginMode(true);
    c.setAutoWrapMode(false);
    c.setTextStyleMask(RellumTextStyleBold);
    c.setCurrentTextColor(kRed);
    // Designating slot 1 with the flag set and then selecting slot 1 turns on line drawing mode,
    // which the next check expects.
    c.setCharset(1, true);
    c.setCharset(1);
    c.setBracketedPasteMode(true);
    c.setCursorVisible(false);
    EXPECT_TRUE(c.lineDrawingMode());
    EXPECT_FALSE(c.allCharacterSetHaveDefaultValues());
    const RellumContext::CursorState saved = c.cursorState();
    c.softReset();
    EXPECT_FALSE(c.insertMode());
    EXPECT_FALSE(c.originMode());
    EXPECT_TRUE(c.autoWrapMode());
    EXPECT_TRUE(c.isCursorVisible());
    EXPECT_EQ(c.textStyleMask(), 0u);
    EXPECT_FALSE(c.currentTextColor().has_value());
    EXPECT_FALSE(c.lineDrawingMode());
    EXPECT_EQ(c.charset(), 1u);          // kept
    EXPECT_TRUE(c.bracketedPasteMode()); // kept
    c.restoreCursorState(saved);
    EXPECT_TRUE(c.originMode());
    EXPECT_FALSE(c.autoWrapMode());
    EXPECT_EQ(c.textStyleMask(), RellumTextStyleBold);
    EXPECT_EQ(c.currentTextColor(), kRed);
    EXPECT_TRUE(c.lineDrawingMode());
    EXPECT_FALSE(c.insertMode()); // not cursor state
    EXPECT_TRUE(c.activeAttributes()->isBold());
}

// copy() carries over margins, modes, mouse report type and style. The saved cursor coordinate
// comes back as {0, 0} on the copy and stays unchanged on the original.
TEST(RellumContext, CopyKeepsStateButNotTheSavedCursor) {
    RellumContext c;
    sized(c, 80, 24);
    c.setVerticalPageMargin({2, 10});
    c.setRespectsHorizontalMargin(true);
    c.setHorizontalPageMargin({5, 10});
    c.setReverseVideoMode(true);
    c.setMouseReportType(3);
    c.setTextStyleMask(RellumTextStyleUnderline);
    c.setSavedCursorCoord({4, 5});
    auto copy = c.copy();
    EXPECT_EQ(copy->verticalPageMargin(), (RellumRange{2, 10}));
    EXPECT_EQ(copy->horizontalPageMargin(), (RellumRange{5, 10}));
    EXPECT_TRUE(copy->reverseVideoMode());
    EXPECT_EQ(copy->mouseReportType(), 3u);
    EXPECT_EQ(copy->textStyleMask(), RellumTextStyleUnderline);
    EXPECT_EQ(copy->savedCursorCoord(), (RellumCoord{0, 0}));
    EXPECT_EQ(c.savedCursorCoord(), (RellumCoord{4, 5}));
}

// Foreground comes from the video text colour. Background is only set when a current background
// colour exists. Inverse takes both colours of the pair from the video colours and swaps them.
// Faint draws the foreground at half alpha. Invisible makes the foreground the clear colour but
// keeps underline and blink.
TEST(RellumContext, ActiveAttributesFollowStyleAndColours) {
    RellumContext c;
    c.setVideoTextColor(kWhite);
    c.setVideoBackgroundColor(kGrey);
    auto plain = c.activeAttributes();
    EXPECT_EQ(plain->foregroundColor(), kWhite);
    EXPECT_FALSE(plain->backgroundColor().has_value());
    EXPECT_EQ(plain->span(), 1u);
    // The bold-italic key is present on plain attributes too, with a value that reports false.
    EXPECT_TRUE(plain->hasKey(RellumBoldItalicAttribute));
    EXPECT_FALSE(plain->isBoldItalic());

    c.setTextStyleMask(RellumTextStyleInverse);
    auto inverse = c.activeAttributes();
    EXPECT_TRUE(inverse->isInverse());
    EXPECT_EQ(inverse->foregroundColor(), kGrey);
    EXPECT_EQ(inverse->backgroundColor(), kWhite);

    c.setTextStyleMask(RellumTextStyleInverse | RellumTextStyleFaint);
    EXPECT_EQ(c.activeAttributes()->foregroundColor(), kGrey.colorWithAlphaComponent(0.5f));

    c.setTextStyleMask(RellumTextStyleInvisible | RellumTextStyleUnderline | RellumTextStyleBlink);
    auto hidden = c.activeAttributes();
    EXPECT_EQ(hidden->foregroundColor(), RellumColor::clearColor());
    EXPECT_TRUE(hidden->isUnderline());
    EXPECT_EQ(hidden->underlineStyle(), 1);
    EXPECT_TRUE(hidden->isBlink());

    c.setTextStyleMask(0);
    c.setCurrentBackgroundColor(kBlue);
    // Void cells have no foreground; their background follows the current background colour, here
    // blue.
    auto voids = c.voidAttributes();
    EXPECT_TRUE(voids->isVoid());
    EXPECT_FALSE(voids->foregroundColor().has_value());
    EXPECT_EQ(voids->backgroundColor(), kBlue);
    EXPECT_TRUE(c.tabAttributes()->isTab());
    EXPECT_EQ(c.wideAttributes()->span(), 2u);
}

// After the text colour changes, the combining and wide attributes are rebuilt with blue. A
// pointer taken before the change still refers to the old red attributes.
TEST(RellumContext, ColourChangeRebuildsEveryCachedDictionary) {
    RellumContext c;
    c.setCurrentTextColor(kRed);
    auto combining = c.combiningAttributes();
    EXPECT_EQ(combining->span(), 0u);
    EXPECT_EQ(combining->foregroundColor(), kRed);
    c.setCurrentTextColor(kBlue);
    EXPECT_EQ(c.combiningAttributes()->foregroundColor(), kBlue);
    EXPECT_EQ(c.wideAttributes()->foregroundColor(), kBlue);
    EXPECT_EQ(combining->foregroundColor(), kRed); // text already built keeps its colour
}

// The text has five UTF-16 units: a, the wide character at 1, its mark at 2, b, and a void space
// at 4. Index 5 is past the end, so no attributes are returned there.
TEST(RellumContext, AttributedTextMarksCellSpans) {
    RellumContext c;
    RellumIndexSet wide, voids, combining;
    wide.addIndex(1);
    voids.addIndex(4);
    combining.addRange({2, 1});
    // "a" + wide 中 + its mark + "b" + void
    const std::u16string text = u"a\u4E2D\u0301b ";
    RellumAttributedString s = c.attributedStringWithString(text, &wide, &voids, nullptr, &combining);
    EXPECT_EQ(s.string, text);
    EXPECT_EQ(s.attributesAtIndex(0)->span(), 1u);
    EXPECT_EQ(s.attributesAtIndex(1)->span(), 2u);
    // The combining index set claims unit 2, so it gets span 0 even though the wide range is
    // applied first.
    EXPECT_EQ(s.attributesAtIndex(2)->span(), 0u); // the mark: widened into the wide run, then replaced
    EXPECT_EQ(s.attributesAtIndex(3)->span(), 1u);
    EXPECT_TRUE(s.attributesAtIndex(4)->isVoid());
    EXPECT_EQ(s.attributesAtIndex(5), nullptr);
    uint64_t covered = 0;
    // The runs must follow one another without gaps or overlaps and together cover all five units.
    for (const auto& run : s.runs) {
        EXPECT_EQ(run.range.location, covered);
        covered = run.range.end();
    }
    EXPECT_EQ(covered, text.size());
    // The wide range reaches over the mark when nothing else claims it.
    RellumAttributedString w = c.attributedStringWithString(text, &wide, nullptr, nullptr, nullptr);
    EXPECT_EQ(w.attributesAtIndex(2)->span(), 2u);
    EXPECT_EQ(c.attributedNewline().string, u"\n");
}

// Setting a font makes the context take a fixed-advance variant of it at the rounded cell width.
// The width is round(7.2) = 7, so the bold, italic and bold-italic variants all report a fixed
// advance of 7. The default tab interval is 8 cells of 7 points, which is 56.
TEST(RellumContext, FontGivesCellSizeAndFixedAdvanceVariants) {
    RellumContext c;
    c.setFont(std::make_shared<FakeFont>("Mono", 7.2));
    EXPECT_EQ(c.cellSize(), (RellumCellSize{7, 16})); // round(7.2); round(11.3 + 3.4) + 1
    EXPECT_EQ(c.font()->fixedAdvance(), 7.0);
    EXPECT_EQ(c.boldFont()->familyName(), "Mono-Bold");
    EXPECT_EQ(c.boldFont()->fixedAdvance(), 7.0);
    EXPECT_EQ(c.italicFont()->familyName(), "Mono-Italic");
    EXPECT_EQ(c.boldItalicFont()->fixedAdvance(), 7.0);
    c.setTextStyleMask(RellumTextStyleBold | RellumTextStyleItalic);
    EXPECT_EQ(c.activeAttributes()->font()->familyName(), "Mono-BoldItalic");
    EXPECT_TRUE(c.activeAttributes()->isBoldItalic());
    EXPECT_EQ(c.activeAttributes()->paragraphStyle(), RellumGetParagraphStyle({7, 16}));
    EXPECT_EQ(RellumGetParagraphStyle({7, 16}).defaultTabInterval, 56.0);
    // Tab cells use the regular font even when the style is bold and italic.
    EXPECT_EQ(c.tabAttributes()->font()->familyName(), "Mono");
    auto copy = c.copy();
    EXPECT_EQ(copy->cellSize(), (RellumCellSize{7, 16}));
}

// For colour indexes 0 to 15 the names are expected by index, and from 16 on the name is ANSI
// followed by the number. In every charset case shown, a false flag gives the final character B
// and a true flag gives 0.
TEST(RellumContext, DebugNames) {
    EXPECT_EQ(RellumStringFromTextStyleMask(0), "Reset");
    EXPECT_EQ(RellumStringFromTextStyleMask(1 | 4 | 128), "Bold | Itablic | Strikeout");
    EXPECT_EQ(RellumStringFromColorIndex(0), "Black");
    EXPECT_EQ(RellumStringFromColorIndex(7), "White");
    EXPECT_EQ(RellumStringFromColorIndex(9), "Light Red");
    EXPECT_EQ(RellumStringFromColorIndex(15), "Light White");
    EXPECT_EQ(RellumStringFromColorIndex(16), "ANSI 16");
    EXPECT_EQ(RellumStringFromCharsetDesignation(0, false), "(B");
    EXPECT_EQ(RellumStringFromCharsetDesignation(1, true), ")0");
    EXPECT_EQ(RellumStringFromCharsetDesignation(6, false), "/B");
    EXPECT_EQ(RellumStringFromCharsetDesignation(9, true), "(0");
}

// Each pure colour is alternated with black four times; every time the first rendition is recorded
// again, the cache must return the very same pointer it returned first.
TEST(RellumContext, AlternatingExactColoursKeepTheirRecords) {
    // A host alternating two colours (pure red and black, as 24-bit values)
    // names two renditions: each keeps its record, however many changes.
    const auto fonts = std::make_shared<RellumFontSet>();
    const std::optional<RellumColor> pure[] = {
        RellumColor::colorWithRGB255(255, 0, 0), RellumColor::colorWithRGB255(0, 255, 0),
        RellumColor::colorWithRGB255(0, 0, 255), RellumColor::colorWithRGB255(255, 255, 255)};
    for (const std::optional<RellumColor>& colour : pure) {
        RellumRenditionRecords records;
        RellumRendition a, b;
        a.text = colour;
        b.text = RellumColor::colorWithRGB255(0, 0, 0);
        // Held, so a record built again cannot take the first one's address.
        const std::shared_ptr<const RellumAttributes> first = records.record(a, fonts, RellumCellRole::Text);
        for (int i = 0; i < 4; ++i) {
            records.record(b, fonts, RellumCellRole::Text);
            EXPECT_EQ(records.record(a, fonts, RellumCellRole::Text), first);
        }
    }
}

// Searches for a second colour whose hash lands in the same slot as black, then checks that
// alternating between the two never evicts either record and that each record keeps its own
// foreground colour.
TEST(RellumContext, TwoRenditionsSharingASlotKeepTheirRecords) {
    // Whatever the hash, some pairs of colours share a slot: a host
    // alternating such a pair still gets one record each.
    const auto fonts = std::make_shared<RellumFontSet>();
    RellumRendition a;
    a.text = RellumColor::colorWithRGB255(0, 0, 0);
    constexpr std::size_t kSlots = RellumRenditionRecords::kSlots;
    // The slot is the rendition's hash taken modulo the cache's slot count.
    const std::size_t slot = RellumHashRendition(a, fonts.get()) % kSlots;
    RellumRendition b;
    // Candidates are built as (i % 256, i / 256, 0) for i from 1 to 65535; i = 0 is skipped
    // because it would be black itself. The loop stops at the first match.
    for (int i = 1; i < 256 * 256 && !b.text; ++i) {
        RellumRendition candidate;
        candidate.text = RellumColor::colorWithRGB255(i % 256, i / 256, 0);
        if (RellumHashRendition(candidate, fonts.get()) % RellumRenditionRecords::kSlots == slot)
            b = candidate;
    }
    ASSERT_TRUE(b.text.has_value());
    RellumRenditionRecords records;
    const std::shared_ptr<const RellumAttributes> first = records.record(a, fonts, RellumCellRole::Wide);
    const std::shared_ptr<const RellumAttributes> other = records.record(b, fonts, RellumCellRole::Wide);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(records.record(a, fonts, RellumCellRole::Wide), first);
        EXPECT_EQ(records.record(b, fonts, RellumCellRole::Wide), other);
    }
    EXPECT_EQ(first->foregroundColor(), a.text);
    EXPECT_EQ(other->foregroundColor(), b.text);
}
