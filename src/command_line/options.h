// The option scan and the usage text.
#pragma once

#include <cstdint>

#include "outputs/recording_files.h"
#include "settings/settings.h"
#include "settings/status.h"
#include "system/system.h"

// Reads the options into settings and prints its own messages. Returns S_OK, E_FAIL or
// E_INVALIDARG: E_INVALIDARG for a bad value (an interval, a duration, a --children word, a --pid
// number, a missing file name), E_FAIL otherwise (help, an unrecognised argument, no target, a
// file that cannot be used, one file named twice, --pid with --exe). The recordings' files are
// opened into files here once the whole command line has been read and found good (see
// openRecordingFiles), so that their failures come before anything is launched and a mistake
// anywhere in the command line empties no file.
// S_FALSE when an option answered the whole request by itself (--version printed the version):
// the scan ends there, nothing is launched, and the tool exits with S_OK.
Status parseArguments(int argumentCount, ArgChar** arguments, RunSettings& settings,
                      RecordingFiles& files);

// The scan alone: reads the options into settings and prints its messages, as parseArguments,
// but opens no file. A replay (--from) checks its input between this and openRecordingFiles.
Status scanOptions(int argumentCount, ArgChar** arguments, RunSettings& settings);

// Prints the usage text and returns E_FAIL.
Status printUsage();

// True when needle occurs anywhere in text (case-sensitive). needle is ASCII.
bool containsText(const ArgChar* text, const char* needle);

// Reads an integer as the C runtime's atoi family does: leading white space, an optional sign,
// then decimal digits up to the first other character; no digits reads 0. Values beyond the
// signed 32-bit range saturate.
std::int32_t readInteger(const ArgChar* text);
