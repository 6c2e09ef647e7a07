// The launch of the target, or the watch of a running process, and the sampling loop.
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
