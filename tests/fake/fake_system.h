// A scripted stand-in for the OS layer: a process table, a clock moved by pauses, captured output.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "system/system.h"

struct FakeProcess {
    ProcessId id = 0;
    ProcessId parentId = 0;
    std::uint64_t privateBytes = 0;
    bool readable = true;  // false: it cannot be opened or read: gone, or (readError) no access
    std::int32_t readError = 0;  // with readable false: the system's error code that denied it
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
    // The walk fails (the system's list of processes could not be read) while this is set.
    bool walkFails = false;
    // Runs after each pause (a holder of a file may let go meanwhile).
    std::function<void(FakeSystem&)> afterPause;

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
    // one group of aliases name the same file. writeErrors fails every write of a path with a
    // code while it is set; specialFiles are devices or FIFOs; standardOutputPath is the file
    // that standard output goes to ("" for none of them).
    std::map<std::string, std::string> files;
    std::map<std::string, std::int32_t> createErrors;
    std::map<std::string, std::int32_t> writeErrors;
    std::set<std::string> specialFiles;
    std::string standardOutputPath;
    std::vector<std::vector<std::string>> aliases;
    std::vector<std::string> openPaths;  // by handle - 1; "" once closed
    std::map<FileHandle, std::size_t> readOffsets;  // where each file opened for reading is
    // Reading: how often each path was opened to read; folders (refused with EISDIR); a read
    // hands out at most readPiece bytes (0: all it is asked for), as a pipe may; atEndOfFile runs
    // whenever a read finds a file's end (a writer may append then). Standard input is the file
    // standardInputName, a stream, closed while missing. specialFiles are read as streams too.
    std::map<std::string, int> readOpens;
    std::set<std::string> directories;
    std::size_t readPiece = 0;
    std::function<void(FakeSystem&, const std::string& path)> atEndOfFile;
    // Spool files, named "spool 1", "spool 2" ... among the files while open, removed at their
    // close; spoolError fails their creation, spoolWriteError their writes.
    int spoolsMade = 0;
    std::int32_t spoolError = 0;
    std::int32_t spoolWriteError = 0;
    int replaceCalls = 0;
};

// The name standard input goes by among the fake's files.
inline const std::string standardInputName = "standard input";

FakeSystem& fakeSystem();

// Forgets everything, for the next test.
void resetFake();

// The path the fake's files go by: the first of its aliases group, or itself.
std::string canonicalPath(const std::string& path);

// The fake's process handle for a pid.
ProcessHandle fakeHandle(ProcessId id);
