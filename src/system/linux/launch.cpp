// The launch on Linux: the command line split into words, posix_spawn, the tool's own id, and
// what a process handle stands for: a launched target's pid, or a watched process's pidfd.
#include "system/system.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <new>

#include <poll.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "system/linux/command_words.h"

extern char** environ;

namespace {

// Splits the command line in place and points words at its words, ended by a null pointer, as
// posix_spawnp wants them. Counted first, so that the array is as long as needed and no longer;
// its allocation may fail (a huge command line under an address-space limit), which is a launch
// failure like any other, not an exception that would end the tool with text on standard error.
std::int32_t splitIntoArguments(ArgChar* commandLine, std::unique_ptr<char*[]>& words) {
    const long count = splitCommandWords(commandLine, nullptr, 0);
    if (count < 0) {
        return EINVAL;
    }
    if (count == 0) {
        return ENOENT;
    }
    const auto wordCount = static_cast<std::size_t>(count);
    words.reset(new (std::nothrow) char*[wordCount + 1]);
    if (!words) {
        return ENOMEM;
    }
    char* word = commandLine;
    for (std::size_t i = 0; i < wordCount; ++i) {
        words[i] = word;
        word += std::strlen(word) + 1;
    }
    words[wordCount] = nullptr;
    return 0;
}

// Readies the tool to be the parent of the target's family, before the target starts.
std::int32_t prepareToParent() {
    // Children that outlive the target are moved to the tool instead of to init, so that they
    // are still found and counted, as on Windows where they keep their parent id.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
        return errno;
    }
    // A SIGCHLD ignored by whoever started the tool survives exec: the kernel would then reap
    // the ended target at once and hand its id to any new process, which would be counted. At
    // its default, an ended target stays a zombie until the tool exits.
    struct sigaction childSignal {};
    childSignal.sa_handler = SIG_DFL;
    if (sigaction(SIGCHLD, &childSignal, nullptr) != 0) {
        return errno;
    }
    return 0;
}

// Starts words[0] (looked up in PATH) with the tool's environment. Returns 0 or an errno value.
std::int32_t spawnTarget(char* const* words, pid_t* pid) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return ENOMEM;
    }
    // Nothing but standard input, output and error reaches the target, whatever the tool itself
    // was handed.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // The target starts with SIGCHLD at its default too, so that its own ended children wait for
    // it as usual; every other inherited disposition (an ignored SIGHUP under nohup) passes on.
    posix_spawnattr_t attributes;
    if (posix_spawnattr_init(&attributes) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return ENOMEM;
    }
    sigset_t defaulted;
    sigemptyset(&defaulted);
    sigaddset(&defaulted, SIGCHLD);
    posix_spawnattr_setsigdefault(&attributes, &defaulted);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const int error = posix_spawnp(pid, words[0], &actions, &attributes, words, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

}  // namespace

std::int32_t startProcess(ArgChar* commandLine, LaunchedProcess* launched) {
    std::unique_ptr<char*[]> words;
    std::int32_t error = splitIntoArguments(commandLine, words);
    if (error != 0) {
        return error;
    }
    error = prepareToParent();
    if (error != 0) {
        return error;
    }
    pid_t pid = 0;
    error = spawnTarget(words.get(), &pid);
    if (error != 0) {
        return error;
    }
    launched->process = pid;
    launched->thread = 0;
    launched->id = static_cast<ProcessId>(pid);
    return 0;
}

ProcessId currentProcessId() {
    // Asked twice per sample; getpid is a system call each time. The tool never forks without
    // exec, so the id cannot change under it.
    static const auto id = static_cast<ProcessId>(getpid());
    return id;
}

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
