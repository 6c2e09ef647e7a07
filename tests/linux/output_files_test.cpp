// The Linux layer's files, clocks, names and attach, on real files and processes.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <dirent.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system/system.h"

namespace {

// Runs the system layer on real descriptors, files and processes. Each file test gets a fresh
// folder that is emptied and removed afterwards; it opens a WrittenFile, writes through it and
// reads the result back by path through a separate stream, so the check sees what another reader
// would. The clock, name and attach tests need no folder and mostly act on the test process
// itself.
std::string contentOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

class OutputFiles : public testing::Test {
protected:
    void SetUp() override {
        folder = testing::TempDir() + "quorvel-files-XXXXXX";
        // mkdtemp rewrites the X's in place, so folder holds the real name only from here on.
        ASSERT_NE(mkdtemp(folder.data()), nullptr);
    }
    void TearDown() override {
        DIR* directory = opendir(folder.c_str());
        // The entries go first because rmdir removes only an empty folder. For . and .. unlink
        // merely fails, and its result is ignored.
        for (dirent* entry; directory != nullptr && (entry = readdir(directory)) != nullptr;) {
            unlink((folder + "/" + entry->d_name).c_str());
        }
        if (directory != nullptr) {
            closedir(directory);
        }
        rmdir(folder.c_str());
    }
    std::string path(const char* name) const { return folder + "/" + name; }

    std::size_t entries() const {
        std::size_t count = 0;
        DIR* directory = opendir(folder.c_str());
        for (dirent* entry; (entry = readdir(directory)) != nullptr;) {
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(directory);
        return count;
    }
    std::string folder;
};

// The rest of the files' contract, common to both layers, is in
// tests/contract/written_files_contract_test.cpp; here, what only Linux has.

TEST_F(OutputFiles, RowsNeverTakeAStandardDescriptor) {
    const std::string name = path("rows.csv");
    // With standard input closed, the next descriptor would be 0, which a launched target would
    // take as its input.
    const int savedInput = dup(STDIN_FILENO);
    ASSERT_GE(savedInput, 0);
    close(STDIN_FILENO);
    WrittenFile file;
    const std::int32_t error = openRows(name.c_str(), &file);
    // Standard input is put back before the result is asserted: a failed ASSERT leaves the test at
    // once and would keep descriptor 0 closed for the tests after it.
    dup2(savedInput, STDIN_FILENO);
    close(savedInput);
    ASSERT_EQ(error, 0);
    EXPECT_GT(file.handle, 2) << "never one of the standard descriptors";
    ASSERT_EQ(writeRows(file, "a,b\n", 4), 0);
    EXPECT_EQ(contentOf(name), "a,b\n");
    closeWritten(file);
}

TEST_F(OutputFiles, ALinkNamesTheFileItLeadsTo) {
    WrittenFile rows;
    WrittenFile viaLink;
    ASSERT_EQ(openRows(path("x.csv").c_str(), &rows), 0);
    // The link's text is relative, so it resolves from the link's own folder to the x.csv opened
    // above.
    ASSERT_EQ(symlink("x.csv", path("link.csv").c_str()), 0);
    ASSERT_EQ(openReplaced(path("link.csv").c_str(), &viaLink), 0);
    EXPECT_TRUE(sameWrittenFile(rows, viaLink));
    closeWritten(rows);
    closeWritten(viaLink);
}

// The old file is renamed over, not written into: a reader that opened it keeps reading it whole.
TEST_F(OutputFiles, AReaderOfTheReplacedFileKeepsItsOldContentWhole) {
    const std::string name = path("summary.json");
    WrittenFile file;
    ASSERT_EQ(openReplaced(name.c_str(), &file), 0);
    ASSERT_EQ(replaceWhole(file, "{\"first\": 1}\n", 13), 0);
    // Opened between the two replacements, this stream holds the first file itself, while the name
    // leads to the second one afterwards.
    std::ifstream reader(name, std::ios::binary);
    ASSERT_EQ(replaceWhole(file, "{}\n", 3), 0);
    EXPECT_EQ(contentOf(name), "{}\n");
    std::stringstream old;
    old << reader.rdbuf();
    EXPECT_EQ(old.str(), "{\"first\": 1}\n");
    EXPECT_EQ(entries(), 1U) << "no file is left beside it";
    closeWritten(file);
}

TEST(LinuxClocks, MillisecondsFollowTheSecondsClockAndTheCalendar) {
    const std::int64_t seconds = clockSeconds();
    const std::int64_t milliseconds = clockMilliseconds();
    // Seconds are read first, so they cannot be ahead. If they read 5, milliseconds may be 5000 to
    // 6999: the rest of that second, plus one more for a delay between the calls.
    EXPECT_LE(seconds * 1000, milliseconds);
    EXPECT_LT(milliseconds, (seconds + 2) * 1000);
    const std::int64_t calendar = calendarMilliseconds();
    EXPECT_GT(calendar, std::int64_t{1700000000000});  // after November 2023
    EXPECT_LE(calendar / 1000, static_cast<std::int64_t>(std::time(nullptr)));
}

TEST(LinuxNames, TheCommandNameOfAProcessWhateverItHolds) {
    char saved[16] = {};
    ASSERT_EQ(prctl(PR_GET_NAME, saved, 0, 0, 0), 0);
    ASSERT_EQ(prctl(PR_SET_NAME, "a,b\"c\nd", 0, 0, 0), 0);
    const std::string name = processNameOf(static_cast<ProcessId>(getpid()));
    // The name is restored before the checks, so a failed one does not leave the process renamed.
    ASSERT_EQ(prctl(PR_SET_NAME, saved, 0, 0, 0), 0);
    EXPECT_EQ(name, "a,b\"c\nd") << "only the kernel's own line break is taken off";
    EXPECT_STREQ(processNameOf(0), "");
}

TEST(LinuxAttach, HoldsARunningProcessAndReportsAMissingOne) {
    LaunchedProcess attached;
    ASSERT_EQ(attachProcess(static_cast<ProcessId>(getpid()), &attached), 0);
    EXPECT_EQ(processIdOf(attached.process), static_cast<ProcessId>(getpid()));
    EXPECT_EQ(attached.id, static_cast<ProcessId>(getpid()));
    closeProcess(attached);
    std::FILE* maximum = std::fopen("/proc/sys/kernel/pid_max", "r");
    ASSERT_NE(maximum, nullptr);
    long pidMax = 0;
    ASSERT_EQ(std::fscanf(maximum, "%ld", &pidMax), 1);
    std::fclose(maximum);
    ProcessId missing = static_cast<ProcessId>(pidMax - 1);
    // Signal 0 sends nothing and only asks whether the id exists. Success and EPERM both mean that
    // it does, so the search goes down from the highest id until ESRCH.
    while (kill(static_cast<pid_t>(missing), 0) == 0 || errno != ESRCH) {
        --missing;
    }
    LaunchedProcess none;
    EXPECT_EQ(attachProcess(missing, &none), ESRCH);
}

}  // namespace
