// Opening the recordings' files: every check before any file is emptied.
#include "command_line/file_checks.h"

#include <charconv>
#include <cstring>
#include <utility>

namespace {

void print(const char* text) { writeOutput(text, std::strlen(text)); }

void printCode(std::int32_t error) {
    char code[16];
    const char* end = std::to_chars(code, code + sizeof code, error).ptr;
    writeOutput(code, static_cast<std::size_t>(end - code));
}

// Opens one file; false (said) when it cannot be used.
bool openOne(RecordingFile& file, bool replaced) {
    const std::int32_t error =
        replaced ? openReplaced(file.path, &file.written) : openRows(file.path, &file.written);
    if (error != 0) {
        print("ERROR: ");
        print(file.option);
        print(": cannot create \"");
        writeArgument(file.path);
        print("\" (");
        printCode(error);
        print(")\n");
        return false;
    }
    if (replaced && file.written.kind != FileKind::regular) {
        // Its whole content is replaced at every sample: a device or a FIFO would get a stream
        // of documents, and replacing the node itself would destroy it.
        print("ERROR: ");
        print(file.option);
        print(": \"");
        writeArgument(file.path);
        print("\" is not a regular file\n");
        return false;
    }
    if (isStandardOutput(file.written)) {
        // The samples and the rows would overwrite each other at their own offsets.
        print("ERROR: ");
        print(file.option);
        print(" names the file of standard output\n");
        return false;
    }
    return true;
}

// Where path lies among the arguments; past them all when it is not one of them.
int positionOf(const ArgChar* path, int argumentCount, ArgChar* const* arguments) {
    for (int i = 0; i < argumentCount; ++i) {
        if (arguments[i] == path) {
            return i;
        }
    }
    return argumentCount;
}

}  // namespace

Status openRecordingFiles(const RunSettings& settings, RecordingFiles& files, int argumentCount,
                          ArgChar* const* arguments, FileHandle replayed) {
    RecordingFile* const all[] = {&files.csv, &files.processCsv, &files.summary, &files.plot,
                                  &files.prometheus};
    const ArgChar* const paths[] = {settings.csvPath, settings.processCsvPath, settings.summaryPath,
                                    settings.plotPath, settings.prometheusPath};
    constexpr bool replaced[] = {false, false, true, true, true};
    constexpr std::size_t count = sizeof paths / sizeof paths[0];
    // The options in command-line order (a stable sort of five).
    std::size_t order[] = {0, 1, 2, 3, 4};
    for (std::size_t i = 1; i < count; ++i) {
        for (std::size_t k = i;
             k > 0 && positionOf(paths[order[k]], argumentCount, arguments) <
                          positionOf(paths[order[k - 1]], argumentCount, arguments);
             --k) {
            std::swap(order[k], order[k - 1]);
        }
    }
    // The recording a replay reads, held open so that no output can name it and empty it.
    const bool opened = replayed == 0 && settings.replayPath != nullptr &&
                        openFileForReading(settings.replayPath, &replayed) == 0;
    bool good = true;
    for (std::size_t n = 0; n < count && good; ++n) {
        const std::size_t i = order[n];
        all[i]->path = paths[i];
        if (paths[i] == nullptr) {
            continue;
        }
        good = openOne(*all[i], replaced[i]);
        if (good && replayed != 0 && isFileRead(all[i]->written, replayed)) {
            print("ERROR: --from and ");
            print(all[i]->option);
            print(" name the same file\n");
            good = false;
        }
        for (std::size_t m = 0; m < n && good; ++m) {
            const RecordingFile& earlier = *all[order[m]];
            if (earlier.path != nullptr && sameWrittenFile(earlier.written, all[i]->written)) {
                print("ERROR: ");
                print(earlier.option);
                print(" and ");
                print(all[i]->option);
                print(" name the same file\n");
                good = false;
            }
        }
    }
    for (std::size_t i = 0; i < 2 && good; ++i) {
        const std::int32_t error = all[i]->path != nullptr ? emptyRows(all[i]->written) : 0;
        if (error != 0) {
            print("ERROR: ");
            print(all[i]->option);
            print(": cannot empty \"");
            writeArgument(all[i]->path);
            print("\" (");
            printCode(error);
            print(")\n");
            good = false;
        }
    }
    if (opened) {
        closeReadFile(replayed);
    }
    if (!good) {
        closeRecordingFiles(files);
        return E_FAIL;
    }
    return S_OK;
}
