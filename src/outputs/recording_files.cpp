// What the writes of a run's recording files did, and the one line that says a failure.
#include "outputs/recording_files.h"

#include "text/messages.h"
#include "text/text_buffer.h"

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
    char storage[64];
    TextBuffer line{storage, sizeof storage, 0, false};
    appendText(line, "ERROR: ");
    appendText(line, file.option);
    appendText(line, ": write failed (");
    appendSigned(line, error);
    appendText(line, ")\n");
    printText(line);
}

void closeRecordingFiles(RecordingFiles& files) {
    for (RecordingFile& file : files.file) {
        closeWritten(file.written);
    }
}
