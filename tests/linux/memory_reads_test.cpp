// The private bytes and names of single processes: which file is read when, fixtures, and live
// processes (main thread ended, names with awkward characters).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>

#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "linux/fixture_root.h"
#include "system/linux/family_walk.h"
#include "system/linux/memory_reads.h"

namespace {

// Checks the private bytes and names read for single processes, on made-up fixture files and on
// forked children under the real /proc. Memory can come from status, as RssAnon plus VmSwap in kB,
// or from statm, as resident minus shared in pages. readPrivateBytes is told which file to use,
// while samplePrivateBytes takes statm only when the swaps file is there and lists no area. A view
// settles that from the swaps file it finds, so fixtures write it before view(), and beginWalk
// takes up a later change. Names are asked for after a sample of the same process.
TEST(MemoryReads, MissingProcessReadsZero) {
    FixtureRoot fixture;
    fixture.process(10, 1, 300, false);
    EXPECT_EQ(readPrivateBytes(fixture.view(), 10, MemoryFile::status), 300U * 1024U);
    EXPECT_EQ(readPrivateBytes(fixture.view(), 11, MemoryFile::status), 0U);
    EXPECT_EQ(samplePrivateBytes(fixture.view(), 11), 0U);
    ProcessId parent = 0;
    EXPECT_FALSE(readParentId(fixture.view(), 11, &parent));
}

TEST(MemoryReads, StatmWithoutSwapStatusWithIt) {
    // The two files disagree on purpose, to show which one a sample read.
    const long page = sysconf(_SC_PAGESIZE);
    // The status file below gives 705 kB, or 721920 bytes; statm gives 30 pages, or 122880 bytes
    // with pages of 4096.
    const struct {
        bool swapsFile;
        std::string area;
        std::uint64_t expected;
    } cases[] = {
        {true, "", 30U * static_cast<std::uint64_t>(page)},                 // statm: 50 - 20
        {true, "/swapfile file 1024 0 -2\n", (700U + 5U) * 1024U},          // status
        {false, "", (700U + 5U) * 1024U},  // no swaps file: swap may be in use
    };
    for (const auto& c : cases) {
        // Each case needs a new fixture, because an opened view has already read its swaps file.
        FixtureRoot fixture;
        if (c.swapsFile) {
            fixture.swaps(c.area);
        }
        fixture.status(10, "Name:\tx\nRssAnon:\t700 kB\nVmSwap:\t5 kB\n");
        fixture.statm(10, 100, 50, 20);
        EXPECT_EQ(samplePrivateBytes(fixture.view(), 10), c.expected) << c.area;
    }
}

TEST(MemoryReads, SwapAddedDuringARunSwitchesToStatusAtTheNextWalk) {
    FixtureRoot fixture;
    fixture.swaps();
    fixture.status(10, "Name:\tx\nRssAnon:\t700 kB\nVmSwap:\t5 kB\n");
    fixture.statm(10, 100, 50, 20);
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    EXPECT_EQ(samplePrivateBytes(fixture.view(), 10), 30U * page);
    fixture.swaps("/swapfile file 1024 0 -2\n");
    // The view was opened while swaps listed no area. This call has to notice the new one, after
    // which the same process reads 705 kB from status instead of 30 pages from statm.
    beginWalk(fixture.view());
    EXPECT_EQ(samplePrivateBytes(fixture.view(), 10), (700U + 5U) * 1024U);
}

TEST(MemoryReads, NamesComeFromCommOrTheStatusNameLine) {
    FixtureRoot fixture;
    fixture.swaps();
    fixture.statm(10, 100, 50, 20);
    // There is no status file here, so the name can come only from comm: its final newline is
    // dropped, its comma and quotes stay.
    fixture.write("10/comm", "a, \"b\"\n");
    EXPECT_GT(samplePrivateBytes(fixture.view(), 10), 0U);
    EXPECT_STREQ(sampledNameOf(fixture.view(), 10), "a, \"b\"");
    // The answer is an empty string, not a null pointer, which EXPECT_STREQ would tell apart.
    EXPECT_STREQ(sampledNameOf(fixture.view(), 11), "") << "unknown process";

    FixtureRoot withSwap;
    // Without a swaps file the sample reads status. There a newline in a name stands as a
    // backslash and an n, which must be turned back into one character.
    withSwap.status(10, "Name:\tline\\nbreak\nRssAnon:\t7 kB\nVmSwap:\t0 kB\n");
    EXPECT_EQ(samplePrivateBytes(withSwap.view(), 10), 7U * 1024U);
    EXPECT_STREQ(sampledNameOf(withSwap.view(), 10), "line\nbreak");
}

TEST(MemoryReads, StatusWithAVeryLongLineAndLinesAcrossPieces) {
    FixtureRoot fixture;
    // Puts the memory lines some 21000 bytes into the file, where a reader that stopped after its
    // first piece would miss them.
    std::string groups = "Groups:\t";
    for (int group = 0; group < 3000; ++group) {
        groups += std::to_string(100000 + group) + " ";  // about 21 KB
    }
    fixture.status(10, "Name:\tmany\n" + groups + "\nRssAnon:\t1234 kB\nVmSwap:\t5 kB\n");
    EXPECT_EQ(readPrivateBytes(fixture.view(), 10, MemoryFile::status), (1234U + 5U) * 1024U);
    EXPECT_EQ(samplePrivateBytes(fixture.view(), 10), (1234U + 5U) * 1024U);
    // Moves the memory lines across the reader's piece boundaries one byte at a time.
    for (std::size_t padding = 4050; padding < 4110; ++padding) {
        const std::string text = "Name:\t" + std::string(padding, 'x') +
                                 "\nRssAnon:\t777 kB\nVmSwap:\t3 kB\nVmPTE:\t9 kB\n";
        fixture.status(20, text);
        EXPECT_EQ(readPrivateBytes(fixture.view(), 20, MemoryFile::status), (777U + 3U) * 1024U)
            << padding;
    }
    // An ended process has no memory lines in its status, which reads as 0.
    fixture.status(21, "Name:\tzombie\nState:\tZ (zombie)\n");
    EXPECT_EQ(readPrivateBytes(fixture.view(), 21, MemoryFile::status), 0U);
    fixture.status(22, "RssAnon:\t8 kB\nVmSwap:\t2 kB");  // no final '\n'
    EXPECT_EQ(readPrivateBytes(fixture.view(), 22, MemoryFile::status), 10U * 1024U);
}

// Touches 16 MiB, then says so on the pipe whose write end it is given.
void* holdMemory(void* readyFd) {
    constexpr std::size_t size = 16U << 20U;
    auto* block = static_cast<volatile char*>(malloc(size));
    for (std::size_t i = 0; i < size; i += 4096) {
        // Writing to each 4096-byte step makes the pages resident, which malloc alone does not;
        // volatile keeps the compiler from dropping the writes.
        block[i] = 1;
    }
    const char byte = 1;
    (void)!write(*static_cast<int*>(readyFd), &byte, 1);
    // Keeps the thread, and with it the process and its memory, alive until the parent kills it.
    pause();
    return nullptr;
}

TEST(MemoryReads, ProcessWhoseMainThreadEndedStillReadsItsMemory) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        pthread_t thread;
        // The thread gets a pointer into the main thread's stack. That stays valid, because
        // SYS_exit ends only the calling thread and the process keeps its address space.
        pthread_create(&thread, nullptr, holdMemory, &ready[1]);
        // The main thread ends, without unwinding through the test framework; the process
        // lives on in its other thread.
        syscall(SYS_exit, 0);
    }
    // Without this close, a child that died early would leave the read below blocked, since the
    // parent itself would hold a write end.
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    // Wait until the main thread shows as ended.
    std::string state;
    // Waits at most 200 times 10 ms, about two seconds; the check on state further down fails if
    // that was not enough.
    for (int i = 0; i < 200 && state.find('Z') == std::string::npos; ++i) {
        usleep(10000);
        std::ifstream status("/proc/" + std::to_string(child) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("State:", 0) == 0) {
                state = line;
            }
        }
    }
    auto view = std::make_unique<ProcView>();
    ASSERT_TRUE(openProcView(*view, "/proc"));
    const auto id = static_cast<ProcessId>(child);
    // The status of the ended main thread has no memory lines, so a reader that took it as the
    // answer would give 0 although the other thread still holds 16 MiB.
    const std::uint64_t status = readPrivateBytes(*view, id, MemoryFile::status);
    const std::uint64_t statm = readPrivateBytes(*view, id, MemoryFile::statm);
    const std::uint64_t sampled = samplePrivateBytes(*view, id);
    // Sampled twice because the second read may go through a file kept open by the first, and must
    // give the memory too.
    const std::uint64_t again = samplePrivateBytes(*view, id);
    closeProcView(*view);
    // The child is killed and reaped before the figures are checked, so a wrong figure leaves no
    // process behind.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_NE(state.find('Z'), std::string::npos) << "main thread did not end: " << state;
    for (const std::uint64_t bytes : {status, statm, sampled, again}) {
        EXPECT_GE(bytes, 16U << 20U);
    }
}

TEST(MemoryReads, LiveNamesWithCommasQuotesSpacesAndNewlines) {
    // PR_SET_NAME keeps at most 15 bytes; the longest names here have 10, so none is cut.
    const char* const names[] = {"plain", "a,b", "say \"hi\"", "two words", "line\nbreak",
                                 "back\\slash"};
    auto view = std::make_unique<ProcView>();
    ASSERT_TRUE(openProcView(*view, "/proc"));
    for (const char* name : names) {
        int ready[2];
        ASSERT_EQ(pipe(ready), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The name is set before the byte goes down the pipe, so the parent cannot sample the
            // child under its inherited name.
            prctl(PR_SET_NAME, name, 0, 0, 0);
            (void)!write(ready[1], "n", 1);
            pause();
            _exit(0);
        }
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1);
        close(ready[0]);
        const auto id = static_cast<ProcessId>(child);
        beginWalk(*view);
        EXPECT_GT(samplePrivateBytes(*view, id), 0U);
        // Both answers are copied into strings, so the comparisons after the child's end do not
        // depend on the returned pointers.
        const std::string first = sampledNameOf(*view, id);
        const std::string second = sampledNameOf(*view, id);
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        EXPECT_EQ(first, name);
        EXPECT_EQ(second, name);
    }
    closeProcView(*view);
}

}  // namespace
