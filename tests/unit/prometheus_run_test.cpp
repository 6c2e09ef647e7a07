// --prometheus and --labels over the fake OS layer: the scan, and the file a run leaves.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "command_line/options.h"
#include "fake/argument_list.h"
#include "fake/fake_system.h"
#include "option_scan_table.h"
#include "run/run_tool.h"

namespace {

// Test rows give target as their first process's id and as the parent of the others, which puts
// every row in one tree below the watched process.
constexpr ProcessId target = 4242;
constexpr ProcessId self = 1;

// Expected for a missing value, an empty list, an entry without "=" and a trailing comma, which
// leaves an empty last entry.
const std::string pairs = "ERROR: --labels: expected name=value pairs joined by commas\n";
const std::string names =
    "ERROR: --labels: a name is letters, digits and _, not starting with a digit or __\n";

const std::string scrape =
    "ERROR: --labels: job and instance are the scrape's own labels; set them by relabelling in "
    "the scrape config\n";

// --prometheus names a file; --labels is checked whole before any file is touched.
const OptionScanCase scanCases[] = {
    {"FileAndLabels",
     {"--exe", "x", "--prometheus", "q.prom", "--labels", "env=ci,host=h1"},
     "",
     S_OK,
     {"q.prom"}},
    {"FileAlone", {"--prometheus", "q.prom", "--exe", "x"}, "", S_OK, {"q.prom"}},
    {"LabelsBeforeFile",
     {"--labels", "env=ci", "--prometheus", "q.prom", "--exe", "x"},
     "",
     S_OK,
     {"q.prom"}},
    {"LabelsWithoutFile",
     {"--exe", "x", "--labels", "env=ci"},
     "ERROR: --labels needs --prometheus\n",
     E_INVALIDARG},
    {"LabelsNoValue", {"--exe", "x", "--prometheus", "q.prom", "--labels"}, pairs, E_INVALIDARG},
    {"LabelsEmpty", {"--exe", "x", "--prometheus", "q.prom", "--labels", ""}, pairs, E_INVALIDARG},
    {"LabelsTrailingComma",
     {"--prometheus", "q.prom", "--labels", "a=1,", "--exe", "x"},
     pairs,
     E_INVALIDARG},
    {"LabelsBadName",
     {"--prometheus", "q.prom", "--labels", "a-b=1", "--exe", "x"},
     names,
     E_INVALIDARG},
    {"LabelsReservedPrefix",
     {"--prometheus", "q.prom", "--labels", "__a=1", "--exe", "x"},
     names,
     E_INVALIDARG},
    {"LabelsToolsOwn",
     {"--prometheus", "q.prom", "--labels", "target=y", "--exe", "x"},
     "ERROR: --labels: target, pid and name are the tool's own labels\n",
     E_INVALIDARG},
    {"LabelsBucket",
     {"--prometheus", "q.prom", "--labels", "a=1,le=0.5", "--exe", "x"},
     "ERROR: --labels: le and quantile belong to histograms and summaries\n",
     E_INVALIDARG},
    {"LabelsQuantile",
     {"--prometheus", "q.prom", "--labels", "quantile=1", "--exe", "x"},
     "ERROR: --labels: le and quantile belong to histograms and summaries\n",
     E_INVALIDARG},
    {"LabelsJob",
     {"--prometheus", "q.prom", "--labels", "job=ci", "--exe", "x"},
     scrape,
     E_INVALIDARG},
    {"LabelsInstance",
     {"--prometheus", "q.prom", "--labels", "instance=h", "--exe", "x"},
     scrape,
     E_INVALIDARG},
    {"LabelsTwice",
     {"--prometheus", "q.prom", "--labels", "a=1,a=2", "--exe", "x"},
     "ERROR: --labels: a name is given twice\n",
     E_INVALIDARG},
    {"LaterListStands",
     {"--prometheus", "q.prom", "--labels", "a=1", "--labels", "b=2", "--exe", "x"},
     "",
     S_OK,
     {"q.prom"}},
    {"BadListBeforeMissingExe", {"--labels", "a"}, pairs, E_INVALIDARG},
    {"FileNoValue",
     {"--exe", "x", "--prometheus"},
     "ERROR: --prometheus: expected a file name\n",
     E_INVALIDARG},
    {"FileCannotBeCreated",
     {"--prometheus", "missing/q.prom", "--exe", "x"},
     "ERROR: --prometheus: cannot create \"missing/q.prom\" (2)\n",
     E_FAIL},
    {"SameFileAsCsv",
     {"--prometheus", "q.prom", "--csv", "./q.prom", "--exe", "x"},
     "ERROR: --prometheus and --csv name the same file\n",
     E_FAIL,
     {"q.prom"}},
};

// Googletest makes one test per row and needs the generated names to be unique.
// BadListBeforeMissingExe pins an order: it has no --exe, yet the list error is the one expected.
// SameFileAsCsv spells one file as q.prom and ./q.prom, so comparing the two arguments as plain
// strings would miss the clash.
INSTANTIATE_TEST_SUITE_P(Prometheus, OptionScanTable, testing::ValuesIn(scanCases), scanCaseName);

// Tests call script() first, to set up the fake system, and then run(), which drives the whole
// tool against it.
class PrometheusRun : public testing::Test {
protected:
    // The fake system is shared by all tests, so files, counters and the hook left by an earlier
    // test must go first.
    void SetUp() override { resetFake(); }

    Status run(const std::vector<std::string>& arguments) {
        // Held in a member so that the argument pointers stay valid throughout runTool() and until
        // the next run or the end of the test.
        list = std::make_unique<ArgumentList>(arguments);
        return runTool(list->count(), list->pointers.data());
    }

    // The file's content when the walk of the first sample starts (the version written before
    // any sample), and the walks' scripted totals.
    void script(std::vector<FakeProcess> processes, std::size_t samples, std::uint64_t step) {
        fakeSystem().processes = std::move(processes);
        fakeSystem().names = {{target, "main"}, {500, "a,b\"c\nd\xFF"}};
        fakeSystem().startedId = target;
        // The hook outlives this call, so samples and step are captured by value; this is captured
        // to reach firstVersion.
        fakeSystem().beforeWalk = [this, samples, step](FakeSystem& fake, int walk) {
            // Only the first walk finds the string empty, so later versions of the file don't
            // overwrite the copy.
            if (firstVersion.empty()) {
                firstVersion = fake.files["q.prom"];
            }
            // Growth comes before the walk reads the list, so the first sample already includes
            // one step. It also has to precede the clear below, while element 0 still exists.
            fake.processes[0].privateBytes += step;
            // Walks count from 0: with samples = 12, walks 0 to 11 see the processes and walk 12
            // finds none, which ends the run after 12 samples.
            if (static_cast<std::size_t>(walk) >= samples) {
                fake.processes.clear();
            }
        };
    }

    std::unique_ptr<ArgumentList> list;
    std::string firstVersion;
};

// Returns the family's lines in file order, or an empty vector if it has none. A last line without
// a line break is not collected and fails the check after the loop.
std::vector<std::string> seriesOf(const std::string& text, const std::string& family) {
    std::vector<std::string> found;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        // The brace keeps out families whose names merely begin with this one, and matching at
        // position 0 skips comment lines that mention it.
        if (line.rfind(family + "{", 0) == 0) {
            found.push_back(line);
        }
    }
    EXPECT_EQ(start, text.size()) << "the text ends with a line break";
    return found;
}

TEST_F(PrometheusRun, TheFileIsReplacedBeforeTheFirstSampleAfterEachAndAtTheEnd) {
    script({{target, self, 1 << 20, true}, {500, target, 1000, true}}, 12, 1 << 20);
    ASSERT_EQ(run({"--exe", "/usr/bin/prog \"x\"", "-i", "1", "--prometheus", "q.prom", "--labels",
                   "env=ci,v=\\"}),
              S_OK);
    EXPECT_EQ(fakeSystem().replaceCalls, 1 + 12 + 1);
    // The target label is the program's name without directory or arguments. The single backslash
    // passed for v comes out doubled, as label values are escaped.
    const std::string labels = R"(target="prog",env="ci",v="\\")";
    EXPECT_EQ(seriesOf(firstVersion, "quorvel_samples_total"),
              std::vector<std::string>{"quorvel_samples_total{" + labels + "} 0"});
    // No sample has been taken yet, so the byte series is absent rather than 0.
    EXPECT_TRUE(seriesOf(firstVersion, "quorvel_private_bytes").empty());

    const std::string& text = fakeSystem().files["q.prom"];
    const std::string printedLast = "13632488";  // 1 MiB, 1 MiB more each walk, and 1000
    EXPECT_NE(fakeSystem().output.find("\n" + printedLast + "\n"), std::string::npos)
        << fakeSystem().output;
    // Whole lists are compared, so an extra, missing or reordered line fails too. In the name of
    // process 500 the comma stays, the quote and line break are escaped, and the invalid byte FF
    // becomes the UTF-8 replacement character EF BF BD. The R"x( delimiter is needed because
    // (other)" would end a plain raw string.
    const std::vector<std::string> expected[] = {
        {"quorvel_private_bytes{" + labels + "} " + printedLast},
        {"quorvel_process_private_bytes{" + labels + ",pid=\"4242\",name=\"main\"} 13631488",
         "quorvel_process_private_bytes{" + labels + R"(,pid="500",name="a,b\"c\nd)" +
             "\xEF\xBF\xBD\"} 1000",
         "quorvel_process_private_bytes{" + labels + R"x(,pid="other",name="(other)"} 0)x"},
        {"quorvel_growing{" + labels + "} 1"},
        {"quorvel_samples_total{" + labels + "} 12"},
        {"quorvel_last_sample_timestamp_seconds{" + labels + "} 1796769680.123"},
        {"quorvel_finished{" + labels + "} 1"},
    };
    for (const auto& lines : expected) {
        // Each group's family is cut from its first expected line, so a group must hold lines of
        // one family only.
        const std::string family = lines.front().substr(0, lines.front().find('{'));
        EXPECT_EQ(seriesOf(text, family), lines) << text;
    }
    // 1 MiB a second.
    EXPECT_EQ(seriesOf(text, "quorvel_growth_bytes_per_second"),
              std::vector<std::string>{"quorvel_growth_bytes_per_second{" + labels + "} 1048576"});
}

TEST_F(PrometheusRun, BeyondTwentyProcessesTheRestIsSummedUnderOther) {
    std::vector<FakeProcess> processes = {{target, self, 100, true}};
    // Thirty children of 4096 to 122880 bytes, growing with the id; with the target that makes 31
    // processes, and a step of 0 keeps the sizes fixed.
    for (ProcessId id = 1000; id < 1030; ++id) {
        processes.push_back({id, target, (id - 999) * 4096, true});
    }
    script(processes, 2, 0);
    ASSERT_EQ(run({"--exe", "prog", "-i", "1", "--prometheus", "q.prom"}), S_OK);
    const std::vector<std::string> series =
        seriesOf(fakeSystem().files["q.prom"], "quorvel_process_private_bytes");
    // Twenty processes plus the "other" line; fatal, because the checks below index into the list.
    ASSERT_EQ(series.size(), 21U);
    EXPECT_EQ(series.front(),
              R"(quorvel_process_private_bytes{target="prog",pid="1029",name=""} 122880)");
    // The twentieth largest: (1010 - 999) * 4096 = 45056. Names are empty because script() names
    // only ids 4242 and 500.
    EXPECT_EQ(series[19],
              R"(quorvel_process_private_bytes{target="prog",pid="1010",name=""} 45056)");
    // The ten smallest children (4096 to 40960) and the target's 100 bytes.
    EXPECT_EQ(
        series.back(),
        R"x(quorvel_process_private_bytes{target="prog",pid="other",name="(other)"} 225380)x");
}

TEST_F(PrometheusRun, AWatchedProcessIsNamedByTheSystem) {
    script({{target, self, 1 << 20, true}}, 2, 0);
    // With --pid there is no command line to take a name from, so the label is "main", the name
    // script() gives id 4242.
    ASSERT_EQ(run({"--pid", "4242", "-i", "1", "--prometheus", "q.prom"}), S_OK);
    EXPECT_EQ(seriesOf(fakeSystem().files["q.prom"], "quorvel_finished"),
              std::vector<std::string>{R"(quorvel_finished{target="main"} 1)"});
}

}  // namespace
