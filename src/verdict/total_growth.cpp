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

// Cuts the total's buckets into cells of about equal numbers of buckets, their memory empty.
std::size_t cutCells(const History& total, TotalCells& cells) {
    const std::size_t count = std::min(cells.capacity, total.count);
    for (std::size_t c = 0; c < count; ++c) {
        const std::size_t begin = c * total.count / count;
        const std::size_t end = (c + 1) * total.count / count;
        HistoryBucket& cell = cells.cells[c];
        cell = HistoryBucket{};
        cell.firstSeconds = total.buckets[begin].firstSeconds;
        cell.lastSeconds = total.buckets[end - 1].lastSeconds;
        for (std::size_t i = begin; i < end; ++i) {
            cell.count += total.buckets[i].count;
        }
    }
    return count;
}

// Adds one series' lower envelope to the cells: each cell takes the least minimum (and the
// highest maximum) of the series' buckets that overlap it; a cell that none overlaps takes the
// bucket before it, or the first one before the series began.
void addSeries(const History& history, HistoryBucket* cells, std::size_t count) {
    std::size_t next = 0;
    HistoryBucket carried = history.buckets[0];
    for (std::size_t c = 0; c < count; ++c) {
        HistoryBucket& cell = cells[c];
        while (next < history.count && history.buckets[next].lastSeconds < cell.firstSeconds) {
            carried = history.buckets[next++];
        }
        std::uint64_t least = std::numeric_limits<std::uint64_t>::max();
        std::uint64_t most = 0;
        for (std::size_t i = next;
             i < history.count && history.buckets[i].firstSeconds <= cell.lastSeconds; ++i) {
            least = std::min(least, history.buckets[i].min);
            most = std::max(most, history.buckets[i].max);
        }
        if (most == 0 && least == std::numeric_limits<std::uint64_t>::max()) {
            least = carried.min;
            most = carried.max;
        }
        cell.min += least;
        cell.max += most;
        cell.mean = static_cast<double>(cell.min);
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

}  // namespace

void prepareTotalCells(TotalCells& cells, std::size_t capacity) {
    cells.cells.reset(new HistoryBucket[capacity]);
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
    const std::size_t count = cutCells(total, cells);
    std::size_t lasting = 0;
    for (std::size_t i = 0; i <= table.count; ++i) {
        const SeriesStats& stats = i < table.count ? table.entries[i].stats : table.other;
        if (lasts(stats, middle, end)) {
            addSeries(stats.history, cells.cells.get(), count);
            ++lasting;
        }
    }
    if (lasting == 0) {
        GrowthEstimate estimate;
        estimate.reason = UnknownReason::noLastingProcess;
        return estimate;
    }
    judging.floorLevel = laterLevel(total, middle);
    return estimateGrowth(cells.cells.get(), count, judging, work, workCapacity);
}
