// The walk over the target's family through the kernel's children lists.
#include "system/linux/family_walk.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "system/linux/memory_reads.h"
#include "system/linux/proc_reads.h"
#include "system/linux/proc_text.h"

namespace {

constexpr std::size_t listCapacity = 32768;
constexpr int listAttempts = 4;
constexpr int ownListRounds = 4;  // whole-tree walk: reads of the tool's list before the scan

// Reads the list at fd again over text, which holds the previous read of previousSize bytes, in
// small pieces, so that only one list-sized buffer is needed. Returns the size read, or -1, and
// whether the new read equals the previous one.
long rereadList(int fd, char* text, long previousSize, bool* same) {
    char piece[4096];
    std::size_t got = 0;
    *same = true;
    while (got < listCapacity) {
        const std::size_t want = std::min(sizeof piece, listCapacity - got);
        const ssize_t n = preadWhole(fd, piece, want, static_cast<off_t>(got));
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        const auto size = static_cast<std::size_t>(n);
        if (*same && (static_cast<long>(got + size) > previousSize ||
                      std::memcmp(text + got, piece, size) != 0)) {
            *same = false;
        }
        std::memcpy(text + got, piece, size);
        got += size;
        if (pagedReadEnded(want, size)) {
            break;
        }
    }
    if (static_cast<long>(got) != previousSize) {
        *same = false;
    }
    return static_cast<long>(got);
}

// Reads a children list until two reads in a row agree. The kernel builds the list by position
// when the entry it stopped at has gone, so a sibling that ends mid-read can hide a child that
// lives on; such a read differs from the next one, because the ended sibling is in it and not in
// the next. Two equal reads therefore hold every child that lived through them.
// An empty read needs no second one: the kernel finds the first child under its lock, so an
// empty list is the state of one instant, not a list that lost an entry on the way.
enum class ListRead { settled, vanished, unsettled };
ListRead readSettledListAt(int fd, char* text, long* size) {
    ListRead outcome = ListRead::unsettled;
    long previous = readPagedAt(fd, text, listCapacity);
    if (previous == 0) {
        *size = 0;
        return ListRead::settled;
    }
    for (int attempt = 1; attempt < listAttempts && previous >= 0; ++attempt) {
        if (static_cast<std::size_t>(previous) == listCapacity) {
            break;  // may be longer than the buffer: let the scan count exactly
        }
        bool same = false;
        const long current = rereadList(fd, text, previous, &same);
        if (current >= 0 && same) {
            *size = current;
            outcome = ListRead::settled;
            break;
        }
        previous = current;
    }
    if (previous < 0) {
        outcome = ListRead::vanished;
    }
    return outcome;
}

// The tool's own list needs one read: its children leave it only when the tool reaps them, which
// it does after reading, never during; additions go to the end and cannot hide an entry.
ListRead readListOnceAt(int fd, char* text, long* size) {
    const long read = readPagedAt(fd, text, listCapacity);
    if (read < 0) {
        return ListRead::vanished;
    }
    if (static_cast<std::size_t>(read) == listCapacity) {
        return ListRead::unsettled;
    }
    *size = read;
    return ListRead::settled;
}

// An order-free summary of a set of thread ids: equal summaries mean, in practice, equal sets.
struct ThreadSet {
    std::uint64_t count;
    std::uint64_t sum;
    std::uint64_t squares;
};

bool operator==(const ThreadSet& a, const ThreadSet& b) {
    return a.count == b.count && a.sum == b.sum && a.squares == b.squares;
}

struct ThreadListing {
    ProcessId* ids;
    std::size_t count;
    bool full;
    ThreadSet set;
};

void noteThread(void* context, ProcessId threadId) {
    auto* listing = static_cast<ThreadListing*>(context);
    if (listing->count == threadsMost) {
        listing->full = true;
        return;
    }
    if (listing->ids != nullptr) {
        listing->ids[listing->count] = threadId;
    }
    ++listing->count;
    listing->set.count += 1;
    listing->set.sum += threadId;
    listing->set.squares += std::uint64_t{threadId} * threadId;
}

// Lists owner's threads, through its kept task folder (rewound: one call where an open and a
// close are two) or a fresh open. False when the folder cannot be read: the process has gone.
bool listThreads(ProcView& view, ProcessId owner, ThreadListing& listing) {
    DescriptorCache& files = view.files;
    KeptFile* kept = findKept(files, owner, KeptKind::taskFolder);
    if (kept != nullptr && kept->fd >= 0) {
        if (lseek(kept->fd, 0, SEEK_SET) == 0 &&
            listNumericEntries(kept->fd, noteThread, &listing)) {
            return true;
        }
        closeKept(files, kept);  // its process has gone: the id is looked up afresh
        listing.count = 0;
        listing.full = false;
        listing.set = {};
    }
    ProcPath path;
    if (!processPath(path, owner, "task")) {
        return false;
    }
    const int fd = openInRoot(files, path.text, O_DIRECTORY);
    if (fd < 0) {
        return false;
    }
    const bool listed = listNumericEntries(fd, noteThread, &listing);
    if (!listed || !holdFile(files, entryFor(files, owner, KeptKind::taskFolder), fd)) {
        close(fd);
    }
    return listed;
}

// Reads one thread's children list into text, through its kept file or a fresh open. Every
// thread's list stays open while the budget allows. A list whose thread ended reads empty: the
// thread's children went to the main thread, whose list is read last (see readListsOf).
ListRead readThreadList(ProcView& view, ProcessId owner, ProcessId thread, bool once, char* text,
                        long* size) {
    DescriptorCache& files = view.files;
    const auto read = [&](int fd) {
        return once ? readListOnceAt(fd, text, size) : readSettledListAt(fd, text, size);
    };
    KeptFile* kept = findKept(files, thread, KeptKind::childrenList);
    if (kept != nullptr && kept->fd >= 0) {
        if (kept->owner == owner) {
            const ListRead outcome = read(kept->fd);
            if (outcome != ListRead::vanished) {
                return outcome;
            }
        }
        closeKept(files, kept);
    }
    ProcPath path;
    if (!threadPath(path, owner, thread, "children")) {
        return ListRead::unsettled;
    }
    const int fd = openInRoot(files, path.text);
    if (fd < 0) {
        return ListRead::vanished;
    }
    const ListRead outcome = read(fd);
    kept = entryFor(files, thread, KeptKind::childrenList);
    if (outcome == ListRead::vanished || !holdFile(files, kept, fd)) {
        close(fd);
    } else {
        kept->owner = owner;
    }
    return outcome;
}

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
