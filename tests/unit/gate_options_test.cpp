// The gate options: their values in the scan, a bad value before any file is created, and the
// gates judged at a run's end over the fake OS layer (status, trip lines, summary).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command_line/options.h"
#include "fake/argument_list.h"
#include "fake/fake_system.h"
#include "option_scan_table.h"
#include "run/run_tool.h"

namespace {

const std::string badSize = "ERROR: --max-total: expected a size such as 512MiB or 1.5GB\n";
const std::string badRate = "ERROR: --max-growth: expected a rate such as 10MiB/h, or 0\n";
// The build passes CMake's project() version, the one the tool's version line is made from.
const std::string version = "quorvel " QUORVEL_PROJECT_VERSION "\n";
// The usage text's first line, which follows an E_FAIL error.
const std::string usageStart = "quorvel --exe EXE_PATH\n";

ScanSettings total(std::uint64_t bytes) { return {GateLimits{true, bytes, false, 0}}; }
ScanSettings growth(std::uint64_t bytesPerHour) {
    return {GateLimits{false, 0, true, bytesPerHour}};
}
const ScanSettings none{};

// The gates' values are read before any file is created.
const OptionScanCase gateScanCases[] = {
    {"MaxTotal", {"--max-total", "512MiB", "--exe", "x"}, "", S_OK, {}, total(512 << 20)},
    {"MaxTotalPlainBytes",
     {"--exe", "x", "--max-total", "400000000"},
     "",
     S_OK,
     {},
     total(400000000)},
    {"MaxGrowth", {"--max-growth", "10MiB/h", "--exe", "x"}, "", S_OK, {}, growth(10 << 20)},
    {"MaxGrowthZero", {"--max-growth", "0", "--exe", "x"}, "", S_OK, {}, growth(0)},
    {"Both",
     {"--max-growth", "1kB/s", "--max-total", "1.5GB", "--exe", "x"},
     "",
     S_OK,
     {},
     {GateLimits{true, 1500000000, true, 3600000}}},
    {"LaterValueStands",
     {"--max-total", "1", "--max-total", "2KiB", "--exe", "x"},
     "",
     S_OK,
     {},
     total(2048)},
    {"ByContainment", {"x--max-totals", "1GB", "--exe", "x"}, "", S_OK, {}, total(1000000000)},
    {"EarlierOptionWinsContainment", {"--max-total-i", "3", "--exe", "x"}, "", S_OK, {}, none},
    {"WithFiles",
     {"--csv", "a.csv", "--max-total", "1TiB", "--exe", "x"},
     "",
     S_OK,
     {"a.csv"},
     total(std::uint64_t{1} << 40)},
    {"BadSize", {"--exe", "x", "--max-total", "512mb"}, badSize, E_INVALIDARG},
    {"SizeMissing", {"--exe", "x", "--max-total"}, badSize, E_INVALIDARG},
    {"ValueNotReadAsOption", {"--max-total", "-h", "--exe", "x"}, badSize, E_INVALIDARG},
    {"BadRate", {"--exe", "x", "--max-growth", "10MiB"}, badRate, E_INVALIDARG},
    {"RateMissing", {"--exe", "x", "--max-growth"}, badRate, E_INVALIDARG},
    {"BadValueBeforeAnyFile",
     {"--csv", "a.csv", "--summary", "s.json", "--max-growth", "1/day", "--exe", "x"},
     badRate,
     E_INVALIDARG},
    {"BadValueBeforeAFileError",
     {"--csv", "missing/x.csv", "--max-total", "-1", "--exe", "x"},
     badSize,
     E_INVALIDARG},
    // The first error ends the scan, as for every option: no file is touched before its end.
    {"UnrecognizedBeforeABadValue",
     {"bogus", "y", "--max-total", "x"},
     "ERROR: unrecognized argument \"bogus\"\n" + usageStart,
     E_FAIL,
     {},
     none,
     Shown::start},
    {"HelpFirstWins",
     {"-h", "x", "--max-total", "bad"},
     usageStart,
     E_FAIL,
     {},
     none,
     Shown::start},
    {"BadValueBeforeHelp", {"--max-growth", "bad", "-h", "x"}, badRate, E_INVALIDARG},
    {"VersionFirstWins", {"--version", "--max-total", "bad"}, version, S_FALSE},
};

INSTANTIATE_TEST_SUITE_P(Gates, OptionScanTable, testing::ValuesIn(gateScanCases), scanCaseName);

}  // namespace

// ---- the gates at a run's end, over the fake ----

namespace {

constexpr ProcessId target = 4242;

// The target alone, its private bytes following totals (one per walk); a total of 0 ends it.
void scriptTotals(const std::vector<std::uint64_t>& totals) {
    fakeSystem().startedId = target;
    fakeSystem().processes = {{target, 1, totals.front(), true}};
    fakeSystem().beforeWalk = [totals](FakeSystem& fake, int walk) {
        const auto index = std::min<std::size_t>(static_cast<std::size_t>(walk), totals.size() - 1);
        fake.processes[0].privateBytes = totals[index];
    };
}

std::vector<std::uint64_t> rising(std::size_t count, std::uint64_t step) {
    std::vector<std::uint64_t> totals;
    for (std::size_t i = 1; i <= count; ++i) {
        totals.push_back(i * step);
    }
    totals.push_back(0);
    return totals;
}

Status runWith(const std::vector<std::string>& arguments) {
    ArgumentList list(arguments);
    return runTool(list.count(), list.pointers.data());
}

constexpr char created[] = "Created process with id: 4242\n";

struct GateRunCase {
    const char* name;
    std::vector<std::string> gates;
    Status status;
    std::string tripLines;
};

const GateRunCase gateRunCases[] = {
    {"NoGate", {}, S_OK, ""},
    {"TotalAtTheLimit", {"--max-total", "30"}, S_OK, ""},
    {"TotalAbove",
     {"--max-total", "29B"},
     E_MAX_TOTAL,
     "GATE: --max-total: peak 30 bytes at 2.000 s, above the limit of 29 bytes\n"},
    // Five samples leave too few blocks for a verdict: the gate says it could not judge.
    {"GrowthTooShortToJudge",
     {"--max-growth", "0"},
     E_GATE_UNJUDGED,
     "GATE: --max-growth: the total could not be judged: too short for 6 blocks in the judged "
     "half\n"},
};

class GateRun : public testing::TestWithParam<GateRunCase> {
protected:
    void SetUp() override { resetFake(); }
};

TEST_P(GateRun, EndsWithTheGatesStatusAndLines) {
    const GateRunCase& c = GetParam();
    scriptTotals({10, 20, 30, 30, 20, 0});
    std::vector<std::string> arguments{"--exe", "prog", "-i", "1"};
    arguments.insert(arguments.end(), c.gates.begin(), c.gates.end());
    EXPECT_EQ(runWith(arguments), c.status);
    EXPECT_EQ(fakeSystem().output, std::string(created) + "10\n20\n30\n30\n20\n" + c.tripLines);
}

INSTANTIATE_TEST_SUITE_P(Table, GateRun, testing::ValuesIn(gateRunCases),
                         [](const testing::TestParamInfo<GateRunCase>& param) {
                             return std::string(param.param.name);
                         });

// The rest of the output after the samples.
std::string afterSamples(std::size_t samples) {
    const std::string& output = fakeSystem().output;
    std::size_t position = 0;
    for (std::size_t line = 0; line < samples + 1; ++line) {
        position = output.find('\n', position) + 1;
    }
    return output.substr(position);
}

TEST(GateRunGrowth, AGrowingTotalTripsWithoutAnyFile) {
    resetFake();
    // 1 MiB more every second for 40 seconds.
    scriptTotals(rising(40, 1 << 20));
    EXPECT_EQ(runWith({"--exe", "prog", "-i", "1", "--max-growth", "1MiB/h"}), E_MAX_GROWTH);
    const std::string trip = afterSamples(40);
    EXPECT_EQ(trip.rfind("GATE: --max-growth: total growing at ", 0), 0U) << trip;
    EXPECT_NE(trip.find(" s to 39.000 s, above the limit of 1048576 bytes/h\n"), std::string::npos)
        << trip;
    EXPECT_TRUE(fakeSystem().files.empty());
}

TEST(GateRunGrowth, BothTripAndTheTotalsStatusWins) {
    resetFake();
    scriptTotals(rising(40, 1 << 20));
    EXPECT_EQ(runWith({"--exe", "prog", "-i", "1", "--max-growth", "0", "--max-total", "1MiB",
                       "--summary", "s.json"}),
              E_MAX_TOTAL);
    const std::string trip = afterSamples(40);
    const std::string totalLine =
        "GATE: --max-total: peak 41943040 bytes at 39.000 s, above the limit of 1048576 bytes\n";
    EXPECT_EQ(trip.substr(0, totalLine.size()), totalLine);
    EXPECT_EQ(trip.find("GATE: --max-growth: total growing at "), totalLine.size()) << trip;
    const std::string& summary = fakeSystem().files["s.json"];
    EXPECT_NE(summary.find("\"gates\": {\"max_total\": {\"limit\": 1048576, \"peak\": 41943040, "
                           "\"peak_at_seconds\": 39.000, \"tripped\": true, \"judged\": true}, "
                           "\"max_growth\": {\"limit_bytes_per_hour\": 0, \"bytes_per_hour\": "),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("\"verdict\": \"growing\", \"detectable_bytes_per_hour\": "),
              std::string::npos);
}

// A parent that keeps 1 MiB more every second, with helpers beside it: one of 5 MiB that exits
// at 10 s, and (with workers) two that are replaced by new ones every 6 s. Children joining and
// leaving move the total by their own size; that is neither growth nor a release.
void scriptFamily(bool workers) {
    fakeSystem().startedId = target;
    fakeSystem().processes = {{target, 1, 30u << 20, true}, {5000, target, 5u << 20, true}};
    fakeSystem().beforeWalk = [workers](FakeSystem& fake, int walk) {
        std::vector<FakeProcess> now = {{target, 1, (30u + walk) << 20, true}};
        if (walk < 10) {
            now.push_back({5000, target, 5u << 20, true});
        }
        if (workers) {
            const auto generation = static_cast<ProcessId>(walk / 6);
            now.push_back({6000 + 2 * generation, target, (20u + walk % 6) << 20, true});
            now.push_back({6001 + 2 * generation, target, 8u << 20, true});
        }
        fake.processes = walk < 20 ? now : std::vector<FakeProcess>{};
    };
}

TEST(GateRunGrowth, ChildrenThatComeAndGoDoNotHideALeak) {
    for (const bool workers : {false, true}) {
        // Whichever files are asked for, the gate reads the same verdict of the same total.
        for (const std::vector<std::string>& files :
             {std::vector<std::string>{}, std::vector<std::string>{"--summary", "s.json"},
              std::vector<std::string>{"--prometheus", "m.prom", "--plot", "p.svg"}}) {
            resetFake();
            scriptFamily(workers);
            std::vector<std::string> arguments{"--exe", "prog", "-i",           "1",
                                               "-d",    "20",   "--max-growth", "10MiB/h"};
            arguments.insert(arguments.end(), files.begin(), files.end());
            EXPECT_EQ(runWith(arguments), E_MAX_GROWTH)
                << "workers " << workers << ", files " << files.size() << "\n"
                << fakeSystem().output;
            const std::string& prometheus = fakeSystem().files["m.prom"];
            if (!prometheus.empty()) {
                EXPECT_NE(prometheus.find("\nquorvel_growing{target=\"prog\"} 1\n"),
                          std::string::npos)
                    << prometheus;
            }
        }
    }
}

// A rate's limit is kept in whole bytes an hour, exactly, and saturates beyond 2^64 - 1: the
// summary records it as given.
TEST(GateRunGrowth, RateLimitsAreKeptExactly) {
    const struct {
        const char* rate;
        const char* recorded;
    } cases[] = {
        {"1000000000000001/s", "3600000000000003600"},
        {"5124095576030431/s", "18446744073709551600"},
        {"307445734561825860/min", "18446744073709551600"},
        {"5124095576030432/s", "18446744073709551615"},
        {"18446744073709551615/h", "18446744073709551615"},
        {"1.5kB/min", "90000"},
    };
    for (const auto& c : cases) {
        resetFake();
        scriptTotals({10, 20, 0});
        // Two samples are too few to judge: the gate says so, and the summary keeps the limit.
        EXPECT_EQ(
            runWith({"--exe", "prog", "-i", "1", "--max-growth", c.rate, "--summary", "s.json"}),
            E_GATE_UNJUDGED);
        const std::string& summary = fakeSystem().files["s.json"];
        EXPECT_NE(summary.find(std::string("\"max_growth\": {\"limit_bytes_per_hour\": ") +
                               c.recorded + ","),
                  std::string::npos)
            << c.rate << ": " << summary.substr(summary.find("\"gates\""), 120);
    }
}

TEST(GateRunGrowth, AWatchedProcessIsJudgedToo) {
    resetFake();
    scriptTotals({10, 20, 0});
    EXPECT_EQ(runWith({"--pid", "4242", "-i", "1", "--max-total", "15"}), E_MAX_TOTAL);
    EXPECT_EQ(fakeSystem().output,
              "Watching process with id: 4242\n10\n20\n"
              "GATE: --max-total: peak 20 bytes at 1.000 s, above the limit of 15 bytes\n");
}

TEST(GateRunGrowth, AFailedLaunchStaysAFailure) {
    resetFake();
    fakeSystem().startError = 2;
    EXPECT_EQ(runWith({"--exe", "prog", "--max-total", "1"}), E_FAIL);
}

}  // namespace
