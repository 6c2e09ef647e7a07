// What the writes of a run's recording files did, and the one line that says a failure.
#include "outputs/recording_files.h"

#include <charconv>
#include <cstring>

namespace {

char* appendText(char* out, const char* text) {
    while (*text != '\0') {
        *out++ = *text++;
    }
    return out;
}

}  // namespace

void noteWrite(RecordingFiles& files, RecordingFile& file, std::int32_t error) {
    file.failing = error != 0;
    if (error == 0) {
        return;
    }
    files.failed = true;
    if (file.reported) {
        return;
    }
    file.reported = true;
    // One write, so that the line is never split by a sample's line.
    char line[64];
    char* end = appendText(line, "ERROR: ");
    end = appendText(end, file.option);
    end = appendText(end, ": write failed (");
    end = std::to_chars(end, end + 12, error).ptr;
    end = appendText(end, ")\n");
    writeOutput(line, static_cast<std::size_t>(end - line));
}

void closeRecordingFiles(RecordingFiles& files) {
    for (RecordingFile& file : files.file) {
        closeWritten(file.written);
    }
}
