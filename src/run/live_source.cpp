// The live source of samples: the launch or watch, the settling pause, the stop rules, the stamp.
#include "run/live_source.h"

#include "text/messages.h"

namespace {

constexpr std::uint64_t settlingMilliseconds = 2000;

// Takes one sample, pausing before it as the rules say; false when the run is over (the total read
// 0 by a walk that succeeded, or the limit has passed).
bool takeOneSample(LiveSource& live) {
    const RunSettings& settings = *live.settings;
    if (!live.started) {
        live.started = true;
        // A launched program is given time to start its children; a watched one has them already.
        if (settings.watchedProcessId == 0) {
            pauseMilliseconds(settlingMilliseconds);
        }
        live.startSeconds = clockSeconds();
        sampleFamily(live.process, settings.children, live.sample);
        return live.sample.total != 0 || live.sample.walkFailed;
    }
    pauseMilliseconds(static_cast<std::uint64_t>(settings.intervalSeconds) * 1000U);
    sampleFamily(live.process, settings.children, live.sample);
    if (settings.durationSeconds > 0 &&
        clockSeconds() - live.startSeconds > settings.durationSeconds) {
        return false;
    }
    return live.sample.total != 0 || live.sample.walkFailed;
}

// Whether the live run goes on, with its next sample taken. A walk that could not read the
// system's processes (a failed Toolhelp snapshot) is no sample and not the family's end: nothing
// is printed or recorded for it, and the next pause leads to the next try.
bool takeLiveSample(LiveSource& live) {
    while (takeOneSample(live)) {
        if (!live.sample.walkFailed) {
            return true;
        }
    }
    return false;
}

bool nextLiveSample(void* context, StampedSample& stamped) {
    LiveSource& live = *static_cast<LiveSource*>(context);
    if (!takeLiveSample(live)) {
        return false;
    }
    stamped.sample = &live.sample;
    stamped.clockMilliseconds = clockMilliseconds();
    stamped.calendarMilliseconds = calendarMilliseconds();
    return true;
}

}  // namespace

Status watchTarget(const RunSettings& settings, TargetRoutine routine) {
    LaunchedProcess attached;
    const std::int32_t error = attachProcess(settings.watchedProcessId, &attached);
    if (error != 0) {
        printNumberLine("OpenProcess failed (", error, ")\n");
        return E_FAIL;
    }
    printNumberLine("Watching process with id: ", static_cast<std::int32_t>(attached.id), "\n");
    routine.run(routine.context, attached);
    closeProcess(attached);
    return S_OK;
}

Status launchTarget(const RunSettings& settings, TargetRoutine routine) {
    LaunchedProcess launched;
    const std::int32_t error = startProcess(settings.targetCommandLine, &launched);
    if (error != 0) {
        printNumberLine("CreateProcess failed (", error, ")\n");
        // Not reported as success: the run did not happen.
        return E_FAIL;
    }
    printNumberLine("Created process with id: ", static_cast<std::int32_t>(launched.id), "\n");
    routine.run(routine.context, launched);
    closeProcess(launched);
    return S_OK;
}

void prepareLiveSource(LiveSource& live, const RunSettings& settings, ProcessHandle process,
                       bool withNames) {
    live.settings = &settings;
    live.process = process;
    prepareFamilySample(live.sample, settings.children, listedProcessCapacity, walkLinkCapacity);
    if (withNames) {
        prepareSampleNames(live.sample);
    }
    live.started = false;
}

SampleSource liveSamples(LiveSource& live) { return SampleSource{&live, nextLiveSample}; }

namespace {

void ignoreProcess(void* /*context*/, ProcessId /*id*/, ProcessId /*parentId*/) {}

}  // namespace

const char* liveTargetName(const RunSettings& settings, ProcessId id, bool names) {
    if (settings.watchedProcessId == 0 || !names) {
        return "";
    }
    walkProcesses(id, ChildScope::direct, ignoreProcess, nullptr);
    return processNameOf(id);
}
