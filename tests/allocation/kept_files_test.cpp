// Tests of the status files that sampling keeps open from one sample to the next.
// They read what a fresh open reads, they are given up when their process ends or leaves the
// samples, and status text with long lines parses.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "allocation/live_family.h"
#include "linux/fixture_root.h"
#include "monitor/proc_files.h"
#include "monitor/system.h"

namespace {

namespace fs = std::filesystem;

std::size_t openFileCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

void ignoreVisit(void* /*context*/, ProcessId /*id*/, ProcessId /*parentId*/) {}

// Starts a new walk over /proc, which is when kept files that were not read are given up.
void nextWalk(ProcessId targetId) {
    walkProcessesUnder("/proc", targetId, static_cast<ProcessId>(getpid()), ignoreVisit, nullptr,
                       nullptr);
}

TEST_F(LiveFamily, KeptFilesReadWhatAFreshOpenReads) {
    std::vector<ProcessId> family = children;
    family.push_back(launched.id);
    for (int walk = 0; walk < 5; ++walk) {
        nextWalk(launched.id);
        for (const ProcessId id : family) {
            // Compared while the value holds still: fresh read, kept read, fresh read.
            bool compared = false;
            for (int attempt = 0; attempt < 100 && !compared; ++attempt) {
                const std::uint64_t before = readPrivateBytes("/proc", id);
                const std::uint64_t kept = samplePrivateBytes("/proc", id);
                const std::uint64_t after = readPrivateBytes("/proc", id);
                if (before == after) {
                    EXPECT_GT(kept, 0U) << id;
                    EXPECT_EQ(kept, before) << id << " in walk " << walk;
                    compared = true;
                }
            }
            EXPECT_TRUE(compared) << "the private bytes of " << id << " never held still";
        }
    }
}

TEST_F(LiveFamily, FileOfAnEndedProcessIsClosedAndReadsZero) {
    const ProcessId ending = children.back();
    nextWalk(launched.id);
    const std::size_t before = openFileCount();
    ASSERT_GT(samplePrivateBytes("/proc", ending), 0U);
    EXPECT_EQ(openFileCount(), before + 1) << "the status file stays open between samples";

    kill(static_cast<pid_t>(ending), SIGKILL);
    // The shell reaps it, so the id is free again; wait until /proc no longer lists it.
    for (int attempt = 0; attempt < 1000 && fs::exists("/proc/" + std::to_string(ending));
         ++attempt) {
        usleep(10000);
    }
    ASSERT_FALSE(fs::exists("/proc/" + std::to_string(ending)));
    EXPECT_EQ(samplePrivateBytes("/proc", ending), 0U);
    EXPECT_EQ(openFileCount(), before);
}

TEST_F(LiveFamily, FilesNoWalkReadAreClosedAsTheNextStarts) {
    nextWalk(launched.id);
    const std::size_t before = openFileCount();
    for (const ProcessId id : children) {
        ASSERT_GT(samplePrivateBytes("/proc", id), 0U);
    }
    EXPECT_EQ(openFileCount(), before + children.size());

    // One walk reads the first child only; the files of the others are closed at the next.
    nextWalk(launched.id);
    EXPECT_GT(samplePrivateBytes("/proc", children.front()), 0U);
    nextWalk(launched.id);
    EXPECT_EQ(openFileCount(), before + 1);
    nextWalk(launched.id);
    EXPECT_EQ(openFileCount(), before);
}

TEST(StatusText, MemoryLinesAfterAVeryLongLineAreFound) {
    FixtureRoot fixture;
    std::string groups = "Groups:\t";
    for (int group = 0; group < 3000; ++group) {
        groups += std::to_string(100000 + group) + " ";  // about 21 KB
    }
    fixture.status(10, "Name:\tmany\n" + groups + "\nRssAnon:\t1234 kB\nVmSwap:\t5 kB\n");
    EXPECT_EQ(readPrivateBytes(fixture.path().c_str(), 10), (1234U + 5U) * 1024U);
    EXPECT_EQ(samplePrivateBytes(fixture.path().c_str(), 10), (1234U + 5U) * 1024U);
}

TEST(StatusText, LinesAcrossEveryPieceBoundaryParse) {
    // Moves the memory lines across the reader's piece boundaries one byte at a time.
    FixtureRoot fixture;
    for (std::size_t padding = 4050; padding < 4110; ++padding) {
        const std::string text = "Name:\t" + std::string(padding, 'x') +
                                 "\nRssAnon:\t777 kB\nVmSwap:\t3 kB\nVmPTE:\t9 kB\n";
        fixture.status(20, text);
        EXPECT_EQ(readPrivateBytes(fixture.path().c_str(), 20), (777U + 3U) * 1024U) << padding;
    }
    fixture.status(21, "Name:\tzombie\nState:\tZ (zombie)\n");
    EXPECT_EQ(readPrivateBytes(fixture.path().c_str(), 21), 0U);
    fixture.status(22, "RssAnon:\t8 kB\nVmSwap:\t2 kB");  // no final '\n'
    EXPECT_EQ(readPrivateBytes(fixture.path().c_str(), 22), 10U * 1024U);
}

}  // namespace
