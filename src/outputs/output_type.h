// What one kind of output is: its option, whether it takes rows or is replaced whole, whether it
// needs process names, and its start, sample and finish functions (see output_table.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "monitor/stamped_sample.h"
#include "settings/settings.h"
#include "system/system.h"

struct Recording;

// A rows file takes rows after the ones before (a FIFO or a pipe too); a document is replaced
// whole, through a new file renamed over it, and must be a regular file.
enum class OutputFileKind { rows, document };

struct OutputType {
    const char* option;  // "--csv": the option that names the file, in messages too
    OutputFileKind fileKind;
    bool needsNames;     // its samples must carry the processes' names
    const char* header;  // a rows file's first line, written before its first rows; or nullptr
    // Takes the output's own state when the recording starts (the only allocation), or nullptr
    // when it keeps none; discard gives it back.
    void* (*start)(Recording& recording, const RunSettings& settings, const char* targetName);
    void (*discard)(void* state);
    // After each printed sample, once the run's verdict has taken it: a rows file's rows
    // (returns 0 or the system's error code of the write), or a document's note of the sample
    // (nullptr: a document that keeps nothing of a sample).
    std::int32_t (*sample)(Recording& recording, void* state, WrittenFile& file,
                           const StampedSample& stamped);
    // A document only: whether to replace it after a sample taken elapsedMilliseconds after the
    // first (nullptr: after every sample), and its whole text. finished says the run has ended.
    bool (*due)(void* state, std::int64_t elapsedMilliseconds);
    std::int32_t (*write)(Recording& recording, void* state, const WrittenFile& file,
                          bool finished);
};
