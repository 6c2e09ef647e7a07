// Bounded text output for the SVG picture: plain text, numbers, and UTF-8 escaped for XML.
#include "outputs/plot/svg_text.h"

#include <cmath>

#include "text/text_escape.h"

namespace {

constexpr std::uint32_t replacement = 0xFFFD;
constexpr const char* ellipsis = "\xE2\x80\xA6";

// Decodes one character at text (not at its end); advances text past it. A byte that does not start
// a well-formed sequence (overlong, surrogate, beyond U+10FFFF, cut short) reads as U+FFFD and
// advances by one byte, as the UTF-8 standard recommends.
std::uint32_t nextCharacter(const unsigned char*& text) {
    const auto* at = reinterpret_cast<const char*>(text);
    // The check stops at the first byte that is not a continuation, so at the terminating zero.
    const std::size_t length = validUtf8Length(at, 4);
    if (length == 0) {
        ++text;
        return replacement;
    }
    text += length;
    return codePointOf(at, length);
}

void putCharacter(TextBuffer& out, std::uint32_t code) {
    switch (code) {
        case '&':
            appendText(out, "&amp;");
            return;
        case '<':
            appendText(out, "&lt;");
            return;
        case '>':
            appendText(out, "&gt;");
            return;
        case '"':
            appendText(out, "&quot;");
            return;
        case '\'':
            appendText(out, "&apos;");
            return;
        default:
            break;
    }
    appendCodePoint(out, code);
}

// What a decoded character becomes in the picture: itself, a space, nothing (0) or U+FFFD.
std::uint32_t shownAs(std::uint32_t code) {
    if (code == '\t' || code == '\n' || code == '\r') {
        return ' ';
    }
    if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
        return 0;
    }
    if (code == 0xFFFE || code == 0xFFFF) {  // not characters in XML
        return replacement;
    }
    return code;
}

// How wide a character shows: two columns for the wide characters of East Asian scripts and for
// pictographs, none for a dropped one, one for the rest.
std::size_t columnsOf(std::uint32_t code) {
    if (code == 0) {
        return 0;
    }
    const bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
                      (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                      (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
                      (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x1F300 && code <= 0x1FAFF) ||
                      (code >= 0x20000 && code <= 0x3FFFD);
    return wide ? 2 : 1;
}

}  // namespace

void putNumber(TextBuffer& out, double value, int maxDecimals) {
    if (!std::isfinite(value)) {
        value = 0;
    }
    const double cap = 1e15;
    value = value > cap ? cap : (value < -cap ? -cap : value);
    maxDecimals = maxDecimals < 0 ? 0 : (maxDecimals > 4 ? 4 : maxDecimals);
    std::uint64_t scale = 1;
    for (int i = 0; i < maxDecimals; ++i) {
        scale *= 10;
    }
    if (std::fabs(value) * static_cast<double>(scale) >=
        9e18) {  // beyond a 64-bit count: no decimals
        maxDecimals = 0;
        scale = 1;
    }
    const double magnitude = std::fabs(value) * static_cast<double>(scale);
    const auto scaled = static_cast<std::uint64_t>(std::llround(magnitude));
    if (value < 0 && scaled != 0) {
        appendChar(out, '-');
    }
    appendUnsigned(out, scaled / scale);
    std::uint64_t fraction = scaled % scale;
    int decimals = maxDecimals;
    while (decimals > 0 && fraction % 10 == 0) {
        fraction /= 10;
        --decimals;
    }
    if (decimals == 0) {
        return;
    }
    appendChar(out, '.');
    char digits[4];
    for (int i = decimals - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + fraction % 10);
        fraction /= 10;
    }
    for (int i = 0; i < decimals; ++i) {
        appendChar(out, digits[i]);
    }
}

void putXmlText(TextBuffer& out, const char* utf8, std::size_t maxColumns) {
    const auto* start = reinterpret_cast<const unsigned char*>(utf8 != nullptr ? utf8 : "");
    std::size_t columns = 0;
    for (const unsigned char* text = start; *text != '\0';) {
        columns += columnsOf(shownAs(nextCharacter(text)));
    }
    // A text that is too wide keeps what fits in maxColumns - 1 columns, then the ellipsis.
    const bool cut = columns > maxColumns;
    const std::size_t room = cut ? (maxColumns > 0 ? maxColumns - 1 : 0) : columns;
    std::size_t used = 0;
    for (const unsigned char* text = start; *text != '\0';) {
        const std::uint32_t code = shownAs(nextCharacter(text));
        if (used + columnsOf(code) > room) {
            break;
        }
        if (code != 0) {
            putCharacter(out, code);
        }
        used += columnsOf(code);
    }
    if (cut && maxColumns > 0) {
        appendText(out, ellipsis);
    }
}

void putAttribute(TextBuffer& out, const char* name, double value) {
    appendChar(out, ' ');
    appendText(out, name);
    appendText(out, "=\"");
    putNumber(out, value, 1);
    appendChar(out, '"');
}

void putLineElement(TextBuffer& out, double x1, double y1, double x2, double y2,
                    const char* colour) {
    appendText(out, "<line");
    putAttribute(out, "x1", x1);
    putAttribute(out, "y1", y1);
    putAttribute(out, "x2", x2);
    putAttribute(out, "y2", y2);
    appendText(out, " stroke=\"");
    appendText(out, colour);
    appendText(out, "\"/>\n");
}

void beginTextElement(TextBuffer& out, double x, double y, const char* extra) {
    appendText(out, "<text");
    putAttribute(out, "x", x);
    putAttribute(out, "y", y);
    appendText(out, extra);
    appendChar(out, '>');
}
