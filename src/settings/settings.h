// The process-wide settings record and the types both subsystems share.
#pragma once

#include <cstdint>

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

struct RunSettings {
    // Points into the argument's own storage; the launch may write into it.
    ArgChar* targetCommandLine = nullptr;
    std::int32_t intervalSeconds = 5;
    // 0 means no limit.
    std::int64_t durationSeconds = 0;
    ChildScope children = ChildScope::direct;
};

extern RunSettings runSettings;

// Runs while the launcher holds the target's handle; returns when monitoring is over.
using MonitorRoutine = void (*)(ProcessHandle process);
