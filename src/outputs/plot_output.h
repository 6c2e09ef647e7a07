// Writing the picture of the run: redrawn at the schedule's rate and replaced atomically.
#pragma once

#include <cstdint>
#include <memory>

#include "outputs/plot/plot.h"
#include "outputs/plot/plot_schedule.h"
#include "settings/settings.h"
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

struct Recording;

// The --plot output: its storage taken at start, the picture drawn when due and at the end.
void* startPlot(Recording& recording, const RunSettings& settings, const char* targetName);
void discardPlot(void* state);
bool plotDueAfter(void* state, std::int64_t elapsedMilliseconds);
std::int32_t drawPlot(Recording& recording, void* state, const WrittenFile& file, bool finished);
