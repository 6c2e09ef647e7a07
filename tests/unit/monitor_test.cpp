// The launch sequence, the sampling loop's stop rules and the choice of processes in a sample.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake/fake_system.h"
#include "monitor/family_sample.h"
#include "monitor/monitor.h"

namespace {

// One sample of the target and its direct children, as the loop takes it.
std::uint64_t directTotal(ProcessHandle process) {
    FamilySample sample;
    prepareFamilySample(sample, ChildScope::direct, 16, 0);
    sampleFamily(process, ChildScope::direct, sample);
    return sample.total;
}

constexpr ProcessId target = 4242;
constexpr ProcessId self = 1;
constexpr std::uint64_t MiB = 1024U * 1024U;

// A writable command line in the platform's argument characters (wide on Windows).
std::basic_string<ArgChar> commandText(const char* text) {
    std::basic_string<ArgChar> result;
    for (; *text != '\0'; ++text) {
        result += static_cast<ArgChar>(*text);
    }
    return result;
}

// The target alone, whose private bytes follow totals, one value per walk; past the end the
// last value stays.
void scriptTotals(const std::vector<std::uint64_t>& totals) {
    fakeSystem().processes = {{target, self, totals.front(), true}};
    fakeSystem().beforeWalk = [totals](FakeSystem& fake, int walk) {
        const std::size_t index = std::min<std::size_t>(static_cast<std::size_t>(walk), totals.size() - 1);
        fake.processes[0].privateBytes = totals[index];
    };
}

std::vector<std::string> outputLines() {
    std::vector<std::string> lines;
    std::string line;
    for (char c : fakeSystem().output) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    EXPECT_TRUE(line.empty()) << "output ends without a line break";
    return lines;
}

class Monitor : public testing::Test {
protected:
    void SetUp() override { resetFake(); }
    RecordingFiles noFiles;  // no recording asked for
};

// ---- launch ----

ProcessHandle monitoredHandle = 0;
void recordingMonitor(ProcessHandle process, RecordingFiles& /*files*/) {
    monitoredHandle = process;
    fakeSystem().calls.emplace_back("monitor");
}

TEST_F(Monitor, LaunchRunsTheRoutineWithTheHandleThenCloses) {
    std::basic_string<ArgChar> commandLine = commandText("prog --flag");
    runSettings.targetCommandLine = commandLine.data();
    fakeSystem().startedId = 777;
    EXPECT_EQ(launchTarget(recordingMonitor, noFiles), S_OK);
    EXPECT_EQ(fakeSystem().output, "Created process with id: 777\n");
    EXPECT_EQ(monitoredHandle, fakeHandle(777));
    EXPECT_EQ(fakeSystem().calls, (std::vector<std::string>{"start", "monitor", "close"}));
}

TEST_F(Monitor, LaunchFailurePrintsTheCodeAndSkipsTheRoutine) {
    std::basic_string<ArgChar> commandLine = commandText("missing");
    runSettings.targetCommandLine = commandLine.data();
    fakeSystem().startError = 13;
    EXPECT_EQ(launchTarget(recordingMonitor, noFiles), E_FAIL);
    EXPECT_EQ(fakeSystem().output, "CreateProcess failed (13)\n");
    EXPECT_EQ(fakeSystem().calls, std::vector<std::string>{"start"});
}

TEST_F(Monitor, LargeProcessIdsPrintAsSignedDecimal) {
    std::basic_string<ArgChar> commandLine = commandText("prog");
    runSettings.targetCommandLine = commandLine.data();
    fakeSystem().startedId = 4194304;
    launchTarget([](ProcessHandle, RecordingFiles&) {}, noFiles);
    EXPECT_EQ(fakeSystem().output, "Created process with id: 4194304\n");
}

// ---- the loop ----

TEST_F(Monitor, SettlesThenSamplesUntilTheTotalReadsZero) {
    scriptTotals({10, 20, 30, 0, 40});
    monitorTarget(fakeHandle(target), noFiles);
    EXPECT_EQ(outputLines(), (std::vector<std::string>{"10", "20", "30"}));
    EXPECT_EQ(fakeSystem().pauses, (std::vector<std::uint64_t>{2000, 5000, 5000, 5000}));
    EXPECT_EQ(fakeSystem().walks, 4);
    // The settling pause comes before the first sample and before the start time is taken.
    ASSERT_GE(fakeSystem().calls.size(), 3U);
    EXPECT_EQ(fakeSystem().calls[0], "pause");
    EXPECT_EQ(fakeSystem().calls[1], "clock");
}

TEST_F(Monitor, FirstTotalZeroPrintsNothing) {
    scriptTotals({0});
    monitorTarget(fakeHandle(target), noFiles);
    EXPECT_EQ(fakeSystem().output, "");
    EXPECT_EQ(fakeSystem().pauses, std::vector<std::uint64_t>{2000});
    EXPECT_EQ(fakeSystem().walks, 1);
}

TEST_F(Monitor, StopsOnlyWhenMoreThanTheLimitHasPassed) {
    // One second per pause: after the settling pause the checks see 1, 2, 3, 4 seconds
    // elapsed. Three is not more than three, so the fourth check stops the loop, and that
    // sample (5) is not printed.
    scriptTotals({1, 2, 3, 4, 5, 6, 7});
    runSettings.intervalSeconds = 1;
    runSettings.durationSeconds = 3;
    monitorTarget(fakeHandle(target), noFiles);
    EXPECT_EQ(outputLines(), (std::vector<std::string>{"1", "2", "3", "4"}));
    EXPECT_EQ(fakeSystem().walks, 5);
}

TEST_F(Monitor, LimitCountsWholeSecondsFromAfterSettling) {
    // With a 1 s limit and a 1 s interval, the first check sees exactly 1 s: not enough.
    scriptTotals({8, 9, 10});
    runSettings.intervalSeconds = 1;
    runSettings.durationSeconds = 1;
    monitorTarget(fakeHandle(target), noFiles);
    EXPECT_EQ(outputLines(), (std::vector<std::string>{"8", "9"}));
}

TEST_F(Monitor, IntervalLongerThanLimitStopsAfterOneSample) {
    scriptTotals({5, 6});
    runSettings.intervalSeconds = 10;
    runSettings.durationSeconds = 3;
    monitorTarget(fakeHandle(target), noFiles);
    EXPECT_EQ(outputLines(), std::vector<std::string>{"5"});
    EXPECT_EQ(fakeSystem().pauses, (std::vector<std::uint64_t>{2000, 10000}));
}

// A walk that could not read the system's processes (a failed Toolhelp snapshot) is no sample
// and not the family's end: the run goes on, and the next pause leads to the next walk.
TEST_F(Monitor, AFailedWalkIsSkippedNotTakenForTheEnd) {
    scriptTotals({10, 20, 30, 40, 0});
    const auto totals = fakeSystem().beforeWalk;
    fakeSystem().beforeWalk = [totals](FakeSystem& fake, int walk) {
        totals(fake, walk);
        fake.walkFails = walk == 0 || walk == 2 || walk == 3;
    };
    monitorTarget(fakeHandle(target), noFiles);
    EXPECT_EQ(outputLines(), (std::vector<std::string>{"20"}));
    EXPECT_EQ(fakeSystem().walks, 5);
    EXPECT_EQ(fakeSystem().output, "20\n") << "nothing said of the failed walks";
}

TEST_F(Monitor, ZeroEndsTheRunBeforeTheLimit) {
    scriptTotals({5, 0});
    runSettings.durationSeconds = 3600;
    monitorTarget(fakeHandle(target), noFiles);
    EXPECT_EQ(outputLines(), std::vector<std::string>{"5"});
}

TEST_F(Monitor, WithoutALimitTheClockIsReadOnce) {
    scriptTotals({5, 5, 5, 0});
    monitorTarget(fakeHandle(target), noFiles);
    int clockReads = 0;
    for (const auto& call : fakeSystem().calls) {
        clockReads += call == "clock" ? 1 : 0;
    }
    EXPECT_EQ(clockReads, 1);
}

TEST_F(Monitor, HugeIntervalPausesWithoutOverflow) {
    scriptTotals({5, 0});
    runSettings.intervalSeconds = INT32_MAX;
    monitorTarget(fakeHandle(target), noFiles);
    EXPECT_EQ(fakeSystem().pauses, (std::vector<std::uint64_t>{2000, 2147483647000ULL}));
}

TEST_F(Monitor, TotalsAbove4GiBPrintUnwrapped) {
    // 4 GiB exactly would read 0 in 32 bits and end the run.
    scriptTotals({4096 * MiB, 6144 * MiB + 1, 0});
    monitorTarget(fakeHandle(target), noFiles);
    EXPECT_EQ(outputLines(), (std::vector<std::string>{"4294967296", "6442450945"}));
}

// ---- one sample ----

TEST_F(Monitor, NullHandleGivesZeroWithoutSystemCalls) {
    fakeSystem().processes = {{target, self, 100, true}};
    EXPECT_EQ(directTotal(0), 0U);
    EXPECT_TRUE(fakeSystem().calls.empty());
}

TEST_F(Monitor, SumsTargetAndDirectChildrenOnly) {
    fakeSystem().processes = {
        {self, 900, 1 * MiB, true},          // the tool itself
        {target, self, 10 * MiB, true},      // the target
        {500, target, 20 * MiB, true},       // a direct child
        {501, target, 30 * MiB, false},      // a child that cannot be read: adds 0
        {600, 500, 40 * MiB, true},          // a grandchild: never counted
        {700, self, 50 * MiB, true},         // the tool's own child (a console host): not counted
        {800, 900, 60 * MiB, true},          // unrelated: the tool's sibling
        {801, 1234, 70 * MiB, true},         // unrelated
    };
    EXPECT_EQ(directTotal(fakeHandle(target)), (10 + 20) * MiB);
}

TEST_F(Monitor, EndedTargetStillCountsItsChildren) {
    fakeSystem().processes = {{target, self, 0, false}, {500, target, 3 * MiB, true}};
    EXPECT_EQ(directTotal(fakeHandle(target)), 3 * MiB);
}

TEST_F(Monitor, NothingReadableGivesZero) {
    fakeSystem().processes = {{target, self, 5, false}, {500, target, 5, false}, {9, 8, 5, true}};
    EXPECT_EQ(directTotal(fakeHandle(target)), 0U);
}

TEST_F(Monitor, SumOfManyLargeProcessesDoesNotWrap) {
    fakeSystem().processes = {{target, self, 3072 * MiB, true},
                              {500, target, 3072 * MiB, true},
                              {501, target, 3072 * MiB, true}};
    EXPECT_EQ(directTotal(fakeHandle(target)), 9216 * MiB);
}

}  // namespace
