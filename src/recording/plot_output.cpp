// The rate of the picture's redrawing and the hook where the picture is written.
#include "recording/plot_output.h"

#include "monitor/system.h"

bool plotIsDue(const PlotOutput& plot, std::int64_t elapsedMilliseconds) {
    return !plot.drawn || elapsedMilliseconds - plot.lastDrawnMilliseconds >= plotPeriodMilliseconds;
}

void writePlotFile(PlotOutput& plot, const PlotInput& input, std::int64_t elapsedMilliseconds) {
    plot.drawn = true;
    plot.lastDrawnMilliseconds = elapsedMilliseconds;
#ifdef QUORVEL_RENDER_PLOT
    // The picture hook: renderPlot (recording/plot.h) draws the SVG document, which replaces the
    // file atomically.
    const std::size_t size = renderPlot(input, plot.document.get(), plotDocumentCapacity);
    if (size > 0) {
        replaceFile(plot.path, plot.document.get(), size);
    }
#else
    // Built without the renderer (QUORVEL_RENDER_PLOT undefined): the file stays as the option
    // scan created it, empty.
    (void)input;
#endif
}
