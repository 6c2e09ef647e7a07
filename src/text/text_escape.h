// The one UTF-8 codec (validation, decoding, encoding) and the text made safe for the files: names
// and command lines repaired, then quoted for CSV or JSON.
#pragma once

#include <cstddef>
#include <cstdint>

#include "settings/settings.h"
#include "text/text_buffer.h"

// Length of the valid UTF-8 sequence at text (at most size bytes), or 0 when the bytes there do
// not start one (a stray continuation byte, an overlong form, a surrogate, beyond U+10FFFF, or a
// sequence cut short).
std::size_t validUtf8Length(const char* text, std::size_t size);

// The code point of a valid sequence of length bytes at text (length from validUtf8Length).
std::uint32_t codePointOf(const char* text, std::size_t length);

// The UTF-8 bytes of a code point (at most U+10FFFF).
void appendCodePoint(TextBuffer& out, std::uint32_t code);

// The text as a CSV field (RFC 4180): quoted when it holds a comma, a quote, CR or LF, with its
// quotes doubled. Each byte that is not part of valid UTF-8 becomes U+FFFD.
void appendCsvField(TextBuffer& out, const char* text, std::size_t size);

// The text as the inside of a JSON string, without its quotes; control characters escaped, and each
// byte that is not part of valid UTF-8 replaced by U+FFFD.
void appendJsonEscaped(TextBuffer& out, const char* text, std::size_t size);

// The same with the string's quotes.
void appendJsonString(TextBuffer& out, const char* text, std::size_t size);

// An argument as UTF-8: bytes repaired as above, or UTF-16 (Windows) converted, with an unpaired
// surrogate replaced by U+FFFD. At most 3 bytes per argument character.
void appendArgumentUtf8(TextBuffer& out, const ArgChar* text);
