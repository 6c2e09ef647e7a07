// The total's growth verdict through its processes: the lasting processes' lower envelopes summed
// on the cells of the total's own history, judged against the total's level.
#include "verdict/total_growth.h"

#include <algorithm>
#include <limits>

namespace {

// Whether a series was read from before the judged half (its middle time) to the last sample.
bool lasts(const SeriesStats& stats, double middle, double end) {
    return stats.seen && stats.history.count > 0 && stats.firstSeenSeconds <= middle &&
           stats.lastSeenSeconds >= end;
}

// Cuts the total's buckets into count cells of about equal numbers of buckets, their memory
// empty.
void cutCells(const History& total, HistoryBucket* cells, std::size_t count) {
    for (std::size_t c = 0; c < count; ++c) {
        const std::size_t begin = c * total.count / count;
        const std::size_t end = (c + 1) * total.count / count;
        HistoryBucket& cell = cells[c];
        cell = HistoryBucket{};
        cell.firstSeconds = total.buckets[begin].firstSeconds;
        cell.lastSeconds = total.buckets[end - 1].lastSeconds;
        for (std::size_t i = begin; i < end; ++i) {
            cell.count += total.buckets[i].count;
        }
    }
}

// Adds one series' lower envelope to the cells: each bucket goes to the one cell its middle
// falls in (the last that starts at or before it), which keeps the least minimum and the highest
// maximum of its buckets; a cell that holds none takes the cell before it, or the first bucket
// where the series had not begun yet. Cells no finer than the series' buckets leave few empty.
void addSeries(const History& history, HistoryBucket* cells, std::size_t count,
               std::uint64_t* least, std::uint64_t* most) {
    constexpr std::uint64_t none = std::numeric_limits<std::uint64_t>::max();
    for (std::size_t c = 0; c < count; ++c) {
        least[c] = none;
        most[c] = 0;
    }
    std::size_t c = 0;
    for (std::size_t i = 0; i < history.count; ++i) {
        const double middle = bucketMiddleSeconds(history.buckets[i]);
        while (c + 1 < count && cells[c + 1].firstSeconds <= middle) {
            ++c;
        }
        least[c] = std::min(least[c], history.buckets[i].min);
        most[c] = std::max(most[c], history.buckets[i].max);
    }
    std::uint64_t carriedLeast = history.buckets[0].min;
    std::uint64_t carriedMost = history.buckets[0].max;
    for (std::size_t k = 0; k < count; ++k) {
        if (least[k] != none) {
            carriedLeast = least[k];
            carriedMost = most[k];
        }
        cells[k].min += carriedLeast;
        cells[k].max += carriedMost;
        cells[k].mean = static_cast<double>(cells[k].min);
    }
}

// The total's level over its later half: the mean of its buckets' minima there.
double laterLevel(const History& total, double middle) {
    double sum = 0;
    std::size_t counted = 0;
    for (std::size_t i = 0; i < total.count; ++i) {
        if (bucketMiddleSeconds(total.buckets[i]) >= middle) {
            sum += static_cast<double>(total.buckets[i].min);
            ++counted;
        }
    }
    return counted > 0 ? sum / static_cast<double>(counted) : 0;
}

// The lasting processes' own verdicts, summed: the rates, the bounds and the detectable rates.
struct ProcessSums {
    double growingRate = 0;  // of the processes that read growing
    double growingLow = 0;
    double growingHigh = 0;
    double detectable = 0;  // of every lasting process
    bool allJudged = true;
};

struct Window {
    double middle;
    double end;
};

ProcessSums sumProcessVerdicts(const ProcessTable& table, Window window) {
    ProcessSums sums;
    for (std::size_t i = 0; i <= table.count; ++i) {
        const SeriesStats& stats = i < table.count ? table.entries[i].stats : table.other;
        if (!lasts(stats, window.middle, window.end)) {
            continue;
        }
        const GrowthEstimate& growth = stats.growth;
        sums.allJudged = sums.allJudged && growth.judged;
        sums.detectable += growth.judged ? growth.detectableBytesPerHour : 0;
        if (growth.verdict == GrowthVerdict::growing) {
            sums.growingRate += growth.bytesPerHour;
            sums.growingLow += growth.low;
            sums.growingHigh += growth.high;
        }
    }
    return sums;
}

// Where the sum of the envelopes cannot say what its processes say: the heap cycles of one
// process, or the steps of another, can leave the sum unknown, or flat within a wide interval,
// while each process is judged on its own. The total is then growing when the lasting processes
// that read growing (each at its share of the false-call rate) do so by a rate that matters at
// the total's level; and flat, up to the sum of what each could have shown, when every lasting
// process was judged and none grows.
GrowthEstimate withProcessVerdicts(const GrowthEstimate& sum, const ProcessTable& table,
                                   Window window, double level) {
    if (sum.verdict == GrowthVerdict::growing || sum.verdict == GrowthVerdict::shrinking) {
        return sum;
    }
    const ProcessSums sums = sumProcessVerdicts(table, window);
    const double floor = std::max(growthFloorBytesPerHour, growthFloorShareOfLevel * level);
    GrowthEstimate total = sum;
    if (!sum.known) {
        total.windowStartSeconds = window.middle;
        total.windowEndSeconds = window.end;
    }
    if (sums.growingLow > 0 && sums.growingRate >= floor) {
        total.known = true;
        total.judged = true;
        total.reason = UnknownReason::none;
        total.verdict = GrowthVerdict::growing;
        total.bytesPerHour = sums.growingRate;
        total.low = sums.growingLow;
        total.high = sums.growingHigh;
        total.floorBytesPerHour = floor;
        total.detectableBytesPerHour =
            sum.judged ? sum.detectableBytesPerHour : std::max(floor, sums.detectable);
        return total;
    }
    if (!sum.judged && sums.allJudged && sums.growingRate == 0) {
        const double reach = std::max(floor, sums.detectable);
        total.known = true;
        total.judged = true;
        total.reason = UnknownReason::none;
        total.verdict = GrowthVerdict::flat;
        total.floorBytesPerHour = floor;
        total.low = std::min(-reach, total.bytesPerHour);
        total.high = std::max(reach, total.bytesPerHour);
        total.detectableBytesPerHour = reach;
    }
    return total;
}

}  // namespace

void prepareTotalCells(TotalCells& cells, std::size_t capacity) {
    cells.cells.reset(new HistoryBucket[capacity]);
    cells.least.reset(new std::uint64_t[capacity]);
    cells.most.reset(new std::uint64_t[capacity]);
    cells.capacity = capacity;
}

GrowthEstimate estimateTotalGrowth(const History& total, const ProcessTable& table,
                                   TotalCells& cells, double* work, std::size_t workCapacity) {
    GrowthJudging judging;
    judging.falseCallShare = totalFalseCallShare();
    if (total.count < 2 || (table.count == 0 && !table.other.seen) || cells.capacity == 0) {
        return estimateGrowth(total.buckets, total.count, judging, work, workCapacity);
    }
    const double end = total.buckets[total.count - 1].lastSeconds;
    const double middle = (total.buckets[0].firstSeconds + end) / 2;
    // No finer than the coarsest lasting history: finer cells would repeat one bucket's minimum
    // in neighbouring cells, and the judgement would take them for independent readings.
    std::size_t count = std::min(cells.capacity, total.count);
    std::size_t lasting = 0;
    for (std::size_t i = 0; i <= table.count; ++i) {
        const SeriesStats& stats = i < table.count ? table.entries[i].stats : table.other;
        if (lasts(stats, middle, end)) {
            count = std::min(count, stats.history.count);
            ++lasting;
        }
    }
    if (lasting == 0) {
        GrowthEstimate estimate;
        estimate.reason = UnknownReason::noLastingProcess;
        return estimate;
    }
    cutCells(total, cells.cells.get(), count);
    for (std::size_t i = 0; i <= table.count; ++i) {
        const SeriesStats& stats = i < table.count ? table.entries[i].stats : table.other;
        if (lasts(stats, middle, end)) {
            addSeries(stats.history, cells.cells.get(), count, cells.least.get(), cells.most.get());
        }
    }
    judging.floorLevel = laterLevel(total, middle);
    const GrowthEstimate sum =
        estimateGrowth(cells.cells.get(), count, judging, work, workCapacity);
    return withProcessVerdicts(sum, table, Window{middle, end}, judging.floorLevel);
}
