// The --prometheus file's text: families in a fixed order, each with its help and type once.
#include "outputs/prometheus/prometheus_text.h"

#include <cstring>

#include "text/text_escape.h"

namespace {

struct Family {
    const char* name;
    const char* type;
    const char* help;
};

constexpr Family privateBytes{"quorvel_private_bytes", "gauge",
                              "Private bytes of the target and the processes counted with it, "
                              "as last printed."};
constexpr Family processes{"quorvel_processes", "gauge", "Processes the last sample counted."};
constexpr Family processPrivateBytes{
    "quorvel_process_private_bytes", "gauge",
    "Private bytes of each process of the last sample: the 20 largest, the others summed under "
    "pid=\"other\"."};
constexpr Family growing{"quorvel_growing", "gauge",
                         "1 while the growth verdict of the total is growing, 0 while it is "
                         "judged otherwise; no series while it is unknown."};
constexpr Family judged{"quorvel_growth_judged", "gauge",
                        "1 while the total's growth could be judged, else 0 (its verdict is "
                        "unknown)."};
constexpr Family detectable{"quorvel_growth_detectable_bytes_per_second", "gauge",
                            "The least growth of the total the run could have called growing; "
                            "no series while it is unknown."};
constexpr Family growth{"quorvel_growth_bytes_per_second", "gauge",
                        "Growth of the total at the end of the run: the slope its verdict judges."};
constexpr Family growthLow{"quorvel_growth_low_bytes_per_second", "gauge",
                           "Lower bound of the growth's interval, at the verdict's confidence."};
constexpr Family growthHigh{"quorvel_growth_high_bytes_per_second", "gauge",
                            "Upper bound of the growth's interval, at the verdict's confidence."};
constexpr Family samplesTaken{"quorvel_samples_total", "counter", "Samples taken so far."};
constexpr Family lastSample{"quorvel_last_sample_timestamp_seconds", "gauge",
                            "Time of the last sample, in seconds since 1970-01-01 UTC."};
constexpr Family interval{"quorvel_interval_seconds", "gauge", "The pause between samples."};
constexpr Family finished{"quorvel_finished", "gauge", "1 once the run has ended, else 0."};

void appendFamily(TextBuffer& out, const Family& family) {
    appendText(out, "# HELP ");
    appendText(out, family.name);
    appendChar(out, ' ');
    appendText(out, family.help);
    appendText(out, "\n# TYPE ");
    appendText(out, family.name);
    appendChar(out, ' ');
    appendText(out, family.type);
    appendChar(out, '\n');
}

// The series' name and its common labels, up to where more labels or the closing brace go.
void openSeries(TextBuffer& out, const Family& family, const PrometheusValues& values) {
    appendText(out, family.name);
    appendChar(out, '{');
    appendText(out, values.commonLabels, values.commonLabelsSize);
}

void appendUnsignedSeries(TextBuffer& out, const Family& family, const PrometheusValues& values,
                          std::uint64_t value) {
    openSeries(out, family, values);
    appendText(out, "} ");
    appendUnsigned(out, value);
    appendChar(out, '\n');
}

// withInterval: a figure of the judged verdict only (its interval and detectable rate).
void appendRateSeries(TextBuffer& out, const Family& family, const PrometheusValues& values,
                      double bytesPerHour, bool withInterval = false) {
    appendFamily(out, family);
    // No slope yet (fewer than two samples), or no interval where the total could not be judged:
    // the family stays empty rather than made up.
    if (values.growth.known && (!withInterval || values.growth.judged)) {
        openSeries(out, family, values);
        appendText(out, "} ");
        appendDouble(out, bytesPerHour / 3600);
        appendChar(out, '\n');
    }
}

void appendProcessSeries(TextBuffer& out, const PrometheusValues& values, const char* pid,
                         const char* name, std::uint64_t bytes) {
    openSeries(out, processPrivateBytes, values);
    appendText(out, ",pid=\"");
    appendText(out, pid);
    appendText(out, "\",name=\"");
    appendLabelValue(out, name, std::strlen(name));
    appendText(out, "\"} ");
    appendUnsigned(out, bytes);
    appendChar(out, '\n');
}

void appendProcesses(TextBuffer& out, const PrometheusValues& values) {
    appendFamily(out, processPrivateBytes);
    if (values.samples == 0) {
        return;
    }
    for (std::size_t i = 0; i < values.listed; ++i) {
        char pid[16];
        TextBuffer pidText{pid, sizeof pid - 1, 0, false};
        appendUnsigned(pidText, values.processes[i].id);
        pid[pidText.size] = '\0';
        appendProcessSeries(out, values, pid, values.processes[i].name,
                            values.processes[i].privateBytes);
    }
    // Always there, 0 when every process has a series of its own: the series of a file sum to
    // its total, and the set of series changes only as processes come and go.
    appendProcessSeries(out, values, "other", "(other)", values.otherBytes);
}

// Whether the process at a ranks before the one at b: more bytes, or as many and a smaller id.
bool ranksBefore(const CountedProcess& a, const CountedProcess& b) {
    return a.privateBytes != b.privateBytes ? a.privateBytes > b.privateBytes : a.id < b.id;
}

}  // namespace

void appendLabelValue(TextBuffer& out, const char* text, std::size_t size) {
    static constexpr char replacement[] = "\xEF\xBF\xBD";
    std::size_t i = 0;
    while (i < size) {
        const std::size_t length = validUtf8Length(text + i, size - i);
        if (length == 0) {
            appendText(out, replacement, sizeof replacement - 1);
            ++i;
            continue;
        }
        if (length == 1 && (text[i] == '\\' || text[i] == '"')) {
            appendChar(out, '\\');
            appendChar(out, text[i]);
        } else if (length == 1 && text[i] == '\n') {
            appendText(out, "\\n", 2);
        } else {
            appendText(out, text + i, length);
        }
        i += length;
    }
}

void appendPrometheusText(TextBuffer& out, const PrometheusValues& values) {
    // Every family is always there, with its help and type; before the first sample the ones
    // that need a sample hold no series.
    const bool measured = values.samples != 0;
    appendFamily(out, privateBytes);
    if (measured) {
        appendUnsignedSeries(out, privateBytes, values, values.totalBytes);
    }
    appendFamily(out, processes);
    if (measured) {
        appendUnsignedSeries(out, processes, values, values.processCount);
    }
    appendProcesses(out, values);
    // Whether the total was judged is said on its own, so that an alert on quorvel_growing never
    // reads "could not judge" as "not growing".
    appendFamily(out, growing);
    if (values.growth.judged) {
        appendUnsignedSeries(out, growing, values,
                             values.growth.verdict == GrowthVerdict::growing ? 1U : 0U);
    }
    appendFamily(out, judged);
    appendUnsignedSeries(out, judged, values, values.growth.judged ? 1U : 0U);
    appendRateSeries(out, growth, values, values.growth.bytesPerHour);
    appendRateSeries(out, growthLow, values, values.growth.low, true);
    appendRateSeries(out, growthHigh, values, values.growth.high, true);
    appendRateSeries(out, detectable, values, values.growth.detectableBytesPerHour, true);
    appendFamily(out, samplesTaken);
    appendUnsignedSeries(out, samplesTaken, values, values.samples);
    appendFamily(out, lastSample);
    if (measured) {
        openSeries(out, lastSample, values);
        appendText(out, "} ");
        appendMillisecondsAsSeconds(out, values.lastCalendarMilliseconds);
        appendChar(out, '\n');
    }
    appendFamily(out, interval);
    const std::int32_t seconds = values.intervalSeconds > 0 ? values.intervalSeconds : 0;
    appendUnsignedSeries(out, interval, values, static_cast<std::uint64_t>(seconds));
    appendFamily(out, finished);
    appendUnsignedSeries(out, finished, values, values.finished ? 1U : 0U);
}

std::size_t chooseLargest(const CountedProcess* processes, std::size_t count, std::uint32_t* chosen,
                          std::size_t limit) {
    std::size_t size = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const CountedProcess& candidate = processes[i];
        if (size == limit && (limit == 0 || !ranksBefore(candidate, processes[chosen[size - 1]]))) {
            continue;
        }
        // Insertion into the sorted few: the last one falls out when they are full.
        std::size_t at = size < limit ? size++ : limit - 1;
        while (at > 0 && ranksBefore(candidate, processes[chosen[at - 1]])) {
            chosen[at] = chosen[at - 1];
            --at;
        }
        chosen[at] = static_cast<std::uint32_t>(i);
    }
    return size;
}
