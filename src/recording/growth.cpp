// The growth estimate of a series (Theil-Sen slope with its rank-based 95% interval) and the
// words of its verdict.
#include "recording/growth.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double secondsPerHour = 3600;
// Buckets the intercept takes at most, evenly spread.
constexpr std::size_t medianCapacity = 2048;
// The two-sided 95% point of the normal distribution.
constexpr double z95 = 1.96;
// Fewer points than this cannot exclude a zero slope at 95% by the rank test (with three, all
// three slopes share a sign by chance one time in three), so the verdict stays flat below it.
constexpr std::size_t fewestPointsForVerdict = 4;

// The most points whose pairs fit in capacity slopes.
std::size_t pointsFor(std::size_t capacity) {
    std::size_t points = 2;
    while ((points + 1) * points / 2 <= capacity) {
        ++points;
    }
    return points;
}

// Index of the i-th of `points` evenly spread over count buckets, first and last included.
std::size_t thinnedIndex(std::size_t i, std::size_t points, std::size_t count) {
    if (points <= 1) {
        return 0;
    }
    return static_cast<std::size_t>(
        std::llround(static_cast<double>(i) * static_cast<double>(count - 1) /
                     static_cast<double>(points - 1)));
}

double valueAtRank(double* slopes, std::size_t count, std::size_t rank) {
    std::nth_element(slopes, slopes + rank, slopes + count);
    return slopes[rank];
}

}  // namespace

GrowthEstimate estimateGrowth(const HistoryBucket* buckets, std::size_t count, double* work,
                              std::size_t workCapacity) {
    GrowthEstimate estimate;
    if (count < 2 || workCapacity < 1) {
        return estimate;
    }
    const std::size_t points = std::min(count, pointsFor(workCapacity));
    std::size_t slopes = 0;
    for (std::size_t i = 0; i < points; ++i) {
        const HistoryBucket& a = buckets[thinnedIndex(i, points, count)];
        for (std::size_t j = i + 1; j < points; ++j) {
            const HistoryBucket& b = buckets[thinnedIndex(j, points, count)];
            const double dt = bucketMiddleSeconds(b) - bucketMiddleSeconds(a);
            if (dt != 0) {
                work[slopes++] = (b.mean - a.mean) / dt;
            }
        }
    }
    if (slopes == 0) {
        return estimate;  // every point at one time
    }
    const auto n = static_cast<double>(points);
    const auto total = static_cast<double>(slopes);
    const double spread = z95 * std::sqrt(n * (n - 1) * (2 * n + 5) / 18);
    // The median, then the ranks (N - C) / 2 and (N + C) / 2 + 1 of the sorted slopes (counted
    // from 1), rounded and kept within the slopes.
    const double median =
        slopes % 2 == 1
            ? valueAtRank(work, slopes, slopes / 2)
            : (valueAtRank(work, slopes, slopes / 2 - 1) + valueAtRank(work, slopes, slopes / 2)) / 2;
    const double lowRank = std::max(std::round((total - spread) / 2), 1.0);
    const double highRank = std::min(std::round((total + spread) / 2) + 1, total);
    estimate.known = true;
    estimate.bytesPerHour = median * secondsPerHour;
    estimate.low = valueAtRank(work, slopes, static_cast<std::size_t>(lowRank) - 1) * secondsPerHour;
    estimate.high =
        valueAtRank(work, slopes, static_cast<std::size_t>(highRank) - 1) * secondsPerHour;
    if (points >= fewestPointsForVerdict) {
        if (estimate.low > 0) {
            estimate.verdict = GrowthVerdict::growing;
        } else if (estimate.high < 0) {
            estimate.verdict = GrowthVerdict::shrinking;
        }
    }
    return estimate;
}

const char* verdictName(GrowthVerdict verdict) {
    switch (verdict) {
        case GrowthVerdict::growing:
            return "growing";
        case GrowthVerdict::shrinking:
            return "shrinking";
        case GrowthVerdict::flat:
            break;
    }
    return "flat";
}

// Where the growth line crosses time 0: the median of each bucket's mean less the slope times its
// time (the Theil-Sen intercept), over at most medianCapacity buckets taken evenly.
double trendIntercept(const HistoryBucket* buckets, std::size_t count, double bytesPerSecond) {
    double values[medianCapacity];
    const std::size_t stride = (count + medianCapacity - 1) / medianCapacity;
    std::size_t used = 0;
    for (std::size_t i = 0; i < count && used < medianCapacity; i += stride) {
        const double value = buckets[i].mean - bytesPerSecond * bucketMiddleSeconds(buckets[i]);
        if (std::isfinite(value)) {  // a value that is not a number would break the ordering
            values[used++] = value;
        }
    }
    if (used == 0) {
        return std::nan("");
    }
    double* const half = values + used / 2;
    std::nth_element(values, half, values + used);
    if (used % 2 == 1) {
        return *half;
    }
    return (*half + *std::max_element(values, half)) / 2;
}
