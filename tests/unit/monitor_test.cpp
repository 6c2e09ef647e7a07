// The launch sequence, the sampling loop's stop rules and the choice of processes in a sample.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fake/fake_system.h"
#include "monitor/family_sample.h"
#include "run/live_source.h"
#include "run/sampling_loop.h"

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
    RunSettings settings;
};

// The live run over the fake target, with no recordings.
void monitorFakeTarget(const RunSettings& settings) {
    monitorTarget(settings, OutputFiles{}, LaunchedProcess{fakeHandle(target), 0, target});
}

// ---- launch ----

ProcessHandle monitoredHandle = 0;
void recordingMonitor(void* /*context*/, const LaunchedProcess& launched) {
    monitoredHandle = launched.process;
    fakeSystem().calls.emplace_back("monitor");
}

TEST_F(Monitor, LaunchRunsTheRoutineWithTheHandleThenCloses) {
    std::basic_string<ArgChar> commandLine = commandText("prog --flag");
    settings.targetCommandLine = commandLine.data();
    fakeSystem().startedId = 777;
    EXPECT_EQ(launchTarget(settings, TargetRoutine{nullptr, recordingMonitor}), S_OK);
    EXPECT_EQ(fakeSystem().output, "Created process with id: 777\n");
    EXPECT_EQ(monitoredHandle, fakeHandle(777));
    EXPECT_EQ(fakeSystem().calls, (std::vector<std::string>{"start", "monitor", "close"}));
}

TEST_F(Monitor, LaunchFailurePrintsTheCodeAndSkipsTheRoutine) {
    std::basic_string<ArgChar> commandLine = commandText("missing");
    settings.targetCommandLine = commandLine.data();
    fakeSystem().startError = 13;
    EXPECT_EQ(launchTarget(settings, TargetRoutine{nullptr, recordingMonitor}), E_FAIL);
    EXPECT_EQ(fakeSystem().output, "CreateProcess failed (13)\n");
    EXPECT_EQ(fakeSystem().calls, std::vector<std::string>{"start"});
}

TEST_F(Monitor, LargeProcessIdsPrintAsSignedDecimal) {
    std::basic_string<ArgChar> commandLine = commandText("prog");
    settings.targetCommandLine = commandLine.data();
    fakeSystem().startedId = 4194304;
    launchTarget(settings, TargetRoutine{nullptr, [](void*, const LaunchedProcess&) {}});
    EXPECT_EQ(fakeSystem().output, "Created process with id: 4194304\n");
}

// ---- the loop ----

struct StopCase {
    const char* name;
    std::vector<std::uint64_t> totals;  // the target's bytes, one per walk
    std::int32_t intervalSeconds;
    std::int64_t durationSeconds;
    std::vector<std::string> printed;
    std::optional<std::vector<std::uint64_t>> pauses;  // checked when given
    std::optional<int> walks;                          // checked when given
};

void PrintTo(const StopCase& stopCase, std::ostream* out) { *out << stopCase.name; }

const StopCase stopCases[] = {
    {"SettlesThenSamplesUntilTheTotalReadsZero", {10, 20, 30, 0, 40}, 5, 0, {"10", "20", "30"},
     std::vector<std::uint64_t>{2000, 5000, 5000, 5000}, 4},
    {"FirstTotalZeroPrintsNothing", {0}, 5, 0, {}, std::vector<std::uint64_t>{2000}, 1},
    // One second per pause: after the settling pause the checks see 1, 2, 3, 4 seconds elapsed.
    // Three is not more than three, so the fourth check stops the loop, and that sample (5) is
    // not printed.
    {"StopsOnlyWhenMoreThanTheLimitHasPassed", {1, 2, 3, 4, 5, 6, 7}, 1, 3, {"1", "2", "3", "4"},
     std::nullopt, 5},
    // With a 1 s limit and a 1 s interval, the first check sees exactly 1 s: not enough.
    {"LimitCountsWholeSecondsFromAfterSettling", {8, 9, 10}, 1, 1, {"8", "9"}, std::nullopt,
     std::nullopt},
    {"IntervalLongerThanLimitStopsAfterOneSample", {5, 6}, 10, 3, {"5"},
     std::vector<std::uint64_t>{2000, 10000}, std::nullopt},
    {"ZeroEndsTheRunBeforeTheLimit", {5, 0}, 5, 3600, {"5"}, std::nullopt, std::nullopt},
    {"HugeIntervalPausesWithoutOverflow", {5, 0}, INT32_MAX, 0, {"5"},
     std::vector<std::uint64_t>{2000, 2147483647000ULL}, std::nullopt},
    // 4 GiB exactly would read 0 in 32 bits and end the run.
    {"TotalsAbove4GiBPrintUnwrapped", {4096 * MiB, 6144 * MiB + 1, 0}, 5, 0,
     {"4294967296", "6442450945"}, std::nullopt, std::nullopt},
};

class StopRules : public testing::TestWithParam<StopCase> {
protected:
    void SetUp() override { resetFake(); }
};

TEST_P(StopRules, PrintsPausesAndWalks) {
    const StopCase& c = GetParam();
    scriptTotals(c.totals);
    RunSettings settings;
    settings.intervalSeconds = c.intervalSeconds;
    settings.durationSeconds = c.durationSeconds;
    monitorFakeTarget(settings);
    EXPECT_EQ(outputLines(), c.printed);
    if (c.pauses) {
        EXPECT_EQ(fakeSystem().pauses, *c.pauses);
    }
    if (c.walks) {
        EXPECT_EQ(fakeSystem().walks, *c.walks);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, StopRules, testing::ValuesIn(stopCases),
                         [](const testing::TestParamInfo<StopCase>& param) {
                             return std::string(param.param.name);
                         });

TEST_F(Monitor, SettlingPauseComesBeforeTheStartTime) {
    scriptTotals({10, 20, 30, 0, 40});
    monitorFakeTarget(settings);
    ASSERT_GE(fakeSystem().calls.size(), 3U);
    EXPECT_EQ(fakeSystem().calls[0], "pause");
    EXPECT_EQ(fakeSystem().calls[1], "clock");
}

TEST_F(Monitor, WithoutALimitTheClockIsReadOnce) {
    scriptTotals({5, 5, 5, 0});
    monitorFakeTarget(settings);
    int clockReads = 0;
    for (const auto& call : fakeSystem().calls) {
        clockReads += call == "clock" ? 1 : 0;
    }
    EXPECT_EQ(clockReads, 1);
}

// ---- one sample ----

struct SumCase {
    const char* name;
    std::vector<FakeProcess> processes;
    bool nullHandle;  // sample with no process at all
    std::uint64_t total;
};

void PrintTo(const SumCase& sumCase, std::ostream* out) { *out << sumCase.name; }

const SumCase sumCases[] = {
    {"NullHandleGivesZero", {{target, self, 100, true}}, true, 0},
    {"SumsTargetAndDirectChildrenOnly",
     {
         {self, 900, 1 * MiB, true},      // the tool itself
         {target, self, 10 * MiB, true},  // the target
         {500, target, 20 * MiB, true},   // a direct child
         {501, target, 30 * MiB, false},  // a child that cannot be read: adds 0
         {600, 500, 40 * MiB, true},      // a grandchild: never counted
         {700, self, 50 * MiB, true},     // the tool's own child (a console host): not counted
         {800, 900, 60 * MiB, true},      // unrelated: the tool's sibling
         {801, 1234, 70 * MiB, true},     // unrelated
     },
     false, (10 + 20) * MiB},
    {"EndedTargetStillCountsItsChildren", {{target, self, 0, false}, {500, target, 3 * MiB, true}},
     false, 3 * MiB},
    {"NothingReadableGivesZero", {{target, self, 5, false}, {500, target, 5, false}, {9, 8, 5, true}},
     false, 0},
    {"SumOfManyLargeProcessesDoesNotWrap",
     {{target, self, 3072 * MiB, true}, {500, target, 3072 * MiB, true},
      {501, target, 3072 * MiB, true}},
     false, 9216 * MiB},
};

class OneSample : public testing::TestWithParam<SumCase> {
protected:
    void SetUp() override { resetFake(); }
};

TEST_P(OneSample, SumsTheFamily) {
    const SumCase& c = GetParam();
    fakeSystem().processes = c.processes;
    EXPECT_EQ(directTotal(c.nullHandle ? 0 : fakeHandle(target)), c.total);
    if (c.nullHandle) {
        EXPECT_TRUE(fakeSystem().calls.empty()) << "a null handle makes no system call";
    }
}

INSTANTIATE_TEST_SUITE_P(Table, OneSample, testing::ValuesIn(sumCases),
                         [](const testing::TestParamInfo<SumCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
