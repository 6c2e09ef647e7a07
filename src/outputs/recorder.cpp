// The recording session: allocation at start, each sample handed to the files, the end.
#include "outputs/recorder.h"

#include <cstring>

#include "outputs/prometheus/prometheus_labels.h"
#include "outputs/sample_rows.h"
#include "outputs/summary.h"
#include "text/text_escape.h"
#include "system/system.h"

namespace {

// Rows of one sample are gathered in this much text before they are written.
constexpr std::size_t rowTextCapacity = std::size_t{64} * 1024;
// The summary's text: room for every tracked process and the command line.
constexpr std::size_t summaryFixedCapacity = std::size_t{512} * 1024;

std::size_t argumentLength(const ArgChar* text) {
    std::size_t length = 0;
    while (text != nullptr && text[length] != 0) {
        ++length;
    }
    return length;
}

TextBuffer textOf(Recording& recording) {
    return TextBuffer{recording.text.get(), recording.textCapacity, 0, false};
}

bool wanted(const RecordingFile& file) { return file.path != nullptr; }

// Writes a rows file's header when it has not reached it yet; false when it still has not.
bool headerWritten(Recording& recording, RecordingFile& file, bool& pending, const char* header,
                   std::size_t size) {
    if (pending) {
        const std::int32_t error = writeRows(file.written, header, size);
        noteWrite(*recording.files, file, error);
        pending = error != 0;
    }
    return !pending;
}

// Replaces the summary; attempts > 1 tries a failed replacement again after pauses.
void writeSummary(Recording& recording, bool finished, int attempts = 1) {
    RecordingFile& summary = recording.files->summary;
    if (!wanted(summary)) {
        return;
    }
    TextBuffer out = textOf(recording);
    appendSummary(out, recording, finished);
    // Capacity is chosen so that this cannot happen; a cut document is not written.
    if (out.overflowed) {
        return;
    }
    std::int32_t error = replaceWhole(summary.written, out.data, out.size);
    for (int attempt = 1; attempt < attempts && error != 0; ++attempt) {
        pauseMilliseconds(finalReplacePauseMilliseconds);
        error = replaceWhole(summary.written, out.data, out.size);
    }
    noteWrite(*recording.files, summary, error);
}

void drawPlot(Recording& recording, std::int64_t elapsedMilliseconds, int attempts = 1) {
    PlotOutput& plot = recording.plot;
    const ProcessTable& table = recording.processes;
    for (std::size_t i = 0; i < table.count; ++i) {
        const TrackedProcess& tracked = table.entries[i];
        plot.processes[i] = PlotProcess{tracked.id, tracked.name, tracked.stats.max,
                                        tracked.stats.history.buckets, tracked.stats.history.count};
    }
    PlotInput input;
    input.commandLine = recording.command.get();
    input.startCalendarMilliseconds = recording.startCalendarMilliseconds;
    input.durationSeconds = static_cast<double>(recording.lastElapsedMilliseconds) / 1000;
    input.total = recording.total.history.buckets;
    input.totalCount = recording.total.history.count;
    input.processes = plot.processes.get();
    input.processCount = table.count;
    input.untracked = table.other.history.buckets;
    input.untrackedCount = table.other.history.count;
    input.growth = recording.total.growth;
    std::int32_t error = writePlotFile(plot, input, elapsedMilliseconds);
    for (int attempt = 1; attempt < attempts && error != 0; ++attempt) {
        pauseMilliseconds(finalReplacePauseMilliseconds);
        error = writePlotFile(plot, input, elapsedMilliseconds);
    }
    noteWrite(*recording.files, recording.files->plot, error);
}

// The target label: the program's name in the command line, the watched process's name, or the
// replayed target's name (which the command holds, as a replay has no command line).
void preparePrometheus(Recording& recording, const RunSettings& settings, const char* targetName) {
    TextSpan name{targetName != nullptr ? targetName : "", 0};
    if (recording.watched) {
        name.size = std::strlen(name.text);
    } else if (recording.replay) {
        name = TextSpan{recording.command.get(), recording.commandSize};
    } else {
        name = programNameOf(recording.command.get(), recording.commandSize);
    }
    preparePrometheusOutput(recording.prometheus, name.text, name.size, settings.labels,
                            settings.intervalSeconds);
}

// Keeps the target's command line as UTF-8 (nothing for a watched process), or a replay's target
// name, which the picture takes for its title.
void keepCommand(Recording& recording, const RunSettings& settings, const char* targetName) {
    const ArgChar* commandText =
        settings.commandText != nullptr ? settings.commandText : settings.targetCommandLine;
    const char* name = targetName != nullptr ? targetName : "";
    const std::size_t length =
        recording.replay ? std::strlen(name) : 3 * argumentLength(commandText);
    recording.command.reset(new char[length + 1]);
    TextBuffer command{recording.command.get(), length, 0, false};
    if (recording.replay) {
        appendText(command, name);
    } else if (!recording.watched && commandText != nullptr) {
        appendArgumentUtf8(command, commandText);
    }
    recording.commandSize = command.size;
    recording.command[command.size] = '\0';
}

// Replaces the --prometheus file; attempts > 1 tries a failed replacement again after pauses.
void writePrometheus(Recording& recording, bool finished, int attempts = 1) {
    RecordingFile& file = recording.files->prometheus;
    if (!wanted(file)) {
        return;
    }
    std::int32_t error =
        writePrometheusFile(recording.prometheus, file.written, recording.total.growth, finished);
    for (int attempt = 1; attempt < attempts && error != 0; ++attempt) {
        pauseMilliseconds(finalReplacePauseMilliseconds);
        error = writePrometheusFile(recording.prometheus, file.written, recording.total.growth,
                                    finished);
    }
    noteWrite(*recording.files, file, error);
}

// The one verdict of the total that the gates, the summary, the picture and the export read.
void judgeTotal(Recording& recording) {
    recording.total.growth =
        estimateTotalGrowth(recording.total.history, recording.processes, recording.totalCells,
                            recording.work.get(), growthWorkCapacity);
}

}  // namespace

void startRecording(Recording& recording, const RunSettings& settings, RecordingFiles& files,
                    std::uint32_t targetId, const char* targetName) {
    recording.files = &files;
    const bool summary = wanted(files.summary);
    const bool plot = wanted(files.plot);
    const bool prometheus = wanted(files.prometheus);
    recording.gates = settings.gates;
    // The gates need the total's figures even when no file is asked for.
    recording.active = wanted(files.csv) || wanted(files.processCsv) || summary || plot ||
                       prometheus || recording.gates.hasMaxTotal || recording.gates.hasMaxGrowth;
    if (!recording.active) {
        return;
    }
    recording.children = settings.children;
    recording.intervalSeconds = settings.intervalSeconds;
    recording.targetId = targetId;
    recording.watched = settings.watchedProcessId != 0;
    recording.replay = settings.replayPath != nullptr;
    keepCommand(recording, settings, targetName);

    // Escaped, a command-line byte takes at most 6 bytes (\u00XX).
    recording.textCapacity = rowTextCapacity;
    if (summary) {
        recording.textCapacity = summaryFixedCapacity + 6 * recording.commandSize;
    }
    recording.text.reset(new char[recording.textCapacity]);

    recording.totalBuckets.reset(new HistoryBucket[bucketsOfTotal]);
    recording.total.history.buckets = recording.totalBuckets.get();
    recording.total.history.capacity = bucketsOfTotal;
    recording.work.reset(new double[growthWorkCapacity]);

    // Every recording tracks the processes: the total's verdict, which the gates and every file
    // read, is judged through them, whichever files were asked for.
    prepareProcessTable(recording.processes, trackedProcessCapacity, bucketsPerProcess);
    recording.order.reset(new std::uint32_t[trackedProcessCapacity + 1]);
    prepareTotalCells(recording.totalCells, bucketsPerProcess);
    if (plot) {
        recording.plot.file = &files.plot.written;
        recording.plot.processes.reset(new PlotProcess[trackedProcessCapacity]);
        recording.plot.document.reset(new char[plotDocumentLimit]);
        recording.plot.schedule.intervalSeconds = settings.intervalSeconds;
    }
    recording.csvHeaderPending = wanted(files.csv);
    headerWritten(recording, files.csv, recording.csvHeaderPending, sampleLogHeader,
                  sizeof sampleLogHeader - 1);
    recording.processHeaderPending = wanted(files.processCsv);
    headerWritten(recording, files.processCsv, recording.processHeaderPending, processLogHeader,
                  sizeof processLogHeader - 1);
    if (prometheus) {
        preparePrometheus(recording, settings, targetName);
    }
    // A run that ends before its first sample still leaves a summary that says so. A replay
    // writes its files once, at the end.
    if (!recording.replay) {
        writeSummary(recording, false);
        writePrometheus(recording, false);
    }
}

bool recordsProcessNames(const RunSettings& settings) {
    return settings.processCsvPath != nullptr || settings.summaryPath != nullptr ||
           settings.plotPath != nullptr || settings.prometheusPath != nullptr;
}

void recordSample(Recording& recording, const StampedSample& stamped) {
    if (!recording.active) {
        return;
    }
    const FamilySample& sample = *stamped.sample;
    const std::int64_t clock = stamped.clockMilliseconds;
    const std::int64_t calendar = stamped.calendarMilliseconds;
    if (recording.samples == 0) {
        recording.firstClockMilliseconds = clock;
        recording.startCalendarMilliseconds = calendar;
        recording.firstTotal = sample.total;
        recording.minTotal = sample.total;
    }
    const RowTime time{calendar, clock - recording.firstClockMilliseconds};
    const double seconds = static_cast<double>(time.elapsedMilliseconds) / 1000;
    ++recording.samples;
    recording.lastCalendarMilliseconds = calendar;
    recording.lastElapsedMilliseconds = time.elapsedMilliseconds;

    RecordingFiles& files = *recording.files;
    if (wanted(files.csv) && headerWritten(recording, files.csv, recording.csvHeaderPending,
                                           sampleLogHeader, sizeof sampleLogHeader - 1)) {
        TextBuffer row = textOf(recording);
        appendSampleRow(row, time, sample);
        noteWrite(files, files.csv, writeRows(files.csv.written, row.data, row.size));
    }

    if (sample.total > recording.total.max || recording.samples == 1) {
        recording.maxAtSeconds = seconds;
    }
    recording.minTotal = sample.total < recording.minTotal ? sample.total : recording.minTotal;
    recording.sumOfTotals += static_cast<double>(sample.total);
    addToSeries(recording.total, seconds, sample.total);
    addToProcessTable(recording.processes, sample, seconds, true);
    if (wanted(files.processCsv) &&
        headerWritten(recording, files.processCsv, recording.processHeaderPending, processLogHeader,
                      sizeof processLogHeader - 1)) {
        TextBuffer rows = textOf(recording);
        noteWrite(
            files, files.processCsv,
            writeProcessRows(files.processCsv.written, rows, time, sample, &recording.processes));
    }
    if (wanted(files.prometheus)) {
        notePrometheusSample(recording.prometheus, sample, recording.samples, calendar);
    }
    if (recording.replay) {
        return;
    }
    judgeTotal(recording);
    refreshProcessEstimates(recording.processes, estimatesPerSample, recording.work.get(),
                            growthWorkCapacity);
    writeSummary(recording, false);
    writePrometheus(recording, false);
    // A picture whose last replacement failed is drawn again now rather than when next due.
    if (wanted(files.plot) &&
        (files.plot.failing || plotIsDue(recording.plot, time.elapsedMilliseconds))) {
        drawPlot(recording, time.elapsedMilliseconds);
    }
}

void finishRecording(Recording& recording) {
    if (!recording.active) {
        return;
    }
    refreshProcessEstimates(recording.processes, recording.processes.count + 1,
                            recording.work.get(), growthWorkCapacity);
    judgeTotal(recording);
    writeSummary(recording, true, finalReplaceAttempts);
    writePrometheus(recording, true, finalReplaceAttempts);
    if (wanted(recording.files->plot)) {
        drawPlot(recording, recording.lastElapsedMilliseconds, finalReplaceAttempts);
    }
    recording.active = false;
}
