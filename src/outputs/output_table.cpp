// The table of outputs: one row per kind of file a run can write.
#include "outputs/output_table.h"

#include <cstring>

#include "outputs/csv_output.h"
#include "outputs/plot_output.h"
#include "outputs/process_csv_output.h"
#include "outputs/prometheus_output.h"
#include "outputs/sample_rows.h"
#include "outputs/summary.h"

// Each row fills the OutputType fields by position. A row's index is also its slot in
// RunSettings::outputPaths, so moving a row moves both its path and its turn in the option scan.
const OutputType outputTypes[] = {
    {"--csv", OutputFileKind::rows, false, sampleLogHeader, nullptr, nullptr, writeSampleRow,
     nullptr, nullptr},
    {"--process-csv", OutputFileKind::rows, true, processLogHeader, nullptr, nullptr,
     writeSampleProcessRows, nullptr, nullptr},
    {"--summary", OutputFileKind::document, true, nullptr, startSummary, discardSummary, nullptr,
     nullptr, writeSummary},
    {"--plot", OutputFileKind::document, true, nullptr, startPlot, discardPlot, nullptr,
     plotDueAfter, drawPlot},
    {"--prometheus", OutputFileKind::document, true, nullptr, startPrometheus, discardPrometheus,
     notePrometheus, nullptr, writePrometheus},
};

// Counted here because the header declares the array without a size, so sizeof cannot work
// elsewhere.
const std::size_t outputTypeCount = sizeof outputTypes / sizeof outputTypes[0];

static_assert(sizeof outputTypes / sizeof outputTypes[0] <= outputCapacity,
              "RunSettings and RecordingFiles hold outputCapacity outputs");

const OutputType* findOutputType(const char* option) {
    for (std::size_t i = 0; i < outputTypeCount; ++i) {
        // Only the whole option matches: "--csv=x" finds nothing.
        if (std::strcmp(outputTypes[i].option, option) == 0) {
            // Points into the table itself, not at a copy, since outputPathOf subtracts
            // outputTypes from it to get the index.
            return &outputTypes[i];
        }
    }
    return nullptr;
}
