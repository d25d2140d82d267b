/*
 * Packs finished rows of cells into blocks of RellumPackedStore and reads them back. allocate
 * hands out room from the current block one row after another, and release counts a row off
 * through the block header, found by masking the row's address. A block whose count reaches zero
 * either restarts as the current block, becomes the single spare, or is freed. keep and keepNew
 * attach shared objects to a block, so a block's rows share them, and they are dropped when the
 * block empties. RellumPackedElements stores a row's count, cell width and mark area in one
 * allocation, and unpackInto reads that same layout back.
 */
#include "Rellum/RellumPackedElements.h"

#include "Foundation/Assert.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

// A block starts with this header and is aligned to kBlockBytes, so a row's
// words find it by masking their address. A row too large for a block's
// share gets a block of its own.
struct RellumPackedStore::Block {
    // Lets the static release reach the store that owns this block.
    RellumPackedStore* store;
    std::size_t used; // bytes, the header included
    std::size_t live; // rows not yet released
    bool own;         // holds one large row
    // What the rows keep alive (see keep()).
    std::vector<std::shared_ptr<const void>> kept;
};

namespace {
// Room reserved ahead of the first row, rounded up to 16 bytes: on a 64-bit target seven pointers
// are 56 bytes, which becomes 64, and newBlock checks that Block fits in it.
constexpr std::size_t kHeaderBytes = (sizeof(void*) * 7 + 15) & ~std::size_t(15);
} // namespace

void RellumPackedStore::freeBlock(Block* block) {
    if (!block) return;
    block->~Block();
    std::free(block);
}

RellumPackedStore::~RellumPackedStore() {
    // Every row is gone by now: only the block being filled and the spare remain.
    if (current_) ORVIK_ASSERT(current_->live == 0);
    // A filled block left behind is reached only through its rows' addresses and goes when its
    // last row is released, so only these two can remain.
    freeBlock(current_);
    freeBlock(spare_);
}

RellumPackedStore::Block* RellumPackedStore::newBlock(std::size_t bytes) {
    // aligned_alloc needs a size that is a multiple of the alignment, which is why a row's own
    // block is rounded up to kBlockBytes.
    void* memory = std::aligned_alloc(kBlockBytes, bytes);
    if (!memory) throw std::bad_alloc();
    // The count drops in blockEmptied, not in freeBlock, so the destructor's frees leave it as it
    // was.
    ++blocksHeld_;
    static_assert(sizeof(Block) <= kHeaderBytes);
    return new (memory) Block{this, kHeaderBytes, 0, false, {}};
}

uint32_t* RellumPackedStore::allocate(std::size_t words) {
    // Rounded to 8 bytes so the next row stays 8-aligned: 5 words are 20 bytes and take 24.
    const std::size_t bytes = (words * sizeof(uint32_t) + 7) & ~std::size_t(7);
    if (bytes > (kBlockBytes - kHeaderBytes) / 4) {
        // For example, 20000 bytes plus a 64-byte header round up to one 65536-byte block; live
        // starts at 1, so the row's single release frees it.
        Block* own = newBlock((kHeaderBytes + bytes + kBlockBytes - 1) & ~(kBlockBytes - 1));
        own->own = true;
        own->live = 1;
        return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(own) + kHeaderBytes);
    }
    // Whatever room is left in the filled block is given up.
    if (!current_ || current_->used + bytes > kBlockBytes) {
        Block* full = current_;
        if (spare_) {
            current_ = spare_;
            spare_ = nullptr;
        } else {
            current_ = newBlock(kBlockBytes);
        }
        // A full block whose rows have all gone already is the next spare.
        if (full && full->live == 0) blockEmptied(full);
    }
    uint32_t* room = reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(current_) + current_->used);
    current_->used += bytes;
    ++current_->live;
    return room;
}

void RellumPackedStore::release(uint32_t* words) {
    Block* block = blockOf(words);
    ORVIK_ASSERT(block->live > 0);
    // release is static, so the store is found through the header and must still exist.
    if (--block->live == 0) block->store->blockEmptied(block);
}

uint32_t RellumPackedStore::keepNew(const uint32_t* words, std::shared_ptr<const void>&& thing) {
    Block* block = blockOf(words);
    if (block != seenBlock_) {
        // Cached numbers index one block's kept list, so entries for another block are dropped.
        seen_.fill({});
        seenBlock_ = block;
    }
    // A slot collision overwrites the older entry, and that thing is then kept again under a new
    // number.
    Seen& seen = seen_[slotOf(thing.get())];
    seen.thing = thing.get();
    seen.number = uint32_t(block->kept.size());
    block->kept.push_back(std::move(thing));
    return seen.number;
}

const std::shared_ptr<const void>& RellumPackedStore::kept(const uint32_t* words, uint32_t number) {
    // number must have come from keep on a row of this same block; it is not range-checked.
    return blockOf(words)->kept[number];
}

void RellumPackedStore::blockEmptied(Block* block) {
    // What the block's rows kept goes with them.
    block->kept.clear();
    // Stops keep from returning a number into the list just cleared.
    if (block == seenBlock_) seenBlock_ = nullptr;
    if (block->own) {
        freeBlock(block);
        --blocksHeld_;
    } else if (block == current_) {
        block->used = kHeaderBytes; // filled again from its start
    } else if (!spare_) {
        block->used = kHeaderBytes;
        spare_ = block;
    } else {
        freeBlock(block);
        --blocksHeld_;
    }
}

RellumPackedElements::RellumPackedElements(const RellumElements& cells, RellumPackedStore& store) {
    const std::size_t n = cells.cells_.size();
    const RellumElement* c = cells.cells_.data();
    // The OR is below 0x100 or 0x10000 exactly when every value is, so it picks the same width as
    // the largest value.
    char32_t bits = 0; // every value's bits: as wide as the widest value
    // The combined cells, listed without a branch per cell (they sit at
    // random among the others); without a pool no cell has marks.
    thread_local std::vector<uint32_t> combined;
    std::size_t combinedCount = 0;
    if (cells.marks_.empty()) {
        for (std::size_t i = 0; i < n; ++i)
            bits |= c[i].uchar;
    } else {
        if (combined.size() < n) combined.resize(n);
        uint32_t* list = combined.data();
        for (std::size_t i = 0; i < n; ++i) {
            bits |= c[i].uchar;
            // The index is written for every cell, but the count advances only for marked ones, so
            // the list needs n entries.
            list[combinedCount] = uint32_t(i);
            combinedCount += c[i].markIndex != 0;
        }
    }
    std::size_t markWords = 0;
    for (std::size_t k = 0; k < combinedCount; ++k)
        markWords += 2 + cells.marksAt(c[combined[k]].markIndex).size();
    // For example, 'a' and 0xE9 OR to 0xE9, giving width 1; adding 0x4E2D makes it 2.
    const uint32_t width = bits < 0x100 ? 1 : bits < 0x10000 ? 2 : 4;
    const std::size_t cellWords = (n * width + 3) / 4;
    words_ = store.allocate(2 + cellWords + markWords);
    words_[0] = uint32_t(n);
    // The mark word count must fit in the upper 24 bits.
    words_[1] = width | uint32_t(markWords) << 8;
    // The last cell word is zeroed before the cells fill it, so bytes past the last cell are
    // defined: 10 one-byte cells take 3 words, and the last 2 bytes stay 0.
    if (cellWords) words_[1 + cellWords] = 0; // the padding after the last cell
    unsigned char* bytes = reinterpret_cast<unsigned char*>(words_ + 2);
    switch (width) {
    case 1:
        for (std::size_t i = 0; i < n; ++i)
            bytes[i] = static_cast<unsigned char>(c[i].uchar);
        break;
    case 2:
        for (std::size_t i = 0; i < n; ++i) {
            const uint16_t v = static_cast<uint16_t>(c[i].uchar);
            // memcpy makes the 16-bit store without a cast of the byte pointer.
            std::memcpy(bytes + 2 * i, &v, 2);
        }
        break;
    default:
        for (std::size_t i = 0; i < n; ++i)
            words_[2 + i] = c[i].uchar;
        break;
    }
    if (markWords == 0) return;
    // The marks start right after the cell words.
    uint32_t* m = words_ + 2 + cellWords;
    for (std::size_t k = 0; k < combinedCount; ++k) {
        const std::size_t i = combined[k];
        const std::u32string_view marks = cells.marksAt(c[i].markIndex);
        *m++ = uint32_t(i);
        *m++ = uint32_t(marks.size());
        for (char32_t mark : marks)
            *m++ = mark;
    }
}

char32_t RellumPackedElements::ucharAt(std::size_t i) const {
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(words_ + 2);
    // i must be below size(); nothing here checks it.
    switch (words_[1] & 0xFF) {
    case 1:
        return bytes[i];
    case 2: {
        uint16_t v;
        std::memcpy(&v, bytes + 2 * i, 2);
        return v;
    }
    default:
        return words_[2 + i];
    }
}

void RellumPackedElements::unpackInto(RellumElements& out) const {
    out.marks_.clear();
    const std::size_t n = size();
    out.cells_.resize(n);
    // An empty or unset row returns before words_ is read.
    if (n == 0) return;
    RellumElement* c = out.cells_.data();
    const uint32_t width = words_[1] & 0xFF;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(words_ + 2);
    switch (width) {
    case 1:
        for (std::size_t i = 0; i < n; ++i)
            c[i] = RellumElement(bytes[i]);
        break;
    case 2:
        for (std::size_t i = 0; i < n; ++i) {
            uint16_t v;
            std::memcpy(&v, bytes + 2 * i, 2);
            c[i] = RellumElement(v);
        }
        break;
    default:
        for (std::size_t i = 0; i < n; ++i)
            c[i] = RellumElement(words_[2 + i]);
        break;
    }
    const std::size_t markWords = words_[1] >> 8;
    if (markWords == 0) return;
    // This is the same cell word count the constructor used, so m lands on the first mark entry.
    const uint32_t* m = words_ + 2 + (n * width + 3) / 4;
    const uint32_t* end = m + markWords;
    while (m < end) {
        const uint32_t index = m[0], count = m[1];
        static_assert(sizeof(char32_t) == sizeof(uint32_t));
        // Marks are interned afresh into out, whose marks_ was cleared above; each entry is an
        // index, a count, then that many marks.
        c[index].markIndex =
            out.internMarks(std::u32string_view(reinterpret_cast<const char32_t*>(m + 2), count));
        m += 2 + count;
    }
}
