// What a process handle stands for on Linux: a launched target's pid, or a watched process's pidfd.
#include "system/system.h"

#include <cerrno>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// A process the tool watches without having started it. It is not the tool's child, so it cannot
// be kept from being reaped; its pidfd tells whether it has ended, after which its id may be
// another process's.
struct Attachment {
    int pidfd = -1;  // -1: the slot is free
    ProcessId id = 0;
};

// Handles: a launched target's handle is its pid (> 0); an attached process's handle is
// -(slot + 1) in this table (< 0), so the two kinds never meet, and 0 stays "none".
struct Attachments {
    static constexpr std::size_t capacity = 8;
    Attachment slots[capacity];
};

Attachments& attachments() {
    static Attachments table;
    return table;
}

Attachment* attachmentOf(ProcessHandle process) {
    if (process >= 0 || process < -static_cast<ProcessHandle>(Attachments::capacity)) {
        return nullptr;
    }
    Attachment& slot = attachments().slots[static_cast<std::size_t>(-process - 1)];
    return slot.pidfd < 0 ? nullptr : &slot;
}

// A pidfd reads as ready once the whole process (every thread) has ended, zombie or reaped.
bool hasEnded(const Attachment& attachment) {
    pollfd watched{attachment.pidfd, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&watched, 1, 0);
    } while (ready < 0 && errno == EINTR);
    return ready != 0;  // an error too: the id cannot be vouched for any more
}

}  // namespace

std::int32_t attachProcess(ProcessId id, LaunchedProcess* attached) {
    Attachments& table = attachments();
    std::size_t slot = 0;
    while (slot < Attachments::capacity && table.slots[slot].pidfd >= 0) {
        ++slot;
    }
    if (slot == Attachments::capacity) {
        return EMFILE;
    }
    // Close-on-exec by design of pidfd_open.
    const long pidfd = syscall(SYS_pidfd_open, static_cast<pid_t>(id), 0U);
    if (pidfd < 0) {
        return errno;
    }
    table.slots[slot] = Attachment{static_cast<int>(pidfd), id};
    attached->process = -static_cast<ProcessHandle>(slot + 1);
    attached->thread = 0;
    attached->id = id;
    return 0;
}

void closeProcess(const LaunchedProcess& launched) {
    // A launched target's pid is no resource, and it is deliberately not reaped, so that its id
    // stays its own until the tool exits. An attached process's pidfd is given back.
    Attachment* attachment = attachmentOf(launched.process);
    if (attachment != nullptr) {
        close(attachment->pidfd);
        *attachment = Attachment{};
    }
}

ProcessId processIdOf(ProcessHandle process) {
    if (process >= 0) {
        return static_cast<ProcessId>(process);
    }
    const Attachment* attachment = attachmentOf(process);
    return attachment == nullptr || hasEnded(*attachment) ? 0 : attachment->id;
}
