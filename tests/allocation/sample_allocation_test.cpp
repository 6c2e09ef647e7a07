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
#include "allocation/live_family.h"
#include "monitor/monitor.h"
#include "monitor/linux/family_walk.h"
#include "monitor/linux/sampling.h"
#include "monitor/system.h"

namespace {

constexpr int samples = 500;
constexpr int warmUpSamples = 10;

// Where pointers escape to, so that the compiler keeps the allocations the counter must see.
void* volatile sink = nullptr;

// One sample as totalPrivateBytes takes it, but over the full scan.
std::uint64_t scanSample(ProcessId targetId) {
    SampleSum sum{targetId, 0};
    scanProcesses(systemProcView(), targetId, currentProcessId(), addIfCounted, &sum, nullptr,
                  false);
    return sum.total;
}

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
        alwaysListed = alwaysListed && lastWalkUsedChildrenLists(systemProcView());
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
    EXPECT_FALSE(lastWalkUsedChildrenLists(systemProcView()));
    EXPECT_GT(smallest, privateBytesOf(launched.id));
}

}  // namespace
