// The private bytes of one process on Windows, from its PSAPI memory counters (psapi.dll, as on
// XP).
#include "system/windows/windows_api.h"

#include "system/system.h"

#include <psapi.h>

std::uint64_t privateBytesOf(ProcessId id) {
    const HANDLE process =
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) {
        return 0;
    }
    PROCESS_MEMORY_COUNTERS_EX counters;
    ZeroMemory(&counters, sizeof counters);
    std::uint64_t bytes = 0;
    if (GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof counters)) {
        // Both are documented as the commit charge; Wine fills only PagefileUsage.
        bytes = counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
    }
    CloseHandle(process);
    return bytes;
}
