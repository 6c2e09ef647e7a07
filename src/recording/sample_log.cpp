// Formatting and writing the rows of the two CSV files.
#include "recording/sample_log.h"

#include <cstring>

#include "system/system.h"
#include "recording/text_escape.h"

namespace {

// Room that one process row may need: the times and numbers, and a name of processNameOf's
// longest (a Windows file name: 260 characters, 3 bytes each, every one a doubled quote at worst).
constexpr std::size_t rowRoom = 2048;

void appendTimeColumns(TextBuffer& out, RowTime time) {
    appendIsoTime(out, time.calendarMilliseconds);
    appendChar(out, ',');
    appendMillisecondsAsSeconds(out, time.elapsedMilliseconds);
    appendChar(out, ',');
}

void appendProcessRow(TextBuffer& out, RowTime time, std::uint32_t id, std::uint32_t parentId,
                      const char* name, std::uint64_t bytes) {
    appendTimeColumns(out, time);
    appendUnsigned(out, id);
    appendChar(out, ',');
    appendUnsigned(out, parentId);
    appendChar(out, ',');
    appendCsvField(out, name, std::strlen(name));
    appendChar(out, ',');
    appendUnsigned(out, bytes);
    appendChar(out, '\n');
}

}  // namespace

void appendSampleRow(TextBuffer& out, RowTime time, const FamilySample& sample) {
    appendTimeColumns(out, time);
    appendUnsigned(out, sample.total);
    appendChar(out, ',');
    appendUnsigned(out, sample.processCount);
    appendChar(out, '\n');
}

bool writeProcessRows(FileHandle file, TextBuffer& text, RowTime time,
                      const FamilySample& sample, const ProcessTable* table) {
    bool written = true;
    text.size = 0;
    text.overflowed = false;
    for (std::size_t i = 0; i < sample.listed; ++i) {
        const CountedProcess& process = sample.processes[i];
        if (text.capacity - text.size < rowRoom) {
            written = writeFile(file, text.data, text.size) && written;
            text.size = 0;
        }
        const char* name = table != nullptr ? trackedNameOf(*table, i) : nullptr;
        appendProcessRow(text, time, process.id, process.parentId,
                         name != nullptr ? name : (process.name != nullptr ? process.name : ""), process.privateBytes);
    }
    if (sample.unlistedCount > 0) {
        appendProcessRow(text, time, 0, 0, "(unlisted)", sample.unlistedBytes);
    }
    return writeFile(file, text.data, text.size) && written;
}
