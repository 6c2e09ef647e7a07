// Parsing the rows of the two CSV recordings, as sample_log.cpp writes them.
#include "run/sample_rows_reader.h"

#include <cstring>

namespace {

// Turns one line of recording text into numbers and a name without copying the line. rowEnd cuts
// the text into rows, logKindOf picks the column layout from the header, and parseLogRow walks a
// row with a Fields cursor that each reader moves past what it consumed, so the readers must be
// called in column order. A reader that returns false leaves the cursor wherever it stopped, and
// the row is given up there. Nothing is kept between calls, so the caller carries the kind from
// the header to each row.
constexpr char samplesHeader[] = "time,elapsed_seconds,total_bytes,processes";
constexpr char processesHeader[] = "time,elapsed_seconds,pid,parent_pid,name,private_bytes";

// The known columns must end where the header ends or at a comma: a header going on with ",extra"
// matches, while one whose last known column merely begins with the right letters does not.
bool startsWithColumns(const char* text, std::size_t length, const char* columns) {
    const std::size_t size = std::strlen(columns);
    return length >= size && std::memcmp(text, columns, size) == 0 &&
           (length == size || text[size] == ',');
}

// A cursor over one row's fields.
struct Fields {
    // Either within the row, equal to end when one last empty field is still to come, or end + 1
    // once the row is used up.
    const char* at;
    const char* end;
};

// The next field, unquoted form only; false when the row has ended.
bool nextField(Fields& fields, const char*& begin, const char*& finish) {
    if (fields.at > fields.end) {
        return false;
    }
    begin = fields.at;
    const void* comma = std::memchr(begin, ',', static_cast<std::size_t>(fields.end - begin));
    finish = comma != nullptr ? static_cast<const char*>(comma) : fields.end;
    // Past the comma, or end + 1 after the last field. That difference keeps "a," (a second, empty
    // field) apart from "a" (no second field).
    fields.at = finish + 1;
    return true;
}

// Reads a field of decimal digits no greater than limit; value is written only on success. Twenty
// characters are enough for the largest 64-bit number, so longer fields are refused even when
// padded with zeros.
bool readUnsigned(Fields& fields, std::uint64_t limit, std::uint64_t& value) {
    const char* begin = nullptr;
    const char* finish = nullptr;
    if (!nextField(fields, begin, finish) || begin == finish || finish - begin > 20) {
        return false;
    }
    std::uint64_t result = 0;
    for (const char* c = begin; c < finish; ++c) {
        // A character below '0' wraps to a huge unsigned value, so the one test against 9 refuses
        // both sides of the digits.
        const auto digit = static_cast<unsigned>(*c - '0');
        // Tests before multiplying, so result cannot overflow. With limit 4294967295 and result
        // 429496729, digit 5 passes, but digit 6 gives (limit - 6) / 10 = 429496728 and is
        // refused.
        if (digit > 9 || result > (limit - digit) / 10) {
            return false;
        }
        result = result * 10 + digit;
    }
    value = result;
    return true;
}

// A process's private bytes, or for one that could not be read an empty field followed by the
// non-zero error code that refused it, as the writer puts them.
bool readPrivateBytes(Fields& fields, LogRow& out) {
    out.unreadable = 0;
    // Looks at the next character without consuming it: a comma, or the row's end, means the empty
    // form handled below. When a number is present, the column after it is not looked at.
    if (fields.at < fields.end && *fields.at != ',') {
        return readUnsigned(fields, UINT64_MAX, out.privateBytes);
    }
    const char* begin = nullptr;
    const char* finish = nullptr;
    if (!nextField(fields, begin, finish)) {
        return false;  // no private_bytes column at all
    }
    if (!nextField(fields, begin, finish)) {
        return false;  // the empty private_bytes, then no unreadable column
    }
    const bool negative = begin < finish && *begin == '-';
    std::int64_t code = 0;
    const char* c = negative ? begin + 1 : begin;
    // Ten digits hold any 32-bit code and cannot overflow the 64-bit sum, so the exact range is
    // checked afterwards, once the sign is applied. A lone "-" is refused here.
    if (c == finish || finish - c > 10) {
        return false;
    }
    for (; c < finish; ++c) {
        if (*c < '0' || *c > '9') {
            return false;
        }
        code = code * 10 + (*c - '0');
    }
    code = negative ? -code : code;
    if (code == 0 || code < INT32_MIN || code > INT32_MAX) {
        return false;
    }
    out.privateBytes = 0;
    out.unreadable = static_cast<std::int32_t>(code);
    return true;
}

// Seconds with up to three decimals, as milliseconds.
bool readSeconds(Fields& fields, std::int64_t& milliseconds) {
    const char* begin = nullptr;
    const char* finish = nullptr;
    if (!nextField(fields, begin, finish) || begin == finish) {
        return false;
    }
    const void* dot = std::memchr(begin, '.', static_cast<std::size_t>(finish - begin));
    const char* whole = dot != nullptr ? static_cast<const char*>(dot) : finish;
    // At most 12 whole digits, so the later multiplication by 1000 fits in 64 bits. The second
    // length counts the dot itself: 2 to 4 means one to three decimals, so "12." is refused.
    if (whole == begin || whole - begin > 12 ||
        (dot != nullptr && (finish - whole < 2 || finish - whole > 4))) {
        return false;
    }
    std::int64_t result = 0;
    for (const char* c = begin; c < whole; ++c) {
        if (*c < '0' || *c > '9') {
            return false;
        }
        result = result * 10 + (*c - '0');
    }
    std::int64_t fraction = 0;
    int digits = 0;
    // Without a dot, whole equals finish, so this loop does not run and the fraction stays 0.
    for (const char* c = whole + 1; c < finish; ++c, ++digits) {
        if (*c < '0' || *c > '9') {
            return false;
        }
        fraction = fraction * 10 + (*c - '0');
    }
    // Scales the fraction to thousandths: "1.5" has read 5 with one digit, becomes 500 here, and
    // gives 1500 milliseconds.
    for (; digits < 3; ++digits) {
        fraction *= 10;
    }
    milliseconds = result * 1000 + fraction;
    return true;
}

// Reads exactly count digits. It checks no bounds, so the caller must know that many characters
// are there; on false, value holds a partial number.
bool digitsAt(const char* text, int count, std::int64_t& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// "2026-12-13T23:48:22.599Z" as milliseconds since 1970 (UTC).
bool readIsoTime(Fields& fields, std::int64_t& milliseconds) {
    const char* t = nullptr;
    const char* finish = nullptr;
    // The length test comes first because the fixed positions after it, and those digitsAt reads,
    // are only within the row when the field has 24 characters.
    if (!nextField(fields, t, finish) || finish - t != 24 || t[4] != '-' || t[7] != '-' ||
        t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != '.' || t[23] != 'Z') {
        return false;
    }
    std::int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milli = 0;
    if (!digitsAt(t, 4, year) || !digitsAt(t + 5, 2, month) || !digitsAt(t + 8, 2, day) ||
        !digitsAt(t + 11, 2, hour) || !digitsAt(t + 14, 2, minute) ||
        !digitsAt(t + 17, 2, second) || !digitsAt(t + 20, 3, milli) || month < 1 || month > 12 ||
        day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
        return false;
    }
    // A proleptic Gregorian date to days since 1970, by 400-year eras starting on March 1.
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    // January and February count with the year before, which puts the leap day last in its year.
    // For 2026-12-13: era 5, yearOfEra 26, dayOfYear 287, dayOfEra 9783, and days = 730485 + 9783
    // - 719468 = 20800.
    const std::int64_t era = y / 400;
    const std::int64_t yearOfEra = y - era * 400;
    const std::int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    const std::int64_t days = era * 146097 + dayOfEra - 719468;
    // Second 60, a leap second, is accepted above and comes out as the first second of the next
    // minute.
    milliseconds = ((days * 24 + hour) * 60 + minute) * 60000 + second * 1000 + milli;
    return true;
}

// A name field, plain or quoted as RFC 4180 says, unquoted into name (cut at a character
// boundary when it does not fit).
bool readName(Fields& fields, char* name) {
    std::size_t size = 0;
    const auto keep = [&](char c) {
        // Keeps one byte free for the terminator. Bytes that do not fit are dropped, but the scan
        // goes on so that the cursor still reaches the end of the field.
        if (size + 1 < logNameCapacity) {
            name[size++] = c;
        }
    };
    const char* c = fields.at;
    if (c < fields.end && *c == '"') {
        for (++c;; ++c) {
            if (c >= fields.end) {
                return false;  // the quote never closes
            }
            if (*c == '"') {
                if (c + 1 < fields.end && c[1] == '"') {
                    keep('"');
                    // Together with the loop's own step this passes both quotes of a doubled pair,
                    // which stands for one quote in the name.
                    ++c;
                    continue;
                }
                ++c;
                break;
            }
            keep(*c);
        }
        // Only a comma or the row's end may follow the closing quote.
        if (c < fields.end && *c != ',') {
            return false;
        }
        // Leaves the cursor as nextField would: after the comma, or at end + 1 when the name was
        // the last field.
        fields.at = c + 1;
    } else {
        const char* begin = nullptr;
        const char* finish = nullptr;
        if (!nextField(fields, begin, finish)) {
            return false;
        }
        for (const char* k = begin; k < finish; ++k) {
            if (*k == '"') {
                return false;
            }
            keep(*k);
        }
    }
    while (size > 0 && size + 1 >= logNameCapacity &&
           (static_cast<unsigned char>(name[size - 1]) & 0xC0) == 0x80) {
        --size;  // a cut character's continuation bytes
    }
    if (size > 0 && size + 1 >= logNameCapacity &&
        static_cast<unsigned char>(name[size - 1]) >= 0xC0) {
        --size;  // and its lead byte
    }
    name[size] = '\0';
    return true;
}

}  // namespace

LogKind logKindOf(const char* header, std::size_t length) {
    // The caller cuts at the line feed, so a file with CRLF line ends leaves a carriage return
    // here.
    if (length > 0 && header[length - 1] == '\r') {
        --length;
    }
    if (startsWithColumns(header, length, processesHeader)) {
        return LogKind::processes;
    }
    if (startsWithColumns(header, length, samplesHeader)) {
        return LogKind::samples;
    }
    return LogKind::unknown;
}

// On false, out may already hold some of the row's values and must not be used. Fields belonging
// to the other kind are left as they were. The name is written for process rows only, into storage
// of at least logNameCapacity bytes.
bool parseLogRow(LogKind kind, const char* row, std::size_t length, LogRow& out, char* name) {
    if (length > 0 && row[length - 1] == '\r') {
        --length;
    }
    Fields fields{row, row + length};
    if (!readIsoTime(fields, out.calendarMilliseconds) ||
        !readSeconds(fields, out.elapsedMilliseconds)) {
        return false;
    }
    // The 32-bit columns are read through 64-bit temporaries; the limit given to readUnsigned
    // makes the narrowing below lossless.
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    if (kind == LogKind::samples) {
        if (!readUnsigned(fields, UINT64_MAX, out.totalBytes) ||
            !readUnsigned(fields, UINT32_MAX, a)) {
            return false;
        }
        out.processes = static_cast<std::uint32_t>(a);
        return true;
    }
    if (kind != LogKind::processes || !readUnsigned(fields, UINT32_MAX, a) ||
        !readUnsigned(fields, UINT32_MAX, b) || !readName(fields, name) ||
        !readPrivateBytes(fields, out)) {
        return false;
    }
    out.pid = static_cast<std::uint32_t>(a);
    out.parentPid = static_cast<std::uint32_t>(b);
    return true;
}

// The text must begin at a row's start, since quotes are counted from there. In a,"x\ny" followed
// by a break, the first break (index 4) has one quote before it and is passed over; the second
// (index 7) has two and ends the row.
std::size_t rowEnd(const char* text, std::size_t length) {
    std::size_t at = 0;
    bool quoted = false;
    while (at < length) {
        const void* found = std::memchr(text + at, '\n', length - at);
        const std::size_t end =
            found != nullptr ? static_cast<std::size_t>(static_cast<const char*>(found) - text)
                             : length;
        // Quotes before the break: an odd count leaves it inside a field.
        for (const char* q = text + at;;) {
            const void* quote = std::memchr(q, '"', static_cast<std::size_t>(text + end - q));
            if (quote == nullptr) {
                break;
            }
            // A doubled quote flips the state twice and so changes nothing, which is why it needs
            // no case of its own.
            quoted = !quoted;
            q = static_cast<const char*>(quote) + 1;
        }
        // With no break left, end is length, returned even if a quote is still open.
        if (!quoted || found == nullptr) {
            return end;
        }
        at = end + 1;
    }
    // Reached when the text is empty or stops right after a break inside quotes.
    return length;
}
