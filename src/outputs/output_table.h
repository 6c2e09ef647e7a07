// The outputs a run can write, as one table: each kind of file names its option, whether it
// takes rows or is replaced whole, whether it needs process names, and its start, sample and
// finish functions. The option scan, the file checks, the opening and the recorder read it.
// Adding an output is one new file (its state and its functions) and one row in
// output_table.cpp.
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

// Every output, in the order the option scan tests them (after --version; see options.cpp).
extern const OutputType outputTypes[];
extern const std::size_t outputTypeCount;

// The output of option ("--prometheus"), or nullptr.
const OutputType* findOutputType(const char* option);

// Where settings keep each output's path: at the output's place in the table.
inline const ArgChar* outputPathOf(const RunSettings& settings, const OutputType& type) {
    return settings.outputPaths[&type - outputTypes];
}
