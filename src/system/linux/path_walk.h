// Where a path the tool writes leads on Linux: walked part by part, each link followed as the
// kernel would follow it, except a link that another user planted in a shared sticky folder.
#pragma once

#include <climits>

#include <sys/stat.h>

// Keeps the tool's files off descriptors 0 to 2: were one of those closed when the tool started,
// a file opened there would be handed to the target as its standard input or output. Returns
// the descriptor to use (fd, or a copy above 2 with fd closed), or -1 with errno set.
int keepAboveStandard(int fd);

// Where a path leads: its folder, held open, and its name there, links followed.
struct Resolved {
    int folder = -1;
    char name[NAME_MAX + 1] = {};
    bool exists = false;
    // Opened through the link that name is, which only the kernel can follow: a descriptor's
    // link in /proc that leads to a pipe, a socket or a device (/dev/fd/N).
    bool throughLink = false;
    struct stat status {};
};

// Follows path, from / or the current folder, part by part: every folder is entered without
// following a link the walk has not checked, and a link, in the middle or at the end, is
// followed by its text unless another user planted it in a folder that everyone may write to and
// that keeps each one's files apart (the kernel's protected_symlinks rule, whatever its setting).
// The last part is looked at without following it. Returns 0 with the folder held in resolved,
// or the error code (EACCES for a planted link, ELOOP after 40 links) with nothing held.
int resolvePath(const char* path, Resolved& resolved);
