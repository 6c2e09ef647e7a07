// The --process-csv output: a sample's process rows, named as the run's table of processes names
// them.
#include "outputs/process_csv_output.h"

std::int32_t writeSampleProcessRows(Recording& recording, void* /*state*/, WrittenFile& file,
                                    const StampedSample& stamped) {
    TextBuffer rows = textOf(recording);
    return writeProcessRows(file, rows, rowTimeOf(recording, stamped), *stamped.sample,
                            &recording.verdict.processes);
}
