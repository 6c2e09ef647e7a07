// The judged window of a history and its blocks: the later half of the run, cut into blocks at
// least one heap cycle long, each giving its lowest bucket minimum.
#include "verdict/growth_blocks.h"

#include <algorithm>

namespace {

// Samples, one to a bucket, that correlate this negatively with the next alternate between a
// heap's low and high points; the window's blocks then take at least this many buckets each.
constexpr double alternating = -0.5;
constexpr std::size_t bucketsPerAlternatingBlock = 3;
// Merged buckets alternate more weakly: with a heap cycle about three buckets long, the bucket
// that holds a release keeps the trough and the next ones points up the ramp (about -0.45 at lag
// 1 and +0.65 at lag 3 for a 3-minute cycle in 64-second buckets). Both at once are rare in noise.
constexpr double alternatingMerged = -0.3;
constexpr double repeatingMerged = 0.3;

double bucketTime(const HistoryBucket& bucket) { return bucketMiddleSeconds(bucket); }

double minimumOf(const HistoryBucket& bucket) { return static_cast<double>(bucket.min); }

// The correlations at lags 1 and 3 of the window's bucket minima about their least-squares line.
// Lag 1 is strongly negative when samples taken about a heap's cycle apart (or half a cycle, or a
// cycle and a half) alternate between its low and high points; lag 3 is then positive when the
// cycle is about three buckets long.
struct Lags {
    double one = 0;
    double three = 0;
};

Lags lagCorrelations(const HistoryBucket* buckets, std::size_t from, std::size_t count) {
    const auto n = static_cast<double>(count - from);
    double meanTime = 0;
    double meanValue = 0;
    for (std::size_t i = from; i < count; ++i) {
        meanTime += bucketTime(buckets[i]) / n;
        meanValue += minimumOf(buckets[i]) / n;
    }
    double cross = 0;
    double spread = 0;
    for (std::size_t i = from; i < count; ++i) {
        const double dt = bucketTime(buckets[i]) - meanTime;
        cross += dt * (minimumOf(buckets[i]) - meanValue);
        spread += dt * dt;
    }
    const double slope = spread > 0 ? cross / spread : 0;
    double squares = 0;
    double one = 0;
    double three = 0;
    double before[3] = {0, 0, 0};  // the residuals one, two and three buckets back (0 before from)
    for (std::size_t i = from; i < count; ++i) {
        const double r =
            minimumOf(buckets[i]) - meanValue - slope * (bucketTime(buckets[i]) - meanTime);
        squares += r * r;
        one += r * before[0];
        three += r * before[2];
        before[2] = before[1];
        before[1] = before[0];
        before[0] = r;
    }
    Lags lags;
    if (squares > n) {  // residuals under a byte on average are rounding
        lags.one = one / squares;
        lags.three = three / squares;
    }
    return lags;
}

}  // namespace

void fillBlocks(const HistoryBucket* buckets, std::size_t from, std::size_t to, Blocks& blocks) {
    const std::size_t span = to - from;
    for (std::size_t g = 0; g < blocks.count; ++g) {
        const std::size_t begin = from + g * span / blocks.count;
        const std::size_t end = from + (g + 1) * span / blocks.count;
        std::size_t lowest = begin;
        for (std::size_t i = begin + 1; i < end; ++i) {
            lowest = minimumOf(buckets[i]) < minimumOf(buckets[lowest]) ? i : lowest;
        }
        blocks.times[g] = bucketTime(buckets[lowest]);
        blocks.values[g] = minimumOf(buckets[lowest]);
    }
}

// The judged window: the buckets of the later half of the run (all of them when that half holds
// fewer than three).
std::size_t windowStart(const HistoryBucket* buckets, std::size_t count) {
    const double middle = (buckets[0].firstSeconds + buckets[count - 1].lastSeconds) / 2;
    std::size_t from = 0;
    while (from < count && bucketTime(buckets[from]) < middle) {
        ++from;
    }
    return count - from < 3 ? 0 : from;
}

BlockPlan blockCount(const HistoryBucket* buckets, std::size_t from, std::size_t count,
                     double cycle) {
    BlockPlan plan;
    plan.blocks = std::min(growthMostBlocks, count - from);
    if (plan.blocks < growthFewestBlocks) {
        plan.limit = UnknownReason::tooShort;
        return plan;
    }
    const double span = buckets[count - 1].lastSeconds - buckets[from].firstSeconds;
    if (cycle > 0) {
        plan.blocks = std::min(plan.blocks, static_cast<std::size_t>(std::max(span / cycle, 0.0)));
        if (plan.blocks < growthFewestBlocks) {
            plan.limit = UnknownReason::tooFewCycles;
            return plan;
        }
    }
    // Blocks of one or two such buckets would take a heap's low point in one block and a point up
    // its cycle in the next, and two interleaved slow ramps read as one rise: each block takes
    // three buckets instead, enough to hold a trough of a cycle up to three buckets long. (Merged
    // buckets that alternate at a cycle of about two, as a sawtooth faster than the sampling
    // makes them, keep blocks of one: their troughs drift with the aliasing, and blocks of three
    // would show that drift as a trend.)
    if (count - from < 2 * growthFewestBlocks) {
        return plan;
    }
    const Lags lags = lagCorrelations(buckets, from, count);
    const bool alternates = buckets[from].count == 1
                                ? lags.one < alternating
                                : lags.one < alternatingMerged && lags.three > repeatingMerged;
    if (alternates) {
        plan.blocks = std::min(plan.blocks, (count - from) / bucketsPerAlternatingBlock);
        if (plan.blocks < growthFewestBlocks) {
            plan.limit = UnknownReason::tooFewCycles;
        }
    }
    return plan;
}
