// The "other processes" line: the total less the processes drawn, column by column.
#include "outputs/plot/plot_others.h"

#include <algorithm>

namespace {

// A history's mean at one column: the mean of its buckets there (weighted by their samples), the
// value between its neighbouring buckets where it has none (a process sampled at other moments
// is not read as absent), its first or last bucket's mean between that bucket's middle and its
// first or last sample (as drawLifetime draws it), 0 outside its lifetime. next walks the buckets
// as the columns ascend.
double meanAt(const PlotFrame& frame, const HistoryBucket* buckets, std::size_t count,
              std::size_t& next, std::size_t column, double seconds) {
    while (next < count && columnOf(frame, bucketMiddleSeconds(buckets[next])) < column) {
        ++next;
    }
    double sum = 0;
    double samples = 0;
    for (std::size_t k = next;
         k < count && columnOf(frame, bucketMiddleSeconds(buckets[k])) == column; ++k) {
        const double weight = buckets[k].count > 0 ? buckets[k].count : 1;
        sum += buckets[k].mean * weight;
        samples += weight;
    }
    if (samples > 0) {
        return sum / samples;
    }
    // A process's buckets hold several of the total's samples: the columns of the samples
    // around its first and last bucket's middle are still within its life.
    if (next == 0) {
        return count > 0 && seconds >= buckets[0].firstSeconds ? buckets[0].mean : 0;
    }
    if (next >= count) {
        return seconds <= buckets[count - 1].lastSeconds ? buckets[count - 1].mean : 0;
    }
    const HistoryBucket& before = buckets[next - 1];
    const HistoryBucket& after = buckets[next];
    const double span = bucketMiddleSeconds(after) - bucketMiddleSeconds(before);
    double share = span > 0 ? (seconds - bucketMiddleSeconds(before)) / span : 0;
    share = std::min(1.0, std::max(0.0, share));
    return before.mean + (after.mean - before.mean) * share;
}

// Takes a shown process's mean off every column the total has samples in.
void subtractHistory(OtherColumns& columns, const PlotFrame& frame, const HistoryBucket* buckets,
                     std::size_t count) {
    std::size_t next = 0;
    for (std::size_t column = 0; column < columnCount; ++column) {
        if (columns.buckets[column] != 0) {
            const double seconds = columns.secondsSum[column] / columns.buckets[column];
            const double mean = meanAt(frame, buckets, count, next, column, seconds);
            columns.low[column] -= mean;
            columns.high[column] -= mean;
        }
    }
}

}  // namespace

double sumOthers(OtherColumns& columns, const PlotInput& input, const std::size_t* shown,
                 std::size_t shownCount, const PlotFrame& frame) {
    std::fill(columns.low, columns.low + columnCount, 0.0);
    std::fill(columns.high, columns.high + columnCount, 0.0);
    std::fill(columns.secondsSum, columns.secondsSum + columnCount, 0.0);
    std::fill(columns.buckets, columns.buckets + columnCount, 0U);
    if (input.total == nullptr) {
        return 0;
    }
    for (std::size_t i = 0; i < input.totalCount; ++i) {
        const HistoryBucket& bucket = input.total[i];
        const std::size_t column = columnOf(frame, bucketMiddleSeconds(bucket));
        const bool first = columns.buckets[column] == 0;
        columns.low[column] = first
                                  ? static_cast<double>(bucket.min)
                                  : std::min(columns.low[column], static_cast<double>(bucket.min));
        columns.high[column] =
            first ? static_cast<double>(bucket.max)
                  : std::max(columns.high[column], static_cast<double>(bucket.max));
        columns.buckets[column] += 1;
        columns.secondsSum[column] += bucketMiddleSeconds(bucket);
    }
    for (std::size_t k = 0; k < shownCount; ++k) {
        const PlotProcess& process = input.processes[shown[k]];
        subtractHistory(columns, frame, process.buckets, process.count);
    }
    double highest = 0;
    for (std::size_t column = 0; column < columnCount; ++column) {
        // Shown processes read at other moments than the total may sum a little above it.
        columns.low[column] = std::max(0.0, columns.low[column]);
        columns.high[column] = std::max(columns.low[column], columns.high[column]);
        highest = std::max(highest, columns.high[column]);
    }
    return highest;
}

void drawOthers(TextBuffer& out, const PlotFrame& frame, const OtherColumns& columns,
                const LineStyle& style) {
    Line line{out, frame};
    beginLine(line, "other", style);
    for (std::size_t column = 0; column < columnCount; ++column) {
        if (columns.buckets[column] != 0) {
            addSpan(line, columns.secondsSum[column] / columns.buckets[column], columns.low[column],
                    columns.high[column]);
        }
    }
    endLine(line, style);
}
