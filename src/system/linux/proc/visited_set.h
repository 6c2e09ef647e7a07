// The set of processes one walk has visited, so that a process met twice (moved between two
// lists while they were read) counts once. Fixed storage: nothing to allocate or clear.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system/system.h"

// Open addressing with a generation stamp, so that a new walk starts with an empty set without
// touching the table. The id itself is the hash: the ids of one family are mostly close together,
// so a walk touches few pages of the table.
constexpr std::size_t visitedCapacity = 1U << 14U;

struct VisitedSlot {
    ProcessId id;
    std::uint32_t generation;
};

struct VisitedSet {
    VisitedSlot slots[visitedCapacity];
    std::uint32_t generation;
    std::size_t count;
};

void clearVisited(VisitedSet& set);

// full once the set holds half its capacity: the caller then falls back to the scan.
enum class Insert { added, present, full };
Insert insertVisited(VisitedSet& set, ProcessId id);

bool containsVisited(const VisitedSet& set, ProcessId id);
