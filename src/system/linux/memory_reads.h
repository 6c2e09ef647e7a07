// The private bytes and the command name of one process, read through kept memory files.
// statm is read while no swap area exists (its resident minus shared pages are RssAnon, and
// VmSwap is 0), status otherwise (RssAnon + VmSwap).
#pragma once

#include <cstdint>

#include "system/linux/proc/proc_view.h"

// Reads the root's swaps once more and chooses the file the samples read. Called as each walk
// starts, so that a swap area added during a run is seen at the next sample.
void checkSwap(ProcView& view);

// Private bytes of process id, 0 when it cannot be read: it ended (*unreadable, when given, 0),
// or its memory file may not be opened (*unreadable the errno: EACCES, EPERM). The memory file
// stays open from one sample to the next while the descriptor budget allows; a process whose
// main thread has ended is read through one of its other threads.
std::uint64_t samplePrivateBytes(ProcView& view, ProcessId id, std::int32_t* unreadable = nullptr);

// The same value read through a fresh open of the file named, kept nowhere: for tests, which
// compare the two files and the kept reads with fresh ones.
enum class MemoryFile { status, statm };
std::uint64_t readPrivateBytes(ProcView& view, ProcessId id, MemoryFile file);

// The command name of process id (what its comm file shows), "" when unknown. Read once with
// the process's kept memory file and again only after the process has run another program.
// Valid until the next walk starts.
const char* sampledNameOf(ProcView& view, ProcessId id);
