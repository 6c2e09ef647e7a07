// The sampling loop: every sample of a source printed and handed to the recordings.
#pragma once

#include "outputs/recorder.h"
#include "run/sample_source.h"
#include "settings/settings.h"
#include "system/system.h"

// Prints each sample's total as a line, records it, and finishes the recording when the source
// has no more; then judges the gates, printing a line for each that tripped. Returns S_OK or the
// status of the tripped gate that wins (see gateStatus). Allocates nothing.
Status runSamples(SampleSource source, Recording& recording);

// Records each sample of the source without printing it (a replay's), finishes the recording, and
// judges the gates as runSamples does, returning the same.
Status recordSamples(SampleSource source, Recording& recording);

// The live run: the recording opened on files (opened by the option scan; their failed writes
// are noted there), then the target's samples until the stop rules
// end them (see liveSamples). Storage is taken once, before the first sample.
// Returns what runSamples returns.
Status monitorTarget(const RunSettings& settings, RecordingFiles& files,
                     const LaunchedProcess& target);
