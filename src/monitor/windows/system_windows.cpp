// The Windows implementation of the OS services: CreateProcessW, a Toolhelp snapshot, PSAPI
// counters, Sleep, the clocks and the C runtime's text-mode standard output. The files the tool
// writes are in windows/output_files.cpp.
//
// Everything here exists on Windows XP (the 32-bit build declares subsystem 5.01): the headers
// are asked for the XP API set, PSAPI is linked from psapi.dll rather than the Windows 7 K32*
// exports, and GetTickCount64 is looked up at run time.
#include "monitor/windows/windows_api.h"

#include "monitor/system.h"

#include <cstdio>
#include <cwchar>

#include <psapi.h>
#include <tlhelp32.h>

#include "monitor/windows/process_family.h"

namespace {

HANDLE asHandle(ProcessHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// The longest single Sleep: a day, far from INFINITE (0xFFFFFFFF) and from DWORD's end.
constexpr std::uint64_t longestSleepMilliseconds = 24U * 60U * 60U * 1000U;

using TickCount64Function = ULONGLONG(WINAPI*)();

// GetTickCount64 (Vista and later) counts time spent asleep, as the Linux clock does. XP lacks
// it, and there the performance counter stands in.
TickCount64Function findTickCount64() {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) {
        return nullptr;
    }
    // Through void* so that no function-type cast warning is raised for FARPROC.
    void* const address = reinterpret_cast<void*>(GetProcAddress(kernel, "GetTickCount64"));
    return reinterpret_cast<TickCount64Function>(address);
}

#if defined(__i386__)
// The 32-bit C++ runtime's exception support (which operator new brings in) takes locks
// through libwinpthread, and that imports GetTickCount64, which Windows XP lacks: the loader
// would refuse the executable there. The import's slot is defined below instead, so that the
// executable imports nothing new, and the call goes to the function found at run time, or to
// the performance counter on XP.
std::int64_t performanceCounterMilliseconds();

ULONGLONG WINAPI tickCount64AtRunTime() {
    const TickCount64Function found = findTickCount64();
    return found != nullptr ? found()
                            : static_cast<ULONGLONG>(performanceCounterMilliseconds());
}
#endif

// PROCESS_QUERY_LIMITED_INFORMATION, which the XP headers do not declare: enough for
// GetProcessTimes, and granted for elevated and protected processes too. Vista brought it
// together with GetTickCount64.
constexpr DWORD queryLimitedInformation = 0x1000;

// What the running Windows offers beyond XP, looked up once before main (the tool has a single
// thread).
struct LaterWindows {
    TickCount64Function tickCount64 = findTickCount64();
    // The least access that reads a process's creation time here.
    DWORD queryAccess =
        tickCount64 != nullptr ? queryLimitedInformation : PROCESS_QUERY_INFORMATION;
};
const LaterWindows laterWindows;

std::int64_t performanceCounterMilliseconds() {
    LARGE_INTEGER frequency{};
    LARGE_INTEGER counter{};
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0 ||
        !QueryPerformanceCounter(&counter)) {
        // Cannot happen on XP and later; should it, GetTickCount still gives a clock, though one
        // that wraps after 49.7 days.
        return static_cast<std::int64_t>(GetTickCount());
    }
    // Whole seconds and the rest apart: counter * 1000 could overflow, these cannot.
    const std::int64_t seconds = counter.QuadPart / frequency.QuadPart;
    const std::int64_t rest = counter.QuadPart % frequency.QuadPart;
    return seconds * 1000 + rest * 1000 / frequency.QuadPart;
}

std::int64_t fileTimeValue(const FILETIME& time) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32U) |
                                     time.dwLowDateTime);
}

// The state of the last walk: the snapshot being read, the family taken from it and the names
// of its processes, in storage fixed at build time so that a sample allocates nothing.
struct WalkRecord {
    // Every member starts as zero, so that the record takes no room in the executable (.bss)
    // and no memory until it is used.
    HANDLE snapshot = nullptr;
    PROCESSENTRY32W entry{};
    ProcessFamily family;
    // The executable's file name of each taken entry, as UTF-8, at nameOffsets[index] of names.
    // names[0] stays the empty name, which names that do not fit read.
    std::uint32_t nameOffsets[ProcessFamily::capacity] = {};
    static constexpr std::size_t namesSize = 256U * 1024U;
    char names[namesSize] = {};
    std::size_t namesUsed = 0;  // after names[0]
};
WalkRecord walkRecord;

bool readSnapshot(void* context, bool first, ProcessId* id, ProcessId* parentId) {
    auto* walk = static_cast<WalkRecord*>(context);
    walk->entry.dwSize = sizeof walk->entry;
    const BOOL found = first ? Process32FirstW(walk->snapshot, &walk->entry)
                             : Process32NextW(walk->snapshot, &walk->entry);
    if (!found) {
        return false;
    }
    *id = static_cast<ProcessId>(walk->entry.th32ProcessID);
    *parentId = static_cast<ProcessId>(walk->entry.th32ParentProcessID);
    return true;
}

std::int64_t creationTimeOf(void* /*context*/, ProcessId id) {
    const HANDLE process = OpenProcess(laterWindows.queryAccess, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) {
        return unknownCreationTime;
    }
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    const BOOL ok = GetProcessTimes(process, &created, &exited, &kernel, &user);
    CloseHandle(process);
    return ok ? fileTimeValue(created) : unknownCreationTime;
}

// Keeps the name of the entry just taken: one conversion, no system call.
void keepName(void* context, std::size_t index) {
    auto* walk = static_cast<WalkRecord*>(context);
    walk->nameOffsets[index] = 0;
    const std::size_t offset = 1 + walk->namesUsed;
    const std::size_t room = WalkRecord::namesSize - offset;
    char* const out = walk->names + offset;
    const int size = room > 1 ? WideCharToMultiByte(CP_UTF8, 0, walk->entry.szExeFile, -1, out,
                                                     static_cast<int>(room), nullptr, nullptr)
                              : 0;
    if (size > 0) {  // with its terminating NUL
        walk->nameOffsets[index] = static_cast<std::uint32_t>(offset);
        walk->namesUsed += static_cast<std::size_t>(size);
    }
}

// Writes a UTF-16 text to standard output: through the console as it is, or as UTF-8 bytes
// into the redirected stream. Either way nothing stops at a character the C locale lacks.
void writeWide(const wchar_t* text, std::size_t length) {
    std::fflush(stdout);
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    const bool console =
        output != nullptr && output != INVALID_HANDLE_VALUE && GetConsoleMode(output, &mode) != 0;

    // Chunks small enough for WriteConsoleW on every version and for a stack buffer of UTF-8
    // (at most 3 bytes per UTF-16 unit); a surrogate pair is never split between two chunks.
    constexpr std::size_t chunkUnits = 4096;
    char bytes[chunkUnits * 3];
    while (length > 0) {
        std::size_t units = length < chunkUnits ? length : chunkUnits;
        const wchar_t last = text[units - 1];
        if (units < length && units > 1 && last >= 0xD800 && last <= 0xDBFF) {
            --units;  // a high surrogate: its pair goes with the next chunk
        }
        if (console) {
            const wchar_t* rest = text;
            DWORD left = static_cast<DWORD>(units);
            while (left > 0) {
                DWORD written = 0;
                if (!WriteConsoleW(output, rest, left, &written, nullptr) || written == 0) {
                    return;  // nowhere to report it: standard output is the only channel
                }
                rest += written;
                left -= written;
            }
        } else {
            const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(units), bytes,
                                                 static_cast<int>(sizeof bytes), nullptr, nullptr);
            if (size > 0) {
                std::fwrite(bytes, 1, static_cast<std::size_t>(size), stdout);
                std::fflush(stdout);
            }
        }
        text += units;
        length -= units;
    }
}

}  // namespace

#if defined(__i386__)
// The slot that the runtime's "call [__imp__GetTickCount64@0]" reads; defined here, the
// linker takes no import of GetTickCount64 from kernel32's import library.
extern "C" {
extern TickCount64Function const getTickCount64Slot __asm__("__imp__GetTickCount64@0");
TickCount64Function const getTickCount64Slot = tickCount64AtRunTime;
}
#endif

std::int32_t startProcess(ArgChar* commandLine, LaunchedProcess* launched) {
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION information;
    ZeroMemory(&information, sizeof information);
    if (!CreateProcessW(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &information)) {
        return static_cast<std::int32_t>(GetLastError());
    }
    launched->process = reinterpret_cast<ProcessHandle>(information.hProcess);
    launched->thread = reinterpret_cast<ProcessHandle>(information.hThread);
    launched->id = static_cast<ProcessId>(information.dwProcessId);
    return 0;
}

void closeProcess(const LaunchedProcess& launched) {
    CloseHandle(asHandle(launched.process));
    if (launched.thread != 0) {  // an attached process comes without one
        CloseHandle(asHandle(launched.thread));
    }
}

std::int32_t attachProcess(ProcessId id, LaunchedProcess* attached) {
    // The rights each sample needs, so that a process the samples could not read is refused
    // now, and SYNCHRONIZE to wait for it. While this handle is open Windows gives the id to no
    // other process.
    const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE,
                                       FALSE, static_cast<DWORD>(id));
    if (process == nullptr) {
        return static_cast<std::int32_t>(GetLastError());
    }
    attached->process = reinterpret_cast<ProcessHandle>(process);
    attached->thread = 0;
    attached->id = id;
    return 0;
}

ProcessId processIdOf(ProcessHandle process) {
    return static_cast<ProcessId>(GetProcessId(asHandle(process)));
}

ProcessId currentProcessId() { return static_cast<ProcessId>(GetCurrentProcessId()); }

bool walkProcesses(ProcessId targetId, ChildScope scope, ProcessVisitor visit, void* context) {
    // One snapshot of the whole system, from which the family is taken and then visited (after
    // the snapshot is closed, so that a visitor's calls do not hold it).
    WalkRecord& walk = walkRecord;
    walk.namesUsed = 0;
    walk.snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (walk.snapshot == INVALID_HANDLE_VALUE) {
        walk.snapshot = nullptr;
        clearFamily(walk.family);  // no names from an earlier walk either
        // Not an ended family: the loop samples again after its pause.
        return false;
    }
    const FamilySource source{readSnapshot, creationTimeOf, keepName, &walk};
    gatherFamily(walk.family, targetId, scope, source);
    CloseHandle(walk.snapshot);
    walk.snapshot = nullptr;
    const ProcessFamily& family = walk.family;
    for (std::size_t i = 0; i < family.count; ++i) {
        if (family.listed[i]) {
            visit(context, family.ids[i], family.parentIds[i]);
        }
    }
    return true;
}

const char* processNameOf(ProcessId id) {
    const WalkRecord& walk = walkRecord;
    const long index = findInFamily(walk.family, id);
    if (index < 0 || !walk.family.listed[index]) {
        return "";
    }
    return walk.names + walk.nameOffsets[index];
}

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

void pauseMilliseconds(std::uint64_t milliseconds) {
    while (milliseconds > 0) {
        const std::uint64_t chunk =
            milliseconds < longestSleepMilliseconds ? milliseconds : longestSleepMilliseconds;
        Sleep(static_cast<DWORD>(chunk));
        milliseconds -= chunk;
    }
}

std::int64_t clockSeconds() { return clockMilliseconds() / 1000; }

std::int64_t clockMilliseconds() {
    if (laterWindows.tickCount64 != nullptr) {
        return static_cast<std::int64_t>(laterWindows.tickCount64());
    }
    return performanceCounterMilliseconds();
}

std::int64_t calendarMilliseconds() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    // 100 ns since 1601-01-01 UTC; 1970-01-01 is 11,644,473,600 s later.
    constexpr std::int64_t unixEpoch = 116444736000000000LL;
    return (fileTimeValue(now) - unixEpoch) / 10000;
}

void writeOutput(const char* text, std::size_t size) {
    // Text mode: every "\n" leaves as "\r\n", as the runtime's printf writes it.
    std::fwrite(text, 1, size, stdout);
    std::fflush(stdout);
}

void writeArgument(const ArgChar* text) { writeWide(text, std::wcslen(text)); }
