// The launch on Linux: the command line split into words, posix_spawn, and the tool's own id.
#include "system/system.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <new>

#include <spawn.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "system/linux/command_words.h"

extern char** environ;

std::int32_t startProcess(ArgChar* commandLine, LaunchedProcess* launched) {
    // Counted first, so that the word array is as long as needed and no longer; its allocation
    // may fail (a huge command line under an address-space limit), which is a launch failure
    // like any other, not an exception that would end the tool with text on standard error.
    const long count = splitCommandWords(commandLine, nullptr, 0);
    if (count < 0) {
        return EINVAL;
    }
    if (count == 0) {
        return ENOENT;
    }
    const auto wordCount = static_cast<std::size_t>(count);
    const std::unique_ptr<char*[]> words(new (std::nothrow) char*[wordCount + 1]);
    if (!words) {
        return ENOMEM;
    }
    char* word = commandLine;
    for (std::size_t i = 0; i < wordCount; ++i) {
        words[i] = word;
        word += std::strlen(word) + 1;
    }
    words[wordCount] = nullptr;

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
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, words[0], &actions, &attributes, words.get(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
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
