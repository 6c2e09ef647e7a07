// Writing the picture of the run: redrawn at the schedule's rate and replaced atomically.
#pragma once

#include <cstdint>
#include <memory>

#include "outputs/plot/plot.h"
#include "outputs/plot/plot_schedule.h"
#include "system/system.h"

struct PlotOutput {
    const WrittenFile* file = nullptr;
    PlotSchedule schedule;
    std::unique_ptr<PlotProcess[]> processes;  // one per tracked process, taken at start
    std::unique_ptr<char[]> document;          // plotDocumentLimit bytes, taken at start
};

// Whether the picture is due after a sample taken elapsedMilliseconds after the first one.
bool plotIsDue(const PlotOutput& plot, std::int64_t elapsedMilliseconds);

// Draws input and replaces the file with it, and notes when it was drawn. Returns 0, or the
// system's error code of the replacement (a failed one leaves the last complete picture).
std::int32_t writePlotFile(PlotOutput& plot, const PlotInput& input,
                           std::int64_t elapsedMilliseconds);
