// Reading back the rows of --csv and --process-csv for a replay: which file a header names, and
// each row's fields. No I/O and no allocation: rows are parsed where they lie.
#pragma once

#include <cstddef>
#include <cstdint>

enum class LogKind { unknown, samples, processes };

// The kind of a recording from its header line (without its line break). Columns after the known
// ones are accepted and ignored, so that later versions' files still read.
LogKind logKindOf(const char* header, std::size_t length);

struct LogRow {
    std::int64_t calendarMilliseconds = 0;
    std::int64_t elapsedMilliseconds = 0;
    // --csv rows
    std::uint64_t totalBytes = 0;
    std::uint32_t processes = 0;
    // --process-csv rows; the name is unquoted into the caller's storage, NUL-terminated
    std::uint32_t pid = 0;
    std::uint32_t parentPid = 0;
    std::uint64_t privateBytes = 0;
    // 0, or the system's error code that kept the process from being read: its private_bytes
    // field is then empty and this is the unreadable column's value.
    std::int32_t unreadable = 0;
};

// Room for a process row's name once unquoted; longer names are cut at a character boundary.
inline constexpr std::size_t logNameCapacity = 96;

// Parses one row (without its line break) of the given kind. False when it is malformed: a field
// missing or not of its form (ISO time with milliseconds, seconds with up to three decimals,
// unsigned integers that fit), or an unclosed quote. An empty private_bytes needs a non-zero error
// code in the next column (unreadable). Trailing extra columns are ignored.
bool parseLogRow(LogKind kind, const char* row, std::size_t length, LogRow& out, char* name);

// Where the row starting at text ends: the index of the line break that is not inside a quoted
// field, or length when there is none yet.
std::size_t rowEnd(const char* text, std::size_t length);
