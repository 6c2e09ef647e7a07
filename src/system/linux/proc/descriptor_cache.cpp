// The descriptors kept open between samples, sized from those actually free.
#include "system/linux/proc/descriptor_cache.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "system/linux/proc/proc_reads.h"

namespace {

// Left free beyond the kept files: the sampler opens at most one file at a time besides them,
// and the rest of the tool may open a few of its own.
std::size_t reserveFor(std::size_t freeCount) { return freeCount >= 64 ? 8 : (freeCount + 3) / 4; }

std::size_t budgetFor(std::size_t freeCount, std::size_t alreadyKept) {
    const std::size_t reserve = reserveFor(freeCount);
    const std::size_t spare = freeCount > reserve ? freeCount - reserve : 0;
    const std::size_t budget = alreadyKept + spare;
    return budget < keptFilesMost ? budget : keptFilesMost;
}

// Each kind has a region of the table, in which the ids of one family, mostly close together,
// take neighbouring slots: a walk touches few cache lines.
std::size_t home(ProcessId id, KeptKind kind) {
    return (std::size_t{id} + static_cast<std::size_t>(kind) * (keptSlots / 8)) & (keptSlots - 1);
}

std::size_t next(std::size_t slot) { return (slot + 1) & (keptSlots - 1); }

// Empties slot, moving later entries of its run back so that every entry stays reachable from
// its home slot (deletion without tombstones in linear probing).
void eraseSlot(DescriptorCache& cache, std::size_t slot) {
    cache.slots[slot].used = false;
    --cache.entries;
    for (std::size_t hole = slot, probe = next(slot); cache.slots[probe].used;
         probe = next(probe)) {
        const std::size_t wanted = home(cache.slots[probe].id, cache.slots[probe].kind);
        // The entry may move to the hole when its home is not in (hole, probe], cyclically.
        const bool homeBetween =
            hole <= probe ? (hole < wanted && wanted <= probe) : (hole < wanted || wanted <= probe);
        if (!homeBetween) {
            cache.slots[hole] = cache.slots[probe];
            cache.slots[probe].used = false;
            hole = probe;
        }
    }
}

void closeSlot(DescriptorCache& cache, std::size_t slot) {
    KeptFile& kept = cache.slots[slot];
    if (kept.fd >= 0) {
        close(kept.fd);
        --cache.keptCount;
    }
    eraseSlot(cache, slot);
}

// Closes every kept file but the root; the entries stay.
void giveBackAll(DescriptorCache& cache) {
    for (KeptFile& kept : cache.slots) {
        if (kept.used && kept.fd >= 0) {
            close(kept.fd);
            kept.fd = -1;
        }
    }
    cache.keptCount = cache.rootFd >= 0 ? 1 : 0;
}

int openRelative(const DescriptorCache& cache, const char* relative, int flags) {
    flags |= O_RDONLY | O_CLOEXEC;
    if (cache.rootFd >= 0) {
        return openat(cache.rootFd, relative, flags);
    }
    // No kept root: the whole path, built here.
    char path[sizeof cache.rootPath + 80];
    const std::size_t length = std::strlen(relative);
    if (cache.rootLength + 1 + length + 1 > sizeof path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(path, cache.rootPath, cache.rootLength);
    path[cache.rootLength] = '/';
    std::memcpy(path + cache.rootLength + 1, relative, length + 1);
    return open(path, flags);
}

}  // namespace

std::size_t freeDescriptors() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return 0;
    }
    const std::uint64_t most =
        limit.rlim_cur == RLIM_INFINITY ? UINT64_MAX : static_cast<std::uint64_t>(limit.rlim_cur);
    const int folder = open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
        return 0;  // not even one to spare, or no /proc: keep nothing
    }
    // Only descriptors below the limit take a place an open could use.
    std::uint64_t below = 0;
    alignas(dirent64) char buffer[8192];
    for (;;) {
        const ssize_t n = getdents64(folder, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        for (ssize_t offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
            offset += entry->d_reclen;
            std::uint64_t fd = 0;
            const char* name = entry->d_name;
            const char* end = name + std::strlen(name);
            if (std::from_chars(name, end, fd).ptr == end && name != end && fd < most) {
                ++below;
            }
        }
    }
    close(folder);
    --below;  // the listing's own descriptor
    if (most == UINT64_MAX) {
        return keptFilesMost + 64;
    }
    return most > below ? static_cast<std::size_t>(most - below) : 0;
}

bool openCache(DescriptorCache& cache, const char* root) {
    closeCache(cache);
    const std::size_t length = std::strlen(root);
    if (length + 1 > sizeof cache.rootPath) {
        return false;
    }
    std::memcpy(cache.rootPath, root, length + 1);
    cache.rootLength = length;
    cache.walk = 1;
    cache.shortages = 0;
    cache.budget = budgetFor(freeDescriptors(), 0);
    if (cache.budget > 0) {
        cache.rootFd = open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (cache.rootFd < 0 && errno != EMFILE && errno != ENFILE) {
            return false;
        }
        cache.keptCount = cache.rootFd >= 0 ? 1 : 0;
    } else if (access(root, R_OK) != 0) {
        return false;
    }
    cache.open = true;
    return true;
}

void closeCache(DescriptorCache& cache) {
    if (cache.open) {
        giveBackAll(cache);
        for (KeptFile& kept : cache.slots) {
            kept.used = false;
        }
        if (cache.rootFd >= 0) {
            close(cache.rootFd);
        }
    }
    cache.rootFd = -1;
    cache.keptCount = 0;
    cache.entries = 0;
    cache.usedThisWalk = 0;
    cache.budget = 0;
    cache.open = false;
}

int openInRoot(DescriptorCache& cache, const char* relative, int flags) {
    for (int attempt = 0;; ++attempt) {
        const int fd = openRelative(cache, relative, flags);
        if (fd >= 0 || (errno != EMFILE && errno != ENFILE) || attempt == 2) {
            return fd;
        }
        // Too few descriptors: whatever the reason (other parts of the tool opened files, the
        // limit was lowered), kept files make way, and the budget follows what is free now.
        ++cache.shortages;
        if (attempt == 1 && cache.rootFd >= 0) {
            close(cache.rootFd);
            cache.rootFd = -1;
            --cache.keptCount;
        }
        giveBackAll(cache);
        cache.budget = budgetFor(freeDescriptors(), cache.keptCount);
    }
}

namespace {

// The slot that holds id and kind, or the free slot where they would go; marks a found entry as
// used by this walk.
std::size_t locate(DescriptorCache& cache, ProcessId id, KeptKind kind) {
    std::size_t slot = home(id, kind);
    for (; cache.slots[slot].used; slot = next(slot)) {
        KeptFile& kept = cache.slots[slot];
        if (kept.id == id && kept.kind == kind) {
            if (kept.walk != cache.walk) {
                kept.walk = cache.walk;
                ++cache.usedThisWalk;
            }
            break;
        }
    }
    return slot;
}

}  // namespace

long readFileInRoot(DescriptorCache& cache, const char* relative, char* buffer,
                    std::size_t capacity, ReadDone done) {
    const int fd = openInRoot(cache, relative);
    if (fd < 0) {
        return -1;
    }
    const long size = readAllAt(fd, buffer, capacity, done);
    close(fd);
    return size;
}

KeptFile* findKept(DescriptorCache& cache, ProcessId id, KeptKind kind) {
    KeptFile& kept = cache.slots[locate(cache, id, kind)];
    return kept.used ? &kept : nullptr;
}

KeptFile* entryFor(DescriptorCache& cache, ProcessId id, KeptKind kind) {
    KeptFile& kept = cache.slots[locate(cache, id, kind)];
    if (kept.used) {
        return &kept;
    }
    if (cache.entries >= keptFilesMost) {
        return nullptr;
    }
    kept = KeptFile{};
    kept.id = id;
    kept.owner = id;
    kept.fd = -1;
    kept.walk = cache.walk;
    kept.kind = kind;
    kept.used = true;
    ++cache.entries;
    ++cache.usedThisWalk;
    return &kept;
}

bool holdFile(DescriptorCache& cache, KeptFile* kept, int fd) {
    if (kept == nullptr || kept->fd >= 0 || cache.keptCount >= cache.budget) {
        return false;
    }
    kept->fd = fd;
    ++cache.keptCount;
    return true;
}

void closeKept(DescriptorCache& cache, KeptFile* kept) {
    if (kept->fd >= 0) {
        close(kept->fd);
        kept->fd = -1;
        --cache.keptCount;
    }
}

void beginCacheWalk(DescriptorCache& cache) {
    if (cache.entries > cache.usedThisWalk) {
        for (std::size_t slot = 0; slot < keptSlots;) {
            const KeptFile& kept = cache.slots[slot];
            if (kept.used && kept.walk != cache.walk) {
                closeSlot(cache, slot);  // may move a later entry here: look at it again
            } else {
                ++slot;
            }
        }
    }
    ++cache.walk;
    cache.usedThisWalk = 0;
}
