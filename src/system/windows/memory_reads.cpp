// The private bytes of one process on Windows: PSAPI's memory counters (psapi.dll, as on XP),
// or under WOW64 the 64-bit counters that ntdll offers a 32-bit process.
#include "system/windows/later_windows.h"

#include "system/system.h"

#include <psapi.h>

std::uint64_t privateBytesOf(ProcessId id, std::int32_t* unreadable) {
    if (unreadable != nullptr) {
        *unreadable = 0;
    }
    const HANDLE process = OpenProcess(laterWindows().memoryAccess, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) {
        // ERROR_INVALID_PARAMETER: no process holds the id any more, a normal result. Anything
        // else (ERROR_ACCESS_DENIED) is a process that is there and closed to this tool.
        const DWORD error = GetLastError();
        if (unreadable != nullptr && error != ERROR_INVALID_PARAMETER) {
            *unreadable = static_cast<std::int32_t>(error);
        }
        return 0;
    }
    std::uint64_t bytes = 0;
    if (readCounters64(laterWindows().counterQuery64, process, &bytes)) {
        CloseHandle(process);
        return bytes;
    }
    PROCESS_MEMORY_COUNTERS_EX counters;
    ZeroMemory(&counters, sizeof counters);
    if (GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof counters)) {
        // Both are documented as the commit charge; Wine fills only PagefileUsage.
        bytes = counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
    } else if (unreadable != nullptr) {
        *unreadable = static_cast<std::int32_t>(GetLastError());
    }
    CloseHandle(process);
    return bytes;
}
