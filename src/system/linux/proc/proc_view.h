// A view of one /proc root with everything the sampler keeps about it between samples: the
// descriptor cache, what the memory reads learnt, and the walk's fixed tables. The tool has one,
// on /proc; a test opens its own on a fixture folder. Large: give it static or heap storage.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system/linux/proc/descriptor_cache.h"
#include "system/linux/proc/visited_set.h"

// What the memory reads learnt about the machine.
struct MemoryReading {
    std::uint64_t pageSize;
    bool swapInUse;    // status is read while a swap area exists; statm otherwise
    bool swapChecked;  // whether swapInUse was read yet: the first read of memory reads it
    char nameScratch[16];
};

constexpr std::size_t threadsMost = 8192;  // threads of one process a walk can list
constexpr std::size_t queueMost = 8192;    // processes a whole-tree walk can hold
constexpr std::size_t scanBatch = 1024;    // ids the scan lists before it reads them

// The walk's tables, and what it learnt.
struct FamilyTables {
    VisitedSet visited;
    ProcessId threads[threadsMost];
    ProcessId queue[queueMost];
    ProcessId scanIds[scanBatch];
    std::uint64_t processEstimate;  // processes on the machine, from the last scan; 0 unknown
    bool usedChildrenLists;         // which walk ran last: the lists, or the scan
    bool checkedChildrenLists;
    bool hasChildrenLists;
};

struct ProcView {
    DescriptorCache files;
    MemoryReading memory;
    FamilyTables family;
};

// Opens a view on root. False when root cannot be read.
bool openProcView(ProcView& view, const char* root);
void closeProcView(ProcView& view);
