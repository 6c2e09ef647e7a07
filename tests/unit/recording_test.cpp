// The recordings over the fake OS layer: the new options' scan, the rows and the summary a run
// leaves, watching a running process, and the bounds of what a recording keeps.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "command_line/file_checks.h"
#include "command_line/options.h"
#include "fake/argument_list.h"
#include "fake/fake_system.h"
#include "option_scan_table.h"
#include "outputs/plot_output.h"
#include "outputs/recorder.h"
#include "run/run_tool.h"
#include "run/sampling_loop.h"
#include "verdict/process_table.h"

namespace {

// The target's parent is self, and its children name target as their parent; these ids come back
// in the pid and parent_pid columns.
constexpr ProcessId target = 4242;
constexpr ProcessId self = 1;

// Splits at each line feed, even one inside a quoted CSV field, so a row whose process name holds
// one comes back as two strings. An empty text passes the check and gives no lines.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        result.push_back(text.substr(start, end - start));
    }
    EXPECT_EQ(start, text.size()) << "the text ends with a line break";
    return result;
}

class Recording : public testing::Test {
protected:
    // The fake is shared by all tests, so what one test scripted or wrote has to be cleared before
    // the next.
    void SetUp() override { resetFake(); }

    // Runs the whole tool over the fake with these arguments.
    Status run(const std::vector<std::string>& arguments) {
        list = std::make_unique<ArgumentList>(arguments);
        return runTool(list->count(), list->pointers.data());
    }
    // Kept in the fixture because the tool is given pointers into it; they stay valid after run()
    // returns, until the next run or the end of the test.
    std::unique_ptr<ArgumentList> list;
};

// ---- the option scan ----

const std::string required =
    "ERROR: executable path is required\n"
    "quorvel --exe EXE_PATH\n";

ScanSettings children(ChildScope scope) { return {{}, scope, 0}; }
// A watched process keeps the default scope, direct children.
ScanSettings watched(std::uint32_t pid) { return {{}, ChildScope::direct, pid}; }

// The files are read and checked in command-line order, after the whole command line.
const OptionScanCase recordingScanCases[] = {
    {"AllFiles",
     {"--exe", "x", "--csv", "a.csv", "--process-csv", "p.csv", "--summary", "s.json", "--plot",
      "r.svg"},
     "",
     S_OK,
     {"a.csv", "p.csv", "r.svg", "s.json"}},
    {"ChildrenAll", {"--children", "all", "--exe", "x"}, "", S_OK, {}, children(ChildScope::all)},
    {"ChildrenDirect", {"--children", "all", "--children", "direct", "--exe", "x"}, "", S_OK},
    {"ChildrenBadWord",
     {"--exe", "x", "--children", "All"},
     "ERROR: --children: expected direct or all\n",
     E_INVALIDARG},
    {"ChildrenNoValue",
     {"--exe", "x", "--children"},
     "ERROR: --children: expected direct or all\n",
     E_INVALIDARG},
    {"Pid", {"--pid", "77"}, "", S_OK, {}, watched(77)},
    {"PidNotANumber", {"--pid", "12abc"}, "ERROR: --pid: expected a process id\n", E_INVALIDARG},
    {"PidZero", {"--pid", "0"}, "ERROR: --pid: expected a process id\n", E_INVALIDARG},
    {"PidTooLarge", {"--pid", "2147483648"}, "ERROR: --pid: expected a process id\n", E_INVALIDARG},
    {"PidWithExe",
     {"--exe", "x", "--pid", "77"},
     "ERROR: --pid and --exe cannot be combined\n",
     E_FAIL,
     {},
     watched(77)},
    {"PidWithEmptyExe",
     {"--pid", "77", "--exe", ""},
     "ERROR: --pid and --exe cannot be combined\n",
     E_FAIL,
     {},
     watched(77)},
    {"CsvCannotBeCreated",
     {"--csv", "missing/x.csv", "--exe", "x"},
     "ERROR: --csv: cannot create \"missing/x.csv\" (2)\n",
     E_FAIL},
    {"CsvNoValue", {"--exe", "x", "--csv"}, "ERROR: --csv: expected a file name\n", E_INVALIDARG},
    {"SummaryEmptyValue",
     {"--summary", "", "--exe", "x"},
     "ERROR: --summary: expected a file name\n",
     E_INVALIDARG},
    {"SameFileTwice",
     {"--csv", "same.csv", "--summary", "./same.csv", "--exe", "x"},
     "ERROR: --csv and --summary name the same file\n",
     E_FAIL,
     {"same.csv"}},
    {"SameFileInCommandLineOrder",
     {"--summary", "./same.csv", "--csv", "same.csv", "--exe", "x"},
     "ERROR: --summary and --csv name the same file\n",
     E_FAIL,
     {"same.csv"}},
    {"FirstFileErrorInCommandLineOrder",
     {"--plot", "missing/x.csv", "--csv", "fifo", "--summary", "fifo", "--exe", "x"},
     "ERROR: --plot: cannot create \"missing/x.csv\" (2)\n",
     E_FAIL},
    {"SameOptionTwiceLaterStands",
     {"--csv", "a.csv", "--csv", "a.csv", "--exe", "x"},
     "",
     S_OK,
     {"a.csv"}},
    {"PlotCannotBeCreated",
     {"--plot", "missing/x.csv", "--exe", "x"},
     "ERROR: --plot: cannot create \"missing/x.csv\" (2)\n",
     E_FAIL},
    // The whole command line is read before any file is touched.
    {"BadWordAfterFilesTouchesNone",
     {"--csv", "run.csv", "--summary", "s.json", "--children", "al", "--exe", "x"},
     "ERROR: --children: expected direct or all\n",
     E_INVALIDARG},
    {"BadIntervalAfterFilesTouchesNone",
     {"--csv", "run.csv", "--exe", "x", "-i", "0"},
     "ERROR: invalid interval\n",
     E_INVALIDARG},
    {"SummaryNotARegularFile",
     {"--summary", "fifo", "--exe", "x"},
     "ERROR: --summary: \"fifo\" is not a regular file\n",
     E_FAIL,
     {"fifo"}},
    {"PlotNotARegularFile",
     {"--plot", "fifo", "--exe", "x"},
     "ERROR: --plot: \"fifo\" is not a regular file\n",
     E_FAIL,
     {"fifo"}},
    {"CsvIntoAFifo", {"--csv", "fifo", "--exe", "x"}, "", S_OK, {"fifo"}},
    {"CsvIsStandardOutput",
     {"--csv", "out.txt", "--exe", "x"},
     "ERROR: --csv names the file of standard output\n",
     E_FAIL,
     {"out.txt"}},
    {"SummaryIsStandardOutput",
     {"--csv", "a.csv", "--summary", "out.txt", "--exe", "x"},
     "ERROR: --summary names the file of standard output\n",
     E_FAIL,
     {"a.csv", "out.txt"}},
};

// Each row runs through the tests of OptionScanTable under a name from scanCaseName, so a new case
// needs a row and no code.
INSTANTIATE_TEST_SUITE_P(Recordings, OptionScanTable, testing::ValuesIn(recordingScanCases),
                         scanCaseName);

// Yesterday's files survive any mistake of the command line, and any file that cannot be used.
TEST(RecordingOptionScanOutput, AMistakeEmptiesNoFile) {
    // Every list needs at least six entries, because the sixth one labels the failures below.
    const std::vector<std::vector<std::string>> mistakes = {
        {"--csv", "run.csv", "--summary", "s.json", "--children", "al", "--exe", "x"},
        {"--csv", "run.csv", "--summary", "s.json", "--exe", "x", "-i", "0"},
        {"--csv", "run.csv", "--summary", "s.json", "--plot", "missing/x.csv", "--exe", "x"},
        {"--csv", "run.csv", "--summary", "./run.csv", "--exe", "x"},
        {"--csv", "run.csv", "--plot", "out.txt", "--exe", "x"},
    };
    for (const auto& arguments : mistakes) {
        resetFake();
        // The next lines prepare what the later mistakes run into: a path that cannot be created,
        // a file that is already standard output, and two spellings of one file. The first two
        // lists fail on the command line alone.
        fakeSystem().createErrors["missing/x.csv"] = 2;
        fakeSystem().standardOutputPath = "out.txt";
        fakeSystem().aliases = {{"run.csv", "./run.csv"}};
        // The content stands for an earlier run's results. Were a file emptied as soon as its
        // option is read, the checks below would find it blank.
        fakeSystem().files = {{"run.csv", "yesterday\n"}, {"s.json", "{}\n"}};
        ArgumentList list(arguments);
        RunSettings settings;
        RecordingFiles files;
        const Status status = parseArguments(list.count(), list.pointers.data(), settings, files);
        EXPECT_LT(status, 0) << arguments[5];
        EXPECT_EQ(fakeSystem().files["run.csv"], "yesterday\n") << arguments[5];
        EXPECT_EQ(fakeSystem().files["s.json"], "{}\n") << arguments[5];
        // Replacing is the other way to lose the old content, so not one replacement may have
        // happened.
        EXPECT_EQ(fakeSystem().replaceCalls, 0);
        for (const std::string& open : fakeSystem().openPaths) {
            EXPECT_EQ(open, "") << "every file opened is closed again";
        }
    }
}

TEST(RecordingOptionScanOutput, NoTargetKeepsItsMessage) {
    resetFake();
    ArgumentList list({"--csv", "a.csv"});
    RunSettings runSettings;
    RecordingFiles outputFiles;
    EXPECT_EQ(parseArguments(list.count(), list.pointers.data(), runSettings, outputFiles), E_FAIL);
    // Only the start of the output is compared, so more text may follow the two required lines.
    EXPECT_EQ(fakeSystem().output.rfind(required, 0), 0U) << fakeSystem().output;
}

// ---- a run with recordings ----

// The target with a child; the target's bytes follow totals, one per walk.
void scriptFamily(const std::vector<std::uint64_t>& targetBytes) {
    // The target has to stay the first entry: the hook below sets its bytes by position and cuts
    // the list down to it. The child's name holds a comma, a quote, a line feed and an invalid
    // byte, to put every output format to the test.
    fakeSystem().processes = {{target, self, targetBytes.front(), true}, {500, target, 1000, true}};
    fakeSystem().names = {{target, "main"}, {500, "a,b\"c\nd\xFF"}};
    // The hook runs after this function has returned, so it takes a copy of the list and not a
    // reference to the caller's, which is often a temporary.
    fakeSystem().beforeWalk = [targetBytes](FakeSystem& fake, int walk) {
        // Walks count from 0, and those beyond the list repeat its last value. With {10, 20, 30,
        // 0} the walks see 10, 20, 30 and then 0.
        const auto index =
            std::min<std::size_t>(static_cast<std::size_t>(walk), targetBytes.size() - 1);
        fake.processes[0].privateBytes = targetBytes[index];
        // A zero also takes the child away, so the family's total is 0 and the run ends without
        // printing that walk. This is why the scripts end in 0.
        if (targetBytes[index] == 0) {
            fake.processes.resize(1);
        }
    };
}

TEST_F(Recording, RowsFollowThePrintedSamples) {
    scriptFamily({10, 20, 30, 0});
    // The id the fake reports for the launched program; it must be the scripted target's, or the
    // walks would look for another process.
    fakeSystem().startedId = target;
    ASSERT_EQ(run({"--exe", "prog", "--csv", "t.csv", "--process-csv", "p.csv", "-i", "1"}), S_OK);
    EXPECT_EQ(fakeSystem().output, "Created process with id: 4242\n1010\n1020\n1030\n");
    // One row per printed line with the same total: 10 + 1000 is 1010, for two processes. The time
    // and the elapsed seconds both advance by the interval of 1 second.
    EXPECT_EQ(
        lines(fakeSystem().files["t.csv"]),
        (std::vector<std::string>{
            "time,elapsed_seconds,total_bytes,processes", "2026-12-08T22:41:09.123Z,0.000,1010,2",
            "2026-12-08T22:41:10.123Z,1.000,1020,2", "2026-12-08T22:41:11.123Z,2.000,1030,2"}));
    // The comma and the line feed force quotes around the field, the quote inside is doubled, and
    // the byte FF becomes U+FFFD. Because of that line feed the file is compared whole and not
    // through lines().
    const std::string name = "\"a,b\"\"c\nd\xEF\xBF\xBD\"";
    EXPECT_EQ(fakeSystem().files["p.csv"],
              "time,elapsed_seconds,pid,parent_pid,name,private_bytes,unreadable\n"
              "2026-12-08T22:41:09.123Z,0.000,4242,1,main,10,\n"
              "2026-12-08T22:41:09.123Z,0.000,500,4242," +
                  name +
                  ",1000,\n"
                  "2026-12-08T22:41:10.123Z,1.000,4242,1,main,20,\n"
                  "2026-12-08T22:41:10.123Z,1.000,500,4242," +
                  name +
                  ",1000,\n"
                  "2026-12-08T22:41:11.123Z,2.000,4242,1,main,30,\n"
                  "2026-12-08T22:41:11.123Z,2.000,500,4242," +
                  name + ",1000,\n");
}

TEST_F(Recording, AnUnreadableProcessIsMarkedNotShownWithZeroBytes) {
    // Children 600 (no access: EACCES, 13) and 700 (ended: a normal result) read nothing; 600
    // becomes readable at the third sample. The totals and the printed lines are those of the
    // readable processes alone.
    scriptFamily({10, 20, 30, 0});
    // These land at positions 2 and 3, behind the target and child 500, and the hook below relies
    // on that. The last value is the error that the read reports.
    fakeSystem().processes.push_back({600, target, 0, false, 13});
    fakeSystem().processes.push_back({700, target, 0, false, 0});
    fakeSystem().names[600] = "locked";
    fakeSystem().names[700] = "gone";
    // This replaces the hook set by scriptFamily, so it has to supply the target's bytes again,
    // along with the end of the run at the fourth walk.
    fakeSystem().beforeWalk = [](FakeSystem& fake, int walk) {
        const std::uint64_t bytes[] = {10, 20, 30, 0};
        fake.processes[0].privateBytes = bytes[std::min(walk, 3)];
        if (walk == 2) {
            fake.processes[2].readable = true;
            fake.processes[2].privateBytes = 5;
        }
        if (walk >= 3) {
            fake.processes.resize(1);
        }
    };
    fakeSystem().startedId = target;
    ASSERT_EQ(run({"--exe", "prog", "--csv", "t.csv", "--process-csv", "p.csv", "--summary",
                   "s.json", "-i", "1"}),
              S_OK);
    // The third line includes the 5 bytes of process 600 once it is readable: 30 + 1000 + 5 is
    // 1035. The process count in the rows goes from 2 to 3 at the same sample.
    EXPECT_EQ(fakeSystem().output, "Created process with id: 4242\n1010\n1020\n1035\n");
    EXPECT_EQ(
        lines(fakeSystem().files["t.csv"]),
        (std::vector<std::string>{
            "time,elapsed_seconds,total_bytes,processes", "2026-12-08T22:41:09.123Z,0.000,1010,2",
            "2026-12-08T22:41:10.123Z,1.000,1020,2", "2026-12-08T22:41:11.123Z,2.000,1035,3"}));
    const std::vector<std::string> rows = lines(fakeSystem().files["p.csv"]);
    // While a process cannot be read its bytes column is empty and the last one holds the error;
    // once it can be read, it is the other way round. A 0 would look like a measured size.
    const std::vector<std::string> expected = {"2026-12-08T22:41:09.123Z,0.000,600,4242,locked,,13",
                                               "2026-12-08T22:41:10.123Z,1.000,600,4242,locked,,13",
                                               "2026-12-08T22:41:11.123Z,2.000,600,4242,locked,5,"};
    std::vector<std::string> found;
    for (const std::string& row : rows) {
        EXPECT_EQ(row.find(",gone,"), std::string::npos) << "an ended process is no row";
        // The rows of process 500 arrive in two pieces because of the line feed in its name, which
        // does no harm here: neither piece contains ",600,".
        if (row.find(",600,") != std::string::npos) {
            found.push_back(row);
        }
    }
    EXPECT_EQ(found, expected);
    const std::string& summary = fakeSystem().files["s.json"];
    // First seen means first read: the process was there from the start, yet the figure is 2.000,
    // the time of the third sample.
    EXPECT_NE(summary.find("\"name\": \"locked\", \"first_seen_seconds\": 2.000, "
                           "\"last_seen_seconds\": 2.000, \"max\": 5, \"last\": 5"),
              std::string::npos)
        << summary;
    // The two samples before that are still counted, together with the error of the latest
    // failure.
    EXPECT_NE(summary.find("\"unreadable\": {\"samples\": 2, \"last_error\": 13}"),
              std::string::npos)
        << summary;
    EXPECT_EQ(summary.find("\"gone\""), std::string::npos) << summary;
}

TEST_F(Recording, AProcessNeverReadHasNoFiguresInTheSummary) {
    // Two samples and then the end, and the process is unreadable in both. Its figures must be
    // null, since a 0 would be a claim about its size, while the count of 2 shows that it was met.
    scriptFamily({10, 10, 0});
    fakeSystem().processes.push_back({600, target, 0, false, 5});
    fakeSystem().names[600] = "locked";
    fakeSystem().startedId = target;
    ASSERT_EQ(run({"--exe", "prog", "--summary", "s.json", "-i", "1"}), S_OK);
    const std::string& summary = fakeSystem().files["s.json"];
    EXPECT_NE(summary.find("\"name\": \"locked\", \"first_seen_seconds\": null, "
                           "\"last_seen_seconds\": null, \"max\": null, \"last\": null"),
              std::string::npos)
        << summary;
    EXPECT_NE(summary.find("\"unreadable\": {\"samples\": 2, \"last_error\": 5}"),
              std::string::npos)
        << summary;
}

// Writes that fail while the disk is full (walks 2 and 3): said once per file, tried again at
// the next sample, and the run's status says that a recording failed.
TEST_F(Recording, AFailedWriteIsSaidOnceRetriedAndEndsTheRunWithItsStatus) {
    scriptFamily({10, 20, 30, 40, 50, 0});
    fakeSystem().startedId = target;
    // The pause after a walk sets what the next walk's writes meet. With one or two walks done the
    // disk is full, so the second and third samples fail; the next pause makes room again.
    fakeSystem().afterPause = [](FakeSystem& fake) {
        const bool full = fake.walks == 1 || fake.walks == 2;
        for (const char* path : {"t.csv", "p.csv", "s.json", "r.svg"}) {
            fake.writeErrors[path] = full ? 28 : 0;
        }
    };
    ASSERT_EQ(run({"--exe", "prog", "--csv", "t.csv", "--process-csv", "p.csv", "--summary",
                   "s.json", "--plot", "r.svg", "-i", "1"}),
              E_RECORDING_FAILED);
    // The plot has no error line: at 1 second intervals it is drawn at the first sample and not
    // again for ten seconds, so it is not written while the disk is full. The third sample fails
    // as well, but in silence.
    EXPECT_EQ(fakeSystem().output,
              "Created process with id: 4242\n1010\n1020\n"
              "ERROR: --csv: write failed (28)\n"
              "ERROR: --process-csv: write failed (28)\n"
              "ERROR: --summary: write failed (28)\n"
              "1030\n1040\n1050\n");
    const std::vector<std::string> rows = lines(fakeSystem().files["t.csv"]);
    ASSERT_EQ(rows.size(), 4U) << "the header and the samples written while there was room";
    // The time is cut off up to the first comma. The elapsed seconds then show the gap: 0.000 is
    // followed by 3.000, as the samples at 1 and 2 seconds are lost to the CSV file.
    EXPECT_EQ(rows[1].substr(rows[1].find(',') + 1), "0.000,1010,2");
    EXPECT_EQ(rows[2].substr(rows[2].find(',') + 1), "3.000,1040,2");
    EXPECT_EQ(rows[3].substr(rows[3].find(',') + 1), "4.000,1050,2");
    EXPECT_NE(fakeSystem().files["s.json"].find("\"finished\": true"), std::string::npos);
    // The summary is written anew as a whole each time, so it counts all five samples although two
    // of them have no row in the CSV file.
    EXPECT_NE(fakeSystem().files["s.json"].find("\"samples\": 5"), std::string::npos);
    EXPECT_NE(fakeSystem().files["r.svg"].find("</svg>"), std::string::npos);
}

// A header that could not be written goes before the first rows that can be.
TEST_F(Recording, AHeaderThatFailedGoesBeforeTheFirstRowsWritten) {
    scriptFamily({10, 20, 0});
    fakeSystem().startedId = target;
    // The error is in place before the run starts, so the header is the first write to fail. The
    // pause that follows the launch clears it before the first walk, which is why the message
    // stands before the first printed total.
    fakeSystem().writeErrors["t.csv"] = 32;
    fakeSystem().afterPause = [](FakeSystem& fake) { fake.writeErrors["t.csv"] = 0; };
    ASSERT_EQ(run({"--exe", "prog", "--csv", "t.csv", "-i", "1"}), E_RECORDING_FAILED);
    EXPECT_EQ(fakeSystem().output,
              "Created process with id: 4242\nERROR: --csv: write failed (32)\n1010\n1020\n");
    const std::vector<std::string> rows = lines(fakeSystem().files["t.csv"]);
    // The header and both samples are there in the end, yet the run still reports that a recording
    // failed.
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0], "time,elapsed_seconds,total_bytes,processes");
}

// The final summary is tried again over a few seconds: a viewer holding it may let go.
// (Failures during the run are said and fail the run, as above.)
TEST_F(Recording, TheFinalSummaryWaitsForAHolderToLetGo) {
    scriptFamily({10, 20, 0});
    fakeSystem().startedId = target;
    // This takes the place of scriptFamily's hook, so the target stays at 10 bytes and both
    // printed totals are 1010. The third walk finds no process, which ends the run, and from then
    // on the summary cannot be written.
    fakeSystem().beforeWalk = [](FakeSystem& fake, int walk) {
        if (walk >= 2) {
            fake.processes.clear();
        }
        fake.writeErrors["s.json"] = walk == 2 ? 32 : 0;
    };
    int pausesAtEnd = 0;
    fakeSystem().afterPause = [&pausesAtEnd](FakeSystem& fake) {
        // The walk count is tested first, so only pauses after the third walk are counted. Those
        // are the waits between the attempts at the final summary, and the third one lets the
        // write through.
        if (fake.walks == 3 && ++pausesAtEnd == 3) {
            fake.writeErrors["s.json"] = 0;
        }
    };
    // Nothing was lost: the run succeeds and says nothing.
    EXPECT_EQ(run({"--exe", "prog", "--summary", "s.json", "-i", "1"}), S_OK);
    EXPECT_EQ(fakeSystem().output, "Created process with id: 4242\n1010\n1010\n");
    EXPECT_NE(fakeSystem().files["s.json"].find("\"finished\": true"), std::string::npos);
    EXPECT_EQ(pausesAtEnd, 3);

    // A holder that never lets go: the summary stays as it was, and the failure is said.
    resetFake();
    // One sample this time: the second walk ends the run, and the error is never lifted.
    scriptFamily({10, 0});
    fakeSystem().startedId = target;
    fakeSystem().beforeWalk = [](FakeSystem& fake, int walk) {
        if (walk >= 1) {
            fake.processes.clear();
        }
        fake.writeErrors["s.json"] = walk >= 1 ? 32 : 0;
    };
    EXPECT_EQ(run({"--exe", "prog", "--summary", "s.json", "-i", "1"}), E_RECORDING_FAILED);
    EXPECT_NE(fakeSystem().output.find("ERROR: --summary: write failed (32)\n"), std::string::npos);
    // What remains is the summary written after the only sample, when the run was still going on,
    // so it does not say finished.
    EXPECT_NE(fakeSystem().files["s.json"].find("\"finished\": false"), std::string::npos);
    // One pause after the launch, one after the sample, and one between each two attempts; no
    // pause follows the last attempt.
    EXPECT_EQ(fakeSystem().pauses.size(), 1U + 1U + (finalReplaceAttempts - 1));
}

TEST_F(Recording, ASampleBeyondTheListedProcessesStillSumsInTheRows) {
    fakeSystem().processes = {{target, self, 1, true}};
    // With the target this makes six processes more than can be listed.
    for (ProcessId id = 10000; id < 10000 + listedProcessCapacity + 5; ++id) {
        fakeSystem().processes.push_back({id, target, 2, true});
    }
    fakeSystem().beforeWalk = [](FakeSystem& fake, int walk) {
        if (walk == 1) {
            fake.processes.clear();
        }
    };
    fakeSystem().startedId = target;
    ASSERT_EQ(run({"--exe", "prog", "--process-csv", "p.csv", "--csv", "t.csv"}), S_OK);
    const std::vector<std::string> rows = lines(fakeSystem().files["p.csv"]);
    // The header, one row for each listed process, and one row for all the rest together.
    ASSERT_EQ(rows.size(), 1 + listedProcessCapacity + 1);
    std::uint64_t sum = 0;
    for (std::size_t i = 1; i < rows.size(); ++i) {
        // private_bytes, before the empty unreadable column
        const std::size_t last = rows[i].rfind(',');
        const std::size_t before = rows[i].rfind(',', last - 1);
        sum += std::stoull(rows[i].substr(before + 1, last - before - 1));
        EXPECT_EQ(last, rows[i].size() - 1) << rows[i];
    }
    // The target's 1 byte and 2 for each child: the rows must add up to the true total even though
    // some processes have no row of their own.
    EXPECT_EQ(sum, 1 + 2 * (listedProcessCapacity + 5));
    // Six children of 2 bytes are left over, so the row carries 12. It stands for several
    // processes, so its pid and parent are 0.
    EXPECT_EQ(rows.back(), "2026-12-08T22:41:09.123Z,0.000,0,0,(unlisted),12,");
    // The row of the totals counts every process, the unlisted ones too.
    EXPECT_EQ(lines(fakeSystem().files["t.csv"]).back(),
              "2026-12-08T22:41:09.123Z,0.000," + std::to_string(sum) + "," +
                  std::to_string(listedProcessCapacity + 6));
}

TEST_F(Recording, SummaryIsReplacedAfterEverySampleAndAtTheEnd) {
    std::vector<std::uint64_t> growing;
    for (std::uint64_t i = 1; i <= 20; ++i) {
        // The target grows by 1 MiB per sample. With the child's 1000 bytes the total runs from
        // 1048576 + 1000 = 1049576 to 20971520 + 1000 = 20972520, and 1 MiB a second makes
        // 3774873600 bytes an hour.
        growing.push_back(i << 20);
    }
    // The closing zero ends the run without being a sample, so 20 are counted and the last one
    // lies at 19 seconds.
    growing.push_back(0);
    scriptFamily(growing);
    fakeSystem().startedId = target;
    ASSERT_EQ(run({"--exe", "prog \"x\"", "--summary", "s.json", "-i", "1"}), S_OK);
    // Once before the first sample, once per sample, once at the end.
    EXPECT_EQ(fakeSystem().replaceCalls, 1 + 20 + 1);
    const std::string& summary = fakeSystem().files["s.json"];
    // The fragments are looked up one by one, so the order of the fields in the summary is not
    // fixed here. The command checks that its quotes are escaped for JSON.
    for (const char* expected :
         {"\"command\": \"prog \\\"x\\\"\"", "\"pid\": 4242", "\"finished\": true",
          "\"start\": \"2026-12-08T22:41:09.123Z\"", "\"end\": \"2026-12-08T22:41:28.123Z\"",
          "\"interval_seconds\": 1", "\"samples\": 20", "\"first\": 1049576", "\"last\": 20972520",
          "\"max_at_seconds\": 19.000", "\"verdict\": \"growing\"",
          "\"bytes_per_hour\": 3774873600,", "\"name\": \"a,b\\\"c\\nd\xEF\xBF\xBD\"",
          "\"tracked_process_limit\": 256"}) {
        EXPECT_NE(summary.find(expected), std::string::npos) << expected << " in " << summary;
    }
    // Largest growth first: the growing target before its steady child.
    EXPECT_LT(summary.find("\"pid\": 4242,"), summary.find("\"pid\": 500,")) << summary;
}

TEST_F(Recording, ARunWithoutSamplesLeavesASummaryThatSaysSo) {
    // The first walk already finds nothing. The files must still be complete: a summary with null
    // in place of figures, and a CSV file with its header.
    fakeSystem().processes = {};
    fakeSystem().startedId = target;
    ASSERT_EQ(run({"--exe", "prog", "--summary", "s.json", "--csv", "t.csv"}), S_OK);
    const std::string& summary = fakeSystem().files["s.json"];
    EXPECT_NE(summary.find("\"samples\": 0"), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"total\": null"), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"processes\": []"), std::string::npos) << summary;
    EXPECT_EQ(fakeSystem().files["t.csv"], "time,elapsed_seconds,total_bytes,processes\n");
}

TEST_F(Recording, WithoutRecordingsTheRunMakesNoFileOrClockCall) {
    scriptFamily({10, 0});
    fakeSystem().startedId = target;
    ASSERT_EQ(run({"--exe", "prog"}), S_OK);
    EXPECT_TRUE(fakeSystem().files.empty());
    // The whole sequence is compared, so a single extra call fails the test. There are two walks:
    // one for the sample, and one that finds the total at 0 and ends the run.
    EXPECT_EQ(fakeSystem().calls,
              (std::vector<std::string>{"start", "pause", "clock", "processId", "walk", "pause",
                                        "processId", "walk", "close"}));
}

// ---- watching a running process ----

TEST_F(Recording, WatchingSamplesAtOnceAndNeverLaunches) {
    scriptFamily({10, 20, 0});
    ASSERT_EQ(run({"--pid", "4242", "-i", "3"}), S_OK);
    EXPECT_EQ(fakeSystem().output, "Watching process with id: 4242\n1010\n1020\n");
    EXPECT_EQ(fakeSystem().attachedIds, std::vector<ProcessId>{4242});
    // Three walks have just two pauses between them, each the 3 second interval in milliseconds. A
    // launched run would have one more pause before its first walk.
    EXPECT_EQ(fakeSystem().pauses, (std::vector<std::uint64_t>{3000, 3000})) << "no settling";
    EXPECT_EQ(fakeSystem().calls.front(), "attach");
    // A watched process was opened by the tool, so it is closed at the end like a launched one.
    EXPECT_EQ(fakeSystem().calls.back(), "close");
    for (const std::string& call : fakeSystem().calls) {
        EXPECT_NE(call, "start");
    }
}

TEST_F(Recording, WatchingAProcessThatCannotBeOpenedFails) {
    fakeSystem().attachError = 3;
    EXPECT_EQ(run({"--pid", "99", "--csv", "t.csv"}), E_FAIL);
    EXPECT_EQ(fakeSystem().output, "OpenProcess failed (3)\n");
    // Nothing was opened, so there is nothing to walk or close: the failed attach must be the only
    // call.
    EXPECT_EQ(fakeSystem().calls, std::vector<std::string>{"attach"});
}

TEST_F(Recording, WatchedSummaryHasNoCommand) {
    scriptFamily({10, 0});
    ASSERT_EQ(run({"--pid", "4242", "--summary", "s.json"}), S_OK);
    const std::string& summary = fakeSystem().files["s.json"];
    EXPECT_NE(summary.find("\"command\": null"), std::string::npos) << summary;
    EXPECT_NE(summary.find("\"watched\": true"), std::string::npos) << summary;
}

// ---- bounds ----

void addSample(ProcessTable& table, FamilySample& sample, const std::vector<std::uint32_t>& ids,
               double seconds, std::uint64_t bytes = 10) {
    // The same sample is filled again each time, so its count starts over. Nothing here limits the
    // writes: ids must not be longer than the sample was prepared for.
    sample.listed = 0;
    for (const std::uint32_t id : ids) {
        sample.processes[sample.listed++] = CountedProcess{id, 1, bytes, ""};
    }
    addToProcessTable(table, sample, seconds, false);
}

TEST(ProcessTable, EndedProcessesMakeRoomForNewOnes) {
    resetFake();
    ProcessTable table;
    prepareProcessTable(table, 8, 4);
    FamilySample sample;
    prepareFamilySample(sample, ChildScope::direct, 64, 0);
    // 200 samples of 3 processes each, new every time: 600 distinct ids through 8 entries, with
    // ids that collide in the index and are removed from the middle of its probe runs.
    for (std::uint32_t round = 0; round < 200; ++round) {
        // The ids run on without a gap: round 0 brings 100 to 102, round 199 brings 697 to 699.
        // None returns, so each process has ended by the next sample.
        addSample(table, sample, {100 + round * 3, 100 + round * 3 + 1, 100 + round * 3 + 2},
                  round);
    }
    EXPECT_EQ(table.count, 8U);
    EXPECT_FALSE(table.other.seen) << "there was always an ended process to drop";
    // Each new process beyond the eighth pushes one ended process out: 600 ids less the 8 still
    // held are 592.
    EXPECT_EQ(table.dropped, 600U - 8U);
    // The latest ones are tracked, each found again rather than added.
    const std::vector<std::uint32_t> latest = {697, 698, 699};
    // The last three come once more, at second 200 with 99 bytes. If the index had lost them, they
    // would be added as new and the number dropped would rise.
    addSample(table, sample, latest, 200, 99);
    EXPECT_EQ(table.dropped, 592U);
    for (std::size_t i = 0; i < table.count; ++i) {
        const TrackedProcess& process = table.entries[i];
        // The last three rounds brought nine ids, from 691 to 699, and eight entries remain, so
        // none may be older than 691.
        EXPECT_GE(process.id, 100U + 197 * 3) << "an old record outlived a newer one";
        if (process.id >= 697) {
            EXPECT_EQ(process.stats.last, 99U);
            // The first sighting stays at second 199, which shows that the old record was updated
            // and not replaced.
            EXPECT_DOUBLE_EQ(process.stats.firstSeenSeconds, 199);
        }
    }
}

TEST(ProcessTable, ProcessesBeyondTheRunningTrackedOnesAreSummed) {
    ProcessTable table;
    prepareProcessTable(table, 8, 4);
    FamilySample sample;
    prepareFamilySample(sample, ChildScope::direct, 64, 0);
    std::vector<std::uint32_t> running;
    // Eleven processes that never end compete for eight entries, so nothing can be dropped to make
    // room for the last three.
    for (std::uint32_t id = 1; id <= 11; ++id) {
        running.push_back(id);
    }
    for (int round = 0; round < 20; ++round) {
        addSample(table, sample, running, round);
    }
    EXPECT_EQ(table.count, 8U);
    EXPECT_EQ(table.dropped, 0U) << "no tracked process had ended";
    EXPECT_TRUE(table.other.seen);
    // Three processes of 10 bytes in the latest sample make 30; the sum is not carried over from
    // one sample to the next.
    EXPECT_EQ(table.other.last, 30U) << "the three untracked, summed";
    // Counted once per sample with untracked processes, not once per process, which would give 60.
    EXPECT_EQ(table.untrackedSightings, 20U);
    // The sum keeps a history too, held to the 4 set when the table was prepared although 20
    // samples went in.
    EXPECT_LE(table.other.history.count, 4U);
}

TEST(ProcessTable, EstimatesAreRefreshedInTurn) {
    ProcessTable table;
    prepareProcessTable(table, 4, 16);
    FamilySample sample;
    prepareFamilySample(sample, ChildScope::direct, 8, 0);
    for (std::uint32_t t = 0; t < 10; ++t) {
        sample.listed = 3;
        for (std::uint32_t i = 0; i < 3; ++i) {
            // The three processes grow by 1, 2 and 3 bytes a second, so each has a rate of its own
            // and a mix-up between entries would show.
            sample.processes[i] = CountedProcess{i + 1, 0, 1000 + (i + 1) * t, ""};
        }
        addToProcessTable(table, sample, t, false);
    }
    std::vector<double> work(growthWorkFor1024Buckets);
    // Two estimates per call. The first call does entries 0 and 1; the second goes on from there,
    // and entry 2 comes out at 3 bytes a second, or 10800 an hour.
    refreshProcessEstimates(table, 2, work.data(), work.size());
    EXPECT_TRUE(table.entries[0].stats.growth.known);
    EXPECT_TRUE(table.entries[1].stats.growth.known);
    EXPECT_FALSE(table.entries[2].stats.growth.known) << "its turn has not come";
    refreshProcessEstimates(table, 2, work.data(), work.size());
    EXPECT_DOUBLE_EQ(table.entries[2].stats.growth.bytesPerHour, 3 * 3600.0);
}

TEST(PlotOutput, RedrawsAboutEveryTenSecondsOrEverySampleWhenTheyAreFurtherApart) {
    PlotOutput plot;
    plot.schedule.intervalSeconds = 1;
    EXPECT_TRUE(plotIsDue(plot, 0)) << "the first sample draws it";
    // Until a drawing is noted the plot stays due, so the time passed here is what the next two
    // checks count from.
    notePlotDrawn(plot.schedule, 0);
    EXPECT_FALSE(plotIsDue(plot, 5000));
    EXPECT_TRUE(plotIsDue(plot, 10000));
    // The drawing at 0 is still the last one noted, only 1 second back. The plot is due all the
    // same, because the interval is longer than the ten seconds between drawings.
    plot.schedule.intervalSeconds = 30;
    EXPECT_TRUE(plotIsDue(plot, 1000)) << "samples 30 s apart: every one redraws";
}

}  // namespace
