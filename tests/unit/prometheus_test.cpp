// The --prometheus file's text, the choice of its processes, the --labels list and the target's
// name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "outputs/prometheus/prometheus_labels.h"
#include "outputs/prometheus/prometheus_text.h"

namespace {

template <typename Append>
std::string built(Append append, std::size_t capacity = 8192) {
    std::string storage(capacity, '\0');
    TextBuffer out{storage.data(), capacity, 0, false};
    append(out);
    EXPECT_FALSE(out.overflowed);
    return storage.substr(0, out.size);
}

std::string labelValue(const std::string& text) {
    return built([&text](TextBuffer& out) { appendLabelValue(out, text.data(), text.size()); });
}

// The program name goes in raw, as does the list: the result is the escaped text that
// PrometheusValues takes as its commonLabels.
std::string commonLabels(const std::string& program, const std::string& list) {
    return built([&](TextBuffer& out) {
        appendCommonLabels(out, program.data(), program.size(), list.data(), list.size());
    });
}

TEST(PrometheusText, LabelValuesEscapeBackslashQuoteAndLineFeedAndRepairUtf8) {
    // A byte that is not part of valid UTF-8 becomes one U+FFFD, which is EF BF BD. The cut
    // sequence E2 82 therefore gives two of them, six bytes for two, while the complete C3 A9
    // passes unchanged.
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"python3", "python3"},
        {"a\\b", "a\\\\b"},
        {"say \"hi\"", "say \\\"hi\\\""},
        {"two\nlines", "two\\nlines"},
        {"tab\tand\rcr", "tab\tand\rcr"},  // only the three are escaped
        {"caf\xC3\xA9", "caf\xC3\xA9"},
        {"bad\xFF", "bad\xEF\xBF\xBD"},
        {"cut\xE2\x82", "cut\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(labelValue(c.text), c.expected) << c.text;
    }
}

// Name and type as they stand after "# TYPE ", in the order of the file. The tests compare the
// whole list and also count the help lines against it, so a family that is added, moved or changed
// in type needs its entry here.
const char* const everyFamily[] = {
    "quorvel_private_bytes gauge",
    "quorvel_processes gauge",
    "quorvel_process_private_bytes gauge",
    "quorvel_growing gauge",
    "quorvel_growth_judged gauge",
    "quorvel_growth_bytes_per_second gauge",
    "quorvel_growth_low_bytes_per_second gauge",
    "quorvel_growth_high_bytes_per_second gauge",
    "quorvel_growth_detectable_bytes_per_second gauge",
    "quorvel_samples_total counter",
    "quorvel_last_sample_timestamp_seconds gauge",
    "quorvel_interval_seconds gauge",
    "quorvel_finished gauge",
};

// The lines that are not comments, and the # TYPE lines' text, of a file.
void splitLines(const std::string& text, std::vector<std::string>& series,
                std::vector<std::string>& types) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // ASSERT_NE leaves the function at once, which is possible only because it returns void;
        // hence the two output parameters. Without that exit a last line with no LF would set
        // start to npos + 1, which wraps to 0, and the loop would begin again without end.
        ASSERT_NE(end, std::string::npos) << "every line ends in LF";
        const std::string line = text.substr(start, end - start);
        // With position 0, rfind can match only at the start of the line, so it serves as a prefix
        // test.
        if (line.rfind("# TYPE ", 0) == 0) {
            types.push_back(line.substr(7));
        } else if (line.rfind("# HELP ", 0) != 0) {
            // Only help lines are dropped. A comment of another kind would land among the series
            // and fail the comparison there.
            series.push_back(line);
        }
        start = end + 1;
    }
}

TEST(PrometheusText, BeforeTheFirstSampleEveryFamilyIsThereWithWhatIsKnown) {
    // PrometheusValues holds a bare pointer into this string, so it has to live until the text is
    // built.
    const std::string labels = R"(target="python3",env="ci")";
    PrometheusValues values;
    values.commonLabels = labels.c_str();
    values.commonLabelsSize = labels.size();
    values.intervalSeconds = 5;
    const std::string text = built([&](TextBuffer& out) { appendPrometheusText(out, values); });
    std::vector<std::string> series;
    std::vector<std::string> types;
    splitLines(text, series, types);
    // All thirteen families announce their type although just four of them have a value to show
    // before the first sample.
    EXPECT_EQ(types, std::vector<std::string>(std::begin(everyFamily), std::end(everyFamily)));
    // Nothing judged yet: no verdict is made up, and that is said.
    const std::vector<std::string> expected = {
        R"(quorvel_growth_judged{target="python3",env="ci"} 0)",
        R"(quorvel_samples_total{target="python3",env="ci"} 0)",
        R"(quorvel_interval_seconds{target="python3",env="ci"} 5)",
        R"(quorvel_finished{target="python3",env="ci"} 0)",
    };
    EXPECT_EQ(series, expected);
}

TEST(PrometheusText, AFileOfARunThatGrew) {
    // The common labels are already escaped here, and they come out in the series exactly as
    // given. A process name is raw instead: the line feed in the second one below must turn into a
    // backslash and an n.
    const std::string labels = R"(target="a\"b",team="x")";
    // The figures fit together: 7000 and 2000 bytes listed plus 500 for the others make the total
    // of 9500, and two listed processes out of three leave one for the "(other)" series.
    const PrometheusProcess listed[] = {{300, "big", 7000}, {100, "two\nlines", 2000}};
    PrometheusValues values;
    values.commonLabels = labels.c_str();
    values.commonLabelsSize = labels.size();
    values.intervalSeconds = 1;
    values.samples = 42;
    // Milliseconds become seconds with three decimals: 1796769667123 is written as 1796769667.123.
    values.lastCalendarMilliseconds = 1796769667123;
    values.totalBytes = 9500;
    values.processCount = 3;
    values.processes = listed;
    values.listed = 2;
    values.otherBytes = 500;
    values.growth.known = true;
    // The growth figures are per hour here and per second in the file, so each is divided by 3600:
    // 7200 gives 2, 3600 gives 1, 9000 gives 2.5 and 5400 gives 1.5.
    values.growth.bytesPerHour = 7200;
    values.growth.low = 3600;
    values.growth.high = 9000;
    values.growth.judged = true;
    values.growth.detectableBytesPerHour = 5400;
    values.growth.verdict = GrowthVerdict::growing;
    values.finished = true;
    const std::string text = built([&](TextBuffer& out) { appendPrometheusText(out, values); });
    std::vector<std::string> series;
    std::vector<std::string> types;
    splitLines(text, series, types);
    EXPECT_EQ(types, std::vector<std::string>(std::begin(everyFamily), std::end(everyFamily)));
    // The line with "(other)" needs the raw string delimiter x: its name contains a closing
    // parenthesis followed by a quote, which would end a plain raw string in the middle of the
    // line.
    const std::vector<std::string> expected = {
        R"(quorvel_private_bytes{target="a\"b",team="x"} 9500)",
        R"(quorvel_processes{target="a\"b",team="x"} 3)",
        R"(quorvel_process_private_bytes{target="a\"b",team="x",pid="300",name="big"} 7000)",
        R"(quorvel_process_private_bytes{target="a\"b",team="x",pid="100",name="two\nlines"} 2000)",
        R"x(quorvel_process_private_bytes{target="a\"b",team="x",pid="other",name="(other)"} 500)x",
        R"(quorvel_growing{target="a\"b",team="x"} 1)",
        R"(quorvel_growth_judged{target="a\"b",team="x"} 1)",
        R"(quorvel_growth_bytes_per_second{target="a\"b",team="x"} 2)",
        R"(quorvel_growth_low_bytes_per_second{target="a\"b",team="x"} 1)",
        R"(quorvel_growth_high_bytes_per_second{target="a\"b",team="x"} 2.5)",
        R"(quorvel_growth_detectable_bytes_per_second{target="a\"b",team="x"} 1.5)",
        R"(quorvel_samples_total{target="a\"b",team="x"} 42)",
        R"(quorvel_last_sample_timestamp_seconds{target="a\"b",team="x"} 1796769667.123)",
        R"(quorvel_interval_seconds{target="a\"b",team="x"} 1)",
        R"(quorvel_finished{target="a\"b",team="x"} 1)",
    };
    EXPECT_EQ(series, expected);
    // Help once per family, right before its type; no CR, no BOM, a final LF.
    EXPECT_EQ(text.rfind("# HELP quorvel_private_bytes Private bytes", 0), 0U);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.back(), '\n');
    std::size_t helps = 0;
    // The search resumes one character after the last match; resuming at the match itself would
    // find it again for ever.
    for (std::size_t at = text.find("# HELP "); at != std::string::npos;
         at = text.find("# HELP ", at + 1)) {
        ++helps;
    }
    EXPECT_EQ(helps, std::size(everyFamily));
}

TEST(PrometheusText, ATotalIsGrowingOrNotOnlyWhereItWasJudged) {
    // Shrinking counts as judged and gives 0, like flat: the gauge says whether the total grows,
    // not in which direction it moves. For an unknown verdict the line is absent, since a 0 there
    // would claim that the total does not grow.
    const struct {
        GrowthVerdict verdict;
        bool judged;
        const char* growing;  // the quorvel_growing line, or nullptr for none
        const char* judgedLine;
    } cases[] = {
        {GrowthVerdict::flat, true, "\nquorvel_growing{target=\"t\"} 0\n",
         "\nquorvel_growth_judged{target=\"t\"} 1\n"},
        {GrowthVerdict::shrinking, true, "\nquorvel_growing{target=\"t\"} 0\n",
         "\nquorvel_growth_judged{target=\"t\"} 1\n"},
        {GrowthVerdict::unknown, false, nullptr, "\nquorvel_growth_judged{target=\"t\"} 0\n"},
    };
    for (const auto& c : cases) {
        PrometheusValues values;
        values.commonLabels = "target=\"t\"";
        values.commonLabelsSize = std::strlen(values.commonLabels);
        values.samples = 9;
        // The estimate is known in all three cases, so the unknown verdict is the only reason for
        // the lines that are absent in the last one.
        values.growth.known = true;
        values.growth.judged = c.judged;
        values.growth.low = 3e9;  // an estimate's figures that only a judged verdict shows
        values.growth.verdict = c.verdict;
        const std::string text =
            built([&](TextBuffer& out) { appendPrometheusText(out, values); });
        // The leading line feed ties the match to the start of a line, so the family's help and
        // type lines cannot satisfy it. A series is never the first line of the file, because its
        // help comes before it.
        EXPECT_NE(text.find(c.judgedLine), std::string::npos) << text;
        if (c.growing != nullptr) {
            EXPECT_NE(text.find(c.growing), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.find("\nquorvel_growing{"), std::string::npos) << text;
            EXPECT_EQ(text.find("\nquorvel_growth_low_bytes_per_second{"), std::string::npos)
                << text;
        }
    }
}

TEST(PrometheusText, ARunOutOfRoomSaysSo) {
    PrometheusValues values;
    values.commonLabels = "target=\"t\"";
    values.commonLabelsSize = std::strlen(values.commonLabels);
    std::string storage(100, '\0');
    // The buffer is set up by hand because built() fails a test on overflow. The thirteen type
    // lines alone need far more than 100 bytes, so the text cannot fit; the size must still stay
    // within the storage.
    TextBuffer out{storage.data(), storage.size(), 0, false};
    appendPrometheusText(out, values);
    EXPECT_TRUE(out.overflowed);
    EXPECT_LE(out.size, storage.size());
}

std::vector<std::uint32_t> chosenIds(const std::vector<CountedProcess>& processes,
                                     std::size_t limit) {
    // One slot more than the limit is passed on, filled with a value that is no index here. If
    // chooseLargest writes one too many, that last slot changes.
    std::vector<std::uint32_t> chosen(limit + 1, UINT32_MAX);
    const std::size_t count =
        chooseLargest(processes.data(), processes.size(), chosen.data(), limit);
    EXPECT_EQ(chosen[limit], UINT32_MAX) << "nothing written past the limit";
    std::vector<std::uint32_t> ids;
    for (std::size_t i = 0; i < count; ++i) {
        // What chooseLargest fills in are positions in the processes array, not process ids, so
        // they are translated before the comparison.
        ids.push_back(processes[chosen[i]].id);
    }
    return ids;
}

TEST(PrometheusText, TheLargestProcessesAreChosenLargestFirst) {
    // A fixed seed gives the same processes in each run, so a failure can be repeated.
    std::mt19937 random(7);
    for (const std::size_t count : {0U, 1U, 5U, 20U, 21U, 400U}) {
        std::vector<CountedProcess> processes;
        for (std::size_t i = 0; i < count; ++i) {
            // Few distinct sizes, so that ties between ids are common.
            processes.push_back(CountedProcess{static_cast<std::uint32_t>(random() % 100000),
                                               1, (random() % 8) * 4096, ""});
        }
        // The expected choice comes from a full sort: more bytes first and, at equal size, the
        // lower id first. Two entries alike in both give the same id in either order, so a
        // repeated random id cannot make the result ambiguous.
        std::vector<CountedProcess> sorted = processes;
        std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
            return a.privateBytes != b.privateBytes ? a.privateBytes > b.privateBytes
                                                    : a.id < b.id;
        });
        std::vector<std::uint32_t> expected;
        // With fewer processes than the limit all of them are expected, and with none the list is
        // empty.
        for (std::size_t i = 0; i < std::min<std::size_t>(count, prometheusProcessLimit); ++i) {
            expected.push_back(sorted[i].id);
        }
        EXPECT_EQ(chosenIds(processes, prometheusProcessLimit), expected) << count;
    }
    // A limit of 0 leaves only the guard slot in the vector, and nothing may be chosen.
    EXPECT_TRUE(chosenIds({{1, 0, 5, ""}}, 0).empty());
}

TEST(PrometheusLabels, ListsAreCheckedByTheFormatsRules) {
    // The reserved names target, pid and name are those the file writes itself, so a second one
    // would repeat a label within a series. Prometheus uses le and quantile for histograms and
    // summaries, and sets job and instance when it scrapes. All are compared as whole words and by
    // case: targets, les and LE pass. One leading underscore is allowed, two are not. A repeated
    // name is found even with another pair in between, as in a=1,b=2,a=3.
    const struct {
        const char* list;
        LabelListError expected;
    } cases[] = {
        {"env=ci", LabelListError::none},
        {"env=ci,host=runner-7,_x=1,A9_=b", LabelListError::none},
        {"path=a=b", LabelListError::none},       // the first = ends the name
        {"v=\xFF\"\\\n", LabelListError::none},   // any value, escaped when written
        {"", LabelListError::notPairs},
        {"env", LabelListError::notPairs},
        {"env=", LabelListError::notPairs},
        {"env=ci,", LabelListError::notPairs},
        {",env=ci", LabelListError::notPairs},
        {"env=ci,,host=h", LabelListError::notPairs},
        {"=ci", LabelListError::badName},
        {"9env=ci", LabelListError::badName},
        {"en-v=ci", LabelListError::badName},
        {"env =ci", LabelListError::badName},
        {"caf\xC3\xA9=1", LabelListError::badName},
        {"__env=ci", LabelListError::badName},
        {"__=ci", LabelListError::badName},
        {"_=ci", LabelListError::none},
        {"target=x", LabelListError::reservedName},
        {"env=ci,pid=1", LabelListError::reservedName},
        {"name=x", LabelListError::reservedName},
        {"targets=x,names=y", LabelListError::none},
        {"le=1", LabelListError::bucketName},
        {"env=ci,quantile=0.5", LabelListError::bucketName},
        {"les=1,quantiles=2,LE=3", LabelListError::none},
        {"job=x", LabelListError::scrapeName},
        {"env=ci,instance=h:1", LabelListError::scrapeName},
        {"job_id=4711,instances=2,exported_job=x", LabelListError::none},
        {"env=ci,env=prod", LabelListError::repeatedName},
        {"a=1,b=2,a=3", LabelListError::repeatedName},
        {"a=1,ab=2,b=3", LabelListError::none},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(checkLabelList(c.list, std::strlen(c.list)), c.expected) << c.list;
    }
}

TEST(PrometheusLabels, CommonLabelsStartWithTheTarget) {
    // An empty list adds nothing, not even a comma after the target. In the next case only the
    // first = of path=a=b separates, so the second one belongs to the value.
    EXPECT_EQ(commonLabels("python3", ""), R"(target="python3")");
    EXPECT_EQ(commonLabels("python3", "env=ci,path=a=b"),
              R"(target="python3",env="ci",path="a=b")");
    EXPECT_EQ(commonLabels("a\"b", "v=x\\y"), R"(target="a\"b",v="x\\y")");
}

TEST(PrometheusLabels, TheProgramNameIsTheFirstWordsFileName) {
    const struct {
        const char* commandLine;
        const char* expected;
    } cases[] = {
        {"python3 -c 'x'", "python3"},
        {"/usr/bin/python3", "python3"},
        {"  \t./run.sh a b", "run.sh"},
        {"\"C:\\Program Files\\Corvane\\Corvane.exe\" /newprocess", "Corvane.exe"},
        {"'/opt/my app/bin/app' --x", "app"},
        {"C:\\tools\\x.exe", "x.exe"},
        {"\"unclosed quote", "unclosed quote"},
        {"", ""},
        {"dir/", ""},
    };
    for (const auto& c : cases) {
        const TextSpan name = programNameOf(c.commandLine, std::strlen(c.commandLine));
        // The span is a pointer with a size, so the string is built from both: for "python3 -c
        // 'x'" just the first seven characters are the name.
        EXPECT_EQ(std::string(name.text, name.size), c.expected) << c.commandLine;
    }
}

}  // namespace
