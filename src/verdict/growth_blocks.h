// The judged window of a history and its blocks: what the growth verdict takes a slope of.
#pragma once

#include <cstddef>

#include "verdict/growth_terms.h"
#include "verdict/history.h"

// The judged window's blocks: each one's lowest bucket minimum, at that bucket's time.
struct Blocks {
    double* times;
    double* values;
    std::size_t count;
};

// Fills each block with the lowest bucket minimum of its share of buckets [from, to), at that
// bucket's time.
void fillBlocks(const HistoryBucket* buckets, std::size_t from, std::size_t to, Blocks& blocks);

// The judged window: the first bucket of the later half of the run (0 when that half holds fewer
// than three).
std::size_t windowStart(const HistoryBucket* buckets, std::size_t count);

// How many blocks the window is cut into: as many as allowed, each at least one cycle long; and
// what limited them, where that leaves too few to judge.
struct BlockPlan {
    std::size_t blocks = 0;
    UnknownReason limit = UnknownReason::none;
};

BlockPlan blockCount(const HistoryBucket* buckets, std::size_t from, std::size_t count,
                     double cycle);
