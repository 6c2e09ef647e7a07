// The tool's lines on standard output: the samples, and the error, note and gate lines, with the
// numbers, codes and arguments in them. Every floor prints through these.
#pragma once

#include <cstddef>
#include <cstdint>

#include "settings/settings.h"
#include "text/text_buffer.h"

// Text as it is (a part of a line, or whole lines).
void printText(const char* text);
void printText(const TextBuffer& text);
// A command-line argument as the user gave it (on a Windows console, as wide text).
void printArgument(const ArgChar* argument);
void printUnsigned(std::uint64_t value);
void printSigned(std::int64_t value);

// A whole line in one write, so that no other line splits it: prefix, a number, suffix.
void printNumberLine(const char* prefix, std::int64_t value, const char* suffix);
// A sample: its total and a line break, in one write.
void printSample(std::uint64_t total);

// "ERROR: " option then text (the rest of the line, its line break included).
void printOptionError(const char* option, const char* text);
// "ERROR: option: what "argument" (code)" and a line break: a file the option names, and the
// system's error code that refused it.
void printFileError(const char* option, const char* what, const ArgChar* argument,
                    std::int32_t code);
