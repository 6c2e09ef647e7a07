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

}  // namespace

void runSamples(SampleSource source, Recording& recording) {
    StampedSample stamped;
    while (source.next(source.context, stamped)) {
        printSample(stamped.sample->total);
        recordSample(recording, stamped);
    }
    finishRecording(recording);
}

void monitorTarget(const RunSettings& settings, RecordingFiles& files,
                   const LaunchedProcess& target) {
    LiveSource live;
    prepareLiveSource(live, settings, target.process, recordsProcessNames(settings));
    Recording recording;
    startRecording(recording, settings, files, target.id);
    runSamples(liveSamples(live), recording);
}
