#pragma once

#include "Rellum/RellumElements.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

// Where packed rows live (a grid's scrollback rows, a text storage's old
// lines): blocks filled one after the other, each given back once every row
// packed into it is gone. Scrollback rows leave in
// the order they came, so blocks empty whole and in turn; a row that goes
// early (a scrollback row written again) leaves a hole until the rest of its
// block goes. A row costs no allocation of its own, and letting it go touches
// no memory next to it (the oldest rows are long out of the caches).
// Used on one thread at a time; it must outlive the rows packed into it.
class RellumPackedStore {
public:
    RellumPackedStore() = default;
    ~RellumPackedStore();
    RellumPackedStore(const RellumPackedStore&) = delete;
    RellumPackedStore& operator=(const RellumPackedStore&) = delete;

    // Room for `words` 32-bit words.
    uint32_t* allocate(std::size_t words);
    // Gives back room allocate returned (found through its block).
    static void release(uint32_t* words);
    // Keeps `thing` alive until the block holding `words` (room allocate
    // returned) has no rows left, and returns its number there for kept().
    // A thing the block already keeps (as rows packed one after another
    // mostly do) keeps its number and is left with the caller; a new one is
    // taken. A row that goes then costs no count change of its own.
    template <typename T>
    uint32_t keep(const uint32_t* words, std::shared_ptr<T>& thing) {
        if (blockOf(words) == seenBlock_) {
            const Seen& seen = seen_[slotOf(thing.get())];
            if (seen.thing == thing.get() && seen.number != kNone) return seen.number;
        }
        return keepNew(words, std::move(thing));
    }
    static const std::shared_ptr<const void>& kept(const uint32_t* words, uint32_t number);

    static constexpr std::size_t kBlockBytes = std::size_t(1) << 16;
    // Blocks taken from the system and not yet given back.
    std::size_t blocksHeld() const { return blocksHeld_; }

private:
    struct Block;
    static Block* blockOf(const uint32_t* words) {
        return reinterpret_cast<Block*>(reinterpret_cast<std::uintptr_t>(words) & ~(kBlockBytes - 1));
    }
    static std::size_t slotOf(const void* thing) {
        const auto address = reinterpret_cast<std::uintptr_t>(thing);
        return ((address >> 4) ^ (address >> 10)) % kSeenSlots;
    }
    uint32_t keepNew(const uint32_t* words, std::shared_ptr<const void>&& thing);
    static void freeBlock(Block* block);
    Block* newBlock(std::size_t bytes);
    void blockEmptied(Block* block);
    Block* current_ = nullptr;
    Block* spare_ = nullptr;
    std::size_t blocksHeld_ = 0;
    // What keep() gave the block it last served, by address.
    static constexpr uint32_t kNone = UINT32_MAX;
    static constexpr std::size_t kSeenSlots = 64;
    struct Seen {
        const void* thing = nullptr;
        uint32_t number = kNone;
    };
    std::array<Seen, kSeenSlots> seen_;
    const Block* seenBlock_ = nullptr;
};

// A finished row of cells in a few words of a packed store: each cell as 1,
// 2 or 4 bytes (the narrowest that holds every value of the row), the marks of
// combined cells after them. Scrollback rows rarely change again, so they
// keep this form until something writes to them.
class RellumPackedElements {
public:
    RellumPackedElements() = default;
    RellumPackedElements(const RellumElements& cells, RellumPackedStore& store);
    ~RellumPackedElements() { reset(); }
    RellumPackedElements(RellumPackedElements&& other) noexcept : words_(other.words_) {
        other.words_ = nullptr;
    }
    RellumPackedElements& operator=(RellumPackedElements&& other) noexcept {
        if (this != &other) {
            reset();
            words_ = other.words_;
            other.words_ = nullptr;
        }
        return *this;
    }

    // False when nothing is packed (not even an empty row).
    explicit operator bool() const { return words_ != nullptr; }
    std::size_t size() const { return words_ ? words_[0] : 0; }
    // The value of cell i (marks not included).
    char32_t ucharAt(std::size_t i) const;
    // Replaces the contents of out by the packed cells, marks included.
    void unpackInto(RellumElements& out) const;
    void reset() {
        if (words_) RellumPackedStore::release(words_);
        words_ = nullptr;
    }

private:
    // words_[0]: cell count; words_[1]: bytes per cell in the low byte, the
    // number of mark words above it; then the cells; then, for each combined
    // cell, its index, its mark count and its marks.
    uint32_t* words_ = nullptr;
};
