// A scripted stand-in for the OS layer: a process table, a clock moved by pauses, captured output.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "system/system.h"

struct FakeProcess {
    ProcessId id = 0;
    ProcessId parentId = 0;
    std::uint64_t privateBytes = 0;
    bool readable = true;  // false: it cannot be opened or read (gone, or no access)
};

struct FakeSystem {
    std::vector<FakeProcess> processes;
    ProcessId selfId = 1;

    // The launch.
    std::int32_t startError = 0;
    ProcessId startedId = 4242;
    std::string startedCommandLine;
    int closeCalls = 0;

    // Every call into the layer, in order, by name ("walk", "pause", "clock", ...).
    std::vector<std::string> calls;
    std::vector<std::uint64_t> pauses;

    // clockSeconds() = clockStart + whole seconds of all pauses + clockShift.
    std::int64_t clockStart = 1000;
    std::uint64_t pausedMilliseconds = 0;
    std::int64_t clockShift = 0;

    // Runs before each walk, with the number of walks so far: lets a test change the processes
    // between samples.
    std::function<void(FakeSystem&, int)> beforeWalk;
    int walks = 0;

    std::string output;

    // Names by process id; an id without one is named "".
    std::map<ProcessId, std::string> names;

    // Attaching: the error to return (0 succeeds) and the ids asked for.
    std::int32_t attachError = 0;
    std::vector<ProcessId> attachedIds;

    // calendarMilliseconds() = calendarStart + all pauses; clockMilliseconds() follows
    // clockSeconds() in milliseconds.
    std::int64_t calendarStart = 1796769667123;  // 2026-12-08T22:41:07.123Z

    // Files: their content by path. createErrors fails a path's creation with a code; paths in
    // one group of aliases name the same file.
    std::map<std::string, std::string> files;
    std::map<std::string, std::int32_t> createErrors;
    std::vector<std::vector<std::string>> aliases;
    std::vector<std::string> openPaths;  // by handle - 1; "" once closed
    std::map<FileHandle, std::size_t> readOffsets;  // where each file opened for reading is
    int replaceCalls = 0;
};

FakeSystem& fakeSystem();

// Forgets everything, for the next test.
void resetFake();

// The path the fake's files go by: the first of its aliases group, or itself.
std::string canonicalPath(const std::string& path);

// The fake's process handle for a pid.
ProcessHandle fakeHandle(ProcessId id);
