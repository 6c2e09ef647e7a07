// The Windows layer's family closure over made-up snapshots: which entries are taken, the parent
// ids reported (0 for a reused one), and which creation times are asked for.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "system/windows/process_family.h"

namespace {

constexpr std::int64_t unknown = unknownCreationTime;

struct Entry {
    ProcessId id;
    ProcessId parentId;
    std::int64_t created;
};

// A snapshot to read from, any number of times, and a log of what the closure asked.
struct FakeSnapshot {
    FakeSnapshot() = default;
    FakeSnapshot(std::vector<Entry> listed, std::map<ProcessId, std::int64_t> others)
        : entries(std::move(listed)), notListed(std::move(others)) {}

    std::vector<Entry> entries;
    std::map<ProcessId, std::int64_t> notListed;  // creation times of processes not in it
    std::size_t next = 0;
    std::vector<ProcessId> askedTimes;
    std::vector<std::pair<std::size_t, ProcessId>> takenAt;  // (index, id) as each was taken

    static bool read(void* context, bool first, ProcessId* id, ProcessId* parentId) {
        auto* snapshot = static_cast<FakeSnapshot*>(context);
        if (first) {
            snapshot->next = 0;
        }
        if (snapshot->next == snapshot->entries.size()) {
            return false;
        }
        const Entry& entry = snapshot->entries[snapshot->next++];
        *id = entry.id;
        *parentId = entry.parentId;
        return true;
    }
    static std::int64_t createdAt(void* context, ProcessId id) {
        auto* snapshot = static_cast<FakeSnapshot*>(context);
        snapshot->askedTimes.push_back(id);
        for (const Entry& entry : snapshot->entries) {
            if (entry.id == id) {
                return entry.created;
            }
        }
        const auto found = snapshot->notListed.find(id);
        return found == snapshot->notListed.end() ? unknown : found->second;
    }
    static void taken(void* context, std::size_t index) {
        auto* snapshot = static_cast<FakeSnapshot*>(context);
        // Called while the reader stands on the entry taken (where the name is copied from).
        snapshot->takenAt.emplace_back(index, snapshot->entries[snapshot->next - 1].id);
    }
    FamilySource source() { return FamilySource{read, createdAt, taken, this}; }
};

// "id<parent" for each visited entry (what the layer reports), in the family's order.
std::vector<std::string> visited(const ProcessFamily& family) {
    std::vector<std::string> result;
    for (std::size_t i = 0; i < family.count; ++i) {
        if (family.listed[i]) {
            result.push_back(std::to_string(family.ids[i]) + "<" +
                             std::to_string(family.parentIds[i]));
        }
    }
    return result;
}

std::unique_ptr<ProcessFamily> newFamily() { return std::make_unique<ProcessFamily>(); }

struct Case {
    const char* name;
    ChildScope scope;
    std::vector<Entry> entries;
    std::map<ProcessId, std::int64_t> notListed;
    std::vector<std::string> expected;      // "id<reported parent", order ignored
    std::set<ProcessId> expectedTimesAsked;  // each at most once
};

// The target is 100 throughout, created at time 50; the tool (4) at 10.
const std::vector<Case> cases = {
    {"direct: the target and its children, not a grandchild nor a stranger",
     ChildScope::direct,
     {{4, 0, 10}, {100, 4, 50}, {104, 100, 60}, {112, 104, 70}, {108, 100, 65}, {116, 200, 5},
      {200, 4, 3}},
     {},
     {"100<4", "104<100", "108<100"},
     {100, 104, 108, 4}},
    {"direct: an old orphan whose dead parent had the target's id is reported with parent 0",
     ChildScope::direct,
     {{100, 4, 50}, {120, 100, 20}, {104, 100, 60}},
     {{4, 10}},
     {"100<4", "120<0", "104<100"},
     {100, 120, 104, 4}},
    {"a child created in the target's clock tick is its child",
     ChildScope::direct,
     {{100, 4, 50}, {104, 100, 50}},
     {{4, 10}},
     {"100<4", "104<100"},
     {100, 104, 4}},
    {"a process that cannot be opened keeps its parent id",
     ChildScope::direct,
     {{100, 4, 50}, {104, 100, unknown}},
     {},
     {"100<4", "104<100"},
     {100, 104, 4}},
    {"a target that cannot be opened guards nothing",
     ChildScope::direct,
     {{100, 4, unknown}, {120, 100, 20}},
     {{4, 60}},
     {"100<4", "120<100"},
     {100, 120, 4}},
    {"an ended target is not visited; its children still are",
     ChildScope::direct,
     {{104, 100, 60}, {108, 100, 65}},
     {{100, 50}},
     {"104<100", "108<100"},
     {100, 104, 108}},
    {"the target's own parent id, reused by a newer process, reads 0",
     ChildScope::direct,
     {{4, 0, 90}, {100, 4, 50}},
     {},
     {"100<0"},
     {100, 4}},
    {"all: the whole tree, whatever the order of the snapshot",
     ChildScope::all,
     {{124, 116, 90}, {116, 108, 80}, {112, 104, 70}, {108, 100, 65}, {104, 100, 60},
      {100, 4, 50}, {300, 200, 1}, {200, 4, 2}},
     {{4, 10}},
     {"124<116", "116<108", "112<104", "108<100", "104<100", "100<4"},
     {100, 108, 104, 116, 112, 124, 4}},
    {"all: a process naming a member by a reused id is not in the tree, nor are its children",
     ChildScope::all,
     {{100, 4, 50}, {104, 100, 60}, {130, 104, 40}, {134, 130, 45}, {112, 104, 70}},
     {{4, 10}},
     {"100<4", "104<100", "130<0", "112<104"},
     {100, 104, 130, 112, 4}},
    {"all: a cycle through reused ids ends",
     ChildScope::all,
     {{100, 104, 50}, {104, 100, 60}, {108, 104, 70}},
     {},
     {"100<0", "104<100", "108<104"},
     {100, 104, 108}},
};

TEST(ProcessFamily, TakesTheFamilyWithReusedParentIdsReadAsZero) {
    auto family = newFamily();
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        FakeSnapshot snapshot{test.entries, test.notListed};
        gatherFamily(*family, 100, test.scope, snapshot.source());
        const std::vector<std::string> found = visited(*family);
        EXPECT_EQ(std::multiset<std::string>(found.begin(), found.end()),
                  std::multiset<std::string>(test.expected.begin(), test.expected.end()));
        // Told of each visited entry once, at the index it was given.
        std::vector<std::pair<std::size_t, ProcessId>> listed;
        for (std::size_t i = 0; i < family->count; ++i) {
            if (family->listed[i]) {
                listed.emplace_back(i, family->ids[i]);
            }
        }
        std::sort(snapshot.takenAt.begin(), snapshot.takenAt.end());
        EXPECT_EQ(snapshot.takenAt, listed);
        // Creation times are costly (a process opened each): asked only of candidates, once.
        EXPECT_EQ(std::multiset<ProcessId>(snapshot.askedTimes.begin(), snapshot.askedTimes.end()),
                  std::multiset<ProcessId>(test.expectedTimesAsked.begin(),
                                           test.expectedTimesAsked.end()));
        for (const Entry& entry : test.entries) {
            const long index = findInFamily(*family, entry.id);
            const bool expectedIn =
                std::any_of(test.expected.begin(), test.expected.end(), [&](const std::string& e) {
                    return e.rfind(std::to_string(entry.id) + "<", 0) == 0;
                });
            EXPECT_EQ(index >= 0, expectedIn) << entry.id;
        }
    }
}

TEST(ProcessFamily, ALaterGatherForgetsTheEarlierFamily) {
    auto family = newFamily();
    FakeSnapshot first{{{100, 4, 50}, {104, 100, 60}, {108, 100, 61}}, {{4, 10}}};
    gatherFamily(*family, 100, ChildScope::direct, first.source());
    ASSERT_GE(findInFamily(*family, 108), 0);
    FakeSnapshot second{{{100, 4, 50}, {112, 100, 70}}, {{4, 10}}};
    gatherFamily(*family, 100, ChildScope::direct, second.source());
    EXPECT_EQ(visited(*family), (std::vector<std::string>{"100<4", "112<100"}));
    EXPECT_EQ(findInFamily(*family, 104), -1);
    EXPECT_EQ(findInFamily(*family, 108), -1);
}

TEST(ProcessFamily, AFamilyBeyondTheCapacityIsCutThere) {
    auto family = newFamily();
    // Ids that collide in the hash (multiples of a large power of two) and more children than
    // fit: the first capacity entries are taken, each findable, and gathering ends.
    FakeSnapshot snapshot;
    snapshot.entries.push_back({100, 4, 50});
    for (ProcessId i = 1; i <= ProcessFamily::capacity + 10; ++i) {
        snapshot.entries.push_back({i * 65536U, 100, 60});
    }
    gatherFamily(*family, 100, ChildScope::all, snapshot.source());
    EXPECT_EQ(family->count, ProcessFamily::capacity);
    for (std::size_t i = 1; i < ProcessFamily::capacity; ++i) {
        ASSERT_EQ(findInFamily(*family, static_cast<ProcessId>(i * 65536U)),
                  static_cast<long>(i));
    }
    EXPECT_EQ(findInFamily(*family, static_cast<ProcessId>(ProcessFamily::capacity * 65536U)),
              -1);
}

}  // namespace
