// Reads a process's commit charge through the 64-bit process information that ntdll offers a
// 32-bit process on 64-bit Windows. The layout is declared here by hand: the SDK headers
// declare only the caller's own width.
#include "system/windows/wow64_counters.h"

#include <cstddef>

namespace {

// ProcessVmCounters, the class that GetProcessMemoryInfo itself reads.
constexpr ULONG processVmCounters = 3;
// STATUS_INFO_LENGTH_MISMATCH: a Windows whose VM_COUNTERS ends before PrivateUsage.
constexpr LONG infoLengthMismatch = static_cast<LONG>(0xC0000004UL);

// VM_COUNTERS_EX as a 64-bit Windows lays it out: every SIZE_T 8 bytes wide, the one ULONG
// padded to 8 so that the next field stays aligned.
struct VmCounters64 {
    std::uint64_t peakVirtualSize;
    std::uint64_t virtualSize;
    std::uint32_t pageFaultCount;
    std::uint32_t padding;
    std::uint64_t peakWorkingSetSize;
    std::uint64_t workingSetSize;
    std::uint64_t quotaPeakPagedPoolUsage;
    std::uint64_t quotaPagedPoolUsage;
    std::uint64_t quotaPeakNonPagedPoolUsage;
    std::uint64_t quotaNonPagedPoolUsage;
    std::uint64_t pagefileUsage;
    std::uint64_t peakPagefileUsage;
    std::uint64_t privateUsage;
};
static_assert(sizeof(VmCounters64) == 96, "VM_COUNTERS_EX of a 64-bit process is 96 bytes");
static_assert(offsetof(VmCounters64, pagefileUsage) == 72, "PagefileUsage at 72");
static_assert(offsetof(VmCounters64, privateUsage) == 88, "PrivateUsage at 88");

#if !defined(_WIN64)
using IsWow64Function = BOOL(WINAPI*)(HANDLE process, BOOL* wow64);

// Through void* so that no function-type cast warning is raised for FARPROC.
void* exported(const wchar_t* module, const char* name) {
    const HMODULE loaded = GetModuleHandleW(module);
    return loaded != nullptr ? reinterpret_cast<void*>(GetProcAddress(loaded, name)) : nullptr;
}
#endif

}  // namespace

Query64Function findWow64CounterQuery() {
#if defined(_WIN64)
    return nullptr;  // PSAPI's counters are 64 bits wide here
#else
    // IsWow64Process came with XP SP2; without it there is no WOW64 to ask about.
    const auto isWow64 =
        reinterpret_cast<IsWow64Function>(exported(L"kernel32.dll", "IsWow64Process"));
    BOOL wow64 = FALSE;
    if (isWow64 == nullptr || !isWow64(GetCurrentProcess(), &wow64) || !wow64) {
        return nullptr;
    }
    return reinterpret_cast<Query64Function>(
        exported(L"ntdll.dll", "NtWow64QueryInformationProcess64"));
#endif
}

bool readCounters64(Query64Function query, HANDLE process, std::uint64_t* bytes) {
    if (query == nullptr) {
        return false;
    }
    VmCounters64 counters{};
    ULONG returned = 0;
    LONG status = query(process, processVmCounters, &counters, sizeof counters, &returned);
    if (status == infoLengthMismatch) {  // the shorter VM_COUNTERS still holds PagefileUsage
        status = query(process, processVmCounters, &counters, offsetof(VmCounters64, privateUsage),
                       &returned);
    }
    // An NTSTATUS below 0 is an error (STATUS_NOT_IMPLEMENTED, an access denied, ...).
    if (status < 0) {
        return false;
    }
    // Both are documented as the commit charge; Wine fills only PagefileUsage.
    *bytes = counters.privateUsage != 0 ? counters.privateUsage : counters.pagefileUsage;
    return true;
}
