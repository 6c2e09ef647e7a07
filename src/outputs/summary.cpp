// The summary document: the run, its total and each process seen, largest growth first.
#include "outputs/summary.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "text/text_escape.h"

namespace {

void appendGrowth(TextBuffer& out, const GrowthEstimate& growth) {
    appendText(out, "{\"bytes_per_hour\": ");
    appendBytesPerHourOrNull(out, growth.known, growth.bytesPerHour);
    // The interval and the least detectable rate exist only where the run could be judged.
    const bool judged = growth.known && growth.judged;
    appendText(out, ", \"low\": ");
    appendBytesPerHourOrNull(out, judged, growth.low);
    appendText(out, ", \"high\": ");
    appendBytesPerHourOrNull(out, judged, growth.high);
    appendText(out, ", \"verdict\": \"");
    appendText(out, verdictName(growth.verdict));
    appendText(out, "\", \"reason\": ");
    if (judged) {
        appendText(out, "null");
    } else {
        appendChar(out, '"');
        appendText(out, unknownReasonText(growth.reason));
        appendChar(out, '"');
    }
    appendText(out, ", \"detectable_bytes_per_hour\": ");
    appendBytesPerHourOrNull(out, judged, growth.detectableBytesPerHour);
    appendChar(out, '}');
}

void appendNumberOrNull(TextBuffer& out, bool known, std::uint64_t value) {
    if (known) {
        appendUnsigned(out, value);
    } else {
        appendText(out, "null");
    }
}

// One entry of "processes". unreadable (null for the "other" entry) adds how often the process
// was found but could not be read; its times and figures are those of its readings, null where
// it has none (never read; "last" too when its latest sample could not read it).
void appendProcess(TextBuffer& out, const char* pid, const char* name, const SeriesStats& stats,
                   const TrackedProcess* unreadable) {
    appendText(out, "    {\"pid\": ");
    appendText(out, pid);
    appendText(out, ", \"name\": ");
    appendJsonString(out, name, std::strlen(name));
    appendText(out, ", \"first_seen_seconds\": ");
    if (stats.seen) {
        appendSeconds(out, stats.firstSeenSeconds);
        appendText(out, ", \"last_seen_seconds\": ");
        appendSeconds(out, stats.lastSeenSeconds);
    } else {
        appendText(out, "null, \"last_seen_seconds\": null");
    }
    const bool lastRead = unreadable == nullptr || unreadable->unreadable == 0;
    appendText(out, ", \"max\": ");
    appendNumberOrNull(out, stats.seen, stats.max);
    appendText(out, ", \"last\": ");
    appendNumberOrNull(out, stats.seen && lastRead, stats.last);
    appendText(out, ", \"growth\": ");
    appendGrowth(out, stats.growth);
    if (unreadable != nullptr && unreadable->unreadableSamples > 0) {
        appendText(out, ", \"unreadable\": {\"samples\": ");
        appendUnsigned(out, unreadable->unreadableSamples);
        appendText(out, ", \"last_error\": ");
        appendSigned(out, unreadable->unreadableError);
        appendChar(out, '}');
    }
    appendChar(out, '}');
}

const SeriesStats& seriesAt(const Recording& recording, std::uint32_t position) {
    return position < recording.verdict.processes.count
               ? recording.verdict.processes.entries[position].stats
               : recording.verdict.processes.other;
}

// Largest growth first; series without an estimate last, larger peaks first among equals.
void sortByGrowth(const Recording& recording, std::uint32_t* order, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        order[i] = static_cast<std::uint32_t>(i);
    }
    std::sort(order, order + count, [&recording](std::uint32_t a, std::uint32_t b) {
        const SeriesStats& x = seriesAt(recording, a);
        const SeriesStats& y = seriesAt(recording, b);
        if (x.growth.known != y.growth.known) {
            return x.growth.known;
        }
        if (x.growth.known && x.growth.bytesPerHour != y.growth.bytesPerHour) {
            return x.growth.bytesPerHour > y.growth.bytesPerHour;
        }
        if (x.max != y.max) {
            return x.max > y.max;
        }
        return a < b;
    });
}

}  // namespace

namespace {

// The run: what was watched and how, its times and its number of samples.
void appendRun(TextBuffer& out, const Recording& recording, bool finished) {
    appendText(out, "{\n  \"command\": ");
    if (recording.watched || recording.replay) {
        appendText(out, "null");
    } else {
        appendJsonString(out, recording.command.get(), recording.commandSize);
    }
    appendText(out, ",\n  \"pid\": ");
    if (recording.replay) {
        appendText(out, "null");  // a recording does not say which of its processes was the target
    } else {
        appendUnsigned(out, recording.targetId);
    }
    appendText(out, ",\n  \"watched\": ");
    appendText(out, recording.watched ? "true" : "false");
    appendText(out, ",\n  \"children\": \"");
    appendText(out, recording.children == ChildScope::all ? "all" : "direct");
    appendText(out, "\",\n  \"start\": ");
    if (recording.verdict.samples == 0) {
        appendText(out, "null,\n  \"end\": null");
    } else {
        appendChar(out, '"');
        appendIsoTime(out, recording.startCalendarMilliseconds);
        appendText(out, "\",\n  \"end\": \"");
        appendIsoTime(out, recording.lastCalendarMilliseconds);
        appendChar(out, '"');
    }
    appendText(out, ",\n  \"finished\": ");
    appendText(out, finished ? "true" : "false");
    appendText(out, ",\n  \"interval_seconds\": ");
    appendSigned(out, recording.intervalSeconds);
    appendText(out, ",\n  \"samples\": ");
    appendUnsigned(out, recording.verdict.samples);
}

// The total's figures and growth (null before the first sample).
void appendTotal(TextBuffer& out, const RunVerdict& verdict) {
    appendText(out, ",\n  \"total\": ");
    if (verdict.samples == 0) {
        appendText(out, "null");
        return;
    }
    appendText(out, "{\"first\": ");
    appendUnsigned(out, verdict.firstTotal);
    appendText(out, ", \"last\": ");
    appendUnsigned(out, verdict.total.last);
    appendText(out, ", \"min\": ");
    appendUnsigned(out, verdict.minTotal);
    appendText(out, ", \"max\": ");
    appendUnsigned(out, verdict.total.max);
    appendText(out, ", \"max_at_seconds\": ");
    appendSeconds(out, verdict.maxAtSeconds);
    appendText(out, ", \"mean\": ");
    appendSigned(out, std::llround(verdict.sumOfTotals / static_cast<double>(verdict.samples)));
    appendText(out, ",\n    \"growth\": ");
    appendGrowth(out, verdict.total.growth);
    appendChar(out, '}');
}

// Each process seen, largest growth first, and the untracked ones summed.
void appendProcesses(TextBuffer& out, const Recording& recording, std::uint32_t* order) {
    appendText(out, ",\n  \"processes\": [");
    const ProcessTable& table = recording.verdict.processes;
    const std::size_t count = table.count + (table.other.seen ? 1 : 0);
    sortByGrowth(recording, order, count);
    for (std::size_t i = 0; i < count; ++i) {
        appendText(out, i == 0 ? "\n" : ",\n");
        const std::uint32_t position = order[i];
        if (position < table.count) {
            char pid[16];
            TextBuffer pidText{pid, sizeof pid - 1, 0, false};
            appendUnsigned(pidText, table.entries[position].id);
            pid[pidText.size] = '\0';
            appendProcess(out, pid, table.entries[position].name, table.entries[position].stats,
                          &table.entries[position]);
        } else {
            // Every process beyond the tracked ones, summed per sample.
            appendProcess(out, "null", "(other)", table.other, nullptr);
        }
    }
    appendText(out, count == 0 ? "]\n}\n" : "\n  ]\n}\n");
}

}  // namespace

void appendSummary(TextBuffer& out, const Recording& recording, std::uint32_t* order,
                   bool finished) {
    const RunVerdict& verdict = recording.verdict;
    appendRun(out, recording, finished);
    appendTotal(out, verdict);
    appendText(out, ",\n  \"gates\": ");
    const GateFigures figures = gateFiguresOf(verdict);
    appendGatesJson(out, verdict.gates, figures, judgeGates(verdict.gates, figures));
    appendText(out, ",\n  \"tracked_process_limit\": ");
    appendUnsigned(out, verdict.processes.capacity);
    appendText(out, ",\n  \"processes_dropped\": ");
    appendUnsigned(out, verdict.processes.dropped);
    appendProcesses(out, recording, order);
}

namespace {

// The summary's text: room for every tracked process and the command line.
constexpr std::size_t summaryFixedCapacity = std::size_t{512} * 1024;

struct SummaryOutput {
    std::unique_ptr<char[]> text;
    std::size_t capacity = 0;
    std::unique_ptr<std::uint32_t[]> order;  // the processes, largest growth first
};

}  // namespace

void* startSummary(Recording& recording, const RunSettings& /*settings*/,
                   const char* /*targetName*/) {
    auto* summary = new SummaryOutput;
    // Escaped, a command-line byte takes at most 6 bytes (\u00XX).
    summary->capacity = summaryFixedCapacity + 6 * recording.commandSize;
    summary->text.reset(new char[summary->capacity]);
    summary->order.reset(new std::uint32_t[trackedProcessCapacity + 1]);
    return summary;
}

void discardSummary(void* state) { delete static_cast<SummaryOutput*>(state); }

std::int32_t writeSummary(Recording& recording, void* state, const WrittenFile& file,
                          bool finished) {
    auto& summary = *static_cast<SummaryOutput*>(state);
    TextBuffer out{summary.text.get(), summary.capacity, 0, false};
    appendSummary(out, recording, summary.order.get(), finished);
    // Capacity is chosen so that this cannot happen; a cut document is not written.
    return out.overflowed ? 0 : replaceWhole(file, out.data, out.size);
}
