// The launch of the target, the sampling loop and the private-bytes total of one sample.
#pragma once

#include <cstdint>

#include "settings/settings.h"
#include "settings/status.h"

// Starts runSettings.targetCommandLine, prints its process id, runs monitor while holding the
// process handle, then closes the handles. Returns S_OK, or E_FAIL when the launch failed.
Status launchTarget(MonitorRoutine monitor);

// Opens runSettings.watchedProcessId, prints its id, runs monitor while holding it, then closes it.
// Returns S_OK, or E_FAIL when the process could not be opened.
Status watchTarget(MonitorRoutine monitor);

// Prints the total every interval until it reads 0 or the duration has passed, and hands each
// printed sample to the recordings that the options asked for. The first sample comes after a
// settling pause for a launched target, at once for a watched one.
void monitorTarget(ProcessHandle process);

// The private bytes of the target and its direct children (on Linux including the orphans this
// tool adopted from the target's family), whatever the settings' scope. A null handle gives 0.
std::uint64_t totalPrivateBytes(ProcessHandle process);

// A sample being summed over a walk: pass addIfCounted as the walk's visitor and this as its
// context.
struct SampleSum {
    std::uint32_t targetId;
    std::uint64_t total;
};
void addIfCounted(void* context, std::uint32_t id, std::uint32_t parentId);

// Whether a process that a walk found belongs to the sample.
bool isCounted(std::uint32_t id, std::uint32_t parentId, std::uint32_t targetId);
