#include "Rellum/RellumEditJournal.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A grid whose changes go to a journal, as a terminal's do.
struct JournalFixture : RellumEditJournal::Owner, RellumGridDelegate {
    RellumContext context;
    RellumTextStorage storage;
    RellumEditJournal journal{*this};
    RellumGrid grid;

    JournalFixture(int64_t columns, int64_t rows)
        : grid(RellumPageSize{columns, rows}, &context, false, this) {
        context.setPageSize({columns, rows});
    }

    uint32_t journalRenditionNumber(RellumCellRole role) override { return uint32_t(role); }
    RellumTextStorage* journalStorageOfGrid(const RellumGrid&) override { return &storage; }
    void journalEditsPending() override {}

    void didReplaceCharactersInRange(RellumGrid& g, RellumRange range, std::u16string_view string,
                                     const RellumIndexSet* wide, const RellumIndexSet* voids,
                                     const RellumIndexSet* tabs, const RellumIndexSet* combining) override {
        journal.changeText(g, range, string, wide, voids, tabs, combining);
    }
    void didInsertString(RellumGrid& g, std::u16string_view string, uint64_t index,
                         const RellumIndexSet* wide, const RellumIndexSet* voids, const RellumIndexSet* tabs,
                         const RellumIndexSet* combining) override {
        journal.changeText(g, {index, 0}, string, wide, voids, tabs, combining);
    }
    void didInsertNewLineAtIndex(RellumGrid& g, uint64_t index) override { journal.insertNewLine(g, index); }
    void didDeleteCharactersInRange(RellumGrid& g, RellumRange range) override {
        journal.deleteText(g, range);
    }
    void gridWillChangeLines(RellumGrid&) override { journal.flushShadows(); }
    void gridWillCycleLines(RellumGrid& g, uint64_t first, uint64_t last) override {
        journal.willCycleLines(g, first, last);
    }
    void gridDidCycleLines(RellumGrid&) override { journal.didCycleLines(); }

    // Every row written whole, top to bottom, as a screen alignment fill does.
    void fillPage(char32_t c) {
        const RellumElements row =
            RellumElements::rellum_arrayOfElement(RellumElement(c), std::size_t(grid.pageSize().width));
        for (uint64_t y = 0; y < uint64_t(grid.pageSize().height); ++y) {
            grid.setCursorX(0);
            grid.setCursorY(y);
            grid.renderElementsFromCursor(row);
        }
    }
};

} // namespace

TEST(EditJournal, APageOfAnyHeightRedrawnWholeKeepsOneEditARow) {
    // A tall window (a small font on a large screen) filled or erased whole
    // over and over within one update: the pending edits stay one a row, not
    // one a row a redraw.
    for (const int64_t rows : {24, 200, 500}) {
        JournalFixture f(80, rows);
        for (int i = 0; i < 12; ++i) {
            f.fillPage(i % 2 ? U'E' : U'x');
            f.grid.eraseDisplayEntirely();
        }
        f.fillPage(U'E');
        std::vector<RellumEditJournal::Edit> edits;
        f.journal.takeEdits(edits);
        EXPECT_LE(edits.size(), std::size_t(rows) + 1) << rows << " rows";
        std::size_t units = 0;
        for (const RellumEditJournal::Edit& edit : edits)
            units += edit.text.size();
        // A page's worth, twice at most (the first fill may stay one long
        // edit that later rows are written over), however many redraws.
        EXPECT_LE(units, 2 * std::size_t(rows) * 81) << rows << " rows";
    }
}
