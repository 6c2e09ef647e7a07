// The total's growth verdict, judged through its processes: a process that joins or leaves the
// family moves the total by its own size, which is neither growth nor a heap's release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "verdict/growth.h"
#include "verdict/history.h"
#include "verdict/process_table.h"

// Scratch for the sum of the lasting processes' lower envelopes, taken when the recording starts.
struct TotalCells {
    std::unique_ptr<HistoryBucket[]> cells;
    std::unique_ptr<std::uint64_t[]> least;  // one series' minimum and maximum per cell
    std::unique_ptr<std::uint64_t[]> most;
    std::size_t capacity = 0;
};

void prepareTotalCells(TotalCells& cells, std::size_t capacity);

// The total's estimate at the total's share of the run's false-call rate. Without processes (a
// replay of totals alone) it judges the total's own history. With them it judges the sum of the
// lower envelopes of the processes present from before the judged half to the last sample, on
// cells cut from the total's own buckets no finer than the coarsest of their histories, against
// a floor taken of the total's level. Allocates nothing.
GrowthEstimate estimateTotalGrowth(const History& total, const ProcessTable& table,
                                   TotalCells& cells, double* work, std::size_t workCapacity);
