// Bounded text output for the SVG picture: plain text, numbers, and UTF-8 escaped for XML.
#pragma once

#include <cstddef>
#include <cstdint>

// Text written into the caller's storage. Once something does not fit, overflow is set and every
// later write is dropped, so the writer can go on and check once at the end.
struct TextOut {
    char* data = nullptr;
    std::size_t capacity = 0;
    std::size_t size = 0;
    bool overflow = false;
};

void putChar(TextOut& out, char c);
void putText(TextOut& out, const char* text);
void putUnsigned(TextOut& out, std::uint64_t value);
// value rounded to at most maxDecimals decimals, trailing zeros dropped ("12.5", "3", "-0.25").
// Not a number or an infinity writes "0"; magnitudes are capped at 1e15.
void putNumber(TextOut& out, double value, int maxDecimals);
// UTF-8 text for an XML text node or attribute value: & < > " ' escaped, bytes that are not UTF-8
// (and characters XML does not allow) replaced by U+FFFD, tab and line breaks turned into spaces,
// other control characters dropped. At most maxColumns columns are written, a wide character of
// East Asian scripts counting two; a longer text is cut and ends in an ellipsis.
void putXmlText(TextOut& out, const char* utf8, std::size_t maxColumns);
