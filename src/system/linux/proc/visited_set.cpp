// The set of processes one walk has visited.
#include "system/linux/proc/visited_set.h"

// Probes linearly from an id's low bits, taking a slot stamped with another generation as free; a
// zero-filled set needs clearVisited first, or a probe finds no free slot.
void clearVisited(VisitedSet& set) {
    ++set.generation;
    set.count = 0;
}

Insert insertVisited(VisitedSet& set, ProcessId id) {
    // Tested before the lookup, so at 8192 entries even an id already present gets full; the free
    // half ends every probe.
    if (set.count >= visitedCapacity / 2) {
        return Insert::full;
    }
    std::size_t slot = id & (visitedCapacity - 1);
    while (set.slots[slot].generation == set.generation) {
        if (set.slots[slot].id == id) {
            return Insert::present;
        }
        slot = (slot + 1) & (visitedCapacity - 1);
    }
    set.slots[slot] = {id, set.generation};
    ++set.count;
    return Insert::added;
}

bool containsVisited(const VisitedSet& set, ProcessId id) {
    std::size_t slot = id & (visitedCapacity - 1);
    while (set.slots[slot].generation == set.generation) {
        if (set.slots[slot].id == id) {
            return true;
        }
        slot = (slot + 1) & (visitedCapacity - 1);
    }
    return false;
}
