/*
 * Checks RellumTextStorage against plain references: a u16string plus one attribute pointer or
 * colour per character, each updated with the same erase-then-insert as the storage. The helpers
 * build the inputs: `StorageFont` gives fixed metrics and a readable fixed advance, `colored`
 * makes a fresh record per call, and `attributed` wraps text in a single run. The tests cover
 * random replacements in three forms (plain text that inherits, one attributed run, length/record
 * runs), dropping the oldest lines, how long records live (watched through weak pointers),
 * widening fonts by cell span, colour and font rewrites, and the single report an edit bracket
 * gives.
 */
#include "Rellum/RellumTextStorage.h"

#include "Rellum/RellumElements.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using AttributesPtr = RellumTextStorage::AttributesPtr;

// Font stub with fixed metrics: every glyph advances 7, and `fixedAdvance` returns whatever was
// passed at construction, so a test can read back the advance the storage gave a font.
class StorageFont : public RellumFont {
public:
    explicit StorageFont(std::string name, std::optional<double> fixed = std::nullopt)
        : name_(std::move(name)), fixed_(fixed) {}
    std::string familyName() const override { return name_; }
    double pointSize() const override { return 12; }
    double advanceOfGlyphNamed(std::string_view) const override { return 7; }
    double ascender() const override { return 12; }
    double descender() const override { return -3; }
    std::optional<double> fixedAdvance() const override { return fixed_; }
    // Keeps the name and takes only the new advance, so a widened "F" is still "F"; only
    // `fixedAdvance` shows the widening (span 2 at advance 7 reads 14).
    std::shared_ptr<const RellumFont> fontWithFixedAdvance(double advance) const override {
        return std::make_shared<StorageFont>(name_, advance);
    }
    // No bold, italic or bold-italic variant is offered; each of these returns null.
    std::shared_ptr<const RellumFont>
    boldVersionByAddingAttributes(const RellumFontDescriptorAttributes&) const override {
        return nullptr;
    }
    std::shared_ptr<const RellumFont>
    italicVersionByAddingAttributes(const RellumFontDescriptorAttributes&) const override {
        return nullptr;
    }
    std::shared_ptr<const RellumFont>
    boldItalicVersionByAddingAttributes(const RellumFontDescriptorAttributes&) const override {
        return nullptr;
    }

private:
    std::string name_;
    std::optional<double> fixed_;
};

// Each call makes a new record, so two calls with the same colour give two distinct pointers; the
// tests compare records by pointer.
AttributesPtr colored(const RellumColor& color) {
    auto a = std::make_shared<RellumAttributes>();
    a->setForegroundColor(color);
    return a;
}

// One run spans the whole text; empty text gets no run at all, so an empty insertion carries no
// record.
RellumAttributedString attributed(std::u16string text, const AttributesPtr& attributes) {
    RellumAttributedString s;
    s.string = std::move(text);
    if (!s.string.empty()) s.runs.push_back({{0, s.string.size()}, attributes});
    return s;
}

// Three colours, each set in a different channel, so none equals another.
const RellumColor kA = RellumColor::colorWithRGB255(10, 0, 0);
const RellumColor kB = RellumColor::colorWithRGB255(0, 20, 0);
const RellumColor kC = RellumColor::colorWithRGB255(0, 0, 30);

} // namespace

// Random replacements, with and without newlines and attributes, against a
// plain reference: one attribute record per character.
TEST(RellumTextStorage, RandomEditsMatchAPlainReference) {
    std::mt19937 rng(99);
    // These three records outlive the loop, so the raw pointers in `attrs` stay valid for every
    // comparison.
    const AttributesPtr records[] = {colored(kA), colored(kB), colored(kC)};
    RellumTextStorage storage(7);
    std::u16string text;
    std::vector<const RellumAttributes*> attrs;
    for (int step = 0; step < 3000; ++step) {
        // Location in [0, size]; size itself allows appending at the end.
        const uint64_t loc = text.empty() ? 0 : rng() % (text.size() + 1);
        // Mostly lengths 0 to 3; one step in six, up to 29.
        uint64_t len = rng() % 6 == 0 ? rng() % 30 : rng() % 4;
        // One step in forty, starting at 0, the whole text is replaced (size 50 gives length 50);
        // at any other location the length stays as drawn.
        if (rng() % 40 == 0) len = loc == 0 ? text.size() : len; // whole lines from the start
        // Clamped so the range never passes the end; loc is at most size, so the subtraction
        // cannot wrap.
        len = std::min<uint64_t>(len, text.size() - loc);
        std::u16string insert;
        // 0 to 7 units, about one in five a newline; n of 0 makes a pure deletion.
        const int n = int(rng() % 8);
        for (int i = 0; i < n; ++i)
            insert.push_back(rng() % 5 == 0 ? u'\n' : char16_t(u'a' + rng() % 26));
        const AttributesPtr& record = records[rng() % 3];
        const int form = int(rng() % 3);
        if (form == 0) {
            // Plain text: takes the attributes of the first replaced character,
            // or of the one before.
            const RellumAttributes* inherit = nullptr;
            // Inherit from the first replaced character when one exists, else from the one before,
            // else from index 0: size 10, loc 10, len 0 reads index 9; loc 0, len 0 reads index 0.
            // An empty text inherits null.
            if (!text.empty()) inherit = attrs[len > 0 && loc < text.size() ? loc : (loc > 0 ? loc - 1 : 0)];
            storage.replaceCharactersInRange({loc, len}, insert);
            attrs.erase(attrs.begin() + int64_t(loc), attrs.begin() + int64_t(loc + len));
            // Mirrors the storage edit on the reference: remove len pointers at loc, then insert
            // one per new unit.
            attrs.insert(attrs.begin() + int64_t(loc), insert.size(), inherit);
        } else if (form == 1) {
            storage.replaceCharactersInRange({loc, len}, attributed(insert, record));
            attrs.erase(attrs.begin() + int64_t(loc), attrs.begin() + int64_t(loc + len));
            attrs.insert(attrs.begin() + int64_t(loc), insert.size(), record.get());
        } else {
            // Runs as (length, record), of one to three units, across the
            // new lines of the text too.
            RellumTextStorage::RecordRuns runs;
            std::vector<const RellumAttributes*> inserted;
            // Splits the insert into runs of 1 to 3 units, the last clamped to what remains: 5
            // units might go 3 then 2.
            for (std::size_t at = 0; at < insert.size();) {
                const std::size_t n = std::min<std::size_t>(1 + rng() % 3, insert.size() - at);
                const AttributesPtr& r = records[rng() % 3];
                runs.emplace_back(n, r);
                inserted.insert(inserted.end(), n, r.get());
                at += n;
            }
            storage.replaceCharactersInRange({loc, len}, insert, runs);
            attrs.erase(attrs.begin() + int64_t(loc), attrs.begin() + int64_t(loc + len));
            attrs.insert(attrs.begin() + int64_t(loc), inserted.begin(), inserted.end());
        }
        // The reference text is updated after the attribute vector, and both use loc and len
        // against the text before this edit.
        text.replace(loc, len, insert);
        ASSERT_EQ(storage.length(), text.size()) << "step " << step;
        // The full comparison walks the whole text, so it runs every 25 steps and on the last 49.
        if (step % 25 == 0 || step > 2950) {
            ASSERT_EQ(storage.string(), text) << "step " << step;
            // One more line than there are newlines, so an empty text counts as one line.
            ASSERT_EQ(storage.lineCount(), uint64_t(std::count(text.begin(), text.end(), u'\n')) + 1);
            for (uint64_t i = 0; i < text.size(); ++i) {
                RellumRange run;
                ASSERT_EQ(storage.attributesAtIndex(i, &run).get(), attrs[i])
                    << "step " << step << " at " << i;
                // The run range handed back must contain the index it was asked about.
                ASSERT_TRUE(run.location <= i && i < run.end());
            }
            const uint64_t a = text.empty() ? 0 : rng() % text.size();
            // `substr` stops at the end of the text, so a 9-unit range hanging past it must come
            // back just as clipped.
            EXPECT_EQ(storage.substring({a, 9}), text.substr(a, 9));
        }
    }
}

TEST(RellumTextStorage, DroppingTheOldestLinesKeepsTheRestAndItsAttributes) {
    RellumTextStorage storage;
    const AttributesPtr a = colored(kA), b = colored(kB);
    // 1000 lines of "line\n", each 5 units: odd lines in a, even lines in b, the newlines always
    // in a; the text ends with an empty 1001st line.
    for (int i = 0; i < 1000; ++i) {
        storage.insertAttributedString(attributed(u"line", i % 2 ? a : b), storage.length());
        storage.insertAttributedString(attributed(u"\n", a), storage.length());
    }
    ASSERT_EQ(storage.lineCount(), 1001u);
    storage.deleteCharactersInRange({0, 5 * 998});
    EXPECT_EQ(storage.lineCount(), 3u);
    EXPECT_EQ(storage.string(), u"line\nline\n");
    EXPECT_EQ(storage.attributesAtIndex(0), b);
    EXPECT_EQ(storage.attributesAtIndex(5), a);
    // A deletion that ends inside a line drops the whole lines before it and cuts the rest.
    storage.deleteCharactersInRange({0, 7});
    // Removing 7 units from "line\nline\n" takes "line\nli" and leaves "ne\n".
    EXPECT_EQ(storage.string(), u"ne\n");
    // Appending at 3 gives "ne\nx\ny"; index 5 is the 'y', in b.
    storage.replaceCharactersInRange({3, 0}, attributed(u"x\ny", b));
    EXPECT_EQ(storage.string(), u"ne\nx\ny");
    EXPECT_EQ(storage.attributesAtIndex(5), b);
}

// Old lines keep their records for as long as they stand, and no longer:
// once every old line that used a record has gone, the storage holds it no
// more. Each round drops all but the last line, so the memory the old lines
// used is taken again by the next round's lines, whose records are new ones
// (often at the addresses of the last round's).
TEST(RellumTextStorage, OldLinesHoldTheirRecordsUntilTheyGo) {
    RellumTextStorage storage;
    const std::u16string line(60, u'x');
    for (int round = 0; round < 3; ++round) {
        // Weak pointers watch each line's own record without keeping it alive.
        std::vector<std::weak_ptr<const RellumAttributes>> held;
        {
            // These shared records live only until the block closes; after that the storage alone
            // keeps them.
            std::vector<AttributesPtr> records;
            for (int k = 0; k < 7; ++k)
                records.push_back(colored(RellumColor::colorWithRGB255(round, k, 0)));
            const uint64_t start = storage.length();
            for (int i = 0; i < 5000; ++i) {
                AttributesPtr own = colored(RellumColor::colorWithRGB255(round, i % 256, i / 256 + 1));
                held.push_back(own);
                // 20 + 20 + 21 = 61 units cover the line and its newline; the middle run is the
                // record of this line alone.
                RellumTextStorage::RecordRuns runs = {{20, records[i % 7]}, {20, own}, {21, records[i % 5]}};
                storage.replaceCharactersInRange({storage.length(), 0}, line + u"\n", runs);
            }
            for (int i = 0; i < 5000; i += 7) {
                // start + 61·i is the line's first unit; +20 falls in its own run and +60 is the
                // newline, in the third run.
                const uint64_t at = start + uint64_t(i) * 61;
                ASSERT_EQ(storage.attributesAtIndex(at).get(), records[i % 7].get()) << round << " " << i;
                ASSERT_EQ(storage.attributesAtIndex(at + 20).get(), held[i].lock().get())
                    << round << " " << i;
                ASSERT_EQ(storage.attributesAtIndex(at + 60).get(), records[i % 5].get())
                    << round << " " << i;
            }
        }
        storage.deleteCharactersInRange({0, storage.length() - 61 * 1000});
        // A new advance forgets the records recently stored, which the
        // storage otherwise keeps at hand.
        storage.setAdvance(storage.advance() + 1);
        for (int i = 0; i < 3000; ++i)
            ASSERT_TRUE(held[i].expired()) << "round " << round << " line " << i;
        // Nothing outside the storage owns these records, so they are alive only because the
        // storage still holds the surviving lines.
        for (int i = 4000; i < 5000; ++i)
            ASSERT_FALSE(held[i].expired()) << "round " << round << " line " << i;
        // Clearing everything leaves one empty line and must free every record of the round.
        storage.deleteCharactersInRange({0, storage.length()});
        ASSERT_EQ(storage.lineCount(), 1u);
        for (int i = 0; i < 5000; ++i)
            ASSERT_TRUE(held[i].expired()) << "round " << round << " line " << i;
    }
}

TEST(RellumTextStorage, FontsOfWiderCellsGetTheirSpanTimesTheAdvance) {
    // The 7 passed here acts as the cell advance: span 2 reads 14, and after `setAdvance(9)` it
    // reads 18.
    RellumTextStorage storage(7);
    auto font = std::make_shared<StorageFont>("F", 7.0);
    auto wide = std::make_shared<RellumAttributes>();
    wide->setFont(font);
    wide->setSpan(2);
    // The mark and normal records are copies of wide that differ only in span (0 and 1).
    auto mark = std::make_shared<RellumAttributes>(*wide);
    mark->setSpan(0);
    auto normal = std::make_shared<RellumAttributes>(*wide);
    normal->setSpan(1);
    storage.replaceCharactersInRange({0, 0}, attributed(u"abc", normal));
    storage.setAttributes(wide, {0, 1});
    storage.setAttributes(mark, {1, 1});
    // Span 2 × advance 7 = 14.
    EXPECT_EQ(storage.attributesAtIndex(0)->font()->fixedAdvance(), 14.0);
    EXPECT_EQ(storage.attributesAtIndex(1), mark) << "a combining mark keeps its font";
    EXPECT_EQ(storage.attributesAtIndex(2), normal) << "a font that already fits is stored as given";
    // Text written in one rendition shares one widened record.
    storage.replaceCharactersInRange({3, 0}, attributed(u"\u4E00", wide));
    storage.replaceCharactersInRange({4, 0}, attributed(u"\u4E01", wide));
    EXPECT_EQ(storage.attributesAtIndex(3), storage.attributesAtIndex(4));
    // Given away or lent, a record seen before is widened all the same.
    EXPECT_EQ(storage.attributesAtIndex(4)->font()->fixedAdvance(), 14.0);
    // A const string passed by reference; its run must still point at the unwidened record
    // afterwards.
    const RellumAttributedString lent = attributed(u"\u4E02", wide);
    storage.replaceCharactersInRange({5, 0}, lent);
    EXPECT_EQ(storage.attributesAtIndex(5), storage.attributesAtIndex(4));
    EXPECT_EQ(lent.runs[0].attributes, wide) << "a lent string keeps its records";
    // Runs handed over as (length, record) are widened as well, each one.
    RellumTextStorage::RecordRuns runs = {{1, wide}, {1, normal}, {1, wide}};
    storage.replaceCharactersInRange({6, 0}, u"\u4E03b\u4E04", runs);
    EXPECT_EQ(storage.attributesAtIndex(6), storage.attributesAtIndex(4));
    EXPECT_EQ(storage.attributesAtIndex(7), normal);
    EXPECT_EQ(storage.attributesAtIndex(8), storage.attributesAtIndex(4));
    storage.setAdvance(9);
    storage.setAttributes(wide, {0, 1});
    // After the advance changes to 9, span 2 gives 18.
    EXPECT_EQ(storage.attributesAtIndex(0)->font()->fixedAdvance(), 18.0);
}

TEST(RellumTextStorage, ColourAndFontRewritesTouchOnlyMatchingRuns) {
    RellumTextStorage storage;
    // `none` has no foreground colour; `bold` copies c's colour and adds bold.
    const AttributesPtr a = colored(kA), c = colored(kC), none = std::make_shared<RellumAttributes>();
    auto bold = std::make_shared<RellumAttributes>(*c);
    bold->setBold(true);
    // Layout: 0–1 a, 2–3 c, 4–6 none (with the newline), 7–8 a, 9–10 bold.
    storage.insertAttributedString(attributed(u"aa", a), 0);
    storage.insertAttributedString(attributed(u"cc", c), 2);
    storage.insertAttributedString(attributed(u"nn\n", none), 4);
    storage.insertAttributedString(attributed(u"aa", a), 7);
    storage.insertAttributedString(attributed(u"BB", bold), 9);
    // Only records whose foreground is kA are rewritten; the two a runs, on either side of a
    // newline, must end up sharing one new record.
    rellum_replaceForegroundColor(storage, kA, kB);
    EXPECT_EQ(*storage.attributesAtIndex(0)->foregroundColor(), kB);
    EXPECT_EQ(*storage.attributesAtIndex(8)->foregroundColor(), kB);
    EXPECT_EQ(storage.attributesAtIndex(0), storage.attributesAtIndex(8)) << "one record per distinct record";
    EXPECT_EQ(storage.attributesAtIndex(2), c) << "other colours untouched";
    EXPECT_EQ(storage.attributesAtIndex(4), none) << "runs without a colour untouched";

    auto boldFont = std::make_shared<StorageFont>("Bold");
    // Only bold runs take the new font: index 9 changes, while c at 2, which is not bold, keeps
    // its record.
    rellum_useFont(storage, boldFont, RellumBoldAttribute);
    EXPECT_EQ(storage.attributesAtIndex(9)->font(), boldFont);
    EXPECT_TRUE(storage.attributesAtIndex(9)->isBold());
    EXPECT_EQ(storage.attributesAtIndex(2), c);
    EXPECT_EQ(storage.string(), u"aaccnn\naaBB");
}

TEST(RellumTextStorage, EditsInsideABracketAreReportedOnce) {
    RellumTextStorage storage;
    std::vector<std::pair<RellumRange, int64_t>> reports;
    // The observer gets the range covering the edits and the change in length.
    storage.setEditObserver([&](RellumRange r, int64_t d) { reports.emplace_back(r, d); });
    storage.replaceCharactersInRange({0, 0}, attributed(u"hello", colored(kA)));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].second, 5);
    storage.beginEditing();
    storage.beginEditing();
    // Inside two nested brackets: +6 units, then −1 at 0, so the one report carries a net change
    // of 5 and starts at 0.
    storage.replaceCharactersInRange({5, 0}, attributed(u" world", colored(kA)));
    storage.deleteCharactersInRange({0, 1});
    storage.endEditing();
    EXPECT_EQ(reports.size(), 1u) << "nothing until the outermost end";
    storage.endEditing();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].second, 5);
    EXPECT_EQ(reports[1].first.location, 0u);
    EXPECT_LE(reports[1].first.end(), storage.length());
}

// The one report of a bracket covers every character its edits wrote,
// wherever later edits of the bracket moved them.
TEST(RellumTextStorage, BracketReportCoversEveryWrittenCharacter) {
    std::mt19937 rng(5);
    for (int round = 0; round < 300; ++round) {
        RellumTextStorage storage;
        // Each round starts from 40 dots, so the expected length change is the final size minus
        // 40.
        storage.replaceCharactersInRange({0, 0}, attributed(std::u16string(40, u'.'), colored(kA)));
        std::vector<std::pair<RellumRange, int64_t>> reports;
        storage.setEditObserver([&](RellumRange r, int64_t d) { reports.emplace_back(r, d); });
        // Mirrors the text: true wherever a unit was written inside the bracket.
        std::vector<bool> written(40, false);
        storage.beginEditing();
        for (int step = 0; step < 4; ++step) {
            const uint64_t size = written.size();
            const uint64_t loc = rng() % (size + 1);
            const uint64_t len = std::min<uint64_t>(rng() % 8, size - loc);
            // Even steps insert 'x', odd steps newlines, so the bracket also adds and removes
            // lines.
            const std::u16string insert(rng() % 8, step % 2 ? u'\n' : u'x');
            storage.replaceCharactersInRange({loc, len}, attributed(insert, colored(kB)));
            written.erase(written.begin() + int64_t(loc), written.begin() + int64_t(loc + len));
            written.insert(written.begin() + int64_t(loc), insert.size(), true);
        }
        storage.endEditing();
        ASSERT_EQ(reports.size(), 1u);
        const RellumRange r = reports[0].first;
        EXPECT_EQ(reports[0].second, int64_t(written.size()) - 40) << "round " << round;
        EXPECT_LE(r.end(), storage.length());
        for (uint64_t i = 0; i < written.size(); ++i)
            if (written[i]) {
                // Every written unit must fall inside the single reported range, wherever later
                // edits moved it.
                ASSERT_TRUE(r.location <= i && i < r.end()) << "round " << round << " at " << i;
            }
    }
}

// A long text (most lines kept in their old-line form) under random edits
// anywhere, colour rewrites and many short-lived records, against a plain
// reference of one colour per character.
TEST(RellumTextStorage, OldLinesTakeEditsRewritesAndRecordPurgesLikeNewOnes) {
    std::mt19937 rng(7);
    RellumTextStorage storage;
    std::u16string text;
    std::vector<RellumColor> colours;
    auto randomColour = [&] { return RellumColor::colorWithRGB255(rng() % 256, rng() % 256, rng() % 4); };
    // About one unit in `newlineEvery` is a newline; otherwise one in forty is U+4E00, one in
    // forty is é, and the rest are letters a + k % 26.
    auto randomText = [&](int n, int newlineEvery) {
        std::u16string s;
        for (int i = 0; i < n; ++i) {
            const unsigned k = unsigned(rng() % 40);
            s.push_back(rng() % newlineEvery == 0 ? u'\n'
                        : k == 0                  ? u'\u4E00' // a unit past 8 bits
                        : k == 1                  ? u'\u00E9'
                                                  : char16_t(u'a' + k % 26));
        }
        return s;
    };
    auto replace = [&](RellumRange range, const std::u16string& insert, const RellumColor& colour) {
        storage.replaceCharactersInRange(range, attributed(insert, colored(colour)));
        text.replace(range.location, range.length, insert);
        colours.erase(colours.begin() + int64_t(range.location),
                      colours.begin() + int64_t(range.location + range.length));
        colours.insert(colours.begin() + int64_t(range.location), insert.size(), colour);
    };
    // 700 lines of three 4-unit runs, each run with a new record of its own; only the third run
    // ends in a newline.
    for (int line = 0; line < 700; ++line)
        for (int run = 0; run < 3; ++run)
            replace({text.size(), 0}, randomText(4, 1000) + (run == 2 ? u"\n" : u""), randomColour());
    ASSERT_EQ(storage.lineCount(), uint64_t(std::count(text.begin(), text.end(), u'\n')) + 1);
    // More than 700 because `randomText` can add the odd newline of its own.
    ASSERT_GT(storage.lineCount(), 700u);
    // The colour of unit 5, in the second run of the first line; later edits reuse it so the
    // rewrites find runs to change.
    const RellumColor replaced = colours[5], replacement = RellumColor::colorWithRGB255(1, 2, 3);
    for (int step = 0; step < 1500; ++step) {
        const uint64_t loc = rng() % (text.size() + 1);
        const uint64_t len = std::min<uint64_t>(rng() % 4 == 0 ? rng() % 40 : rng() % 3, text.size() - loc);
        // Steps 150, 450, 750, 1050 and 1350 rewrite the colour instead of editing.
        if (step % 300 == 150) {
            rellum_replaceForegroundColor(storage, replaced, replacement);
            for (RellumColor& c : colours)
                if (c == replaced) c = replacement;
        } else if (rng() % 4 == 0) {
            // Plain text takes the colour of the first replaced character, or of the one before.
            const std::u16string insert = randomText(int(rng() % 6), 4);
            // Same inheritance rule as the first test; the text is never empty here because of the
            // refill below.
            const RellumColor inherit = colours[len > 0 && loc < text.size() ? loc : (loc > 0 ? loc - 1 : 0)];
            storage.replaceCharactersInRange({loc, len}, insert);
            text.replace(loc, len, insert);
            colours.erase(colours.begin() + int64_t(loc), colours.begin() + int64_t(loc + len));
            colours.insert(colours.begin() + int64_t(loc), insert.size(), inherit);
        } else {
            // Half the time the replaced colour, so it keeps turning up for the next rewrite.
            replace({loc, len}, randomText(int(rng() % 6), 4), rng() % 2 ? replaced : randomColour());
        }
        // Keeps the text non-empty so the colour lookups and `rng() % text.size()` stay valid.
        if (text.empty()) replace({0, 0}, u"x", replaced);
        ASSERT_EQ(storage.length(), text.size()) << "step " << step;
        if (step % 100 == 0 || step == 1499) {
            ASSERT_EQ(storage.string(), text) << "step " << step;
            ASSERT_EQ(storage.lineCount(), uint64_t(std::count(text.begin(), text.end(), u'\n')) + 1);
            uint64_t runs = 0;
            // Walks run by run, checking that every unit in a run has the colour of that run's
            // record.
            for (uint64_t i = 0; i < text.size();) {
                RellumRange run;
                const AttributesPtr a = storage.attributesAtIndex(i, &run);
                ASSERT_TRUE(a && a->foregroundColor()) << "step " << step << " at " << i;
                ASSERT_TRUE(run.location <= i && i < run.end() && run.end() <= text.size());
                for (uint64_t k = i; k < run.end(); ++k)
                    ASSERT_TRUE(colours[k] == *a->foregroundColor()) << "step " << step << " at " << k;
                i = run.end();
                ++runs;
            }
            // The storage must hold no more runs than this walk met.
            EXPECT_GE(runs, storage.runCount()) << "step " << step;
            const uint64_t a = rng() % text.size();
            // A 300-unit range often passes the end; `substr` clips it, and the storage must clip
            // it the same way.
            EXPECT_EQ(storage.substring({a, 300}), text.substr(a, 300));
        }
    }
}
