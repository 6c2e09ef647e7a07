// Bounded text output for the SVG picture: plain text, numbers, and UTF-8 escaped for XML.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text/text_buffer.h"

// value rounded to at most maxDecimals decimals, trailing zeros dropped ("12.5", "3", "-0.25").
// Not a number or an infinity writes "0"; magnitudes are capped at 1e15.
void putNumber(TextBuffer& out, double value, int maxDecimals);
// UTF-8 text for an XML text node or attribute value: & < > " ' escaped, bytes that are not UTF-8
// (and characters XML does not allow) replaced by U+FFFD, tab and line breaks turned into spaces,
// other control characters dropped. At most maxColumns columns are written, a wide character of
// East Asian scripts counting two; a longer text is cut and ends in an ellipsis.
void putXmlText(TextBuffer& out, const char* utf8, std::size_t maxColumns);

// SVG element helpers: an attribute with a number value, a <line> element, an opened <text>
// element at (x, y) with extra attributes (written as given).
void putAttribute(TextBuffer& out, const char* name, double value);
void putLineElement(TextBuffer& out, double x1, double y1, double x2, double y2,
                    const char* colour);
void beginTextElement(TextBuffer& out, double x, double y, const char* extra);
