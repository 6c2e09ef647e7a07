// Opening the recordings' files: every check before any file is emptied.
#include "command_line/file_checks.h"

#include "outputs/output_table.h"
#include "text/messages.h"

namespace {

// Opens one file; false (said) when it cannot be used.
bool openOne(RecordingFile& file, bool replaced) {
    const std::int32_t error =
        replaced ? openReplaced(file.path, &file.written) : openRows(file.path, &file.written);
    if (error != 0) {
        printFileError(file.option, ": cannot create", file.path, error);
        return false;
    }
    if (replaced && file.written.kind != FileKind::regular) {
        // Its whole content is replaced at every sample: a device or a FIFO would get a stream
        // of documents, and replacing the node itself would destroy it.
        printText("ERROR: ");
        printText(file.option);
        printText(": \"");
        printArgument(file.path);
        printText("\" is not a regular file\n");
        return false;
    }
    if (isStandardOutput(file.written)) {
        // The samples and the rows would overwrite each other at their own offsets.
        printText("ERROR: ");
        printText(file.option);
        printText(" names the file of standard output\n");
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

namespace {

// The outputs named, in command-line order (a stable insertion sort of a few).
std::size_t namedInOrder(const RunSettings& settings, int argumentCount, ArgChar* const* arguments,
                         std::size_t* order) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < outputTypeCount; ++i) {
        if (settings.outputPaths[i] == nullptr) {
            continue;
        }
        std::size_t k = count++;
        const int position = positionOf(settings.outputPaths[i], argumentCount, arguments);
        for (; k > 0 &&
               position < positionOf(settings.outputPaths[order[k - 1]], argumentCount, arguments);
             --k) {
            order[k] = order[k - 1];
        }
        order[k] = i;
    }
    return count;
}

// Whether the file just opened is one an earlier option or the replayed input names (said).
bool namedTwice(const RecordingFiles& files, const std::size_t* order, std::size_t n,
                FileHandle replayed) {
    const RecordingFile& file = files.file[order[n]];
    if (replayed != 0 && isFileRead(file.written, replayed)) {
        printText("ERROR: --from and ");
        printText(file.option);
        printText(" name the same file\n");
        return true;
    }
    for (std::size_t m = 0; m < n; ++m) {
        const RecordingFile& earlier = files.file[order[m]];
        if (sameWrittenFile(earlier.written, file.written)) {
            printText("ERROR: ");
            printText(earlier.option);
            printText(" and ");
            printText(file.option);
            printText(" name the same file\n");
            return true;
        }
    }
    return false;
}

// Empties the rows files, once every file has passed its checks.
bool emptyRowsFiles(RecordingFiles& files) {
    for (std::size_t i = 0; i < outputTypeCount; ++i) {
        RecordingFile& file = files.file[i];
        if (file.path == nullptr || outputTypes[i].fileKind != OutputFileKind::rows) {
            continue;
        }
        const std::int32_t error = emptyRows(file.written);
        if (error != 0) {
            printFileError(file.option, ": cannot empty", file.path, error);
            return false;
        }
    }
    return true;
}

}  // namespace

Status openRecordingFiles(const RunSettings& settings, RecordingFiles& files, int argumentCount,
                          ArgChar* const* arguments, FileHandle replayed) {
    std::size_t order[outputCapacity];
    const std::size_t count = namedInOrder(settings, argumentCount, arguments, order);
    for (std::size_t i = 0; i < outputTypeCount; ++i) {
        files.file[i].option = outputTypes[i].option;
    }
    // The recording a replay reads, held open so that no output can name it and empty it.
    const bool opened = replayed == 0 && settings.replayPath != nullptr &&
                        openFileForReading(settings.replayPath, &replayed) == 0;
    bool good = true;
    for (std::size_t n = 0; n < count && good; ++n) {
        RecordingFile& file = files.file[order[n]];
        file.path = settings.outputPaths[order[n]];
        good = openOne(file, outputTypes[order[n]].fileKind == OutputFileKind::document) &&
               !namedTwice(files, order, n, replayed);
    }
    good = good && emptyRowsFiles(files);
    if (opened) {
        closeReadFile(replayed);
    }
    if (!good) {
        closeRecordingFiles(files);
        return E_FAIL;
    }
    return S_OK;
}
