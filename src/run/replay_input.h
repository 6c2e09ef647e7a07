// The text of a recording to replay, read in two passes: a regular file again from where its
// reading began, a pipe, a FIFO or standard input from a spool file that the first pass fills as
// it reads. Gzip data, told by its first two bytes, is inflated on the way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "system/system.h"

// What went wrong when a read gave -1, or why the text ended early.
enum class InputFault : std::uint8_t {
    none,
    readFailed,     // the file could not be read
    spoolFailed,    // the spool could not be made or written (code holds the system's error)
    damaged,        // the compressed data is not gzip data as zlib reads it
    cutCompressed,  // the compressed data stops before its end: the text ends there, read 0
};

struct Inflation;  // zlib's state and the compressed bytes, kept in replay_input.cpp
struct InflationDeleter {
    void operator()(Inflation* inflation) const;
};

struct ReplayInput {
    FileHandle file = 0;
    FileHandle spool = 0;     // the first pass's copy of a file that cannot be read again
    bool rereadable = false;  // a regular file: read again from start
    std::uint64_t start = 0;
    bool secondPass = false;
    bool sniffed = false;  // this pass has looked at its first bytes
    // Text handed out in this pass, and the most it may hand out (the second pass stops where
    // the first one's check ended, whatever was appended since).
    std::uint64_t delivered = 0;
    std::uint64_t limit = UINT64_MAX;
    std::unique_ptr<Inflation, InflationDeleter>
        inflation;  // present once the data is known to be gzip's
    InputFault fault = InputFault::none;
    std::int32_t code = 0;
};

// Whether a --from path names standard input ("-").
bool namesStandardInput(const ArgChar* path);

// Opens path, or standard input for "-", for the first pass: 0, or the system's error code.
std::int32_t openReplayInput(const ArgChar* path, ReplayInput& input);

// Reads up to capacity bytes of text: the count, 0 at the end (of the data, or of the first
// pass's share in the second pass), -1 on a fault (input.fault says which).
std::int64_t readReplayText(ReplayInput& input, char* buffer, std::size_t capacity);

// Starts the second pass, which hands out the first `checked` bytes of text again: 0, or the
// system's error code.
std::int32_t rereadReplayInput(ReplayInput& input, std::uint64_t checked);

// Closes the file and the spool (which goes with it). Allowed on an input never opened.
void closeReplayInput(ReplayInput& input);
