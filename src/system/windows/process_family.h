// The target's family in one process snapshot of the Windows layer: the processes that descend
// from the target by parent id, with a guard against parent ids that Windows has given to a newer
// process. Plain logic over what the snapshot and the creation times say, so it is tested with
// made-up snapshots.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system/system.h"

// When a process was created, in any unit that grows with time (FILETIME's 100 ns on Windows).
constexpr std::int64_t unknownCreationTime = -1;

// How the family is gathered from a snapshot, which may be read several times.
struct FamilySource {
    // Reads the snapshot's first entry (first true) or the next one; false after the last.
    bool (*read)(void* context, bool first, ProcessId* id, ProcessId* parentId);
    // When id was created, or unknownCreationTime when it cannot be told (it cannot be opened).
    std::int64_t (*createdAt)(void* context, ProcessId id);
    // Called when the entry just read is taken into the family at index, before the next read.
    void (*taken)(void* context, std::size_t index);
    void* context;
};

// The entries taken from the last snapshot, in storage fixed at build time: gathering allocates
// nothing. A family of more than capacity processes is cut there (its later processes are not
// taken). Index 0 is the target.
struct ProcessFamily {
    static constexpr std::size_t capacity = 4096;
    static constexpr unsigned slotBits = 13;  // 2 * capacity slots, so probes stay short
    static constexpr std::size_t slotCount = std::size_t{1} << slotBits;

    std::size_t count = 0;
    ProcessId ids[capacity] = {};
    // The parent id to report: the snapshot's, or 0 when it names a process created after this
    // one (the id was reused after the real parent ended).
    ProcessId parentIds[capacity] = {};
    std::int64_t created[capacity] = {};
    // In the snapshot. The target is entered before it is found, and may have ended.
    bool listed[capacity] = {};
    // Descends from the target. The others named a family member as parent by a reused id.
    bool member[capacity] = {};
    std::uint32_t slotOf[capacity] = {};
    std::uint32_t slots[slotCount] = {};  // index + 1 of the entry whose id hashes here; 0: empty
};

// Takes from the source the target, the entries whose parent id is the target's (with
// ChildScope::all, whose parent id is any member's), and those of them whose parent id was
// reused, with parent id 0. Creation times are asked only of the target, of such entries, and of
// the target's parent.
void gatherFamily(ProcessFamily& family, ProcessId targetId, ChildScope scope,
                  const FamilySource& source);

// The index of id among the taken entries, or -1.
long findInFamily(const ProcessFamily& family, ProcessId id);

// Forgets every entry (when no snapshot could be taken).
void clearFamily(ProcessFamily& family);
