// The loop over a source of samples, and the live run that feeds it.
#include "run/sampling_loop.h"

#include "text/messages.h"

#include "run/live_source.h"

namespace {

// The gates at the run's end: a line for each that tripped, after the samples.
Status reportGates(const Recording& recording) {
    const GateFigures figures = gateFiguresOf(recording.verdict);
    const GateOutcome outcome = judgeGates(recording.verdict.gates, figures);
    char text[1024];
    TextBuffer lines{text, sizeof text, 0, false};
    appendTripLines(lines, recording.verdict.gates, figures, outcome);
    printText(lines);
    return gateStatus(outcome);
}

}  // namespace

Status runSamples(SampleSource source, Recording& recording) {
    StampedSample stamped;
    while (source.next(source.context, stamped)) {
        printSample(stamped.sample->total);
        recordSample(recording, stamped);
    }
    finishRecording(recording);
    return reportGates(recording);
}

Status recordSamples(SampleSource source, Recording& recording) {
    StampedSample stamped;
    while (source.next(source.context, stamped)) {
        recordSample(recording, stamped);
    }
    finishRecording(recording);
    return reportGates(recording);
}

Status monitorTarget(const RunSettings& settings, RecordingFiles& files,
                     const LaunchedProcess& target) {
    LiveSource live;
    prepareLiveSource(live, settings, target.process, recordsProcessNames(settings));
    Recording recording;
    startRecording(recording, settings, files, target.id,
                   liveTargetName(settings, target.id, recordsProcessNames(settings)));
    return runSamples(liveSamples(live), recording);
}
