// A process's threads and each thread's children list, read from a view of /proc as the family
// walk needs them: through the view's kept descriptors, and each children list until it can be
// trusted.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system/linux/proc/proc_view.h"

// The most bytes of a children list read; a list that fills them may be longer, and is left to
// the scan.
constexpr std::size_t listCapacity = 32768;

// How a children list read went: settled (it holds every child that lived through the reads),
// vanished (its thread has gone), or unsettled (its reads kept differing, or it filled the
// buffer).
enum class ListRead { settled, vanished, unsettled };

// An order-free summary of a set of thread ids: equal summaries mean, in practice, equal sets.
struct ThreadSet {
    std::uint64_t count;
    std::uint64_t sum;
    std::uint64_t squares;
};

bool operator==(const ThreadSet& a, const ThreadSet& b);

// A process's threads as listed: their ids (into ids, unless it is null), their number, whether
// there were more than threadsMost, and their summary.
struct ThreadListing {
    ProcessId* ids;
    std::size_t count;
    bool full;
    ThreadSet set;
};

// Adds one thread to the ThreadListing at context; an IdVisitor for listNumericEntries.
void noteThread(void* context, ProcessId threadId);

// Lists owner's threads, through its kept task folder (rewound: one call where an open and a
// close are two) or a fresh open. False when the folder cannot be read: the process has gone.
bool listThreads(ProcView& view, ProcessId owner, ThreadListing& listing);

// Reads one thread's children list into text, through its kept file or a fresh open. Every
// thread's list stays open while the budget allows. A list whose thread ended reads empty: the
// thread's children went to the main thread, whose list is read last (see readListsOf in
// family_walk.cpp). text holds listCapacity bytes. With once, the list is read a single time,
// which is enough for the tool's own list; otherwise until two reads agree.
ListRead readThreadList(ProcView& view, ProcessId owner, ProcessId thread, bool once, char* text,
                        long* size);
