// The pause, the clocks and standard output on Windows: Sleep, GetTickCount64 (or the
// performance counter on XP), the system time, and the C runtime's text-mode standard output.
//
// Everything here exists on Windows XP and XP x64 (the builds declare subsystem 5.01 and 5.02):
// GetTickCount64 is looked up at run time.
#include "system/windows/later_windows.h"

#include "system/system.h"

#include <cstdio>
#include <cwchar>

namespace {

// The longest single Sleep: a day, far from INFINITE (0xFFFFFFFF) and from DWORD's end.
constexpr std::uint64_t longestSleepMilliseconds = std::uint64_t{24} * 60 * 60 * 1000;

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

#if defined(__i386__) || defined(__x86_64__)
// The C++ runtime's exception support (which operator new brings in) takes locks through
// libwinpthread, and that imports GetTickCount64, which Windows XP, XP x64 and Server 2003
// lack: the loader would refuse the executable there. The import's slot is defined below
// instead, so that the executable imports nothing new, and the call goes to the function found
// at run time, or to the performance counter on those.
std::int64_t performanceCounterMilliseconds();

ULONGLONG WINAPI tickCount64AtRunTime() {
    const TickCount64Function found = findTickCount64();
    return found != nullptr ? found() : static_cast<ULONGLONG>(performanceCounterMilliseconds());
}
#endif

// PROCESS_QUERY_LIMITED_INFORMATION, which the XP headers do not declare: enough for
// GetProcessTimes, and granted for elevated and protected processes too. Vista brought it
// together with GetTickCount64.
constexpr DWORD queryLimitedInformation = 0x1000;

// What the running Windows offers beyond XP, looked up once before main (the tool has a single
// thread).
LaterWindows findLaterWindows() {
    const TickCount64Function tickCount64 = findTickCount64();
    const bool vista = tickCount64 != nullptr;
    return LaterWindows{
        tickCount64, vista ? queryLimitedInformation : PROCESS_QUERY_INFORMATION,
        vista ? queryLimitedInformation : PROCESS_QUERY_INFORMATION | PROCESS_VM_READ,
        findWow64CounterQuery()};
}
const LaterWindows foundLaterWindows = findLaterWindows();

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

// Writes a UTF-16 text to standard output: through the console as it is, or as UTF-8 bytes
// into the redirected stream. Either way nothing stops at a character the C locale lacks.
void writeWide(const wchar_t* text, std::size_t length) {
    // The console has nowhere to say that its own output failed.
    (void)std::fflush(stdout);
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
                (void)std::fwrite(bytes, 1, static_cast<std::size_t>(size), stdout);
                (void)std::fflush(stdout);
            }
        }
        text += units;
        length -= units;
    }
}

}  // namespace

const LaterWindows& laterWindows() { return foundLaterWindows; }

#if defined(__i386__) || defined(__x86_64__)
// The slot that the runtime's "call [__imp__GetTickCount64@0]" (x64: "__imp_GetTickCount64",
// no stdcall decoration) reads; defined here, the linker takes no import of GetTickCount64
// from kernel32's import library.
extern "C" {
#if defined(__i386__)
extern TickCount64Function const getTickCount64Slot __asm__("__imp__GetTickCount64@0");
#else
extern TickCount64Function const getTickCount64Slot __asm__("__imp_GetTickCount64");
#endif
TickCount64Function const getTickCount64Slot = tickCount64AtRunTime;
}
#endif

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
    if (foundLaterWindows.tickCount64 != nullptr) {
        return static_cast<std::int64_t>(foundLaterWindows.tickCount64());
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
    (void)std::fwrite(text, 1, size, stdout);
    (void)std::fflush(stdout);
}

void writeArgument(const ArgChar* text) { writeWide(text, std::wcslen(text)); }
