// The /proc readers and the family walk, on small fixture trees and on the live /proc.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <pthread.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "linux/fixture_root.h"
#include "monitor/proc_files.h"

namespace {

namespace fs = std::filesystem;

using Visits = std::vector<std::pair<ProcessId, ProcessId>>;

void record(void* context, ProcessId id, ProcessId parentId) {
    static_cast<Visits*>(context)->emplace_back(id, parentId);
}

std::vector<ProcessId> reaped;
bool reapEvenIds(ProcessId id) {
    reaped.push_back(id);
    return id % 2 == 0;
}

Visits walk(const FixtureRoot& fixture, ProcessId target, ProcessId self, Reaper reap = nullptr) {
    Visits visits;
    reaped.clear();
    walkProcessesUnder(fixture.path().c_str(), target, self, record, &visits, reap);
    std::sort(visits.begin(), visits.end());
    return visits;
}

TEST(ProcParsing, PrivateBytesAreAnonymousPlusSwap) {
    const std::string status =
        "Name:\tbash\nVmRSS:\t    4088 kB\nRssAnon:\t     952 kB\nRssFile:\t    3136 kB\n"
        "VmSwap:\t      48 kB\n";
    std::uint64_t bytes = 0;
    ASSERT_TRUE(parsePrivateBytes(status.data(), status.size(), &bytes));
    EXPECT_EQ(bytes, (952U + 48U) * 1024U);

    const std::string zombie = "Name:\tdefunct\nState:\tZ (zombie)\nThreads:\t1\n";
    EXPECT_FALSE(parsePrivateBytes(zombie.data(), zombie.size(), &bytes));

    // A line that only starts like a field is not that field.
    const std::string lookalike = "RssAnonymous:\t5 kB\nRssAnon:\t7 kB\n";
    ASSERT_TRUE(parsePrivateBytes(lookalike.data(), lookalike.size(), &bytes));
    EXPECT_EQ(bytes, 7U * 1024U);

    // Above 4 GiB in one process.
    const std::string large = "RssAnon:\t8388608 kB\nVmSwap:\t1 kB\n";
    ASSERT_TRUE(parsePrivateBytes(large.data(), large.size(), &bytes));
    EXPECT_EQ(bytes, 8589934592ULL + 1024U);
}

TEST(ProcParsing, ParentIdIsReadAfterTheLastParenthesis) {
    const struct {
        std::string stat;
        bool ok;
        ProcessId parent;
    } cases[] = {
        {"123 (bash) S 456 123 123 0 -1", true, 456},
        {"123 (a) b) S 789 1 1", true, 789},
        {"123 (x (y) ) z) R 42 1 1", true, 42},
        {"123 (sp ace) Z 1 0 0", true, 1},
        {"123 (no close S 5", false, 0},
        {"123 (cut) S", false, 0},
    };
    for (const auto& c : cases) {
        ProcessId parent = 0;
        EXPECT_EQ(parseParentId(c.stat.data(), c.stat.size(), &parent), c.ok) << c.stat;
        if (c.ok) {
            EXPECT_EQ(parent, c.parent) << c.stat;
        }
    }
}

TEST(ProcParsing, IdListsParse) {
    std::vector<ProcessId> ids;
    const auto collect = [](void* context, ProcessId id) {
        static_cast<std::vector<ProcessId>*>(context)->push_back(id);
    };
    const std::string list = "12 345 6 ";
    parseIdList(list.data(), list.size(), collect, &ids);
    EXPECT_EQ(ids, (std::vector<ProcessId>{12, 345, 6}));
    ids.clear();
    parseIdList("", 0, collect, &ids);
    EXPECT_TRUE(ids.empty());
    const std::string overlong = "99999999999999 7";
    parseIdList(overlong.data(), overlong.size(), collect, &ids);
    EXPECT_EQ(ids, std::vector<ProcessId>{7});
}

TEST(ProcReaders, MissingProcessReadsZero) {
    FixtureRoot fixture;
    fixture.process(10, 1, 300, false);
    EXPECT_EQ(readPrivateBytes(fixture.path().c_str(), 10), 300U * 1024U);
    EXPECT_EQ(readPrivateBytes(fixture.path().c_str(), 11), 0U);
    ProcessId parent = 0;
    EXPECT_FALSE(readParentId(fixture.path().c_str(), 11, &parent));
}

TEST(FamilyWalk, ScanVisitsEveryProcessWithItsParent) {
    FixtureRoot fixture;  // no children lists: the kernel lacks them
    fixture.process(1, 0, 1, false);
    fixture.process(50, 1, 1, false);      // the tool
    fixture.process(100, 50, 1, false);    // the target
    fixture.process(101, 100, 1, false);   // its child
    fixture.process(102, 101, 1, false);   // a grandchild
    fixture.process(104, 50, 1, false);    // adopted, ended: reaped (even)
    fixture.process(105, 50, 1, false);    // adopted, alive
    fixture.write("107/status", "ended while the scan ran: no stat\n");
    fixture.write("self/stat", "not a process folder");
    EXPECT_EQ(walk(fixture, 100, 50, reapEvenIds),
              (Visits{{1, 0}, {50, 1}, {100, 50}, {101, 100}, {102, 101}, {105, 100}}));
    EXPECT_FALSE(lastWalkUsedChildrenLists());
    std::sort(reaped.begin(), reaped.end());
    EXPECT_EQ(reaped, (std::vector<ProcessId>{104, 105})) << "only adopted children are reaped";
}

TEST(FamilyWalk, ChildrenListsVisitOnlyTheFamily) {
    FixtureRoot fixture;
    fixture.process(50, 1, 1, true);
    fixture.process(100, 50, 1, true);
    fixture.children(100, 100, "101 ");
    fixture.children(100, 120, "102 103 ");  // a second thread of the target with children
    fixture.children(50, 50, "100 104 105 106 ");
    fixture.process(999, 1, 1, false);       // unrelated: never read
    EXPECT_EQ(walk(fixture, 100, 50, reapEvenIds),
              (Visits{{100, 50}, {101, 100}, {102, 100}, {103, 100}, {105, 100}}));
    EXPECT_TRUE(lastWalkUsedChildrenLists());
    std::sort(reaped.begin(), reaped.end());
    EXPECT_EQ(reaped, (std::vector<ProcessId>{104, 105, 106}));
}

TEST(FamilyWalk, ChildMovedBetweenListsCountsOnce) {
    FixtureRoot fixture;
    fixture.process(50, 1, 1, true);
    fixture.process(100, 50, 1, true);
    // Read as the target's child, then found again under the tool after the target ended.
    fixture.children(100, 100, "101 ");
    fixture.children(50, 50, "100 101 ");
    EXPECT_EQ(walk(fixture, 100, 50), (Visits{{100, 50}, {101, 100}}));
}

TEST(FamilyWalk, ThreadThatEndedMidWalkHandsOverToTheScan) {
    FixtureRoot fixture;
    fixture.process(50, 1, 1, true);
    fixture.process(100, 50, 1, true);
    fixture.process(101, 100, 1, false);
    fixture.process(102, 100, 1, false);
    fixture.children(100, 100, "101 ");
    // Thread 130 is listed but its children list is gone: its child 102 moved to a thread
    // that may have been read already. The scan finds it, and 101 is not visited twice.
    fs::create_directories(fixture.root / "100/task/130");
    EXPECT_EQ(walk(fixture, 100, 50), (Visits{{100, 50}, {101, 100}, {102, 100}}));
    EXPECT_FALSE(lastWalkUsedChildrenLists());
}

TEST(FamilyWalk, LiveProcListsARealChild) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause();
        _exit(0);
    }
    Visits visits;
    const auto self = static_cast<ProcessId>(getpid());
    walkProcessesUnder("/proc", 1, self, record, &visits, nullptr);
    // The tool's own child is reported as the target's (1 here), as an adopted orphan is.
    const bool found = std::find(visits.begin(), visits.end(),
                                 std::make_pair(static_cast<ProcessId>(child), ProcessId{1})) !=
                       visits.end();
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(found);
    EXPECT_GT(readPrivateBytes("/proc", self), 0U);
}

void* holdMemory(void* /*unused*/) {
    constexpr std::size_t size = 16U << 20U;
    auto* block = static_cast<volatile char*>(malloc(size));
    for (std::size_t i = 0; i < size; i += 4096) {
        block[i] = 1;
    }
    pause();
    return nullptr;
}

TEST(ProcReaders, ProcessWhoseMainThreadEndedStillReadsItsMemory) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pthread_t thread;
        pthread_create(&thread, nullptr, holdMemory, nullptr);
        usleep(200000);  // let the thread touch its memory
        const char byte = 1;
        (void)!write(ready[1], &byte, 1);
        // The main thread ends, without unwinding through the test framework; the process
        // lives on in its other thread.
        syscall(SYS_exit, 0);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    // Wait until the main thread shows as ended.
    std::string state;
    for (int i = 0; i < 200 && state.find("Z") == std::string::npos; ++i) {
        usleep(10000);
        std::ifstream status("/proc/" + std::to_string(child) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("State:", 0) == 0) {
                state = line;
            }
        }
    }
    const std::uint64_t fresh = readPrivateBytes("/proc", static_cast<ProcessId>(child));
    const std::uint64_t sampled = samplePrivateBytes("/proc", static_cast<ProcessId>(child));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_NE(state.find("Z"), std::string::npos) << "main thread did not end: " << state;
    EXPECT_GE(fresh, 16U << 20U);
    EXPECT_GE(sampled, 16U << 20U);
}

}  // namespace
