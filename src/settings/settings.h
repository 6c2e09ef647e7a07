// The process-wide settings record and the types both subsystems share.
#pragma once

#include <cstdint>

#include "settings/gate_limits.h"

// Arguments arrive as the platform hands them over: wide text on Windows, bytes elsewhere.
#ifdef _WIN32
using ArgChar = wchar_t;
#else
using ArgChar = char;
#endif

// A process as the launch returned it: a Windows HANDLE's bits, or a pid on Linux. 0 means none.
using ProcessHandle = std::intptr_t;

// Which processes a sample sums besides the target: its direct children, or its whole tree.
enum class ChildScope : std::uint8_t { direct, all };

// A file the tool writes besides its standard output: the path as given, and the file that the
// option scan created for it (0 when the option was not given).
struct OutputFile {
    const ArgChar* path = nullptr;
    std::intptr_t file = 0;
};

struct RunSettings {
    // Points into the argument's own storage; the launch may write into it.
    ArgChar* targetCommandLine = nullptr;
    // The same text kept whole for the recordings (the launch splits targetCommandLine in place).
    const ArgChar* commandText = nullptr;
    std::int32_t intervalSeconds = 5;
    // 0 means no limit.
    std::int64_t durationSeconds = 0;
    ChildScope children = ChildScope::direct;
    // A running process to watch instead of launching one; 0 means launch targetCommandLine.
    std::uint32_t watchedProcessId = 0;
    // The recordings: a row per sample, rows per process, the summary and the picture.
    OutputFile csv;
    OutputFile processCsv;
    OutputFile summary;
    OutputFile plot;
    // The memory gates (--max-total, --max-growth), judged when the run ends.
    GateLimits gates;
};

extern RunSettings runSettings;

// Runs while the launcher holds the target's handle; returns when monitoring is over.
using MonitorRoutine = void (*)(ProcessHandle process);
