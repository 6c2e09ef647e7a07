// The launch on Linux: the command line split into words, posix_spawn, and the target's id.
#include "monitor/system.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "monitor/linux/command_words.h"

extern char** environ;

std::int32_t startProcess(ArgChar* commandLine, LaunchedProcess* launched) {
    const std::size_t length = std::strlen(commandLine);
    std::vector<char*> words(length / 2 + 2, nullptr);
    const long count = splitCommandWords(commandLine, words.data(), words.size() - 1);
    if (count < 0) {
        return EINVAL;
    }
    if (count == 0) {
        return ENOENT;
    }
    words[static_cast<std::size_t>(count)] = nullptr;

    // Children that outlive the target are moved to the tool instead of to init, so that they
    // are still found and counted, as on Windows where they keep their parent id.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) {
        return errno;
    }

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return ENOMEM;
    }
    // Nothing but standard input, output and error reaches the target, whatever the tool itself
    // was handed.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int error = posix_spawnp(&pid, words[0], &actions, nullptr, words.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        return error;
    }
    launched->process = pid;
    launched->thread = 0;
    launched->id = static_cast<ProcessId>(pid);
    return 0;
}

void closeProcess(const LaunchedProcess& /*launched*/) {
    // A pid is no resource. The target is deliberately not reaped, so that its id stays its own
    // until the tool exits.
}

ProcessId processIdOf(ProcessHandle process) { return static_cast<ProcessId>(process); }

ProcessId currentProcessId() {
    // Asked twice per sample; getpid is a system call each time. The tool never forks without
    // exec, so the id cannot change under it.
    static const auto id = static_cast<ProcessId>(getpid());
    return id;
}
