// The recording session: allocation at start, each sample handed to the files, the end.
#include "recording/recorder.h"

#include "system/system.h"
#include "recording/sample_log.h"
#include "recording/summary.h"
#include "recording/text_escape.h"

namespace {

// Rows of one sample are gathered in this much text before they are written.
constexpr std::size_t rowTextCapacity = std::size_t{64} * 1024;
// The summary's text: room for every tracked process and the command line.
constexpr std::size_t summaryFixedCapacity = std::size_t{512} * 1024;

// A null text has length 0, so a run with neither commandText nor targetCommandLine needs no
// special case. The length counts ArgChar units, not bytes.
std::size_t argumentLength(const ArgChar* text) {
    std::size_t length = 0;
    while (text != nullptr && text[length] != 0) {
        ++length;
    }
    return length;
}

// Each call hands out the same storage with size 0, so a new buffer overwrites the text of the one
// before. A user must have written its text to its file before the next call; recordSample does so
// for the sample row, then the process rows, then the summary.
TextBuffer textOf(Recording& recording) {
    return TextBuffer{recording.text.get(), recording.textCapacity, 0, false};
}

void writeSummary(Recording& recording, bool finished) {
    if (recording.summaryPath == nullptr) {
        return;
    }
    TextBuffer out = textOf(recording);
    appendSummary(out, recording, finished);
    // Capacity is chosen so that this cannot happen; a cut document is not written.
    if (!out.overflowed) {
        replaceFile(recording.summaryPath, out.data, out.size);
    }
}

// Works entirely in memory allocated by startRecording: plot.processes is scratch that is refilled
// on each draw, and the histories are passed as they lie in the recording. Call it only when
// plotPath is set, because the scratch array and the document do not exist otherwise.
void drawPlot(Recording& recording, std::int64_t elapsedMilliseconds) {
    PlotOutput& plot = recording.plot;
    const ProcessTable& table = recording.processes;
    for (std::size_t i = 0; i < table.count; ++i) {
        const TrackedProcess& tracked = table.entries[i];
        // Entries from table.count on may be left unset; processCount below keeps the renderer
        // away from them.
        plot.processes[i] = PlotProcess{tracked.id, tracked.name, tracked.stats.max,
                                        tracked.stats.history.buckets,
                                        tracked.stats.history.count};
    }
    PlotInput input;
    input.commandLine = recording.command.get();
    input.startCalendarMilliseconds = recording.startCalendarMilliseconds;
    // The duration runs to the latest sample, not to the time of drawing: 12500 ms gives 12.5 s.
    input.durationSeconds = static_cast<double>(recording.lastElapsedMilliseconds) / 1000;
    input.total = recording.total.history.buckets;
    input.totalCount = recording.total.history.count;
    input.processes = plot.processes.get();
    input.processCount = table.count;
    input.untracked = table.other.history.buckets;
    input.untrackedCount = table.other.history.count;
    input.growth = recording.total.growth;
    writePlotFile(plot, input, elapsedMilliseconds);
}

}  // namespace

// Decides first whether anything is recorded, then allocates all that recordSample and
// finishRecording use later. The sample count, sums and histories are not reset here, so the
// Recording must be a fresh one. The open row files belong to the recording from here on and are
// closed by finishRecording.
void startRecording(Recording& recording, const RunSettings& settings, RecordingFiles files,
                    std::uint32_t targetId) {
    recording.csvFile = files.csv;
    recording.processCsvFile = files.processCsv;
    recording.summaryPath = settings.summaryPath;
    recording.plotPath = settings.plotPath;
    recording.gates = settings.gates;
    // The gates need the total's figures even when no file is asked for.
    recording.active = recording.csvFile != 0 || recording.processCsvFile != 0 ||
                       recording.summaryPath != nullptr || recording.plotPath != nullptr ||
                       recording.gates.hasMaxTotal || recording.gates.hasMaxGrowth;
    // The buffers below stay null in this case, which is why recordSample and finishRecording test
    // active before touching them.
    if (!recording.active) {
        return;
    }
    recording.children = settings.children;
    recording.intervalSeconds = settings.intervalSeconds;
    recording.targetId = targetId;
    recording.watched = settings.watchedProcessId != 0;

    const ArgChar* commandText =
        settings.commandText != nullptr ? settings.commandText : settings.targetCommandLine;
    const std::size_t commandLength = argumentLength(commandText);
    // Three bytes per unit are enough for UTF-16: a single unit takes at most 3 bytes in UTF-8 and
    // a surrogate pair 4 for its two units. Ten units thus need at most 30 bytes, and the 31st is
    // for the terminating zero, which the TextBuffer's capacity leaves out.
    recording.command.reset(new char[3 * commandLength + 1]);
    TextBuffer command{recording.command.get(), 3 * commandLength, 0, false};
    // A watched process leaves the command as an empty string, with commandSize 0.
    if (!recording.watched && commandText != nullptr) {
        appendArgumentUtf8(command, commandText);
    }
    recording.commandSize = command.size;
    recording.command[command.size] = '\0';

    // Escaped, a command-line byte takes at most 6 bytes (\u00XX).
    recording.textCapacity = rowTextCapacity;
    if (recording.summaryPath != nullptr) {
        // For a command of 100 bytes this is 524288 + 600 = 524888. The CSV rows share the buffer,
        // which stays larger than rowTextCapacity.
        recording.textCapacity = summaryFixedCapacity + 6 * recording.commandSize;
    }
    recording.text.reset(new char[recording.textCapacity]);

    // The total has its own buckets, apart from the process table, because it is recorded in every
    // active run, even when no processes are tracked.
    recording.totalBuckets.reset(new HistoryBucket[bucketsOfTotal]);
    recording.total.history.buckets = recording.totalBuckets.get();
    recording.total.history.capacity = bucketsOfTotal;
    recording.work.reset(new double[growthWorkCapacity]);

    // CSV files and gates alone need no history per process, so the table is then never prepared
    // and must not be filled.
    recording.tracksProcesses = recording.summaryPath != nullptr || recording.plotPath != nullptr;
    if (recording.tracksProcesses) {
        prepareProcessTable(recording.processes, trackedProcessCapacity, bucketsPerProcess);
        recording.order.reset(new std::uint32_t[trackedProcessCapacity + 1]);
    }
    if (recording.plotPath != nullptr) {
        recording.plot.path = recording.plotPath;
        // As large as the process table, so that drawPlot can use the table's index for both.
        recording.plot.processes.reset(new PlotProcess[trackedProcessCapacity]);
        recording.plot.document.reset(new char[plotDocumentLimit]);
        recording.plot.schedule.intervalSeconds = settings.intervalSeconds;
    }
    if (recording.csvFile != 0) {
        // The minus one keeps the string's terminating zero out of the file.
        writeFile(recording.csvFile, sampleLogHeader, sizeof sampleLogHeader - 1);
    }
    if (recording.processCsvFile != 0) {
        writeFile(recording.processCsvFile, processLogHeader, sizeof processLogHeader - 1);
    }
    // A run that ends before its first sample still leaves a summary that says so.
    recording.replay = settings.replayPath != nullptr;
    // A replay gets its summary and picture from finishRecording alone, since recordSample returns
    // before it writes them.
    if (!recording.replay) {
        writeSummary(recording, false);
    }
}

// The process CSV counts here although it does not switch on tracksProcesses: its rows carry names
// too, and without a table they come from the sample itself.
bool recordsProcessNames(const RunSettings& settings) {
    return settings.processCsvPath != nullptr || settings.summaryPath != nullptr ||
           settings.plotPath != nullptr;
}

void recordSample(Recording& recording, const StampedSample& stamped) {
    if (!recording.active) {
        return;
    }
    const FamilySample& sample = *stamped.sample;
    const std::int64_t clock = stamped.clockMilliseconds;
    const std::int64_t calendar = stamped.calendarMilliseconds;
    // The first sample sets the origin of elapsed time, so its own is 0. minTotal has to start
    // from a real total because the comparison further down can only lower it.
    if (recording.samples == 0) {
        recording.firstClockMilliseconds = clock;
        recording.startCalendarMilliseconds = calendar;
        recording.firstTotal = sample.total;
        recording.minTotal = sample.total;
    }
    // Elapsed time comes from the clock stamps, not the calendar: a first stamp of 5000 and one of
    // 7500 now give 2500 ms, or 2.5 s.
    const RowTime time{calendar, clock - recording.firstClockMilliseconds};
    const double seconds = static_cast<double>(time.elapsedMilliseconds) / 1000;
    ++recording.samples;
    recording.lastCalendarMilliseconds = calendar;
    recording.lastElapsedMilliseconds = time.elapsedMilliseconds;

    if (recording.csvFile != 0) {
        TextBuffer row = textOf(recording);
        appendSampleRow(row, time, sample);
        writeFile(recording.csvFile, row.data, row.size);
    }

    // Compares with the peak of the earlier samples, so it must stay ahead of addToSeries. A tie
    // keeps the earlier time: totals of 50, 80 and 80 at 0, 10 and 20 s give 10 s. The count,
    // already raised above, marks the first sample even if its total is 0.
    if (sample.total > recording.total.max || recording.samples == 1) {
        recording.maxAtSeconds = seconds;
    }
    recording.minTotal = sample.total < recording.minTotal ? sample.total : recording.minTotal;
    recording.sumOfTotals += static_cast<double>(sample.total);
    addToSeries(recording.total, seconds, sample.total);
    if (recording.tracksProcesses) {
        // The table takes in this sample before writeProcessRows asks it for names by position in
        // the same sample.
        addToProcessTable(recording.processes, sample, seconds, true);
    }
    if (recording.processCsvFile != 0) {
        TextBuffer rows = textOf(recording);
        writeProcessRows(recording.processCsvFile, rows, time, sample,
                         recording.tracksProcesses ? &recording.processes : nullptr);
    }
    if (recording.replay) {
        return;
    }
    if (recording.tracksProcesses) {
        // The estimates come before writeSummary and drawPlot, so that both show growth that
        // includes this sample. Both calls use the same work array as scratch.
        recording.total.growth = estimateGrowth(
            recording.total.history.buckets, recording.total.history.count,
            seriesInRun(recording.processes), recording.work.get(), growthWorkCapacity);
        refreshProcessEstimates(recording.processes, estimatesPerSample, recording.work.get(),
                                growthWorkCapacity);
    }
    writeSummary(recording, false);
    if (recording.plotPath != nullptr && plotIsDue(recording.plot, time.elapsedMilliseconds)) {
        drawPlot(recording, time.elapsedMilliseconds);
    }
}

// The last estimates are made first, since the final summary and picture show them. Clearing
// active at the end makes a second call do nothing, so the files are closed once.
void finishRecording(Recording& recording) {
    if (!recording.active) {
        return;
    }
    if (recording.tracksProcesses) {
        // Asks for one more than the tracked processes instead of the limit of estimatesPerSample.
        // In a replay these are the first estimates made.
        refreshProcessEstimates(recording.processes, recording.processes.count + 1,
                                recording.work.get(), growthWorkCapacity);
        recording.total.growth = estimateGrowth(
            recording.total.history.buckets, recording.total.history.count,
            seriesInRun(recording.processes), recording.work.get(), growthWorkCapacity);
    }
    if (recording.gates.hasMaxGrowth && !recording.tracksProcesses) {
        // Without a summary or a picture nothing made the total's estimate; the run then judges
        // the total alone (the processes' table is empty: one series).
        recording.total.growth = estimateGrowth(
            recording.total.history.buckets, recording.total.history.count,
            seriesInRun(recording.processes), recording.work.get(), growthWorkCapacity);
    }
    writeSummary(recording, true);
    if (recording.plotPath != nullptr) {
        // Drawn without asking plotIsDue, so the final picture reaches the last sample however
        // recent the previous one is.
        drawPlot(recording, recording.lastElapsedMilliseconds);
    }
    if (recording.csvFile != 0) {
        closeFile(recording.csvFile);
    }
    if (recording.processCsvFile != 0) {
        closeFile(recording.processCsvFile);
    }
    recording.active = false;
}

// Read this after finishRecording: without a summary or picture, the growth estimate is made only
// there.
GateFigures gateFiguresOf(const Recording& recording) {
    GateFigures figures;
    figures.samples = recording.samples;
    figures.peakBytes = recording.total.max;
    figures.peakAtSeconds = recording.maxAtSeconds;
    figures.growth = recording.total.growth;
    figures.growthFromSeconds = recording.total.growth.windowStartSeconds;
    figures.growthToSeconds = recording.total.growth.windowEndSeconds;
    return figures;
}
