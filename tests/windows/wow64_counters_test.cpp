// The 64-bit reading of memory counters that the 32-bit build uses under WOW64: its handling of
// the query's answers (a made-up query), and its layout against the real 64-bit
// NtQueryInformationProcess (64-bit build) or NtWow64QueryInformationProcess64 (32-bit build).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include <windows.h>

#include <psapi.h>

#include "system/windows/wow64_counters.h"

namespace {

constexpr std::uint64_t gibibyte = 1024ULL * 1024ULL * 1024ULL;

// What the made-up query answers: a status for the full 96-byte request and, when that is
// STATUS_INFO_LENGTH_MISMATCH, one for the 88-byte retry; the two counters it writes.
struct QueryAnswer {
    const char* what;
    LONG status;
    LONG shorterStatus;
    std::uint64_t pagefileUsage;
    std::uint64_t privateUsage;
    bool read;
    std::uint64_t bytes;
};

struct QueryLog {
    const QueryAnswer* answer = nullptr;
    ULONG classes[2] = {};
    ULONG sizes[2] = {};
    int calls = 0;
};

QueryLog& queryLog() {
    static QueryLog log;
    return log;
}

LONG WINAPI madeUpQuery(HANDLE /*process*/, ULONG informationClass, void* information, ULONG size,
                        ULONG* returnedSize) {
    QueryLog& log = queryLog();
    if (log.calls < 2) {
        log.classes[log.calls] = informationClass;
        log.sizes[log.calls] = size;
    }
    ++log.calls;
    const LONG status = log.calls == 1 ? log.answer->status : log.answer->shorterStatus;
    if (status >= 0) {
        auto* bytes = static_cast<unsigned char*>(information);
        std::memcpy(bytes + 72, &log.answer->pagefileUsage, 8);  // PagefileUsage
        if (size >= 96) {
            std::memcpy(bytes + 88, &log.answer->privateUsage, 8);  // PrivateUsage
        }
        *returnedSize = size;
    }
    return status;
}

constexpr LONG success = 0;
constexpr auto notImplemented = static_cast<LONG>(0xC0000002UL);
constexpr auto lengthMismatch = static_cast<LONG>(0xC0000004UL);
constexpr auto accessDenied = static_cast<LONG>(0xC0000022UL);

TEST(Wow64Counters, TakesTheQuerysAnswerOrDeclines) {
    const QueryAnswer answers[] = {
        {"PrivateUsage above 4 GiB", success, success, 1, 4400 * gibibyte / 1024, true,
         4400 * gibibyte / 1024},
        {"PagefileUsage where PrivateUsage is 0 (Wine)", success, success, 5 * gibibyte + 7, 0,
         true, 5 * gibibyte + 7},
        {"the shorter VM_COUNTERS of an older Windows", lengthMismatch, success, 6 * gibibyte,
         123, true, 6 * gibibyte},
        {"a class the query does not answer", notImplemented, success, 9, 9, false, 77},
        {"no access", accessDenied, success, 9, 9, false, 77},
        {"neither size accepted", lengthMismatch, lengthMismatch, 9, 9, false, 77},
    };
    for (const QueryAnswer& answer : answers) {
        QueryLog& log = queryLog();
        log = QueryLog{};
        log.answer = &answer;
        std::uint64_t bytes = 77;
        EXPECT_EQ(readCounters64(madeUpQuery, GetCurrentProcess(), &bytes), answer.read)
            << answer.what;
        EXPECT_EQ(bytes, answer.bytes) << answer.what;
        EXPECT_EQ(log.classes[0], 3U) << answer.what;  // ProcessVmCounters
        EXPECT_EQ(log.sizes[0], 96U) << answer.what;   // VM_COUNTERS_EX, 64-bit layout
        if (answer.status == lengthMismatch) {
            ASSERT_EQ(log.calls, 2) << answer.what;
            EXPECT_EQ(log.sizes[1], 88U) << answer.what;  // VM_COUNTERS
        } else {
            EXPECT_EQ(log.calls, 1) << answer.what;
        }
    }
    std::uint64_t untouched = 5;
    EXPECT_FALSE(readCounters64(nullptr, GetCurrentProcess(), &untouched));
    EXPECT_EQ(untouched, 5U);
}

// PSAPI's reading of a process, as the tool takes it.
std::uint64_t psapiBytes(HANDLE process) {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    if (!GetProcessMemoryInfo(process, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters),
                              sizeof counters)) {
        return 0;
    }
    return counters.PrivateUsage != 0 ? counters.PrivateUsage : counters.PagefileUsage;
}

bool isWow64() {
    using IsWow64Function = BOOL(WINAPI*)(HANDLE, BOOL*);
    const auto function = reinterpret_cast<IsWow64Function>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "IsWow64Process")));
    BOOL wow64 = FALSE;
    return function != nullptr && function(GetCurrentProcess(), &wow64) && wow64;
}

// ntdll's own export, looked up whatever this build or Windows is.
Query64Function exportedWow64Query() {
    return reinterpret_cast<Query64Function>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtWow64QueryInformationProcess64")));
}

constexpr const char* noWow64Query = "this Wine's 32-bit ntdll has no 64-bit counter query";

TEST(Wow64Counters, OnlyA32BitProcessUnderWow64UsesTheQuery) {
    if (sizeof(void*) == 8) {
        EXPECT_EQ(findWow64CounterQuery(), nullptr) << "a 64-bit build reads PSAPI as it is";
    } else if (isWow64()) {
        // Every 64-bit Windows since XP x64 exports it to 32-bit processes; Wine 8's 32-bit
        // ntdll does not. Asked for, not assumed from the host.
        const Query64Function exported = exportedWow64Query();
        if (exported == nullptr) {
            GTEST_SKIP() << noWow64Query;
        }
        // It answers for a real process: ProcessBasicInformation, 48 bytes in the 64-bit layout.
        unsigned char basic[48] = {};
        ULONG returned = 0;
        EXPECT_GE(exported(GetCurrentProcess(), 0, basic, sizeof basic, &returned), 0);
        EXPECT_EQ(findWow64CounterQuery(), exported);
    } else {
        EXPECT_EQ(findWow64CounterQuery(), nullptr) << "a 32-bit Windows has no WOW64";
    }
}

// The layout declared by hand, read from a real process: the 64-bit build's own
// NtQueryInformationProcess fills the same 64-bit VM_COUNTERS_EX that
// NtWow64QueryInformationProcess64 fills for a 32-bit process, and must agree with PSAPI.
TEST(Wow64Counters, TheLayoutAgreesWithPsapiOnARealProcess) {
    Query64Function query = nullptr;
    if (sizeof(void*) == 8) {
        query = reinterpret_cast<Query64Function>(reinterpret_cast<void*>(
            GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    } else {
        if (!isWow64()) {
            GTEST_SKIP() << "a 32-bit Windows has no WOW64 and no 64-bit counters to read";
        }
        query = findWow64CounterQuery();
        if (query == nullptr && exportedWow64Query() == nullptr) {
            GTEST_SKIP() << noWow64Query;
        }
    }
    ASSERT_NE(query, nullptr);
    // 64 MiB written page by page, so that the counter moves well beyond its noise.
    const SIZE_T size = 64U * 1024U * 1024U;
    auto* block = static_cast<volatile char*>(
        VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    ASSERT_NE(block, nullptr);
    for (SIZE_T offset = 0; offset < size; offset += 4096) {
        block[offset] = 1;
    }
    std::uint64_t bytes = 0;
    const bool read = readCounters64(query, GetCurrentProcess(), &bytes);
    const std::uint64_t expected = psapiBytes(GetCurrentProcess());
    VirtualFree(const_cast<char*>(block), 0, MEM_RELEASE);
    // Once freed, the current counter falls and the peaks beside it do not: the reading is the
    // current one.
    std::uint64_t after = 0;
    const bool readAfter = readCounters64(query, GetCurrentProcess(), &after);
    if (!read && sizeof(void*) == 4) {
        // Wine's 32-bit ntdll answers only ProcessBasicInformation through it; the tool then
        // reads PSAPI, which the large-target end-to-end test shows to lose 4 GiB steps.
        GTEST_SKIP() << "NtWow64QueryInformationProcess64 does not answer ProcessVmCounters here";
    }
    ASSERT_TRUE(read);
    EXPECT_GE(bytes, static_cast<std::uint64_t>(size));
    // Read one after the other: only the test's own small allocations lie between them.
    const std::uint64_t slack = 4U * 1024U * 1024U;
    EXPECT_LE(bytes, expected + slack);
    EXPECT_GE(bytes + slack, expected);
    ASSERT_TRUE(readAfter);
    EXPECT_LE(after + size - slack, bytes);
}

}  // namespace
