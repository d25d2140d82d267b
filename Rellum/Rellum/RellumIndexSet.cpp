/*
 * Keeps a set of 64-bit positions as ranges sorted by location, with no two ranges overlapping or
 * touching. Adding tries the header's inline append first; addRangeSlow then extends the last
 * range, or sorts and re-merges everything. count and containsIndex both depend on that sorted,
 * merged order.
 */
#include "Rellum/RellumIndexSet.h"

#include <algorithm>

void RellumIndexSet::addRangeSlow(RellumRange range) {
    if (range.length == 0) return;
    // Zero-length ranges never get stored, so any stored range ending before the new start also
    // begins before it.
    if (ranges_.empty() || ranges_.back().end() < range.location) {
        if (ranges_.empty() || ranges_.back().location < range.location) {
            ranges_.push_back(range); // the common case: ascending, not touching
            return;
        }
    } else if (range.location >= ranges_.back().location) {
        // The range overlaps or touches the last one and starts at or after it, so the last range
        // grows in place. For example, last {5,3} plus {8,4} gives {5,7}.
        RellumRange& last = ranges_.back();
        last.length = std::max(last.end(), range.end()) - last.location;
        return;
    }
    // Out of order: insert, then merge overlapping or touching ranges.
    ranges_.push_back(range);
    std::sort(ranges_.begin(), ranges_.end(),
              [](const RellumRange& a, const RellumRange& b) { return a.location < b.location; });
    std::vector<RellumRange> merged;
    for (const RellumRange& r : ranges_) {
        // Ranges merge when the next one starts at or before the current end. Touching ranges
        // {0,2} and {2,1} therefore become {0,3}.
        if (!merged.empty() && merged.back().end() >= r.location)
            merged.back().length = std::max(merged.back().end(), r.end()) - merged.back().location;
        else
            merged.push_back(r);
    }
    ranges_ = std::move(merged);
}

uint64_t RellumIndexSet::count() const {
    uint64_t n = 0;
    for (const RellumRange& r : ranges_)
        n += r.length;
    return n;
}

bool RellumIndexSet::containsIndex(uint64_t index) const {
    // upper_bound finds the first range starting past index. Only the range just before it can
    // hold index.
    auto it = std::upper_bound(ranges_.begin(), ranges_.end(), index,
                               [](uint64_t i, const RellumRange& r) { return i < r.location; });
    if (it == ranges_.begin()) return false;
    --it;
    return index < it->end();
}

RellumIndexSet RellumIndexSet::shiftedBy(uint64_t delta) const {
    RellumIndexSet out = *this;
    for (RellumRange& r : out.ranges_)
        r.location += delta;
    return out;
}
