// The summary document of a run, as JSON.
#pragma once

#include "outputs/recording.h"
#include "text/text_buffer.h"

#include <cstdint>

// Writes the whole document into out. finished says whether the run has ended (false while it
// runs, and in the last document an interrupted run leaves). order is room for the processes'
// positions (trackedProcessCapacity + 1), sorted here. Allocates nothing.
void appendSummary(TextBuffer& out, const Recording& recording, std::uint32_t* order,
                   bool finished);

// The --summary output: its text and order taken at start, the document replaced whole.
void* startSummary(Recording& recording, const RunSettings& settings, const char* targetName);
void discardSummary(void* state);
std::int32_t writeSummary(Recording& recording, void* state, const WrittenFile& file,
                          bool finished);
