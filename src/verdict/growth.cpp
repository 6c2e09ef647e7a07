// The growth verdict of a series: the lower envelope over the later half of the run, cut into
// blocks at least one heap cycle long, its Theil-Sen slope, an interval widened for dependent
// blocks, a false-call rate shared by the run's series, and floors on the rate that matters.
#include "verdict/growth.h"

#include <algorithm>
#include <cmath>

#include "verdict/growth_blocks.h"
#include "verdict/growth_cycles.h"
#include "verdict/growth_statistics.h"

namespace {

constexpr double secondsPerHour = 3600;
// A rise across the window this many times the buckets' root-mean-square distance from the line
// is no wander, however correlated that distance.
constexpr double dominantRise = 20;
// Blocks' residuals this correlated count as almost one block: the interval is then boundless.
constexpr double mostCorrelation = 0.99;
// A lag-1 correlation of the buckets' residuals this many standard errors above 0 is wander, and
// is then taken one standard error higher than measured: in a short stretch of slow wander it
// reads far too low as often as not, and a low reading is just when the wander looks like a trend.
constexpr double wanderShown = 3;
constexpr double wanderMargin = 1;

double bucketTime(const HistoryBucket& bucket) {
    return (bucket.firstSeconds + bucket.lastSeconds) / 2;
}

double minimumOf(const HistoryBucket& bucket) { return static_cast<double>(bucket.min); }

// The Theil-Sen slope (per second) of the blocks, or NaN when every block is at one time.
double theilSenSlope(const Blocks& blocks, double* slopes) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < blocks.count; ++i) {
        for (std::size_t j = i + 1; j < blocks.count; ++j) {
            const double dt = blocks.times[j] - blocks.times[i];
            if (dt != 0) {
                slopes[count++] = (blocks.values[j] - blocks.values[i]) / dt;
            }
        }
    }
    return count == 0 ? std::nan("") : medianOf(slopes, count);
}

// The lag-1 correlation of residuals about the line, corrected for the bias of few values (it
// reads low, about the line of its own window by about (2 + 4 r) / n).
struct Correlation {
    double squares = 0;
    double lagged = 0;
    std::size_t count = 0;
};

void addResidual(Correlation& c, double residual, double& previous) {
    c.squares += residual * residual;
    c.lagged += c.count > 0 ? residual * previous : 0;
    previous = residual;
    ++c.count;
}

double correctedCorrelation(const Correlation& c) {
    // Residuals under a byte on average are rounding: no wander to speak of.
    if (c.squares <= static_cast<double>(c.count) || c.count < 3) {
        return 0;
    }
    const auto n = static_cast<double>(c.count);
    const double measured = std::max(c.lagged / c.squares, 0.0);
    const double corrected = std::min(measured + (2 + 4 * measured) / n, mostCorrelation);
    // Its standard error, about 1 / sqrt(n) near 0 and (1 - r^2) / n in general (Bartlett).
    if (corrected * std::sqrt(n) < wanderShown) {
        return corrected;
    }
    return std::min(corrected + wanderMargin * std::sqrt((1 - corrected * corrected) / n),
                    mostCorrelation);
}

// The blocks' lag-1 correlation, from what the buckets of the run's last three quarters show
// about the same line, carried to the blocks' spacing as an AR(1) would (r^(spacing ratio)). The
// few blocks cannot show a slow wander themselves; the buckets, many more, can; and a run whose
// second quarter strays from the line counts as wandering.
double blockCorrelation(const HistoryBucket* buckets, std::size_t from, std::size_t count,
                        const Blocks& blocks, double slope, double intercept, double origin) {
    Correlation fine;
    double previous = 0;
    const double quarter =
        buckets[0].firstSeconds + (buckets[count - 1].lastSeconds - buckets[0].firstSeconds) / 4;
    for (std::size_t i = 0; i < count; ++i) {
        if (bucketTime(buckets[i]) < quarter) {
            continue;  // a start-up before the last three quarters is not wander
        }
        addResidual(fine,
                    minimumOf(buckets[i]) - intercept - slope * (bucketTime(buckets[i]) - origin),
                    previous);
    }
    // A line that rises across the window far more than the buckets stray from it leaves no
    // wander to speak of (a steady leak read in whole pages strays by its rounding alone).
    const double span = buckets[count - 1].lastSeconds - buckets[from].firstSeconds;
    const double stray =
        std::sqrt(fine.squares / static_cast<double>(std::max<std::size_t>(fine.count, 1)));
    if (std::fabs(slope) * span > dominantRise * stray) {
        return 0;
    }
    const double bucketsPerBlock =
        static_cast<double>(count - from) / static_cast<double>(blocks.count);
    return std::pow(correctedCorrelation(fine), bucketsPerBlock);
}

// The slope's standard error from the residuals about the line, with the blocks' number cut to
// the effective one their correlation leaves (n (1 - r) / (1 + r)); 0 degrees of freedom when
// too few remain.
struct SlopeError {
    double standardError = 0;
    double degreesOfFreedom = 0;
};

SlopeError slopeError(const Blocks& blocks, double slope, double intercept, double origin,
                      double correlation, double* scratch) {
    const auto n = static_cast<double>(blocks.count);
    double meanTime = 0;
    for (std::size_t i = 0; i < blocks.count; ++i) {
        meanTime += blocks.times[i] / n;
    }
    double spread = 0;
    for (std::size_t i = 0; i < blocks.count; ++i) {
        scratch[i] = std::fabs(blocks.values[i] - intercept - slope * (blocks.times[i] - origin));
        spread += (blocks.times[i] - meanTime) * (blocks.times[i] - meanTime);
    }
    // The residuals' scale from their median size (1.4826 makes it the standard deviation of
    // normal residuals), so that one wild block does not swamp it.
    const double scale = 1.4826 * medianOf(scratch, blocks.count);
    const double effective = n * (1 - correlation) / (1 + correlation);
    SlopeError error;
    if (effective > 2 && spread > 0) {
        error.degreesOfFreedom = effective - 2;
        error.standardError = std::sqrt(scale * scale * (n - 2) / error.degreesOfFreedom / spread);
    }
    return error;
}

// The least rate that matters: the floor in bytes, and a share of the level (the judging's, or
// the mean of the blocks' minima).
double floorRate(const Blocks& blocks, const GrowthJudging& judging) {
    double level = judging.floorLevel;
    if (level < 0) {
        level = 0;
        for (std::size_t i = 0; i < blocks.count; ++i) {
            level += blocks.values[i] / static_cast<double>(blocks.count);
        }
    }
    return std::max(growthFloorBytesPerHour, growthFloorShareOfLevel * std::max(level, 0.0));
}

void judge(GrowthEstimate& estimate, const Blocks& blocks, double slope,
           const GrowthJudging& judging, const SlopeError& error) {
    const double floor = floorRate(blocks, judging);
    const double critical = studentQuantile(judging.falseCallShare, error.degreesOfFreedom);
    const double reach = critical * error.standardError * secondsPerHour;
    estimate.judged = true;
    estimate.reason = UnknownReason::none;
    estimate.verdict = GrowthVerdict::flat;
    estimate.floorBytesPerHour = floor;
    estimate.low = estimate.bytesPerHour - reach;
    estimate.high = estimate.bytesPerHour + reach;
    estimate.detectableBytesPerHour = std::max(floor, reach);
    // The later blocks must also lie above the earlier ones: the last quarter's against the first.
    const std::size_t quarter = std::max<std::size_t>(blocks.count / 4, 1);
    double rise = 0;
    for (std::size_t i = 0; i < quarter; ++i) {
        rise += blocks.values[blocks.count - 1 - i] - blocks.values[i];
    }
    if (estimate.low > 0 && slope * secondsPerHour >= floor && rise > 0) {
        estimate.verdict = GrowthVerdict::growing;
    } else if (estimate.high < 0 && -slope * secondsPerHour >= floor && rise < 0) {
        estimate.verdict = GrowthVerdict::shrinking;
    }
}

// A lower envelope that lies level (within growthLevelShare of its level, or within what growth at
// the floor would have moved it) across a judged window of at least growthLevelSeconds is flat,
// however few independent blocks or cycles it showed: growth at twice its spread over the window
// would have lifted it beyond that spread.
void judgeLevel(GrowthEstimate& estimate, const HistoryBucket* buckets, std::size_t from,
                std::size_t count, const GrowthJudging& judging) {
    const double span = buckets[count - 1].lastSeconds - buckets[from].firstSeconds;
    if (span < growthLevelSeconds || count - from < 2 * growthFewestBlocks) {
        return;
    }
    double least = minimumOf(buckets[from]);
    double most = least;
    double level = 0;
    for (std::size_t i = from; i < count; ++i) {
        least = std::min(least, minimumOf(buckets[i]));
        most = std::max(most, minimumOf(buckets[i]));
        level += minimumOf(buckets[i]) / static_cast<double>(count - from);
    }
    const double floorLevel = judging.floorLevel >= 0 ? judging.floorLevel : level;
    const double floor =
        std::max(growthFloorBytesPerHour, growthFloorShareOfLevel * std::max(floorLevel, 0.0));
    // Level: within a share of the level, or less than growth at the floor would have moved it.
    const double levelSpread =
        std::max(growthLevelShare * level, floor * span / secondsPerHour / 2);
    if (most - least > levelSpread) {
        return;
    }
    const double reach = 2 * (most - least) / span * secondsPerHour;
    estimate.judged = true;
    estimate.reason = UnknownReason::none;
    estimate.verdict = GrowthVerdict::flat;
    estimate.floorBytesPerHour = floor;
    estimate.low = std::min(-reach, estimate.bytesPerHour);
    estimate.high = std::max(reach, estimate.bytesPerHour);
    estimate.detectableBytesPerHour = std::max(floor, reach);
}

}  // namespace

GrowthEstimate estimateGrowth(const HistoryBucket* buckets, std::size_t count,
                              const GrowthJudging& judging, double* work,
                              std::size_t workCapacity) {
    GrowthEstimate estimate;
    const std::size_t blockRoom =
        growthMostBlocks * (growthMostBlocks + 1) / 2 + 3 * growthMostBlocks;
    if (count < 2 || workCapacity < blockRoom) {
        estimate.reason = count == 0 ? UnknownReason::noSamples : UnknownReason::oneTime;
        return estimate;
    }
    // Releases show in every bucket, the last one too.
    const double cycle = longestHeapCycle(buckets, count, work, workCapacity);
    // But a last bucket still filling holds fewer samples than the rest, so its minimum alone
    // reads high (the least of one sample against the least of eight) and would bend the
    // envelope up at the very end: the blocks are cut from the full buckets, and it joins the
    // last block.
    const std::size_t filling = count > 2 && buckets[count - 1].count < buckets[count - 2].count;
    count -= filling;
    const std::size_t from = windowStart(buckets, count);
    const BlockPlan plan = blockCount(buckets, from, count, cycle);
    // Too few cycles or buckets to judge still give a slope, from the fewest blocks that can.
    Blocks blocks{work, work + growthMostBlocks,
                  plan.blocks >= 2 ? plan.blocks : std::min<std::size_t>(2, count - from)};
    fillBlocks(buckets, from, count, blocks);
    if (filling != 0 && minimumOf(buckets[count]) < blocks.values[blocks.count - 1]) {
        blocks.values[blocks.count - 1] = minimumOf(buckets[count]);
        blocks.times[blocks.count - 1] = bucketTime(buckets[count]);
    }
    double* scratch = work + 2 * growthMostBlocks;
    const double slope = theilSenSlope(blocks, scratch);
    if (std::isnan(slope)) {
        estimate.reason = UnknownReason::oneTime;
        return estimate;  // every point at one time
    }
    const double origin = buckets[from].firstSeconds;
    for (std::size_t i = 0; i < blocks.count; ++i) {
        scratch[i] = blocks.values[i] - slope * (blocks.times[i] - origin);
    }
    const double intercept = medianOf(scratch, blocks.count);
    estimate.known = true;
    estimate.bytesPerHour = slope * secondsPerHour;
    estimate.low = estimate.bytesPerHour;
    estimate.high = estimate.bytesPerHour;
    estimate.windowStartSeconds = origin;
    estimate.windowEndSeconds = buckets[count - 1 + filling].lastSeconds;
    estimate.lineAtWindowStart = intercept;
    estimate.reason = plan.limit;
    if (plan.limit == UnknownReason::none) {
        const double correlation =
            blockCorrelation(buckets, from, count, blocks, slope, intercept, origin);
        const SlopeError error = slopeError(blocks, slope, intercept, origin, correlation, scratch);
        if (error.degreesOfFreedom >= growthFewestDegrees) {
            judge(estimate, blocks, slope, judging, error);
        } else {
            estimate.reason = UnknownReason::tooFewIndependent;
        }
    }
    if (!estimate.judged) {
        judgeLevel(estimate, buckets, from, count, judging);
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
            return "flat";
        case GrowthVerdict::unknown:
            break;
    }
    return "unknown";
}

const char* unknownReasonText(UnknownReason reason) {
    switch (reason) {
        case UnknownReason::none:
            return "";
        case UnknownReason::noSamples:
            return "no samples";
        case UnknownReason::oneTime:
            return "fewer than two sample times";
        case UnknownReason::tooShort:
            return "too short for 6 blocks in the judged half";
        case UnknownReason::tooFewCycles:
            return "fewer than 6 heap cycles in the judged half";
        case UnknownReason::tooFewIndependent:
            return "too few independent blocks: the interval would be too wide to mean anything";
        case UnknownReason::noLastingProcess:
            break;
    }
    return "no process lasted through the judged half";
}
