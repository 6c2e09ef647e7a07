// The --prometheus file: the labels rendered at start, each sample's values noted, the file
// replaced whole.
#include "outputs/prometheus_output.h"

#include <cstring>

#include "outputs/prometheus/prometheus_labels.h"
#include "outputs/recording.h"
#include "system/system.h"
#include "text/text_escape.h"

namespace {

// The families' help and type lines and the fixed part of each series line.
constexpr std::size_t fixedTextCapacity = 8192;
// A series line besides the common labels: the name, pid and value, and a process name that
// escaping may make three times longer.
constexpr std::size_t seriesTextCapacity = 128 + 3 * processNameCapacity;
// Series lines at most: one per family, and the processes'.
constexpr std::size_t seriesLimit = 16 + prometheusProcessLimit;

std::size_t argumentLength(const ArgChar* text) {
    std::size_t length = 0;
    while (text != nullptr && text[length] != 0) {
        ++length;
    }
    return length;
}

}  // namespace

void preparePrometheusOutput(PrometheusOutput& output, const char* programName,
                             std::size_t programNameSize, const ArgChar* labelList,
                             std::int32_t intervalSeconds) {
    // The list as UTF-8: at most 3 bytes an argument character.
    const std::size_t listLength = argumentLength(labelList);
    const std::unique_ptr<char[]> list(new char[3 * listLength + 1]);
    TextBuffer listText{list.get(), 3 * listLength, 0, false};
    if (labelList != nullptr) {
        appendArgumentUtf8(listText, labelList);
    }
    // Escaped, a byte takes at most 3 (U+FFFD); each label adds its name's quotes, = and comma.
    const std::size_t labelsCapacity = 4 * (programNameSize + listText.size) + 16;
    output.labels.reset(new char[labelsCapacity]);
    TextBuffer labels{output.labels.get(), labelsCapacity, 0, false};
    appendCommonLabels(labels, programName, programNameSize, listText.data, listText.size);
    output.labelsSize = labels.size;

    output.chosen.reset(new std::uint32_t[prometheusProcessLimit]);
    output.processes.reset(new PrometheusProcess[prometheusProcessLimit]);
    output.names.reset(new char[prometheusProcessLimit * processNameCapacity]);
    output.documentCapacity = fixedTextCapacity + seriesLimit * (seriesTextCapacity + labels.size);
    output.document.reset(new char[output.documentCapacity]);
    output.values.commonLabels = output.labels.get();
    output.values.commonLabelsSize = output.labelsSize;
    output.values.intervalSeconds = intervalSeconds;
    output.values.processes = output.processes.get();
}

void notePrometheusSample(PrometheusOutput& output, const FamilySample& sample,
                          std::uint64_t samples, std::int64_t calendarMilliseconds) {
    PrometheusValues& values = output.values;
    values.samples = samples;
    values.lastCalendarMilliseconds = calendarMilliseconds;
    values.totalBytes = sample.total;
    values.processCount = sample.processCount;
    values.listed = chooseLargest(sample.processes.get(), sample.listed, output.chosen.get(),
                                  prometheusProcessLimit);
    std::uint64_t listedBytes = 0;
    for (std::size_t i = 0; i < values.listed; ++i) {
        const CountedProcess& counted = sample.processes[output.chosen[i]];
        char* name = output.names.get() + i * processNameCapacity;
        const char* sampled = counted.name;
        std::size_t size = sampled != nullptr ? std::strlen(sampled) : 0;
        size = size < processNameCapacity ? size : processNameCapacity - 1;
        if (size != 0) {
            std::memcpy(name, sampled, size);
        }
        name[size] = '\0';
        output.processes[i] = PrometheusProcess{counted.id, name, counted.privateBytes};
        listedBytes += counted.privateBytes;
    }
    // The others: the listed processes not chosen and those beyond the list.
    values.otherBytes = sample.total > listedBytes ? sample.total - listedBytes : 0;
}

std::int32_t writePrometheusFile(PrometheusOutput& output, const WrittenFile& file,
                                 const GrowthEstimate& growth, bool finished) {
    output.values.growth = growth;
    output.values.finished = finished;
    TextBuffer text{output.document.get(), output.documentCapacity, 0, false};
    appendPrometheusText(text, output.values);
    // Capacity is chosen so that this cannot happen; a cut file is not written.
    if (text.overflowed) {
        return -1;
    }
    return replaceWhole(file, text.data, text.size);
}

void* startPrometheus(Recording& recording, const RunSettings& settings, const char* targetName) {
    // The target label: the program's name in the command line, the watched process's name, or
    // the replayed target's name (which the command holds, as a replay has no command line).
    TextSpan name{targetName != nullptr ? targetName : "", 0};
    if (recording.watched) {
        name.size = std::strlen(name.text);
    } else if (recording.replay) {
        name = TextSpan{recording.command.get(), recording.commandSize};
    } else {
        name = programNameOf(recording.command.get(), recording.commandSize);
    }
    auto* output = new PrometheusOutput;
    preparePrometheusOutput(*output, name.text, name.size, settings.labels,
                            settings.intervalSeconds);
    return output;
}

void discardPrometheus(void* state) { delete static_cast<PrometheusOutput*>(state); }

std::int32_t notePrometheus(Recording& recording, void* state, WrittenFile& /*file*/,
                            const StampedSample& stamped) {
    notePrometheusSample(*static_cast<PrometheusOutput*>(state), *stamped.sample,
                         recording.verdict.samples, stamped.calendarMilliseconds);
    return 0;
}

std::int32_t writePrometheus(Recording& recording, void* state, const WrittenFile& file,
                             bool finished) {
    return writePrometheusFile(*static_cast<PrometheusOutput*>(state), file,
                               recording.verdict.total.growth, finished);
}
