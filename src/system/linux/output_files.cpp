// The Linux implementation of the tool's own files: rows kept whole, replacements made safely
// through a held folder.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <climits>
#include <csignal>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system/linux/path_walk.h"
#include "system/system.h"

namespace {

bool writeAll(int fd, const char* text, std::size_t size) {
    while (size > 0) {
        const ssize_t n = write(fd, text, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

void keepIdentity(const struct stat& status, WrittenFile* file) {
    file->volume = static_cast<std::uint64_t>(status.st_dev);
    file->index = static_cast<std::uint64_t>(status.st_ino);
}

// Makes a new empty file of an unpredictable name in folder; never opens an existing name, nor
// follows a link. Returns its descriptor or -1 (errno set), with the name in name.
int makeTemporary(int folder, char (&name)[40]) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned long long random = 0;
        if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            return -1;
        }
        // 9 + 16 + 4 characters and the terminator always fit the 40 of name.
        (void)std::snprintf(name, sizeof name, ".quorvel-%016llx.tmp", random);
        const int fd =
            openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) {
            return fd < 0 ? fd : keepAboveStandard(fd);
        }
    }
    return -1;
}

// Writes to a pipe, a socket or a device with SIGPIPE held back: a reader that went away makes
// the write fail with EPIPE, and the signal it raised is taken back so that it never ends the run.
int writeStream(int fd, const char* text, std::size_t size) {
    sigset_t pipeSignal;
    sigset_t previous;
    sigset_t pending;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigprocmask(SIG_BLOCK, &pipeSignal, &previous);
    sigpending(&pending);
    const bool alreadyPending = sigismember(&pending, SIGPIPE) == 1;
    const int error = writeAll(fd, text, size) ? 0 : errno;
    if (error == EPIPE && !alreadyPending) {
        const timespec none{};
        while (sigtimedwait(&pipeSignal, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return error;
}

}  // namespace

std::int32_t openRows(const ArgChar* path, WrittenFile* file) {
    Resolved resolved;
    if (const int error = resolvePath(path, resolved); error != 0) {
        return error;
    }
    // Non-blocking for the open only: a FIFO without a reader fails with ENXIO instead of
    // waiting for ever. Appending: rows go to the file's end even if something else writes to it.
    const int flags = O_WRONLY | O_APPEND | (resolved.throughLink ? 0 : O_NOFOLLOW) | O_CLOEXEC;
    int fd = resolved.exists
                 ? openat(resolved.folder, resolved.name, flags | O_NONBLOCK)
                 : openat(resolved.folder, resolved.name, flags | O_CREAT | O_EXCL, 0666);
    const int error = errno;
    close(resolved.folder);
    if (fd < 0) {
        return error;
    }
    fd = keepAboveStandard(fd);
    struct stat status {};
    if (fd < 0 || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
        fstat(fd, &status) != 0) {
        const int failure = errno;
        close(fd);
        return failure;
    }
    file->handle = fd;
    file->kind = S_ISREG(status.st_mode) ? FileKind::regular : FileKind::stream;
    file->created = !resolved.exists;
    file->goodLength = static_cast<std::uint64_t>(status.st_size);
    keepIdentity(status, file);
    return 0;
}

std::int32_t emptyRows(WrittenFile& file) {
    if (file.kind != FileKind::regular) {
        return 0;
    }
    if (ftruncate(static_cast<int>(file.handle), 0) != 0) {
        return errno;
    }
    file.goodLength = 0;
    return 0;
}

std::int32_t writeRows(WrittenFile& file, const char* text, std::size_t size) {
    const int fd = static_cast<int>(file.handle);
    if (file.kind != FileKind::regular) {
        return writeStream(fd, text, size);
    }
    if (writeAll(fd, text, size)) {
        // Appending leaves the offset at the file's end: the new good length, even if another
        // writer or a truncation changed the file meanwhile.
        const off_t end = lseek(fd, 0, SEEK_CUR);
        file.goodLength = end >= 0 ? static_cast<std::uint64_t>(end) : file.goodLength + size;
        return 0;
    }
    const int error = errno;
    // A part of a row would glue the next row to it: the file goes back to its last whole row.
    while (ftruncate(fd, static_cast<off_t>(file.goodLength)) != 0 && errno == EINTR) {
    }
    return error;
}

std::int32_t openReplaced(const ArgChar* path, WrittenFile* file) {
    Resolved resolved;
    if (const int error = resolvePath(path, resolved); error != 0) {
        return error;
    }
    const int folder = resolved.folder;
    int error = 0;
    if (resolved.exists && S_ISDIR(resolved.status.st_mode)) {
        error = EISDIR;
    } else if (resolved.exists && !S_ISREG(resolved.status.st_mode)) {
        // Not replaced, not held: the scan refuses it.
        keepIdentity(resolved.status, file);
        file->kind = FileKind::stream;
        close(folder);
        return 0;
    } else if (!resolved.exists) {
        const int fd = openat(folder, resolved.name,
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        error = fd < 0 || fstat(fd, &resolved.status) != 0 ? errno : 0;
        if (fd >= 0) {
            close(fd);
        }
    }
    // Each replacement makes a file in the folder: tried now, so that a folder that refuses it
    // fails the scan rather than every write of the run.
    char temporary[40];
    const int probe = error == 0 ? makeTemporary(folder, temporary) : -1;
    if (error == 0 && probe < 0) {
        error = errno;
    }
    if (probe >= 0) {
        close(probe);
        unlinkat(folder, temporary, 0);
    }
    if (error != 0) {
        close(folder);
        return error;
    }
    const std::size_t length = std::strlen(resolved.name);
    file->name.reset(new char[length + 1]);
    std::memcpy(file->name.get(), resolved.name, length + 1);
    file->handle = folder;
    file->kind = FileKind::regular;
    file->created = !resolved.exists;
    keepIdentity(resolved.status, file);
    return 0;
}

std::int32_t replaceWhole(const WrittenFile& file, const char* text, std::size_t size) {
    const int folder = static_cast<int>(file.handle);
    if (file.kind != FileKind::regular || folder <= 0) {
        return EBADF;
    }
    struct stat old {};
    const bool existed = fstatat(folder, file.name.get(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (existed && !S_ISREG(old.st_mode)) {
        // Something else took the name during the run (a link, a device): left alone.
        return EEXIST;
    }
    char temporary[40];
    const int fd = makeTemporary(folder, temporary);
    if (fd < 0) {
        return errno;
    }
    if (existed) {
        // The new file keeps the old one's owner (as root) and permissions.
        if (geteuid() == 0 && fchown(fd, old.st_uid, old.st_gid) != 0) {
            // Kept as root's: the content still goes to its place.
        }
        fchmod(fd, old.st_mode & 07777);
    }
    const bool written = writeAll(fd, text, size);
    int error = written ? 0 : errno;
    close(fd);
    if (written && renameat(folder, temporary, folder, file.name.get()) != 0) {
        error = errno;
    }
    if (error != 0) {
        unlinkat(folder, temporary, 0);
    }
    return error;
}

bool sameWrittenFile(const WrittenFile& first, const WrittenFile& second) {
    return first.volume == second.volume && first.index == second.index;
}

bool isStandardOutput(const WrittenFile& file) {
    struct stat output {};
    return fstat(STDOUT_FILENO, &output) == 0 &&
           static_cast<std::uint64_t>(output.st_dev) == file.volume &&
           static_cast<std::uint64_t>(output.st_ino) == file.index;
}

void closeWritten(WrittenFile& file) {
    if (file.handle > 0) {
        close(static_cast<int>(file.handle));
    }
    file.handle = 0;
}
