// The growth verdict of a series: is it still growing at the end of the run, by a rate that
// matters? A robust slope of the lower envelope over the later half of the run, its interval, and
// the least growth the run could have shown.
#pragma once

#include <cstddef>

#include "recording/history.h"

enum class GrowthVerdict { flat, growing, shrinking };

// The chance, for a whole run, that any of its series reads growing (or any shrinking) when none
// changes: split evenly over the series the run judges.
inline constexpr double growthFalseCallRate = 0.01;
// A rate matters when it is at least this many bytes an hour and this share of the level an hour.
inline constexpr double growthFloorBytesPerHour = 1048576;
inline constexpr double growthFloorShareOfLevel = 0.01;
// The lower envelope is judged on at most and at least this many blocks of the judged window.
inline constexpr std::size_t growthMostBlocks = 64;
inline constexpr std::size_t growthFewestBlocks = 6;
// Scratch an estimate needs, in doubles, for a history of any capacity up to this many buckets.
inline constexpr std::size_t growthWorkFor1024Buckets =
    1024 + 4 * growthMostBlocks + growthMostBlocks * growthMostBlocks;

struct GrowthEstimate {
    bool known = false;       // false with fewer than two distinct times: no slope to tell
    double bytesPerHour = 0;  // the slope of the lower envelope over the judged window
    double low = 0;           // its interval, at the confidence the verdict uses
    double high = 0;
    // Whether the run gave enough independent blocks to judge; only then is the verdict more
    // than flat and detectableBytesPerHour above 0.
    bool judged = false;
    double detectableBytesPerHour = 0;  // the least slope this run could have called growing
    // The judged window, and the estimate's line through it (value at windowStartSeconds).
    double windowStartSeconds = 0;
    double windowEndSeconds = 0;
    double lineAtWindowStart = 0;
    GrowthVerdict verdict = GrowthVerdict::flat;
};

// The estimate over a history's buckets for one of seriesInRun series that the run judges
// together (the total and each process): see docs/verdict.md. Allocates nothing: work is the
// caller's scratch storage of workCapacity doubles (growthWorkFor1024Buckets is enough; with less,
// the cycle search looks at fewer buckets).
GrowthEstimate estimateGrowth(const HistoryBucket* buckets, std::size_t count,
                              std::size_t seriesInRun, double* work, std::size_t workCapacity);

// "growing", "shrinking" or "flat".
const char* verdictName(GrowthVerdict verdict);
