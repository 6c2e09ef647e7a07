// The run's record: what the options asked for. The ground floor: it includes nothing of the tool.
#pragma once

#include <cstddef>
#include <cstdint>

#include "settings/gate_limits.h"

// Arguments arrive as the platform hands them over: wide text on Windows, bytes elsewhere.
#ifdef _WIN32
using ArgChar = wchar_t;
#else
using ArgChar = char;
#endif

// How many kinds of output a run can write at most (the outputs' table holds them).
inline constexpr std::size_t outputCapacity = 8;

// Which processes a sample sums besides the target: its direct children, or its whole tree.
enum class ChildScope : std::uint8_t { direct, all };

struct RunSettings {
    // Points into the argument's own storage; the launch may write into it.
    ArgChar* targetCommandLine = nullptr;
    // The same text kept whole for the recordings (the launch splits targetCommandLine in place).
    const ArgChar* commandText = nullptr;
    std::int32_t intervalSeconds = 5;
    // Whether -i gave it: a replay takes the recording's own otherwise.
    bool intervalGiven = false;
    // 0 means no limit.
    std::int64_t durationSeconds = 0;
    ChildScope children = ChildScope::direct;
    // A running process to watch instead of launching one; 0 means launch targetCommandLine.
    std::uint32_t watchedProcessId = 0;
    // The outputs' files as given, at each output's place in the outputs' table (a row per
    // sample, rows per process, the summary, the picture, the --prometheus file, ...); nullptr
    // where the option was not given.
    const ArgChar* outputPaths[outputCapacity] = {};
    // The --labels list the --prometheus file's series carry (nullptr when not given).
    const ArgChar* labels = nullptr;
    // The memory gates (--max-total, --max-growth), judged when the run ends.
    GateLimits gates;
    // A recording to replay instead of a run (--from); nullptr for a run.
    const ArgChar* replayPath = nullptr;
};
