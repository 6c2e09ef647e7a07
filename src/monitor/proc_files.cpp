// Parsing of /proc status, stat and children files, and the walk over the target's family.
#include "monitor/proc_files.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// A path built in place: ids and names joined by '/', relative to the root folder. The longest,
// "id/task/id/children", takes 41 characters.
struct Path {
    char text[64];
    std::size_t size;
};

bool append(Path& path, const char* part) {
    const std::size_t length = std::strlen(part);
    if (path.size + length + 1 > sizeof path.text) {
        return false;
    }
    std::memcpy(path.text + path.size, part, length + 1);
    path.size += length;
    return true;
}

// Appends "/id", or "id" at the start of the path.
bool append(Path& path, ProcessId id) {
    char digits[16];
    char* end = std::to_chars(digits, digits + sizeof digits - 1, id).ptr;
    *end = '\0';
    return (path.size == 0 || append(path, "/")) && append(path, digits);
}

bool startPath(Path& path, ProcessId id) {
    path.size = 0;
    path.text[0] = '\0';
    return append(path, id);
}

// pread, restarted when a signal interrupts it.
ssize_t preadWhole(int fd, void* buffer, std::size_t size, off_t offset) {
    ssize_t n = 0;
    do {
        n = pread(fd, buffer, size, offset);
    } while (n < 0 && errno == EINTR);
    return n;
}

// Reads from the start of fd until the end, a full buffer, or until done(buffer, size) holds.
using ReadDone = bool (*)(const char* text, std::size_t size);
long readAllAt(int fd, char* buffer, std::size_t capacity, ReadDone done = nullptr) {
    std::size_t got = 0;
    while (got < capacity) {
        const ssize_t n = preadWhole(fd, buffer + got, capacity - got, static_cast<off_t>(got));
        if (n < 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
        if (done != nullptr && done(buffer, got)) {
            break;
        }
    }
    return static_cast<long>(got);
}

long readFileAt(int directory, const char* relative, char* buffer, std::size_t capacity,
                ReadDone done = nullptr) {
    const int fd = openat(directory, relative, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const long size = readAllAt(fd, buffer, capacity, done);
    close(fd);
    return size;
}

const char* skipSpaces(const char* p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\t')) {
        ++p;
    }
    return p;
}

// What the memory lines of a status text said so far. The first line of each name decides.
struct MemoryLines {
    std::uint64_t anonymous = 0;
    std::uint64_t swapped = 0;
    bool anonymousSeen = false;
    bool swapSeen = false;
    bool anonymousRead = false;
    bool swapRead = false;
};

// The number of kB after "Name:" at the start of the line; false when it is not that line.
bool lineKilobytes(const char* line, const char* lineEnd, const char* name, bool* read,
                   std::uint64_t* kilobytes) {
    const std::size_t nameLength = std::strlen(name);
    if (static_cast<std::size_t>(lineEnd - line) <= nameLength ||
        std::memcmp(line, name, nameLength) != 0) {
        return false;
    }
    const char* p = skipSpaces(line + nameLength, lineEnd);
    *read = std::from_chars(p, lineEnd, *kilobytes).ec == std::errc{};
    return true;
}

void takeLine(MemoryLines& lines, const char* line, const char* lineEnd) {
    if (line == lineEnd || (*line != 'R' && *line != 'V')) {
        return;  // most lines: no need to compare names
    }
    if (!lines.anonymousSeen) {
        lines.anonymousSeen =
            lineKilobytes(line, lineEnd, "RssAnon:", &lines.anonymousRead, &lines.anonymous);
    }
    if (!lines.swapSeen) {
        lines.swapSeen = lineKilobytes(line, lineEnd, "VmSwap:", &lines.swapRead, &lines.swapped);
    }
}

bool privateBytesOfLines(const MemoryLines& lines, std::uint64_t* bytes) {
    const std::uint64_t anonymous = lines.anonymousRead ? lines.anonymous : 0U;
    const std::uint64_t swapped = lines.swapRead ? lines.swapped : 0U;
    *bytes = (anonymous + swapped) * 1024U;
    return lines.anonymousRead || lines.swapRead;
}

// The private bytes of the status file open as fd, read from its start in pieces, so that no
// line, however long (Groups can list thousands of ids), pushes the memory lines out of the
// buffer. It stops once both memory lines are in: the rest of the file cannot change them, and
// not asking for it saves a system call per process. False when the read failed or the text
// holds no memory line.
bool readStatus(int fd, std::uint64_t* bytes) {
    char text[4096];
    MemoryLines lines;
    std::size_t held = 0;   // an unfinished line, moved to the start of text
    bool skipping = false;  // inside a line longer than the buffer, which is none of ours
    off_t offset = 0;
    for (;;) {
        const ssize_t n = preadWhole(fd, text + held, sizeof text - held, offset);
        if (n < 0) {
            return false;
        }
        offset += n;
        const char* line = text;
        const char* end = text + held + static_cast<std::size_t>(n);
        for (const char* newline; (newline = static_cast<const char*>(
                                        std::memchr(line, '\n', end - line))) != nullptr;
             line = newline + 1) {
            if (!skipping) {
                takeLine(lines, line, newline);
            }
            skipping = false;
        }
        if (lines.anonymousSeen && lines.swapSeen) {
            break;
        }
        if (n == 0) {
            if (!skipping && line < end) {
                takeLine(lines, line, end);  // a last line with no '\n'
            }
            break;
        }
        held = static_cast<std::size_t>(end - line);
        if (held == sizeof text) {
            skipping = true;
            held = 0;
        } else {
            std::memmove(text, line, held);
        }
    }
    return privateBytesOfLines(lines, bytes);
}

// A stat file is one line: once its '\n' is in, the read is complete.
bool endsLine(const char* text, std::size_t size) { return size > 0 && text[size - 1] == '\n'; }

// Which walk ran last, for tests and the benchmark.
bool usedChildrenLists = false;

// The root folder, opened once and kept, so that files open relative to it without the kernel
// looking the root up each time; with what was learnt about it. Roots are distinguished by their
// text: a test's fixture folder has a fresh name each time.
struct Root {
    char path[4096];
    int fd;
    bool checkedChildrenLists;
    bool hasChildrenLists;
};
Root currentRoot{{}, -1, false, false};

// Status files kept open from one sample to the next, by process id: reading a kept file again
// regenerates its text, and saves the open and close of each process in each sample. A kept
// file stays bound to its process: once the process has gone, reads fail (ESRCH) and the file is
// opened again by path, which then finds whatever process holds the id now. Files that a whole
// walk did not read are closed when the next walk starts. Open addressing on the id.
constexpr std::size_t keptSlots = 1024;
struct KeptFile {
    ProcessId id;
    int fd;
    std::uint32_t walk;  // the last walk that read it
    bool used;
};
KeptFile keptFiles[keptSlots];
std::size_t keptCount = 0;
std::size_t keptReadThisWalk = 0;  // kept files read in the current walk
std::size_t keptLimit = 0;         // 0 until checked against the open-file limit
std::uint32_t walkNumber = 1;

std::size_t keptHome(ProcessId id) { return id & (keptSlots - 1); }

KeptFile* findKept(ProcessId id) {
    for (std::size_t slot = keptHome(id);; slot = (slot + 1) & (keptSlots - 1)) {
        KeptFile& kept = keptFiles[slot];
        if (!kept.used) {
            return nullptr;
        }
        if (kept.id == id) {
            return &kept;
        }
    }
}

void insertKept(ProcessId id, int fd) {
    std::size_t slot = keptHome(id);
    while (keptFiles[slot].used) {
        slot = (slot + 1) & (keptSlots - 1);
    }
    keptFiles[slot] = {id, fd, walkNumber, true};
    ++keptCount;
    ++keptReadThisWalk;
}

// How many status files may stay open: half the slots, and well inside the open-file limit so
// that the walk's own opens never run short.
std::size_t keptFileLimit() {
    if (keptLimit == 0) {
        keptLimit = keptSlots / 2;
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
            const rlim_t spare = limit.rlim_cur > 128 ? (limit.rlim_cur - 64) / 2 : 0;
            if (spare < keptLimit) {
                keptLimit = spare > 0 ? static_cast<std::size_t>(spare) : 1U;
            }
        }
    }
    return keptLimit;
}

// Closes the kept files that keep(file) rejects, and rebuilds the table from the others.
void sweepKept(bool (*keep)(const KeptFile& file)) {
    KeptFile survivors[keptSlots / 2];
    std::size_t survivorCount = 0;
    for (KeptFile& kept : keptFiles) {
        if (!kept.used) {
            continue;
        }
        if (keep(kept) && survivorCount < keptSlots / 2) {
            survivors[survivorCount++] = kept;
        } else if (kept.fd >= 0) {
            close(kept.fd);
        }
        kept.used = false;
    }
    keptCount = 0;
    keptReadThisWalk = 0;
    for (std::size_t i = 0; i < survivorCount; ++i) {
        insertKept(survivors[i].id, survivors[i].fd);
    }
}

// Called as each walk starts: what the previous walk did not read belongs to no sample now.
void beginWalk() {
    if (keptCount > keptReadThisWalk) {
        sweepKept([](const KeptFile& file) { return file.walk == walkNumber; });
    }
    ++walkNumber;
    keptReadThisWalk = 0;
}

// The task folders of the target (slot 0) and of the tool (slot 1), kept open and read again
// from their start each walk: a rewind is one call where an open and a close are two. A kept
// folder whose process has gone fails to read, and the folder is opened again by path, which
// then finds whatever process holds the id now. With each folder, the children list of its main
// thread (the one whose id is the process id) stays open too; see readThreadChildren.
struct KeptFolder {
    ProcessId owner;
    int fd;
    int childrenFd;  // -1 until the first walk that reads it through this folder
};
KeptFolder keptFolders[2] = {{0, -1, -1}, {0, -1, -1}};

void closeKeptFolder(KeptFolder& kept) {
    if (kept.fd >= 0) {
        close(kept.fd);
    }
    if (kept.childrenFd >= 0) {
        close(kept.childrenFd);
    }
    kept = {0, -1, -1};
}

void closeKeptFolders() {
    for (KeptFolder& kept : keptFolders) {
        closeKeptFolder(kept);
    }
}

// The kept root's fd, opened when root differs from the kept one; -1 when it cannot be opened.
int rootFd(const char* root) {
    if (currentRoot.fd >= 0 && std::strcmp(currentRoot.path, root) == 0) {
        return currentRoot.fd;
    }
    if (keptCount > 0) {
        sweepKept([](const KeptFile&) { return false; });  // ids under another root mean others
    }
    closeKeptFolders();
    if (currentRoot.fd >= 0) {
        close(currentRoot.fd);
    }
    currentRoot.fd = -1;
    currentRoot.checkedChildrenLists = false;
    const std::size_t length = std::strlen(root);
    if (length >= sizeof currentRoot.path) {
        return -1;
    }
    const int fd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    std::memcpy(currentRoot.path, root, length + 1);
    currentRoot.fd = fd;
    return fd;
}

// Ids visited in the current walk, so that a process met twice (moved between two lists while
// they were read) counts once. Open addressing with a generation stamp: nothing to clear. The
// id itself is the hash: the ids of one family are mostly close together, so a walk touches
// few pages of the table.
constexpr std::size_t visitedCapacity = 1U << 14U;
struct VisitedSlot {
    ProcessId id;
    std::uint32_t generation;
};
VisitedSlot visitedSlots[visitedCapacity];
std::uint32_t visitedGeneration = 0;
std::size_t visitedCount = 0;

void beginVisited() {
    ++visitedGeneration;
    visitedCount = 0;
}

// Inserts id; false when it was there already or the set is full (the caller then scans).
enum class Insert { added, present, full };
Insert insertVisited(ProcessId id) {
    if (visitedCount >= visitedCapacity / 2) {
        return Insert::full;
    }
    std::size_t slot = id & (visitedCapacity - 1);
    while (visitedSlots[slot].generation == visitedGeneration) {
        if (visitedSlots[slot].id == id) {
            return Insert::present;
        }
        slot = (slot + 1) & (visitedCapacity - 1);
    }
    visitedSlots[slot] = {id, visitedGeneration};
    ++visitedCount;
    return Insert::added;
}

bool containsVisited(ProcessId id) {
    std::size_t slot = id & (visitedCapacity - 1);
    while (visitedSlots[slot].generation == visitedGeneration) {
        if (visitedSlots[slot].id == id) {
            return true;
        }
        slot = (slot + 1) & (visitedCapacity - 1);
    }
    return false;
}

constexpr std::size_t listCapacity = 32768;
constexpr int listAttempts = 4;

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
    long previous = readAllAt(fd, text, listCapacity);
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
    const long read = readAllAt(fd, text, listCapacity);
    if (read < 0) {
        return ListRead::vanished;
    }
    if (static_cast<std::size_t>(read) == listCapacity) {
        return ListRead::unsettled;
    }
    *size = read;
    return ListRead::settled;
}

ListRead readSettledList(int directory, const char* relative, char* text, long* size) {
    const int fd = openat(directory, relative, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return ListRead::vanished;
    }
    const ListRead outcome = readSettledListAt(fd, text, size);
    close(fd);
    return outcome;
}

// Calls visit for each numeric entry of the open directory fd, from where it stands. False when
// its first read fails: a kept folder whose process has gone.
bool listNumericEntries(int fd, IdVisitor visit, void* context) {
    alignas(dirent64) char buffer[16384];
    for (bool first = true;; first = false) {
        const ssize_t n = getdents64(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && first) {
            return false;
        }
        if (n <= 0) {
            return true;
        }
        for (ssize_t offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            ProcessId id = 0;
            const char* name = entry->d_name;
            const char* nameEnd = name + std::strlen(name);
            const auto result = std::from_chars(name, nameEnd, id);
            if (result.ec == std::errc{} && result.ptr == nameEnd) {
                visit(context, id);
            }
        }
    }
}

// Calls visit for each numeric entry of a directory; false when it cannot be opened.
bool forEachNumericEntry(int directory, const char* relative, IdVisitor visit, void* context) {
    const int fd = openat(directory, relative, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    listNumericEntries(fd, visit, context);
    close(fd);
    return true;
}

// Calls visit for each thread of owner; false when its task folder cannot be read.
bool forEachThread(int directory, std::size_t slot, ProcessId owner, IdVisitor visit,
                   void* context) {
    KeptFolder& kept = keptFolders[slot];
    if (kept.fd >= 0 && kept.owner == owner) {
        if (lseek(kept.fd, 0, SEEK_SET) == 0 && listNumericEntries(kept.fd, visit, context)) {
            return true;
        }
    }
    closeKeptFolder(kept);
    Path tasks;
    if (!startPath(tasks, owner) || !append(tasks, "/task")) {
        return false;
    }
    const int fd = openat(directory, tasks.text, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    kept = {owner, fd, -1};
    if (!listNumericEntries(fd, visit, context)) {
        closeKeptFolder(kept);
        return false;
    }
    return true;
}

// An order-free summary of a set of thread ids: equal summaries mean, in practice, equal sets.
struct ThreadSet {
    std::uint64_t count;
    std::uint64_t sum;
    std::uint64_t squares;
};

void addThread(void* context, ProcessId threadId) {
    auto* set = static_cast<ThreadSet*>(context);
    ++set->count;
    set->sum += threadId;
    set->squares += std::uint64_t{threadId} * threadId;
}

struct FamilyWalk {
    int rootFd;
    ProcessId targetId;
    ProcessId selfId;
    ProcessVisitor visit;
    void* context;
    Reaper reap;
    ProcessId listOwner;  // the process whose thread lists are read
    std::size_t slot;     // its kept folder
    bool exact;           // false once something means the lists may have missed a process
    ThreadSet threads;    // the owner's threads whose lists were read
};

void visitListedChild(void* context, ProcessId id) {
    auto* walk = static_cast<FamilyWalk*>(context);
    if (!walk->exact) {
        return;
    }
    const Insert inserted = insertVisited(id);
    if (inserted == Insert::full) {
        walk->exact = false;
        return;
    }
    if (inserted == Insert::present) {
        return;
    }
    if (walk->listOwner == walk->selfId && walk->reap != nullptr && walk->reap(id)) {
        return;
    }
    // An orphan this tool adopted was in the target's family (the tool starts nothing else), and
    // is reported as the target's child, as Windows keeps an orphan's parent id.
    walk->visit(walk->context, id,
                walk->listOwner == walk->selfId ? walk->targetId : walk->listOwner);
}

void readThreadChildren(void* context, ProcessId threadId) {
    auto* walk = static_cast<FamilyWalk*>(context);
    if (!walk->exact) {
        return;
    }
    addThread(&walk->threads, threadId);
    Path path;
    if (!startPath(path, walk->listOwner) || !append(path, "/task") || !append(path, threadId) ||
        !append(path, "/children")) {
        walk->exact = false;
        return;
    }
    char list[listCapacity];
    long size = 0;
    ListRead read = ListRead::vanished;
    KeptFolder& folder = keptFolders[walk->slot];
    const bool ownList = walk->listOwner == walk->selfId;
    if (threadId == walk->listOwner && folder.owner == walk->listOwner &&
        (folder.fd >= 0 || ownList)) {
        // The main thread's list is kept open with its folder, which this walk has just read:
        // the process is still there. Its main thread lasts as long as the process (as a zombie
        // once it has ended), so the kept list reads what a fresh open would; if the whole
        // process ended meanwhile, its children have passed to this tool, whose list comes next.
        if (folder.childrenFd < 0) {
            folder.childrenFd = openat(walk->rootFd, path.text, O_RDONLY | O_CLOEXEC);
        }
        if (folder.childrenFd >= 0) {
            read = ownList ? readListOnceAt(folder.childrenFd, list, &size)
                           : readSettledListAt(folder.childrenFd, list, &size);
        }
        if (read == ListRead::vanished && folder.childrenFd >= 0) {
            close(folder.childrenFd);  // opened afresh next time
            folder.childrenFd = -1;
        }
    } else {
        read = readSettledList(walk->rootFd, path.text, list, &size);
    }
    if (read != ListRead::settled) {
        // A thread that ended hands its children to another thread, maybe one already read.
        walk->exact = false;
        return;
    }
    parseIdList(list, static_cast<std::size_t>(size), visitListedChild, walk);
}

bool walkChildrenLists(FamilyWalk& walk) {
    beginVisited();
    insertVisited(walk.targetId);
    insertVisited(walk.selfId);
    // The target first, then the tool: a child moved from the target to the tool between the
    // two is then in both lists, and counts once, instead of in neither.
    const ProcessId owners[] = {walk.targetId, walk.selfId};
    for (std::size_t slot = 0; slot < 2; ++slot) {
        const ProcessId owner = owners[slot];
        walk.listOwner = owner;
        walk.slot = slot;
        walk.threads = {};
        if (owner == walk.selfId) {
            // The tool runs on one thread, so its own children are all in that thread's list.
            KeptFolder& own = keptFolders[slot];
            if (own.owner != owner) {
                closeKeptFolder(own);
                own.owner = owner;
            }
            readThreadChildren(&walk, owner);
        } else if (forEachThread(walk.rootFd, slot, owner, readThreadChildren, &walk) &&
                   walk.exact && walk.threads.count > 1) {
            // A thread that ends hands its children to another thread of its process. If that
            // happened after the other thread's list was read and before its own, the child is in
            // neither list; the thread is then missing from a second look at the threads.
            ThreadSet after{};
            if (!forEachThread(walk.rootFd, slot, owner, addThread, &after) ||
                after.count != walk.threads.count || after.sum != walk.threads.sum ||
                after.squares != walk.threads.squares) {
                walk.exact = false;
            }
        }
        if (!walk.exact) {
            return false;
        }
    }
    return true;
}

struct ScanWalk {
    int rootFd;
    ProcessId targetId;
    ProcessId selfId;
    ProcessVisitor visit;
    void* context;
    Reaper reap;
    bool skipVisited;  // the children lists ran first and visited some processes already
};

bool readParentIdAt(int directory, ProcessId id, ProcessId* parentId) {
    Path path;
    if (!startPath(path, id) || !append(path, "/stat")) {
        return false;
    }
    char text[1024];
    const long size = readFileAt(directory, path.text, text, sizeof text, endsLine);
    return size > 0 && parseParentId(text, static_cast<std::size_t>(size), parentId);
}

void visitScanned(void* context, ProcessId id) {
    auto* walk = static_cast<ScanWalk*>(context);
    if (walk->skipVisited && containsVisited(id)) {
        return;
    }
    ProcessId parentId = 0;
    if (!readParentIdAt(walk->rootFd, id, &parentId)) {
        return;  // ended while the scan ran
    }
    if (parentId == walk->selfId && id != walk->targetId) {
        if (walk->reap != nullptr && walk->reap(id)) {
            return;
        }
        parentId = walk->targetId;  // adopted from the target's family, as in the lists' walk
    }
    walk->visit(walk->context, id, parentId);
}

void scanUnder(int directory, ProcessId targetId, ProcessId selfId, ProcessVisitor visit,
               void* context, Reaper reap, bool skipVisited) {
    usedChildrenLists = false;
    ScanWalk walk{directory, targetId, selfId, visit, context, reap, skipVisited};
    forEachNumericEntry(directory, ".", visitScanned, &walk);
}

// Whether the root provides children lists, checked once per root.
bool hasChildrenLists(int directory, ProcessId selfId) {
    if (!currentRoot.checkedChildrenLists) {
        Path path;
        currentRoot.hasChildrenLists = startPath(path, selfId) && append(path, "/task") &&
                                       append(path, selfId) && append(path, "/children") &&
                                       faccessat(directory, path.text, R_OK, 0) == 0;
        currentRoot.checkedChildrenLists = true;
    }
    return currentRoot.hasChildrenLists;
}

}  // namespace

long readWholeFile(const char* path, char* buffer, std::size_t capacity) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const long size = readAllAt(fd, buffer, capacity);
    close(fd);
    return size;
}

bool parsePrivateBytes(const char* text, std::size_t size, std::uint64_t* bytes) {
    MemoryLines lines;
    const char* end = text + size;
    for (const char* line = text; line < end;) {
        const char* newline = static_cast<const char*>(std::memchr(line, '\n', end - line));
        const char* lineEnd = newline != nullptr ? newline : end;
        takeLine(lines, line, lineEnd);
        line = lineEnd + 1;
    }
    return privateBytesOfLines(lines, bytes);
}

bool parseParentId(const char* text, std::size_t size, ProcessId* parentId) {
    const char* end = text + size;
    const char* close = nullptr;
    for (const char* p = text; p < end; ++p) {
        if (*p == ')') {
            close = p;
        }
    }
    if (close == nullptr) {
        return false;
    }
    // ") S 1234 ..." : the state, then the parent id.
    const char* p = skipSpaces(close + 1, end);
    if (p >= end) {
        return false;
    }
    p = skipSpaces(p + 1, end);
    const auto result = std::from_chars(p, end, *parentId);
    return result.ec == std::errc{};
}

void parseIdList(const char* text, std::size_t size, IdVisitor visit, void* context) {
    const char* end = text + size;
    for (const char* p = text; p < end;) {
        if (*p < '0' || *p > '9') {
            ++p;
            continue;
        }
        ProcessId id = 0;
        const auto result = std::from_chars(p, end, id);
        if (result.ec == std::errc{}) {
            visit(context, id);
        }
        p = result.ptr > p ? result.ptr : p + 1;
        while (p < end && *p >= '0' && *p <= '9') {
            ++p;  // rest of a number too large to be an id
        }
    }
}

namespace {

// A process whose main thread has ended while others run shows no memory in its own status; any
// other thread's status shows the process's. Used only when the process's status showed none.
struct OtherThread {
    ProcessId processId;
    ProcessId threadId;
};

void noteOtherThread(void* context, ProcessId threadId) {
    auto* other = static_cast<OtherThread*>(context);
    if (other->threadId == 0 && threadId != other->processId) {
        other->threadId = threadId;
    }
}

bool readOtherThreadStatus(int directory, ProcessId id, std::uint64_t* bytes) {
    Path path;
    if (!startPath(path, id) || !append(path, "/task")) {
        return false;
    }
    OtherThread other{id, 0};
    if (!forEachNumericEntry(directory, path.text, noteOtherThread, &other) ||
        other.threadId == 0 || !append(path, other.threadId) || !append(path, "/status")) {
        return false;
    }
    const int fd = openat(directory, path.text, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool read = readStatus(fd, bytes);
    close(fd);
    return read;
}

}  // namespace

std::uint64_t readPrivateBytes(const char* root, ProcessId id) {
    const int directory = rootFd(root);
    Path path;
    if (directory < 0 || !startPath(path, id) || !append(path, "/status")) {
        return 0;
    }
    const int fd = openat(directory, path.text, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    std::uint64_t bytes = 0;
    const bool read = readStatus(fd, &bytes);
    close(fd);
    if (!read) {
        return readOtherThreadStatus(directory, id, &bytes) ? bytes : 0;
    }
    return bytes;
}

std::uint64_t samplePrivateBytes(const char* root, ProcessId id) {
    const int directory = rootFd(root);
    if (directory < 0) {
        return 0;
    }
    std::uint64_t bytes = 0;
    KeptFile* kept = findKept(id);
    if (kept != nullptr) {
        if (kept->walk != walkNumber) {
            kept->walk = walkNumber;
            ++keptReadThisWalk;
        }
        if (kept->fd >= 0 && readStatus(kept->fd, &bytes)) {
            return bytes;
        }
        // Its process has gone (or reads as a zombie): the id is looked up afresh below.
        if (kept->fd >= 0) {
            close(kept->fd);
            kept->fd = -1;
        }
    }
    Path path;
    if (!startPath(path, id) || !append(path, "/status")) {
        return 0;
    }
    const int fd = openat(directory, path.text, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    const bool read = readStatus(fd, &bytes);
    if (read && kept != nullptr) {
        kept->fd = fd;
    } else if (read && keptCount < keptFileLimit()) {
        insertKept(id, fd);
    } else {
        close(fd);
    }
    if (!read) {
        return readOtherThreadStatus(directory, id, &bytes) ? bytes : 0;
    }
    return bytes;
}

bool readParentId(const char* root, ProcessId id, ProcessId* parentId) {
    const int directory = rootFd(root);
    return directory >= 0 && readParentIdAt(directory, id, parentId);
}

void walkProcessesUnder(const char* root, ProcessId targetId, ProcessId selfId,
                        ProcessVisitor visit, void* context, Reaper reap) {
    const int directory = rootFd(root);
    if (directory < 0) {
        usedChildrenLists = false;
        return;
    }
    beginWalk();
    const bool listed = hasChildrenLists(directory, selfId);
    if (listed) {
        FamilyWalk walk{directory, targetId, selfId, visit, context, reap, targetId, 0, true, {}};
        visit(context, targetId, selfId);
        if (walkChildrenLists(walk)) {
            usedChildrenLists = true;
            return;
        }
        // The scan takes over, and skips what the lists visited already.
    }
    scanUnder(directory, targetId, selfId, visit, context, reap, listed);
}

void scanProcessesUnder(const char* root, ProcessId targetId, ProcessId selfId,
                        ProcessVisitor visit, void* context, Reaper reap) {
    const int directory = rootFd(root);
    usedChildrenLists = false;
    if (directory < 0) {
        return;
    }
    beginWalk();
    scanUnder(directory, targetId, selfId, visit, context, reap, false);
}

bool lastWalkUsedChildrenLists() { return usedChildrenLists; }
