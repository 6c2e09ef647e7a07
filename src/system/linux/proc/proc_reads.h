// Reading /proc files and folders into fixed buffers: paths built in place, restarting preads,
// folder listings. No state; nothing here allocates.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/types.h>

#include "system/linux/proc/proc_text.h"
#include "system/system.h"

// A path built in place: ids and names joined by '/', relative to a root folder. The longest,
// "id/task/id/children", takes 41 characters.
struct ProcPath {
    char text[64];
    std::size_t size;
};

// Starts the path with "id".
bool startPath(ProcPath& path, ProcessId id);
// Appends text as it is ("/status"), or "/id".
bool appendPath(ProcPath& path, const char* part);
bool appendPath(ProcPath& path, ProcessId id);

// "id/name" and "id/task/thread/name" in one call each.
bool processPath(ProcPath& path, ProcessId id, const char* name);
bool threadPath(ProcPath& path, ProcessId id, ProcessId thread, const char* name);

// pread, restarted when a signal interrupts it.
ssize_t preadWhole(int fd, void* buffer, std::size_t size, off_t offset);

// Reads from the start of fd until the end, a full buffer, or until done(buffer, size) holds.
// Returns the size read, or -1. A result equal to capacity means the file may be longer.
using ReadDone = bool (*)(const char* text, std::size_t size);
long readAllAt(int fd, char* buffer, std::size_t capacity, ReadDone done = nullptr);

// The same for a file the kernel generates a page at a time (a children list, a seq_file): a
// read that returns less than asked and less than a page less one entry reached the end, so no
// further read is needed to find it.
long readPagedAt(int fd, char* buffer, std::size_t capacity);

// Whether a read of a paged file that asked for want bytes and got got bytes reached the end.
bool pagedReadEnded(std::size_t want, std::size_t got);

// Reads the whole file at path into buffer (at most capacity bytes). Returns the size read, or
// -1 when the file cannot be opened or read.
long readWholeFile(const char* path, char* buffer, std::size_t capacity);

// The id a folder entry names; false for an entry whose name is not a number.
struct dirent64;
bool numericEntryId(const dirent64* entry, ProcessId* id);

// Calls visit for each numeric entry of the open folder fd, from where it stands. False when its
// first read fails: a kept folder whose process has gone. A read that leaves more room than the
// largest entry takes was the last (the kernel fills the buffer while entries remain), so no
// further read is needed to find the end.
bool listNumericEntries(int fd, IdVisitor visit, void* context);
