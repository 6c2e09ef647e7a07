// The growth estimate of a series: a robust slope with its 95% confidence interval, and a verdict.
#pragma once

#include <cstddef>

#include "recording/history.h"

enum class GrowthVerdict { flat, growing, shrinking };

struct GrowthEstimate {
    bool known = false;        // false with fewer than two distinct times: no slope to tell
    double bytesPerHour = 0;   // the slope
    double low = 0;            // its 95% confidence interval
    double high = 0;
    // growing when low > 0, shrinking when high < 0; flat otherwise, and always flat with fewer
    // than 4 points (too few for the rank test to exclude a zero slope at 95%)
    GrowthVerdict verdict = GrowthVerdict::flat;
};

// The estimate over a history's buckets (their mean at their mean time): the Theil-Sen slope
// (median of the pairwise slopes) and the rank-based 95% interval of Sen (1968). Allocates nothing:
// work is the caller's scratch storage of at least workCapacity doubles; the estimate thins the
// pairs it looks at when the history holds more buckets than that storage allows for.
GrowthEstimate estimateGrowth(const HistoryBucket* buckets, std::size_t count, double* work,
                              std::size_t workCapacity);

// "growing", "shrinking" or "flat".
const char* verdictName(GrowthVerdict verdict);

// Where the growth line of slope bytesPerSecond crosses time 0: the median of each bucket's mean
// less the slope times its time (the Theil-Sen intercept), over at most 2,048 buckets taken
// evenly. Not a number when no bucket gives a finite value. Allocates nothing.
double trendIntercept(const HistoryBucket* buckets, std::size_t count, double bytesPerSecond);
