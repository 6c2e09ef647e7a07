// The closure of a process snapshot over parent ids, guarded against reused parent ids.
#include "system/windows/process_family.h"

namespace {

std::uint32_t slotFor(ProcessId id) {
    // Fibonacci hashing: Windows ids are multiples of 4, and the product's top bits mix them.
    return static_cast<std::uint32_t>(id * 2654435761U) >> (32U - ProcessFamily::slotBits);
}

// Enters id at the next index, or returns -1 when the family is full.
long enter(ProcessFamily& family, ProcessId id, ProcessId parentId, std::int64_t created,
           bool member) {
    if (family.count == ProcessFamily::capacity) {
        return -1;
    }
    std::uint32_t slot = slotFor(id);
    while (family.slots[slot] != 0) {
        slot = (slot + 1) & (ProcessFamily::slotCount - 1);
    }
    const std::size_t index = family.count++;
    family.slots[slot] = static_cast<std::uint32_t>(index + 1);
    family.slotOf[index] = slot;
    family.ids[index] = id;
    family.parentIds[index] = parentId;
    family.created[index] = created;
    family.listed[index] = true;
    family.member[index] = member;
    return static_cast<long>(index);
}

// Whether a process created at parent is newer than one created at child: then the child's
// parent id belongs to a process that took it after the real parent had ended. Equal times (one
// clock tick) are a parent and its child; an unknown time gives no guard.
bool newerThan(std::int64_t parent, std::int64_t child) {
    return parent != unknownCreationTime && child != unknownCreationTime && parent > child;
}

}  // namespace

void clearFamily(ProcessFamily& family) {
    for (std::size_t i = 0; i < family.count; ++i) {
        family.slots[family.slotOf[i]] = 0;
    }
    family.count = 0;
}

long findInFamily(const ProcessFamily& family, ProcessId id) {
    std::uint32_t slot = slotFor(id);
    while (family.slots[slot] != 0) {
        const std::size_t index = family.slots[slot] - 1;
        if (family.ids[index] == id) {
            return static_cast<long>(index);
        }
        slot = (slot + 1) & (ProcessFamily::slotCount - 1);
    }
    return -1;
}

void gatherFamily(ProcessFamily& family, ProcessId targetId, ChildScope scope,
                  const FamilySource& source) {
    clearFamily(family);
    enter(family, targetId, 0, source.createdAt(source.context, targetId), true);
    family.listed[0] = false;

    // One pass finds the direct children. For the whole tree, passes repeat until one adds no
    // member: a child listed before its parent is taken by the pass after the parent's.
    bool grown = true;
    while (grown) {
        grown = false;
        ProcessId id = 0;
        ProcessId parentId = 0;
        for (bool more = source.read(source.context, true, &id, &parentId); more;
             more = source.read(source.context, false, &id, &parentId)) {
            if (id == targetId) {
                if (!family.listed[0]) {
                    family.listed[0] = true;
                    family.parentIds[0] = parentId;
                    source.taken(source.context, 0);
                }
                continue;
            }
            if (scope == ChildScope::direct ? parentId != targetId
                                            : parentId == id || parentId == 0) {
                continue;
            }
            const long parent = findInFamily(family, parentId);
            if (parent < 0 || !family.member[parent] || findInFamily(family, id) >= 0) {
                continue;
            }
            const std::int64_t created = source.createdAt(source.context, id);
            const bool reused = newerThan(family.created[parent], created);
            const long index = enter(family, id, reused ? 0 : parentId, created, !reused);
            if (index < 0) {
                break;
            }
            source.taken(source.context, static_cast<std::size_t>(index));
            grown = grown || !reused;
        }
        grown = grown && scope == ChildScope::all;
    }

    // The target's own parent id is reported too, under the same guard. It is a member only
    // when the ids form a cycle, which takes a reused id.
    const ProcessId targetParent = family.parentIds[0];
    if (family.listed[0] && targetParent != 0) {
        const long known = findInFamily(family, targetParent);
        const std::int64_t parentCreated =
            known >= 0 ? family.created[known] : source.createdAt(source.context, targetParent);
        if (newerThan(parentCreated, family.created[0])) {
            family.parentIds[0] = 0;
        }
    }
}
