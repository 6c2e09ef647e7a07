// The walk over the target's family through the kernel's children lists (read by thread_lists),
// and its hand-over to the full scan where the lists cannot be trusted.
#include "system/linux/family_walk.h"

#include <algorithm>
#include <cerrno>
#include <utility>

#include <unistd.h>

#include "system/linux/memory_reads.h"
#include "system/linux/proc/proc_reads.h"
#include "system/linux/proc/proc_text.h"
#include "system/linux/proc/thread_lists.h"

namespace {

constexpr int ownListRounds = 4;  // whole-tree walk: reads of the tool's list before the scan

struct FamilyWalk {
    ProcView& view;
    ProcessId targetId;
    ProcessId selfId;
    ChildScope scope;
    ProcessVisitor visit;
    void* context;
    Reaper reap;
    ProcessId listOwner;    // the process whose lists are read
    bool exact;             // false once the lists may have missed a process
    std::size_t queued;     // whole tree: processes found, whose lists are to be read
    std::size_t walked;     // whole tree: of those, the ones whose lists were read
    std::size_t listsRead;  // whole tree: the cost so far, against the scan's
    std::uint64_t listsAllowed;
};

void visitListedChild(void* context, ProcessId id) {
    auto* walk = static_cast<FamilyWalk*>(context);
    if (!walk->exact) {
        return;
    }
    const Insert inserted = insertVisited(walk->view.family.visited, id);
    if (inserted == Insert::full) {
        walk->exact = false;
        return;
    }
    if (inserted == Insert::present) {
        return;
    }
    const bool adopted = walk->listOwner == walk->selfId;
    if (adopted && walk->reap != nullptr && walk->reap(id)) {
        return;
    }
    if (walk->scope == ChildScope::all) {
        if (walk->queued == queueMost) {
            walk->exact = false;
            return;
        }
        walk->view.family.queue[walk->queued++] = id;
    }
    // An orphan this tool adopted was in the target's family (the tool starts nothing else), and
    // is reported as the target's child, as Windows keeps an orphan's parent id.
    walk->visit(walk->context, id, adopted ? walk->targetId : walk->listOwner);
}

// Reads id's stat file into text (kept open while the budget allows). Its size; 0 or less when
// it could not be read.
long readKeptStat(ProcView& view, ProcessId id, char (&text)[1024]) {
    DescriptorCache& files = view.files;
    long size = -1;
    KeptFile* kept = findKept(files, id, KeptKind::processStat);
    if (kept != nullptr && kept->fd >= 0) {
        size = readAllAt(kept->fd, text, sizeof text);
        if (size <= 0) {
            closeKept(files, kept);
        }
    }
    if (size <= 0) {
        ProcPath path;
        const int fd = processPath(path, id, "stat") ? openInRoot(files, path.text) : -1;
        if (fd < 0) {
            return -1;
        }
        size = readAllAt(fd, text, sizeof text);
        if (size <= 0 || !holdFile(files, entryFor(files, id, KeptKind::processStat), fd)) {
            close(fd);
        }
    }
    return size;
}

// Whether owner's main thread is running on, neither exiting nor ended, read from its stat file.
bool leaderRunsOn(ProcView& view, ProcessId owner) {
    char text[1024];
    const long size = readKeptStat(view, owner, text);
    bool runningOn = false;
    return size > 0 && parseRunningOn(text, static_cast<std::size_t>(size), &runningOn) &&
           runningOn;
}

// The target's own parent: this tool for a launched target, whoever started a watched one (0 when
// it cannot be read).
ProcessId parentOf(ProcView& view, ProcessId id) {
    char text[1024];
    const long size = readKeptStat(view, id, text);
    ProcessId parentId = 0;
    return size > 0 && parseParentId(text, static_cast<std::size_t>(size), &parentId) ? parentId
                                                                                      : 0;
}

// Reads the children lists of every thread of owner and visits the children. False when owner
// has gone (its children have passed to this tool, whose list is read later).
bool readListsOf(FamilyWalk& walk, ProcessId owner) {
    ProcView& view = walk.view;
    walk.listOwner = owner;
    ThreadListing listing{view.family.threads, 0, false, {}};
    const bool own = owner == walk.selfId;
    if (own) {
        // The tool runs on one thread, so its own children are all in that thread's list.
        noteThread(&listing, owner);
    } else if (!listThreads(view, owner, listing)) {
        return false;
    }
    if (listing.full) {
        walk.exact = false;
        return true;
    }
    // The main thread's list is read last; see below.
    ProcessId* threads = view.family.threads;
    ProcessId* const leader = std::find(threads, threads + listing.count, owner);
    if (leader != threads + listing.count) {
        std::swap(*leader, threads[listing.count - 1]);
    }
    char text[listCapacity];
    for (std::size_t i = 0; i < listing.count && walk.exact; ++i) {
        long size = 0;
        // Read one at a time and visited at once, so that no descriptor is held meanwhile.
        if (readThreadList(view, owner, threads[i], own, text, &size) != ListRead::settled) {
            // A thread that ended hands its children to another thread, maybe one already read.
            walk.exact = false;
            return true;
        }
        ++walk.listsRead;
        parseIdList(text, static_cast<std::size_t>(size), visitListedChild, &walk);
    }
    if (walk.exact && listing.count > 1 && !leaderRunsOn(view, owner)) {
        // A thread that ends hands its children to the first thread of its process that is not
        // ending itself: the main thread, whose list was read last, while it runs on, so nothing
        // moved past the reads. Otherwise the child may have moved to a thread read already; that
        // thread is then missing from a second look at the threads.
        ThreadListing after{nullptr, 0, false, {}};
        if (!listThreads(view, owner, after) || !(after.set == listing.set)) {
            walk.exact = false;
        }
    }
    return true;
}

// Whether the root provides children lists, checked once per view.
bool hasChildrenLists(ProcView& view, ProcessId selfId) {
    FamilyTables& family = view.family;
    if (!family.checkedChildrenLists) {
        ProcPath path;
        int fd = -1;
        if (threadPath(path, selfId, selfId, "children")) {
            fd = openInRoot(view.files, path.text);
        }
        family.hasChildrenLists = fd >= 0;
        family.checkedChildrenLists = fd >= 0 || (errno != EMFILE && errno != ENFILE);
        if (fd >= 0) {
            close(fd);
        }
    }
    return family.hasChildrenLists;
}

// What one scan would cost, in files read: the processes on the machine, as the last scan
// counted them, or as many as the machine has threads (an upper bound) before any scan.
std::uint64_t scanCost(ProcView& view) {
    if (view.family.processEstimate == 0) {
        char text[128];
        const long size = readFileInRoot(view.files, "loadavg", text, sizeof text);
        std::uint64_t threads = 0;
        view.family.processEstimate =
            size > 0 && parseThreadTotal(text, static_cast<std::size_t>(size), &threads)
                ? threads
                : UINT64_MAX;
    }
    return view.family.processEstimate;
}

// The whole tree: the descendants' lists, breadth first, while they cost less than a scan.
bool walkDescendants(FamilyWalk& walk) {
    for (; walk.walked < walk.queued && walk.exact; ++walk.walked) {
        if (walk.listsRead > walk.listsAllowed) {
            return false;
        }
        readListsOf(walk, walk.view.family.queue[walk.walked]);
    }
    return walk.exact;
}

bool walkChildrenLists(FamilyWalk& walk) {
    VisitedSet& visited = walk.view.family.visited;
    clearVisited(visited);
    insertVisited(visited, walk.targetId);
    insertVisited(visited, walk.selfId);
    // The target first, then the tool: a child moved from the target to the tool between the
    // two is then in both lists, and counts once, instead of in neither.
    readListsOf(walk, walk.targetId);
    if (walk.scope == ChildScope::direct) {
        return walk.exact && readListsOf(walk, walk.selfId) && walk.exact;
    }
    if (!walkDescendants(walk)) {
        return false;
    }
    // A descendant that ended during the walk passed its children to this tool; they and their
    // descendants are walked in turn, until the tool's list has nothing new.
    for (int round = 0; round < ownListRounds; ++round) {
        const std::size_t before = walk.queued;
        readListsOf(walk, walk.selfId);
        if (!walkDescendants(walk)) {
            return false;
        }
        if (walk.queued == before) {
            return true;
        }
    }
    return false;
}

}  // namespace

void beginWalk(ProcView& view) {
    beginCacheWalk(view.files);
    checkSwap(view);
}

void walkFamily(ProcView& view, ProcessId targetId, ProcessId selfId, ChildScope scope,
                ProcessVisitor visit, void* context, Reaper reap) {
    beginWalk(view);
    const bool listed = hasChildrenLists(view, selfId);
    if (listed) {
        FamilyWalk walk{view,     targetId, selfId, scope, visit, context, reap,
                        targetId, true,     0,      0,     0,     0};
        if (scope == ChildScope::all) {
            walk.listsAllowed = scanCost(view);
        }
        visit(context, targetId, parentOf(view, targetId));
        if (walkChildrenLists(walk)) {
            view.family.usedChildrenLists = true;
            return;
        }
        // The scan takes over, and skips what the lists visited already.
    }
    scanProcesses(view, targetId, selfId, visit, context, reap, listed);
}

bool lastWalkUsedChildrenLists(const ProcView& view) { return view.family.usedChildrenLists; }
