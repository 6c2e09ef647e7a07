// The files a run records into, held from the option scan to the end of the run, and what their
// writes did: a failure is said once per file, and the run's status says that one happened.
#pragma once

#include <cstdint>

#include "settings/settings.h"
#include "system/system.h"

struct RecordingFile {
    const char* option = nullptr;   // the option that named it, for messages
    const ArgChar* path = nullptr;  // as given; null when the option was not given
    WrittenFile written;
    bool failing = false;   // its last write failed: the next sample tries again
    bool reported = false;  // its first failure was said
};

// One file per output, at the output's place in the outputs' table.
struct RecordingFiles {
    RecordingFile file[outputCapacity];
    // A write failed during the run: the tool's status is then E_RECORDING_FAILED.
    bool failed = false;
};

// Notes the result of a write (0, or the system's error code). The first failure of a file is
// said on standard output as "ERROR: --csv: write failed (28)".
void noteWrite(RecordingFiles& files, RecordingFile& file, std::int32_t error);

void closeRecordingFiles(RecordingFiles& files);
