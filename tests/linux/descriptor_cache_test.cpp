// The descriptor cache under a shortage: it keeps only what the free descriptors allow, and
// gives its files back when an open fails for want of descriptors, so that every read succeeds.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "linux/fixture_root.h"
#include "system/linux/family_walk.h"
#include "system/linux/memory_reads.h"

namespace {

// Runs the memory sampler and the family walk on fixture processes while RLIMIT_NOFILE is lowered,
// and checks both the figures read and what the view keeps open. Each test writes its files,
// lowers the limit and only then calls view(), because that first call opens the view and must
// meet the shortage. The processes have different statm figures, so a read from the wrong kept
// file gives a wrong result. TearDown restores the limit before the fixture closes its view and
// removes its folder.
std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count - 1;  // the listing's own
}

// Lowers this process's soft open-file limit for the test's length.
class FileLimit : public ::testing::Test {
protected:
    FixtureRoot fixture;  // destroyed after TearDown has restored the limit
    rlimit saved{};
    std::vector<int> held;

    void SetUp() override { ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0); }
    void TearDown() override {
        for (const int fd : held) {
            close(fd);
        }
        setrlimit(RLIMIT_NOFILE, &saved);
    }
    void limitTo(std::size_t count) {
        // Only the soft limit changes; the hard one stays as saved, so TearDown can raise the soft
        // limit again without privilege.
        rlimit lower = saved;
        lower.rlim_cur = count;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lower), 0);
    }
    // Takes every free descriptor.
    void exhaust() {
        for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
            held.push_back(fd);
        }
        // EMFILE shows that the loop ended at the process's own limit, not through some other
        // failure of open.
        ASSERT_EQ(errno, EMFILE);
    }
};

constexpr ProcessId firstId = 1000;
constexpr ProcessId processCount = 40;

// Processes whose statm says (id - firstId + 1) private pages each.
void writeFamily(FixtureRoot& fixture) {
    // A heading without a swap area makes samples read statm, so these processes need no status
    // file.
    fixture.swaps();
    for (ProcessId id = firstId; id < firstId + processCount; ++id) {
        // Private pages are resident minus shared: 51 - 50 = 1 for id 1000, and 90 - 50 = 40 for
        // id 1039.
        fixture.statm(id, 100, 50 + (id - firstId + 1), 50);
    }
}

std::uint64_t expectedBytes(ProcessId id) {
    return (id - firstId + 1) * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

TEST_F(FileLimit, KeepsNoMoreThanTheFreeDescriptorsAllowAndReadsEveryProcess) {
    writeFamily(fixture);
    const std::size_t before = openDescriptors();
    limitTo(before + 12);
    ProcView& view = fixture.view();
    // Later walks mix processes whose files may still be kept with others that must be opened
    // anew; both have to give the same figures.
    for (int walk = 0; walk < 3; ++walk) {
        beginWalk(view);
        for (ProcessId id = firstId; id < firstId + processCount; ++id) {
            EXPECT_EQ(samplePrivateBytes(view, id), expectedBytes(id)) << id;
        }
        // Counting opens /proc/self/fd itself, so this check also needs a free descriptor: with
        // none the iterator would throw.
        EXPECT_LT(openDescriptors(), before + 12) << "some descriptors stay free";
    }
    EXPECT_GT(view.files.keptCount, 1U) << "it keeps what it may";
    EXPECT_LT(view.files.keptCount, static_cast<std::size_t>(processCount));
}

TEST_F(FileLimit, GivesFilesBackWhenDescriptorsRunOut) {
    writeFamily(fixture);
    // Id 1040 has 60 - 50 = 10 private pages, the figure expectedBytes gives for id 1009. It is
    // left out of the first loop, so no file of it is kept when the shortage comes.
    fixture.statm(firstId + processCount, 100, 60, 50);
    limitTo(openDescriptors() + 64);
    ProcView& view = fixture.view();
    beginWalk(view);
    for (ProcessId id = firstId; id < firstId + processCount; ++id) {
        ASSERT_EQ(samplePrivateBytes(view, id), expectedBytes(id));
    }
    // The 64 spare descriptors have room for all 40 files. Unless they are kept here, the shortage
    // below would have nothing to give back.
    ASSERT_GE(view.files.keptCount, static_cast<std::size_t>(processCount));
    exhaust();  // someone else took every free descriptor
    EXPECT_EQ(samplePrivateBytes(view, firstId + processCount), expectedBytes(firstId + 9))
        << "a process never seen before is still read";
    EXPECT_GE(view.files.shortages, 1U);
    for (ProcessId id = firstId; id < firstId + processCount; ++id) {
        EXPECT_EQ(samplePrivateBytes(view, id), expectedBytes(id)) << id;
    }
}

TEST_F(FileLimit, WalksWithASingleFreeDescriptor) {
    fixture.swaps();
    fixture.process(50, 1, 1, true);
    fixture.process(100, 50, 1, true);
    fixture.children(100, 100, "101 102 ");
    fixture.children(100, 120, "103 ");
    fixture.process(101, 100, 1, true);
    fixture.process(102, 100, 1, true);
    fixture.process(103, 100, 1, true);
    for (ProcessId id = 100; id < 104; ++id) {
        // Each process has as many private pages as its id, so a missed process or one counted
        // twice changes the sum.
        fixture.statm(id, 100, 50 + id, 50);
    }
    // Descriptors inherited above the limit take no place below it: lowered until one is free.
    for (std::size_t limit = openDescriptors() + 1; freeDescriptors() > 1 && limit > 3; --limit) {
        limitTo(limit);
    }
    // The loop also ends once limit has come down to 3, so the single free descriptor is asserted,
    // not assumed.
    ASSERT_EQ(freeDescriptors(), 1U);
    ProcView& view = fixture.view();
    EXPECT_LT(view.files.rootFd, 0) << "not even the root is kept";
    struct Sum {
        ProcView* view;
        std::uint64_t pages;
        int visited;
    } sum{&view, 0, 0};
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    for (int walk = 0; walk < 2; ++walk) {
        sum = {&view, 0, 0};
        // The callback samples while the walk is under way, so a walk that held the one free
        // descriptor across the call would leave the read none. The second round shows that the
        // first used none up.
        walkFamily(view, 100, 50, ChildScope::direct,
                   [](void* context, ProcessId id, ProcessId /*parent*/) {
                       auto* s = static_cast<Sum*>(context);
                       s->pages += samplePrivateBytes(*s->view, id);
                       ++s->visited;
                   },
                   &sum, nullptr);
        EXPECT_EQ(sum.visited, 4);
        EXPECT_EQ(sum.pages, (100U + 101U + 102U + 103U) * page);
        EXPECT_TRUE(lastWalkUsedChildrenLists(view));
    }
}

}  // namespace
