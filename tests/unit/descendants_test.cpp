// The choice of a target's whole tree from a walk's pairs, alone and in a sample over the fake.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "fake/fake_system.h"
#include "monitor/descendants.h"
#include "monitor/family_sample.h"

namespace {

using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

struct Taken {
    std::vector<std::uint32_t> ids;
};

std::vector<std::uint32_t> descendants(std::uint32_t target, const Pairs& pairs) {
    std::vector<ProcessLink> links;
    for (const auto& [id, parent] : pairs) {
        links.push_back(ProcessLink{id, parent, 0});
    }
    std::vector<std::uint32_t> queue(links.size() + 1);
    Taken taken;
    const std::size_t count = selectDescendants(
        target, links.data(), links.size(), queue.data(),
        [](void* context, std::uint32_t id, std::uint32_t) {
            static_cast<Taken*>(context)->ids.push_back(id);
        },
        &taken);
    EXPECT_EQ(count, taken.ids.size());
    std::sort(taken.ids.begin(), taken.ids.end());
    EXPECT_TRUE(std::adjacent_find(taken.ids.begin(), taken.ids.end()) == taken.ids.end())
        << "a process was taken twice";
    return taken.ids;
}

TEST(Descendants, TakesTheWholeTreeAndNothingElse) {
    const Pairs pairs = {
        {300, 200}, {1, 0},     {100, 1},  // listed before their parents
        {200, 100}, {201, 100}, {400, 300}, {500, 1}, {501, 500}, {202, 201},
    };
    EXPECT_EQ(descendants(100, pairs),
              (std::vector<std::uint32_t>{100, 200, 201, 202, 300, 400}));
    EXPECT_EQ(descendants(201, pairs), (std::vector<std::uint32_t>{201, 202}));
    EXPECT_EQ(descendants(400, pairs), std::vector<std::uint32_t>{400});
}

TEST(Descendants, AnEndedTargetIsStillTakenWithItsRemainingChildren) {
    EXPECT_EQ(descendants(100, {{200, 100}, {300, 200}, {9, 1}}),
              (std::vector<std::uint32_t>{100, 200, 300}));
}

TEST(Descendants, CyclesOfReusedIdsEndAndTakeNoneTwice) {
    // The target's parent id was reused by a process that descends from it: the links close a
    // circle through the target (each id appears once in a walk, so any circle reachable from
    // the target runs through it).
    EXPECT_EQ(descendants(100, {{200, 100}, {300, 200}, {400, 300}, {100, 400}, {500, 1}}),
              (std::vector<std::uint32_t>{100, 200, 300, 400}));
    // A cycle outside the family is not reached.
    EXPECT_EQ(descendants(100, {{200, 100}, {700, 800}, {800, 700}}),
              (std::vector<std::uint32_t>{100, 200}));
    // The target named as its own parent.
    EXPECT_EQ(descendants(100, {{100, 100}, {200, 100}}), (std::vector<std::uint32_t>{100, 200}));
}

TEST(Descendants, DeepChainIsFollowedToItsEnd) {
    Pairs chain;
    // Listed deepest first: a pass per generation would need 20,000 passes.
    for (std::uint32_t id = 20000; id > 1; --id) {
        chain.emplace_back(id, id - 1);
    }
    const std::vector<std::uint32_t> taken = descendants(1, chain);
    ASSERT_EQ(taken.size(), 20000U);
    EXPECT_EQ(taken.back(), 20000U);
}

class WholeTreeSample : public testing::Test {
protected:
    void SetUp() override { resetFake(); }
};

TEST_F(WholeTreeSample, CountsGrandchildrenThatTheDirectRuleLeavesOut) {
    constexpr ProcessId target = 4242;
    fakeSystem().processes = {
        {1, 0, 5, true},          {target, 1, 10, true},     {500, target, 20, true},
        {600, 500, 40, true},     {601, 500, 0, false},  // an unreadable grandchild adds nothing
        {700, 600, 80, true},     {800, 1, 160, true},
    };
    FamilySample all;
    prepareFamilySample(all, ChildScope::all, 16, 64);
    sampleFamily(fakeHandle(target), ChildScope::all, all);
    EXPECT_EQ(all.total, 150U);
    EXPECT_EQ(all.processCount, 4U);
    std::set<std::uint32_t> listed;
    for (std::size_t i = 0; i < all.listed; ++i) {
        listed.insert(all.processes[i].id);
    }
    EXPECT_EQ(listed, (std::set<std::uint32_t>{target, 500, 600, 700}));

    FamilySample direct;
    prepareFamilySample(direct, ChildScope::direct, 16, 64);
    sampleFamily(fakeHandle(target), ChildScope::direct, direct);
    EXPECT_EQ(direct.total, 30U);
    EXPECT_EQ(direct.processCount, 2U);
}

TEST_F(WholeTreeSample, ProcessesBeyondTheListAreSummedAndCounted) {
    constexpr ProcessId target = 10;
    fakeSystem().processes = {{target, 1, 1, true}};
    for (ProcessId id = 100; id < 110; ++id) {
        fakeSystem().processes.push_back({id, target, 2, true});
    }
    FamilySample sample;
    prepareFamilySample(sample, ChildScope::direct, 4, 0);
    sampleFamily(fakeHandle(target), ChildScope::direct, sample);
    EXPECT_EQ(sample.total, 21U);
    EXPECT_EQ(sample.processCount, 11U);
    EXPECT_EQ(sample.listed, 4U);
    EXPECT_EQ(sample.unlistedCount, 7U);
    EXPECT_EQ(sample.unlistedBytes, 14U);
}

}  // namespace
