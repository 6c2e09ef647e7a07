// The fake OS layer linked into unit tests in place of the real one.
#include "fake/fake_system.h"

#include <algorithm>

namespace {

// The functions here share this one object: a test scripts the layer by setting its fields, then
// reads back the recorded calls, pauses and output. Files are held as text by canonical path.
// Opening one appends its path to openPaths and hands out the list's new size as the handle, which
// later reads, writes and closes turn back into the path. The clocks are computed from the total
// of all pauses, so no real time passes.
FakeSystem state;

// Keeps only the low byte of each character, which undoes the widening that ArgumentList does. The
// text must end with a zero character.
std::string narrow(const ArgChar* text) {
    std::string result;
    for (; *text != 0; ++text) {
        result += static_cast<char>(*text);
    }
    return result;
}

}  // namespace

FakeSystem& fakeSystem() { return state; }

void resetFake() {
    // Assigning over the object keeps references from fakeSystem() valid, while hooks, files and
    // open handles are all dropped.
    state = FakeSystem{};
}

// The offset keeps a handle from equaling its pid, so code that mixes them up shows: pid 4242
// becomes 69778. processIdOf subtracts the same offset.
ProcessHandle fakeHandle(ProcessId id) { return static_cast<ProcessHandle>(id) + 0x10000; }

std::int32_t startProcess(ArgChar* commandLine, LaunchedProcess* launched) {
    state.calls.emplace_back("start");
    // Recorded before the error check, so a test can inspect the command line of a failed start
    // too.
    state.startedCommandLine = narrow(commandLine);
    if (state.startError != 0) {
        return state.startError;
    }
    launched->process = fakeHandle(state.startedId);
    launched->thread = 7;
    launched->id = state.startedId;
    return 0;
}

void closeProcess(const LaunchedProcess& /*launched*/) {
    state.calls.emplace_back("close");
    ++state.closeCalls;
}

ProcessId processIdOf(ProcessHandle process) {
    state.calls.emplace_back("processId");
    return static_cast<ProcessId>(process - 0x10000);
}

ProcessId currentProcessId() { return state.selfId; }

// Target and scope are ignored: the whole table is reported in its order, so a test lists just the
// processes the walk should find. The visitor must not add or remove processes, as that would
// invalidate the loop.
bool walkProcesses(ProcessId /*targetId*/, ChildScope /*scope*/, ProcessVisitor visit,
                   void* context) {
    state.calls.emplace_back("walk");
    if (state.beforeWalk) {
        // Runs before the counter moves, so the first walk passes 0, and before the loop, so its
        // changes show up in this very walk.
        state.beforeWalk(state, state.walks);
    }
    ++state.walks;
    if (state.walkFails) {
        return false;
    }
    for (const FakeProcess& process : state.processes) {
        visit(context, process.id, process.parentId);
    }
    return true;
}

std::uint64_t privateBytesOf(ProcessId id, std::int32_t* unreadable) {
    if (unreadable != nullptr) {
        *unreadable = 0;
    }
    for (const FakeProcess& process : state.processes) {
        if (process.id == id) {
            // The error code is reported only for a listed but unreadable process; a missing id
            // gives 0 bytes and leaves the code at 0.
            if (!process.readable && unreadable != nullptr) {
                *unreadable = process.readError;
            }
            return process.readable ? process.privateBytes : 0;
        }
    }
    return 0;
}

void pauseMilliseconds(std::uint64_t milliseconds) {
    state.calls.emplace_back("pause");
    state.pauses.push_back(milliseconds);
    state.pausedMilliseconds += milliseconds;
    // The time has already moved here, so the hook sees the clocks as they stand after the pause.
    if (state.afterPause) {
        state.afterPause(state);
    }
}

std::int64_t clockSeconds() {
    state.calls.emplace_back("clock");
    // The total is divided, not each pause, so fractions add up: two pauses of 600 ms make 1200 /
    // 1000 = 1 second, giving 1001 from the default start.
    return state.clockStart + static_cast<std::int64_t>(state.pausedMilliseconds / 1000U) +
           state.clockShift;
}

void writeOutput(const char* text, std::size_t size) { state.output.append(text, size); }

void writeArgument(const ArgChar* text) { state.output += narrow(text); }

const char* processNameOf(ProcessId id) {
    const auto found = state.names.find(id);
    return found != state.names.end() ? found->second.c_str() : "";
}

std::int32_t attachProcess(ProcessId id, LaunchedProcess* attached) {
    state.calls.emplace_back("attach");
    state.attachedIds.push_back(id);
    if (state.attachError != 0) {
        return state.attachError;
    }
    attached->process = fakeHandle(id);
    attached->thread = 0;
    attached->id = id;
    return 0;
}

std::int64_t clockMilliseconds() {
    // The same two 600 ms pauses give 1000 * 1000 + 1200 = 1001200. clockShift moves this clock
    // and clockSeconds(), but not the calendar.
    return (state.clockStart + state.clockShift) * 1000 +
           static_cast<std::int64_t>(state.pausedMilliseconds);
}

std::int64_t calendarMilliseconds() {
    return state.calendarStart + static_cast<std::int64_t>(state.pausedMilliseconds);
}

std::string canonicalPath(const std::string& path) {
    for (const auto& group : state.aliases) {
        for (const auto& alias : group) {
            if (alias == path) {
                return group.front();
            }
        }
    }
    return path;
}

namespace {

// Opens a fake file: made empty when missing, never emptied; identified by its canonical path.
std::int32_t openFake(const ArgChar* path, WrittenFile* file) {
    const std::string name = canonicalPath(narrow(path));
    const auto error = state.createErrors.find(name);
    if (error != state.createErrors.end()) {
        return error->second;
    }
    // Must come before the lookup below, since operator[] creates a missing entry and the file
    // would then never count as created.
    file->created = state.files.count(name) == 0;
    const std::string& content = state.files[name];
    state.openPaths.push_back(name);
    // Taken after the push, so handles start at 1 and 0 is left to mean closed, as closeWritten
    // sets it.
    file->handle = static_cast<FileHandle>(state.openPaths.size());
    file->kind = state.specialFiles.count(name) != 0 ? FileKind::stream : FileKind::regular;
    file->volume = 1;
    // Setting the lowest bit keeps the index from being 0, which sameWrittenFile treats as no
    // file.
    file->index = std::hash<std::string>{}(name) | 1U;
    file->goodLength = content.size();
    return 0;
}

// The reference lasts only until another open grows openPaths. Handle 0 wraps to a huge position,
// so at() throws.
const std::string& fakePathOf(const WrittenFile& file) {
    return state.openPaths.at(static_cast<std::size_t>(file.handle) - 1);
}

// The error that writes to the file fail with now (0: they succeed).
std::int32_t writeErrorOf(const std::string& path) {
    const auto error = state.writeErrors.find(path);
    return error != state.writeErrors.end() ? error->second : 0;
}

}  // namespace

namespace {

bool isStream(const std::string& path) {
    return path == standardInputName || state.specialFiles.count(path) != 0;
}

// Each open gets its own handle and offset, so two readers of one path advance independently.
FileHandle openForReading(const std::string& name) {
    ++state.readOpens[name];
    state.openPaths.push_back(name);
    const auto file = static_cast<FileHandle>(state.openPaths.size());
    state.readOffsets[file] = 0;
    return file;
}

}  // namespace

std::int32_t openFileForReading(const ArgChar* path, FileHandle* file) {
    const std::string name = canonicalPath(narrow(path));
    if (state.directories.count(name) != 0) {
        return 21;  // EISDIR
    }
    if (state.files.count(name) == 0) {
        return 2;  // ENOENT
    }
    *file = openForReading(name);
    return 0;
}

std::int32_t openStandardInput(FileHandle* file) {
    if (state.files.count(standardInputName) == 0) {
        return 9;  // EBADF: closed
    }
    *file = openForReading(standardInputName);
    return 0;
}

std::int64_t readPosition(FileHandle file) {
    const std::string& path = state.openPaths.at(static_cast<std::size_t>(file) - 1);
    return isStream(path) ? -1 : static_cast<std::int64_t>(state.readOffsets[file]);
}

std::int32_t seekReadFile(FileHandle file, std::uint64_t offset) {
    const std::string& path = state.openPaths.at(static_cast<std::size_t>(file) - 1);
    if (path.empty() || isStream(path)) {
        return path.empty() ? 9 : 29;  // EBADF, ESPIPE
    }
    state.readOffsets[file] = static_cast<std::size_t>(offset);
    return 0;
}

std::int32_t openSpoolFile(FileHandle* file) {
    if (state.spoolError != 0) {
        return state.spoolError;
    }
    // The number is raised only once creation succeeds, so a refused spool file uses up no name.
    const std::string name = "spool " + std::to_string(++state.spoolsMade);
    state.files[name].clear();
    *file = openForReading(name);
    return 0;
}

std::int32_t writeSpoolFile(FileHandle file, const char* text, std::size_t size) {
    const std::string& path = state.openPaths.at(static_cast<std::size_t>(file) - 1);
    if (state.spoolWriteError != 0 || path.empty()) {
        return path.empty() ? 9 : state.spoolWriteError;
    }
    // Appends without touching the read offset, so reading continues where it stood.
    state.files[path].append(text, size);
    return 0;
}

std::int64_t readFileChunk(FileHandle file, char* buffer, std::size_t capacity) {
    // A copy, because the atEndOfFile hook may open or close files and so change the list behind a
    // reference.
    const std::string path = state.openPaths.at(static_cast<std::size_t>(file) - 1);
    if (path.empty()) {
        return -1;
    }
    if (state.readPiece != 0) {
        capacity = std::min(capacity, state.readPiece);
    }
    const std::string& text = state.files[path];
    std::size_t& offset = state.readOffsets[file];
    // With 10 bytes of text, offset 7 and capacity 5, the count is min(5, 10 - 7) = 3.
    const std::size_t count = std::min(capacity, text.size() - std::min(offset, text.size()));
    text.copy(buffer, count, offset);
    offset += count;
    // A read with no capacity also returns 0 but is not the end. Whatever the hook appends is left
    // for the next read, as the count is already settled.
    if (count == 0 && capacity > 0 && state.atEndOfFile) {
        state.atEndOfFile(state, path);
    }
    return static_cast<std::int64_t>(count);
}

void closeReadFile(FileHandle file) {
    std::string& path = state.openPaths.at(static_cast<std::size_t>(file) - 1);
    if (path.rfind("spool ", 0) == 0) {
        state.files.erase(path);
    }
    // The slot is emptied rather than erased, since erasing it would shift the position of every
    // later handle.
    path.clear();
}

bool isFileRead(const WrittenFile& written, FileHandle file) {
    const std::string& path = state.openPaths.at(static_cast<std::size_t>(file) - 1);
    return !path.empty() && fakePathOf(written) == path;
}

std::int32_t openRows(const ArgChar* path, WrittenFile* file) { return openFake(path, file); }

std::int32_t emptyRows(WrittenFile& file) {
    // Streams have no content to empty, so they are left alone and still succeed.
    if (file.kind == FileKind::regular) {
        state.files[fakePathOf(file)].clear();
        file.goodLength = 0;
    }
    return 0;
}

std::int32_t writeRows(WrittenFile& file, const char* text, std::size_t size) {
    const std::string& path = fakePathOf(file);
    // On an error neither the content nor goodLength changes; a closed path gives 9 (EBADF) ahead
    // of any scripted error.
    if (const std::int32_t error = writeErrorOf(path); error != 0 || path.empty()) {
        return path.empty() ? 9 : error;
    }
    state.files[path].append(text, size);
    file.goodLength = state.files[path].size();
    return 0;
}

std::int32_t openReplaced(const ArgChar* path, WrittenFile* file) { return openFake(path, file); }

std::int32_t replaceWhole(const WrittenFile& file, const char* text, std::size_t size) {
    // Counts failed attempts as well.
    ++state.replaceCalls;
    const std::string& path = fakePathOf(file);
    if (const std::int32_t error = writeErrorOf(path); error != 0 || path.empty()) {
        return path.empty() ? 9 : error;
    }
    state.files[path].assign(text, size);
    return 0;
}

bool sameWrittenFile(const WrittenFile& first, const WrittenFile& second) {
    return first.index != 0 && first.volume == second.volume && first.index == second.index;
}

bool isStandardOutput(const WrittenFile& file) {
    // openPaths holds canonical paths, so standardOutputPath must be set in that form. The empty
    // check keeps a closed file, whose path is "", from matching when no output file is set.
    return !state.standardOutputPath.empty() && fakePathOf(file) == state.standardOutputPath;
}

void closeWritten(WrittenFile& file) {
    // Zeroing the handle below makes a second close do nothing.
    if (file.handle != 0) {
        state.openPaths.at(static_cast<std::size_t>(file.handle) - 1).clear();
    }
    file.handle = 0;
}
