// Tests that a warm sample allocates nothing, on the children-list walk and on the scan.
// The samples run over a real target with children; the counter behind the check is tested too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "allocation/counting_allocator.h"
#include "monitor/monitor.h"
#include "monitor/proc_files.h"
#include "monitor/system.h"

namespace {

constexpr int samples = 500;
constexpr int warmUpSamples = 10;

// Where pointers escape to, so that the compiler keeps the allocations the counter must see.
void* volatile sink = nullptr;

std::vector<ProcessId> listedChildren(ProcessId id) {
    const std::string path =
        "/proc/" + std::to_string(id) + "/task/" + std::to_string(id) + "/children";
    char text[4096];
    const long size = readWholeFile(path.c_str(), text, sizeof text);
    std::vector<ProcessId> ids;
    if (size > 0) {
        parseIdList(text, static_cast<std::size_t>(size), [](void* context, ProcessId child) {
            static_cast<std::vector<ProcessId>*>(context)->push_back(child);
        }, &ids);
    }
    return ids;
}

struct ScanSum {
    ProcessId targetId;
    ProcessId selfId;
    std::uint64_t total;
};

void addScanned(void* context, ProcessId id, ProcessId parentId) {
    auto* sum = static_cast<ScanSum*>(context);
    if (isCounted(id, parentId, sum->targetId, sum->selfId)) {
        sum->total += privateBytesOf(id);
    }
}

// One sample as totalPrivateBytes takes it, but over the full scan.
std::uint64_t scanSample(ProcessId targetId) {
    ScanSum sum{targetId, currentProcessId(), 0};
    scanProcessesUnder("/proc", targetId, sum.selfId, addScanned, &sum, nullptr);
    return sum.total;
}

// A target with three children, launched as the tool launches it, ended after each test.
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
    }

    void TearDown() override {
        if (launched.id == 0) {
            return;
        }
        // The target first: its children then pass to this process (a subreaper), which reaps.
        kill(static_cast<pid_t>(launched.id), SIGKILL);
        waitpid(static_cast<pid_t>(launched.id), nullptr, 0);
        for (const ProcessId child : children) {
            kill(static_cast<pid_t>(child), SIGKILL);
            waitpid(static_cast<pid_t>(child), nullptr, 0);
        }
    }
};

TEST(CountingAllocator, SeesOperatorNewMallocAndLibraryAllocations) {
    const std::uint64_t before = allocationCount();
    int* object = new int(7);
    sink = object;
    delete object;
    sink = std::malloc(24);
    std::free(sink);
    sink = strdup("allocated inside the C library");
    std::free(sink);
    EXPECT_EQ(allocationCount() - before, 3U);
}

TEST_F(LiveFamily, ChildrenListSampleAllocatesNothing) {
    for (int i = 0; i < warmUpSamples; ++i) {
        totalPrivateBytes(launched.process);
    }
    std::uint64_t smallest = UINT64_MAX;
    bool alwaysListed = true;
    const std::uint64_t before = allocationCount();
    for (int i = 0; i < samples; ++i) {
        smallest = std::min(smallest, totalPrivateBytes(launched.process));
        alwaysListed = alwaysListed && lastWalkUsedChildrenLists();
    }
    const std::uint64_t allocated = allocationCount() - before;

    EXPECT_EQ(allocated, 0U) << "allocations over " << samples << " samples";
    EXPECT_TRUE(alwaysListed) << "the samples fell back to the scan";
    // Every sample counted more than the target alone: its children were found and read.
    EXPECT_GT(smallest, privateBytesOf(launched.id));
}

TEST_F(LiveFamily, ScanSampleAllocatesNothing) {
    for (int i = 0; i < warmUpSamples; ++i) {
        scanSample(launched.id);
    }
    std::uint64_t smallest = UINT64_MAX;
    const std::uint64_t before = allocationCount();
    for (int i = 0; i < samples; ++i) {
        smallest = std::min(smallest, scanSample(launched.id));
    }
    const std::uint64_t allocated = allocationCount() - before;

    EXPECT_EQ(allocated, 0U) << "allocations over " << samples << " samples";
    EXPECT_FALSE(lastWalkUsedChildrenLists());
    EXPECT_GT(smallest, privateBytesOf(launched.id));
}

}  // namespace
