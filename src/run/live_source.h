// The live source of samples: the launch or the watch of the target, the pauses, the sampler.
#pragma once

#include <cstdint>

#include "monitor/family_sample.h"
#include "run/sample_source.h"
#include "settings/settings.h"
#include "settings/status.h"
#include "system/system.h"

// What runs while the launcher holds the target's handle.
struct TargetRoutine {
    void* context = nullptr;
    void (*run)(void* context, const LaunchedProcess& target) = nullptr;
};

// Starts settings.targetCommandLine, prints its process id, runs routine while holding the process
// handle, then closes the handles. Returns S_OK, or E_FAIL when the launch failed.
Status launchTarget(const RunSettings& settings, TargetRoutine routine);

// Opens settings.watchedProcessId, prints its id, runs routine while holding it, then closes it.
// Returns S_OK, or E_FAIL when the process could not be opened.
Status watchTarget(const RunSettings& settings, TargetRoutine routine);

// The state of the live source between samples.
struct LiveSource {
    const RunSettings* settings = nullptr;
    ProcessHandle process = 0;
    FamilySample sample;
    bool started = false;
    std::int64_t startSeconds = 0;
};

// Takes the storage of the samples, once; withNames: the samples carry the processes' names.
void prepareLiveSource(LiveSource& live, const RunSettings& settings, ProcessHandle process,
                       bool withNames);

// The first sample comes after a settling pause for a launched target, at once for a watched one;
// then one every interval, until a sample's total is 0 or a check finds more than the duration
// passed since the first sample (that sample is not handed on).
SampleSource liveSamples(LiveSource& live);

// The watched process's name, which the outputs that label a run by its target carry from their
// first version on (before the first sample): one walk of the target alone, at start. "" for a
// launched target (its command line names it) or when no output wants names.
const char* liveTargetName(const RunSettings& settings, ProcessId id, bool names);
