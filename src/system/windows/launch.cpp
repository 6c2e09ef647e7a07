// The launch and the watch on Windows: CreateProcessW, OpenProcess, and the handles' ids.
#include "system/windows/windows_api.h"

#include "system/system.h"

namespace {

HANDLE asHandle(ProcessHandle handle) { return reinterpret_cast<HANDLE>(handle); }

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
