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
    GrowthVerdict verdict = GrowthVerdict::flat;  // growing when low > 0, shrinking when high < 0
};

// The estimate over a history's buckets (their mean at their mean time). Allocates nothing:
// work is the caller's scratch storage of at least workCapacity doubles; the estimate thins the
// pairs it looks at when the history holds more buckets than that storage allows for.
GrowthEstimate estimateGrowth(const HistoryBucket* buckets, std::size_t count, double* work,
                              std::size_t workCapacity);

// "growing", "shrinking" or "flat".
const char* verdictName(GrowthVerdict verdict);
