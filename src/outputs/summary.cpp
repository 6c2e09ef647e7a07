// The summary document: the run, its total and each process seen, largest growth first.
#include "outputs/summary.h"

#include <algorithm>
#include <cmath>
#include <cstring>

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
    return position < recording.processes.count ? recording.processes.entries[position].stats
                                                : recording.processes.other;
}

// Largest growth first; series without an estimate last, larger peaks first among equals.
void sortByGrowth(Recording& recording, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        recording.order[i] = static_cast<std::uint32_t>(i);
    }
    std::sort(recording.order.get(), recording.order.get() + count,
              [&recording](std::uint32_t a, std::uint32_t b) {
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

void appendSummary(TextBuffer& out, Recording& recording, bool finished) {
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
    if (recording.samples == 0) {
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
    appendUnsigned(out, recording.samples);
    appendText(out, ",\n  \"total\": ");
    if (recording.samples == 0) {
        appendText(out, "null");
    } else {
        appendText(out, "{\"first\": ");
        appendUnsigned(out, recording.firstTotal);
        appendText(out, ", \"last\": ");
        appendUnsigned(out, recording.total.last);
        appendText(out, ", \"min\": ");
        appendUnsigned(out, recording.minTotal);
        appendText(out, ", \"max\": ");
        appendUnsigned(out, recording.total.max);
        appendText(out, ", \"max_at_seconds\": ");
        appendSeconds(out, recording.maxAtSeconds);
        appendText(out, ", \"mean\": ");
        appendSigned(out,
                     std::llround(recording.sumOfTotals / static_cast<double>(recording.samples)));
        appendText(out, ",\n    \"growth\": ");
        appendGrowth(out, recording.total.growth);
        appendChar(out, '}');
    }
    appendText(out, ",\n  \"gates\": ");
    const GateFigures figures = gateFiguresOf(recording);
    appendGatesJson(out, recording.gates, figures, judgeGates(recording.gates, figures));
    appendText(out, ",\n  \"tracked_process_limit\": ");
    appendUnsigned(out, recording.processes.capacity);
    appendText(out, ",\n  \"processes_dropped\": ");
    appendUnsigned(out, recording.processes.dropped);
    appendText(out, ",\n  \"processes\": [");
    const ProcessTable& table = recording.processes;
    const std::size_t count = table.count + (table.other.seen ? 1 : 0);
    sortByGrowth(recording, count);
    for (std::size_t i = 0; i < count; ++i) {
        appendText(out, i == 0 ? "\n" : ",\n");
        const std::uint32_t position = recording.order[i];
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
