// Tests of the memory files that sampling keeps open from one sample to the next, on a live
// family: statm gives what status gives, kept files read what a fresh open reads, and they are
// given up when their process ends or leaves the samples.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "allocation/live_family.h"
#include "system/linux/family_walk.h"
#include "system/linux/memory_reads.h"
#include "system/system.h"

namespace {

namespace fs = std::filesystem;

std::size_t openFileCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// The live family with a view of /proc of its own, so that the test sees its descriptors alone.
class KeptFiles : public LiveFamily {
protected:
    std::unique_ptr<ProcView> view = std::make_unique<ProcView>();

    void SetUp() override {
        LiveFamily::SetUp();
        ASSERT_TRUE(openProcView(*view, "/proc"));
    }
    void TearDown() override {
        closeProcView(*view);
        LiveFamily::TearDown();
    }
    // Starts a new walk, which is when kept files that were not read are given up.
    void nextWalk() { beginWalk(*view); }
    std::uint64_t fresh(ProcessId id, MemoryFile file = MemoryFile::status) {
        return readPrivateBytes(*view, id, file);
    }
};

TEST_F(KeptFiles, StatmGivesWhatStatusGivesWithoutSwap) {
    if (view->memory.swapInUse) {
        GTEST_SKIP() << "a swap area exists: samples read status, and statm has no swap figure";
    }
    std::vector<ProcessId> family = children;
    family.push_back(launched.id);
    family.push_back(static_cast<ProcessId>(getpid()));  // a larger, multi-page process
    for (const ProcessId id : family) {
        // Compared while the value holds still: status, statm, status.
        bool compared = false;
        for (int attempt = 0; attempt < 100 && !compared; ++attempt) {
            const std::uint64_t before = fresh(id);
            const std::uint64_t statm = fresh(id, MemoryFile::statm);
            const std::uint64_t after = fresh(id);
            if (before == after) {
                EXPECT_GT(statm, 0U) << id;
                EXPECT_EQ(statm, before) << id;
                compared = true;
            }
        }
        EXPECT_TRUE(compared) << "the private bytes of " << id << " never held still";
    }
}

TEST_F(KeptFiles, KeptFilesReadWhatAFreshOpenReads) {
    std::vector<ProcessId> family = children;
    family.push_back(launched.id);
    for (int walk = 0; walk < 5; ++walk) {
        nextWalk();
        for (const ProcessId id : family) {
            // Compared while the value holds still: fresh read, kept read, fresh read.
            bool compared = false;
            for (int attempt = 0; attempt < 100 && !compared; ++attempt) {
                const std::uint64_t before = fresh(id);
                const std::uint64_t kept = samplePrivateBytes(*view, id);
                const std::uint64_t after = fresh(id);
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

TEST_F(KeptFiles, FileOfAnEndedProcessIsClosedAndReadsZero) {
    const ProcessId ending = children.back();
    nextWalk();
    const std::size_t before = openFileCount();
    ASSERT_GT(samplePrivateBytes(*view, ending), 0U);
    EXPECT_EQ(openFileCount(), before + 1) << "the memory file stays open between samples";

    kill(static_cast<pid_t>(ending), SIGKILL);
    // The shell reaps it, so the id is free again; wait until /proc no longer lists it.
    for (int attempt = 0; attempt < 1000 && fs::exists("/proc/" + std::to_string(ending));
         ++attempt) {
        usleep(10000);
    }
    ASSERT_FALSE(fs::exists("/proc/" + std::to_string(ending)));
    EXPECT_EQ(samplePrivateBytes(*view, ending), 0U);
    EXPECT_EQ(openFileCount(), before);
}

TEST_F(KeptFiles, FilesNoWalkReadAreClosedAsTheNextStarts) {
    nextWalk();
    const std::size_t before = openFileCount();
    for (const ProcessId id : children) {
        ASSERT_GT(samplePrivateBytes(*view, id), 0U);
    }
    EXPECT_EQ(openFileCount(), before + children.size());

    // One walk reads the first child only; the files of the others are closed at the next.
    nextWalk();
    EXPECT_GT(samplePrivateBytes(*view, children.front()), 0U);
    nextWalk();
    EXPECT_EQ(openFileCount(), before + 1);
    nextWalk();
    EXPECT_EQ(openFileCount(), before);
}

}  // namespace
