// What the running Windows offers beyond XP, found once at start: shared by the clocks and the
// family walk of the Windows layer.
#pragma once

#include "system/windows/windows_api.h"

#include <cstdint>

#include "system/windows/wow64_counters.h"

using TickCount64Function = ULONGLONG(WINAPI*)();

struct LaterWindows {
    // GetTickCount64, or nullptr on XP.
    TickCount64Function tickCount64;
    // The least access that reads a process's creation time here.
    DWORD queryAccess;
    // The least access that reads its memory counters: since Vista the limited right, which
    // Windows grants a tool that is not elevated on elevated and protected processes too; XP's
    // GetProcessMemoryInfo needs both of the older rights.
    DWORD memoryAccess;
    // A 32-bit tool on 64-bit Windows reads 64-bit counters through this (nullptr elsewhere):
    // PSAPI's are 32 bits wide there and lose every whole 4 GiB of a 64-bit process.
    Query64Function counterQuery64;
};

const LaterWindows& laterWindows();

// A FILETIME as one 64-bit count of 100 ns.
inline std::int64_t fileTimeValue(const FILETIME& time) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32U) |
                                     time.dwLowDateTime);
}
