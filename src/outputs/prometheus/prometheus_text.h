// The --prometheus file's text (exposition format 0.0.4): its metric families and escaped labels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "monitor/family_sample.h"
#include "text/text_buffer.h"
#include "verdict/growth.h"

// Processes given a series each; the rest of a sample is summed in one series, pid="other".
inline constexpr std::size_t prometheusProcessLimit = 20;

struct PrometheusProcess {
    std::uint32_t id = 0;
    const char* name = "";  // null-terminated; bytes that are not UTF-8 are repaired
    std::uint64_t privateBytes = 0;
};

// What one version of the file says: plain values, gathered by the recorder.
struct PrometheusValues {
    // The labels every series carries, rendered once at start: target="…" and the user's, as
    // name="value" pairs joined by commas (values escaped by appendLabelValue).
    const char* commonLabels = "";
    std::size_t commonLabelsSize = 0;
    std::int32_t intervalSeconds = 0;
    // 0 before the first sample: then the sample's series are left out, as nothing is known.
    std::uint64_t samples = 0;
    std::int64_t lastCalendarMilliseconds = 0;
    std::uint64_t totalBytes = 0;
    std::uint32_t processCount = 0;
    // The largest processes of the last sample, largest first, at most prometheusProcessLimit,
    // and the bytes of all the others.
    const PrometheusProcess* processes = nullptr;
    std::size_t listed = 0;
    std::uint64_t otherBytes = 0;
    GrowthEstimate growth;
    bool finished = false;
};

// A label value as the format escapes it: backslash, double quote and line feed; each byte that
// is not part of valid UTF-8 becomes U+FFFD.
void appendLabelValue(TextBuffer& out, const char* text, std::size_t size);

// The whole file: # HELP and # TYPE once per family, one series per line, LF endings, a final
// LF, no timestamps. Allocates nothing.
void appendPrometheusText(TextBuffer& out, const PrometheusValues& values);

// Chooses the (at most limit) processes with the most private bytes among count, largest first
// (the smaller id first among equals): their positions go to chosen. Returns how many were
// chosen. Allocates nothing; costs count times limit comparisons at most.
std::size_t chooseLargest(const CountedProcess* processes, std::size_t count, std::uint32_t* chosen,
                          std::size_t limit);
