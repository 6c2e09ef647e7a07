// The Windows OS layer on real processes and files, run under Wine: the family walk and its
// names, attaching to a running process, the clocks, and the files the tool writes.

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <string>
#include <vector>

#include <windows.h>

#include <tlhelp32.h>

#include "system/system.h"

namespace {

// The test helper program, built beside this one (tests/windows/memory_helper.cpp).
std::wstring helperPath() {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"quorvel_memory_helper.exe";
}

// A folder of the test's own under the temporary folder, emptied and removed at the end.
class ScratchFolder {
public:
    ScratchFolder() {
        wchar_t temporary[MAX_PATH];
        GetTempPathW(MAX_PATH, temporary);
        path_ =
            std::wstring(temporary) + L"quorvel-os-test-" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~ScratchFolder() {
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW((path_ + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                DeleteFileW((path_ + L"\\" + found.cFileName).c_str());
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        RemoveDirectoryW(path_.c_str());
    }
    std::wstring file(const std::wstring& name) const { return path_ + L"\\" + name; }
    // The names of the files in it.
    std::vector<std::wstring> names() const {
        std::vector<std::wstring> result;
        WIN32_FIND_DATAW found;
        const HANDLE search = FindFirstFileW((path_ + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = found.cFileName;
                if (name != L"." && name != L"..") {
                    result.push_back(name);
                }
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        return result;
    }
    const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
};

std::string readWholeFile(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return "(cannot open: " + std::to_string(GetLastError()) + ")";
    }
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        text.append(buffer, got);
    }
    CloseHandle(file);
    return text;
}

// The id a helper wrote to its pid file, once the whole line is there (0 after 30 s).
ProcessId waitForPidFile(const std::wstring& path) {
    for (int tries = 0; tries < 300; ++tries) {
        const std::string text = readWholeFile(path);
        if (!text.empty() && text.back() == '\n') {
            return static_cast<ProcessId>(std::stoul(text));
        }
        Sleep(100);
    }
    return 0;
}

void endProcess(ProcessId id) {
    const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
    if (process != nullptr) {
        TerminateProcess(process, 9);
        WaitForSingleObject(process, 10000);
        CloseHandle(process);
    }
}

std::map<ProcessId, ProcessId> walked(ProcessId target, ChildScope scope) {
    std::map<ProcessId, ProcessId> parents;
    walkProcesses(
        target, scope,
        [](void* context, ProcessId id, ProcessId parentId) {
            auto& found = *static_cast<std::map<ProcessId, ProcessId>*>(context);
            EXPECT_EQ(found.count(id), 0U) << "visited twice: " << id;
            found[id] = parentId;
        },
        &parents);
    return parents;
}

// The tool's target (a helper waiting for a command), the helper that command runs, and that
// helper's child: three generations, all named quorvel_memory_helper.exe.
class ThreeGenerations : public testing::Test {
protected:
    void SetUp() override {
        const std::wstring helper = helperPath();
        const std::wstring pidFile = scratch.file(L"middle.pid");
        const std::wstring childPidFile = scratch.file(L"youngest.pid");
        std::wstring inner = L"\\\"" + helper + L"\\\" --sleep 120 --child 0 --pid-file \\\"" +
                             pidFile + L"\\\" --child-pid-file \\\"" + childPidFile + L"\\\"";
        std::wstring commandLine = L"\"" + helper + L"\" --exit-code-of \"" + inner + L"\"";
        ASSERT_EQ(startProcess(&commandLine[0], &launched), 0);
        middle = waitForPidFile(pidFile);
        youngest = waitForPidFile(childPidFile);
        ASSERT_NE(middle, 0U);
        ASSERT_NE(youngest, 0U);
    }
    void TearDown() override {
        endProcess(youngest);
        endProcess(middle);
        endProcess(launched.id);  // it ends by itself once the middle one has; this is a backstop
        closeProcess(launched);
    }

    ScratchFolder scratch;
    LaunchedProcess launched;
    ProcessId middle = 0;
    ProcessId youngest = 0;
};

TEST_F(ThreeGenerations, TheWalkVisitsTheFamilyOfItsScopeWithParentsAndNames) {
    const ProcessId target = launched.id;
    const std::map<ProcessId, ProcessId> direct = walked(target, ChildScope::direct);
    EXPECT_EQ(direct.at(target), currentProcessId());
    EXPECT_EQ(direct.at(middle), target);
    EXPECT_EQ(direct.count(youngest), 0U) << "a grandchild is no direct child";
    EXPECT_STREQ(processNameOf(target), "quorvel_memory_helper.exe");
    EXPECT_STREQ(processNameOf(middle), "quorvel_memory_helper.exe");
    EXPECT_STREQ(processNameOf(youngest), "");  // not visited by the last walk
    EXPECT_STREQ(processNameOf(0), "");

    const std::map<ProcessId, ProcessId> all = walked(target, ChildScope::all);
    EXPECT_EQ(all.at(target), currentProcessId());
    EXPECT_EQ(all.at(middle), target);
    EXPECT_EQ(all.at(youngest), middle);
    EXPECT_STREQ(processNameOf(youngest), "quorvel_memory_helper.exe");

    // Walked from the test itself: the test program's own name, and its child the target.
    const std::map<ProcessId, ProcessId> fromHere = walked(currentProcessId(), ChildScope::direct);
    EXPECT_EQ(fromHere.at(target), currentProcessId());
    EXPECT_STREQ(processNameOf(currentProcessId()), "quorvel_windows_tests.exe");
}

TEST_F(ThreeGenerations, AttachHoldsARunningProcess) {
    LaunchedProcess attached;
    ASSERT_EQ(attachProcess(middle, &attached), 0);
    EXPECT_NE(attached.process, 0);
    EXPECT_EQ(attached.thread, 0);
    EXPECT_EQ(attached.id, middle);
    EXPECT_EQ(processIdOf(attached.process), middle);
    // The handle waits for the process: it runs now, and has ended once it is ended.
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(attached.process), 0),
              static_cast<DWORD>(WAIT_TIMEOUT));
    endProcess(middle);
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(attached.process), 10000),
              static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(processIdOf(attached.process), middle);
    closeProcess(attached);
}

// The access a handle was granted, as ntdll's ObjectBasicInformation reports it (Wine records
// what was asked for, though it enforces none of it).
ACCESS_MASK grantedAccess(HANDLE handle) {
    struct ObjectBasicInformation {  // OBJECT_BASIC_INFORMATION: 14 ULONGs
        ULONG attributes;
        ACCESS_MASK grantedAccess;
        ULONG rest[12];
    };
    using QueryObject = LONG(WINAPI*)(HANDLE, ULONG, void*, ULONG, ULONG*);
    const auto query = reinterpret_cast<QueryObject>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryObject")));
    ObjectBasicInformation information{};
    ULONG size = 0;
    if (query == nullptr || query(handle, 0, &information, sizeof information, &size) < 0) {
        return 0;
    }
    return information.grantedAccess;
}

TEST_F(ThreeGenerations, AttachAsksOnlyForWhatElevatedAndProtectedProcessesGrant) {
    // Since Vista (Wine says it is Windows 10) PROCESS_QUERY_LIMITED_INFORMATION reads the
    // counters and the creation time, and SYNCHRONIZE waits: Windows grants both to a tool that
    // is not elevated on elevated and protected processes, and refuses PROCESS_VM_READ and
    // PROCESS_QUERY_INFORMATION there.
    constexpr ACCESS_MASK queryLimitedInformation = 0x1000;
    LaunchedProcess attached;
    ASSERT_EQ(attachProcess(middle, &attached), 0);
    EXPECT_EQ(grantedAccess(reinterpret_cast<HANDLE>(attached.process)),
              queryLimitedInformation | SYNCHRONIZE);
    // The samples read the process through the same right.
    EXPECT_GT(privateBytesOf(middle), 0U);
    closeProcess(attached);
}

TEST(Attach, AnIdThatNoProcessHoldsGivesTheSystemsErrorCode) {
    // Far above every id in use (ids are multiples of 4, handed out from the low end).
    ProcessId highest = 0;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    ASSERT_NE(snapshot, INVALID_HANDLE_VALUE);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL found = Process32FirstW(snapshot, &entry); found;
         found = Process32NextW(snapshot, &entry)) {
        highest = std::max(highest, static_cast<ProcessId>(entry.th32ProcessID));
    }
    CloseHandle(snapshot);
    const ProcessId unused = (highest / 4 + 10000) * 4;

    LaunchedProcess attached;
    attached.process = 77;
    EXPECT_EQ(attachProcess(unused, &attached), ERROR_INVALID_PARAMETER) << unused;
    EXPECT_EQ(attachProcess(0, &attached), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(attached.process, 77) << "nothing is handed out on failure";
}

TEST(Clocks, TheCalendarIsTheHostsAndTheClockRunsOn) {
    // A file written now carries the time the host's file system gave it.
    ScratchFolder scratch;
    const std::wstring path = scratch.file(L"now");
    WrittenFile file;
    ASSERT_EQ(openRows(path.c_str(), &file), 0);
    ASSERT_EQ(writeRows(file, "x", 1), 0);
    closeWritten(file);
    const std::int64_t calendar = calendarMilliseconds();
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &attributes));
    const std::int64_t written =
        static_cast<std::int64_t>(
            (static_cast<std::uint64_t>(attributes.ftLastWriteTime.dwHighDateTime) << 32U) |
            attributes.ftLastWriteTime.dwLowDateTime) /
            10000 -
        11644473600000LL;
    EXPECT_NEAR(static_cast<double>(calendar), static_cast<double>(written), 10000.0);
    EXPECT_NEAR(static_cast<double>(calendar) / 1000.0, static_cast<double>(std::time(nullptr)),
                10.0);

    const std::int64_t before = clockMilliseconds();
    pauseMilliseconds(1200);
    const std::int64_t after = clockMilliseconds();
    EXPECT_GE(after - before, 1000);  // one clock tick of slack below the pause
    EXPECT_GE(clockSeconds(), before / 1000 + 1);
}

// What both layers promise of the files the tool writes is in
// tests/contract/written_files_contract_test.cpp; here, what only Windows has: names that differ
// only in case, devices, and holders that refuse to share.

TEST(WrittenFiles, NamesThatDifferOnlyInCaseAreOneFile) {
    ScratchFolder scratch;
    WrittenFile rows;
    ASSERT_EQ(openRows(scratch.file(L"samples.csv").c_str(), &rows), 0);
    // A second open of it (the same file named by two options) succeeds, so that
    // sameWrittenFile can tell the option scan that it is one file; a sharing violation would
    // hide that. Another case, with a "." step and the folder's own "..", and replaced.
    std::wstring other = scratch.path() + L"\\.\\..\\";
    other += scratch.path().substr(scratch.path().find_last_of(L'\\') + 1) + L"\\SAMPLES.CSV";
    WrittenFile again;
    ASSERT_EQ(openRows(other.c_str(), &again), 0);
    EXPECT_TRUE(sameWrittenFile(rows, again));
    EXPECT_TRUE(sameWrittenFile(again, rows));
    WrittenFile summary;
    ASSERT_EQ(openReplaced((scratch.path() + L"\\.\\SAMPLES.CSV").c_str(), &summary), 0);
    EXPECT_TRUE(sameWrittenFile(rows, summary));
    closeWritten(rows);
    closeWritten(again);
    closeWritten(summary);
}

TEST(WrittenFiles, AReplacementWaitsForAHolderToLetGo) {
    ScratchFolder scratch;
    const std::wstring name = L"summary.json";
    const std::wstring path = scratch.file(name);
    WrittenFile summary;
    ASSERT_EQ(openReplaced(path.c_str(), &summary), 0);
    ASSERT_EQ(replaceWhole(summary, "{\"finished\": false}\n", 20), 0);

    // A viewer that opens the file without delete sharing blocks its replacement; the failure
    // is reported and nothing is left beside it.
    const HANDLE holder = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_NE(replaceWhole(summary, "{\"finished\": true}\n", 19), 0);
    EXPECT_EQ(scratch.names(), std::vector<std::wstring>{name});
    EXPECT_EQ(readWholeFile(path), "{\"finished\": false}\n") << "the old one whole";
    CloseHandle(holder);
    ASSERT_EQ(replaceWhole(summary, "{\"finished\": true}\n", 19), 0);
    EXPECT_EQ(readWholeFile(path), "{\"finished\": true}\n");
    closeWritten(summary);
}

TEST(WrittenFiles, DevicesAreStreamsWrittenInPlaceAndNeverReplaced) {
    WrittenFile rows;
    ASSERT_EQ(openRows(L"NUL", &rows), 0);
    EXPECT_EQ(rows.kind, FileKind::stream);
    EXPECT_EQ(writeRows(rows, "x\n", 2), 0);
    closeWritten(rows);

    // Never replaced, never even tried here: under Wine, as root, a replacement of NUL would
    // land on the host's /dev/null.
    for (const wchar_t* name : {L"NUL", L"nul", L"\\\\.\\NUL", L"COM1"}) {
        WrittenFile device;
        const std::int32_t error = openReplaced(name, &device);
        EXPECT_TRUE(error != 0 || device.kind == FileKind::stream) << name;
        EXPECT_FALSE(device.name) << name << " is held by nothing";
    }
}

}  // namespace
