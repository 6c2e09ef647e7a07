// The reads behind the family walk: a process's threads from its task folder, and each thread's
// children list, read again until two reads agree.
#include "system/linux/proc/thread_lists.h"

#include <algorithm>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "system/linux/proc/proc_reads.h"

namespace {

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

}  // namespace

bool operator==(const ThreadSet& a, const ThreadSet& b) {
    return a.count == b.count && a.sum == b.sum && a.squares == b.squares;
}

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
