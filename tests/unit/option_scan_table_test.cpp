// The option scan's table test: runs one case of a table (option_scan_table.h) and checks it all.
#include "option_scan_table.h"

#include <string>
#include <vector>

#include "command_line/options.h"
#include "fake/argument_list.h"
#include "fake/fake_system.h"
#include "outputs/recording_files.h"

void OptionScanTable::SetUp() {
    resetFake();
    fakeSystem().createErrors["missing/x.csv"] = 2;
    fakeSystem().createErrors["missing/q.prom"] = 2;
    fakeSystem().aliases = {{"same.csv", "./same.csv"}, {"q.prom", "./q.prom"}};
    fakeSystem().specialFiles = {"fifo"};
    fakeSystem().standardOutputPath = "out.txt";
}

namespace {

void expectOutput(const OptionScanCase& c) {
    const std::string& output = fakeSystem().output;
    if (c.shown == Shown::start) {
        EXPECT_EQ(output.rfind(c.output, 0), 0U) << output;
    } else {
        EXPECT_EQ(output, c.output);
    }
}

void expectSettings(const ScanSettings& expected, const RunSettings& settings) {
    const GateLimits& gates = settings.gates;
    EXPECT_EQ(gates.hasMaxTotal, expected.gates.hasMaxTotal);
    EXPECT_EQ(gates.maxTotalBytes, expected.gates.maxTotalBytes);
    EXPECT_EQ(gates.hasMaxGrowth, expected.gates.hasMaxGrowth);
    EXPECT_EQ(gates.maxGrowthBytesPerHour, expected.gates.maxGrowthBytesPerHour);
    EXPECT_EQ(settings.children, expected.children);
    EXPECT_EQ(settings.watchedProcessId, expected.pid);
}

// The scan, then the closing of its files as a run ends: what is left is what the command line
// leaves on the disk.
void expectScan(const OptionScanCase& c) {
    ArgumentList list(c.arguments);
    RunSettings settings;
    RecordingFiles files;
    const Status status = parseArguments(list.count(), list.pointers.data(), settings, files);
    closeRecordingFiles(files);
    EXPECT_EQ(status, c.status);
    expectOutput(c);
    expectSettings(c.settings, settings);
    std::vector<std::string> left;
    for (const auto& [path, content] : fakeSystem().files) {
        left.push_back(path);
    }
    EXPECT_EQ(left, c.files);
    EXPECT_TRUE(fakeSystem().calls.empty()) << "the scan must not launch, attach or pause";
}

}  // namespace

TEST_P(OptionScanTable, PrintsSetsLeavesAndReturns) { expectScan(GetParam()); }
