// The walk of a path the tool writes, part by part, refusing links planted in shared folders.
#include "system/linux/path_walk.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace {

// How many links a path may pass through before it is taken for a loop, as the kernel counts.
constexpr int linkHops = 40;

// The walk so far: the folder reached, held, and the parts still to walk from it.
struct Walk {
    int folder = -1;
    char rest[PATH_MAX] = {};
    std::size_t at = 0;  // where the parts still to walk begin in rest
    int hops = 0;
};

// Holds the folder the walk goes on from: / for an absolute path, else the current folder.
int startAt(Walk& walk, bool absolute) {
    const int opened = open(absolute ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int folder = opened < 0 ? -1 : keepAboveStandard(opened);
    if (folder < 0) {
        return errno;
    }
    if (walk.folder >= 0) {
        close(walk.folder);
    }
    walk.folder = folder;
    return 0;
}

// Makes a link's text, then what remained of the path after the link, the parts to walk; from /
// when the text is absolute, else from the link's folder.
int walkText(Walk& walk, const char* text) {
    const char* remaining = walk.rest + walk.at;
    const std::size_t textLength = std::strlen(text);
    const std::size_t remainingLength = std::strlen(remaining);
    char joined[PATH_MAX];
    if (textLength + 1 + remainingLength >= sizeof joined) {
        return ENAMETOOLONG;
    }
    std::memcpy(joined, text, textLength);
    std::size_t length = textLength;
    if (remainingLength > 0) {
        joined[length++] = '/';
        std::memcpy(joined + length, remaining, remainingLength);
        length += remainingLength;
    }
    joined[length] = '\0';
    std::memcpy(walk.rest, joined, length + 1);
    walk.at = 0;
    return text[0] == '/' ? startAt(walk, true) : 0;
}

// Takes the next part of the path into part, and says whether it is the last.
int nextPart(Walk& walk, char* part, bool& last) {
    const char* text = walk.rest + walk.at;
    while (*text == '/') {
        ++text;
    }
    const char* end = text;
    while (*end != '\0' && *end != '/') {
        ++end;
    }
    const char* after = end;
    while (*after == '/') {
        ++after;
    }
    const auto length = static_cast<std::size_t>(end - text);
    if (length == 0 || (*after == '\0' && *end == '/')) {
        return EISDIR;  // the path names / or ends in a slash: a folder, not a file
    }
    if (length > NAME_MAX) {
        return ENAMETOOLONG;
    }
    std::memcpy(part, text, length);
    part[length] = '\0';
    last = *after == '\0';
    walk.at = static_cast<std::size_t>(after - walk.rest);
    return 0;
}

// A link that another user left in a folder that everyone may write to and that keeps each
// one's files apart (sticky, such as /tmp) is not followed, whatever the kernel's own setting:
// it could point a write by root anywhere. The kernel's protected_symlinks rule.
bool plantedLink(int folder, const struct stat& link) {
    struct stat folderStatus {};
    if (fstat(folder, &folderStatus) != 0) {
        return true;
    }
    const bool shared =
        (folderStatus.st_mode & S_ISVTX) != 0 && (folderStatus.st_mode & S_IWOTH) != 0;
    return shared && link.st_uid != geteuid() && link.st_uid != folderStatus.st_uid;
}

// A link of /proc that stands for an open file rather than naming a path: /proc/self/fd/N, to
// which /dev/fd/N and /dev/stdout lead, holds pipe:[N] for a pipe, a text that names nothing and
// that only the kernel can follow. True, with what it leads to in status, when it leads to a
// pipe, a socket or a device, which are written in place; a regular file or a folder is followed
// by its path as any link is, part by part with every check.
bool streamLink(int folder, const char* name, struct stat& status) {
    struct statfs system {};
    struct stat target {};
    if (fstatfs(folder, &system) != 0 || system.f_type != PROC_SUPER_MAGIC ||
        fstatat(folder, name, &target, 0) != 0 || S_ISREG(target.st_mode) ||
        S_ISDIR(target.st_mode)) {
        return false;
    }
    status = target;
    return true;
}

// Walks a link's text in place of its name, unless it was planted or the walk has passed too
// many links.
int followLink(Walk& walk, const char* name, const struct stat& link) {
    if (++walk.hops > linkHops) {
        return ELOOP;
    }
    if (plantedLink(walk.folder, link)) {
        return EACCES;
    }
    char text[PATH_MAX];
    const ssize_t length = readlinkat(walk.folder, name, text, sizeof text - 1);
    if (length <= 0) {
        return length < 0 ? errno : ENOENT;
    }
    text[length] = '\0';
    return walkText(walk, text);
}

// Steps into the folder name of the walk's folder, or walks on through the link it is.
int enterFolder(Walk& walk, const char* name) {
    if (std::strcmp(name, ".") == 0) {
        return 0;
    }
    struct stat status {};
    if (fstatat(walk.folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno;
    }
    if (S_ISLNK(status.st_mode)) {
        return followLink(walk, name, status);
    }
    // Not following: a link put there since the look above fails the open (ENOTDIR).
    const int opened = openat(walk.folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int folder = opened < 0 ? -1 : keepAboveStandard(opened);
    if (folder < 0) {
        return errno;
    }
    close(walk.folder);
    walk.folder = folder;
    return 0;
}

// Looks at the last part: done when it is missing, a file, or a descriptor's link to a stream;
// a link to walk on otherwise.
int lookAtLast(Walk& walk, Resolved& resolved, bool& done) {
    if (fstatat(walk.folder, resolved.name, &resolved.status, AT_SYMLINK_NOFOLLOW) != 0) {
        resolved.exists = false;
        done = errno == ENOENT;
        return done ? 0 : errno;
    }
    done = !S_ISLNK(resolved.status.st_mode);
    resolved.exists = true;
    if (done) {
        return 0;
    }
    const struct stat link = resolved.status;
    if (walk.hops < linkHops && !plantedLink(walk.folder, link) &&
        streamLink(walk.folder, resolved.name, resolved.status)) {
        resolved.throughLink = true;
        done = true;
        return 0;
    }
    return followLink(walk, resolved.name, link);
}

}  // namespace

int keepAboveStandard(int fd) {
    if (fd > STDERR_FILENO) {
        return fd;
    }
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int error = errno;
    close(fd);
    errno = error;
    return moved;
}

int resolvePath(const char* path, Resolved& resolved) {
    Walk walk;
    const std::size_t length = std::strlen(path);
    if (length >= sizeof walk.rest) {
        return ENAMETOOLONG;
    }
    std::memcpy(walk.rest, path, length + 1);
    int error = startAt(walk, path[0] == '/');
    bool done = false;
    while (error == 0 && !done) {
        bool last = false;
        error = nextPart(walk, resolved.name, last);
        if (error == 0) {
            error = last ? lookAtLast(walk, resolved, done) : enterFolder(walk, resolved.name);
        }
    }
    if (error != 0) {
        if (walk.folder >= 0) {
            close(walk.folder);
        }
        return error;
    }
    resolved.folder = walk.folder;
    return 0;
}
