// Random bits for the names of the files the Windows layer makes.
#include "system/windows/random_bits.h"

#include "system/windows/windows_api.h"

// Looks the generator up afresh on each call and reports no failure: callers always get a value,
// and their CREATE_NEW loops retry when a name is taken.
std::uint64_t randomBits() {
    using Generator = BOOLEAN(WINAPI*)(PVOID, ULONG);
    std::uint64_t bits = 0;
    const HMODULE library = LoadLibraryW(L"advapi32.dll");
    const auto generate = library != nullptr ? reinterpret_cast<Generator>(reinterpret_cast<void*>(
                                                   GetProcAddress(library, "SystemFunction036")))
                                             : nullptr;
    if (generate == nullptr || !generate(&bits, sizeof bits)) {
        LARGE_INTEGER counter{};
        QueryPerformanceCounter(&counter);
        // The odd multiplier keeps different counter values different modulo 2^64; the process id
        // separates processes that read the same count.
        bits = static_cast<std::uint64_t>(counter.QuadPart) * 0x9E3779B97F4A7C15ULL ^
               GetCurrentProcessId();
    }
    return bits;
}
