// The recorder of a run: what the sampling loop hands each printed sample to (startRecording,
// recordSample, finishRecording). The record itself is in recording.h.
#pragma once

#include <cstdint>

#include "monitor/stamped_sample.h"
#include "recording/recording.h"
#include "settings/settings.h"
#include "system/system.h"

// The row files of a run, created before it starts (0 where not asked for).
struct RecordingFiles {
    FileHandle csv = 0;
    FileHandle processCsv = 0;
};

// Opens the recording for the files named in settings: the row files are given open, the summary
// and the picture are written by replacing the files at their paths. Does nothing, and makes no
// OS call, when none was asked for. Called before the first sample; targetId is the process
// watched or launched (0 when none).
void startRecording(Recording& recording, const RunSettings& settings, RecordingFiles files,
                    std::uint32_t targetId);

// Whether the recordings that settings ask for name the processes (the samples then carry names).
bool recordsProcessNames(const RunSettings& settings);

// Records one printed sample, at the times stamped on it: rows appended, summary replaced, picture
// redrawn when due. Reads no clock; allocates nothing.
void recordSample(Recording& recording, const StampedSample& stamped);

// Writes the final summary and picture and closes the files.
void finishRecording(Recording& recording);
