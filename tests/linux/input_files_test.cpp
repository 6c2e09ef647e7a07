// The Linux layer's reading of a recording: folders refused, regular files read again from a
// place, pipes and standard input read once, and the spool that leaves no name behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "system/system.h"

namespace {

// Checks how the file layer opens, positions and reads a regular file, a pipe on standard input
// and a nameless spool, and how it refuses a folder. Each test works in a fresh folder from SetUp,
// and readAll drains a handle from its current position, so a seek before it decides what comes
// back. TMPDIR and descriptor 0 belong to the whole process, so tests that change them have them
// put back.
class InputFiles : public testing::Test {
protected:
    void SetUp() override {
        folder = testing::TempDir() + "quorvel-input-XXXXXX";
        // mkdtemp replaces the X's in place, so folder holds the real name from here on.
        ASSERT_NE(mkdtemp(folder.data()), nullptr);
        const char* old = std::getenv("TMPDIR");
        // The value is copied because a later setenv may invalidate getenv's pointer; the flag
        // tells an unset TMPDIR from an empty one.
        savedTemporary = old != nullptr ? old : "";
        hadTemporary = old != nullptr;
    }
    void TearDown() override {
        if (hadTemporary) {
            setenv("TMPDIR", savedTemporary.c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
        // Calls for things a test did not make just fail. The folder goes last, as rmdir needs it
        // empty.
        rmdir((folder + "/sub").c_str());
        unlink((folder + "/run.csv").c_str());
        rmdir(folder.c_str());
    }

    // The names in the test's folder, "." and ".." aside.
    int namesInFolder() const {
        int names = 0;
        DIR* directory = opendir(folder.c_str());
        for (dirent* entry; directory != nullptr && (entry = readdir(directory)) != nullptr;) {
            const std::string name = entry->d_name;
            names += name != "." && name != ".." ? 1 : 0;
        }
        if (directory != nullptr) {
            closedir(directory);
        }
        return names;
    }

    std::string folder;
    std::string savedTemporary;
    bool hadTemporary = false;
};

std::string readAll(FileHandle file) {
    std::string text;
    // Smaller than the texts read here, so the 11 bytes of run.csv need at least two chunks. An
    // error ends the loop just as the end of the file does.
    char buffer[7];
    for (std::int64_t read; (read = readFileChunk(file, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(read));
    }
    return text;
}

TEST_F(InputFiles, AFolderIsRefusedWithItsReadError) {
    ASSERT_EQ(mkdir((folder + "/sub").c_str(), 0700), 0);
    FileHandle file = 0;
    EXPECT_EQ(openFileForReading((folder + "/sub").c_str(), &file), EISDIR);
    EXPECT_EQ(file, 0);
    EXPECT_EQ(openFileForReading((folder + "/missing").c_str(), &file), ENOENT);
}

TEST_F(InputFiles, ARegularFileIsReadAgainFromWhereItsReadingBegan) {
    const std::string path = folder + "/run.csv";
    const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(out, 0);
    ASSERT_EQ(write(out, "header\nrow\n", 11), 11);
    close(out);
    FileHandle file = 0;
    ASSERT_EQ(openFileForReading(path.c_str(), &file), 0);
    EXPECT_GT(file, STDERR_FILENO);
    EXPECT_EQ(readPosition(file), 0);
    EXPECT_EQ(readAll(file), "header\nrow\n");
    EXPECT_EQ(readPosition(file), 11);
    // "header\n" takes 7 bytes, so offset 7 is the start of "row\n", and 7 + 4 gives the end
    // position 11 seen above.
    ASSERT_EQ(seekReadFile(file, 7), 0);
    EXPECT_EQ(readAll(file), "row\n");
    closeReadFile(file);
}

// A pipe cannot be read again: the layer says so, and its standard input is a handle of its own.
TEST_F(InputFiles, APipeAsStandardInputIsReadOnce) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const int savedInput = dup(STDIN_FILENO);
    ASSERT_GE(savedInput, 0);
    ASSERT_EQ(dup2(ends[0], STDIN_FILENO), STDIN_FILENO);
    close(ends[0]);
    ASSERT_EQ(write(ends[1], "piped\n", 6), 6);
    // With a write end still open, readAll would block after the six bytes instead of meeting the
    // end.
    close(ends[1]);
    FileHandle file = 0;
    const std::int32_t error = openStandardInput(&file);
    // Standard input is put back before error is checked, since a failed ASSERT leaves the test at
    // once.
    dup2(savedInput, STDIN_FILENO);
    close(savedInput);
    ASSERT_EQ(error, 0);
    EXPECT_GT(file, STDERR_FILENO);
    EXPECT_EQ(readPosition(file), -1);
    // The refused seek must take nothing from the pipe: all six bytes are still read afterwards.
    EXPECT_NE(seekReadFile(file, 0), 0);
    EXPECT_EQ(readAll(file), "piped\n");
    closeReadFile(file);
}

// The spool is made in TMPDIR, private, with no name left there, and reads back what was written.
TEST_F(InputFiles, TheSpoolKeepsItsBytesAndNoName) {
    setenv("TMPDIR", folder.c_str(), 1);
    FileHandle spool = 0;
    ASSERT_EQ(openSpoolFile(&spool), 0);
    EXPECT_GT(spool, STDERR_FILENO);
    EXPECT_EQ(namesInFolder(), 0);
    struct stat status {};
    ASSERT_EQ(fstat(static_cast<int>(spool), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600U);
    // A file without links lives only as long as a descriptor holds it, so closing the handle is
    // all the cleanup it needs.
    EXPECT_EQ(status.st_nlink, 0U) << "a name is left";
    std::string written;
    // The rows come to 60 + 630 + 7200 = 7890 bytes, far more than one chunk of readAll.
    for (int i = 0; i < 1000; ++i) {
        written += "row " + std::to_string(i) + "\n";
    }
    ASSERT_EQ(writeSpoolFile(spool, written.data(), written.size()), 0);
    ASSERT_EQ(seekReadFile(spool, 0), 0);
    EXPECT_EQ(readAll(spool), written);
    closeReadFile(spool);

    setenv("TMPDIR", (folder + "/missing").c_str(), 1);
    // A TMPDIR that does not exist is reported as an error; the spool is not made in some other
    // folder instead.
    EXPECT_EQ(openSpoolFile(&spool), ENOENT);
}

}  // namespace
