// Heap cycles in a history: the releases of memory a garbage collector makes, told from noise,
// spikes and dips, and the longest stretch between them that a cycle explains.
#include "verdict/growth_cycles.h"

#include <algorithm>
#include <cmath>

#include "verdict/growth_statistics.h"

namespace {

// A release (memory given back, as a garbage collector does) is a fall of the lower envelope
// between neighbouring buckets of more than this many times the median step, and at least
// releaseFloorBytes: noise alone does not fall that far in 1,024 steps.
constexpr double releaseStepMultiple = 8;
constexpr double releaseFloorBytes = 65536;
// and at least this share of the level before it: memory read in whole pages moves in steps far
// above its median step of 0, without any release.
constexpr double releaseShareOfLevel = 0.01;
// A stretch between releases is a cycle when its lower envelope rises at most this many times
// the largest release, and at least this share of it: memory that stays level after a release
// gathers nothing to release again, and is no cycle however long.
constexpr double cycleRiseAllowance = 1.5;
constexpr double cycleRiseLeast = 0.5;

double minimumOf(const HistoryBucket& bucket) { return static_cast<double>(bucket.min); }

// The level memory held before bucket i: the highest point both of the two buckets before it
// reached. A sample that lands in the middle of a burst of garbage lifts one bucket alone; that
// spike is an outlier, and the fall from it no release.
double levelBefore(const HistoryBucket* buckets, std::size_t i) {
    const auto last = static_cast<double>(buckets[i - 1].max);
    return i >= 2 ? std::min(last, static_cast<double>(buckets[i - 2].max)) : last;
}

double fallInto(const HistoryBucket* buckets, std::size_t i) {
    return levelBefore(buckets, i) - minimumOf(buckets[i]);
}

// Whether the fall into bucket i is a release: beyond the noise (threshold), beyond a share of
// the level, and not taken back by the next bucket (a one-sample dip is no release).
bool releasedAt(const HistoryBucket* buckets, std::size_t count, std::size_t i, double threshold) {
    const double before = levelBefore(buckets, i);
    const double least = std::max(threshold, releaseShareOfLevel * before);
    const bool stays = i + 1 == count || before - minimumOf(buckets[i + 1]) > least;
    return fallInto(buckets, i) > least && stays;
}

// The longest stretch of the run between releases that a heap cycle can explain: one whose
// lower envelope rises no more than the largest release gives back (a rise far beyond it is
// growth that a release interrupted, not a cycle). Open ends count too: the run may have begun or
// ended inside a cycle. 0 when there is no release.
}  // namespace

double longestHeapCycle(const HistoryBucket* buckets, std::size_t count, double* work,
                        std::size_t workCapacity) {
    if (count < 3 || workCapacity < 2) {
        return 0;
    }
    // A fall from one bucket to the next: from the highest of the one before to the lowest of the
    // next, so that a release inside a bucket (the first one too) shows.
    const std::size_t steps = std::min(count - 1, workCapacity);
    const std::size_t first = count - 1 - steps;
    for (std::size_t i = 0; i < steps; ++i) {
        // The noise is measured between neighbours alone: measured from two buckets back, a
        // step on a ramp would span two buckets' rise and hide a heap's real releases.
        work[i] = std::fabs(static_cast<double>(buckets[first + i].max) -
                            minimumOf(buckets[first + i + 1]));
    }
    const double threshold =
        std::max(releaseStepMultiple * medianOf(work, steps), releaseFloorBytes);
    double largest = 0;
    for (std::size_t i = first + 1; i < count; ++i) {
        if (releasedAt(buckets, count, i, threshold)) {
            largest = std::max(largest, fallInto(buckets, i));
        }
    }
    if (largest == 0) {
        return 0;
    }
    double longest = 0;
    std::size_t gapStart = first;
    double low = minimumOf(buckets[first]);
    double high = low;
    for (std::size_t i = first + 1; i <= count; ++i) {
        const bool ends = i == count || releasedAt(buckets, count, i, threshold);
        if (ends) {
            const double rise = high - low;
            if (rise <= cycleRiseAllowance * largest && rise >= cycleRiseLeast * largest) {
                const double end =
                    i == count ? buckets[count - 1].lastSeconds : buckets[i].firstSeconds;
                longest = std::max(longest, end - buckets[gapStart].firstSeconds);
            }
            if (i == count) {
                break;
            }
            gapStart = i;
            low = minimumOf(buckets[i]);
            high = low;
        }
        low = std::min(low, minimumOf(buckets[i]));
        high = std::max(high, minimumOf(buckets[i]));
    }
    return longest;
}
