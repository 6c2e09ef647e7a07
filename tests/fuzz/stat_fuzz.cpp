// Fuzzes the reading of /proc/PID/stat: parseParentId on the text, and readParentId on the same
// text written to a fixture file (it reads at most 1024 bytes), against a plain reference.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "monitor/proc_files.h"

namespace {

// What readParentId reads of a stat file; a real one is far shorter (the command name is at most
// 15 bytes, the rest are numbers).
constexpr std::size_t statBuffer = 1024;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// "pid (name) S ppid ...": the name may hold anything, ')' too, so the fields start after the
// last ')'. Then the state (any one character after blanks), then the parent id after blanks.
bool reference(std::string_view text, std::uint64_t* parentId) {
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos) {
        return false;
    }
    std::size_t i = close + 1;
    while (i < text.size() && isBlank(text[i])) {
        ++i;
    }
    if (i >= text.size()) {
        return false;
    }
    ++i;  // the state
    while (i < text.size() && isBlank(text[i])) {
        ++i;
    }
    return leadingNumber(text.substr(i), UINT32_MAX, parentId);
}

FixtureFolder& fixture() {
    static FixtureFolder folder;
    static const bool made = (folder.makeFolder("1"), true);
    (void)made;
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzzText(data, size);

    std::uint64_t expectedParent = 0;
    const bool expected = reference(text, &expectedParent);
    {
        const std::unique_ptr<char[]> exact(new char[text.size() + 1]);
        text.copy(exact.get(), text.size());
        ProcessId parent = 0;
        const bool parsed = parseParentId(exact.get(), text.size(), &parent);
        FUZZ_CHECK(parsed == expected);
        FUZZ_CHECK(!parsed || parent == expectedParent);
    }

    // Through the file only the first 1024 bytes are read; an empty file has no parent.
    const std::string_view head = std::string_view(text).substr(0, statBuffer);
    std::uint64_t headParent = 0;
    const bool headExpected = !head.empty() && reference(head, &headParent);
    fixture().write("1/stat", text);
    ProcessId parent = 0;
    const bool read = readParentId(fixture().path(), 1, &parent);
    FUZZ_CHECK(read == headExpected);
    FUZZ_CHECK(!read || parent == headParent);
    return 0;
}
