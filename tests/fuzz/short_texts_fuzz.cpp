// Fuzzes the short /proc texts the sampler reads besides the memory and family files: a comm
// file (parseCommandName, and sampledNameOf through a fixture folder's file), the swaps file
// (swapsListAnArea, and checkSwap's choice through the fixture) and loadavg
// (parseThreadTotal). Every input is read as each of the three, against plain references.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "fixture_view.h"
#include "fuzz_support.h"
#include "system/linux/memory_reads.h"
#include "system/linux/proc/proc_text.h"
#include "system/linux/proc/proc_view.h"

namespace {

constexpr std::size_t commRead = 64;    // what sampledNameOf reads of a comm file
constexpr std::size_t nameRoom = 16;    // the name it gives back, with its '\0'
constexpr std::size_t swapsRead = 256;  // what checkSwap reads of the swaps file

// The comm text without one final '\n', cut to capacity - 1 bytes.
std::string referenceName(std::string_view text, std::size_t capacity) {
    if (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    return std::string(text.substr(0, capacity - 1));
}

// A swap area is listed when a line follows the heading line.
bool referenceSwaps(std::string_view text) {
    const std::size_t newline = text.find('\n');
    return newline != std::string_view::npos && newline + 1 < text.size();
}

// "0.10 0.20 0.30 2/345 6789": the number after the first '/' (and any blanks).
bool referenceThreads(std::string_view text, std::uint64_t* threads) {
    std::size_t i = text.find('/');
    if (i == std::string_view::npos) {
        return false;
    }
    ++i;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    return leadingNumber(text.substr(i), UINT64_MAX, threads);
}


// The text in a buffer of exactly its size, so that AddressSanitizer sees any read past the end.
std::unique_ptr<char[]> exactCopy(const std::string& text) {
    std::unique_ptr<char[]> exact(new char[text.size() + 1]);
    text.copy(exact.get(), text.size());
    return exact;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzzText(data, size);
    const std::unique_ptr<char[]> exact = exactCopy(text);

    // comm: every byte is kept as it is, '\0' too; the room given is never overrun (each name
    // buffer is exactly its capacity) and always ends in '\0'.
    for (const std::size_t capacity : {std::size_t{1}, std::size_t{2}, nameRoom, commRead}) {
        const std::unique_ptr<char[]> name(new char[capacity]);
        std::memset(name.get(), 'x', capacity);
        parseCommandName(exact.get(), text.size(), name.get(), capacity);
        const std::string expected = referenceName(text, capacity);
        FUZZ_CHECK(name[expected.size()] == '\0');
        FUZZ_CHECK(std::memcmp(name.get(), expected.data(), expected.size()) == 0);
    }
    {
        char untouched = 'x';
        parseCommandName(exact.get(), text.size(), &untouched, 0);
        FUZZ_CHECK(untouched == 'x');
    }
    // Through the file: the first 64 bytes, as a name of at most 15.
    fixture().write("1/comm", text);
    {
        const std::string expected = referenceName(std::string_view(text).substr(0, commRead),
                                                   nameRoom);
        const char* name = sampledNameOf(view(), 1);
        FUZZ_CHECK(std::string_view(name) == std::string_view(expected.c_str()));
    }

    // swaps: in memory, and through the file (its first 256 bytes), where a listed area means
    // that the samples read status.
    FUZZ_CHECK(swapsListAnArea(exact.get(), text.size()) == referenceSwaps(text));
    fixture().write("swaps", text);
    checkSwap(view());
    FUZZ_CHECK(view().memory.swapInUse ==
               referenceSwaps(std::string_view(text).substr(0, swapsRead)));

    // loadavg.
    std::uint64_t expectedThreads = 0;
    const bool threadsExpected = referenceThreads(text, &expectedThreads);
    std::uint64_t threads = 12345;
    const bool parsed = parseThreadTotal(exact.get(), text.size(), &threads);
    FUZZ_CHECK(parsed == threadsExpected);
    FUZZ_CHECK(!parsed || threads == expectedThreads);
    return 0;
}
