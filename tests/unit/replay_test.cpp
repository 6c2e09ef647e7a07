// The replay of a saved recording (--from) over the fake: what it records from the rows, and how
// it meets inputs that are unreadable, cut off, compressed, growing or arriving through a pipe.
#include <gtest/gtest.h>
#include <zlib.h>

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
// Three samples of 100 MiB, as --csv rows.
const std::string threeRows = "2026-12-13T23:48:22.599Z,0.000,104857600,3\n"
                              "2026-12-13T23:48:23.601Z,1.002,104857600,3\n"
                              "2026-12-13T23:48:24.603Z,2.004,104857600,3\n";

// text as gzip writes it: one member, or two (a concatenation of gzip files) split at half.
std::string gzipped(const std::string& text, bool twoMembers = false) {
    if (twoMembers) {
        return gzipped(text.substr(0, text.size() / 2)) + gzipped(text.substr(text.size() / 2));
    }
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string packed(deflateBound(&stream, static_cast<uLong>(text.size())) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    stream.avail_in = static_cast<uInt>(text.size());
    stream.next_out = reinterpret_cast<Bytef*>(&packed[0]);
    stream.avail_out = static_cast<uInt>(packed.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    packed.resize(stream.total_out);
    deflateEnd(&stream);
    return packed;
}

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

// The second pass reads exactly the text the first one checked: rows a writer appends meanwhile,
// whole or cut off, are neither recorded nor refused, and cannot trip a gate.
TEST_F(Replay, TextAppendedBetweenThePassesIsLeftOut) {
    const std::string appended[] = {
        "2026-12-13T23:48:25.605Z,3.006,999999999999,3\n",
        "2026-12-13T23:48:25.605Z,3.006,99999",
        "not a row at all\n",
    };
    for (const std::string& more : appended) {
        resetFake();
        FakeSystem& fake = fakeSystem();
        fake.files["run.csv"] = sampleHeader + threeRows;
        bool added = false;
        fake.atEndOfFile = [&](FakeSystem& f, const std::string& path) {
            if (path == "run.csv" && !added) {
                f.files[path] += more;
                added = true;
            }
        };
        EXPECT_EQ(run({"--from", "run.csv", "--csv", "again.csv", "--max-total", "1GiB"}), S_OK)
            << more;
        EXPECT_TRUE(added);
        EXPECT_EQ(fake.output, "") << more;
        EXPECT_EQ(fake.files["again.csv"], sampleHeader + threeRows) << more;
        EXPECT_EQ(fake.readOpens["run.csv"], 1) << "read twice through one opening";
    }
}

// An input refused for any reason leaves every output as it was: existing ones keep their
// content, missing ones are not made.
TEST_F(Replay, ARefusedInputLeavesEveryOutputAsItWas) {
    const struct {
        const char* name;
        std::string text;  // the input's content; "" for a folder
        std::string output;
    } cases[] = {
        {"malformed", sampleHeader + threeRows + "2026-12-13T23:48:25.605Z,3.006,1x,3\n" +
                          threeRows,
         "ERROR: --from: \"in.csv\" line 5: malformed row\n"},
        {"not a header", "time,total\n" + threeRows,
         "ERROR: --from: \"in.csv\" line 1: not the header of a --csv or --process-csv "
         "recording\n"},
        {"folder", "", "ERROR: --from: cannot read \"in.csv\" (21)\n"},
        {"damaged gzip", gzipped(sampleHeader + threeRows).replace(30, 4, "\xFF\xFF\xFF\xFF"),
         "ERROR: --from: \"in.csv\" line 1: damaged gzip data\n"},
    };
    const char* outputs[] = {"c.csv", "p.csv", "s.json", "p.svg", "q.prom"};
    for (const auto& c : cases) {
        resetFake();
        FakeSystem& fake = fakeSystem();
        if (c.text.empty()) {
            fake.directories.insert("in.csv");
        } else {
            fake.files["in.csv"] = c.text;
        }
        for (const char* output : outputs) {
            fake.files[output] = std::string("yesterday's ") + output;
        }
        fake.files.erase("p.svg");
        EXPECT_EQ(run({"--from", "in.csv", "--csv", "c.csv", "--process-csv", "p.csv",
                       "--summary", "s.json", "--plot", "p.svg", "--prometheus", "q.prom"}),
                  E_INVALIDARG)
            << c.name;
        EXPECT_EQ(fake.output, c.output) << c.name;
        for (const char* output : outputs) {
            if (std::string(output) == "p.svg") {
                EXPECT_EQ(fake.files.count(output), 0U) << c.name << ": made " << output;
            } else {
                EXPECT_EQ(fake.files[output], std::string("yesterday's ") + output) << c.name;
            }
        }
    }
}

// A text that ends inside a row (a copy taken while a run wrote it, a run killed) replays its
// whole rows and says where it ended; a byte order mark before the header is no part of it.
TEST_F(Replay, ACutOffEndIsReplayedUpToItsLastWholeRow) {
    const std::string bom = "\xEF\xBB\xBF";
    const std::string cutRow = "2026-12-13T23:48:25.605Z,3.006,9";
    const std::string packed = gzipped(sampleHeader + threeRows);
    const std::string note = "; the rows before it were replayed\n";
    const struct {
        const char* name;
        std::string text;
        std::vector<std::string> extra;
        Status status;
        std::string output;
        std::string csv;  // the --csv file the replay writes
    } cases[] = {
        {"cut row", sampleHeader + threeRows + cutRow, {}, S_OK,
         "NOTE: --from: \"in.csv\" ends inside a row after line 4" + note,
         sampleHeader + threeRows},
        {"cut quoted name",
         processHeader + "2026-12-13T23:48:22.599Z,0.000,7,1,\"two\nlines\",5,\n"
                         "2026-12-13T23:48:23.601Z,1.002,7,1,\"two\nli",
         {}, S_OK, "NOTE: --from: \"in.csv\" ends inside a row after line 3" + note,
         sampleHeader + "2026-12-13T23:48:22.599Z,0.000,5,1\n"},
        {"cut with a gate", sampleHeader + threeRows + cutRow, {"--max-total", "10MiB"},
         E_MAX_TOTAL,
         "GATE: --max-total: peak 104857600 bytes at 0.000 s, above the limit of 10485760 "
         "bytes\nNOTE: --from: \"in.csv\" ends inside a row after line 4" + note,
         sampleHeader + threeRows},
        {"compressed data cut before its trailer", packed.substr(0, packed.size() - 8), {}, S_OK,
         "NOTE: --from: \"in.csv\" ends inside its compressed data after line 4" + note,
         sampleHeader + threeRows},
        {"byte order mark", bom + sampleHeader + threeRows, {}, S_OK, "",
         sampleHeader + threeRows},
        {"header alone, unended", bom + sampleHeader.substr(0, sampleHeader.size() - 1), {}, S_OK,
         "", sampleHeader},
        {"malformed before the end", sampleHeader + "x\n" + threeRows + cutRow, {}, E_INVALIDARG,
         "ERROR: --from: \"in.csv\" line 2: malformed row\n", ""},
        {"mark inside", sampleHeader + bom + threeRows, {}, E_INVALIDARG,
         "ERROR: --from: \"in.csv\" line 2: malformed row\n", ""},
    };
    for (const auto& c : cases) {
        resetFake();
        fakeSystem().files["in.csv"] = c.text;
        std::vector<std::string> arguments = {"--from", "in.csv", "--csv", "again.csv"};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        EXPECT_EQ(run(arguments), c.status) << c.name;
        EXPECT_EQ(fakeSystem().output, c.output) << c.name;
        EXPECT_EQ(fakeSystem().files.count("again.csv"), c.status == E_INVALIDARG ? 0U : 1U)
            << c.name;
        EXPECT_EQ(fakeSystem().files["again.csv"], c.csv) << c.name;
    }
}

// A pipe, a FIFO or standard input is read once: the first pass copies it into a spool, which
// the second reads and which is gone at the end. Gzip data is told by its first bytes, even when
// they come one at a time, and inflated, however many members it holds.
TEST_F(Replay, StreamsAndGzipDataReplayTheirRows) {
    const std::string text = sampleHeader + threeRows;
    const struct {
        const char* name;
        std::string path;  // "-": standard input
        std::string content;
        bool stream;
        std::size_t piece;
    } cases[] = {
        {"standard input", "-", text, true, 0},
        {"standard input a byte at a time", "-", text, true, 1},
        {"fifo", "fifo", text, true, 7},
        {"gzip file", "run.csv.gz", gzipped(text), false, 0},
        {"gzip of two members", "run.gz", gzipped(text, true), false, 0},
        {"gzip through standard input a byte at a time", "-", gzipped(text), true, 1},
        {"gzip fifo", "fifo", gzipped(text, true), true, 5},
    };
    for (const auto& c : cases) {
        resetFake();
        FakeSystem& fake = fakeSystem();
        const std::string name = c.path == "-" ? standardInputName : c.path;
        fake.files[name] = c.content;
        if (c.path == "fifo") {
            fake.specialFiles.insert("fifo");
        }
        fake.readPiece = c.piece;
        EXPECT_EQ(run({"--from", c.path, "--csv", "again.csv", "--summary", "s.json"}), S_OK)
            << c.name << ": " << fake.output;
        EXPECT_EQ(fake.output, "") << c.name;
        EXPECT_EQ(fake.files["again.csv"], text) << c.name;
        EXPECT_NE(fake.files["s.json"].find("\"samples\": 3,"), std::string::npos) << c.name;
        EXPECT_EQ(fake.readOpens[name], 1) << c.name;
        EXPECT_EQ(fake.spoolsMade, c.stream ? 1 : 0) << c.name;
        EXPECT_EQ(fake.files.count("spool 1"), 0U) << c.name << ": the spool is left behind";
    }
}

// A spool that cannot be made or written is a file the tool could not create: status 5, and
// the outputs are left as they were.
TEST_F(Replay, ASpoolThatFailsLeavesTheOutputs) {
    for (const bool atCreation : {true, false}) {
        resetFake();
        FakeSystem& fake = fakeSystem();
        fake.files[standardInputName] = sampleHeader + threeRows;
        fake.files["again.csv"] = "yesterday";
        (atCreation ? fake.spoolError : fake.spoolWriteError) = 28;
        EXPECT_EQ(run({"--from", "-", "--csv", "again.csv"}), E_FAIL);
        EXPECT_EQ(fake.output,
                  "ERROR: --from: cannot copy \"-\" to a temporary file (28)\n");
        EXPECT_EQ(fake.files["again.csv"], "yesterday");
    }
    resetFake();
    EXPECT_EQ(run({"--from", "-", "--csv", "again.csv"}), E_INVALIDARG);
    EXPECT_EQ(fakeSystem().output, "ERROR: --from: cannot read \"-\" (9)\n");
}

}  // namespace
