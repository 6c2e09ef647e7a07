// Parsing of /proc status, stat and children files, and the walk over the target's family.
#include "monitor/proc_files.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <initializer_list>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A path built in place: root, then ids and names joined by '/'.
struct Path {
    char text[4096];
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

bool append(Path& path, ProcessId id) {
    char digits[16];
    char* end = std::to_chars(digits, digits + sizeof digits - 1, id).ptr;
    *end = '\0';
    return append(path, "/") && append(path, digits);
}

bool startPath(Path& path, const char* root) {
    path.size = 0;
    path.text[0] = '\0';
    return append(path, root);
}

long readAllAt(int fd, char* buffer, std::size_t capacity) {
    std::size_t got = 0;
    while (got < capacity) {
        const ssize_t n = pread(fd, buffer + got, capacity - got, static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return -1;
        }
        if (n == 0) {
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    return static_cast<long>(got);
}

const char* skipSpaces(const char* p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\t')) {
        ++p;
    }
    return p;
}

// The number of kB after "Name:" at the start of a line of status text.
bool findKilobytes(const char* text, std::size_t size, const char* name, std::uint64_t* kilobytes) {
    const std::size_t nameLength = std::strlen(name);
    const char* end = text + size;
    for (const char* line = text; line < end;) {
        const char* lineEnd = static_cast<const char*>(std::memchr(line, '\n', end - line));
        if (lineEnd == nullptr) {
            lineEnd = end;
        }
        if (static_cast<std::size_t>(lineEnd - line) > nameLength &&
            std::memcmp(line, name, nameLength) == 0) {
            const char* p = skipSpaces(line + nameLength, lineEnd);
            const auto result = std::from_chars(p, lineEnd, *kilobytes);
            return result.ec == std::errc{};
        }
        line = lineEnd + 1;
    }
    return false;
}

// Which walk ran last, for tests and the benchmark.
bool usedChildrenLists = false;

// Ids visited in the current walk, so that a process met twice (moved between two lists while
// they were read) counts once. Open addressing with a generation stamp: nothing to clear.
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
    std::size_t slot = (id * 2654435761U) & (visitedCapacity - 1);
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
    std::size_t slot = (id * 2654435761U) & (visitedCapacity - 1);
    while (visitedSlots[slot].generation == visitedGeneration) {
        if (visitedSlots[slot].id == id) {
            return true;
        }
        slot = (slot + 1) & (visitedCapacity - 1);
    }
    return false;
}

// Reads a children list until two reads in a row agree. The kernel builds the list by position
// when the entry it stopped at has gone, so a sibling that ends mid-read can hide a child that
// lives on; such a read differs from the next one, because the ended sibling is in it and not in
// the next. Two equal reads therefore hold every child that lived through them.
constexpr std::size_t listCapacity = 32768;
constexpr int listAttempts = 4;
enum class ListRead { settled, vanished, unsettled };
ListRead readSettledList(const char* path, char* first, char* second, long* size) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return ListRead::vanished;
    }
    ListRead outcome = ListRead::unsettled;
    long previous = readAllAt(fd, first, listCapacity);
    for (int attempt = 1; attempt < listAttempts && previous >= 0; ++attempt) {
        if (static_cast<std::size_t>(previous) == listCapacity) {
            break;  // may be longer than the buffer: let the scan count exactly
        }
        const long current = readAllAt(fd, second, listCapacity);
        if (current == previous && std::memcmp(first, second, static_cast<std::size_t>(current)) == 0) {
            *size = current;
            outcome = ListRead::settled;
            break;
        }
        std::memcpy(first, second, current > 0 ? static_cast<std::size_t>(current) : 0U);
        previous = current;
    }
    if (previous < 0) {
        outcome = ListRead::vanished;
    }
    close(fd);
    return outcome;
}

// Calls visit for each numeric entry of a directory; false when it cannot be opened.
bool forEachNumericEntry(const char* directory, IdVisitor visit, void* context) {
    const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    alignas(dirent64) char buffer[16384];
    for (;;) {
        const ssize_t n = getdents64(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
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
    close(fd);
    return true;
}

struct FamilyWalk {
    const char* root;
    ProcessId targetId;
    ProcessId selfId;
    ProcessVisitor visit;
    void* context;
    Reaper reap;
    ProcessId listOwner;  // the process whose thread lists are read
    bool exact;           // false once something means the lists may have missed a process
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
    walk->visit(walk->context, id, walk->listOwner);
}

void readThreadChildren(void* context, ProcessId threadId) {
    auto* walk = static_cast<FamilyWalk*>(context);
    if (!walk->exact) {
        return;
    }
    Path path;
    if (!startPath(path, walk->root) || !append(path, walk->listOwner) || !append(path, "/task") ||
        !append(path, threadId) || !append(path, "/children")) {
        walk->exact = false;
        return;
    }
    char first[listCapacity];
    char second[listCapacity];
    long size = 0;
    if (readSettledList(path.text, first, second, &size) != ListRead::settled) {
        // A thread that ended hands its children to another thread, maybe one already read.
        walk->exact = false;
        return;
    }
    parseIdList(first, static_cast<std::size_t>(size), visitListedChild, walk);
}

bool walkChildrenLists(FamilyWalk& walk) {
    beginVisited();
    insertVisited(walk.targetId);
    insertVisited(walk.selfId);
    // The target first, then the tool: a child moved from the target to the tool between the
    // two is then in both lists, and counts once, instead of in neither.
    for (const ProcessId owner : {walk.targetId, walk.selfId}) {
        walk.listOwner = owner;
        Path tasks;
        if (!startPath(tasks, walk.root) || !append(tasks, owner) || !append(tasks, "/task") ||
            !forEachNumericEntry(tasks.text, readThreadChildren, &walk)) {
            if (owner == walk.selfId) {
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
    const char* root;
    ProcessId targetId;
    ProcessId selfId;
    ProcessVisitor visit;
    void* context;
    Reaper reap;
    bool skipVisited;  // the children lists ran first and visited some processes already
};

void visitScanned(void* context, ProcessId id) {
    auto* walk = static_cast<ScanWalk*>(context);
    if (walk->skipVisited && containsVisited(id)) {
        return;
    }
    ProcessId parentId = 0;
    if (!readParentId(walk->root, id, &parentId)) {
        return;  // ended while the scan ran
    }
    if (parentId == walk->selfId && id != walk->targetId && walk->reap != nullptr &&
        walk->reap(id)) {
        return;
    }
    walk->visit(walk->context, id, parentId);
}

// Which roots provide children lists, checked once per root.
const char* checkedRoot = nullptr;
bool rootHasChildrenLists = false;

bool hasChildrenLists(const char* root, ProcessId selfId) {
    if (checkedRoot == nullptr || std::strcmp(checkedRoot, root) != 0) {
        Path path;
        rootHasChildrenLists = startPath(path, root) && append(path, selfId) &&
                               append(path, "/task") && append(path, selfId) &&
                               append(path, "/children") && access(path.text, R_OK) == 0;
        checkedRoot = root;
    }
    return rootHasChildrenLists;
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
    std::uint64_t anonymous = 0;
    std::uint64_t swapped = 0;
    const bool hasAnonymous = findKilobytes(text, size, "RssAnon:", &anonymous);
    const bool hasSwap = findKilobytes(text, size, "VmSwap:", &swapped);
    *bytes = (anonymous + swapped) * 1024U;
    return hasAnonymous || hasSwap;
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

std::uint64_t readPrivateBytes(const char* root, ProcessId id) {
    Path path;
    if (!startPath(path, root) || !append(path, id) || !append(path, "/status")) {
        return 0;
    }
    char text[16384];
    const long size = readWholeFile(path.text, text, sizeof text);
    std::uint64_t bytes = 0;
    if (size <= 0 || !parsePrivateBytes(text, static_cast<std::size_t>(size), &bytes)) {
        return 0;
    }
    return bytes;
}

bool readParentId(const char* root, ProcessId id, ProcessId* parentId) {
    Path path;
    if (!startPath(path, root) || !append(path, id) || !append(path, "/stat")) {
        return false;
    }
    char text[1024];
    const long size = readWholeFile(path.text, text, sizeof text);
    return size > 0 && parseParentId(text, static_cast<std::size_t>(size), parentId);
}

void walkProcessesUnder(const char* root, ProcessId targetId, ProcessId selfId,
                        ProcessVisitor visit, void* context, Reaper reap) {
    const bool listed = hasChildrenLists(root, selfId);
    if (listed) {
        FamilyWalk walk{root, targetId, selfId, visit, context, reap, targetId, true};
        visit(context, targetId, selfId);
        if (walkChildrenLists(walk)) {
            usedChildrenLists = true;
            return;
        }
        // The scan takes over, and skips what the lists visited already.
    }
    usedChildrenLists = false;
    ScanWalk walk{root, targetId, selfId, visit, context, reap, listed};
    forEachNumericEntry(root, visitScanned, &walk);
}

bool lastWalkUsedChildrenLists() { return usedChildrenLists; }
