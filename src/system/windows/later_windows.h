// What the running Windows offers beyond XP, found once at start: shared by the clocks and the
// family walk of the Windows layer.
#pragma once

#include "system/windows/windows_api.h"

#include <cstdint>

using TickCount64Function = ULONGLONG(WINAPI*)();

struct LaterWindows {
    // GetTickCount64, or nullptr on XP.
    TickCount64Function tickCount64;
    // The least access that reads a process's creation time here.
    DWORD queryAccess;
};

const LaterWindows& laterWindows();

// A FILETIME as one 64-bit count of 100 ns.
inline std::int64_t fileTimeValue(const FILETIME& time) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32U) |
                                     time.dwLowDateTime);
}
