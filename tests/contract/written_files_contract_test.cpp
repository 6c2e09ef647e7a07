// What system.h promises of the files the tool writes, checked on each OS layer alike: built into
// the Linux layer's tests and into the Windows layer's, which run it under Wine.
#include <gtest/gtest.h>

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>

#include "scratch_folder.h"
#include "system/system.h"

namespace {

using contract::ScratchFolder;

class WrittenFilesContract : public testing::Test {
protected:
    ScratchFolder scratch;
};

// Rows: a file that exists is opened without being emptied (an option scan that fails later must
// leave yesterday's file whole), emptied only when asked, and each row reaches the file at once.
TEST_F(WrittenFilesContract, RowsAreWrittenWholeAndOnlyEmptyRowsEmpties) {
    const std::string old = "old content, longer than what follows\n";
    {
        WrittenFile fresh;
        ASSERT_EQ(openRows(scratch.file("rows.csv").c_str(), &fresh), 0);
        EXPECT_TRUE(fresh.created);
        ASSERT_EQ(writeRows(fresh, old.data(), old.size()), 0);
        closeWritten(fresh);
    }
    WrittenFile rows;
    ASSERT_EQ(openRows(scratch.file("rows.csv").c_str(), &rows), 0);
    EXPECT_NE(rows.handle, 0);
    EXPECT_FALSE(rows.created);
    EXPECT_EQ(rows.kind, FileKind::regular);
    EXPECT_EQ(scratch.contentOf("rows.csv"), old) << "opening empties nothing";
    ASSERT_EQ(emptyRows(rows), 0);
    EXPECT_EQ(scratch.contentOf("rows.csv"), "");
    EXPECT_EQ(rows.goodLength, 0U);
    ASSERT_EQ(writeRows(rows, "a,b\n", 4), 0);
    EXPECT_EQ(scratch.contentOf("rows.csv"), "a,b\n") << "each write reaches the file at once";
    EXPECT_EQ(rows.goodLength, 4U);
    ASSERT_EQ(writeRows(rows, "c,d\n", 4), 0);
    EXPECT_EQ(scratch.contentOf("rows.csv"), "a,b\nc,d\n");
    EXPECT_EQ(rows.goodLength, 8U);
    closeWritten(rows);
    EXPECT_EQ(scratch.names(), std::set<std::string>{"rows.csv"});
}

// A replaced file: a missing one is made (empty) by the scan; each replacement swaps the whole
// content, longer or shorter, and leaves no temporary file beside it. The name is outside ASCII,
// with a character outside Latin-1 ("résumé-中.json").
TEST_F(WrittenFilesContract, AReplacementSwapsTheWholeContentAndLeavesNothingBeside) {
    const std::string name = "r\xC3\xA9sum\xC3\xA9-\xE4\xB8\xAD.json";
    WrittenFile summary;
    ASSERT_EQ(openReplaced(scratch.file(name).c_str(), &summary), 0);
    EXPECT_TRUE(summary.created);
    EXPECT_EQ(summary.kind, FileKind::regular);
    EXPECT_EQ(scratch.contentOf(name), "") << "a missing file is made by the scan";
    ASSERT_EQ(replaceWhole(summary, "{\"samples\": 1}\n", 15), 0);
    EXPECT_EQ(scratch.contentOf(name), "{\"samples\": 1}\n");
    const std::string longer(100000, 'x');
    ASSERT_EQ(replaceWhole(summary, longer.data(), longer.size()), 0);
    EXPECT_EQ(scratch.contentOf(name), longer);
    ASSERT_EQ(replaceWhole(summary, "{}\n", 3), 0);
    EXPECT_EQ(scratch.contentOf(name), "{}\n");
    EXPECT_EQ(scratch.names(), std::set<std::string>{name}) << "no temporary file left beside it";
    closeWritten(summary);
}

// Names near the longest a folder entry may have (255), made and then found existing: the
// temporary file beside them must not be named by lengthening theirs.
TEST_F(WrittenFilesContract, ALongNameIsMadeAndReplacedAndTheScanEmptiesNothing) {
    for (const std::size_t length : {std::size_t{240}, std::size_t{250}}) {
        const std::string name(length, 's');
        WrittenFile made;
        ASSERT_EQ(openReplaced(scratch.file(name).c_str(), &made), 0) << length;
        EXPECT_TRUE(made.created) << length;
        ASSERT_EQ(replaceWhole(made, "old", 3), 0) << length;
        EXPECT_EQ(scratch.names(), std::set<std::string>{name}) << "a temporary file is left";
        closeWritten(made);

        WrittenFile existing;
        ASSERT_EQ(openReplaced(scratch.file(name).c_str(), &existing), 0) << length;
        EXPECT_FALSE(existing.created) << length;
        EXPECT_EQ(scratch.contentOf(name), "old") << "the scan empties nothing";
        ASSERT_EQ(replaceWhole(existing, "new", 3), 0) << length;
        EXPECT_EQ(scratch.contentOf(name), "new") << length;
        EXPECT_EQ(scratch.names(), std::set<std::string>{name}) << length;
        closeWritten(existing);
        std::filesystem::remove(scratch.file(name));
    }
}

// Two options that name one file must be told apart from two files, however the path is written
// ("." and ".." steps) and whether each is opened for rows or for replacement; opening a file a
// second time empties nothing.
TEST_F(WrittenFilesContract, OneFileIsKnownByAnyPathToIt) {
    const std::filesystem::path leaf = scratch.path().filename();
    const std::filesystem::path roundabout = scratch.path() / "." / ".." / leaf / "x.csv";
    WrittenFile rows;
    WrittenFile again;
    WrittenFile replaced;
    WrittenFile other;
    ASSERT_EQ(openRows(scratch.file("x.csv").c_str(), &rows), 0);
    ASSERT_EQ(writeRows(rows, "1,2\n", 4), 0);
    ASSERT_EQ(openRows(roundabout.c_str(), &again), 0);
    ASSERT_EQ(openReplaced((scratch.path() / "." / "x.csv").c_str(), &replaced), 0);
    ASSERT_EQ(openRows(scratch.file("y.csv").c_str(), &other), 0);
    EXPECT_TRUE(sameWrittenFile(rows, again));
    EXPECT_TRUE(sameWrittenFile(again, rows));
    EXPECT_TRUE(sameWrittenFile(rows, replaced));
    EXPECT_TRUE(sameWrittenFile(replaced, again));
    EXPECT_FALSE(sameWrittenFile(rows, other));
    EXPECT_FALSE(sameWrittenFile(other, replaced));
    EXPECT_FALSE(isStandardOutput(rows));
    EXPECT_FALSE(isStandardOutput(replaced));
    EXPECT_EQ(scratch.contentOf("x.csv"), "1,2\n") << "opening again empties nothing";
    for (WrittenFile* file : {&rows, &again, &replaced, &other}) {
        closeWritten(*file);
    }
}

// A path through a missing folder, or a folder itself, is refused with the system's error code,
// hands out nothing and makes nothing.
TEST_F(WrittenFilesContract, AMissingFolderOrAFolderIsRefusedWithTheSystemsError) {
    WrittenFile rows;
    EXPECT_EQ(openRows((scratch.file("missing") / "rows.csv").c_str(), &rows), missingFolderError);
    EXPECT_EQ(rows.handle, 0);
    WrittenFile summary;
    EXPECT_EQ(openReplaced((scratch.file("missing") / "summary.json").c_str(), &summary),
              missingFolderError);
    EXPECT_EQ(summary.handle, 0);
    EXPECT_FALSE(summary.name);

    WrittenFile folderRows;
    EXPECT_EQ(openRows(scratch.path().c_str(), &folderRows), folderAsFileError);
    EXPECT_EQ(folderRows.handle, 0);
    WrittenFile folderSummary;
    EXPECT_EQ(openReplaced(scratch.path().c_str(), &folderSummary), folderAsFileError);
    EXPECT_FALSE(folderSummary.name);
    EXPECT_EQ(scratch.names(), std::set<std::string>{}) << "nothing is made";
}

}  // namespace
