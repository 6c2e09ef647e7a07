// A replay names its target and takes its interval from the recording it reads: the --prometheus
// file's target label and interval, the summary's interval and the picture's title.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "fake/argument_list.h"
#include "fake/fake_system.h"
#include "run/run_tool.h"

namespace {

const char* const processHeader =
    "time,elapsed_seconds,pid,parent_pid,name,private_bytes,unreadable\n";
const char* const sampleHeader = "time,elapsed_seconds,total_bytes,processes\n";

// A row's two times: the calendar one follows the elapsed one from 2026-12-14T03:00:00.000Z.
std::string times(int milliseconds) {
    const int seconds = milliseconds / 1000;
    char text[64];
    std::snprintf(text, sizeof text, "2026-12-14T%02d:%02d:%02d.%03dZ,%d.%03d", 3 + seconds / 3600,
                  seconds / 60 % 60, seconds % 60, milliseconds % 1000, seconds,
                  milliseconds % 1000);
    return text;
}

// Process rows: per sample at each elapsed time, the given rows ("pid,parent,name,bytes,").
std::string processRecording(const std::vector<int>& elapsed, const std::vector<std::string>& first,
                             const std::vector<std::string>& later) {
    std::string text = processHeader;
    for (std::size_t i = 0; i < elapsed.size(); ++i) {
        for (const std::string& row : i == 0 ? first : later) {
            text += times(elapsed[i]) + "," + row + "\n";
        }
    }
    return text;
}

std::string sampleRecording(const std::vector<int>& elapsed) {
    std::string text = sampleHeader;
    for (const int at : elapsed) {
        text += times(at) + ",1048576,1\n";
    }
    return text;
}

const std::vector<std::string> family = {"12,11,renderer,2000,", "11,1,firefox,1000,",
                                         "13,12,\"web, content\",3000,"};

struct ReplayCase {
    const char* name;
    std::string path;
    std::string recording;
    std::vector<std::string> options;
    std::string target;
    int interval;
};

const ReplayCase cases[] = {
    // The root is the process whose parent is not in the sample, wherever its row is; gaps of
    // 2.004, 1.994, 2.012 and 6.99 s are 2 s apart in the median.
    {"ProcessRecordingNamesItsRoot", "procs.csv",
     processRecording({0, 2004, 3998, 6010, 13000}, family, family), {}, "firefox", 2},
    // A root without a name in the first sample is named by its later rows.
    {"RootNamedByALaterRow", "procs.csv",
     processRecording({0, 5000, 10001, 14999}, {"30,1,,1000,", "31,30,child,5,"},
                      {"31,30,child,5,", "30,1,java,1000,"}),
     {}, "java", 5},
    // A --csv recording names no process: its file name stands, without .csv (in any case).
    {"SampleRecordingTakesItsFileName", "runs/nightly-42.CSV",
     sampleRecording({0, 10000, 20001, 29999}), {}, "nightly-42", 10},
    {"OtherEndingsStay", "runs/rec.2026.txt", sampleRecording({0, 30000, 60000}), {},
     "rec.2026.txt", 30},
    {"NothingButTheEndingLeavesItWhole", ".csv", sampleRecording({0, 1000, 2000}), {}, ".csv", 1},
    // Gaps below half a second still make an interval of 1.
    {"ShortGapsAreOneSecond", "fast.csv", sampleRecording({0, 200, 400, 600}), {}, "fast", 1},
    {"LongGapsKeepTheirLength", "hourly.csv", sampleRecording({0, 7200000, 14400000, 21600400}),
     {}, "hourly", 7200},
    // -i stands when given, even as the default's value.
    {"GivenIntervalStands", "procs.csv", processRecording({0, 2000, 4000}, family, family),
     {"-i", "5"}, "firefox", 5},
    // One sample has no gap: the default interval.
    {"OneSampleKeepsTheDefault", "one.csv", sampleRecording({0}), {}, "one", 5},
};

void PrintTo(const ReplayCase& c, std::ostream* out) { *out << c.name; }

class ReplayFacts : public testing::TestWithParam<ReplayCase> {
protected:
    void SetUp() override { resetFake(); }
};

TEST_P(ReplayFacts, NameTheTargetAndTakeTheInterval) {
    const ReplayCase& c = GetParam();
    fakeSystem().files[c.path] = c.recording;
    std::vector<std::string> arguments = {"--from", c.path, "--prometheus", "q.prom",
                                          "--summary", "s.json", "--plot", "p.svg"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    ArgumentList list(arguments);
    ASSERT_EQ(runTool(list.count(), list.pointers.data()), S_OK) << fakeSystem().output;
    const std::string prometheus = fakeSystem().files["q.prom"];
    const std::string label = "{target=\"" + c.target + "\"}";
    EXPECT_NE(prometheus.find("\nquorvel_finished" + label + " 1\n"), std::string::npos)
        << prometheus;
    EXPECT_NE(prometheus.find("\nquorvel_interval_seconds" + label + " " +
                              std::to_string(c.interval) + "\n"),
              std::string::npos)
        << prometheus;
    EXPECT_NE(fakeSystem().files["s.json"].find("\"interval_seconds\": " +
                                                std::to_string(c.interval) + ","),
              std::string::npos);
    EXPECT_NE(fakeSystem().files["p.svg"].find("<title>quorvel: " + c.target + "</title>"),
              std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, ReplayFacts, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<ReplayCase>& param) {
                             return std::string(param.param.name);
                         });

}  // namespace
