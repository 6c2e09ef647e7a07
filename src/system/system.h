// The operating-system services the tool relies on. Each OS has one implementation, chosen by the
// build; unit tests link a fake in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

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
// False when the system's list of processes could not be read at all (a failed Toolhelp
// snapshot): nothing was visited, which says nothing about the family.
bool walkProcesses(ProcessId targetId, ChildScope scope, ProcessVisitor visit, void* context);

// The short name of a process that the last walk visited (the executable's file name on Windows,
// the command name on Linux), as UTF-8; "" when unknown. Costs no system call in steady state.
// The text stays valid until the next walk.
const char* processNameOf(ProcessId id);

// Opens a running process to watch it, held so that its id cannot silently pass to another
// process while it is watched. Returns 0, or the system's error code (nothing to close then).
// closeProcess releases it; the process itself keeps running.
std::int32_t attachProcess(ProcessId id, LaunchedProcess* attached);

// The private bytes of one process, or 0 when it cannot be read. A process that has ended (or
// shows no memory, as a zombie) is a normal result: *unreadable, when given, is set to 0. One
// that exists but may not be read (no access) sets *unreadable to the system's error code:
// errno (EACCES, EPERM) on Linux, the Windows error code (ERROR_ACCESS_DENIED) on Windows.
std::uint64_t privateBytesOf(ProcessId id, std::int32_t* unreadable = nullptr);

// Suspends the calling thread for the whole pause, however long.
void pauseMilliseconds(std::uint64_t milliseconds);

// Whole seconds of a clock that never steps back and ignores changes of the system time.
std::int64_t clockSeconds();

// The same clock in milliseconds.
std::int64_t clockMilliseconds();

// The calendar time: milliseconds since 1970-01-01 00:00:00 UTC.
std::int64_t calendarMilliseconds();

// Files the tool writes.
// What a recording's file is, as the layer found it.
enum class FileKind : std::uint8_t {
    regular,
    // A FIFO, a device, a terminal or a socket: written in place, never cut back nor replaced.
    stream,
};

// A file that a recording writes, held from the option scan to the end of the run. Rows files
// stay open; a replaced file is held by its folder (Linux) or its full path (Windows), so that a
// rename of the folder or a change of directory does not lose it.
struct WrittenFile {
    FileHandle handle = 0;  // rows: the open file; replaced: the folder on Linux, 0 on Windows
    FileKind kind = FileKind::regular;
    bool created = false;  // the scan made it: it did not exist
    // The file's identity, to tell when two paths name one file.
    std::uint64_t volume = 0;
    std::uint64_t index = 0;
    // Rows into a regular file: its length up to the end of the last whole row written.
    std::uint64_t goodLength = 0;
    // Replaced: its name in the held folder (Linux), its full path (Windows).
    std::unique_ptr<ArgChar[]> name;
};

// Opens path to append rows to, creating it when missing but never emptying it (emptyRows does,
// once every option has been checked). A link is followed to its target, except a link that
// another user planted in a shared sticky folder (such as /tmp); a descriptor's link that leads
// to a pipe (/dev/fd/N on Linux) is opened as the system follows it, the pipe written in place.
// A FIFO without a reader fails at once instead of waiting for one. Returns 0, or the system's
// error code.
std::int32_t openRows(const ArgChar* path, WrittenFile* file);

// Empties a regular rows file; a stream is left as it is. Returns 0, or the system's error code.
std::int32_t emptyRows(WrittenFile& file);

// Files the tool reads: a recording to replay, and the spool that keeps a copy of one that
// arrives through a pipe.
// Opens a file the tool reads: 0, or the system error code. A folder is refused with the error
// that reading it gives (EISDIR on Linux; Windows refuses to open it, ERROR_ACCESS_DENIED).
std::int32_t openFileForReading(const ArgChar* path, FileHandle* file);

// The tool's standard input, as a handle of its own to read and close: 0, or the system's error
// code (standard input is closed).
std::int32_t openStandardInput(FileHandle* file);

// Where the next read of a regular file starts; -1 for one that cannot be read again from a
// place (a pipe, a FIFO, a terminal, a device, a socket).
std::int64_t readPosition(FileHandle file);

// Moves the next read to offset: 0, or the system's error code.
std::int32_t seekReadFile(FileHandle file, std::uint64_t offset);

// Makes a new temporary file to write and read back, private to the user and gone once closed
// (unnamed where the system allows, else removed at once): in TMPDIR or /tmp on Linux, in the
// user's temporary folder on Windows. 0, or the system's error code.
std::int32_t openSpoolFile(FileHandle* file);

// Appends size bytes to a spool file: 0, or the system's error code.
std::int32_t writeSpoolFile(FileHandle file, const char* text, std::size_t size);

// Reads up to capacity bytes from the file's current place: the count read, 0 at its end, -1 on
// an error.
std::int64_t readFileChunk(FileHandle file, char* buffer, std::size_t capacity);

void closeReadFile(FileHandle file);

// Appends text whole or not at all: after a failed or short write a regular file is cut back to
// its last whole row. A reader of a pipe that went away is a failure, never a signal that ends
// the tool. Returns 0, or the system's error code.
std::int32_t writeRows(WrittenFile& file, const char* text, std::size_t size);

// Prepares path to be replaced whole at each write: follows links as openRows does, creates a
// missing file (empty), holds its folder and tries there that a temporary file can be made and
// removed. A file that exists but is not regular is left untouched and reported as a stream, held
// by nothing. Returns 0, or the system's error code.
std::int32_t openReplaced(const ArgChar* path, WrittenFile* file);

// Replaces the file's content with text: written to a new file of an unpredictable name made
// beside it (never through an existing name), then renamed over it, so that a reader sees the old
// content or the new, never a part. Only a regular file is replaced, or a missing one made again.
// Returns 0, or the system's error code.
std::int32_t replaceWhole(const WrittenFile& file, const char* text, std::size_t size);

// Whether two opened files, or one and the tool's standard output, are the same file.
bool sameWrittenFile(const WrittenFile& first, const WrittenFile& second);
bool isStandardOutput(const WrittenFile& file);
// Whether a file the tool writes is the file it reads through file (a recording it replays).
bool isFileRead(const WrittenFile& written, FileHandle file);

void closeWritten(WrittenFile& file);

// Writes text to standard output at once, unbuffered, so that nothing printed is lost when the
// tool is interrupted.
void writeOutput(const char* text, std::size_t size);

// Writes an argument's text to standard output whole, as the console shows it.
void writeArgument(const ArgChar* text);
