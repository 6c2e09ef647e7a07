// Fuzzes the reading of /proc/PID/status: parsePrivateBytes and the line-by-line parser (memory
// lines and the Name line) on the text, and the streaming reader
// behind readPrivateBytes on the same text written to a fixture folder's file, against a plain
// reference.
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

// The streaming reader holds at most this much of a line; longer lines are none of the memory
// lines and are skipped.
constexpr std::size_t streamBuffer = 4096;

struct Expected {
    bool found = false;
    std::uint64_t bytes = 0;
    bool complete = false;  // both memory lines were there
    bool named = false;
    std::string name;
};

// The first line that starts "Name:" and goes on gives the name: after one tab, with the kernel's
// escapes undone (a backslash takes the next byte as it is, "\n" is a newline), at most 15 bytes.
void takeName(Expected& expected, std::string_view line) {
    constexpr std::string_view prefix = "Name:";
    if (expected.named || line.size() <= prefix.size() ||
        line.substr(0, prefix.size()) != prefix) {
        return;
    }
    expected.named = true;
    std::size_t i = prefix.size();
    if (line[i] == '\t') {
        ++i;
    }
    for (; i < line.size() && expected.name.size() < 15; ++i) {
        char c = line[i];
        if (c == '\\' && i + 1 < line.size()) {
            ++i;
            c = line[i] == 'n' ? '\n' : line[i];
        }
        expected.name += c;
    }
}

// The first line named name decides: its value is the number after blanks, in kB, or nothing
// when that is not a number that fits.
struct Field {
    bool seen = false;
    bool read = false;
    std::uint64_t kilobytes = 0;
};

void take(Field& field, std::string_view line, std::string_view name) {
    if (field.seen || line.size() <= name.size() || line.substr(0, name.size()) != name) {
        return;
    }
    field.seen = true;
    std::size_t start = name.size();
    while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) {
        ++start;
    }
    field.read = leadingNumber(line.substr(start), UINT64_MAX, &field.kilobytes);
}

Expected reference(std::string_view text, std::size_t longestLine) {
    Expected expected;
    Field anonymous;
    Field swapped;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        const std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        if (line.size() > longestLine) {
            continue;
        }
        take(anonymous, line, "RssAnon:");
        take(swapped, line, "VmSwap:");
        takeName(expected, line);
    }
    expected.complete = anonymous.seen && swapped.seen;
    expected.found = anonymous.read || swapped.read;
    const std::uint64_t sum = (anonymous.read ? anonymous.kilobytes : 0U) +
                              (swapped.read ? swapped.kilobytes : 0U);
    expected.bytes = sum * 1024U;  // wraps as the reader's 64-bit sum does
    return expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzzText(data, size);

    // The parser of a whole text in memory: every line counts, however long. An exact-size copy,
    // so that AddressSanitizer sees any read past the end.
    const Expected whole = reference(text, std::string::npos);
    {
        const std::unique_ptr<char[]> exact(new char[text.size() + 1]);
        text.copy(exact.get(), text.size());
        std::uint64_t bytes = 12345;
        const bool found = parsePrivateBytes(exact.get(), text.size(), &bytes);
        FUZZ_CHECK(found == whole.found);
        FUZZ_CHECK(!found || bytes == whole.bytes);

        // The same lines handed over one at a time, as the streaming reader does.
        StatusLines lines;
        const char* const end = exact.get() + text.size();
        for (const char* line = exact.get(); line < end;) {
            const auto rest = static_cast<std::size_t>(end - line);
            const auto* newline = static_cast<const char*>(std::memchr(line, '\n', rest));
            const char* lineEnd = newline != nullptr ? newline : end;
            takeStatusLine(lines, line, lineEnd);
            line = lineEnd + 1;
        }
        FUZZ_CHECK(statusLinesComplete(lines) == whole.complete);
        FUZZ_CHECK(lines.nameSeen == whole.named);
        FUZZ_CHECK(!whole.named || std::string_view(lines.name, std::strlen(lines.name)) ==
                                       std::string_view(whole.name.c_str()));
        std::uint64_t lineBytes = 12345;
        FUZZ_CHECK(privateBytesOfStatus(lines, &lineBytes) == whole.found);
        FUZZ_CHECK(!whole.found || lineBytes == whole.bytes);
    }

    // The streaming reader, through the file: a process whose status holds no memory line, and
    // which has no task folder to find another thread in, reads 0.
    const Expected streamed = reference(text, streamBuffer - 1);
    fixture().write("1/status", text);
    const std::uint64_t bytes = readPrivateBytes(view(), 1, MemoryFile::status);
    FUZZ_CHECK(bytes == (streamed.found ? streamed.bytes : 0U));
    return 0;
}
