// The fake OS layer linked into unit tests in place of the real one.
#include "fake/fake_system.h"

#include <algorithm>

namespace {

FakeSystem state;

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
    state = FakeSystem{};
}

ProcessHandle fakeHandle(ProcessId id) { return static_cast<ProcessHandle>(id) + 0x10000; }

std::int32_t startProcess(ArgChar* commandLine, LaunchedProcess* launched) {
    state.calls.emplace_back("start");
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

void walkProcesses(ProcessId /*targetId*/, ChildScope /*scope*/, ProcessVisitor visit,
                   void* context) {
    state.calls.emplace_back("walk");
    if (state.beforeWalk) {
        state.beforeWalk(state, state.walks);
    }
    ++state.walks;
    for (const FakeProcess& process : state.processes) {
        visit(context, process.id, process.parentId);
    }
}

std::uint64_t privateBytesOf(ProcessId id) {
    for (const FakeProcess& process : state.processes) {
        if (process.id == id) {
            return process.readable ? process.privateBytes : 0;
        }
    }
    return 0;
}

void pauseMilliseconds(std::uint64_t milliseconds) {
    state.calls.emplace_back("pause");
    state.pauses.push_back(milliseconds);
    state.pausedMilliseconds += milliseconds;
}

std::int64_t clockSeconds() {
    state.calls.emplace_back("clock");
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

std::int32_t createFile(const ArgChar* path, FileHandle* file) {
    const std::string name = canonicalPath(narrow(path));
    const auto error = state.createErrors.find(name);
    if (error != state.createErrors.end()) {
        return error->second;
    }
    state.files[name].clear();
    state.openPaths.push_back(name);
    *file = static_cast<FileHandle>(state.openPaths.size());
    return 0;
}

std::int32_t openFileForReading(const ArgChar* path, FileHandle* file) {
    const std::string name = canonicalPath(narrow(path));
    if (state.files.count(name) == 0) {
        return 2;  // ENOENT
    }
    state.openPaths.push_back(name);
    *file = static_cast<FileHandle>(state.openPaths.size());
    state.readOffsets[*file] = 0;
    return 0;
}

std::int64_t readFileChunk(FileHandle file, char* buffer, std::size_t capacity) {
    const std::string& path = state.openPaths.at(static_cast<std::size_t>(file) - 1);
    if (path.empty()) {
        return -1;
    }
    const std::string& text = state.files[path];
    std::size_t& offset = state.readOffsets[file];
    const std::size_t count = std::min(capacity, text.size() - std::min(offset, text.size()));
    text.copy(buffer, count, offset);
    offset += count;
    return static_cast<std::int64_t>(count);
}

bool writeFile(FileHandle file, const char* text, std::size_t size) {
    const std::string& path = state.openPaths.at(static_cast<std::size_t>(file) - 1);
    if (path.empty()) {
        return false;
    }
    state.files[path].append(text, size);
    return true;
}

void closeFile(FileHandle file) { state.openPaths.at(static_cast<std::size_t>(file) - 1).clear(); }

bool sameFile(FileHandle first, FileHandle second) {
    const std::string& a = state.openPaths.at(static_cast<std::size_t>(first) - 1);
    return !a.empty() && a == state.openPaths.at(static_cast<std::size_t>(second) - 1);
}

std::int32_t replaceFile(const ArgChar* path, const char* text, std::size_t size) {
    ++state.replaceCalls;
    state.files[canonicalPath(narrow(path))].assign(text, size);
    return 0;
}
