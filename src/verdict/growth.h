// The growth verdict of a series: is it still growing at the end of the run, by a rate that
// matters? A robust slope of the lower envelope over the later half of the run, its interval, and
// the least growth the run could have shown.
#pragma once

#include <cstddef>

#include "verdict/growth_terms.h"
#include "verdict/history.h"

// The chance, for a whole run, that any of its series reads growing (or any shrinking) when none
// changes: half for the total, half shared by the processes (below).
inline constexpr double growthFalseCallRate = 0.01;
// A rate matters when it is at least this many bytes an hour and this share of the level an hour.
inline constexpr double growthFloorBytesPerHour = 1048576;
inline constexpr double growthFloorShareOfLevel = 0.01;
// Fewer effective degrees of freedom than this leave an interval too wide to mean anything.
inline constexpr double growthFewestDegrees = 2;
// A lower envelope that lies within this share of its level across a judged half of at least
// growthLevelSeconds is flat, even where too few independent blocks or cycles show it.
inline constexpr double growthLevelShare = 0.01;
inline constexpr double growthLevelSeconds = 360;
// Scratch an estimate needs, in doubles, for a history of any capacity up to this many buckets.
inline constexpr std::size_t growthWorkFor1024Buckets =
    1024 + 4 * growthMostBlocks + growthMostBlocks * growthMostBlocks;

struct GrowthEstimate {
    bool known = false;       // false with fewer than two distinct times: no slope to tell
    double bytesPerHour = 0;  // the slope of the lower envelope over the judged window
    double low = 0;           // its interval, at the confidence the verdict uses
    double high = 0;
    // Whether the run could be judged; only then is the verdict other than unknown and
    // detectableBytesPerHour above 0.
    bool judged = false;
    double detectableBytesPerHour = 0;  // the least slope this run could have called growing
    double floorBytesPerHour = 0;       // the least rate that matters at the series' level
    // The judged window, and the estimate's line through it (value at windowStartSeconds).
    double windowStartSeconds = 0;
    double windowEndSeconds = 0;
    double lineAtWindowStart = 0;
    GrowthVerdict verdict = GrowthVerdict::unknown;
    UnknownReason reason = UnknownReason::noSamples;
};

// How one series is judged: the one-sided false-call rate it gets of the run's, and the level
// whose share the rate must reach to matter (below 0: the series' own level).
struct GrowthJudging {
    double falseCallShare = growthFalseCallRate;
    double floorLevel = -1;
};

// The run's false-call rate is split in two: half for the total, which the gates and the export
// read, whatever else the run judges; half shared evenly by the processes.
inline double totalFalseCallShare() { return growthFalseCallRate / 2; }
inline double processFalseCallShare(std::size_t processSeries) {
    return growthFalseCallRate / 2 / static_cast<double>(processSeries > 0 ? processSeries : 1);
}

// The estimate over a history's buckets, judged as judging says: see docs/verdict.md. Allocates
// nothing: work is the caller's scratch storage of workCapacity doubles (growthWorkFor1024Buckets
// is enough; with less, the cycle search looks at fewer buckets).
GrowthEstimate estimateGrowth(const HistoryBucket* buckets, std::size_t count,
                              const GrowthJudging& judging, double* work, std::size_t workCapacity);

// "growing", "shrinking", "flat" or "unknown".
const char* verdictName(GrowthVerdict verdict);
// Why no verdict, in a few words ("" when judged).
const char* unknownReasonText(UnknownReason reason);
