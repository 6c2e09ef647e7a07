// Reading sizes and rates: exact integer arithmetic, so that every byte count up to 2^64 - 1
// reads back exactly, fractions included.
#include "command_line/quantities.h"

namespace {

constexpr int maxFractionDigits = 9;
constexpr std::uint64_t kibi = 1024;
constexpr std::uint64_t mebi = kibi * kibi;
constexpr std::uint64_t gibi = mebi * kibi;
constexpr std::uint64_t tebi = gibi * kibi;
constexpr std::uint64_t kilo = 1000;
constexpr std::uint64_t mega = kilo * kilo;
constexpr std::uint64_t giga = mega * kilo;
constexpr std::uint64_t tera = giga * kilo;

struct Unit {
    const char* name;
    std::uint64_t bytes;
};

constexpr Unit units[] = {
    {"B", 1},     {"KiB", kibi}, {"MiB", mebi}, {"GiB", gibi}, {"TiB", tebi},
    {"kB", kilo}, {"MB", mega},  {"GB", giga},  {"TB", tera},
};

struct PerTime {
    const char* name;
    std::uint64_t perHour;
};

constexpr PerTime perTimes[] = {{"/h", 1}, {"/min", 60}, {"/s", 3600}};

bool isDigit(ArgChar c) { return c >= '0' && c <= '9'; }

// The length of word when text starts with it, else 0.
std::size_t startsWith(const ArgChar* text, const char* word) {
    std::size_t i = 0;
    for (; word[i] != '\0'; ++i) {
        if (text[i] != static_cast<ArgChar>(word[i])) {
            return 0;
        }
    }
    return i;
}

std::uint64_t greatestCommonDivisor(std::uint64_t a, std::uint64_t b) {
    while (b != 0) {
        const std::uint64_t rest = a % b;
        a = b;
        b = rest;
    }
    return a;
}

// The number at text: its whole part and its fraction (fraction / 10^fractionDigits); end is
// where the number stops. False without a digit before the point, after a point without digits
// or beyond the limits.
struct Number {
    std::uint64_t whole = 0;
    std::uint64_t fraction = 0;
    std::uint64_t fractionScale = 1;
    const ArgChar* end = nullptr;
};

bool readNumber(const ArgChar* text, Number& number) {
    if (!isDigit(*text)) {
        return false;
    }
    for (; isDigit(*text); ++text) {
        const auto digit = static_cast<std::uint64_t>(*text - '0');
        if (number.whole > (UINT64_MAX - digit) / 10) {
            return false;
        }
        number.whole = number.whole * 10 + digit;
    }
    if (*text == '.') {
        ++text;
        int digits = 0;
        for (; isDigit(*text); ++text) {
            if (++digits > maxFractionDigits) {
                return false;
            }
            number.fraction = number.fraction * 10 + static_cast<std::uint64_t>(*text - '0');
            number.fractionScale *= 10;
        }
        if (digits == 0) {
            return false;
        }
    }
    number.end = text;
    return true;
}

// whole * unit + fraction * unit / scale, the last part rounded to the nearest byte. With at most
// 9 fraction digits and units up to 2^40 no product below exceeds 2^64 once the common factor of
// the unit and the scale is taken out (the worst, 2^40 / 10^9, leaves 2^31 / 5^9).
bool bytesOf(const Number& number, std::uint64_t unit, std::uint64_t* bytes) {
    if (number.whole > UINT64_MAX / unit) {
        return false;
    }
    const std::uint64_t common = greatestCommonDivisor(unit, number.fractionScale);
    const std::uint64_t numerator = number.fraction * (unit / common);
    const std::uint64_t denominator = number.fractionScale / common;
    if (denominator == 0) {
        return false;  // cannot happen: the scale is a power of ten, at least 1
    }
    std::uint64_t fractionBytes = numerator / denominator;
    if (2 * (numerator % denominator) >= denominator) {
        ++fractionBytes;
    }
    const std::uint64_t wholeBytes = number.whole * unit;
    if (fractionBytes > UINT64_MAX - wholeBytes) {
        return false;
    }
    *bytes = wholeBytes + fractionBytes;
    return true;
}

// A size at text, stopping where its unit does; end is set to what follows it.
bool readSizePrefix(const ArgChar* text, std::uint64_t* bytes, const ArgChar** end) {
    Number number;
    if (!readNumber(text, number)) {
        return false;
    }
    std::uint64_t unit = 1;
    const ArgChar* rest = number.end;
    for (const Unit& candidate : units) {
        if (const std::size_t length = startsWith(rest, candidate.name); length != 0) {
            unit = candidate.bytes;
            rest += length;
            break;
        }
    }
    if (!bytesOf(number, unit, bytes)) {
        return false;
    }
    *end = rest;
    return true;
}

}  // namespace

bool readSize(const ArgChar* text, std::uint64_t* bytes) {
    if (text == nullptr) {
        return false;
    }
    std::uint64_t value = 0;
    const ArgChar* end = nullptr;
    if (!readSizePrefix(text, &value, &end) || *end != 0) {
        return false;
    }
    *bytes = value;
    return true;
}

bool readRate(const ArgChar* text, std::uint64_t* bytesPerHour) {
    if (text == nullptr) {
        return false;
    }
    if (text[0] == '0' && text[1] == 0) {
        *bytesPerHour = 0;
        return true;
    }
    std::uint64_t bytes = 0;
    const ArgChar* end = nullptr;
    if (!readSizePrefix(text, &bytes, &end)) {
        return false;
    }
    for (const PerTime& per : perTimes) {
        if (const std::size_t length = startsWith(end, per.name); length != 0 && end[length] == 0) {
            // In integers: a double would round a rate above 2^53 bytes an hour.
            *bytesPerHour = bytes > UINT64_MAX / per.perHour ? UINT64_MAX : bytes * per.perHour;
            return true;
        }
    }
    return false;
}
