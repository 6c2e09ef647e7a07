// The --prometheus file's state: its labels, the last sample's values and its text's storage,
// all taken at start; the file replaced whole before the first sample, after each and at the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "monitor/family_sample.h"
#include "outputs/prometheus/prometheus_text.h"
#include "settings/settings.h"
#include "system/system.h"
#include "verdict/process_table.h"

struct PrometheusOutput {
    std::unique_ptr<char[]> labels;  // the common labels, rendered once
    std::size_t labelsSize = 0;
    // The last sample's largest processes: their positions while choosing, then their values
    // and names copied (a sample's names last only until the next sample).
    std::unique_ptr<std::uint32_t[]> chosen;
    std::unique_ptr<PrometheusProcess[]> processes;
    std::unique_ptr<char[]> names;
    std::unique_ptr<char[]> document;
    std::size_t documentCapacity = 0;
    PrometheusValues values;
};

// Takes the storage and renders the common labels: target="programName" (UTF-8) and the user's
// checked list (the --labels argument, or nullptr).
void preparePrometheusOutput(PrometheusOutput& output, const char* programName,
                             std::size_t programNameSize, const ArgChar* labelList,
                             std::int32_t intervalSeconds);

// Notes a printed sample: its total, its largest processes (names copied) and the rest.
// Allocates nothing.
void notePrometheusSample(PrometheusOutput& output, const FamilySample& sample,
                          std::uint64_t samples, std::int64_t calendarMilliseconds);

// Replaces file with what was noted, the total's growth and whether the run has ended.
// Returns 0, or the system's error code of a failed replacement.
std::int32_t writePrometheusFile(PrometheusOutput& output, const WrittenFile& file,
                                 const GrowthEstimate& growth, bool finished);

struct Recording;
struct StampedSample;

// The --prometheus output: its labels and storage taken at start, each sample noted, the file
// replaced whole before the first sample, after each and at the end.
void* startPrometheus(Recording& recording, const RunSettings& settings, const char* targetName);
void discardPrometheus(void* state);
std::int32_t notePrometheus(Recording& recording, void* state, WrittenFile& file,
                            const StampedSample& stamped);
std::int32_t writePrometheus(Recording& recording, void* state, const WrittenFile& file,
                             bool finished);
