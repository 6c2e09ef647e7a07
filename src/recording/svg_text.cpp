// Bounded text output for the SVG picture: plain text, numbers, and UTF-8 escaped for XML.
#include "recording/svg_text.h"

#include <cmath>

namespace {

constexpr std::uint32_t replacement = 0xFFFD;
// U+2026 in UTF-8: three bytes, but counted as one character by putXmlText.
constexpr const char* ellipsis = "\xE2\x80\xA6";

// Decodes one character at text (not at its end); advances text past it. A byte that does not start
// a well-formed sequence (overlong, surrogate, beyond U+10FFFF, cut short) reads as U+FFFD and
// advances by one byte, as the UTF-8 standard recommends.
std::uint32_t nextCharacter(const unsigned char*& text) {
    const unsigned char lead = *text;
    if (lead < 0x80) {
        ++text;
        return lead;
    }
    int length = 0;
    std::uint32_t code = 0;
    std::uint32_t lowest = 0;
    // C0 and C1 are left out because they could only start overlong forms. For C3 A9 the lead
    // gives 3 and the next byte 0x29, which makes 0xE9.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        code = lead & 0x1FU;
        lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        code = lead & 0x0FU;
        lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        code = lead & 0x07U;
        lowest = 0x10000;
    } else {
        // A continuation byte without a lead, or a byte that cannot start a sequence (C0, C1, F5
        // to FF).
        ++text;
        return replacement;
    }
    for (int i = 1; i < length; ++i) {
        const unsigned char next = text[i];
        if ((next & 0xC0U) != 0x80U) {  // also stops at the terminating zero
            ++text;
            return replacement;
        }
        code = (code << 6U) | (next & 0x3FU);
    }
    // The lead ranges alone let some bad sequences through: E0 80 80 is below lowest, F4 90 80 80
    // gives 0x110000 and ED A0 80 gives the surrogate 0xD800. Only the lead is skipped, so the
    // bytes after it are decoded again on their own.
    if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++text;
        return replacement;
    }
    text += length;
    return code;
}

// Writes byte by byte through putChar, so a full buffer can end in the middle of an entity or a
// UTF-8 sequence. The text is usable only if overflow is still false.
void putCharacter(TextOut& out, std::uint32_t code) {
    switch (code) {
        case '&':
            putText(out, "&amp;");
            return;
        case '<':
            putText(out, "&lt;");
            return;
        case '>':
            putText(out, "&gt;");
            return;
        case '"':
            putText(out, "&quot;");
            return;
        case '\'':
            putText(out, "&apos;");
            return;
        default:
            break;
    }
    if (code < 0x80) {
        putChar(out, static_cast<char>(code));
    } else if (code < 0x800) {
        putChar(out, static_cast<char>(0xC0U | (code >> 6U)));
        putChar(out, static_cast<char>(0x80U | (code & 0x3FU)));
    } else if (code < 0x10000) {
        // U+2026 becomes E2 80 A6: the top 4 bits, the middle 6 and the low 6.
        putChar(out, static_cast<char>(0xE0U | (code >> 12U)));
        putChar(out, static_cast<char>(0x80U | ((code >> 6U) & 0x3FU)));
        putChar(out, static_cast<char>(0x80U | (code & 0x3FU)));
    } else {
        putChar(out, static_cast<char>(0xF0U | (code >> 18U)));
        putChar(out, static_cast<char>(0x80U | ((code >> 12U) & 0x3FU)));
        putChar(out, static_cast<char>(0x80U | ((code >> 6U) & 0x3FU)));
        putChar(out, static_cast<char>(0x80U | (code & 0x3FU)));
    }
}

// What a decoded character becomes in the picture: itself, a space, nothing (0) or U+FFFD.
std::uint32_t shownAs(std::uint32_t code) {
    if (code == '\t' || code == '\n' || code == '\r') {
        return ' ';
    }
    // 0 can stand for "nothing" because a zero byte ends the text and is never decoded.
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
        return 0;
    }
    if (code == 0xFFFE || code == 0xFFFF) {  // not characters in XML
        return replacement;
    }
    return code;
}

}  // namespace

// size never shrinks here, so after the first refusal every later character is refused too. No
// terminating zero is added; the text's length is size.
void putChar(TextOut& out, char c) {
    if (out.size >= out.capacity) {
        out.overflow = true;
        return;
    }
    out.data[out.size++] = c;
}

void putText(TextOut& out, const char* text) {
    for (; *text != '\0'; ++text) {
        putChar(out, *text);
    }
}

void putUnsigned(TextOut& out, std::uint64_t value) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits. They are produced from the
    // last to the first and then written in reverse; the do loop gives 0 its one digit.
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0) {
        putChar(out, digits[--count]);
    }
}

void putNumber(TextOut& out, double value, int maxDecimals) {
    if (!std::isfinite(value)) {
        value = 0;
    }
    const double cap = 1e15;
    value = value > cap ? cap : (value < -cap ? -cap : value);
    // The limit of 4 matches the digits array below.
    maxDecimals = maxDecimals < 0 ? 0 : (maxDecimals > 4 ? 4 : maxDecimals);
    std::uint64_t scale = 1;
    for (int i = 0; i < maxDecimals; ++i) {
        scale *= 10;
    }
    // 1e15 with 4 decimals would scale to 1e19, more than llround can return, so such a value is
    // written whole.
    if (std::fabs(value) * static_cast<double>(scale) >= 9e18) {  // beyond a 64-bit count: no decimals
        maxDecimals = 0;
        scale = 1;
    }
    const double magnitude = std::fabs(value) * static_cast<double>(scale);
    // Rounding the scaled value as a whole lets a carry reach the integer part: 2.996 with 2
    // decimals becomes 300 and is written as "3".
    const auto scaled = static_cast<std::uint64_t>(std::llround(magnitude));
    // The sign depends on the rounded value, so -0.001 with 2 decimals is "0" and not "-0".
    if (value < 0 && scaled != 0) {
        putChar(out, '-');
    }
    putUnsigned(out, scaled / scale);
    std::uint64_t fraction = scaled % scale;
    int decimals = maxDecimals;
    while (decimals > 0 && fraction % 10 == 0) {
        fraction /= 10;
        --decimals;
    }
    if (decimals == 0) {
        return;
    }
    putChar(out, '.');
    char digits[4];
    // Filled from the end to keep leading zeros: 1.05 with 2 decimals leaves the fraction 5,
    // written as "05".
    for (int i = decimals - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    for (int i = 0; i < decimals; ++i) {
        putChar(out, digits[i]);
    }
}

// Goes through the text twice, first to count what would be shown and then to write it, because
// whether an ellipsis is needed must be known before the last kept character. A null text is
// treated as empty.
void putXmlText(TextOut& out, const char* utf8, std::size_t maxCharacters) {
    const auto* start = reinterpret_cast<const unsigned char*>(utf8 != nullptr ? utf8 : "");
    std::size_t shown = 0;
    for (const unsigned char* text = start; *text != '\0';) {
        shown += shownAs(nextCharacter(text)) != 0 ? 1 : 0;
    }
    // A text that is too long keeps maxCharacters - 1 characters and the ellipsis.
    const bool cut = shown > maxCharacters;
    // With a limit of 5, a text of 8 shown characters keeps 4 and gets the ellipsis, while one of
    // exactly 5 stays whole. A limit of 0 writes nothing.
    const std::size_t keep = cut ? (maxCharacters > 0 ? maxCharacters - 1 : 0) : shown;
    std::size_t written = 0;
    for (const unsigned char* text = start; *text != '\0' && written < keep;) {
        const std::uint32_t code = shownAs(nextCharacter(text));
        // Dropped characters are not counted, just as in the first pass, so keep means the same in
        // both.
        if (code != 0) {
            putCharacter(out, code);
            ++written;
        }
    }
    if (cut && maxCharacters > 0) {
        putText(out, ellipsis);
    }
}
