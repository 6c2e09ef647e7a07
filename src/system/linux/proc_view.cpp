// Opening and closing a view of one /proc root.
#include "system/linux/proc_view.h"

#include <unistd.h>

#include "system/linux/memory_reads.h"

// Opens the file cache on root and, only if that succeeds, sets the page size and the family's
// starting state before checkSwap runs.
bool openProcView(ProcView& view, const char* root) {
    if (!openCache(view.files, root)) {
        return false;
    }
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf returns -1 on failure, which the cast would turn into a huge size.
    view.memory.pageSize = pageSize > 0 ? static_cast<std::uint64_t>(pageSize) : 4096U;
    view.family.processEstimate = 0;
    view.family.usedChildrenLists = false;
    view.family.checkedChildrenLists = false;
    checkSwap(view);
    return true;
}

void closeProcView(ProcView& view) { closeCache(view.files); }
