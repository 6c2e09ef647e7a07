// The picture of a run: its total, its largest processes and the growth line, as an SVG document.
#pragma once

#include <cstddef>
#include <cstdint>

#include "outputs/plot/plot_axes.h"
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

// Storage that always holds the document: whatever the run, it has at most 10 lines of at most
// 1,744 points each (two per pixel column), bounded coordinates and bounded labels, which is below
// 300 KiB.
constexpr std::size_t plotDocumentLimit = std::size_t{1024} * 1024;

// Writes the SVG document into out, at most capacity bytes. Returns its size, or 0 when it did not
// fit. Allocates nothing (its scratch, about 40 KiB, is on the stack) and makes no system call.
std::size_t renderPlot(const PlotInput& input, char* out, std::size_t capacity);
// The same, and where the document's plot area lies and what it shows (when frame is not null),
// so that a drawn point can be read back as a time and a byte count.
std::size_t renderPlot(const PlotInput& input, char* out, std::size_t capacity, PlotFrame* frame);
