// The replay of a saved recording: its rows streamed through a fixed buffer, grouped into
// samples, checked in a first pass and handed to the recordings in a second.
#include "monitor/replay_source.h"

#include <charconv>
#include <cstring>
#include <memory>

#include "monitor/family_sample.h"
#include "monitor/system.h"
#include "recording/recorder.h"
#include "recording/sample_log_reader.h"

namespace {

// Bytes read at once, and the longest row accepted (a process row's name is short; a longer row
// is not one the tool wrote).
constexpr std::size_t chunkCapacity = std::size_t{1} << 20;
constexpr std::size_t longestRow = std::size_t{64} * 1024;

void print(const char* text) { writeOutput(text, std::strlen(text)); }

void printNumber(std::uint64_t value) {
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    writeOutput(digits, static_cast<std::size_t>(end - digits));
}

Status refuse(const ArgChar* path, std::uint64_t line, const char* reason) {
    print("ERROR: --from: \"");
    writeArgument(path);
    print("\" line ");
    printNumber(line);
    print(": ");
    print(reason);
    print("\n");
    return E_INVALIDARG;
}

// The file's rows, through one buffer: a row is handed out where it lies.
struct RowStream {
    FileHandle file = 0;
    char* buffer = nullptr;
    std::size_t start = 0;
    std::size_t end = 0;
    bool ended = false;
    std::uint64_t line = 0;      // the line the last row handed out starts on
    std::uint64_t nextLine = 1;  // the line the next one starts on
};

enum class RowResult { row, end, tooLong, readError };

std::uint64_t breaksIn(const char* row, std::size_t length) {
    // Only a quoted field holds a line break; rows without quotes skip the count.
    if (std::memchr(row, '"', length) == nullptr) {
        return 0;
    }
    std::uint64_t breaks = 0;
    for (std::size_t i = 0; i < length; ++i) {
        breaks += row[i] == '\n' ? 1 : 0;
    }
    return breaks;
}

RowResult nextRow(RowStream& s, const char*& row, std::size_t& length) {
    for (;;) {
        const std::size_t available = s.end - s.start;
        const std::size_t rowLength = rowEnd(s.buffer + s.start, available);
        if (rowLength < available || (s.ended && available > 0)) {
            row = s.buffer + s.start;
            length = rowLength;
            s.start += rowLength < available ? rowLength + 1 : rowLength;
            s.line = s.nextLine;
            s.nextLine += 1 + breaksIn(row, length);
            return RowResult::row;
        }
        if (s.ended) {
            return RowResult::end;
        }
        if (available >= longestRow) {
            s.line = s.nextLine;
            return RowResult::tooLong;
        }
        std::memmove(s.buffer, s.buffer + s.start, available);
        s.start = 0;
        s.end = available;
        const std::int64_t read = readFileChunk(s.file, s.buffer + s.end, chunkCapacity);
        if (read < 0) {
            s.line = s.nextLine;
            return RowResult::readError;
        }
        s.ended = read == 0;
        s.end += static_cast<std::size_t>(read);
    }
}

// The sample being gathered from the rows that share its times.
struct Replay {
    std::unique_ptr<char[]> buffer;
    FamilySample sample;
    std::unique_ptr<char[]> names;
    bool open = false;
    std::int64_t calendar = 0;
    std::int64_t elapsed = 0;
};

void startSampleAt(Replay& replay, const LogRow& row) {
    FamilySample& sample = replay.sample;
    sample.total = 0;
    sample.processCount = 0;
    sample.listed = 0;
    sample.unlistedBytes = 0;
    sample.unlistedCount = 0;
    replay.open = true;
    replay.calendar = row.calendarMilliseconds;
    replay.elapsed = row.elapsedMilliseconds;
}

void addRow(Replay& replay, LogKind kind, const LogRow& row, const char* name) {
    FamilySample& sample = replay.sample;
    if (kind == LogKind::samples) {
        sample.total = row.totalBytes;
        sample.processCount = row.processes;
        return;
    }
    sample.total += row.privateBytes;
    ++sample.processCount;
    // The "(unlisted)" row (pid 0) and rows beyond the listed ones are summed as unlisted.
    if (row.pid == 0 || sample.listed == sample.capacity) {
        sample.unlistedBytes += row.privateBytes;
        ++sample.unlistedCount;
        return;
    }
    char* kept = replay.names.get() + sample.listed * logNameCapacity;
    std::memcpy(kept, name, std::strlen(name) + 1);
    sample.processes[sample.listed++] = CountedProcess{row.pid, row.parentPid, row.privateBytes, kept};
}

void emit(Replay& replay, Recording* recording) {
    if (replay.open && recording != nullptr) {
        recordSampleAt(*recording, replay.sample, replay.elapsed, replay.calendar);
    }
    replay.open = false;
}

// One pass over the file: every row checked, and each sample recorded when recording is given.
Status replayPass(const ArgChar* path, Replay& replay, Recording* recording) {
    RowStream stream;
    const std::int32_t error = openFileForReading(path, &stream.file);
    if (error != 0) {
        print("ERROR: --from: cannot read \"");
        writeArgument(path);
        print("\" (");
        printNumber(static_cast<std::uint32_t>(error));
        print(")\n");
        return E_INVALIDARG;
    }
    stream.buffer = replay.buffer.get();
    const char* text = nullptr;
    std::size_t length = 0;
    RowResult result = nextRow(stream, text, length);
    const LogKind kind = result == RowResult::row ? logKindOf(text, length) : LogKind::unknown;
    Status status = S_OK;
    if (kind == LogKind::unknown) {
        status = refuse(path, 1, "not the header of a --csv or --process-csv recording");
    }
    LogRow row;
    char name[logNameCapacity];
    std::int64_t lastElapsed = 0;
    while (status == S_OK && (result = nextRow(stream, text, length)) == RowResult::row) {
        if (length == 0 && stream.ended && stream.start == stream.end) {
            break;  // the break that ends the last row
        }
        if (!parseLogRow(kind, text, length, row, name)) {
            status = refuse(path, stream.line, "malformed row");
        } else if (row.elapsedMilliseconds < lastElapsed) {
            status = refuse(path, stream.line, "elapsed_seconds goes back");
        } else if (!replay.open || kind == LogKind::samples || row.elapsedMilliseconds != replay.elapsed ||
                   row.calendarMilliseconds != replay.calendar) {
            emit(replay, recording);
            // The limit ends a replay as it ends a run: at the first sample past it, unrecorded.
            if (runSettings.durationSeconds > 0 &&
                row.elapsedMilliseconds / 1000 > runSettings.durationSeconds) {
                break;
            }
            startSampleAt(replay, row);
        }
        if (status == S_OK && replay.open) {
            addRow(replay, kind, row, name);
            lastElapsed = row.elapsedMilliseconds;
        }
    }
    if (status == S_OK && result == RowResult::tooLong) {
        status = refuse(path, stream.line, "row too long");
    } else if (status == S_OK && result == RowResult::readError) {
        status = refuse(path, stream.line, "read failed");
    }
    if (status == S_OK) {
        emit(replay, recording);
    }
    replay.open = false;
    closeFile(stream.file);
    return status;
}

}  // namespace

Status replayRecording() {
    if (runSettings.replayFile != 0) {
        closeFile(runSettings.replayFile);  // the scan's, for its comparison only
        runSettings.replayFile = 0;
    }
    Replay replay;
    replay.buffer.reset(new char[chunkCapacity + longestRow]);
    prepareFamilySample(replay.sample, ChildScope::direct, listedProcessCapacity, 0);
    replay.names.reset(new char[listedProcessCapacity * logNameCapacity]);
    const Status checked = replayPass(runSettings.replayPath, replay, nullptr);
    if (checked != S_OK) {
        return checked;
    }
    Recording recording;
    startRecording(recording, runSettings, 0);
    const Status status = replayPass(runSettings.replayPath, replay, &recording);
    finishRecording(recording);
    return status;
}
