// The recorder of a run: what the sampling loop hands each printed sample to (startRecording,
// recordSample, finishRecording). The record itself is in recording.h.
#pragma once

#include <cstdint>

#include "monitor/stamped_sample.h"
#include "outputs/recording.h"
#include "outputs/recording_files.h"
#include "settings/settings.h"
#include "system/system.h"

// Opens the recording for the files that the option scan opened (a file is used when its path
// is set). Does nothing, and makes no OS call, when none was asked for. Called before the first
// sample; targetId is the process watched or launched (0 when none). targetName (UTF-8) is the
// name of a target without a command line: the watched process's, which the --prometheus file's
// target label takes, or a replayed recording's, which the picture's title takes too. A launched
// one's comes from its command line.
void startRecording(Recording& recording, const RunSettings& settings, RecordingFiles& files,
                    std::uint32_t targetId, const char* targetName = "");

// Whether the recordings that settings ask for name the processes (the samples then carry names).
bool recordsProcessNames(const RunSettings& settings);

// Records one printed sample, at the times stamped on it: rows appended, summary replaced, picture
// redrawn when due (and at every sample while its last write failed). A failed write is noted in
// the files' record, said once, and tried again at the next sample. Reads no clock; allocates
// nothing.
void recordSample(Recording& recording, const StampedSample& stamped);

// Writes the final summary and picture, trying a failed replacement again a few times over a few
// seconds (a viewer may hold the file for a moment), and ends the recording. The files stay open
// for their owner to close.
void finishRecording(Recording& recording);

// How many times the end of a run tries a final replacement, and the pause between tries.
inline constexpr int finalReplaceAttempts = 10;
inline constexpr std::uint64_t finalReplacePauseMilliseconds = 500;
