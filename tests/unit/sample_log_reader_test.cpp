// Reading back the CSV recordings: headers, rows as the writer makes them, and rows it must refuse.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "outputs/sample_rows.h"
#include "run/sample_rows_reader.h"
#include "text/text_buffer.h"

namespace {

// The header goes over as bytes and a length without its line break, so an empty header is an
// ordinary case too.
LogKind kindOf(const std::string& header) {
    return logKindOf(header.data(), header.size());
}

// name is a bare pointer with no length, so the caller must give it logNameCapacity bytes, as
// every test here does. The row goes over without its closing line break, though a break may stand
// inside a quoted name.
bool parse(LogKind kind, const std::string& row, LogRow& out, char* name) {
    return parseLogRow(kind, row.data(), row.size(), out, name);
}

// The whole line has to match: a carriage return at the end is tolerated, but "processesX" or a
// header lacking its last column is unknown.
TEST(SampleLogReader, TellsTheFilesApartByTheirHeader) {
    const struct {
        // The sizeof of a header array counts its terminating NUL, so the 2 taken off below leaves
        // out that and the header's last character.
        std::string header;
        LogKind kind;
    } cases[] = {
        {std::string(sampleLogHeader, sizeof sampleLogHeader - 2), LogKind::samples},
        {std::string(processLogHeader, sizeof processLogHeader - 2), LogKind::processes},
        {"time,elapsed_seconds,pid,parent_pid,name,private_bytes,unreadable", LogKind::processes},
        {"time,elapsed_seconds,total_bytes,processes\r", LogKind::samples},
        {"time,elapsed_seconds,total_bytes,processesX", LogKind::unknown},
        {"time,elapsed_seconds,total_bytes", LogKind::unknown},
        {"", LogKind::unknown},
        {"pid,name", LogKind::unknown},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kindOf(c.header), c.kind) << c.header;
    }
}

TEST(SampleLogReader, ReadsBackWhatTheWriterWrites) {
    // A row written by the recorder's own formatting reads back to the same times and figures.
    char text[256];
    TextBuffer out{text, sizeof text, 0, false};
    FamilySample sample;
    // Both figures are the largest their columns hold, 2^64 - 1 and 2^32 - 1, so a parser going
    // through a signed or narrower type would not give them back.
    sample.total = 18446744073709551615ULL;
    sample.processCount = 4294967295U;
    // The first time is 2026-12-13T23:48:22.599Z; the second, 3723004 milliseconds, is 3723.004
    // seconds.
    appendSampleRow(out, RowTime{1797205702599, 3723004}, sample);
    LogRow row;
    char name[logNameCapacity];
    // The last character written is left off, because the parser takes a row without its line
    // break. A refusal stops the test, as the checks below need a filled row.
    ASSERT_TRUE(parseLogRow(LogKind::samples, text, out.size - 1, row, name));
    EXPECT_EQ(row.calendarMilliseconds, 1797205702599);
    EXPECT_EQ(row.elapsedMilliseconds, 3723004);
    EXPECT_EQ(row.totalBytes, sample.total);
    EXPECT_EQ(row.processes, sample.processCount);
    // The epoch itself, the leap day 2000-02-29 and the last millisecond of 2099 test the date
    // arithmetic at its edges.
    for (const std::int64_t when : {std::int64_t{0}, std::int64_t{951782400000}, std::int64_t{4102444799999}}) {
        char timeText[64];
        TextBuffer time{timeText, sizeof timeText, 0, false};
        appendIsoTime(time, when);
        // Fewer than three decimals are read as well: 0.5 seconds must come back as 500
        // milliseconds, not 5.
        ASSERT_TRUE(parse(LogKind::samples, std::string(timeText, time.size) + ",0.5,1,1", row, name));
        EXPECT_EQ(row.calendarMilliseconds, when) << std::string(timeText, time.size);
        EXPECT_EQ(row.elapsedMilliseconds, 500);
    }
}

// Inside quotes a comma or line break belongs to the name and a doubled quote stands for one. An
// empty name is allowed, and further columns do not spoil a row that has its private_bytes.
TEST(SampleLogReader, ProcessRowsUnquoteTheirNames) {
    const struct {
        std::string row;
        const char* name;
    } cases[] = {
        {"2026-12-13T23:48:22.599Z,0.000,19807,19806,python3,112357376", "python3"},
        {"2026-12-13T23:48:22.599Z,0.000,19807,19806,\"a,b \"\"c\"\"\",112357376", "a,b \"c\""},
        {"2026-12-13T23:48:22.599Z,0.000,19807,19806,\"two\nlines\",112357376", "two\nlines"},
        {"2026-12-13T23:48:22.599Z,0.000,19807,19806,,112357376", ""},
        {"2026-12-13T23:48:22.599Z,0.000,0,0,(unlisted),112357376,extra,columns", "(unlisted)"},
    };
    for (const auto& c : cases) {
        LogRow row;
        char name[logNameCapacity];
        ASSERT_TRUE(parse(LogKind::processes, c.row, row, name)) << c.row;
        EXPECT_STREQ(name, c.name);
        EXPECT_EQ(row.privateBytes, 112357376U);
    }
    // A name longer than the room is cut before a whole character, never inside one.
    LogRow row;
    char name[logNameCapacity];
    std::string longName;
    // Each pass adds one two-byte character, 120 bytes in all, so an odd length after the cut
    // would mean that half a character was kept.
    for (int i = 0; i < 60; ++i) {
        longName += "\xC3\xA9";
    }
    ASSERT_TRUE(parse(LogKind::processes, "2026-12-13T23:48:22.599Z,1,1,1," + longName + ",5", row, name));
    EXPECT_EQ(std::strlen(name) % 2, 0U);
    // Strictly less, since the terminating NUL needs a byte of the room too.
    EXPECT_LT(std::strlen(name), logNameCapacity);
}

// A process that exists but could not be read has no private_bytes and its error code in the
// unreadable column; an empty private_bytes without a code is no row the writer makes.
TEST(SampleLogReader, UnreadableProcessesKeepTheirErrorCode) {
    const struct {
        std::string row;
        bool good;
        std::uint64_t privateBytes;
        // The code is a signed 32-bit number: -2147024891 is kept, while 2147483648, one past the
        // largest, makes the row bad. A written 0 is refused without private_bytes, because 0 in
        // this field goes with a process that was read.
        std::int32_t unreadable;
    } cases[] = {
        {"2026-12-13T23:48:22.599Z,0.000,19850,19807,su,,1", true, 0, 1},
        {"2026-12-13T23:48:22.599Z,0.000,19850,19807,su,,13\r", true, 0, 13},
        {"2026-12-13T23:48:22.599Z,0.000,19850,19807,\"s,u\",,5,extra", true, 0, 5},
        {"2026-12-13T23:48:22.599Z,0.000,19850,19807,su,,-2147024891", true, 0, -2147024891},
        {"2026-12-13T23:48:22.599Z,0.000,19807,19806,python3,112357376,", true, 112357376, 0},
        {"2026-12-13T23:48:22.599Z,0.000,19850,19807,su,,", false, 0, 0},
        {"2026-12-13T23:48:22.599Z,0.000,19850,19807,su,", false, 0, 0},
        {"2026-12-13T23:48:22.599Z,0.000,19850,19807,su,,0", false, 0, 0},
        {"2026-12-13T23:48:22.599Z,0.000,19850,19807,su,,1x", false, 0, 0},
        {"2026-12-13T23:48:22.599Z,0.000,19850,19807,su,,-", false, 0, 0},
        {"2026-12-13T23:48:22.599Z,0.000,19850,19807,su,,2147483648", false, 0, 0},
    };
    for (const auto& c : cases) {
        LogRow row;
        // No case expects 99, so the row with an empty last column passes only if the parser
        // itself sets the field to 0.
        row.unreadable = 99;
        char name[logNameCapacity];
        ASSERT_EQ(parse(LogKind::processes, c.row, row, name), c.good) << c.row;
        // A refused row is judged by the return value alone; the zeros in the bad cases are
        // fillers.
        if (c.good) {
            EXPECT_EQ(row.privateBytes, c.privateBytes) << c.row;
            EXPECT_EQ(row.unreadable, c.unreadable) << c.row;
        }
    }
}

TEST(SampleLogReader, RefusesMalformedRows) {
    const std::string good = "2026-12-13T23:48:22.599Z,1.002,171933696,3";
    LogRow row;
    char name[logNameCapacity];
    // Shows that the base row is accepted, so the refusal of each non-empty row below comes from
    // the one change made to it.
    ASSERT_TRUE(parse(LogKind::samples, good, row, name));
    const char* bad[] = {
        "",
        "2026-12-13T23:48:22.599Z,1.002,171933696",            // a column missing
        "2026-12-13 23:48:22.599Z,1.002,171933696,3",           // not ISO
        "2026-13-13T23:48:22.599Z,1.002,171933696,3",           // no 13th month
        "2026-12-13T23:48:22.599Z,1.0021,171933696,3",          // four decimals
        "2026-12-13T23:48:22.599Z,-1.002,171933696,3",          // negative
        "2026-12-13T23:48:22.599Z,1.002,17193x696,3",           // not a number
        "2026-12-13T23:48:22.599Z,1.002,18446744073709551616,3", // beyond 64 bits
        "2026-12-13T23:48:22.599Z,1.002,171933696,4294967296",   // beyond 32 bits
        "2026-12-13T23:48:22.599Z,1.002,,3",
    };
    for (const char* text : bad) {
        EXPECT_FALSE(parse(LogKind::samples, text, row, name)) << text;
    }
    // In order: a quote never closed, text after the closing quote, no private_bytes column, and a
    // process id of 2^32, one beyond 32 bits.
    const char* badProcess[] = {
        "2026-12-13T23:48:22.599Z,0.000,19807,19806,\"open,112357376",
        "2026-12-13T23:48:22.599Z,0.000,19807,19806,\"x\"y,112357376",
        "2026-12-13T23:48:22.599Z,0.000,19807,19806,python3",
        "2026-12-13T23:48:22.599Z,0.000,4294967296,1,python3,5",
    };
    for (const char* text : badProcess) {
        EXPECT_FALSE(parse(LogKind::processes, text, row, name)) << text;
    }
}

TEST(SampleLogReader, RowsEndAtBreaksOutsideQuotes) {
    // The break at index 4 lies inside the quotes and is passed over; the row ends at the one at
    // index 9.
    const std::string text = "a,\"x\ny\",1\nnext";
    EXPECT_EQ(rowEnd(text.data(), text.size()), text.find("\nnext"));
    // While the quote is open its break does not count, so the full length, 6, comes back.
    const std::string open = "a,\"x\ny";
    EXPECT_EQ(rowEnd(open.data(), open.size()), open.size()) << "not ended yet";
    // The index returned is that of the break itself, which makes it the row's length without the
    // break, as parseLogRow takes it.
    const std::string plain = "a,b\nc";
    EXPECT_EQ(rowEnd(plain.data(), plain.size()), 3U);
}

}  // namespace
