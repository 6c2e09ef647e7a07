// The summary document of a run, as JSON.
#pragma once

#include "outputs/recording.h"
#include "text/text_buffer.h"

// Writes the whole document into out. finished says whether the run has ended (false while it
// runs, and in the last document an interrupted run leaves). Sorts recording.order. Allocates
// nothing.
void appendSummary(TextBuffer& out, Recording& recording, bool finished);
