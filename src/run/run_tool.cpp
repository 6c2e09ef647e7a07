// The run: the option scan, then the launch or the watch of the target with the loop inside.
#include "run/run_tool.h"

#include <algorithm>
#include <memory>
#include <new>

#include "command_line/file_checks.h"
#include "command_line/options.h"
#include "run/live_source.h"
#include "run/replay_source.h"
#include "run/sampling_loop.h"

namespace {

struct Run {
    const RunSettings* settings;
    RecordingFiles* files;
    // What the monitoring ended with: S_OK, or the status of a tripped gate.
    Status status;
};

void monitorRun(void* context, const LaunchedProcess& target) {
    Run& run = *static_cast<Run*>(context);
    run.status = monitorTarget(*run.settings, *run.files, target);
}

// A launch or watch that failed says so; one that ran ends with the monitoring's status.
Status ranWith(Status target, const Run& run) { return target != S_OK ? target : run.status; }

// A run whose recordings failed to write at some point (said during the run) ends with
// E_RECORDING_FAILED rather than success or a gate's status: its figures may be incomplete.
Status endRun(Status status, RecordingFiles& files) {
    closeRecordingFiles(files);
    const bool ran = status == S_OK || status == E_MAX_TOTAL || status == E_MAX_GROWTH ||
                     status == E_GATE_UNJUDGED;
    return ran && files.failed ? E_RECORDING_FAILED : status;
}

// The outputs of a replay, opened once its input has been checked.
struct ReplayOutputs {
    const RunSettings* settings;
    RecordingFiles* files;
    int argumentCount;
    ArgChar** arguments;
};

Status openReplayOutputs(void* context, FileHandle replayed) {
    const ReplayOutputs& outputs = *static_cast<ReplayOutputs*>(context);
    return openRecordingFiles(*outputs.settings, *outputs.files, outputs.argumentCount,
                              outputs.arguments, replayed);
}

}  // namespace

Status runTool(int argumentCount, ArgChar** arguments) {
    RunSettings settings;
    RecordingFiles files;
    Status status = scanOptions(argumentCount, arguments, settings);
    if (status < 0) {
        return status;
    }
    if (status == S_FALSE) {
        return S_OK;
    }
    if (settings.replayPath != nullptr) {
        // The input is checked before any output is opened: a bad one leaves them all as they were.
        ReplayOutputs outputs{&settings, &files, argumentCount, arguments};
        return endRun(replaySamples(settings, files, OutputOpener{&outputs, openReplayOutputs}),
                      files);
    }
    status = openRecordingFiles(settings, files, argumentCount, arguments);
    if (status < 0) {
        return status;
    }
    Run run{&settings, &files, S_OK};
    if (settings.watchedProcessId != 0) {
        return endRun(ranWith(watchTarget(settings, TargetRoutine{&run, monitorRun}), run), files);
    }
    // A copy for the recordings, which the launch cannot touch. Where even that much memory is
    // missing (a huge command line under a tight address-space limit) the recordings go without
    // it, and the launch reports the shortage in its own terms.
    std::size_t length = 0;
    while (settings.targetCommandLine[length] != 0) {
        ++length;
    }
    const std::unique_ptr<ArgChar[]> commandText(new (std::nothrow) ArgChar[length + 1]);
    static const ArgChar noText[1] = {0};
    if (commandText) {
        std::copy(settings.targetCommandLine, settings.targetCommandLine + length + 1,
                  commandText.get());
    }
    settings.commandText = commandText ? commandText.get() : noText;
    return endRun(ranWith(launchTarget(settings, TargetRoutine{&run, monitorRun}), run), files);
}
