// The rows of the CSV files: one per printed sample, and one per counted process per sample.
#pragma once

#include <cstdint>

#include "monitor/family_sample.h"
#include "text/text_buffer.h"
#include "verdict/process_table.h"

inline constexpr char sampleLogHeader[] = "time,elapsed_seconds,total_bytes,processes\n";
// unreadable: empty, or the system's error code that kept a process that exists from being read
// (private_bytes is empty then).
inline constexpr char processLogHeader[] =
    "time,elapsed_seconds,pid,parent_pid,name,private_bytes,unreadable\n";

// A sample's time columns: the calendar time and the time since the first sample.
struct RowTime {
    std::int64_t calendarMilliseconds;
    std::int64_t elapsedMilliseconds;
};

void appendSampleRow(TextBuffer& out, RowTime time, const FamilySample& sample);

// Writes the sample's process rows to file, in as few writes as the text storage allows; the
// processes beyond the listed ones, if any, make one row with pid 0 named "(unlisted)", so that the
// rows of a sample always sum to its total. A process that could not be read has an empty
// private_bytes and its error code in the last column. Names come from the table (when given)
// for the processes it tracks, from the sample for the others. Each write holds whole rows only.
// Returns 0, or the system's error code of the first failed write (the rest are not tried).
std::int32_t writeProcessRows(WrittenFile& file, TextBuffer& text, RowTime time,
                              const FamilySample& sample, const ProcessTable* table);
