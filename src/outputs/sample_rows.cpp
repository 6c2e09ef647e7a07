// Formatting and writing the rows of the two CSV files.
#include "outputs/sample_rows.h"

#include <cstring>

#include "system/system.h"
#include "text/text_escape.h"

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
                      const char* name, std::uint64_t bytes, std::int32_t unreadable) {
    appendTimeColumns(out, time);
    appendUnsigned(out, id);
    appendChar(out, ',');
    appendUnsigned(out, parentId);
    appendChar(out, ',');
    appendCsvField(out, name, std::strlen(name));
    appendChar(out, ',');
    if (unreadable == 0) {
        appendUnsigned(out, bytes);
        appendChar(out, ',');
    } else {
        appendChar(out, ',');  // no bytes: none were read
        appendSigned(out, unreadable);
    }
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

std::int32_t writeProcessRows(WrittenFile& file, TextBuffer& text, RowTime time,
                              const FamilySample& sample, const ProcessTable* table) {
    text.size = 0;
    text.overflowed = false;
    for (std::size_t i = 0; i < sample.listed; ++i) {
        const CountedProcess& process = sample.processes[i];
        if (text.capacity - text.size < rowRoom) {
            if (const std::int32_t error = writeRows(file, text.data, text.size); error != 0) {
                return error;
            }
            text.size = 0;
        }
        const char* name = table != nullptr ? trackedNameOf(*table, i) : nullptr;
        appendProcessRow(text, time, process.id, process.parentId,
                         name != nullptr ? name : (process.name != nullptr ? process.name : ""),
                         process.privateBytes, process.unreadable);
    }
    if (sample.unlistedCount > 0) {
        appendProcessRow(text, time, 0, 0, "(unlisted)", sample.unlistedBytes, 0);
    }
    return writeRows(file, text.data, text.size);
}
