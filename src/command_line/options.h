// The option scan and the usage text.
#pragma once

#include <cstdint>

#include "settings/settings.h"
#include "settings/status.h"
#include "system/system.h"

// The files the scan created for the recordings' options (0 where an option was not given), held
// apart from the settings until the run hands them to the recordings.
struct OutputFiles {
    FileHandle csv = 0;
    FileHandle processCsv = 0;
    FileHandle summary = 0;
    FileHandle plot = 0;
    // The recording --from replays, opened for reading before any output is created, so that an
    // output naming it is refused before it is emptied.
    FileHandle replayed = 0;
};

// Reads the options into settings and prints its own messages. Returns S_OK, E_FAIL or
// E_INVALIDARG: E_INVALIDARG for a bad value (an interval, a duration, a --children word, a --pid
// number, a missing file name), E_FAIL otherwise (help, an unrecognised argument, no target, a
// file that cannot be created, one file named twice, --pid with --exe). The recordings' files are
// created here, so that their failures come before anything is launched.
// S_FALSE when an option answered the whole request by itself (--version printed the version):
// the scan ends there, nothing is launched, and the tool exits with S_OK.
Status parseArguments(int argumentCount, ArgChar** arguments, RunSettings& settings,
                      OutputFiles& files);

// Prints the usage text and returns E_FAIL.
Status printUsage();

// True when needle occurs anywhere in text (case-sensitive). needle is ASCII.
bool containsText(const ArgChar* text, const char* needle);

// Reads an integer as the C runtime's atoi family does: leading white space, an optional sign,
// then decimal digits up to the first other character; no digits reads 0. Values beyond the
// signed 32-bit range saturate.
std::int32_t readInteger(const ArgChar* text);
