// The parsers of /proc texts: status, statm, stat, children lists, comm, swaps and loadavg.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "system/linux/proc/proc_text.h"

namespace {

// Feeds fixed strings to the /proc text parsers, so no live process is needed. The parsers take a
// text by its bounds, not by a terminator, and those that can refuse a text say so in their return
// value; the tests compare an output only after a success. Several tests walk a table of cases and
// print the input text on failure, while id lists are gathered through a callback and its context
// pointer.
TEST(ProcText, PrivateBytesAreAnonymousPlusSwap) {
    const std::string status =
        "Name:\tbash\nVmRSS:\t    4088 kB\nRssAnon:\t     952 kB\nRssFile:\t    3136 kB\n"
        "VmSwap:\t      48 kB\n";
    std::uint64_t bytes = 0;
    ASSERT_TRUE(parsePrivateBytes(status.data(), status.size(), &bytes));
    // 952 + 48 is 1000 kB, or 1024000 bytes; VmRSS and RssFile stand in the text but must not be
    // counted.
    EXPECT_EQ(bytes, (952U + 48U) * 1024U);

    const std::string zombie = "Name:\tdefunct\nState:\tZ (zombie)\nThreads:\t1\n";
    // A zombie's status has no memory lines, and the refusal keeps that apart from a real figure
    // of zero.
    EXPECT_FALSE(parsePrivateBytes(zombie.data(), zombie.size(), &bytes));

    // A line that only starts like a field is not that field.
    const std::string lookalike = "RssAnonymous:\t5 kB\nRssAnon:\t7 kB\n";
    ASSERT_TRUE(parsePrivateBytes(lookalike.data(), lookalike.size(), &bytes));
    // There is no VmSwap line here, and its absence counts as zero rather than as a failure.
    EXPECT_EQ(bytes, 7U * 1024U);

    // Above 4 GiB in one process.
    const std::string large = "RssAnon:\t8388608 kB\nVmSwap:\t1 kB\n";
    ASSERT_TRUE(parsePrivateBytes(large.data(), large.size(), &bytes));
    // 8388608 kB is 8 GiB; in 32 bits that product would wrap to 0 and leave only the 1024 bytes
    // of swap.
    EXPECT_EQ(bytes, 8589934592ULL + 1024U);
}

TEST(ProcText, StatusNameIsReadAsCommShowsIt) {
    const struct {
        std::string line;
        std::string name;
    } cases[] = {
        {"Name:\tbash", "bash"},
        {"Name:\ta, \"b\" c", "a, \"b\" c"},
        {"Name:\tone\\ntwo", "one\ntwo"},  // the kernel escapes a newline in status
        {"Name:\tback\\\\slash", "back\\slash"},
        {"Name:\t123456789012345", "123456789012345"},
    };
    for (const auto& c : cases) {
        // A fresh StatusLines for each case, so nameSeen cannot be left over from the one before.
        StatusLines lines;
        takeStatusLine(lines, c.line.data(), c.line.data() + c.line.size());
        EXPECT_TRUE(lines.nameSeen) << c.line;
        EXPECT_EQ(std::string(lines.name), c.name) << c.line;
    }
}

TEST(ProcText, StatmGivesResidentLessShared) {
    // The second field less the third, in pages: 700 - 300 = 400, times the page size of 4096
    // passed below. A resident count of 0 means no memory to report, but 5 - 5 is a valid figure
    // of 0 bytes.
    const struct {
        std::string text;
        bool parses;
        bool hasMemory;
        std::uint64_t bytes;
    } cases[] = {
        {"2345 700 300 50 0 400 0\n", true, true, 400U * 4096U},
        {"0 0 0 0 0 0 0\n", true, false, 0},  // a zombie or a kernel thread: no memory
        {"10 5 5 1 0 5 0\n", true, true, 0},  // all resident pages shared
        {"2147483648 2147483648 0 1 0 0 0\n", true, true, 2147483648ULL * 4096U},
        {"12 4", false, false, 0},
        {"", false, false, 0},
    };
    for (const auto& c : cases) {
        StatmFigures figures{};
        ASSERT_EQ(parseStatm(c.text.data(), c.text.size(), &figures), c.parses) << c.text;
        if (!c.parses) {
            continue;
        }
        std::uint64_t bytes = 0;
        EXPECT_EQ(privateBytesOfStatm(figures, 4096, &bytes), c.hasMemory) << c.text;
        if (c.hasMemory) {
            EXPECT_EQ(bytes, c.bytes) << c.text;
        }
    }
}

TEST(ProcText, ParentIdIsReadAfterTheLastParenthesis) {
    // A name may hold spaces and parentheses. In "123 (a) b) S 789", counting from the first
    // closing one would take "b)" for the state and S for the parent; from the last one, the state
    // is S and the parent 789.
    const struct {
        std::string stat;
        bool ok;
        ProcessId parent;
    } cases[] = {
        {"123 (bash) S 456 123 123 0 -1", true, 456},
        {"123 (a) b) S 789 1 1", true, 789},
        {"123 (x (y) ) z) R 42 1 1", true, 42},
        {"123 (sp ace) Z 1 0 0", true, 1},
        {"123 (no close S 5", false, 0},
        {"123 (cut) S", false, 0},
    };
    for (const auto& c : cases) {
        ProcessId parent = 0;
        EXPECT_EQ(parseParentId(c.stat.data(), c.stat.size(), &parent), c.ok) << c.stat;
        if (c.ok) {
            EXPECT_EQ(parent, c.parent) << c.stat;
        }
    }
}

TEST(ProcText, RunningOnIsTheStateAndTheExitingFlag) {
    // Either sign is enough to say no. 4194564 is 4194560 + 4, the exiting bit, in a process still
    // in state S; the X case has flags of 0, so its state alone decides. The last text ends before
    // the flags and is refused.
    const struct {
        std::string stat;
        bool parses;
        bool runningOn;
    } cases[] = {
        {"12 (sh) S 1 12 12 34816 -1 4194560 100 0", true, true},
        {"12 (a) b) R 1 12 12 0 -1 4194304 1", true, true},
        {"12 (sh) S 1 12 12 34816 -1 4194564 100 0", true, false},  // PF_EXITING set
        {"12 (sh) Z 1 12 12 0 -1 4227084 0 0", true, false},
        {"12 (sh) X 1 12 12 0 -1 0 0 0", true, false},
        {"12 (sh) S 1 12 12 0", false, false},
    };
    for (const auto& c : cases) {
        bool runningOn = false;
        ASSERT_EQ(parseRunningOn(c.stat.data(), c.stat.size(), &runningOn), c.parses) << c.stat;
        if (c.parses) {
            EXPECT_EQ(runningOn, c.runningOn) << c.stat;
        }
    }
}

TEST(ProcText, IdListsParse) {
    std::vector<ProcessId> ids;
    // The lambda captures nothing, so it can serve as a plain function pointer; the vector reaches
    // it through context.
    const auto collect = [](void* context, ProcessId id) {
        static_cast<std::vector<ProcessId>*>(context)->push_back(id);
    };
    const std::string list = "12 345 6 ";
    parseIdList(list.data(), list.size(), collect, &ids);
    EXPECT_EQ(ids, (std::vector<ProcessId>{12, 345, 6}));
    ids.clear();
    parseIdList("", 0, collect, &ids);
    EXPECT_TRUE(ids.empty());
    const std::string overlong = "99999999999999 7";
    parseIdList(overlong.data(), overlong.size(), collect, &ids);
    // The overlong id is dropped whole, not cut or wrapped into some other id, and the list is
    // read on to 7.
    EXPECT_EQ(ids, std::vector<ProcessId>{7});
}

TEST(ProcText, CommandNamesSwapsAndThreadTotals) {
    char name[16];
    const std::string comm = "a\nb, \"c\"\n";  // a name may hold a newline of its own
    parseCommandName(comm.data(), comm.size(), name, sizeof name);
    EXPECT_EQ(std::string(name), "a\nb, \"c\"");
    // The buffer still holds the name from above, so this shows that an empty text clears it.
    parseCommandName("", 0, name, sizeof name);
    EXPECT_EQ(std::string(name), "");
    const std::string longer = "0123456789abcdefghij\n";
    parseCommandName(longer.data(), longer.size(), name, sizeof name);
    // Twenty characters are cut to 15, which leaves the last of the 16 bytes for the terminator.
    EXPECT_EQ(std::string(name), "0123456789abcde");

    const std::string heading = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";
    // The heading is there even without swap, so only a line after it counts as an area.
    EXPECT_FALSE(swapsListAnArea(heading.data(), heading.size()));
    const std::string area = heading + "/swapfile  file  1048572  0  -2\n";
    EXPECT_TRUE(swapsListAnArea(area.data(), area.size()));
    EXPECT_FALSE(swapsListAnArea("", 0));

    std::uint64_t threads = 0;
    const std::string loadavg = "0.52 0.58 0.59 3/1234 56789\n";
    ASSERT_TRUE(parseThreadTotal(loadavg.data(), loadavg.size(), &threads));
    // The total stands after the slash in 3/1234; the 3 before it is the number of runnable
    // threads.
    EXPECT_EQ(threads, 1234U);
    EXPECT_FALSE(parseThreadTotal("0.1 0.2", 7, &threads));
}

}  // namespace
