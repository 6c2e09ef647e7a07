// Text built into fixed storage: numbers, times and plain text appended without allocating.
#pragma once

#include <cstddef>
#include <cstdint>

// Appends stop at capacity: a buffer that ran out says so in overflowed, and keeps what fitted.
struct TextBuffer {
    char* data = nullptr;
    std::size_t capacity = 0;
    std::size_t size = 0;
    bool overflowed = false;
};

void appendText(TextBuffer& out, const char* text, std::size_t size);
void appendText(TextBuffer& out, const char* text);
void appendChar(TextBuffer& out, char c);
void appendUnsigned(TextBuffer& out, std::uint64_t value);
void appendSigned(TextBuffer& out, std::int64_t value);

// Milliseconds as seconds with exactly three decimals: 61234 gives "61.234".
void appendMillisecondsAsSeconds(TextBuffer& out, std::int64_t milliseconds);
// Seconds rounded to the millisecond, written as above.
void appendSeconds(TextBuffer& out, double seconds);

// A rate in whole bytes per hour; one beyond 64-bit integers (16 EiB a second is a valid limit)
// is written as a plain JSON number instead of overflowing the rounding. "null" when not known.
void appendBytesPerHour(TextBuffer& out, double bytesPerHour);
void appendBytesPerHourOrNull(TextBuffer& out, bool known, double bytesPerHour);

// A calendar time (milliseconds since 1970-01-01 UTC) as ISO 8601 UTC, with milliseconds or to
// the whole second below: "2026-12-13T22:41:07.123Z", "2026-12-13T22:41:07Z".
void appendIsoTime(TextBuffer& out, std::int64_t calendarMilliseconds,
                   bool withMilliseconds = true);

// A finite double in the shortest form that reads back to the same value, as a JSON number;
// a value that is not finite is written as 0.
void appendDouble(TextBuffer& out, double value);
