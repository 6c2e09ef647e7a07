// Readers of the Linux /proc files the tool samples. The /proc root is a parameter so that the
// parsing runs against small fixture folders in tests. Nothing here allocates. The root folder
// is opened once and kept, and files open relative to it; roots are distinguished by their text.
#pragma once

#include <cstddef>
#include <cstdint>

#include "monitor/system.h"

// Reads the whole file at path into buffer (at most capacity bytes), restarting on EINTR.
// Returns the size read, or -1 when the file cannot be opened or read. A result equal to
// capacity means the file may be longer.
long readWholeFile(const char* path, char* buffer, std::size_t capacity);

// RssAnon + VmSwap of a "status" file's text, in bytes; false when neither line is there (a
// zombie or a kernel thread has no memory lines).
bool parsePrivateBytes(const char* text, std::size_t size, std::uint64_t* bytes);

// The parent id of a "stat" file's text, read after the last ')' so that any command name parses.
bool parseParentId(const char* text, std::size_t size, ProcessId* parentId);

// Calls visit(context, id) for every decimal id in a space-separated list.
using IdVisitor = void (*)(void* context, ProcessId id);
void parseIdList(const char* text, std::size_t size, IdVisitor visit, void* context);

// Private bytes of process id under root, 0 when it cannot be read.
std::uint64_t readPrivateBytes(const char* root, ProcessId id);

// The same value as readPrivateBytes, for the sampling loop: the status file stays open from one
// sample to the next, so that a sample costs one read per process. A file whose process has gone
// is opened again by path; files that a whole walk did not read are closed as the next walk
// under the same root starts. At most 512 stay open, and never more than half of what the
// open-file limit leaves after 64; beyond that, a process's file is opened and closed each time.
std::uint64_t samplePrivateBytes(const char* root, ProcessId id);

// Parent id of process id under root; false when it cannot be read.
bool readParentId(const char* root, ProcessId id, ProcessId* parentId);

// Called for each adopted child (a child of self other than the target) before it is visited.
// Returns true when it reaped the child, which then is not visited.
using Reaper = bool (*)(ProcessId id);

// The walk behind walkProcesses, under root. It lists the children of every thread of the
// target and of self where the kernel provides those lists, and scans every process otherwise,
// or when a list does not settle or does not fit. The task folders of the target and of self,
// and their main threads' children lists, stay open from one walk to the next.
void walkProcessesUnder(const char* root, ProcessId targetId, ProcessId selfId,
                        ProcessVisitor visit, void* context, Reaper reap);

// The full scan alone, under root: every process is visited with its parent id, whether or not
// the kernel provides children lists. It is the walk's fallback; the benchmark and the
// allocation test call it to measure that path on its own.
void scanProcessesUnder(const char* root, ProcessId targetId, ProcessId selfId,
                        ProcessVisitor visit, void* context, Reaper reap);

// Which of the two walks ran last: true for the children lists, false for the full scan.
bool lastWalkUsedChildrenLists();
