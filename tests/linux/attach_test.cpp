// Watching a running process the tool did not start: its id while it lives, 0 once it has ended
// (so that a later process given the same id is never taken for it), and a failed attach.
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "monitor/family_sample.h"
#include "system/system.h"

namespace {

// A child of this test that lives until release is closed.
struct WaitingChild {
    pid_t pid = -1;
    int release = -1;
};

WaitingChild startWaitingChild() {
    int ends[2];
    if (pipe(ends) != 0) {
        return {};
    }
    const pid_t pid = fork();
    if (pid == 0) {
        // Only its own read end stays open: a release end of another child held here would keep
        // that child from seeing the end of its pipe.
        dup2(ends[0], STDIN_FILENO);
        close_range(3, ~0U, 0);
        char byte = 0;
        while (read(STDIN_FILENO, &byte, 1) != 0) {
        }
        _exit(0);
    }
    close(ends[0]);
    return {pid, ends[1]};
}

// Ends the child and waits until it has exited, leaving it a zombie (not reaped).
void endWithoutReaping(const WaitingChild& child) {
    close(child.release);
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOWAIT), 0);
}

void reap(pid_t pid) { ASSERT_EQ(waitpid(pid, nullptr, 0), pid); }

int openDescriptors() {
    int count = 0;
    DIR* folder = opendir("/proc/self/fd");
    if (folder == nullptr) {
        return -1;
    }
    while (readdir(folder) != nullptr) {
        ++count;
    }
    closedir(folder);
    return count;
}

TEST(Attach, ReportsTheIdWhileTheProcessLivesAndZeroOnceItHasEnded) {
    const int descriptorsBefore = openDescriptors();
    const WaitingChild child = startWaitingChild();
    ASSERT_GT(child.pid, 0);
    const auto id = static_cast<ProcessId>(child.pid);

    LaunchedProcess attached;
    ASSERT_EQ(attachProcess(id, &attached), 0);
    EXPECT_EQ(attached.id, id);
    EXPECT_EQ(attached.thread, 0);
    EXPECT_NE(attached.process, 0);
    for (int sample = 0; sample < 3; ++sample) {
        EXPECT_EQ(processIdOf(attached.process), id) << "sample " << sample;
    }

    endWithoutReaping(child);
    EXPECT_EQ(processIdOf(attached.process), 0U) << "ended, a zombie not reaped yet";
    reap(child.pid);
    EXPECT_EQ(processIdOf(attached.process), 0U) << "reaped: the id may be another's now";

    closeProcess(attached);
    EXPECT_EQ(openDescriptors(), descriptorsBefore) << "closeProcess releases what attach opened";
}

TEST(Attach, AnEndedProcessCountsNothingWhateverTheScope) {
    // Its id reads 0 then, and no process of the machine (init's parent id is 0) may be taken
    // for its family.
    const WaitingChild child = startWaitingChild();
    ASSERT_GT(child.pid, 0);
    LaunchedProcess attached;
    ASSERT_EQ(attachProcess(static_cast<ProcessId>(child.pid), &attached), 0);
    endWithoutReaping(child);
    reap(child.pid);
    for (const ChildScope scope : {ChildScope::direct, ChildScope::all}) {
        FamilySample sample;
        prepareFamilySample(sample, scope, 16, 1024);
        sampleFamily(attached.process, scope, sample);
        EXPECT_EQ(sample.total, 0U) << "scope " << static_cast<int>(scope);
    }
    closeProcess(attached);
}

TEST(Attach, ClosingLeavesTheProcessRunning) {
    const WaitingChild child = startWaitingChild();
    ASSERT_GT(child.pid, 0);
    LaunchedProcess attached;
    ASSERT_EQ(attachProcess(static_cast<ProcessId>(child.pid), &attached), 0);
    closeProcess(attached);

    EXPECT_EQ(waitpid(child.pid, nullptr, WNOHANG), 0) << "the process still runs";
    close(child.release);
    reap(child.pid);
}

TEST(Attach, AttachedAndLaunchedProcessesKeepTheirOwnIds) {
    // A launched target's handle and attached processes' handles never stand for one another,
    // and each attached process ends on its own.
    char commandLine[] = "sleep 600";
    LaunchedProcess launched;
    ASSERT_EQ(startProcess(commandLine, &launched), 0);
    const WaitingChild first = startWaitingChild();
    const WaitingChild second = startWaitingChild();
    ASSERT_GT(first.pid, 0);
    ASSERT_GT(second.pid, 0);
    LaunchedProcess attachedFirst;
    LaunchedProcess attachedSecond;
    ASSERT_EQ(attachProcess(static_cast<ProcessId>(first.pid), &attachedFirst), 0);
    ASSERT_EQ(attachProcess(static_cast<ProcessId>(second.pid), &attachedSecond), 0);

    const std::vector<ProcessHandle> handles = {launched.process, attachedFirst.process,
                                                attachedSecond.process};
    EXPECT_NE(handles[0], handles[1]);
    EXPECT_NE(handles[0], handles[2]);
    EXPECT_NE(handles[1], handles[2]);
    EXPECT_EQ(processIdOf(launched.process), launched.id);
    EXPECT_EQ(processIdOf(attachedFirst.process), static_cast<ProcessId>(first.pid));
    EXPECT_EQ(processIdOf(attachedSecond.process), static_cast<ProcessId>(second.pid));

    endWithoutReaping(first);
    reap(first.pid);
    EXPECT_EQ(processIdOf(attachedFirst.process), 0U);
    EXPECT_EQ(processIdOf(attachedSecond.process), static_cast<ProcessId>(second.pid));
    EXPECT_EQ(processIdOf(launched.process), launched.id);

    closeProcess(attachedFirst);
    EXPECT_EQ(processIdOf(attachedSecond.process), static_cast<ProcessId>(second.pid));
    closeProcess(attachedSecond);
    closeProcess(launched);
    close(second.release);
    reap(second.pid);
    kill(static_cast<pid_t>(launched.id), SIGKILL);
    reap(static_cast<pid_t>(launched.id));
}

TEST(Attach, MissingProcessIsNoSuchProcess) {
    // Ids run below pid_max, so pid_max itself never names a process.
    std::ifstream limit("/proc/sys/kernel/pid_max");
    ProcessId pidMax = 0;
    ASSERT_TRUE(limit >> pidMax);
    const int descriptorsBefore = openDescriptors();
    LaunchedProcess attached;
    EXPECT_EQ(attachProcess(pidMax, &attached), ESRCH);
    EXPECT_EQ(openDescriptors(), descriptorsBefore);
}

}  // namespace
