// Fuzzes the two text helpers of the option scan against the C library: readInteger against
// strtoll clamped to 32 bits, containsText against strstr. The input is text, a NUL, a needle.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "command_line/options.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input = std::string(reinterpret_cast<const char*>(data), size);
    const std::size_t nul = input.find('\0');
    const std::string text = input.substr(0, nul);
    const std::string needle = nul == std::string::npos ? std::string() : input.substr(nul + 1);

    // strtoll reads the same syntax (C locale blanks, a sign, decimal digits) and saturates at
    // 64 bits, which is beyond the 32-bit limits either way.
    errno = 0;
    const long long wide = std::strtoll(text.c_str(), nullptr, 10);
    const long long clamped = wide < INT32_MIN ? INT32_MIN : wide > INT32_MAX ? INT32_MAX : wide;
    FUZZ_CHECK(readInteger(text.c_str()) == clamped);

    FUZZ_CHECK(containsText(text.c_str(), needle.c_str()) ==
               (std::strstr(text.c_str(), needle.c_str()) != nullptr));
    return 0;
}
