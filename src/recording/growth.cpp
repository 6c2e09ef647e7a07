// The growth verdict of a series: the lower envelope over the later half of the run, cut into
// blocks at least one heap cycle long, its Theil-Sen slope, an interval widened for dependent
// blocks, a false-call rate shared by the run's series, and floors on the rate that matters.
#include "recording/growth.h"

#include <algorithm>
#include <cmath>

#include "recording/growth_statistics.h"

namespace {

constexpr double secondsPerHour = 3600;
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
// Samples, one to a bucket, that correlate this negatively with the next alternate between a
// heap's low and high points; the window's blocks then take at least this many buckets each.
constexpr double alternating = -0.5;
constexpr std::size_t bucketsPerAlternatingBlock = 3;
// Merged buckets alternate more weakly: with a heap cycle about three buckets long, the bucket
// that holds a release keeps the trough and the next ones points up the ramp (about -0.45 at lag
// 1 and +0.65 at lag 3 for a 3-minute cycle in 64-second buckets). Both at once are rare in noise.
constexpr double alternatingMerged = -0.3;
constexpr double repeatingMerged = 0.3;

double bucketTime(const HistoryBucket& bucket) {
    return (bucket.firstSeconds + bucket.lastSeconds) / 2;
}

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
double longestCycle(const HistoryBucket* buckets, std::size_t count, double* work,
                    std::size_t workCapacity) {
    if (count < 3 || workCapacity < 2) {
        return 0;
    }
    // A fall from one bucket to the next: from the highest of the one before to the lowest of the
    // next, so that a release inside a bucket (the first one too) shows.
    const std::size_t steps = std::min(count - 1, workCapacity);
    const std::size_t first = count - 1 - steps;
    for (std::size_t i = 0; i < steps; ++i) {
        work[i] = std::fabs(fallInto(buckets, first + i + 1));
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

// The judged window's blocks: each one's lowest bucket minimum, at that bucket's time.
struct Blocks {
    double* times;
    double* values;
    std::size_t count;
};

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

// How many blocks the window is cut into: as many as allowed, each at least one cycle long; and
// what limited them, where that leaves too few to judge.
struct BlockPlan {
    std::size_t blocks = 0;
    UnknownReason limit = UnknownReason::none;
};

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
    const double cycle = longestCycle(buckets, count, work, workCapacity);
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
