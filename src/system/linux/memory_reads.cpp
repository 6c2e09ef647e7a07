// The private bytes and command name of one process, through kept memory files.
#include "system/linux/memory_reads.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "system/linux/proc/proc_reads.h"
#include "system/linux/proc/proc_text.h"

namespace {

constexpr ProcessId swapsFile = 1;

// Reads a status file open as fd from its start in pieces, so that no line, however long
// (Groups can list thousands of ids), pushes the memory lines out of the buffer. It stops once
// both memory lines are in: the rest cannot change them, and not asking for it saves a system
// call. False when the read failed or the text holds no memory line.
bool readStatus(int fd, StatusLines& lines, std::uint64_t* bytes) {
    char text[4096];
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
        for (const char* newline;
             (newline = static_cast<const char*>(
                  std::memchr(line, '\n', static_cast<std::size_t>(end - line)))) != nullptr;
             line = newline + 1) {
            if (!skipping) {
                takeStatusLine(lines, line, newline);
            }
            skipping = false;
        }
        if (statusLinesComplete(lines)) {
            break;
        }
        if (n == 0) {
            if (!skipping && line < end) {
                takeStatusLine(lines, line, end);  // a last line with no '\n'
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
    return privateBytesOfStatus(lines, bytes);
}

bool readStatm(int fd, std::uint64_t pageSize, StatmFigures* figures, std::uint64_t* bytes) {
    char text[128];
    const ssize_t n = preadWhole(fd, text, sizeof text, 0);
    return n > 0 && parseStatm(text, static_cast<std::size_t>(n), figures) &&
           privateBytesOfStatm(*figures, pageSize, bytes);
}

const char* memoryFileName(bool status) { return status ? "status" : "statm"; }

// One read of a memory file open as fd; a kept entry, when given, learns the name (status) or
// whether the name may have changed (statm: the program's text size changed, as after exec).
bool readMemoryFile(const ProcView& view, int fd, bool status, KeptFile* kept,
                    std::uint64_t* bytes) {
    if (status) {
        StatusLines lines;
        const bool read = readStatus(fd, lines, bytes);
        if (read && kept != nullptr && lines.nameSeen) {
            std::memcpy(kept->name, lines.name, sizeof kept->name);
            kept->named = true;
        }
        return read;
    }
    StatmFigures figures{};
    const bool read = readStatm(fd, view.memory.pageSize, &figures, bytes);
    if (read && kept != nullptr && kept->textPages != figures.text) {
        kept->textPages = figures.text;
        kept->named = false;
    }
    return read;
}

// Opens id's file (relative to the task folder when thread is not 0), reads it and closes it.
bool readFreshMemoryFile(ProcView& view, ProcessId id, ProcessId thread, bool status,
                         std::uint64_t* bytes) {
    ProcPath path;
    const bool built = thread == 0 ? processPath(path, id, memoryFileName(status))
                                   : threadPath(path, id, thread, memoryFileName(status));
    if (!built) {
        return false;
    }
    const int fd = openInRoot(view.files, path.text);
    if (fd < 0) {
        return false;
    }
    const bool read = readMemoryFile(view, fd, status, nullptr, bytes);
    close(fd);
    return read;
}

// A process whose main thread has ended while others run shows no memory in its own files; any
// other thread's show the process's. Used only when the process's own file showed none. The
// folder is closed before the thread's file opens: one descriptor at a time.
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

bool readOtherThread(ProcView& view, ProcessId id, bool status, std::uint64_t* bytes) {
    ProcPath path;
    if (!processPath(path, id, "task")) {
        return false;
    }
    const int folder = openInRoot(view.files, path.text, O_DIRECTORY);
    if (folder < 0) {
        return false;
    }
    OtherThread other{id, 0};
    listNumericEntries(folder, noteOtherThread, &other);
    close(folder);
    return other.threadId != 0 && readFreshMemoryFile(view, id, other.threadId, status, bytes);
}

}  // namespace

void checkSwap(ProcView& view) {
    DescriptorCache& files = view.files;
    KeptFile* kept = entryFor(files, swapsFile, KeptKind::machineFile);
    char text[256];
    ssize_t n = -1;
    if (kept != nullptr && kept->fd >= 0) {
        n = preadWhole(kept->fd, text, sizeof text, 0);
    } else {
        const int fd = openInRoot(files, "swaps");
        if (fd >= 0) {
            n = preadWhole(fd, text, sizeof text, 0);
            kept = findKept(files, swapsFile, KeptKind::machineFile);
            if (!holdFile(files, kept, fd)) {
                close(fd);
            }
        }
    }
    // Without a readable swaps file, swap may be in use: status has the figure either way.
    view.memory.swapInUse = n < 0 || swapsListAnArea(text, static_cast<std::size_t>(n));
    view.memory.swapChecked = true;
}

std::uint64_t samplePrivateBytes(ProcView& view, ProcessId id, std::int32_t* unreadable) {
    if (unreadable != nullptr) {
        *unreadable = 0;
    }
    DescriptorCache& files = view.files;
    if (!view.memory.swapChecked) {
        checkSwap(view);
    }
    const bool status = view.memory.swapInUse;
    std::uint64_t bytes = 0;
    KeptFile* kept = findKept(files, id, KeptKind::memory);
    if (kept != nullptr && kept->fd >= 0) {
        if (kept->status == status && readMemoryFile(view, kept->fd, status, kept, &bytes)) {
            return bytes;
        }
        // Its process has gone, shows no memory, or the other file is wanted now: the id is
        // looked up afresh below.
        closeKept(files, kept);
        kept->named = false;
    }
    ProcPath path;
    if (!processPath(path, id, memoryFileName(status))) {
        return 0;
    }
    const int fd = openInRoot(files, path.text);
    if (fd < 0) {
        // Ended (ENOENT, ESRCH: a normal result), or there and closed to this tool (EACCES, EPERM:
        // another user's process under hidepid=1, a security module). openInRoot has made way
        // for it when descriptors were short.
        const int error = errno;
        if (unreadable != nullptr && error != ENOENT && error != ESRCH) {
            *unreadable = error;
        }
        return 0;
    }
    kept = entryFor(files, id, KeptKind::memory);  // looked up again: the open may give back
    if (kept != nullptr) {
        kept->status = status;
        kept->named = false;
    }
    const bool read = readMemoryFile(view, fd, status, kept, &bytes);
    if (!read || !holdFile(files, kept, fd)) {
        close(fd);
    }
    if (!read) {
        return readOtherThread(view, id, status, &bytes) ? bytes : 0;
    }
    return bytes;
}

std::uint64_t readPrivateBytes(ProcView& view, ProcessId id, MemoryFile file) {
    const bool status = file == MemoryFile::status;
    std::uint64_t bytes = 0;
    if (readFreshMemoryFile(view, id, 0, status, &bytes) ||
        readOtherThread(view, id, status, &bytes)) {
        return bytes;
    }
    return 0;
}

const char* sampledNameOf(ProcView& view, ProcessId id) {
    KeptFile* kept = findKept(view.files, id, KeptKind::memory);
    if (kept != nullptr && kept->named) {
        return kept->name;
    }
    char* name = view.memory.nameScratch;
    name[0] = '\0';
    ProcPath path;
    if (!processPath(path, id, "comm")) {
        return name;
    }
    char text[64];
    const long size = readFileInRoot(view.files, path.text, text, sizeof text);
    if (size < 0) {
        return name;
    }
    kept = findKept(view.files, id, KeptKind::memory);  // the open may have given files back
    if (kept != nullptr) {
        parseCommandName(text, static_cast<std::size_t>(size), kept->name, sizeof kept->name);
        kept->named = true;
        return kept->name;
    }
    parseCommandName(text, static_cast<std::size_t>(size), name, sizeof view.memory.nameScratch);
    return name;
}
