// Parsers of the /proc texts the sampler reads.
#include "system/linux/proc/proc_text.h"

#include <charconv>
#include <cstring>

namespace {

const char* skipSpaces(const char* p, const char* end) {
    while (p < end && (*p == ' ' || *p == '\t')) {
        ++p;
    }
    return p;
}

// The rest of the line after "Name:" when the line is that line; nullptr otherwise.
const char* afterName(const char* line, const char* lineEnd, const char* name) {
    const std::size_t nameLength = std::strlen(name);
    if (static_cast<std::size_t>(lineEnd - line) <= nameLength ||
        std::memcmp(line, name, nameLength) != 0) {
        return nullptr;
    }
    return line + nameLength;
}

// The number of kB after "Name:" at the start of the line; false when it is not that line.
bool lineKilobytes(const char* line, const char* lineEnd, const char* name, bool* read,
                   std::uint64_t* kilobytes) {
    const char* rest = afterName(line, lineEnd, name);
    if (rest == nullptr) {
        return false;
    }
    const char* p = skipSpaces(rest, lineEnd);
    *read = std::from_chars(p, lineEnd, *kilobytes).ec == std::errc{};
    return true;
}

// The state letter of a stat text, found after the command name, whose last ')' ends it so that
// any command name parses; nullptr when there is none.
const char* statState(const char* text, const char* end) {
    const char* close = nullptr;
    for (const char* p = text; p < end; ++p) {
        if (*p == ')') {
            close = p;
        }
    }
    if (close == nullptr) {
        return nullptr;
    }
    const char* state = skipSpaces(close + 1, end);
    return state < end ? state : nullptr;
}

// A decimal number after blanks; the position after it, or nullptr.
const char* readNumber(const char* p, const char* end, std::uint64_t* value) {
    p = skipSpaces(p, end);
    const auto result = std::from_chars(p, end, *value);
    return result.ec == std::errc{} ? result.ptr : nullptr;
}

}  // namespace

void takeStatusLine(StatusLines& lines, const char* line, const char* lineEnd) {
    if (line == lineEnd) {
        return;
    }
    if (*line == 'N' && !lines.nameSeen) {
        // "Name:\t" then the command name, in which the kernel writes '\n' and '\\' as
        // backslash escapes: undone here, so that the name reads as comm shows it.
        const char* p = afterName(line, lineEnd, "Name:");
        if (p != nullptr) {
            lines.nameSeen = true;
            if (p < lineEnd && *p == '\t') {
                ++p;
            }
            std::size_t length = 0;
            for (; p < lineEnd && length + 1 < sizeof lines.name; ++p) {
                char c = *p;
                if (c == '\\' && p + 1 < lineEnd) {
                    ++p;
                    c = *p == 'n' ? '\n' : *p;
                }
                lines.name[length++] = c;
            }
            lines.name[length] = '\0';
        }
        return;
    }
    if (*line != 'R' && *line != 'V') {
        return;  // most lines: no need to compare names
    }
    if (!lines.anonymousSeen) {
        lines.anonymousSeen =
            lineKilobytes(line, lineEnd, "RssAnon:", &lines.anonymousRead, &lines.anonymous);
    }
    if (!lines.swapSeen) {
        lines.swapSeen = lineKilobytes(line, lineEnd, "VmSwap:", &lines.swapRead, &lines.swapped);
    }
}

bool statusLinesComplete(const StatusLines& lines) { return lines.anonymousSeen && lines.swapSeen; }

bool privateBytesOfStatus(const StatusLines& lines, std::uint64_t* bytes) {
    const std::uint64_t anonymous = lines.anonymousRead ? lines.anonymous : 0U;
    const std::uint64_t swapped = lines.swapRead ? lines.swapped : 0U;
    *bytes = (anonymous + swapped) * 1024U;
    return lines.anonymousRead || lines.swapRead;
}

bool parsePrivateBytes(const char* text, std::size_t size, std::uint64_t* bytes) {
    StatusLines lines;
    const char* end = text + size;
    for (const char* line = text; line < end;) {
        const auto* newline =
            static_cast<const char*>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
        const char* lineEnd = newline != nullptr ? newline : end;
        takeStatusLine(lines, line, lineEnd);
        line = lineEnd + 1;
    }
    return privateBytesOfStatus(lines, bytes);
}

bool parseStatm(const char* text, std::size_t size, StatmFigures* figures) {
    const char* end = text + size;
    const char* p = text;
    std::uint64_t* const fields[] = {&figures->size, &figures->resident, &figures->shared,
                                     &figures->text};
    for (std::uint64_t* field : fields) {
        p = readNumber(p, end, field);
        if (p == nullptr) {
            return false;
        }
    }
    return true;
}

bool privateBytesOfStatm(const StatmFigures& figures, std::uint64_t pageSize,
                         std::uint64_t* bytes) {
    if (figures.size == 0 || figures.resident < figures.shared) {
        return false;
    }
    *bytes = (figures.resident - figures.shared) * pageSize;
    return true;
}

bool parseParentId(const char* text, std::size_t size, ProcessId* parentId) {
    const char* end = text + size;
    const char* p = statState(text, end);
    if (p == nullptr) {
        return false;
    }
    // "S 1234 ..." : the state, then the parent id.
    p = skipSpaces(p + 1, end);
    const auto result = std::from_chars(p, end, *parentId);
    return result.ec == std::errc{};
}

bool parseRunningOn(const char* text, std::size_t size, bool* runningOn) {
    const char* end = text + size;
    const char* p = statState(text, end);
    if (p == nullptr) {
        return false;
    }
    // "S ppid pgrp session tty_nr tpgid flags ...": the state, five numbers, the flags.
    const char state = *p++;
    for (int field = 0; field < 5; ++field) {
        p = skipSpaces(p, end);
        while (p < end && *p != ' ') {
            ++p;  // tty_nr and tpgid may be negative: skipped, not read
        }
    }
    std::uint64_t flags = 0;
    if (readNumber(p, end, &flags) == nullptr) {
        return false;
    }
    constexpr std::uint64_t exiting = 0x4;  // PF_EXITING
    *runningOn = state != 'Z' && state != 'X' && (flags & exiting) == 0;
    return true;
}

void parseIdList(const char* text, std::size_t size, IdVisitor visit, void* context) {
    const char* end = text + size;
    for (const char* p = text; p < end;) {
        if (*p < '0' || *p > '9') {
            ++p;
            continue;
        }
        ProcessId id = 0;
        const auto result = std::from_chars(p, end, id);
        if (result.ec == std::errc{}) {
            visit(context, id);
        }
        p = result.ptr > p ? result.ptr : p + 1;
        while (p < end && *p >= '0' && *p <= '9') {
            ++p;  // rest of a number too large to be an id
        }
    }
}

void parseCommandName(const char* text, std::size_t size, char* name, std::size_t capacity) {
    if (capacity == 0) {
        return;
    }
    if (size > 0 && text[size - 1] == '\n') {
        --size;
    }
    if (size > capacity - 1) {
        size = capacity - 1;
    }
    std::memcpy(name, text, size);
    name[size] = '\0';
}

bool swapsListAnArea(const char* text, std::size_t size) {
    const char* newline = static_cast<const char*>(std::memchr(text, '\n', size));
    return newline != nullptr && newline + 1 < text + size;
}

bool parseThreadTotal(const char* text, std::size_t size, std::uint64_t* threads) {
    const char* end = text + size;
    const char* slash = static_cast<const char*>(std::memchr(text, '/', size));
    return slash != nullptr && readNumber(slash + 1, end, threads) != nullptr;
}
