/*
 * Unit tests for the Rellum grid: each one builds a GridFixture at a given page size, drives the
 * grid and its context through writes, cursor moves, margins, resizes and erases, then checks
 * cursor position, line counts, stored elements or the text of debugDescription(). Most tests end
 * by expecting consistencyFault() to be empty after their steps. In the expected descriptions each
 * row ends in a mark: "!" where the row ends, "+" where text ran on to the next row, ">" where a
 * double-width character moved down. RellumRange values read as {location, length}, as the {0, 10}
 * answer for a 10-column page shows.
 */
#include "GridMirror.h"

#include <gtest/gtest.h>

namespace {

// Builds n copies of the U+00B7 marker that the expected descriptions show for each empty cell, so
// a row of width w with k written cells ends in dots(w - k).
std::string dots(int n) {
    std::string s;
    for (int i = 0; i < n; ++i)
        s += "\u00B7";
    return s;
}

} // namespace

TEST(RellumGrid, FullLineLeavesCursorPastTheLastColumnThenWraps) {
    GridFixture f(8, 3);
    f.write(U"abcdefgh");
    // Eight characters on an eight-column page leave the cursor at x 8, one past the last column,
    // and no second line exists until the next character arrives.
    EXPECT_EQ(f.grid.cursorX(), 8u);
    EXPECT_EQ(f.grid.acutalLineCount(), 1u);
    f.write(U"i");
    EXPECT_EQ(f.grid.debugDescription(), "abcdefgh+\ni" + dots(7) + "!");
    EXPECT_EQ(f.grid.cursorX(), 1u);
    EXPECT_EQ(f.grid.cursorY(), 1u);
    EXPECT_EQ(f.consistencyFault(), "");
}

TEST(RellumGrid, DoubleWidthCharacterThatDoesNotFitWrapsWithBreakTypeTwo) {
    GridFixture f(4, 3);
    f.write(U"abc\u4E2D");
    // Column 3 stays empty and the row ends in ">"; the wide character then takes two cells of the
    // next row but appears once, so only two dots follow it on the four-column row.
    EXPECT_EQ(f.grid.debugDescription(), "abc\u00B7>\n\u4E2D\u00B7\u00B7!");
    EXPECT_EQ(f.consistencyFault(), "");
    // On a line that already held cells there, the cell is cleared, not removed.
    GridFixture g(4, 3);
    g.write(U"wxyz");
    g.grid.setCursorX(0);
    g.write(U"abc\u4E2D");
    // The four cells of "wxyz" remain as elements; the last one is blanked rather than removed, so
    // the count stays 4.
    EXPECT_EQ(g.grid.lineAtIndex(0).elementCount(), 4u);
    EXPECT_EQ(g.grid.debugDescription(), "abc\u00B7>\n\u4E2D\u00B7\u00B7!");
    EXPECT_EQ(g.consistencyFault(), "");
}

TEST(RellumGrid, WithoutAutoWrapTheLastCharacterLandsInTheLastColumn) {
    GridFixture f(80, 3);
    f.context.setAutoWrapMode(false);
    std::string hundred;
    for (int i = 0; i < 100; ++i)
        hundred.push_back(char('0' + i % 10));
    f.writeASCII(hundred);
    const RellumElements& e = f.grid.lineAtIndex(0).elements();
    // With wrapping off the line never grows past 80 elements and no second line is made.
    ASSERT_EQ(e.size(), 80u);
    for (int i = 0; i < 79; ++i)
        EXPECT_EQ(e[i].uchar, char32_t('0' + i % 10));
    // Characters 80 through 100 all overwrite column 79, so the last one written, '0' + 99 % 10,
    // is what remains.
    EXPECT_EQ(e[79].uchar, U'9'); // the 100th
    EXPECT_EQ(f.grid.acutalLineCount(), 1u);
    EXPECT_EQ(f.consistencyFault(), "");
}

TEST(RellumGrid, AlternateGridDropsTheTopLinePrimaryKeepsScrollback) {
    GridFixture alt(3, 3, true);
    alt.writeASCII("a");
    alt.grid.setCursorX(0, 1);
    alt.writeASCII("b");
    alt.grid.setCursorX(0, 2);
    alt.writeASCII("c");
    alt.grid.moveCursorDownOrNewline();
    // On the alternate grid the newline from the bottom row drops "a" for good and adds one empty
    // row, so exactly three rows remain.
    EXPECT_EQ(alt.grid.debugDescription(), "b\u00B7\u00B7!\nc\u00B7\u00B7!\n\u00B7\u00B7\u00B7!");
    EXPECT_EQ(alt.consistencyFault(), "");

    GridFixture primary(3, 3);
    primary.writeASCII("a");
    primary.grid.setCursorY(2);
    for (int i = 0; i < 65535 + 10; ++i)
        primary.grid.moveCursorDownOrNewline();
    // 65545 newlines from the bottom row of a 3-row page leave 65535 + 3 lines, so the primary
    // grid's line count stops growing at that figure.
    EXPECT_EQ(primary.grid.acutalLineCount(), 65535u + 3u);
    EXPECT_EQ(primary.grid.storageOriginOfLineAtIndex(0), 0u);
    EXPECT_EQ(primary.consistencyFault(), "");
}

TEST(RellumGrid, BackspaceReturnsOverASoftWrapOnly) {
    GridFixture f(4, 3);
    // On four columns "e" wraps to row 1; moving to x 0 there and backspacing crosses the "+" wrap
    // back to row 0, column 3.
    f.write(U"abcde");
    f.grid.setCursorX(0);
    f.grid.moveCursorBackspace();
    EXPECT_EQ(f.grid.cursorY(), 0u);
    EXPECT_EQ(f.grid.cursorX(), 3u);

    GridFixture g(4, 3);
    g.write(U"ab");
    g.grid.moveCursorDownOrNewline();
    g.grid.setCursorX(0);
    g.grid.moveCursorBackspace();
    EXPECT_EQ(g.grid.cursorY(), 1u);
    // After a real newline the backspace at x 0 stays put on row 1.
    EXPECT_EQ(g.grid.cursorX(), 0u);
}

TEST(RellumGrid, ReverseIndexAboveTheScrollRegionStaysOnRowZero) {
    GridFixture f(4, 5);
    f.grid.setCursorY(4);
    // {2, 3} makes rows 2 to 4 the scroll region, so row 0, where the cursor goes next, lies above
    // it.
    f.context.setVerticalPageMargin({2, 3});
    f.grid.setCursorX(0, 0);
    const std::string before = f.grid.debugDescription();
    f.grid.moveCursorUpOrNewline();
    EXPECT_EQ(f.grid.cursorY(), 0u);
    EXPECT_EQ(f.grid.debugDescription(), before);
}

TEST(RellumGrid, ShrinkingWithScrollbackKeepsTheCursorLine) {
    GridFixture f(10, 24);
    for (int i = 0; i < 30; ++i) {
        f.writeASCII("line" + std::to_string(i));
        f.grid.moveCursorToLeftMargin();
        f.grid.moveCursorDownOrNewline();
    }
    f.grid.setCursorY(10);
    const RellumLine* before = &f.grid.cursorLine();
    f.resize(10, 20);
    EXPECT_EQ(&f.grid.cursorLine(), before);
    // Shrinking 24 rows to 20 takes four rows off the top of the page, so row 10 becomes row 6 on
    // the same line.
    EXPECT_EQ(f.grid.cursorY(), 6u);
    EXPECT_EQ(f.consistencyFault(), "");
}

// A page that is not full keeps the cursor on its line too, shrinking or
// growing, on either screen.
TEST(RellumGrid, ResizingAPageThatIsNotFullKeepsTheCursorLine) {
    struct Case {
        int lines, rows, cursorLine, newRows;
        bool alternate;
        uint64_t newY;
    };
    const Case cases[] = {{15, 24, 14, 10, false, 9},  {30, 24, 29, 50, false, 29},
                          {15, 24, 14, 10, true, 9},   {10, 24, 9, 40, false, 9},
                          {24, 24, 20, 30, false, 20}, {40, 24, 39, 30, false, 29}};
    for (const Case& c : cases) {
        GridFixture f(10, c.rows, c.alternate);
        for (int i = 0; i < c.lines; ++i) {
            if (i) {
                f.grid.moveCursorToLeftMargin();
                f.grid.moveCursorDownOrNewline();
            }
            f.writeASCII("line" + std::to_string(i));
        }
        // Counts back from the end of the grid by lines minus cursorLine, so the chosen line is
        // the same written line whatever number of lines the grid holds in all.
        f.grid.setCursorY(f.grid.yOfLineIndex(f.grid.acutalLineCount() - uint64_t(c.lines - c.cursorLine)));
        const RellumLine* before = &f.grid.cursorLine();
        f.resize(10, c.newRows);
        EXPECT_EQ(&f.grid.cursorLine(), before) << c.lines << " lines, " << c.rows << " to " << c.newRows;
        EXPECT_EQ(f.grid.cursorY(), c.newY) << c.lines << " lines, " << c.rows << " to " << c.newRows;
        EXPECT_EQ(f.consistencyFault(), "");
    }
}

TEST(RellumGrid, NarrowingKeepsCellsUntilErasedWideningDoesNotReflow) {
    GridFixture f(6, 3);
    f.write(U"abcdefgh");
    f.resize(4, 3);
    // Narrowing 6 columns to 4 keeps all six cells of the first line.
    EXPECT_EQ(f.grid.lineAtIndex(0).elementCount(), 6u);
    f.resize(10, 3);
    EXPECT_EQ(f.grid.acutalLineCount(), 2u);
    EXPECT_EQ(f.grid.lineAtIndex(1).elements()[0].uchar, U'g');
    f.resize(4, 3);
    f.grid.setCursorX(2, 0);
    f.grid.eraseFromCursorToLineEnd();
    // Erasing from column 2 on the 4-column page cuts the line down to the page width.
    EXPECT_EQ(f.grid.lineAtIndex(0).elementCount(), 4u);
    EXPECT_EQ(f.consistencyFault(), "");
}

TEST(RellumGrid, RemovingSeveralLinesAtTheEnd) {
    GridFixture f(4, 6);
    for (int i = 0; i < 6; ++i) {
        f.grid.setCursorX(0, uint64_t(i));
        f.writeASCII(std::string(1, char('a' + i)));
    }
    f.mirror.logging = true;
    // The range reaches past the sixth row; the log entry gives offset 5 and length 6, the text
    // from the newline after "c" to the end.
    f.grid.deleteLinesInRange({3, 10});
    EXPECT_EQ(f.mirror.log.front(), "delete 5,6"); // "\nd\ne\nf"
    EXPECT_EQ(f.consistencyFault(), "");
    // Removing the only line leaves its text alone to delete.
    GridFixture g(4, 1);
    g.writeASCII("ab");
    g.mirror.logging = true;
    g.grid.deleteLinesInRange({0, 1});
    // With no newline around the only line, the deletion covers just its two characters at offset
    // 0.
    EXPECT_EQ(g.mirror.log.front(), "delete 0,2");
    EXPECT_EQ(g.consistencyFault(), "");
}

TEST(RellumGrid, NewLineReportsAndTrimmingMoveOnlyTheBase) {
    GridFixture f(4, 2);
    f.grid.setMaxScrollback(1);
    f.mirror.logging = true;
    f.writeASCII("ab");
    f.grid.moveCursorToLeftMargin();
    f.grid.moveCursorDownOrNewline();
    f.writeASCII("cd");
    f.grid.moveCursorToLeftMargin();
    f.grid.moveCursorDownOrNewline(); // third line: within the scrollback of one
    f.grid.moveCursorDownOrNewline(); // fourth: the oldest goes
    // Two rows plus one line of scrollback allow three lines, so the fourth newline removes the
    // first.
    EXPECT_EQ(f.grid.acutalLineCount(), 3u);
    // The removed first line "ab" and its newline are three characters at offset 0.
    EXPECT_EQ(f.mirror.log.back(), "delete 0,3");
    EXPECT_EQ(f.grid.storageOriginOfLineAtIndex(0), 0u);
    EXPECT_EQ(f.grid.storageOriginOfLineAtIndex(1), 3u);
    EXPECT_EQ(f.consistencyFault(), "");
}

TEST(RellumGrid, TabsInsertAndDeleteCells) {
    GridFixture f(20, 2);
    f.writeASCII("ab");
    f.grid.moveCursorToNextTabStop();
    EXPECT_EQ(f.grid.cursorX(), 8u);
    f.writeASCII("c");
    // The tab from x 2 to stop 8 fills columns 2 to 7 with six tab cells, then "c" at 8 and eleven
    // empty cells reach 20 columns.
    EXPECT_EQ(f.grid.debugDescription(), "ab\u2500\u2500\u2500\u2500\u2500\u2500c" + dots(11) + "!");
    f.grid.setCursorX(1);
    f.grid.insertBlankAtCursorWithCount(2);
    f.grid.deleteElementsAtCursorWithCount(1);
    f.grid.eraseCharacterWithCount(1);
    // Inserting two blanks at x 1 pushes two empty cells off the right end; deleting one pulls the
    // row left and adds a blank at the end; erasing the blank now at x 1 changes nothing, leaving
    // ten trailing dots.
    EXPECT_EQ(f.grid.debugDescription(), "a\u00B7b\u2500\u2500\u2500\u2500\u2500\u2500c" + dots(10) + "!");
    EXPECT_EQ(f.consistencyFault(), "");
}

TEST(RellumGrid, DoubleWidthMarkInTheGridLeavesNoRightHalf) {
    GridFixture f(6, 2);
    f.write(U"a\u3099b");
    // The mark joins "a" in cell 0, so "b" goes to cell 1 and the cursor ends at x 2.
    EXPECT_EQ(f.grid.debugDescription(), "a\u3099b" + dots(4) + "!");
    EXPECT_EQ(f.grid.cursorX(), 2u);
    EXPECT_EQ(f.consistencyFault(), "");
}

TEST(RellumGrid, PrintingAlwaysMakesProgress) {
    // One column: a double-width character can never fit and is dropped.
    GridFixture f(1, 3);
    f.write(U"\u4E2Da\u6587b");
    // Both wide characters are skipped and each narrow one wraps onto a new row.
    EXPECT_EQ(f.grid.debugDescription(), "a+\nb!");
    EXPECT_EQ(f.consistencyFault(), "");
    // A left/right region of one column is refused.
    GridFixture g(10, 3);
    g.context.setRespectsHorizontalMargin(true);
    // {4, 1} is one column wide and {4, 0} none; both are refused and only the two-column region
    // at 4 is taken.
    EXPECT_FALSE(g.context.setHorizontalPageMargin({4, 1}));
    EXPECT_FALSE(g.context.setHorizontalPageMargin({4, 0}));
    EXPECT_TRUE(g.context.setHorizontalPageMargin({4, 2}));
    g.grid.setCursorX(4);
    g.write(U"\u4E2D\u6587\u4E2D");
    EXPECT_EQ(g.consistencyFault(), "");
}

TEST(RellumGrid, PageOfZeroIsOneByOneInside) {
    GridFixture f(0, 0);
    f.write(U"abc");
    EXPECT_EQ(f.grid.cursorY(), 0u);
    // A 0 by 0 page prints as one column by one row: each character gets its own line, the earlier
    // ones scroll up, and the cursor rests past the single column.
    EXPECT_EQ(f.grid.cursorX(), 1u);
    EXPECT_EQ(f.grid.acutalLineCount(), 3u);
    f.grid.moveCursorToNextTabStop();
    f.grid.moveCursorBackspace();
    f.grid.eraseDisplayEntirely();
    EXPECT_EQ(f.consistencyFault(), "");
}

TEST(RellumGrid, MarginsFromAnEarlierLeftRightModeDoNotApplyOnceItIsOff) {
    GridFixture f(10, 3);
    f.context.setRespectsHorizontalMargin(true);
    ASSERT_TRUE(f.context.setHorizontalPageMargin({2, 3}));
    f.context.setRespectsHorizontalMargin(false);
    // With left/right mode off the margin answers the full width {0, 10}, not the stored {2, 3}.
    EXPECT_EQ(f.context.horizontalPageMargin(), (RellumRange{0, 10}));
    EXPECT_TRUE(f.context.isPageMarginsContainX(9, 0));
    f.write(U"0123456789");
    EXPECT_EQ(f.grid.acutalLineCount(), 1u);
    EXPECT_EQ(f.grid.cursorX(), 10u);
}

TEST(RellumGrid, HorizontalMarginsScrollOnlyTheirColumns) {
    GridFixture f(6, 3);
    for (int i = 0; i < 3; ++i) {
        f.grid.setCursorX(0, uint64_t(i));
        f.writeASCII(std::string(6, char('a' + i)));
    }
    f.context.setRespectsHorizontalMargin(true);
    ASSERT_TRUE(f.context.setHorizontalPageMargin({1, 3}));
    f.grid.panDownWithCount(1);
    // Only columns 1 to 3 move down one row: the top row there becomes blank and the outer columns
    // keep their letters.
    EXPECT_EQ(f.grid.debugDescription(), "abbbaa!\nbcccbb!\nc\u00B7\u00B7\u00B7cc!");
    f.grid.panUpWithCount(1);
    EXPECT_EQ(f.grid.debugDescription(), "a\u00B7\u00B7\u00B7aa!\nbbbbbb!\ncccccc!");
    EXPECT_EQ(f.consistencyFault(), "");
}

TEST(RellumGrid, ScrollRegionEdgesComeFromTheClampedMargins) {
    GridFixture f(4, 10);
    f.context.setVerticalPageMargin({2, 5});
    f.resize(4, 5); // the context drops its margins to {0, 0}
    EXPECT_EQ(f.context.bottomPageMargin(), 4u);
    f.context.setRespectsHorizontalMargin(true);
    // With the margins cleared the last row is 4 and the last column 3 on a 4 by 5 page.
    EXPECT_EQ(f.context.rightPageMargin(), 3u);
    // A newline on the last row scrolls the whole page, not a one-row region.
    f.grid.setCursorX(0, 0);
    f.writeASCII("top");
    f.grid.setCursorY(4);
    f.grid.moveCursorDownOrNewline();
    EXPECT_EQ(f.grid.acutalLineCount(), 6u);
    EXPECT_EQ(f.grid.lineAtIndex(0).elements()[0].uchar, U't');
    // A region left over from a taller page answers the whole page.
    f.context.setVerticalPageMargin({6, 3});
    // A region starting at row 6 lies below a 5-row page, so the whole page {0, 5} is reported
    // instead.
    EXPECT_EQ(f.context.verticalPageMargin(), (RellumRange{0, 5}));
    EXPECT_EQ(f.consistencyFault(), "");
}

TEST(RellumGrid, LoneHalvesAndBadValuesAreStoredAsTheyShow) {
    GridFixture f(8, 2);
    RellumElements e;
    e.append(RellumElement::wideRightElement());
    e.append(RellumElement(U'a'));
    e.append(RellumElement(U'\u4E2D')); // no right half follows
    e.append(RellumElement(U'b'));
    e.append(RellumElement(char32_t(0xDC00)));
    f.grid.renderElementsFromCursor(e);
    // A lone right half and a wide character with no right half after it both show as U+2592,
    // while 0xDC00, a surrogate code point, shows as U+FFFD; each still takes one cell.
    EXPECT_EQ(f.grid.debugDescription(), "\u2592a\u2592b\uFFFD" + dots(3) + "!");
    EXPECT_EQ(f.grid.lineAtIndex(0).characterCount(), 5u);
    EXPECT_EQ(f.consistencyFault(), "");
}

TEST(RellumGrid, HugeCountsFromTheHostStayBounded) {
    GridFixture f(10, 4);
    f.writeASCII("abc");
    f.grid.insertBlankAtCursorWithCount(uint64_t(1) << 40);
    f.grid.deleteElementsAtCursorWithCount(uint64_t(1) << 40);
    f.grid.eraseCharacterWithCount(uint64_t(1) << 40);
    f.grid.moveCursorRightWithCount(uint64_t(1) << 40);
    // Moving right by 2 to the 40 stops at the last column, 9, and moving down stops at the last
    // row, 3.
    EXPECT_EQ(f.grid.cursorX(), 9u);
    f.grid.moveCursorDownWithCount(uint64_t(1) << 40);
    EXPECT_EQ(f.grid.cursorY(), 3u);
    f.grid.panDownWithCount(uint64_t(1) << 40);
    f.grid.panUpWithCount(uint64_t(1) << 40);
    f.grid.moveCursorLeftWithCount(uint64_t(1) << 40);
    // However large the counts, the line count stays within twice the four rows and the line
    // within the ten columns.
    EXPECT_LE(f.grid.acutalLineCount(), 8u);
    EXPECT_LE(f.grid.lineAtIndex(0).elementCount(), 10u);
    EXPECT_EQ(f.consistencyFault(), "");
}

TEST(RellumGrid, SavedCursorKeepsOnlyTheCursorState) {
    GridFixture f(10, 4);
    f.context.setTextStyleMask(RellumTextStyleBold);
    f.context.setOriginMode(true);
    f.writeASCII("ab");
    // A host may save the cursor on every byte: what is saved must not be a
    // copy of the context (its fonts, tab stops, rendition cache).
    const long fontOwners = f.context.fontSet().use_count();
    for (int i = 0; i < 1000; ++i)
        f.grid.saveCursor();
    EXPECT_EQ(f.context.fontSet().use_count(), fontOwners);
    f.context.resetRendition();
    f.context.setOriginMode(false);
    f.grid.setCursorX(7);
    f.grid.restoreCursor();
    // Restoring brings back x 2, where "ab" left the cursor, as well as the bold style and origin
    // mode that were reset after the saves.
    EXPECT_EQ(f.grid.cursorX(), 2u);
    EXPECT_EQ(f.context.textStyleMask(), RellumTextStyleBold);
    EXPECT_TRUE(f.context.originMode());
    EXPECT_EQ(f.consistencyFault(), "");
}
