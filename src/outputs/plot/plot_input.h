// What the picture of a run is drawn from: the total's and each process's bounded histories and
// the total's growth estimate.
#pragma once

#include <cstddef>
#include <cstdint>

#include "verdict/growth.h"
#include "verdict/history.h"

// One process's line: its history and what the legend says of it.
struct PlotProcess {
    std::uint32_t id = 0;
    const char* name = "";  // UTF-8
    std::uint64_t peak = 0;
    const HistoryBucket* buckets = nullptr;
    std::size_t count = 0;
};

struct PlotInput {
    const char* commandLine = "";                // UTF-8, as the user gave it
    std::int64_t startCalendarMilliseconds = 0;  // the first sample, ms since 1970 UTC
    double durationSeconds = 0;                  // from the first sample to the last
    const HistoryBucket* total = nullptr;
    std::size_t totalCount = 0;
    // Every tracked process; the picture draws those with the largest peaks and sums the rest.
    const PlotProcess* processes = nullptr;
    std::size_t processCount = 0;
    // Processes beyond the tracking cap, summed into one history (count 0 when there were none).
    const HistoryBucket* untracked = nullptr;
    std::size_t untrackedCount = 0;
    GrowthEstimate growth;
};
