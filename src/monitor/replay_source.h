// The replay of a saved recording (--from): its samples, read back from a --csv or --process-csv
// file, handed to the recordings as a live run would have handed them. Nothing is launched.
#pragma once

#include "settings/settings.h"
#include "settings/status.h"

// Replays runSettings.replayPath into the files the options asked for. The whole file is checked
// first, so that a malformed row (named by file and line, E_INVALIDARG) leaves no file half
// written; then it is read again and recorded. Memory is bounded whatever the file's size.
Status replayRecording();
