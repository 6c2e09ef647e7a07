// The closure over parent ids that picks a target's whole tree out of one walk's processes.
#include "monitor/descendants.h"

#include <algorithm>

std::size_t selectDescendants(std::uint32_t targetId, ProcessLink* links, std::size_t count,
                              std::uint32_t* queue, TakeProcess take, void* context) {
    // Sorted by parent, a process's children are one run found by binary search, so a deep
    // chain costs n log n rather than a pass over all processes per generation.
    std::sort(links, links + count, [](const ProcessLink& a, const ProcessLink& b) {
        return a.parentId != b.parentId ? a.parentId < b.parentId : a.id < b.id;
    });
    std::uint32_t targetParent = 0;
    for (std::size_t i = 0; i < count; ++i) {
        links[i].taken = 0;
        if (links[i].id == targetId) {
            targetParent = links[i].parentId;
            // The target is taken first; a link that names it again (a cycle) is not followed.
            links[i].taken = 1;
        }
    }
    take(context, targetId, targetParent);
    std::size_t queued = 0;
    queue[queued++] = targetId;
    for (std::size_t next = 0; next < queued; ++next) {
        const std::uint32_t parent = queue[next];
        const ProcessLink* first = std::lower_bound(
            links, links + count, parent,
            [](const ProcessLink& link, std::uint32_t id) { return link.parentId < id; });
        for (auto i = static_cast<std::size_t>(first - links);
             i < count && links[i].parentId == parent; ++i) {
            if (links[i].taken != 0) {
                continue;
            }
            links[i].taken = 1;
            take(context, links[i].id, links[i].parentId);
            queue[queued++] = links[i].id;
        }
    }
    return queued;
}
