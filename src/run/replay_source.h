// The replay of a saved recording (--from): its samples, read back from a --csv or --process-csv
// file, handed to the recordings as a live run would have handed them. Nothing is launched.
#pragma once

#include "outputs/recording_files.h"
#include "settings/settings.h"
#include "settings/status.h"
#include "system/system.h"

// Opens the outputs once the input has been checked; replayed is the input, held open, which no
// output may name. S_OK, or the scan's status with its error said.
struct OutputOpener {
    void* context = nullptr;
    Status (*open)(void* context, FileHandle replayed) = nullptr;
};

// Replays settings.replayPath (a file, or standard input for "-"; gzip data is inflated) into
// the files the options asked for. The whole text is checked first, before outputs.open is
// called, so that an input that cannot be read or holds a malformed row (named by file and
// line, E_INVALIDARG) leaves every output as it was; then exactly the text checked is read again
// (from the file, or from a spool copy of a pipe's) and recorded, sample by sample, printing
// nothing but the lines of the gates that tripped (the status is then the gate's, see
// gateStatus) and, when the text ended inside a row, one NOTE line. Memory is bounded whatever
// the input's size.
Status replaySamples(const RunSettings& settings, RecordingFiles& files, OutputOpener outputs);
