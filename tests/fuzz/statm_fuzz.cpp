// Fuzzes the reading of /proc/PID/statm: parseStatm and privateBytesOfStatm on the text, and
// readPrivateBytes on the same text written to a fixture folder's file (it reads at most 128
// bytes), against a plain reference.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <unistd.h>

#include "fixture_view.h"
#include "fuzz_support.h"
#include "system/linux/memory_reads.h"
#include "system/linux/proc/proc_text.h"
#include "system/linux/proc/proc_view.h"

namespace {

// What the reader reads of a statm file; a real one is seven numbers, well under this.
constexpr std::size_t statmBuffer = 128;

// "size resident shared text lib data dt", in pages: the first four numbers, each after blanks,
// must be there and fit in 64 bits.
bool referenceFigures(std::string_view text, std::uint64_t figures[4]) {
    std::size_t i = 0;
    for (int field = 0; field < 4; ++field) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
            ++i;
        }
        std::size_t length = 0;
        if (!leadingNumber(text.substr(i), UINT64_MAX, &figures[field], &length)) {
            return false;
        }
        i += length;
    }
    return true;
}

// Resident less shared pages, in bytes (wrapping as the reader's 64-bit product does); nothing for
// a process with no memory (size 0) or figures that contradict each other.
bool referenceBytes(const std::uint64_t figures[4], std::uint64_t pageSize, std::uint64_t* bytes) {
    if (figures[0] == 0 || figures[1] < figures[2]) {
        return false;
    }
    *bytes = (figures[1] - figures[2]) * pageSize;
    return true;
}

std::uint64_t pageSize() {
    const long size = sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::uint64_t>(size) : 4096U;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzzText(data, size);
    const std::uint64_t page = pageSize();

    std::uint64_t expected[4] = {};
    const bool parsedExpected = referenceFigures(text, expected);
    {
        const std::unique_ptr<char[]> exact(new char[text.size() + 1]);
        text.copy(exact.get(), text.size());
        StatmFigures figures{};
        const bool parsed = parseStatm(exact.get(), text.size(), &figures);
        FUZZ_CHECK(parsed == parsedExpected);
        if (parsed) {
            FUZZ_CHECK(figures.size == expected[0]);
            FUZZ_CHECK(figures.resident == expected[1]);
            FUZZ_CHECK(figures.shared == expected[2]);
            FUZZ_CHECK(figures.text == expected[3]);
            // Two page sizes, so that a size taken from elsewhere would show.
            for (const std::uint64_t pageBytes : {page, std::uint64_t{65536}}) {
                std::uint64_t expectedBytes = 0;
                const bool bytesExpected = referenceBytes(expected, pageBytes, &expectedBytes);
                std::uint64_t bytes = 12345;
                const bool counted = privateBytesOfStatm(figures, pageBytes, &bytes);
                FUZZ_CHECK(counted == bytesExpected);
                FUZZ_CHECK(!counted || bytes == expectedBytes);
            }
        }
    }

    // Through the file only the first 128 bytes are read, with the machine's page size; a file
    // that shows no memory, of a process with no task folder to find another thread in, reads 0.
    const std::string_view head = std::string_view(text).substr(0, statmBuffer);
    std::uint64_t headFigures[4] = {};
    std::uint64_t headBytes = 0;
    const bool headExpected = referenceFigures(head, headFigures) &&
                              referenceBytes(headFigures, page, &headBytes);
    fixture().write("1/statm", text);
    const std::uint64_t bytes = readPrivateBytes(view(), 1, MemoryFile::statm);
    FUZZ_CHECK(bytes == (headExpected ? headBytes : 0U));
    return 0;
}
