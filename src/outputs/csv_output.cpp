// The --csv output: one row per printed sample, its time, total and number of processes.
#include "outputs/csv_output.h"

std::int32_t writeSampleRow(Recording& recording, void* /*state*/, WrittenFile& file,
                            const StampedSample& stamped) {
    TextBuffer row = textOf(recording);
    appendSampleRow(row, rowTimeOf(recording, stamped), *stamped.sample);
    return writeRows(file, row.data, row.size);
}
