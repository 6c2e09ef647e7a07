// A target program for the Windows end-to-end tests, run under Wine.
//
//   memory_helper [--touch MIB] [--sleep SECONDS] [--pid-file PATH]
//                 [--child MIB [--child-sleep SECONDS] [--child-pid-file PATH]
//                  [--grandchild MIB [--grandchild-pid-file PATH]]]
//       Commits MIB mebibytes and writes every page of them, then (with --child) starts a copy
//       of itself that touches the child's amount and sleeps the child's time (by default as
//       long as this one) and writes its id to the child's pid file, then writes its own
//       process id and a line break to PATH, then sleeps. The pid file appears only once the
//       memory is touched and the child has been started, so a test can wait for it. With
//       --grandchild the child starts a copy of its own in the same way, which touches the
//       grandchild's amount, sleeps as long as the child and writes the grandchild's pid file.
//   memory_helper --alive PID   exits 0 while PID runs, 1 once it has ended, 2 if it cannot tell
//   memory_helper --kill PID    ends PID (exit code 9); exits 0 on success, 2 otherwise
//   memory_helper --exit-code-of COMMAND_LINE
//                               runs COMMAND_LINE with its output sent to NUL, waits for it and
//                               prints its exit code as GetExitCodeProcess gives it ("0x%08lX")
//   memory_helper --hold PATH [--sleep SECONDS] [--pid-file READY]
//                               waits for PATH to exist, opens it for reading without delete
//                               sharing (as viewers and virus scanners do), writes READY, holds
//                               it for SECONDS, then closes it and exits 0 (7 if never opened)
//   memory_helper --list all    prints one line per running process, from a Toolhelp snapshot:
//                               "ID PARENT_ID PRIVATE_BYTES NAME" (bytes as PSAPI reads them,
//                               0 when the process cannot be opened; the name in UTF-8)
//   memory_helper --counters64 PID
//                               prints how this build reads PID's commit charge in 64 bits:
//                               "none" where it needs no such query (a 64-bit build, no WOW64),
//                               "absent" where it runs under WOW64 but ntdll exports no
//                               NtWow64QueryInformationProcess64 (Wine 8's 32-bit ntdll),
//                               "unanswered" where the query declines ProcessVmCounters, or the
//                               bytes; exits 2 when PID cannot be opened

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

#include <windows.h>

#include <psapi.h>
#include <tlhelp32.h>

#include "system/windows/wow64_counters.h"

namespace {

constexpr SIZE_T mebibyte = 1024U * 1024U;

unsigned long readNumber(const wchar_t* text) { return std::wcstoul(text, nullptr, 10); }

bool touchMemory(unsigned long mebibytes) {
    if (mebibytes == 0) {
        return true;
    }
    const SIZE_T size = static_cast<SIZE_T>(mebibytes) * mebibyte;
    auto* block =
        static_cast<volatile char*>(VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT,
                                                 PAGE_READWRITE));
    if (block == nullptr) {
        return false;
    }
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    for (SIZE_T offset = 0; offset < size; offset += system.dwPageSize) {
        block[offset] = 1;
    }
    return true;  // never freed: the memory stays the process's until it ends
}

bool writePidFile(const wchar_t* path) {
    const HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    char text[32];
    const int size = std::snprintf(text, sizeof text, "%lu\n", GetCurrentProcessId());
    DWORD written = 0;
    const BOOL ok = WriteFile(file, text, static_cast<DWORD>(size), &written, nullptr);
    CloseHandle(file);
    return ok && written == static_cast<DWORD>(size);
}

// A child's plan: its amount and sleep, and the pid file it writes; with a grandchild (amount
// and pid file), the child starts that one in turn.
struct ChildPlan {
    unsigned long mebibytes = 0;
    unsigned long seconds = 0;
    const wchar_t* pidFile = nullptr;
    bool withGrandchild = false;
    unsigned long grandchildMebibytes = 0;
    const wchar_t* grandchildPidFile = nullptr;
};

bool startChild(const ChildPlan& plan) {
    // The child's own command line: --touch, --sleep and --pid-file, and --child only for a
    // grandchild, which starts none.
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length == MAX_PATH) {
        return false;
    }
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" --touch " +
                               std::to_wstring(plan.mebibytes) + L" --sleep " +
                               std::to_wstring(plan.seconds);
    if (plan.pidFile != nullptr) {
        commandLine += L" --pid-file \"" + std::wstring(plan.pidFile) + L"\"";
    }
    if (plan.withGrandchild) {
        commandLine += L" --child " + std::to_wstring(plan.grandchildMebibytes);
        if (plan.grandchildPidFile != nullptr) {
            commandLine += L" --child-pid-file \"" + std::wstring(plan.grandchildPidFile) + L"\"";
        }
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION information{};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &information)) {
        return false;
    }
    CloseHandle(information.hThread);
    CloseHandle(information.hProcess);
    return true;
}

int alive(DWORD id) {
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (process == nullptr) {
        // An id that no process holds any more cannot be opened.
        return GetLastError() == ERROR_INVALID_PARAMETER ? 1 : 2;
    }
    const DWORD wait = WaitForSingleObject(process, 0);
    CloseHandle(process);
    return wait == WAIT_TIMEOUT ? 0 : wait == WAIT_OBJECT_0 ? 1 : 2;
}

int kill(DWORD id) {
    const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
    if (process == nullptr) {
        return 2;
    }
    const BOOL ok = TerminateProcess(process, 9);
    if (ok) {
        WaitForSingleObject(process, 10000);
    }
    CloseHandle(process);
    return ok ? 0 : 2;
}

// What a Windows parent sees of a program's exit: the whole 32-bit code.
int printExitCodeOf(const wchar_t* commandLine) {
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    const HANDLE nul = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                   OPEN_EXISTING, 0, nullptr);
    if (nul == INVALID_HANDLE_VALUE) {
        return 2;
    }
    std::wstring line = commandLine;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul;
    startup.hStdOutput = nul;
    startup.hStdError = nul;
    PROCESS_INFORMATION information{};
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &information)) {
        CloseHandle(nul);
        return 2;
    }
    CloseHandle(nul);
    CloseHandle(information.hThread);
    WaitForSingleObject(information.hProcess, INFINITE);
    DWORD code = 0;
    const BOOL ok = GetExitCodeProcess(information.hProcess, &code);
    CloseHandle(information.hProcess);
    if (!ok) {
        return 2;
    }
    std::printf("0x%08lX\n", static_cast<unsigned long>(code));
    return 0;
}

// The same reading as the tool's: PrivateUsage, or PagefileUsage where only that is filled.
unsigned long long privateBytesOf(DWORD id) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
    if (process == nullptr) {
        return 0;
    }
    PROCESS_MEMORY_COUNTERS_EX counters{};
    unsigned long long bytes = 0;
    if (GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                             sizeof counters)) {
        bytes = counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
    }
    CloseHandle(process);
    return bytes;
}

bool runsUnderWow64() {
    using IsWow64Function = BOOL(WINAPI*)(HANDLE, BOOL*);
    const auto function = reinterpret_cast<IsWow64Function>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process")));
    BOOL wow64 = FALSE;
    return function != nullptr && function(GetCurrentProcess(), &wow64) && wow64;
}

int printCounters64(DWORD id) {
    const Query64Function query = findWow64CounterQuery();
    if (query == nullptr) {
        // Told apart by asking: under WOW64 the query is missing from ntdll, not unneeded.
        std::printf(runsUnderWow64() ? "absent\n" : "none\n");
        return 0;
    }
    const HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id);
    if (process == nullptr) {
        return 2;
    }
    unsigned long long bytes = 0;
    std::uint64_t read = 0;
    if (readCounters64(query, process, &read)) {
        bytes = read;
        std::printf("%llu\n", bytes);
    } else {
        std::printf("unanswered\n");
    }
    CloseHandle(process);
    return 0;
}

int listProcesses() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return 2;
    }
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL found = Process32FirstW(snapshot, &entry); found;
         found = Process32NextW(snapshot, &entry)) {
        char name[MAX_PATH * 3 + 1] = "";
        WideCharToMultiByte(CP_UTF8, 0, entry.szExeFile, -1, name, sizeof name, nullptr, nullptr);
        std::printf("%lu %lu %llu %s\n", static_cast<unsigned long>(entry.th32ProcessID),
                    static_cast<unsigned long>(entry.th32ParentProcessID),
                    privateBytesOf(entry.th32ProcessID), name);
    }
    CloseHandle(snapshot);
    return 0;
}

}  // namespace

// Holds path open without delete sharing for a while: a replacement of it fails meanwhile.
int hold(const wchar_t* path, unsigned long seconds, const wchar_t* readyFile);

// No wildcard expansion: the command line of --exit-code-of arrives as it was given.
extern "C" {
int _dowildcard = 0;
}

int wmain(int argc, wchar_t** argv) {
    unsigned long touch = 0;
    unsigned long child = 0;
    unsigned long seconds = 0;
    unsigned long childSeconds = 0;
    bool childSleepGiven = false;
    bool withChild = false;
    const wchar_t* pidFile = nullptr;
    const wchar_t* childPidFile = nullptr;
    bool withGrandchild = false;
    unsigned long grandchild = 0;
    const wchar_t* grandchildPidFile = nullptr;
    const wchar_t* heldPath = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::wstring option = argv[i];
        const wchar_t* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (value == nullptr) {
            std::fprintf(stderr, "memory_helper: %ls needs a value\n", argv[i]);
            return 3;
        }
        ++i;
        if (option == L"--touch") {
            touch = readNumber(value);
        } else if (option == L"--child") {
            child = readNumber(value);
            withChild = true;
        } else if (option == L"--sleep") {
            seconds = readNumber(value);
        } else if (option == L"--child-sleep") {
            childSeconds = readNumber(value);
            childSleepGiven = true;
        } else if (option == L"--pid-file") {
            pidFile = value;
        } else if (option == L"--child-pid-file") {
            childPidFile = value;
        } else if (option == L"--grandchild") {
            grandchild = readNumber(value);
            withGrandchild = true;
        } else if (option == L"--grandchild-pid-file") {
            grandchildPidFile = value;
        } else if (option == L"--hold") {
            heldPath = value;
        } else if (option == L"--alive") {
            return alive(static_cast<DWORD>(readNumber(value)));
        } else if (option == L"--kill") {
            return kill(static_cast<DWORD>(readNumber(value)));
        } else if (option == L"--counters64") {
            return printCounters64(static_cast<DWORD>(readNumber(value)));
        } else if (option == L"--list") {
            return listProcesses();
        } else if (option == L"--exit-code-of") {
            return printExitCodeOf(value);
        } else {
            std::fprintf(stderr, "memory_helper: unknown option %ls\n", argv[i - 1]);
            return 3;
        }
    }
    if (heldPath != nullptr) {
        return hold(heldPath, seconds, pidFile);
    }
    if (!touchMemory(touch)) {
        return 4;
    }
    if (withChild) {
        ChildPlan plan;
        plan.mebibytes = child;
        plan.seconds = childSleepGiven ? childSeconds : seconds;
        plan.pidFile = childPidFile;
        plan.withGrandchild = withGrandchild;
        plan.grandchildMebibytes = grandchild;
        plan.grandchildPidFile = grandchildPidFile;
        if (!startChild(plan)) {
            return 5;
        }
    }
    if (pidFile != nullptr && !writePidFile(pidFile)) {
        return 6;
    }
    Sleep(static_cast<DWORD>(seconds) * 1000U);
    return 0;
}

int hold(const wchar_t* path, unsigned long seconds, const wchar_t* readyFile) {
    HANDLE file = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 600 && file == INVALID_HANDLE_VALUE; ++attempt) {
        file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            Sleep(100);
        }
    }
    if (file == INVALID_HANDLE_VALUE) {
        return 7;
    }
    if (readyFile != nullptr && !writePidFile(readyFile)) {
        return 6;
    }
    Sleep(static_cast<DWORD>(seconds) * 1000U);
    CloseHandle(file);
    return 0;
}
