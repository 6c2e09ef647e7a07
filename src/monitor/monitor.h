// The launch of the target, or the watch of a running process, and the sampling loop.
#pragma once

#include <cstdint>

#include "recording/recording_files.h"
#include "settings/settings.h"
#include "settings/status.h"

// Runs while the launcher holds the target's handle; returns when monitoring is over.
using MonitorRoutine = void (*)(ProcessHandle process, RecordingFiles& files);

// Starts runSettings.targetCommandLine, prints its process id, runs monitor while holding the
// process handle, then closes the handles. Returns S_OK, or E_FAIL when the launch failed.
Status launchTarget(MonitorRoutine monitor, RecordingFiles& files);

// Opens runSettings.watchedProcessId, prints its id, runs monitor while holding it, then closes it.
// Returns S_OK, or E_FAIL when the process could not be opened.
Status watchTarget(MonitorRoutine monitor, RecordingFiles& files);

// Prints the total every interval until it reads 0 or the duration has passed, and hands each
// printed sample to the recordings that the options asked for. The first sample comes after a
// settling pause for a launched target, at once for a watched one. A sample whose walk failed
// is skipped: neither printed nor taken for the family's end.
// The recordings write into files, opened by the option scan.
void monitorTarget(ProcessHandle process, RecordingFiles& files);
