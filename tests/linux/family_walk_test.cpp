// The family walk over the children lists and the scan, on small fixture trees and on the live
// /proc: which processes it visits with which parent, in both scopes.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "linux/fixture_root.h"
#include "system/linux/family_walk.h"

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

Visits walk(ProcView& view, ProcessId target, ProcessId self, Reaper reap = nullptr,
            ChildScope scope = ChildScope::direct) {
    Visits visits;
    reaped.clear();
    walkFamily(view, target, self, scope, record, &visits, reap);
    std::sort(visits.begin(), visits.end());
    return visits;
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
    for (const ChildScope scope : {ChildScope::direct, ChildScope::all}) {
        EXPECT_EQ(walk(fixture.view(), 100, 50, reapEvenIds, scope),
                  (Visits{{1, 0}, {50, 1}, {100, 50}, {101, 100}, {102, 101}, {105, 100}}));
        EXPECT_FALSE(lastWalkUsedChildrenLists(fixture.view()));
        std::sort(reaped.begin(), reaped.end());
        EXPECT_EQ(reaped, (std::vector<ProcessId>{104, 105})) << "only adopted children are reaped";
    }
}

TEST(FamilyWalk, ScanListsMoreProcessesThanOneBatch) {
    FixtureRoot fixture;
    fixture.process(50, 1, 1, false);
    fixture.process(100, 50, 1, false);
    Visits expected{{50, 1}, {100, 50}};
    for (ProcessId id = 1000; id < 1000 + 2 * scanBatch + 7; ++id) {
        fixture.process(id, 100, 1, false);
        expected.emplace_back(id, 100);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(walk(fixture.view(), 100, 50), expected);
}

TEST(FamilyWalk, ChildrenListsVisitOnlyTheFamily) {
    FixtureRoot fixture;
    fixture.process(50, 1, 1, true);
    fixture.process(100, 50, 1, true);
    fixture.children(100, 100, "101 ");
    fixture.children(100, 120, "102 103 ");  // a second thread of the target with children
    fixture.children(50, 50, "100 104 105 106 ");
    fixture.process(999, 1, 1, false);       // unrelated: never read
    EXPECT_EQ(walk(fixture.view(), 100, 50, reapEvenIds),
              (Visits{{100, 50}, {101, 100}, {102, 100}, {103, 100}, {105, 100}}));
    EXPECT_TRUE(lastWalkUsedChildrenLists(fixture.view()));
    std::sort(reaped.begin(), reaped.end());
    EXPECT_EQ(reaped, (std::vector<ProcessId>{104, 105, 106}));
}

TEST(FamilyWalk, WholeTreeReachesGrandchildrenAndTheAdoptedOnesDescendants) {
    FixtureRoot fixture;
    fixture.process(50, 1, 1, true);
    fixture.process(100, 50, 1, true);
    fixture.children(100, 100, "101 ");
    fixture.children(100, 120, "102 ");
    fixture.process(101, 100, 1, true);
    fixture.children(101, 101, "110 ");   // a grandchild
    fixture.process(110, 101, 1, true);
    fixture.children(110, 130, "111 ");   // its child, listed by a second thread
    fixture.process(111, 110, 1, true);
    fixture.process(102, 100, 1, true);
    fixture.children(50, 50, "100 105 ");  // 105 adopted from the family; its child 106
    fixture.process(105, 50, 1, true);
    fixture.children(105, 105, "106 ");
    fixture.process(106, 105, 1, true);
    fixture.process(999, 1, 1, true);     // unrelated: never read
    fixture.children(999, 999, "1000 ");

    EXPECT_EQ(walk(fixture.view(), 100, 50, nullptr, ChildScope::direct),
              (Visits{{100, 50}, {101, 100}, {102, 100}, {105, 100}}));
    EXPECT_EQ(walk(fixture.view(), 100, 50, nullptr, ChildScope::all),
              (Visits{{100, 50},
                      {101, 100},
                      {102, 100},
                      {105, 100},
                      {106, 105},
                      {110, 101},
                      {111, 110}}));
    EXPECT_TRUE(lastWalkUsedChildrenLists(fixture.view()));
}

TEST(FamilyWalk, WholeTreeScansWhenTheListsWouldCostMore) {
    FixtureRoot fixture;
    fixture.write("loadavg", "0.00 0.01 0.05 1/4 999\n");  // four threads on the machine
    fixture.process(50, 1, 1, true);
    fixture.process(100, 50, 1, true);
    ProcessId parent = 100;
    Visits expected{{100, 50}};
    for (ProcessId id = 101; id < 110; ++id) {  // a chain of nine: more lists than a scan reads
        fixture.children(parent, parent, std::to_string(id) + " ");
        fixture.process(id, parent, 1, true);
        expected.emplace_back(id, parent);
        parent = id;
    }
    EXPECT_EQ(walk(fixture.view(), 100, 50, nullptr, ChildScope::all), expected);
    EXPECT_FALSE(lastWalkUsedChildrenLists(fixture.view()));
}

TEST(FamilyWalk, ChildMovedBetweenListsCountsOnce) {
    FixtureRoot fixture;
    fixture.process(50, 1, 1, true);
    fixture.process(100, 50, 1, true);
    // Read as the target's child, then found again under the tool after the target ended.
    fixture.children(100, 100, "101 ");
    fixture.children(50, 50, "100 101 ");
    EXPECT_EQ(walk(fixture.view(), 100, 50), (Visits{{100, 50}, {101, 100}}));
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
    for (const ChildScope scope : {ChildScope::direct, ChildScope::all}) {
        EXPECT_EQ(walk(fixture.view(), 100, 50, nullptr, scope),
                  (Visits{{100, 50}, {101, 100}, {102, 100}}));
        EXPECT_FALSE(lastWalkUsedChildrenLists(fixture.view()));
    }
}

// A live family of three generations below this process, which stands as the tool: the target,
// its child, and a grandchild.
TEST(FamilyWalk, LiveWholeTreeHasTheGrandchildThatDirectLacks) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (fork() == 0) {
            if (fork() == 0) {
                const pid_t ids[2] = {getppid(), getpid()};
                (void)!write(ready[1], ids, sizeof ids);
            }
            pause();
            _exit(0);
        }
        pause();
        _exit(0);
    }
    close(ready[1]);
    pid_t ids[2] = {0, 0};
    ASSERT_EQ(read(ready[0], ids, sizeof ids), static_cast<ssize_t>(sizeof ids));
    close(ready[0]);
    const auto middle = static_cast<ProcessId>(ids[0]);
    const auto grandchild = static_cast<ProcessId>(ids[1]);
    auto view = std::make_unique<ProcView>();
    ASSERT_TRUE(openProcView(*view, "/proc"));
    const auto self = static_cast<ProcessId>(getpid());
    const auto target = static_cast<ProcessId>(child);
    Visits direct;
    Visits all;
    walkFamily(*view, target, self, ChildScope::direct, record, &direct, nullptr);
    const bool directListed = lastWalkUsedChildrenLists(*view);
    walkFamily(*view, target, self, ChildScope::all, record, &all, nullptr);
    const bool allListed = lastWalkUsedChildrenLists(*view);
    closeProcView(*view);
    kill(static_cast<pid_t>(grandchild), SIGKILL);
    kill(static_cast<pid_t>(middle), SIGKILL);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);

    const auto has = [](const Visits& visits, ProcessId id, ProcessId parent) {
        return std::find(visits.begin(), visits.end(), std::make_pair(id, parent)) !=
               visits.end();
    };
    EXPECT_TRUE(directListed && allListed);
    EXPECT_TRUE(has(direct, target, self));
    EXPECT_TRUE(has(direct, middle, target));
    EXPECT_TRUE(has(all, middle, target));
    EXPECT_FALSE(has(direct, grandchild, middle)) << "direct does not go below the children";
    EXPECT_TRUE(has(all, grandchild, middle)) << "the whole tree holds the grandchild";
}

TEST(FamilyWalk, LiveProcListsARealChild) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pause();
        _exit(0);
    }
    auto view = std::make_unique<ProcView>();
    ASSERT_TRUE(openProcView(*view, "/proc"));
    Visits visits;
    const auto self = static_cast<ProcessId>(getpid());
    walkFamily(*view, 1, self, ChildScope::direct, record, &visits, nullptr);
    closeProcView(*view);
    // The tool's own child is reported as the target's (1 here), as an adopted orphan is.
    const bool found = std::find(visits.begin(), visits.end(),
                                 std::make_pair(static_cast<ProcessId>(child), ProcessId{1})) !=
                       visits.end();
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(found);
}

}  // namespace
