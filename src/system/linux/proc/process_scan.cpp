// The full scan of every process under the root.
#include "system/linux/proc/process_scan.h"

#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include "system/linux/proc/proc_reads.h"
#include "system/linux/proc/proc_text.h"

namespace {

// A stat file is one line: once its '\n' is in, the read is complete.
bool endsLine(const char* text, std::size_t size) { return size > 0 && text[size - 1] == '\n'; }

// Lists up to scanBatch numeric entries of the root from position on into ids. Returns how many,
// or -1 when the root cannot be listed; position moves past the last one taken, and done says
// whether the listing reached its end.
long listBatch(ProcView& view, off_t* position, bool* done) {
    const int folder = openInRoot(view.files, ".", O_DIRECTORY);
    if (folder < 0) {
        return -1;
    }
    if (*position != 0 && lseek(folder, *position, SEEK_SET) < 0) {
        close(folder);
        return -1;
    }
    std::size_t count = 0;
    *done = false;
    alignas(dirent64) char buffer[16384];
    while (!*done && count < scanBatch) {
        const ssize_t n = getdents64(folder, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            *done = true;
            break;
        }
        for (ssize_t offset = 0; offset < n && count < scanBatch;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            *position = entry->d_off;  // where the listing goes on after this entry
            ProcessId id = 0;
            if (numericEntryId(entry, &id)) {
                view.family.scanIds[count++] = id;
            }
        }
    }
    close(folder);
    return static_cast<long>(count);
}

}  // namespace

bool readParentId(ProcView& view, ProcessId id, ProcessId* parentId) {
    ProcPath path;
    if (!processPath(path, id, "stat")) {
        return false;
    }
    char text[1024];
    const long size = readFileInRoot(view.files, path.text, text, sizeof text, endsLine);
    return size > 0 && parseParentId(text, static_cast<std::size_t>(size), parentId);
}

void scanProcesses(ProcView& view, ProcessId targetId, ProcessId selfId, ProcessVisitor visit,
                   void* context, Reaper reap, bool skipVisited) {
    view.family.usedChildrenLists = false;
    off_t position = 0;
    std::uint64_t processes = 0;
    for (bool done = false; !done;) {
        const long count = listBatch(view, &position, &done);
        if (count < 0) {
            return;
        }
        processes += static_cast<std::uint64_t>(count);
        for (long i = 0; i < count; ++i) {
            const ProcessId id = view.family.scanIds[i];
            if (skipVisited && containsVisited(view.family.visited, id)) {
                continue;
            }
            ProcessId parentId = 0;
            if (!readParentId(view, id, &parentId)) {
                continue;  // ended while the scan ran
            }
            if (parentId == selfId && id != targetId) {
                if (reap != nullptr && reap(id)) {
                    continue;
                }
                parentId = targetId;  // adopted from the target's family, as in the lists' walk
            }
            visit(context, id, parentId);
        }
    }
    view.family.processEstimate = processes;
}
