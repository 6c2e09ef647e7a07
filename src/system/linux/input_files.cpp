// The Linux implementation of reading a file the tool is given (a recording to replay), and of
// the spool that keeps a copy of one that arrives through a pipe.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system/linux/path_walk.h"
#include "system/system.h"

namespace {

// Makes a file of an unpredictable name in folder, never through an existing name, and removes
// the name at once: for file systems without O_TMPFILE.
int namedSpoolIn(const char* folder) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        unsigned long long random = 0;
        if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            return -1;
        }
        char path[4096];
        const int length =
            std::snprintf(path, sizeof path, "%s/.quorvel-spool-%016llx", folder, random);
        if (length < 0 || static_cast<std::size_t>(length) >= sizeof path) {
            errno = ENAMETOOLONG;
            return -1;
        }
        const int fd =
            open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd >= 0) {
            unlink(path);
            return fd;
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

}  // namespace

std::int32_t openFileForReading(const ArgChar* path, FileHandle* file) {
    int fd = -1;
    do {
        fd = open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return errno;
    }
    // A folder opens, but its first read would fail: say so now, with the code that read gives.
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        close(fd);
        return EISDIR;
    }
    fd = keepAboveStandard(fd);
    if (fd < 0) {
        return errno;
    }
    *file = static_cast<FileHandle>(fd);
    return 0;
}

std::int32_t openStandardInput(FileHandle* file) {
    const int fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (fd < 0) {
        return errno;
    }
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISDIR(status.st_mode)) {
        close(fd);
        return EISDIR;
    }
    *file = static_cast<FileHandle>(fd);
    return 0;
}

std::int64_t readPosition(FileHandle file) {
    struct stat status {};
    if (fstat(static_cast<int>(file), &status) != 0 || !S_ISREG(status.st_mode)) {
        return -1;
    }
    const off_t position = lseek(static_cast<int>(file), 0, SEEK_CUR);
    return position < 0 ? -1 : static_cast<std::int64_t>(position);
}

std::int32_t seekReadFile(FileHandle file, std::uint64_t offset) {
    return lseek(static_cast<int>(file), static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
}

std::int32_t openSpoolFile(FileHandle* file) {
    const char* folder = std::getenv("TMPDIR");
    if (folder == nullptr || *folder == '\0') {
        folder = "/tmp";
    }
    int fd = open(folder, O_RDWR | O_TMPFILE | O_EXCL | O_CLOEXEC, S_IRUSR | S_IWUSR);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        fd = namedSpoolIn(folder);  // a file system or kernel without O_TMPFILE
    }
    if (fd < 0) {
        return errno;
    }
    fd = keepAboveStandard(fd);
    if (fd < 0) {
        return errno;
    }
    *file = static_cast<FileHandle>(fd);
    return 0;
}

std::int32_t writeSpoolFile(FileHandle file, const char* text, std::size_t size) {
    while (size > 0) {
        const ssize_t written = write(static_cast<int>(file), text, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return written < 0 ? errno : ENOSPC;
        }
        text += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

std::int64_t readFileChunk(FileHandle file, char* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t n = read(static_cast<int>(file), buffer, capacity);
        if (n >= 0 || errno != EINTR) {
            return n;
        }
    }
}

void closeReadFile(FileHandle file) { close(static_cast<int>(file)); }

bool isFileRead(const WrittenFile& written, FileHandle file) {
    struct stat status {};
    return fstat(static_cast<int>(file), &status) == 0 &&
           static_cast<std::uint64_t>(status.st_dev) == written.volume &&
           static_cast<std::uint64_t>(status.st_ino) == written.index;
}
