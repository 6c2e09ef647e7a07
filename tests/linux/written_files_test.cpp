// The Linux layer's recording files under attack and failure: planted links, special files,
// pipes whose reader left, a full disk, folders that refuse or move.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "system/system.h"

namespace {

constexpr uid_t nobody = 65534;

std::string contentOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Runs action in a child process as the user nobody; its exit status (the action's result).
template <typename Action>
int asNobody(Action action) {
    const pid_t child = fork();
    if (child == 0) {
        _exit(setgid(nobody) == 0 && setuid(nobody) == 0 ? action() : 99);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class WrittenFiles : public testing::Test {
protected:
    void SetUp() override {
        folder = testing::TempDir() + "quorvel-written-XXXXXX";
        ASSERT_NE(mkdtemp(folder.data()), nullptr);
    }
    void TearDown() override { std::system(("rm -rf '" + folder + "'").c_str()); }
    std::string path(const std::string& name) const { return folder + "/" + name; }

    // Names in a folder besides . and .., sorted, each followed by a space.
    static std::string listing(const std::string& where) {
        std::set<std::string> names;
        DIR* directory = opendir(where.c_str());
        for (dirent* entry; directory != nullptr && (entry = readdir(directory)) != nullptr;) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") {
                names.insert(name);
            }
        }
        if (directory != nullptr) {
            closedir(directory);
        }
        std::string text;
        for (const std::string& name : names) {
            text += name + " ";
        }
        return text;
    }
    std::string folder;
};

// What both layers promise of these files is in tests/contract/written_files_contract_test.cpp;
// here, what only Linux has: held folders, links, modes and owners, FIFOs, pipes, mounts.

// A replaced file is held by its folder, not its path: a rename of the folder during the run
// moves where the next replacement lands, and nothing is made under the old name.
TEST_F(WrittenFiles, AReplacementFollowsTheFolderWhenItMoves) {
    WrittenFile summary;
    ASSERT_EQ(openReplaced(path("summary.json").c_str(), &summary), 0);
    ASSERT_EQ(replaceWhole(summary, "{\"a\": 1}\n", 9), 0);
    ASSERT_EQ(rename(folder.c_str(), (folder + "-moved").c_str()), 0);
    mkdir(folder.c_str(), 0700);
    EXPECT_EQ(replaceWhole(summary, "{\"a\": 2}\n", 9), 0);
    EXPECT_EQ(contentOf(folder + "-moved/summary.json"), "{\"a\": 2}\n")
        << "the held folder, wherever it went";
    EXPECT_EQ(listing(folder + "-moved"), "summary.json ") << "no temporary file left beside it";
    EXPECT_EQ(listing(folder), "") << "nothing made under the old name";
    closeWritten(summary);
    std::system(("rm -rf '" + folder + "-moved'").c_str());
}

TEST_F(WrittenFiles, AReplacementKeepsThePermissions) {
    const std::string name = path("summary.json");
    writeText(name, "old");
    chmod(name.c_str(), 0640);
    WrittenFile summary;
    ASSERT_EQ(openReplaced(name.c_str(), &summary), 0);
    ASSERT_EQ(replaceWhole(summary, "new", 3), 0);
    EXPECT_EQ(contentOf(name), "new");
    struct stat status {};
    ASSERT_EQ(stat(name.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640U);
    closeWritten(summary);
}

TEST_F(WrittenFiles, AUsersOwnLinkIsFollowedToItsTarget) {
    mkdir(path("real").c_str(), 0700);
    writeText(path("real/summary.json"), "old");
    ASSERT_EQ(symlink("real/summary.json", path("link.json").c_str()), 0);
    WrittenFile summary;
    ASSERT_EQ(openReplaced(path("link.json").c_str(), &summary), 0);
    ASSERT_EQ(replaceWhole(summary, "new", 3), 0);
    EXPECT_EQ(contentOf(path("real/summary.json")), "new");
    struct stat status {};
    ASSERT_EQ(lstat(path("link.json").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode)) << "the link stays a link";
    closeWritten(summary);

    WrittenFile rows;
    ASSERT_EQ(openRows(path("link.json").c_str(), &rows), 0);
    EXPECT_EQ(contentOf(path("real/summary.json")), "new") << "opening rows empties nothing";
    ASSERT_EQ(emptyRows(rows), 0);
    ASSERT_EQ(writeRows(rows, "a,b\n", 4), 0);
    EXPECT_EQ(contentOf(path("real/summary.json")), "a,b\n");
    closeWritten(rows);
}

TEST_F(WrittenFiles, LinksPlantedByAnotherUserInASharedFolderRedirectNothing) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "planting links as another user needs root";
    }
    // A root-only file in a 0700 folder, and a shared sticky folder where nobody plants links at
    // the names a root-run tool writes: the file itself, and the temporary names of old.
    mkdir(path("private").c_str(), 0700);
    const std::string secret = path("private/secret");
    writeText(secret, "root's own");
    const std::string shared = path("shared");
    mkdir(shared.c_str(), 0777);
    chmod(shared.c_str(), 01777);
    chmod(folder.c_str(), 0755);
    const std::string pid = std::to_string(getpid());
    const int planted = asNobody([&] {
        for (const std::string& name :
             std::vector<std::string>{"summary.json", "summary.json." + pid + ".tmp", "rows.csv",
                                      "plot.svg." + pid + ".tmp"}) {
            if (symlink(secret.c_str(), (shared + "/" + name).c_str()) != 0) {
                return 1;
            }
        }
        return 0;
    });
    ASSERT_EQ(planted, 0);
    WrittenFile summary;
    EXPECT_EQ(openReplaced((shared + "/summary.json").c_str(), &summary), EACCES);
    WrittenFile rows;
    EXPECT_EQ(openRows((shared + "/rows.csv").c_str(), &rows), EACCES);
    WrittenFile plot;
    ASSERT_EQ(openReplaced((shared + "/plot.svg").c_str(), &plot), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(replaceWhole(plot, "<svg/>", 6), 0);
    }
    closeWritten(plot);
    EXPECT_EQ(contentOf(secret), "root's own");
    struct stat status {};
    ASSERT_EQ(lstat((shared + "/plot.svg." + pid + ".tmp").c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
}

// Sets the kernel's protected_symlinks for a while: at 0 the kernel follows any link, and only
// the tool's own walk stands between a planted link and root's files. Tests that change it take
// turns through a lock (the end-to-end test takes it too), so each puts back what it found.
class KernelLinkRule {
public:
    explicit KernelLinkRule(const char* value)
        : lock(open("/tmp/quorvel-protected-symlinks.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        flock(lock, LOCK_EX);
        saved = contentOf(file);
        writeText(file, value);
    }
    ~KernelLinkRule() {
        writeText(file, saved);
        close(lock);
    }
    KernelLinkRule(const KernelLinkRule&) = delete;
    KernelLinkRule& operator=(const KernelLinkRule&) = delete;

private:
    const char* file = "/proc/sys/fs/protected_symlinks";
    int lock;
    std::string saved;
};

TEST_F(WrittenFiles, AFolderLinkPlantedAnywhereOnThePathRedirectsNothing) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "planting links as another user needs root";
    }
    const KernelLinkRule rule("0");
    ASSERT_EQ(contentOf("/proc/sys/fs/protected_symlinks"), "0\n");
    // A root-only folder, a shared sticky folder where nobody links to it, and one owned by
    // nobody, where its owner's links are the folder's own.
    chmod(folder.c_str(), 0755);
    mkdir(path("victim").c_str(), 0700);
    mkdir(path("victim/sub").c_str(), 0700);
    mkdir(path("shared").c_str(), 0777);
    chmod(path("shared").c_str(), 01777);
    mkdir(path("nobodys").c_str(), 0777);
    chown(path("nobodys").c_str(), nobody, nobody);
    chmod(path("nobodys").c_str(), 01777);
    mkdir(path("mine").c_str(), 0755);
    const std::string victim = path("victim");
    const std::string shared = path("shared");
    const std::string nobodys = path("nobodys");
    ASSERT_EQ(asNobody([&] {
                  return symlink(victim.c_str(), (shared + "/d").c_str()) == 0 &&
                                 symlink((shared + "/d").c_str(), (shared + "/chain").c_str()) ==
                                     0 &&
                                 symlink(victim.c_str(), (nobodys + "/d").c_str()) == 0
                             ? 0
                             : 1;
              }),
              0);
    // Root's own links: one into the shared folder's planted link, one beside it to the victim.
    ASSERT_EQ(symlink((shared + "/d").c_str(), path("mine/through").c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), (shared + "/own").c_str()), 0);
    // Each path, the error of opening it, and what the victim's folders then hold.
    const struct {
        std::string path;
        std::int32_t error;
        const char* victimHolds;
        const char* subHolds;
    } cases[] = {
        {shared + "/d/x", EACCES, "sub ", ""},         // the planted link as a folder
        {shared + "/d/sub/x", EACCES, "sub ", ""},     // and deeper
        {shared + "/./d/x", EACCES, "sub ", ""},       // however the path is written
        {shared + "/chain/x", EACCES, "sub ", ""},     // a planted link to a planted link
        {path("mine/through/x"), EACCES, "sub ", ""},  // reached through root's own link
        {shared + "/own/x", 0, "sub x ", ""},          // root's own link is followed
        {nobodys + "/d/sub/x", 0, "sub ", "x "},       // so is the folder owner's
    };
    for (const auto& c : cases) {
        for (const bool replaced : {false, true}) {
            WrittenFile file;
            const std::int32_t error =
                replaced ? openReplaced(c.path.c_str(), &file) : openRows(c.path.c_str(), &file);
            EXPECT_EQ(error, c.error) << c.path << (replaced ? " replaced" : " rows");
            closeWritten(file);
        }
        EXPECT_EQ(listing(victim), c.victimHolds) << c.path;
        EXPECT_EQ(listing(victim + "/sub"), c.subHolds) << c.path;
        unlink((victim + "/x").c_str());
        unlink((victim + "/sub/x").c_str());
    }
}

TEST_F(WrittenFiles, SpecialFilesAreNeverReplaced) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    std::vector<std::string> specials = {path("fifo")};
    if (geteuid() == 0) {
        // A private null device, so that a fault cannot harm the system's own.
        ASSERT_EQ(mknod(path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        specials.push_back(path("null"));
    }
    for (const std::string& special : specials) {
        WrittenFile summary;
        ASSERT_EQ(openReplaced(special.c_str(), &summary), 0) << special;
        EXPECT_EQ(summary.kind, FileKind::stream) << special;
        EXPECT_EQ(replaceWhole(summary, "{}", 2), EBADF) << special;
        struct stat status {};
        ASSERT_EQ(lstat(special.c_str(), &status), 0);
        EXPECT_FALSE(S_ISREG(status.st_mode)) << special << " is still what it was";
    }
}

TEST_F(WrittenFiles, AFifoWithoutAReaderFailsAtOnceAndALeavingReaderIsAFailedWrite) {
    ASSERT_EQ(mkfifo(path("fifo").c_str(), 0600), 0);
    WrittenFile rows;
    EXPECT_EQ(openRows(path("fifo").c_str(), &rows), ENXIO) << "no reader: no wait for ever";
    const int reader = open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_EQ(openRows(path("fifo").c_str(), &rows), 0);
    EXPECT_EQ(rows.kind, FileKind::stream);
    EXPECT_EQ(writeRows(rows, "a,b\n", 4), 0);
    close(reader);
    // SIGPIPE at its default would end this test process here.
    EXPECT_EQ(writeRows(rows, "c,d\n", 4), EPIPE);
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0) << "no signal left pending";
    closeWritten(rows);
}

TEST_F(WrittenFiles, AFullDiskCutsBackToTheLastWholeRowAndAReplacementFailsWhole) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "mounting a small file system needs root";
    }
    const std::string disk = path("disk");
    mkdir(disk.c_str(), 0700);
    ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k"), 0);
    WrittenFile rows;
    WrittenFile summary;
    ASSERT_EQ(openRows((disk + "/rows.csv").c_str(), &rows), 0);
    ASSERT_EQ(openReplaced((disk + "/summary.json").c_str(), &summary), 0);
    ASSERT_EQ(replaceWhole(summary, "{\"samples\": 0}\n", 15), 0);
    const std::string row = "2026-12-14T03:00:00.000Z,12345,1234567890,3,0.25,4096\n";
    writeText(disk + "/filler", std::string(40 * 1024, 'x'));
    std::int32_t error = 0;
    int written = 0;
    while ((error = writeRows(rows, row.data(), row.size())) == 0) {
        ++written;
    }
    EXPECT_EQ(error, ENOSPC);
    EXPECT_EQ(contentOf(disk + "/rows.csv").size(), row.size() * written) << "no part of a row";
    EXPECT_EQ(replaceWhole(summary, std::string(30000, ' ').data(), 30000), ENOSPC);
    EXPECT_EQ(contentOf(disk + "/summary.json"), "{\"samples\": 0}\n") << "the old one whole";
    EXPECT_EQ(listing(disk), "filler rows.csv summary.json ");
    unlink((disk + "/filler").c_str());
    EXPECT_EQ(writeRows(rows, row.data(), row.size()), 0);
    EXPECT_EQ(contentOf(disk + "/rows.csv").size(), row.size() * (written + 1));
    closeWritten(rows);
    closeWritten(summary);
    umount(disk.c_str());
}

TEST_F(WrittenFiles, AWritableFileInAFolderThatRefusesNewFilesIsRefused) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to act as another user";
    }
    chmod(folder.c_str(), 0755);
    writeText(path("summary.json"), "old");
    chmod(path("summary.json").c_str(), 0666);
    const std::string name = path("summary.json");
    const int error = asNobody([&] {
        WrittenFile summary;
        return openReplaced(name.c_str(), &summary);
    });
    EXPECT_EQ(error, EACCES);
    EXPECT_EQ(contentOf(name), "old");
}

// A pipe has no path: /proc/self/fd/N, and /dev/fd/N which leads there, are links whose text
// (pipe:[N]) names nothing. Rows are written into the pipe in place; a summary is refused as a
// stream, and standard output named so is still known for what it is.
TEST_F(WrittenFiles, APipeReachedThroughItsDescriptorIsWrittenInPlace) {
    for (const std::string prefix : {"/proc/self/fd/", "/dev/fd/"}) {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        const std::string name = prefix + std::to_string(ends[1]);
        WrittenFile rows;
        ASSERT_EQ(openRows(name.c_str(), &rows), 0) << name;
        EXPECT_EQ(rows.kind, FileKind::stream) << name;
        EXPECT_EQ(emptyRows(rows), 0) << name;
        EXPECT_EQ(writeRows(rows, "a,b\n", 4), 0) << name;
        closeWritten(rows);
        close(ends[1]);
        char received[16] = {};
        EXPECT_EQ(read(ends[0], received, sizeof received), 4) << name;
        EXPECT_STREQ(received, "a,b\n") << name;
        close(ends[0]);
    }
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string name = "/dev/fd/" + std::to_string(ends[1]);
    WrittenFile summary;
    ASSERT_EQ(openReplaced(name.c_str(), &summary), 0);
    EXPECT_EQ(summary.kind, FileKind::stream) << "the scan refuses it as no regular file";
    const int saved = dup(STDOUT_FILENO);
    dup2(ends[1], STDOUT_FILENO);
    WrittenFile rows;
    const std::int32_t opened = openRows("/dev/stdout", &rows);
    const bool same = opened == 0 && isStandardOutput(rows);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    EXPECT_EQ(opened, 0);
    EXPECT_TRUE(same) << "the pipe standard output goes to";
    closeWritten(rows);
    close(ends[0]);
    close(ends[1]);
}

TEST_F(WrittenFiles, StandardOutputRedirectedToAFileIsKnown) {
    WrittenFile rows;
    ASSERT_EQ(openRows(path("x.csv").c_str(), &rows), 0);
    const int saved = dup(STDOUT_FILENO);
    const int redirected = open(path("x.csv").c_str(), O_WRONLY);
    dup2(redirected, STDOUT_FILENO);
    const bool same = isStandardOutput(rows);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(redirected);
    EXPECT_TRUE(same);
    closeWritten(rows);
}

}  // namespace
