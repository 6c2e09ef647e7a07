// The tool's console lines, written through the OS layer's one output.
#include "text/messages.h"

#include <charconv>
#include <cstring>

#include "system/system.h"

void printText(const char* text) { writeOutput(text, std::strlen(text)); }

void printText(const TextBuffer& text) {
    // A default buffer has a null data pointer; an empty one makes no write at all.
    if (text.size != 0) {
        writeOutput(text.data, text.size);
    }
}

void printArgument(const ArgChar* argument) { writeArgument(argument); }

void printUnsigned(std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so the conversion always fits.
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    writeOutput(digits, static_cast<std::size_t>(end - digits));
}

void printSigned(std::int64_t value) {
    char digits[24];
    const char* end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    writeOutput(digits, static_cast<std::size_t>(end - digits));
}

void printNumberLine(const char* prefix, std::int64_t value, const char* suffix) {
    // Prefix, number and suffix share these 160 bytes. Longer text is cut at its end, where the
    // suffix carries the line break.
    char storage[160];
    TextBuffer line{storage, sizeof storage, 0, false};
    appendText(line, prefix);
    appendSigned(line, value);
    appendText(line, suffix);
    printText(line);
}

void printSample(std::uint64_t total) {
    // At most 20 digits and the line break, so a sample is never cut.
    char storage[32];
    TextBuffer line{storage, sizeof storage, 0, false};
    appendUnsigned(line, total);
    appendChar(line, '\n');
    printText(line);
}

void printOptionError(const char* option, const char* text) {
    printText("ERROR: ");
    printText(option);
    printText(text);
}

// Goes out in several writes, because the argument has a writer of its own. Unlike
// printNumberLine, it leaves room for other output between its pieces, and what must not end in a
// line break.
void printFileError(const char* option, const char* what, const ArgChar* argument,
                    std::int32_t code) {
    printOptionError(option, what);
    printText(" \"");
    printArgument(argument);
    printText("\" (");
    printSigned(code);
    printText(")\n");
}
