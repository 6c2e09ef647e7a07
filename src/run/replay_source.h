// The replay of a saved recording (--from): its samples, read back from a --csv or --process-csv
// file, handed to the recordings as a live run would have handed them. Nothing is launched.
#pragma once

#include "recording/recording_files.h"
#include "settings/settings.h"
#include "settings/status.h"

// Replays settings.replayPath into the files the options asked for (files, which the scan
// created). The whole file is checked first, so that a malformed row (named by file and line,
// E_INVALIDARG) leaves the outputs as the scan made them; then it is read again and recorded,
// sample by sample, printing nothing but the lines of the gates that tripped (the status is then
// the gate's, see gateStatus). Memory is bounded whatever the file's size.
Status replaySamples(const RunSettings& settings, RecordingFiles& files);
