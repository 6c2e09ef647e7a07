// UTF-8 repair and the quoting of CSV fields and JSON strings.
#include "text/text_escape.h"

#include <cstdint>

namespace {

constexpr char replacement[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Continuation bytes have the top bits 10, so 80 to BF.
bool isContinuation(unsigned char c) { return (c & 0xC0U) == 0x80U; }

// Passes each valid sequence of text to emit, and U+FFFD for each byte that is not in one.
template <typename Emit>
void forEachRepaired(const char* text, std::size_t size, Emit emit) {
    std::size_t i = 0;
    while (i < size) {
        const std::size_t length = validUtf8Length(text + i, size - i);
        if (length == 0) {
            // The length is given as 3 because sizeof would count the terminating zero as well.
            emit(replacement, std::size_t{3});
            // Moves on by a single byte, so that a good character right after a broken one
            // survives: E2 41 becomes U+FFFD and then A.
            ++i;
        } else {
            emit(text + i, length);
            i += length;
        }
    }
}

}  // namespace

void appendCodePoint(TextBuffer& out, std::uint32_t code) {
    // The lead byte tells the length and takes the highest bits; each byte after it takes six.
    // U+20AC becomes E2 82 AC. Nothing here checks for surrogates or the upper limit, so callers
    // pass only valid code points.
    char bytes[4];
    std::size_t size = 0;
    if (code < 0x80U) {
        bytes[size++] = static_cast<char>(code);
    } else if (code < 0x800U) {
        bytes[size++] = static_cast<char>(0xC0U | (code >> 6));
        bytes[size++] = static_cast<char>(0x80U | (code & 0x3FU));
    } else if (code < 0x10000U) {
        bytes[size++] = static_cast<char>(0xE0U | (code >> 12));
        bytes[size++] = static_cast<char>(0x80U | ((code >> 6) & 0x3FU));
        bytes[size++] = static_cast<char>(0x80U | (code & 0x3FU));
    } else {
        bytes[size++] = static_cast<char>(0xF0U | (code >> 18));
        bytes[size++] = static_cast<char>(0x80U | ((code >> 12) & 0x3FU));
        bytes[size++] = static_cast<char>(0x80U | ((code >> 6) & 0x3FU));
        bytes[size++] = static_cast<char>(0x80U | (code & 0x3FU));
    }
    appendText(out, bytes, size);
}

std::uint32_t codePointOf(const char* text, std::size_t length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    // Indexed by the sequence's length, from 1 to 4: the mask strips the length marker from the
    // lead byte. For E2 at length 3 it leaves 2.
    static constexpr unsigned char leadMask[] = {0x7FU, 0x7FU, 0x1FU, 0x0FU, 0x07U};
    std::uint32_t code = bytes[0] & leadMask[length];
    for (std::size_t i = 1; i < length; ++i) {
        code = (code << 6) | (bytes[i] & 0x3FU);
    }
    return code;
}

std::size_t validUtf8Length(const char* text, std::size_t size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    // Reads a byte without looking at size, so size must be at least 1; forEachRepaired calls it
    // only while bytes remain.
    const unsigned char lead = bytes[0];
    if (lead < 0x80U) {
        return 1;
    }
    std::size_t length = 0;
    std::uint32_t code = 0;
    if (lead >= 0xC2U && lead <= 0xDFU) {
        length = 2;
        code = lead & 0x1FU;
    } else if (lead >= 0xE0U && lead <= 0xEFU) {
        length = 3;
        code = lead & 0x0FU;
    } else if (lead >= 0xF0U && lead <= 0xF4U) {
        length = 4;
        code = lead & 0x07U;
    } else {
        return 0;  // a continuation byte, C0/C1 (always overlong) or F5..FF
    }
    // Must come before the loop, which reads length bytes.
    if (length > size) {
        return 0;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (!isContinuation(bytes[i])) {
            return 0;
        }
        code = (code << 6) | (bytes[i] & 0x3FU);
    }
    // The lead byte alone does not settle these cases: E0 80 80 decodes to 0, ED A0 80 to the
    // surrogate D800, and F4 90 80 80 to 110000, beyond the last code point. Two-byte overlong
    // forms were already refused by starting at C2.
    const bool overlong = (length == 3 && code < 0x800U) || (length == 4 && code < 0x10000U);
    const bool surrogate = code >= 0xD800U && code <= 0xDFFFU;
    if (overlong || surrogate || code > 0x10FFFFU) {
        return 0;
    }
    return length;
}

void appendCsvField(TextBuffer& out, const char* text, std::size_t size) {
    bool quoted = false;
    // The whole text is searched first, because the opening quote goes out before the field.
    // Looking at the unrepaired bytes is enough: U+FFFD adds none of these characters.
    for (std::size_t i = 0; i < size; ++i) {
        const char c = text[i];
        if (c == ',' || c == '"' || c == '\r' || c == '\n') {
            quoted = true;
            break;
        }
    }
    if (quoted) {
        appendChar(out, '"');
    }
    forEachRepaired(text, size, [&out](const char* piece, std::size_t length) {
        // A piece of length 1 is ASCII. The text a"b is written as "a""b".
        if (length == 1 && *piece == '"') {
            appendText(out, "\"\"", 2);
        } else {
            appendText(out, piece, length);
        }
    });
    if (quoted) {
        appendChar(out, '"');
    }
}

void appendJsonEscaped(TextBuffer& out, const char* text, std::size_t size) {
    forEachRepaired(text, size, [&out](const char* piece, std::size_t length) {
        // Only ASCII characters need escaping in JSON, so longer sequences pass as they are.
        if (length > 1) {
            appendText(out, piece, length);
            return;
        }
        const auto c = static_cast<unsigned char>(*piece);
        switch (c) {
            case '"':
                appendText(out, "\\\"", 2);
                return;
            case '\\':
                appendText(out, "\\\\", 2);
                return;
            case '\n':
                appendText(out, "\\n", 2);
                return;
            case '\r':
                appendText(out, "\\r", 2);
                return;
            case '\t':
                appendText(out, "\\t", 2);
                return;
            default:
                break;
        }
        if (c < 0x20U) {
            constexpr char hex[] = "0123456789abcdef";
            const char escaped[] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0x0FU]};
            // The array is built from single characters without a terminating zero, so sizeof is
            // exactly the six bytes to write.
            appendText(out, escaped, sizeof escaped);
            return;
        }
        appendChar(out, *piece);
    });
}

void appendJsonString(TextBuffer& out, const char* text, std::size_t size) {
    appendChar(out, '"');
    appendJsonEscaped(out, text, size);
    appendChar(out, '"');
}

void appendArgumentUtf8(TextBuffer& out, const ArgChar* text) {
    // The character width is settled at compile time: single bytes are taken as UTF-8 and
    // repaired, wider characters are read as UTF-16 units. Both branches rely on a terminating
    // zero.
    if constexpr (sizeof(ArgChar) == 1) {
        std::size_t size = 0;
        while (text[size] != 0) {
            ++size;
        }
        forEachRepaired(
            reinterpret_cast<const char*>(text), size,
            [&out](const char* piece, std::size_t length) { appendText(out, piece, length); });
    } else {
        while (*text != 0) {
            std::uint32_t code = static_cast<std::uint32_t>(*text++) & 0xFFFFU;
            // text already points at the next unit. After the last character that is the
            // terminating zero, which is no low surrogate, so the look ahead stays inside the
            // argument.
            if (code >= 0xD800U && code <= 0xDBFFU &&
                (static_cast<std::uint32_t>(*text) & 0xFC00U) == 0xDC00U) {
                // Each half carries ten bits: D83D DE00 gives 10000 + F400 + 200, which is 1F600.
                // Only this branch consumes the second unit.
                code = 0x10000U + ((code - 0xD800U) << 10) +
                       ((static_cast<std::uint32_t>(*text++) & 0xFFFFU) - 0xDC00U);
            } else if (code >= 0xD800U && code <= 0xDFFFU) {
                // An unpaired half is replaced alone; the unit after it is converted on its own in
                // the next round.
                code = 0xFFFDU;
            }
            appendCodePoint(out, code);
        }
    }
}
