// The run's one judgement: the history of its total and of each process, the total's growth
// judged through its processes, every process's growth, and the gates. Every output reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "monitor/family_sample.h"
#include "settings/gate_limits.h"
#include "verdict/gates.h"
#include "verdict/process_table.h"
#include "verdict/total_growth.h"

// Caps of what a run keeps, whatever its length.
inline constexpr std::size_t trackedProcessCapacity = 256;
inline constexpr std::size_t bucketsPerProcess = 128;
inline constexpr std::size_t bucketsOfTotal = 1024;
// Scratch for one growth estimate: enough for the steps of the longest history and the pairwise
// slopes of the judged blocks.
inline constexpr std::size_t growthWorkCapacity = growthWorkFor1024Buckets;
// Per-process estimates refreshed after each sample, in turn (the total's is refreshed every
// sample, and every estimate once more at the end).
inline constexpr std::size_t estimatesPerSample = 2;

struct RunVerdict {
    // The total's figures.
    std::uint64_t samples = 0;
    SeriesStats total;
    std::unique_ptr<HistoryBucket[]> totalBuckets;
    TotalCells totalCells;  // the cells the total is judged on through its processes
    std::uint64_t firstTotal = 0;
    std::uint64_t minTotal = 0;
    double sumOfTotals = 0;
    double maxAtSeconds = 0;
    // Per process: the total is judged through them, and the outputs show them.
    ProcessTable processes;
    std::unique_ptr<double[]> work;
    // The gates the run is judged by at its end (none set: nothing to judge).
    GateLimits gates;
};

// Takes all the storage a run's judgement needs. The only allocation of the verdict.
void prepareRunVerdict(RunVerdict& verdict, const GateLimits& gates);

// Adds one printed sample, taken seconds after the first. Allocates nothing.
void addToVerdict(RunVerdict& verdict, const FamilySample& sample, double seconds);

// Judges the run as it stands: the total's growth, and processEstimates of the processes' in
// turn (all of them when it is at least their number plus one). Allocates nothing.
void judgeRun(RunVerdict& verdict, std::size_t processEstimates);

// What the gates judge, as the verdict has it so far (final once the run is judged at its end).
GateFigures gateFiguresOf(const RunVerdict& verdict);
