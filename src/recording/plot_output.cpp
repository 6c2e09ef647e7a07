// Writing the picture of the run at the schedule's rate.
#include "recording/plot_output.h"

#include "system/system.h"

namespace {

double asSeconds(std::int64_t milliseconds) { return static_cast<double>(milliseconds) / 1000; }

}  // namespace

bool plotIsDue(const PlotOutput& plot, std::int64_t elapsedMilliseconds) {
    return plotDue(plot.schedule, asSeconds(elapsedMilliseconds), false);
}

void writePlotFile(PlotOutput& plot, const PlotInput& input, std::int64_t elapsedMilliseconds) {
    notePlotDrawn(plot.schedule, asSeconds(elapsedMilliseconds));
    const std::size_t size = renderPlot(input, plot.document.get(), plotDocumentLimit);
    if (size > 0) {
        // A failed replacement leaves the last complete picture; the next one tries again.
        replaceFile(plot.path, plot.document.get(), size);
    }
}
