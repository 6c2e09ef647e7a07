// When the picture of the run is redrawn, and the hook that writes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "recording/plot.h"
#include "settings/settings.h"

// A picture is redrawn about every 10 s of the run (so at every sample when the interval is
// 10 s or longer) and once more at the end.
inline constexpr std::int64_t plotPeriodMilliseconds = 10000;
inline constexpr std::size_t plotDocumentCapacity = 1U << 20;

struct PlotOutput {
    const ArgChar* path = nullptr;
    bool drawn = false;
    std::int64_t lastDrawnMilliseconds = 0;
    std::unique_ptr<PlotProcess[]> processes;
    std::unique_ptr<char[]> document;
};

// Whether the picture is due after a sample taken elapsedMilliseconds after the first one.
bool plotIsDue(const PlotOutput& plot, std::int64_t elapsedMilliseconds);

// Draws input with renderPlot and replaces the file with it, and notes when it was drawn.
void writePlotFile(PlotOutput& plot, const PlotInput& input, std::int64_t elapsedMilliseconds);
