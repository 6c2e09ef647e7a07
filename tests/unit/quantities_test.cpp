// Sizes and rates of the gate options: every form they take, and the values they refuse.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "command_line/quantities.h"

namespace {

// Widens byte by byte to the character type of the arguments. The step through unsigned char keeps
// a byte from 0x80 up positive; a signed char would otherwise extend its sign into a wider
// ArgChar.
std::basic_string<ArgChar> argument(const std::string& text) {
    std::basic_string<ArgChar> result;
    for (char c : text) {
        result += static_cast<ArgChar>(static_cast<unsigned char>(c));
    }
    return result;
}

struct SizeCase {
    const char* text;
    std::uint64_t bytes;
};

// The binary units go up by 1024, the decimal ones in the tables by 1000: 1KiB is 1024 bytes and
// 1kB is 1000.
constexpr std::uint64_t KiB = 1024;
constexpr std::uint64_t MiB = KiB * KiB;
constexpr std::uint64_t GiB = MiB * KiB;
constexpr std::uint64_t TiB = GiB * KiB;

// Up to nine decimals are read, and the result is exact up to the top of 64 bits:
// 16777215.999999999TiB lies 1099.511627776 bytes below 2^64, which rounds to 1100 and gives
// 18446744073709550516.
const SizeCase sizes[] = {
    {"0", 0},
    {"400000000", 400000000},
    {"007", 7},
    {"512B", 512},
    {"1KiB", KiB},
    {"512MiB", 512 * MiB},
    {"1.5GiB", 3 * GiB / 2},
    {"2TiB", 2 * TiB},
    {"1kB", 1000},
    {"1.5MB", 1500000},
    {"3GB", 3000000000},
    {"1TB", 1000000000000},
    {"1.123456789GB", 1123456789},
    {"0.25KiB", 256},
    // A fraction of a byte rounds to the nearest, halves up.
    {"1.5", 2},
    {"2.5B", 3},
    {"2.49", 2},
    {"0.0004KiB", 0},  // 0.4096 bytes
    {"0.0005KiB", 1},  // 0.512 bytes
    {"0.000000001TiB", 1100},  // 1099.511627776 bytes
    {"1.000000001TiB", TiB + 1100},
    {"0.000000001B", 0},
    // The largest count, in several forms.
    {"18446744073709551615", UINT64_MAX},
    {"18446744073709551615B", UINT64_MAX},
    {"16777215.999999999TiB", 18446744073709550516U},
    {"17179869183GiB", 17179869183 * GiB},
};

// Units are matched by exact case, a point needs digits on both sides, and a tenth decimal is
// refused. A size beyond 64 bits is an error and is not cut to the maximum: 17179869184GiB is
// exactly 2^64, and 18446744073709551615.5 gets there by rounding up.
const char* const badSizes[] = {
    "", "-1", "+1", " 1", "1 ", "1 MiB", "1mib", "1KB", "1kiB", "1Kib", "1M", "1k", "1K",
    "1b", "MiB", ".5", "1.", "1..5", "1.2.3", "1e6", "0x10", "1,5GiB", "1.1234567890",
    "1MiBB", "1BB", "1MiB/h", "18446744073709551616", "99999999999999999999999",
    "17179869184GiB", "16777216TiB", "18014398509481984KiB", "18446744073709551615.5",
    "18446744073709551616B",
};

struct RateCase {
    const char* text;
    std::uint64_t bytesPerHour;
};

// The multiplication to an hour saturates, unlike the size before it: 5124095576030431 times 3600
// is 18446744073709551600, just 15 below the maximum, so one byte a second more gives UINT64_MAX.
const RateCase rates[] = {
    {"0", 0},
    {"0/h", 0},
    {"0B/s", 0},
    {"10MiB/h", 10 * MiB},
    {"1MiB/min", 60 * MiB},
    {"1kB/s", 3600000},
    {"512/s", 512 * 3600},
    {"1.5GiB/h", 3 * GiB / 2},
    {"2.5B/min", 180},  // 3 bytes a minute: the size rounds first
    {"1TB/h", 1000000000000},
    {"1TiB/s", 3600 * TiB},
    // Exact beyond a double's 53 bits, and saturated beyond 64.
    {"1000000000000001/s", 3600000000000003600},
    {"5124095576030431/s", 18446744073709551600ULL},
    {"5124095576030432/s", UINT64_MAX},
    {"18446744073709551615/s", UINT64_MAX},
};

// Only the single character 0 may stand without a unit of time; "00" and "0.0" are refused like
// any other bare number.
const char* const badRates[] = {
    "", "1", "00", "0.0", "10MiB", "10MiB/", "10MiB/hr", "10MiB/H", "10MiB/m", "10MiB/sec",
    "10MiB/mins", "10MiB /h", "10MiB/ h", "/h", "-1/h", "+1/h", "10MiB/h/h", "10/h ",
    "10mib/h", "1.2.3/h", "18446744073709551616/h", "10MiB\\h", "10MiBh",
};

TEST(Quantities, ReadsEverySizeForm) {
    for (const SizeCase& sample : sizes) {
        // The starting value is no entry's result, so a reader that returns true without storing
        // anything fails the next check.
        std::uint64_t bytes = 12345;
        EXPECT_TRUE(readSize(argument(sample.text).c_str(), &bytes)) << sample.text;
        EXPECT_EQ(bytes, sample.bytes) << sample.text;
    }
}

TEST(Quantities, RefusesBadSizesAndLeavesTheResult) {
    for (const char* text : badSizes) {
        std::uint64_t bytes = 12345;
        EXPECT_FALSE(readSize(argument(text).c_str(), &bytes)) << '"' << text << '"';
        // A refused text must leave the caller's value untouched, so a default set beforehand
        // survives it.
        EXPECT_EQ(bytes, 12345U) << text;
    }
    std::uint64_t bytes = 12345;
    EXPECT_FALSE(readSize(nullptr, &bytes));
}

TEST(Quantities, ReadsEveryRateFormInBytesPerHour) {
    for (const RateCase& sample : rates) {
        std::uint64_t bytesPerHour = 12345;
        EXPECT_TRUE(readRate(argument(sample.text).c_str(), &bytesPerHour)) << sample.text;
        EXPECT_EQ(bytesPerHour, sample.bytesPerHour) << sample.text;
    }
}

TEST(Quantities, RefusesBadRatesAndLeavesTheResult) {
    for (const char* text : badRates) {
        std::uint64_t bytesPerHour = 12345;
        EXPECT_FALSE(readRate(argument(text).c_str(), &bytesPerHour)) << '"' << text << '"';
        EXPECT_EQ(bytesPerHour, 12345U) << text;
    }
    std::uint64_t bytesPerHour = 12345;
    EXPECT_FALSE(readRate(nullptr, &bytesPerHour));
}

// Every size that is valid is also valid before each unit of time, and nothing else is.
TEST(Quantities, RatesTakeExactlyTheSizes) {
    // Both arrays share an index: each suffix stands at the place of its factor to an hour.
    const char* const perTimes[] = {"/h", "/min", "/s"};
    const std::uint64_t perHour[] = {1, 60, 3600};
    for (const SizeCase& sample : sizes) {
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string text = std::string(sample.text) + perTimes[i];
            std::uint64_t bytesPerHour = 12345;
            EXPECT_TRUE(readRate(argument(text).c_str(), &bytesPerHour)) << text;
            // Dividing the maximum, and not multiplying first, keeps the test's own arithmetic
            // from overflowing: at 3600 a size above 5124095576030431 is expected to saturate.
            const std::uint64_t expected =
                sample.bytes > UINT64_MAX / perHour[i] ? UINT64_MAX : sample.bytes * perHour[i];
            EXPECT_EQ(bytesPerHour, expected) << text;
        }
    }
    for (const char* size : badSizes) {
        for (const char* per : perTimes) {
            // An entry that already ends in a time, such as "1MiB/h", becomes "1MiB/h/s" here, and
            // the empty one becomes a bare "/h"; both stay invalid.
            const std::string text = std::string(size) + per;
            std::uint64_t bytesPerHour = 12345;
            EXPECT_FALSE(readRate(argument(text).c_str(), &bytesPerHour)) << text;
        }
    }
}

}  // namespace
