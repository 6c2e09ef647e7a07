// The choice of a target's whole tree from the (id, parent id) pairs that one walk found.
#pragma once

#include <cstddef>
#include <cstdint>

struct ProcessLink {
    std::uint32_t id;
    std::uint32_t parentId;
    std::uint32_t taken;  // set while selecting: the process is already in the result
};

// Calls take(context, id, parentId) once for the target and once for every process that descends
// from it through the links, whatever their order. links is reordered and marked (the caller's
// storage; nothing is allocated); queue holds at least count + 1 ids. A cycle of parent ids (reused
// ids) ends the descent where it closes, and no process is taken twice. Returns how many were
// taken.
using TakeProcess = void (*)(void* context, std::uint32_t id, std::uint32_t parentId);
std::size_t selectDescendants(std::uint32_t targetId, ProcessLink* links, std::size_t count,
                              std::uint32_t* queue, TakeProcess take, void* context);
