// The operating-system services the tool relies on. Each OS has one implementation, chosen by the
// build; unit tests link a fake in its place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "settings/settings.h"

using ProcessId = std::uint32_t;

// A process as the launch returned it: a Windows HANDLE's bits, or a pid on Linux. 0 means none.
using ProcessHandle = std::intptr_t;

// A file the tool writes: a Windows HANDLE's bits, or a descriptor on Linux. 0 means none.
using FileHandle = std::intptr_t;

struct LaunchedProcess {
    ProcessHandle process = 0;
    ProcessHandle thread = 0;  // Windows only; 0 elsewhere
    ProcessId id = 0;
};

// Starts commandLine as a new process that shares the console, environment and current directory
// and inherits no other handle. The text may be written into. Returns 0, or the system's error
// code for the failure (nothing is left to close then).
std::int32_t startProcess(ArgChar* commandLine, LaunchedProcess* launched);

// Releases what startProcess handed out: the process handle, then the thread handle. The process
// itself keeps running.
void closeProcess(const LaunchedProcess& launched);

// The process's id; 0 once the layer knows that the id may belong to another process now (a
// watched process that has ended, on Linux).
ProcessId processIdOf(ProcessHandle process);
ProcessId currentProcessId();

// Called once for each process a walk finds, with its parent's id.
using ProcessVisitor = void (*)(void* context, ProcessId id, ProcessId parentId);

// Visits every process that is targetId or whose parent is targetId, with its parent's id; with
// ChildScope::all, every descendant of targetId too. Others may be visited as well (a walk may
// list the whole system); none is visited twice in one walk. It allocates nothing.
// A reported parent id is the process's parent in the target's family: the Linux layer reports an
// orphan that this tool adopted from the target's family as the target's child (Windows keeps an
// orphan's parent id); the Windows layer reports 0 for a parent id that now names a process
// created after the child (a reused id).
void walkProcesses(ProcessId targetId, ChildScope scope, ProcessVisitor visit, void* context);

// The short name of a process that the last walk visited (the executable's file name on Windows,
// the command name on Linux), as UTF-8; "" when unknown. Costs no system call in steady state.
// The text stays valid until the next walk.
const char* processNameOf(ProcessId id);

// Opens a running process to watch it, held so that its id cannot silently pass to another
// process while it is watched. Returns 0, or the system's error code (nothing to close then).
// closeProcess releases it; the process itself keeps running.
std::int32_t attachProcess(ProcessId id, LaunchedProcess* attached);

// The private bytes of one process, or 0 when it cannot be opened or read (it ended, no access).
std::uint64_t privateBytesOf(ProcessId id);

// Suspends the calling thread for the whole pause, however long.
void pauseMilliseconds(std::uint64_t milliseconds);

// Whole seconds of a clock that never steps back and ignores changes of the system time.
std::int64_t clockSeconds();

// The same clock in milliseconds.
std::int64_t clockMilliseconds();

// The calendar time: milliseconds since 1970-01-01 00:00:00 UTC.
std::int64_t calendarMilliseconds();

// Files the tool writes.
// Creates path for writing, or empties it when it exists. Returns 0, or the system's error code.
std::int32_t createFile(const ArgChar* path, FileHandle* file);

// Writes the whole text at the file's end and hands it to the OS at once (no buffering in the
// tool). False when it could not be written.
bool writeFile(FileHandle file, const char* text, std::size_t size);

void closeFile(FileHandle file);

// Whether two open files are the same file (however their paths were written).
bool sameFile(FileHandle first, FileHandle second);

// Opens a file the tool reads (a recording to replay): 0, or the system error code.
std::int32_t openFileForReading(const ArgChar* path, FileHandle* file);

// Reads up to capacity bytes from the file's current place: the count read, 0 at its end, -1 on
// an error.
std::int64_t readFileChunk(FileHandle file, char* buffer, std::size_t capacity);

// Replaces path's content with text atomically: written to a new file beside it, then renamed
// over it, so that a reader sees the old content or the new, never a part. Returns 0, or the
// system's error code.
std::int32_t replaceFile(const ArgChar* path, const char* text, std::size_t size);

// Writes text to standard output at once, unbuffered, so that nothing printed is lost when the
// tool is interrupted.
void writeOutput(const char* text, std::size_t size);

// Writes an argument's text to standard output whole, as the console shows it.
void writeArgument(const ArgChar* text);
