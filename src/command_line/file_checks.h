// The recordings' files, opened once the whole command line has been read and found good, and
// before anything is launched.
#pragma once

#include "outputs/recording_files.h"
#include "settings/settings.h"
#include "settings/status.h"

// Opens every file the settings name, creating the missing ones, and checks them all before it
// empties any: a file that cannot be created, a folder that does not allow its replacement
// (--summary, --plot), a --summary or --plot that is not a regular file (a device, a FIFO, a
// terminal), two options naming one file, or an option naming the file standard output goes to.
// Each is said in one line; nothing existing is emptied or replaced then, and E_FAIL returns.
// On S_OK the rows files (--csv, --process-csv) have been emptied when they are regular files.
// The files are opened, and their errors said, in the order their paths come among arguments
// (the command line), else in the order of the options' table.
// replayed is the recording a replay reads, held open, which no output may name; when it is 0 and
// the settings name one, it is opened here for that check.
Status openRecordingFiles(const RunSettings& settings, RecordingFiles& files, int argumentCount = 0,
                          ArgChar* const* arguments = nullptr, FileHandle replayed = 0);
