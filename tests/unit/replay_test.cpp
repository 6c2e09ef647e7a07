// The replay of a saved recording (--from) over the fake: what it records from the rows, and how
// it meets inputs that are unreadable, cut off, compressed, growing or arriving through a pipe.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake/argument_list.h"
#include "fake/fake_system.h"
#include "run/run_tool.h"

namespace {

constexpr ProcessId target = 4242;
constexpr ProcessId self = 1;

const std::string processHeader =
    "time,elapsed_seconds,pid,parent_pid,name,private_bytes,unreadable\n";
const std::string sampleHeader = "time,elapsed_seconds,total_bytes,processes\n";

class Replay : public testing::Test {
protected:
    void SetUp() override { resetFake(); }

    Status run(const std::vector<std::string>& arguments) {
        list = std::make_unique<ArgumentList>(arguments);
        return runTool(list->count(), list->pointers.data());
    }

    // The part of a summary from its "processes" on: what a replay gives as the run gave it.
    static std::string processesOf(const std::string& summary) {
        const std::size_t at = summary.find("\"processes\":");
        EXPECT_NE(at, std::string::npos) << summary;
        return at == std::string::npos ? "" : summary.substr(at);
    }

    std::unique_ptr<ArgumentList> list;
};

// A run whose child may not be read for two of its four samples records the child as unreadable;
// its own process rows replay into the same summary and the same rows.
TEST_F(Replay, UnreadableProcessesReplayAsTheRunRecordedThem) {
    FakeSystem& fake = fakeSystem();
    fake.startedId = target;
    fake.names = {{target, "main"}, {500, "su"}};
    fake.processes = {{target, self, 1 << 20, true}, {500, target, 4096, true}};
    fake.beforeWalk = [](FakeSystem& f, int walk) {
        f.processes[0].privateBytes += 1 << 20;
        f.processes[1].readable = walk == 0 || walk == 3;
        f.processes[1].readError = f.processes[1].readable ? 0 : 1;
        if (walk >= 4) {
            f.processes.clear();
        }
    };
    ASSERT_EQ(run({"--exe", "main", "-i", "1", "--process-csv", "run.csv", "--csv", "totals.csv",
                   "--summary", "live.json"}),
              S_OK);
    const std::string rows = fake.files["run.csv"];
    ASSERT_NE(rows.find(",500,4242,su,,1\n"), std::string::npos) << rows;
    const std::string live = fake.files["live.json"];
    ASSERT_NE(live.find("\"unreadable\": {\"samples\": 2, \"last_error\": 1}"), std::string::npos)
        << live;

    fake.output.clear();
    EXPECT_EQ(run({"--from", "run.csv", "-i", "1", "--summary", "again.json", "--process-csv",
                   "again.csv", "--csv", "again-totals.csv"}),
              S_OK)
        << fake.output;
    EXPECT_EQ(fake.output, "");
    EXPECT_EQ(processesOf(fake.files["again.json"]), processesOf(live));
    EXPECT_EQ(fake.files["again.csv"], rows);
    // An unreadable process adds nothing and is not among the processes a total counts.
    EXPECT_EQ(fake.files["again-totals.csv"], fake.files["totals.csv"]);
}

// Sums of a sample's rows that pass 2^64 - 1 bytes stay there instead of wrapping: the total and
// the unlisted rows' sum alike.
TEST_F(Replay, SumsSaturateAtTheLargestCount) {
    const std::string most = "18446744073709551615";
    const std::string at = "2026-12-13T23:48:22.599Z,0.000,";
    fakeSystem().files["run.csv"] = processHeader + at + "10,1,a," + most + ",\n" + at +
                                    "11,10,b," + most + ",\n" + at + "0,0,(unlisted),5,\n" + at +
                                    "0,0,(unlisted)," + most + ",\n";
    ASSERT_EQ(run({"--from", "run.csv", "--csv", "totals.csv", "--process-csv", "again.csv"}),
              S_OK)
        << fakeSystem().output;
    EXPECT_EQ(fakeSystem().files["totals.csv"], sampleHeader + at + most + ",4\n");
    const std::string again = fakeSystem().files["again.csv"];
    EXPECT_NE(again.find(at + "0,0,(unlisted)," + most + ",\n"), std::string::npos) << again;
}

}  // namespace
