// The launch, the sampling loop with its stop rules, and the sum of one sample.
#include "monitor/monitor.h"

#include <charconv>

#include "monitor/family_sample.h"
#include "monitor/system.h"
#include "recording/recorder.h"

namespace {

constexpr std::uint64_t settlingMilliseconds = 2000;

char* appendText(char* out, const char* text) {
    while (*text != '\0') {
        *out++ = *text++;
    }
    return out;
}

// Prints prefix, a signed decimal and suffix as one write. The texts are short constants.
void printLine(const char* prefix, std::int32_t value, const char* suffix) {
    char line[96];
    char* end = appendText(line, prefix);
    end = std::to_chars(end, end + 16, value).ptr;
    end = appendText(end, suffix);
    writeOutput(line, static_cast<std::size_t>(end - line));
}

void printSample(std::uint64_t total) {
    char line[32];
    char* end = std::to_chars(line, line + sizeof line - 1, total).ptr;
    *end++ = '\n';
    writeOutput(line, static_cast<std::size_t>(end - line));
}

}  // namespace

Status watchTarget(MonitorRoutine monitor, RecordingFiles& files) {
    LaunchedProcess attached;
    const std::int32_t error = attachProcess(runSettings.watchedProcessId, &attached);
    if (error != 0) {
        printLine("OpenProcess failed (", error, ")\n");
        return E_FAIL;
    }
    printLine("Watching process with id: ", static_cast<std::int32_t>(attached.id), "\n");
    monitor(attached.process, files);
    closeProcess(attached);
    return S_OK;
}

Status launchTarget(MonitorRoutine monitor, RecordingFiles& files) {
    LaunchedProcess launched;
    const std::int32_t error = startProcess(runSettings.targetCommandLine, &launched);
    if (error != 0) {
        printLine("CreateProcess failed (", error, ")\n");
        // Not reported as success: the run did not happen.
        return E_FAIL;
    }
    printLine("Created process with id: ", static_cast<std::int32_t>(launched.id), "\n");
    monitor(launched.process, files);
    closeProcess(launched);
    return S_OK;
}

void monitorTarget(ProcessHandle process, RecordingFiles& files) {
    // Storage of the samples and of the recordings is taken here, once; the loop allocates nothing.
    FamilySample sample;
    prepareFamilySample(sample, runSettings.children, listedProcessCapacity, walkLinkCapacity);
    Recording recording;
    startRecording(recording, runSettings, files, process);
    // A launched program is given time to start its children; a watched one has them already.
    if (runSettings.watchedProcessId == 0) {
        pauseMilliseconds(settlingMilliseconds);
    }
    const std::int64_t start = clockSeconds();
    sampleFamily(process, runSettings.children, sample);
    bool stop = false;
    const std::uint64_t pause = static_cast<std::uint64_t>(runSettings.intervalSeconds) * 1000U;
    // A walk that could not read the system's processes is no sample, and not the family's end:
    // nothing is printed or recorded for it, and the next pause leads to the next try.
    while ((sample.total != 0 || sample.walkFailed) && !stop) {
        if (!sample.walkFailed) {
            printSample(sample.total);
            recordSample(recording, sample);
        }
        pauseMilliseconds(pause);
        sampleFamily(process, runSettings.children, sample);
        if (runSettings.durationSeconds > 0) {
            stop = clockSeconds() - start > runSettings.durationSeconds;
        }
    }
    finishRecording(recording);
}
