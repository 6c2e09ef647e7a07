// The loop over a source of samples, and the live run that feeds it.
#include "run/sampling_loop.h"

#include <charconv>

#include "run/live_source.h"

namespace {

void printSample(std::uint64_t total) {
    char line[32];
    char* end = std::to_chars(line, line + sizeof line - 1, total).ptr;
    *end++ = '\n';
    writeOutput(line, static_cast<std::size_t>(end - line));
}

void ignoreProcess(void* /*context*/, ProcessId /*id*/, ProcessId /*parentId*/) {}

// The watched process's name, for the --prometheus file's target label, which its first version
// (before the first sample) carries already: one walk of the target alone, at start.
const char* watchedProcessName(const RunSettings& settings, ProcessId id) {
    if (settings.watchedProcessId == 0 || settings.prometheusPath == nullptr) {
        return "";
    }
    walkProcesses(id, ChildScope::direct, ignoreProcess, nullptr);
    return processNameOf(id);
}

}  // namespace

void runSamples(SampleSource source, Recording& recording) {
    StampedSample stamped;
    while (source.next(source.context, stamped)) {
        printSample(stamped.sample->total);
        recordSample(recording, stamped);
    }
    finishRecording(recording);
}

void recordSamples(SampleSource source, Recording& recording) {
    StampedSample stamped;
    while (source.next(source.context, stamped)) {
        recordSample(recording, stamped);
    }
    finishRecording(recording);
}

void monitorTarget(const RunSettings& settings, const OutputFiles& files,
                   const LaunchedProcess& target) {
    LiveSource live;
    prepareLiveSource(live, settings, target.process, recordsProcessNames(settings));
    // The summary is written by replacing its file and the picture likewise: the files the scan
    // created for them were needed only to check the paths.
    if (files.summary != 0) {
        closeFile(files.summary);
    }
    if (files.plot != 0) {
        closeFile(files.plot);
    }
    if (files.prometheus != 0) {
        closeFile(files.prometheus);
    }
    Recording recording;
    startRecording(recording, settings, RecordingFiles{files.csv, files.processCsv}, target.id,
                   watchedProcessName(settings, target.id));
    runSamples(liveSamples(live), recording);
}
