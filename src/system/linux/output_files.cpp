// The Linux implementation of the tool's own files.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system/system.h"

namespace {

// Keeps the tool's files off descriptors 0 to 2: were one of those closed when the tool started,
// a file opened there would be handed to the target as its standard input or output.
int keepAboveStandard(int fd) {
    if (fd > STDERR_FILENO) {
        return fd;
    }
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return moved;
}

int openForWriting(const char* path, int flags) {
    int fd = -1;
    do {
        fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666);
    } while (fd < 0 && errno == EINTR);
    return fd < 0 ? fd : keepAboveStandard(fd);
}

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

}  // namespace

std::int32_t createFile(const ArgChar* path, FileHandle* file) {
    // Appending: rows go to the file's end even if something else writes to it too.
    const int fd = openForWriting(path, O_TRUNC | O_APPEND);
    if (fd < 0) {
        return errno;
    }
    *file = fd;
    return 0;
}

bool writeFile(FileHandle file, const char* text, std::size_t size) {
    return writeAll(static_cast<int>(file), text, size);
}

void closeFile(FileHandle file) { close(static_cast<int>(file)); }

bool sameFile(FileHandle first, FileHandle second) {
    struct stat a {};
    struct stat b {};
    return fstat(static_cast<int>(first), &a) == 0 && fstat(static_cast<int>(second), &b) == 0 &&
           a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::int32_t replaceFile(const ArgChar* path, const char* text, std::size_t size) {
    // The new content goes to a file beside the old one (same folder, so the rename cannot cross
    // file systems), named after this process so that two runs do not collide.
    char aside[4096 + 32];
    const int length =
        std::snprintf(aside, sizeof aside, "%s.%d.tmp", path, static_cast<int>(getpid()));
    if (length < 0 || static_cast<std::size_t>(length) >= sizeof aside) {
        return ENAMETOOLONG;
    }
    // Emptied if an earlier run with the same id was killed while it wrote there.
    const int fd = openForWriting(aside, O_TRUNC);
    if (fd < 0) {
        return errno;
    }
    const bool written = writeAll(fd, text, size);
    const int error = written ? 0 : errno;
    close(fd);
    if (!written || rename(aside, path) != 0) {
        const int failure = written ? errno : error;
        unlink(aside);
        return failure;
    }
    return 0;
}
