// Opening and closing a view of one /proc root.
#include "system/linux/proc/proc_view.h"

#include <unistd.h>

bool openProcView(ProcView& view, const char* root) {
    if (!openCache(view.files, root)) {
        return false;
    }
    const long pageSize = sysconf(_SC_PAGESIZE);
    view.memory.pageSize = pageSize > 0 ? static_cast<std::uint64_t>(pageSize) : 4096U;
    view.family.processEstimate = 0;
    view.family.usedChildrenLists = false;
    view.family.checkedChildrenLists = false;
    // The memory reads look at the swap areas when they first read (and each walk again).
    view.memory.swapChecked = false;
    return true;
}

void closeProcView(ProcView& view) { closeCache(view.files); }
