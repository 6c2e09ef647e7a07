// The descriptors the sampler keeps open between samples: the /proc root, task folders, children
// lists and each process's memory file. How many stay open follows from the descriptors actually
// free when the cache opens; an open that fails for want of descriptors gives them all back and
// is tried again, so that a shortage costs speed, never a process.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system/linux/proc/proc_reads.h"
#include "system/system.h"

enum class KeptKind : std::uint8_t { memory, taskFolder, childrenList, processStat, machineFile };

// One kept file, or an entry whose file is closed (fd -1). Reading a kept file again from offset
// 0 makes the kernel generate its text afresh. A kept file stays bound to its process: once that
// process has gone, reads of a memory file or folder fail, and the caller closes it and opens the
// path again, which finds whatever process holds the id then.
struct KeptFile {
    ProcessId id;     // the process; the thread for a children list; a number for a machine file
    ProcessId owner;  // the process a listed thread belongs to; id otherwise
    int fd;
    std::uint32_t walk;       // the last walk that used it
    std::uint64_t textPages;  // memory files: statm's text size when the name was read
    KeptKind kind;
    bool used;
    bool status;  // memory files: status rather than statm
    bool named;   // memory files: name holds the command name
    char name[16];
};

constexpr std::size_t keptSlots = 8192;               // a power of two
constexpr std::size_t keptFilesMost = keptSlots / 2;  // a table at most half full stays fast

struct DescriptorCache {
    char rootPath[4096];
    std::size_t rootLength;
    int rootFd;  // -1 when too few descriptors are free to keep even the root
    bool open;
    std::size_t budget;     // how many files may stay open, the root included
    std::size_t keptCount;  // open now, the root included
    std::size_t entries;    // table slots in use
    std::size_t usedThisWalk;
    std::uint32_t walk;
    std::uint32_t shortages;  // opens that failed for want of descriptors and gave files back
    KeptFile slots[keptSlots];
};

// Opens the cache on a root folder (/proc, or a test's stand-in). False when the root cannot be
// opened (its path is too long or it does not exist).
bool openCache(DescriptorCache& cache, const char* root);
void closeCache(DescriptorCache& cache);

// Descriptors that an open could still take now: the open-file limit less those open below it.
std::size_t freeDescriptors();

// Opens relative (to the root) read-only and close-on-exec. When the open fails for want of
// descriptors (EMFILE, ENFILE), every kept file is given back and the open is tried again, then
// once more without the kept root. -1 when it fails all the same (errno tells why).
// Their entries stay, with no file.
int openInRoot(DescriptorCache& cache, const char* relative, int flags = 0);

// Opens relative, reads it whole as readAllAt does, and closes it. -1 when it cannot be read.
long readFileInRoot(DescriptorCache& cache, const char* relative, char* buffer,
                    std::size_t capacity, ReadDone done = nullptr);

// The entry of id and kind, marked as used by this walk; nullptr when there is none.
KeptFile* findKept(DescriptorCache& cache, ProcessId id, KeptKind kind);

// The entry of id and kind, made (with no file) when there is none; nullptr when the table is
// full. Entries stay where they are until the next walk starts, so that what they hold (a
// command name) stays valid until then.
KeptFile* entryFor(DescriptorCache& cache, ProcessId id, KeptKind kind);

// Keeps fd open in the entry when the budget allows; false when it does not (the caller then
// closes fd itself).
bool holdFile(DescriptorCache& cache, KeptFile* kept, int fd);

// Closes the entry's file; the entry stays until a walk passes without using it.
void closeKept(DescriptorCache& cache, KeptFile* kept);

// Called as each walk starts: kept files that the whole previous walk did not use belong to no
// sample now and are closed.
void beginCacheWalk(DescriptorCache& cache);
