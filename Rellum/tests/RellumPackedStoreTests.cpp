#include "Rellum/RellumPackedElements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// A row of `n` cells drawn from one of the widths a row packs into (ASCII,
// the basic plane, emoji), with a mark now and then.
RellumElements randomRow(std::mt19937& rng, std::size_t n) {
    static const char32_t bases[3][4] = {{U'a', U'Z', U'~', U' '},
                                         {U'\u00E9', U'\u4E00', U'\u0416', U'a'},
                                         {U'\U0001F600', U'b', U'\u3042', U'c'}};
    const auto& pool = bases[rng() % 3];
    RellumElements row;
    for (std::size_t i = 0; i < n; ++i) {
        std::u32string marks;
        if (rng() % 9 == 0) marks.assign(1 + rng() % 3, U'\u0301');
        row.append(RellumCombiningElement(pool[rng() % 4], marks));
    }
    return row;
}

std::string text(const RellumElements& cells) {
    return cells.rellum_debugDescription();
}

struct Packed {
    std::unique_ptr<RellumPackedElements> packed;
    std::string expected;
    std::size_t size;
};

Packed pack(RellumPackedStore& store, std::mt19937& rng, std::size_t n) {
    RellumElements row = randomRow(rng, n);
    return {std::make_unique<RellumPackedElements>(row, store), text(row), row.size()};
}

void expectIntact(const Packed& p) {
    RellumElements out;
    p.packed->unpackInto(out);
    EXPECT_EQ(out.size(), p.size);
    EXPECT_EQ(text(out), p.expected);
}

} // namespace

// Rows leave as scrollback leaves them, oldest first, a hundred thousand
// times over a scrollback of a thousand: the blocks behind them are given
// back as they empty and taken again, so what the store holds stays put,
// and every row still unpacks to what was packed.
TEST(RellumPackedStore, RowsLeavingOldestFirstReuseTheirBlocks) {
    std::mt19937 rng(1);
    RellumPackedStore store;
    std::deque<Packed> rows;
    std::size_t mostHeld = 0;
    for (int i = 0; i < 100000; ++i) {
        rows.push_back(pack(store, rng, 1 + rng() % 120));
        if (rows.size() > 1000) {
            if (i % 997 == 0) expectIntact(rows.front());
            rows.pop_front();
        }
        if (i > 5000) mostHeld = std::max(mostHeld, store.blocksHeld());
    }
    for (const Packed& p : rows)
        expectIntact(p);
    // A thousand rows of up to 120 cells of 4 bytes fit in 8 blocks; with
    // the one being filled and a spare, no more stay held.
    EXPECT_LE(mostHeld, 10u);
    rows.clear();
    EXPECT_LE(store.blocksHeld(), 2u);
}

// Rows let go in any order (scrollback rows written again are unpacked for
// good): a block goes back only once its last row has gone, and rows still
// held keep their cells however many others went around them.
TEST(RellumPackedStore, RowsLeavingInAnyOrderKeepTheRestIntactAndFreeEveryBlockAtTheEnd) {
    std::mt19937 rng(2);
    RellumPackedStore store;
    std::vector<Packed> rows;
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < 2000; ++i)
            rows.push_back(pack(store, rng, rng() % 200));
        std::shuffle(rows.begin(), rows.end(), rng);
        rows.resize(rows.size() / 3);
        for (const Packed& p : rows)
            expectIntact(p);
    }
    rows.clear();
    EXPECT_LE(store.blocksHeld(), 2u);
}

// A row larger than a block's share (a cell with thousands of marks) gets a
// block of its own, given back with the row; rows packed around it are not
// disturbed.
TEST(RellumPackedStore, AHugeRowHasABlockOfItsOwn) {
    std::mt19937 rng(3);
    RellumPackedStore store;
    Packed before = pack(store, rng, 50);
    // A row of cells that each carry all the marks a cell keeps.
    RellumElements huge;
    for (int i = 0; i < 700; ++i)
        huge.append(RellumCombiningElement(U'e', std::u32string(kRellumMaxMarksPerCell, U'\u0301')));
    huge.append(RellumElement(U'x'));
    const std::size_t held = store.blocksHeld();
    auto packed = std::make_unique<RellumPackedElements>(huge, store);
    EXPECT_EQ(store.blocksHeld(), held + 1);
    Packed after = pack(store, rng, 50);
    RellumElements out;
    packed->unpackInto(out);
    ASSERT_EQ(out.size(), 701u);
    EXPECT_EQ(out.componentsAt(0).size(), kRellumMaxMarksPerCell);
    EXPECT_EQ(out.componentsAt(699).size(), kRellumMaxMarksPerCell);
    EXPECT_EQ(out[700].uchar, U'x');
    packed.reset();
    EXPECT_EQ(store.blocksHeld(), held);
    expectIntact(before);
    expectIntact(after);
}
