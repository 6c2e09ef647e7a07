// The replay of a saved recording: its rows streamed through a fixed buffer, grouped into
// samples, checked in a first pass and handed to the recordings in a second.
#include "run/replay_source.h"

#include <cstring>
#include <initializer_list>
#include <memory>

#include "monitor/family_sample.h"
#include "outputs/recorder.h"
#include "run/replay_facts.h"
#include "run/replay_input.h"
#include "run/sample_rows_reader.h"
#include "run/sampling_loop.h"
#include "system/system.h"
#include "text/messages.h"

namespace {

// Bytes read at once, and the longest row accepted (a process row's name is short; a longer row
// is not one the tool wrote).
constexpr std::size_t chunkCapacity = std::size_t{1} << 20;
constexpr std::size_t longestRow = std::size_t{64} * 1024;

Status refuse(const ArgChar* path, std::uint64_t line, const char* reason) {
    printText("ERROR: --from: \"");
    printArgument(path);
    printText("\" line ");
    printUnsigned(line);
    printText(": ");
    printText(reason);
    printText("\n");
    return E_INVALIDARG;
}

// The text's rows, through one buffer: a row is handed out where it lies.
struct RowStream {
    ReplayInput* input = nullptr;
    char* buffer = nullptr;
    std::size_t start = 0;
    std::size_t end = 0;
    bool ended = false;
    std::uint64_t line = 0;      // the line the last row handed out starts on
    std::uint64_t nextLine = 1;  // the line the next one starts on
    std::uint64_t consumed = 0;  // bytes of the text up to the end of the last row handed out
};

// cutOff: the text ends inside a row (after its last line break), which the tool never writes:
// a copy taken while a run wrote it, or a run killed. That rest is not handed out as a row.
enum class RowResult { row, end, cutOff, tooLong, readError };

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
        if (rowLength < available) {
            row = s.buffer + s.start;
            length = rowLength;
            s.start += rowLength + 1;
            s.consumed += rowLength + 1;
            s.line = s.nextLine;
            s.nextLine += 1 + breaksIn(row, length);
            return RowResult::row;
        }
        if (s.ended) {
            row = s.buffer + s.start;  // the rest, for a header without its line break
            length = available;
            s.line = s.nextLine;
            return available > 0 ? RowResult::cutOff : RowResult::end;
        }
        if (available >= longestRow) {
            s.line = s.nextLine;
            return RowResult::tooLong;
        }
        std::memmove(s.buffer, s.buffer + s.start, available);
        s.start = 0;
        s.end = available;
        const std::int64_t read = readReplayText(*s.input, s.buffer + s.end, chunkCapacity);
        if (read < 0) {
            s.line = s.nextLine;
            return RowResult::readError;
        }
        s.ended = read == 0;
        s.end += static_cast<std::size_t>(read);
    }
}

// The replay as a source of samples: the rows of one sample gathered until the times change.
struct ReplaySource {
    const RunSettings* settings = nullptr;
    ReplayInput input;
    RowStream stream;
    LogKind kind = LogKind::unknown;
    std::unique_ptr<char[]> buffer;
    FamilySample sample;
    std::unique_ptr<char[]> names;
    // The row read last, which starts the next sample when pending.
    LogRow row;
    char name[logNameCapacity] = {};
    bool pending = false;
    bool done = false;
    std::int64_t lastElapsed = 0;
    Status status = S_OK;
    // What the first pass checked: the bytes of text up to its last row, and whether the text
    // went on past them inside a row or inside the compressed data (after line cutAfterLine).
    std::uint64_t checked = 0;
    bool cut = false;
    std::uint64_t cutAfterLine = 0;
};

void startSampleAt(FamilySample& sample) {
    sample.total = 0;
    sample.processCount = 0;
    sample.unreadableCount = 0;
    sample.listed = 0;
    sample.unlistedBytes = 0;
    sample.unlistedCount = 0;
}

// a + b, or the largest count when that passes it: a total of 2^64 bytes or more cannot be a
// machine's, and a wrapped one would read small.
std::uint64_t saturatingSum(std::uint64_t a, std::uint64_t b) {
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

void addRow(ReplaySource& r) {
    FamilySample& sample = r.sample;
    const LogRow& row = r.row;
    if (r.kind == LogKind::samples) {
        sample.total = row.totalBytes;
        sample.processCount = row.processes;
        return;
    }
    // A process that could not be read adds nothing and is not counted, but is listed with its
    // error while there is room, as the run listed it.
    if (row.unreadable == 0) {
        sample.total = saturatingSum(sample.total, row.privateBytes);
        ++sample.processCount;
    } else {
        ++sample.unreadableCount;
    }
    // The "(unlisted)" row (pid 0) and rows beyond the listed ones are summed as unlisted.
    if (row.unreadable == 0 && (row.pid == 0 || sample.listed == sample.capacity)) {
        sample.unlistedBytes = saturatingSum(sample.unlistedBytes, row.privateBytes);
        ++sample.unlistedCount;
        return;
    }
    if (sample.listed == sample.capacity) {
        return;
    }
    char* kept = r.names.get() + sample.listed * logNameCapacity;
    std::memcpy(kept, r.name, std::strlen(r.name) + 1);
    sample.processes[sample.listed++] =
        CountedProcess{row.pid, row.parentPid, row.privateBytes, kept, row.unreadable};
}

// The error line of an input that could not be read or copied.
Status inputFault(ReplaySource& r) {
    const ArgChar* path = r.settings->replayPath;
    if (r.input.fault == InputFault::spoolFailed) {
        printText("ERROR: --from: cannot copy \"");
        printArgument(path);
        printText("\" to a temporary file (");
        printUnsigned(static_cast<std::uint32_t>(r.input.code));
        printText(")\n");
        return E_FAIL;
    }
    return refuse(path, r.stream.line,
                  r.input.fault == InputFault::damaged ? "damaged gzip data" : "read failed");
}

// The end of the text, or a row cut off at its end: the first pass notes where, the second
// must have met the end exactly where the first pass's check ended.
void endOfText(ReplaySource& r, RowResult result) {
    if (r.input.secondPass) {
        if (r.stream.consumed != r.checked) {
            r.status = refuse(r.settings->replayPath, r.stream.line, "shrank during the replay");
        }
        return;
    }
    r.cut = result == RowResult::cutOff || r.input.fault == InputFault::cutCompressed;
    r.cutAfterLine = r.stream.nextLine - 1;
}

// Reads and checks the next row into r.row: false at the end of the text or on an error (then
// r.status says which).
bool readRow(ReplaySource& r) {
    const char* text = nullptr;
    std::size_t length = 0;
    const ArgChar* path = r.settings->replayPath;
    RowResult result = nextRow(r.stream, text, length);
    if (result == RowResult::row && length == 0 && r.stream.ended &&
        r.stream.start == r.stream.end) {
        result = RowResult::end;  // a blank last line
    }
    if (result == RowResult::end || result == RowResult::cutOff) {
        endOfText(r, result);
    } else if (result == RowResult::tooLong) {
        r.status = refuse(path, r.stream.line, "row too long");
    } else if (result == RowResult::readError) {
        r.status = inputFault(r);
    } else if (!parseLogRow(r.kind, text, length, r.row, r.name)) {
        r.status = refuse(path, r.stream.line, "malformed row");
    } else if (r.row.elapsedMilliseconds < r.lastElapsed) {
        r.status = refuse(path, r.stream.line, "elapsed_seconds goes back");
    } else {
        r.lastElapsed = r.row.elapsedMilliseconds;
        return true;
    }
    return false;
}

bool nextReplayed(void* context, StampedSample& stamped) {
    ReplaySource& r = *static_cast<ReplaySource*>(context);
    if (r.done || (!r.pending && !readRow(r))) {
        r.done = true;
        return false;
    }
    // The limit ends a replay as it ends a run: at the first sample past it, unrecorded.
    const std::int64_t limit = r.settings->durationSeconds;
    if (limit > 0 && r.row.elapsedMilliseconds / 1000 > limit) {
        r.done = true;
        return false;
    }
    startSampleAt(r.sample);
    const std::int64_t elapsed = r.row.elapsedMilliseconds;
    const std::int64_t calendar = r.row.calendarMilliseconds;
    addRow(r);
    r.pending = false;
    while (r.kind == LogKind::processes && readRow(r)) {
        if (r.row.elapsedMilliseconds != elapsed || r.row.calendarMilliseconds != calendar) {
            r.pending = true;
            break;
        }
        addRow(r);
    }
    // Rows of --csv are one sample each; process rows end their sample at the next one's.
    r.done = r.kind == LogKind::processes && !r.pending;
    stamped = StampedSample{&r.sample, elapsed, calendar};
    return r.status == S_OK;
}

// Starts a pass over the text and reads its header: S_OK, or the error printed.
Status startPass(ReplaySource& r) {
    const ArgChar* path = r.settings->replayPath;
    const bool first = r.stream.input == nullptr;  // no pass has read the input yet
    const std::int32_t error =
        first ? openReplayInput(path, r.input) : rereadReplayInput(r.input, r.checked);
    r.stream = RowStream{};
    r.stream.input = &r.input;
    r.stream.buffer = r.buffer.get();
    r.pending = false;
    r.done = false;
    r.lastElapsed = 0;
    if (error != 0) {
        printText("ERROR: --from: cannot read \"");
        printArgument(path);
        printText("\" (");
        printUnsigned(static_cast<std::uint32_t>(error));
        printText(")\n");
        return E_INVALIDARG;
    }
    const char* text = nullptr;
    std::size_t length = 0;
    const RowResult result = nextRow(r.stream, text, length);
    if (result == RowResult::readError) {
        return inputFault(r);
    }
    if (result == RowResult::cutOff) {
        r.stream.consumed += length;  // a header without its line break: the whole text
        r.stream.start = r.stream.end;
    }
    // A byte order mark, as editors on Windows put before UTF-8 text, is no part of the header.
    constexpr char byteOrderMark[] = "\xEF\xBB\xBF";
    if (length >= 3 && std::memcmp(text, byteOrderMark, 3) == 0) {
        text += 3;
        length -= 3;
    }
    const bool header = result == RowResult::row || result == RowResult::cutOff;
    r.kind = header ? logKindOf(text, length) : LogKind::unknown;
    if (r.kind == LogKind::unknown) {
        return refuse(path, 1, "not the header of a --csv or --process-csv recording");
    }
    return S_OK;
}

// The line that says the text went on past the rows replayed, inside a row or compressed data.
void printCut(const ReplaySource& r) {
    printText("NOTE: --from: \"");
    printArgument(r.settings->replayPath);
    printText(r.input.fault == InputFault::cutCompressed
                  ? "\" ends inside its compressed data after line "
                  : "\" ends inside a row after line ");
    printUnsigned(r.cutAfterLine);
    printText("; the rows before it were replayed\n");
}

// Starts the recording with what the checked recording told of its run: the target's name, and
// the interval unless -i gave one.
void startReplayRecording(Recording& recording, const RunSettings& settings, RecordingFiles& files,
                          const ReplayFacts& facts) {
    RunSettings replayed = settings;
    if (!settings.intervalGiven) {
        replayed.intervalSeconds = replayedInterval(facts, settings.intervalSeconds);
    }
    char text[logNameCapacity + 1024];
    TextBuffer name{text, sizeof text - 1, 0, false};
    appendReplayedName(name, facts, settings.replayPath);
    text[name.size] = '\0';
    startRecording(recording, replayed, files, 0, text);
}

}  // namespace

Status replaySamples(const RunSettings& settings, RecordingFiles& files, OutputOpener outputs) {
    ReplaySource r;
    r.settings = &settings;
    r.buffer.reset(new char[chunkCapacity + longestRow]);
    prepareFamilySample(r.sample, ChildScope::direct, listedProcessCapacity, 0);
    r.names.reset(new char[listedProcessCapacity * logNameCapacity]);
    // First every row is checked, before any output is opened, so that an input that cannot be
    // read or holds a malformed row leaves every output as it was; then exactly the text checked
    // is read again (a file that grows meanwhile adds nothing) into the recordings.
    r.status = startPass(r);
    StampedSample stamped;
    ReplayFacts facts;
    prepareReplayFacts(facts);
    while (r.status == S_OK && nextReplayed(&r, stamped)) {
        noteReplayedSample(facts, stamped);
    }
    r.checked = r.stream.consumed;
    const InputFault cutInside = r.input.fault;
    if (r.status == S_OK) {
        r.status = outputs.open(outputs.context, r.input.file);
    }
    Status gates = S_OK;
    if (r.status == S_OK) {
        r.status = startPass(r);
    }
    if (r.status == S_OK) {
        Recording recording;
        startReplayRecording(recording, settings, files, facts);
        gates = recordSamples(SampleSource{&r, nextReplayed}, recording);
    }
    closeReplayInput(r.input);
    if (r.status == S_OK && r.cut) {
        r.input.fault = cutInside;
        printCut(r);
    }
    // A replay that could not be read is a failure; one that was read is judged by its gates.
    return r.status != S_OK ? r.status : gates;
}
