// Writing the picture of the run at the schedule's rate.
#include "outputs/plot_output.h"

#include "system/system.h"

namespace {

double asSeconds(std::int64_t milliseconds) { return static_cast<double>(milliseconds) / 1000; }

}  // namespace

bool plotIsDue(const PlotOutput& plot, std::int64_t elapsedMilliseconds) {
    return plotDue(plot.schedule, asSeconds(elapsedMilliseconds), false);
}

std::int32_t writePlotFile(PlotOutput& plot, const PlotInput& input,
                           std::int64_t elapsedMilliseconds) {
    notePlotDrawn(plot.schedule, asSeconds(elapsedMilliseconds));
    const std::size_t size = renderPlot(input, plot.document.get(), plotDocumentLimit);
    return size > 0 ? replaceWhole(*plot.file, plot.document.get(), size) : 0;
}
