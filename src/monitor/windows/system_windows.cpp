// The Windows implementation of the OS services: CreateProcessW, a Toolhelp snapshot, PSAPI
// counters, Sleep, a monotonic clock and the C runtime's text-mode standard output.
//
// Everything here exists on Windows XP (the 32-bit build declares subsystem 5.01): the headers
// are asked for the XP API set, PSAPI is linked from psapi.dll rather than the Windows 7 K32*
// exports, and GetTickCount64 is looked up at run time.
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0501
#endif
#ifndef WINVER
#define WINVER _WIN32_WINNT
#endif
#ifndef PSAPI_VERSION
#define PSAPI_VERSION 1
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include "monitor/system.h"

#include <cstdio>
#include <cwchar>

#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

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

// Looked up once, before main: the tool has a single thread.
const TickCount64Function tickCount64 = findTickCount64();

std::int64_t performanceCounterSeconds() {
    LARGE_INTEGER frequency{};
    LARGE_INTEGER counter{};
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0 ||
        !QueryPerformanceCounter(&counter)) {
        // Cannot happen on XP and later; should it, GetTickCount still gives a clock, though one
        // that wraps after 49.7 days.
        return static_cast<std::int64_t>(GetTickCount() / 1000U);
    }
    // A plain quotient: counter * 1000 / frequency could overflow, this cannot.
    return counter.QuadPart / frequency.QuadPart;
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
    CloseHandle(asHandle(launched.thread));
}

ProcessId processIdOf(ProcessHandle process) {
    return static_cast<ProcessId>(GetProcessId(asHandle(process)));
}

ProcessId currentProcessId() { return static_cast<ProcessId>(GetCurrentProcessId()); }

void walkProcesses(ProcessId /*targetId*/, ChildScope /*scope*/, ProcessVisitor visit,
                   void* context) {
    // The snapshot lists the whole system once; the visitor picks the family.
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return;
    }
    PROCESSENTRY32W entry;
    ZeroMemory(&entry, sizeof entry);
    entry.dwSize = sizeof entry;
    for (BOOL found = Process32FirstW(snapshot, &entry); found;
         found = Process32NextW(snapshot, &entry)) {
        visit(context, static_cast<ProcessId>(entry.th32ProcessID),
              static_cast<ProcessId>(entry.th32ParentProcessID));
    }
    CloseHandle(snapshot);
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

std::int64_t clockSeconds() {
    if (tickCount64 != nullptr) {
        return static_cast<std::int64_t>(tickCount64() / 1000U);
    }
    return performanceCounterSeconds();
}

void writeOutput(const char* text, std::size_t size) {
    // Text mode: every "\n" leaves as "\r\n", as the runtime's printf writes it.
    std::fwrite(text, 1, size, stdout);
    std::fflush(stdout);
}

void writeArgument(const ArgChar* text) { writeWide(text, std::wcslen(text)); }
