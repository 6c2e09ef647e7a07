// Fuzzes the reading of /proc/PID/stat: parseParentId and parseRunningOn on the text, and
// readParentId (what the scan reads) on the same text written to a fixture folder's file (it
// reads at most 1024 bytes), against plain references.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fixture_view.h"
#include "fuzz_support.h"
#include "system/linux/proc/proc_text.h"
#include "system/linux/proc/proc_view.h"
#include "system/linux/proc/process_scan.h"

namespace {

// What readParentId reads of a stat file; a real one is far shorter (the command name is at most
// 15 bytes, the rest are numbers).
constexpr std::size_t statBuffer = 1024;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::size_t skipBlanks(std::string_view text, std::size_t i) {
    while (i < text.size() && isBlank(text[i])) {
        ++i;
    }
    return i;
}

// "pid (name) S ppid ...": the name may hold anything, ')' too, so the fields start after the
// last ')'. The position of the state (any one character after blanks), or npos.
std::size_t statePosition(std::string_view text) {
    const std::size_t close = text.rfind(')');
    if (close == std::string_view::npos) {
        return std::string_view::npos;
    }
    const std::size_t i = skipBlanks(text, close + 1);
    return i < text.size() ? i : std::string_view::npos;
}

// The parent id after the state and blanks.
bool reference(std::string_view text, std::uint64_t* parentId) {
    const std::size_t state = statePosition(text);
    return state != std::string_view::npos &&
           leadingNumber(text.substr(skipBlanks(text, state + 1)), UINT32_MAX, parentId);
}

// "S ppid pgrp session tty_nr tpgid flags": five fields after the state, each after blanks and
// up to the next space, then the flags after blanks. Running on unless the state is Z or X or
// the flags hold PF_EXITING (4).
bool referenceRunningOn(std::string_view text, bool* runningOn) {
    const std::size_t state = statePosition(text);
    if (state == std::string_view::npos) {
        return false;
    }
    std::size_t i = state + 1;
    for (int field = 0; field < 5; ++field) {
        i = skipBlanks(text, i);
        while (i < text.size() && text[i] != ' ') {
            ++i;
        }
    }
    std::uint64_t flags = 0;
    if (!leadingNumber(text.substr(skipBlanks(text, i)), UINT64_MAX, &flags)) {
        return false;
    }
    *runningOn = text[state] != 'Z' && text[state] != 'X' && (flags & 4U) == 0;
    return true;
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

        bool expectedRunningOn = false;
        const bool runningOnExpected = referenceRunningOn(text, &expectedRunningOn);
        bool runningOn = !expectedRunningOn;
        const bool runningOnParsed = parseRunningOn(exact.get(), text.size(), &runningOn);
        FUZZ_CHECK(runningOnParsed == runningOnExpected);
        FUZZ_CHECK(!runningOnParsed || runningOn == expectedRunningOn);
    }

    // Through the file only the first 1024 bytes are read; an empty file has no parent.
    const std::string_view head = std::string_view(text).substr(0, statBuffer);
    std::uint64_t headParent = 0;
    const bool headExpected = !head.empty() && reference(head, &headParent);
    fixture().write("1/stat", text);
    ProcessId parent = 0;
    const bool read = readParentId(view(), 1, &parent);
    FUZZ_CHECK(read == headExpected);
    FUZZ_CHECK(!read || parent == headParent);
    return 0;
}
