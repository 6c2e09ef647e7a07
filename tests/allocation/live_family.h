// A live target with three sleeping children, launched as the tool launches targets, for the
// tests that sample real processes.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "system/system.h"

inline std::vector<ProcessId> listedChildren(ProcessId id) {
    std::ifstream list("/proc/" + std::to_string(id) + "/task/" + std::to_string(id) +
                       "/children");
    std::vector<ProcessId> ids;
    for (ProcessId child = 0; list >> child;) {
        ids.push_back(child);
    }
    return ids;
}

inline std::string commandName(ProcessId id) {
    std::ifstream comm("/proc/" + std::to_string(id) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// Ended after each test: the target first, so that its children pass to this process (a
// subreaper once it has launched something), which then reaps them.
class LiveFamily : public ::testing::Test {
protected:
    static constexpr std::size_t childCount = 3;
    LaunchedProcess launched;
    std::vector<ProcessId> children;

    void SetUp() override {
        char commandLine[] = "sh -c 'sleep 600 & sleep 600 & sleep 600 & wait'";
        ASSERT_EQ(startProcess(commandLine, &launched), 0);
        for (int attempt = 0; attempt < 1000 && children.size() < childCount; ++attempt) {
            usleep(10000);
            children = listedChildren(launched.id);
        }
        ASSERT_EQ(children.size(), childCount) << "the target did not start its children";
        // A child counts as started once it runs sleep: before, its memory is still changing.
        for (const ProcessId child : children) {
            for (int attempt = 0; attempt < 1000 && commandName(child) != "sleep"; ++attempt) {
                usleep(10000);
            }
            ASSERT_EQ(commandName(child), "sleep");
        }
    }

    void TearDown() override {
        if (launched.id == 0) {
            return;
        }
        kill(static_cast<pid_t>(launched.id), SIGKILL);
        waitpid(static_cast<pid_t>(launched.id), nullptr, 0);
        for (const ProcessId child : children) {
            kill(static_cast<pid_t>(child), SIGKILL);
            waitpid(static_cast<pid_t>(child), nullptr, 0);
        }
    }
};
