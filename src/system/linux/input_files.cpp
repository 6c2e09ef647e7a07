// The Linux implementation of reading a file the tool is given (a recording to replay).
#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "system/system.h"

std::int32_t openFileForReading(const ArgChar* path, FileHandle* file) {
    int fd = -1;
    do {
        fd = open(path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return errno;
    }
    // Keeps it off descriptors 0 to 2, as the tool's other files.
    if (fd <= STDERR_FILENO) {
        const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        close(fd);
        if (moved < 0) {
            return errno;
        }
        fd = moved;
    }
    *file = static_cast<FileHandle>(fd);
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
