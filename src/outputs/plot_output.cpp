// Writing the picture of the run at the schedule's rate.
#include "outputs/plot_output.h"

#include "outputs/recording.h"
#include "system/system.h"

namespace {

// The cast comes before the division so that the fraction survives: 1500 gives 1.5, where integer
// division would give 1.
double asSeconds(std::int64_t milliseconds) { return static_cast<double>(milliseconds) / 1000; }

}  // namespace

bool plotIsDue(const PlotOutput& plot, std::int64_t elapsedMilliseconds) {
    return plotDue(plot.schedule, asSeconds(elapsedMilliseconds), false);
}

std::int32_t writePlotFile(PlotOutput& plot, const PlotInput& input,
                           std::int64_t elapsedMilliseconds) {
    // Noted before the drawing and whatever its result, so a failed replacement also moves the
    // schedule on. The early retry comes from publishDocuments, which skips the due check while
    // the file is failing.
    notePlotDrawn(plot.schedule, asSeconds(elapsedMilliseconds));
    const std::size_t size = renderPlot(input, plot.document.get(), plotDocumentLimit);
    // With nothing rendered the file is left untouched and the result is 0, the same as for a
    // successful replacement.
    return size > 0 ? replaceWhole(*plot.file, plot.document.get(), size) : 0;
}

void* startPlot(Recording& /*recording*/, const RunSettings& settings, const char* /*targetName*/) {
    auto* plot = new PlotOutput;
    // drawPlot fills these by table position without a bounds check, so there must be at least as
    // many as the table can hold.
    plot->processes.reset(new PlotProcess[trackedProcessCapacity]);
    plot->document.reset(new char[plotDocumentLimit]);
    plot->schedule.intervalSeconds = settings.intervalSeconds;
    return plot;
}

// The cast must name the type startPlot allocated, or the arrays it owns would not be released.
void discardPlot(void* state) { delete static_cast<PlotOutput*>(state); }

bool plotDueAfter(void* state, std::int64_t elapsedMilliseconds) {
    return plotIsDue(*static_cast<PlotOutput*>(state), elapsedMilliseconds);
}

std::int32_t drawPlot(Recording& recording, void* state, const WrittenFile& file,
                      bool /*finished*/) {
    PlotOutput& plot = *static_cast<PlotOutput*>(state);
    // Null until the first drawing; writePlotFile dereferences it, so it is set before that call.
    plot.file = &file;
    const RunVerdict& verdict = recording.verdict;
    const ProcessTable& table = verdict.processes;
    for (std::size_t i = 0; i < table.count; ++i) {
        const TrackedProcess& tracked = table.entries[i];
        // Refilled at every drawing, as counts and maxima change between samples. Slots from
        // table.count on are not cleared; processCount keeps them out of the picture.
        plot.processes[i] = PlotProcess{tracked.id, tracked.name, tracked.stats.max,
                                        tracked.stats.history.buckets, tracked.stats.history.count};
    }
    PlotInput input;
    input.commandLine = recording.command.get();
    input.startCalendarMilliseconds = recording.startCalendarMilliseconds;
    input.durationSeconds = asSeconds(recording.lastElapsedMilliseconds);
    input.total = verdict.total.history.buckets;
    input.totalCount = verdict.total.history.count;
    input.processes = plot.processes.get();
    input.processCount = table.count;
    input.untracked = table.other.history.buckets;
    input.untrackedCount = table.other.history.count;
    input.growth = verdict.total.growth;
    // The same elapsed time that plotDueAfter is asked about, so the schedule compares like with
    // like.
    return writePlotFile(plot, input, recording.lastElapsedMilliseconds);
}
