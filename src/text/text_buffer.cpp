// Appending numbers, times and text to fixed storage.
#include "text/text_buffer.h"

#include <charconv>
#include <cmath>
#include <cstring>

void appendText(TextBuffer& out, const char* text, std::size_t size) {
    // Relies on size never exceeding capacity: the subtraction is unsigned and would wrap to a
    // huge room.
    const std::size_t room = out.capacity - out.size;
    // Copies what fits instead of refusing the whole text: "abcd" into a buffer of 5 that holds 3
    // leaves "ab" and sets overflowed. The buffer is then full, so later appends add nothing. The
    // cut counts bytes and can fall inside a UTF-8 character.
    if (size > room) {
        size = room;
        out.overflowed = true;
    }
    std::memcpy(out.data + out.size, text, size);
    out.size += size;
}

void appendText(TextBuffer& out, const char* text) { appendText(out, text, std::strlen(text)); }

void appendChar(TextBuffer& out, char c) {
    if (out.size == out.capacity) {
        out.overflowed = true;
        return;
    }
    out.data[out.size++] = c;
}

void appendUnsigned(TextBuffer& out, std::uint64_t value) {
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    appendText(out, digits, static_cast<std::size_t>(end - digits));
}

void appendSigned(TextBuffer& out, std::int64_t value) {
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    appendText(out, digits, static_cast<std::size_t>(end - digits));
}

namespace {

// Two or three digits with leading zeros.
void appendPadded(TextBuffer& out, std::int64_t value, int width) {
    char digits[3];
    // Fills from the right, so 7 at width 3 gives "007". The value must not be negative, and
    // digits beyond the width are dropped.
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    appendText(out, digits, static_cast<std::size_t>(width));
}

// Floor division, so that times before 1970 still split into a day and a time of day.
std::int64_t floorDivide(std::int64_t value, std::int64_t divisor) {
    const std::int64_t quotient = value / divisor;
    // C++ division truncates toward zero: -1 / 86400000 is 0 with remainder -1, and the correction
    // makes it day -1.
    return (value % divisor != 0 && (value < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

}  // namespace

void appendMillisecondsAsSeconds(TextBuffer& out, std::int64_t milliseconds) {
    // The sign is written by hand because -500 / 1000 is 0, which would lose it; this way -500
    // gives "-0.500".
    if (milliseconds < 0) {
        appendChar(out, '-');
        milliseconds = -milliseconds;
    }
    appendSigned(out, milliseconds / 1000);
    appendChar(out, '.');
    appendPadded(out, milliseconds % 1000, 3);
}

void appendSeconds(TextBuffer& out, double seconds) {
    appendMillisecondsAsSeconds(out, std::llround(seconds * 1000));
}

void appendBytesPerHour(TextBuffer& out, double bytesPerHour) {
    // Just below 2^63, so the rounded value fits a signed 64-bit integer. NaN fails the comparison
    // too and goes to appendDouble, which writes 0.
    constexpr double integerLimit = 9.0e18;
    if (std::fabs(bytesPerHour) < integerLimit) {
        appendSigned(out, std::llround(bytesPerHour));
    } else {
        appendDouble(out, bytesPerHour);
    }
}

void appendBytesPerHourOrNull(TextBuffer& out, bool known, double bytesPerHour) {
    if (known) {
        appendBytesPerHour(out, bytesPerHour);
    } else {
        appendText(out, "null");
    }
}

void appendIsoTime(TextBuffer& out, std::int64_t calendarMilliseconds, bool withMilliseconds) {
    const std::int64_t days = floorDivide(calendarMilliseconds, 86400000);
    // Lies between 0 and 86399999 even before 1970: -1 is day -1 with 86399999 left, which prints
    // as 1969-12-31T23:59:59.999Z.
    const std::int64_t ofDay = calendarMilliseconds - days * 86400000;
    // Days since 1970 to a proleptic Gregorian date, by 400-year eras starting on March 1.
    const std::int64_t shifted = days + 719468;
    // 400 Gregorian years have 146097 days. For 1970-01-01 shifted is 719468, which gives era 4
    // and dayOfEra 135080.
    const std::int64_t era = floorDivide(shifted, 146097);
    const std::int64_t dayOfEra = shifted - era * 146097;
    // Takes the leap days out before dividing by 365, which gives a year from 0 to 399; 135080
    // gives 369.
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    // Counted from March 1, so a leap day comes last in its year and shifts no other month. The
    // example gives 306.
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // From March on, each five months have 153 days, so a linear formula finds the month: 306
    // gives 10, and the next line gives day 1.
    const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const std::int64_t day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    const std::int64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    // January and February belong to the year that began the March before, hence the extra one:
    // 369 + 1600 + 1 is 1970.
    const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    appendSigned(out, year);
    appendChar(out, '-');
    appendPadded(out, month, 2);
    appendChar(out, '-');
    appendPadded(out, day, 2);
    appendChar(out, 'T');
    appendPadded(out, ofDay / 3600000, 2);
    appendChar(out, ':');
    appendPadded(out, ofDay / 60000 % 60, 2);
    appendChar(out, ':');
    appendPadded(out, ofDay / 1000 % 60, 2);
    if (withMilliseconds) {
        appendChar(out, '.');
        appendPadded(out, ofDay % 1000, 3);
    }
    appendChar(out, 'Z');
}

void appendDouble(TextBuffer& out, double value) {
    // JSON has no form for infinity or NaN.
    if (!std::isfinite(value)) {
        value = 0;
    }
    char digits[32];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    appendText(out, digits, static_cast<std::size_t>(end - digits));
}
