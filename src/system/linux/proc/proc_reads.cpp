// Reading /proc files and folders into fixed buffers.
#include "system/linux/proc/proc_reads.h"

#include <cerrno>
#include <charconv>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

// Builds short relative paths in a fixed buffer and reads files or folder listings through
// descriptors into memory the caller provides. The path builders all go through the text append,
// which keeps the '\0' in place and refuses a part that would not fit, leaving the path unchanged.
// The file readers loop over one restarting pread at explicit offsets, so a descriptor kept open
// can be read again from the start without a seek; the folder listing moves the descriptor's own
// position.
bool appendPath(ProcPath& path, const char* part) {
    const std::size_t length = std::strlen(part);
    if (path.size + length + 1 > sizeof path.text) {
        return false;
    }
    std::memcpy(path.text + path.size, part, length + 1);
    path.size += length;
    return true;
}

bool appendPath(ProcPath& path, ProcessId id) {
    char digits[16];
    // to_chars writes no '\0', so it is given one byte less than the buffer to leave room for it.
    char* end = std::to_chars(digits, digits + sizeof digits - 1, id).ptr;
    *end = '\0';
    // An empty path gets no leading '/', which keeps it relative to the root folder.
    return (path.size == 0 || appendPath(path, "/")) && appendPath(path, digits);
}

bool startPath(ProcPath& path, ProcessId id) {
    path.size = 0;
    path.text[0] = '\0';
    return appendPath(path, id);
}

bool processPath(ProcPath& path, ProcessId id, const char* name) {
    return startPath(path, id) && appendPath(path, "/") && appendPath(path, name);
}

bool threadPath(ProcPath& path, ProcessId id, ProcessId thread, const char* name) {
    // "/task" has no '/' after it because appending an id adds one: 12, 34 and "children" give
    // "12/task/34/children".
    return startPath(path, id) && appendPath(path, "/task") && appendPath(path, thread) &&
           appendPath(path, "/") && appendPath(path, name);
}

ssize_t preadWhole(int fd, void* buffer, std::size_t size, off_t offset) {
    ssize_t n = 0;
    do {
        n = pread(fd, buffer, size, offset);
    } while (n < 0 && errno == EINTR);
    return n;
}

long readAllAt(int fd, char* buffer, std::size_t capacity, ReadDone done) {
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
        // done sees everything read so far, not just the latest piece.
        if (done != nullptr && done(buffer, got)) {
            break;
        }
    }
    return static_cast<long>(got);
}

bool pagedReadEnded(std::size_t want, std::size_t got) {
    // Generated texts come a page (4 KiB at least) at a time; an id with its blank takes at most
    // 11 bytes, so a read that stopped for a full page returned more than this.
    constexpr std::size_t pageLessAnEntry = 4096 - 16;
    // With 16384 bytes wanted, 500 got is the end, but 4090 may be a full page, so the caller
    // reads on.
    return got < want && got < pageLessAnEntry;
}

long readPagedAt(int fd, char* buffer, std::size_t capacity) {
    std::size_t got = 0;
    while (got < capacity) {
        const std::size_t want = capacity - got;
        const ssize_t n = preadWhole(fd, buffer + got, want, static_cast<off_t>(got));
        if (n < 0) {
            return -1;
        }
        got += static_cast<std::size_t>(n);
        if (n == 0 || pagedReadEnded(want, static_cast<std::size_t>(n))) {
            break;
        }
    }
    return static_cast<long>(got);
}

long readWholeFile(const char* path, char* buffer, std::size_t capacity) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const long size = readAllAt(fd, buffer, capacity);
    close(fd);
    return size;
}

bool numericEntryId(const dirent64* entry, ProcessId* id) {
    const char* name = entry->d_name;
    const char* nameEnd = name + std::strlen(name);
    const auto result = std::from_chars(name, nameEnd, *id);
    // The number must fill the whole name: "12a" stops at 'a' and is refused, as is a number too
    // large for an id. After false, *id may still have been written.
    return result.ec == std::errc{} && result.ptr == nameEnd;
}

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
        // With 16000 of the 16384 bytes filled, 384 are left; where a dirent64 takes 280, another
        // entry would have fitted, so this was the last read.
        const bool last = sizeof buffer - static_cast<std::size_t>(n) > sizeof(dirent64);
        for (ssize_t offset = 0; offset < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + offset);
            // Records vary in length, so each one gives the step to the next.
            offset += entry->d_reclen;
            ProcessId id = 0;
            if (numericEntryId(entry, &id)) {
                visit(context, id);
            }
        }
        if (last) {
            return true;
        }
    }
}
