// The operating-system services the tool relies on. Each OS has one implementation, chosen by the
// build; unit tests link a fake in its place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "settings/settings.h"

using ProcessId = std::uint32_t;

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

ProcessId processIdOf(ProcessHandle process);
ProcessId currentProcessId();

// Called once for each process a walk finds, with its parent's id.
using ProcessVisitor = void (*)(void* context, ProcessId id, ProcessId parentId);

// Visits every process that is targetId, whose parent is targetId, or whose parent is this tool.
// Others may be visited too (a walk may list the whole system); none is visited twice in one walk.
// It allocates nothing.
void walkProcesses(ProcessId targetId, ProcessVisitor visit, void* context);

// The private bytes of one process, or 0 when it cannot be opened or read (it ended, no access).
std::uint64_t privateBytesOf(ProcessId id);

// Suspends the calling thread for the whole pause, however long.
void pauseMilliseconds(std::uint64_t milliseconds);

// Whole seconds of a clock that never steps back and ignores changes of the system time.
std::int64_t clockSeconds();

// Writes text to standard output at once, unbuffered, so that nothing printed is lost when the
// tool is interrupted.
void writeOutput(const char* text, std::size_t size);

// Writes an argument's text to standard output whole, as the console shows it.
void writeArgument(const ArgChar* text);
