// The recording session: the outputs started from their table, each sample handed to the run's
// verdict and then to every output, the end.
#include "outputs/recorder.h"

#include "outputs/output_table.h"

#include <cstring>
#include <memory>

#include "system/system.h"
#include "text/text_escape.h"

namespace {

// Rows of one sample are gathered in this much text before they are written.
constexpr std::size_t rowTextCapacity = std::size_t{64} * 1024;

std::size_t argumentLength(const ArgChar* text) {
    std::size_t length = 0;
    while (text != nullptr && text[length] != 0) {
        ++length;
    }
    return length;
}

// Keeps the target's command line as UTF-8 (nothing for a watched process), or a replay's target
// name, which the picture takes for its title.
void keepCommand(Recording& recording, const RunSettings& settings, const char* targetName) {
    const ArgChar* commandText =
        settings.commandText != nullptr ? settings.commandText : settings.targetCommandLine;
    const char* name = targetName != nullptr ? targetName : "";
    const std::size_t length =
        recording.replay ? std::strlen(name) : 3 * argumentLength(commandText);
    recording.command.reset(new char[length + 1]);
    TextBuffer command{recording.command.get(), length, 0, false};
    if (recording.replay) {
        appendText(command, name);
    } else if (!recording.watched && commandText != nullptr) {
        appendArgumentUtf8(command, commandText);
    }
    recording.commandSize = command.size;
    recording.command[command.size] = '\0';
}

// Writes a rows file's header when it has not reached it yet; false when it still has not.
bool headerWritten(Recording& recording, OutputSlot& slot) {
    if (slot.headerPending) {
        const char* header = slot.type->header;
        const std::int32_t error = writeRows(slot.file->written, header, std::strlen(header));
        noteWrite(*recording.files, *slot.file, error);
        slot.headerPending = error != 0;
    }
    return !slot.headerPending;
}

// Replaces a document; attempts > 1 tries a failed replacement again after pauses (a viewer or
// a virus scanner may hold the file for a moment).
void writeDocument(Recording& recording, OutputSlot& slot, bool finished, int attempts) {
    std::int32_t error =
        slot.type->write(recording, slot.state.get(), slot.file->written, finished);
    for (int attempt = 1; attempt < attempts && error != 0; ++attempt) {
        pauseMilliseconds(finalReplacePauseMilliseconds);
        error = slot.type->write(recording, slot.state.get(), slot.file->written, finished);
    }
    noteWrite(*recording.files, *slot.file, error);
}

// The outputs whose files the scan opened, each with its state.
void startOutputs(Recording& recording, const RunSettings& settings, RecordingFiles& files,
                  const char* targetName) {
    for (std::size_t i = 0; i < outputTypeCount; ++i) {
        if (files.file[i].path == nullptr) {
            continue;
        }
        OutputSlot& slot = recording.outputs[recording.outputCount++];
        slot.type = &outputTypes[i];
        slot.file = &files.file[i];
        if (slot.type->start != nullptr) {
            slot.state = std::unique_ptr<void, void (*)(void*)>(
                slot.type->start(recording, settings, targetName), slot.type->discard);
        }
        slot.headerPending = slot.type->header != nullptr;
        headerWritten(recording, slot);
    }
}

void sampleOutputs(Recording& recording, const StampedSample& stamped) {
    for (std::size_t i = 0; i < recording.outputCount; ++i) {
        OutputSlot& slot = recording.outputs[i];
        if (slot.type->sample == nullptr ||
            (slot.type->fileKind == OutputFileKind::rows && !headerWritten(recording, slot))) {
            continue;
        }
        const std::int32_t error =
            slot.type->sample(recording, slot.state.get(), slot.file->written, stamped);
        if (slot.type->fileKind == OutputFileKind::rows) {
            noteWrite(*recording.files, *slot.file, error);
        }
    }
}

// The documents after a sample: each when due, and at once while its last replacement failed.
void publishDocuments(Recording& recording, std::int64_t elapsedMilliseconds) {
    for (std::size_t i = 0; i < recording.outputCount; ++i) {
        OutputSlot& slot = recording.outputs[i];
        if (slot.type->fileKind != OutputFileKind::document) {
            continue;
        }
        if (slot.file->failing || slot.type->due == nullptr ||
            slot.type->due(slot.state.get(), elapsedMilliseconds)) {
            writeDocument(recording, slot, false, 1);
        }
    }
}

}  // namespace

void startRecording(Recording& recording, const RunSettings& settings, RecordingFiles& files,
                    std::uint32_t targetId, const char* targetName) {
    recording.files = &files;
    bool anyOutput = false;
    for (const RecordingFile& file : files.file) {
        anyOutput = anyOutput || file.path != nullptr;
    }
    // The gates need the run's verdict even when no file is asked for.
    recording.active = anyOutput || settings.gates.hasMaxTotal || settings.gates.hasMaxGrowth;
    if (!recording.active) {
        return;
    }
    recording.children = settings.children;
    recording.intervalSeconds = settings.intervalSeconds;
    recording.targetId = targetId;
    recording.watched = settings.watchedProcessId != 0;
    recording.replay = settings.replayPath != nullptr;
    keepCommand(recording, settings, targetName);
    recording.textCapacity = rowTextCapacity;
    recording.text.reset(new char[recording.textCapacity]);
    prepareRunVerdict(recording.verdict, settings.gates);
    startOutputs(recording, settings, files, targetName);
    // A run that ends before its first sample still leaves documents that say so. A replay
    // writes its documents once, at the end.
    if (!recording.replay) {
        publishDocuments(recording, 0);
    }
}

bool recordsProcessNames(const RunSettings& settings) {
    for (std::size_t i = 0; i < outputTypeCount; ++i) {
        if (outputTypes[i].needsNames && outputPathOf(settings, outputTypes[i]) != nullptr) {
            return true;
        }
    }
    return false;
}

void recordSample(Recording& recording, const StampedSample& stamped) {
    if (!recording.active) {
        return;
    }
    if (recording.verdict.samples == 0) {
        recording.firstClockMilliseconds = stamped.clockMilliseconds;
        recording.startCalendarMilliseconds = stamped.calendarMilliseconds;
    }
    const RowTime time = rowTimeOf(recording, stamped);
    recording.lastCalendarMilliseconds = stamped.calendarMilliseconds;
    recording.lastElapsedMilliseconds = time.elapsedMilliseconds;
    addToVerdict(recording.verdict, *stamped.sample,
                 static_cast<double>(time.elapsedMilliseconds) / 1000);
    sampleOutputs(recording, stamped);
    if (recording.replay) {
        return;
    }
    judgeRun(recording.verdict, estimatesPerSample);
    publishDocuments(recording, time.elapsedMilliseconds);
}

void finishRecording(Recording& recording) {
    if (!recording.active) {
        return;
    }
    judgeRun(recording.verdict, recording.verdict.processes.count + 1);
    for (std::size_t i = 0; i < recording.outputCount; ++i) {
        OutputSlot& slot = recording.outputs[i];
        if (slot.type->fileKind == OutputFileKind::document) {
            writeDocument(recording, slot, true, finalReplaceAttempts);
        }
    }
    recording.active = false;
}
