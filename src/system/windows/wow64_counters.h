// The memory counters of a 64-bit process as a 32-bit process on 64-bit Windows (WOW64) reads
// them whole: PSAPI's counters are SIZE_T, 32 bits wide there, and lose everything above 4 GiB.
#pragma once

#include "system/windows/windows_api.h"

#include <cstdint>

// ntdll's NtWow64QueryInformationProcess64, or NtQueryInformationProcess in a 64-bit process:
// both fill the 64-bit layout of a process information class.
using Query64Function = LONG(WINAPI*)(HANDLE process, ULONG informationClass, void* information,
                                      ULONG size, ULONG* returnedSize);

// The query that reads 64-bit counters from this process: NtWow64QueryInformationProcess64
// when this is a 32-bit process under WOW64 and ntdll offers it; nullptr otherwise (a 64-bit
// build, a 32-bit Windows, XP before SP2 without IsWow64Process), where PSAPI's counters are
// already as wide as the memory they count.
Query64Function findWow64CounterQuery();

// The commit charge private to process (PrivateUsage, or PagefileUsage where only that is
// filled, as GetProcessMemoryInfo is read) from the 64-bit VM_COUNTERS_EX that query fills.
// False when the query fails (then *bytes is untouched): the caller falls back to PSAPI.
bool readCounters64(Query64Function query, HANDLE process, std::uint64_t* bytes);
