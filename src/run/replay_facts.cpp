// What a replay learns of the recorded run: the target's name and the pause between samples.
#include "run/replay_facts.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "monitor/family_sample.h"
#include "text/text_escape.h"

namespace {

// The first process of the sample whose parent is not in it: the target, which the tool lists
// first and whose parent (the tool, or whoever started a watched one) is never counted.
std::uint32_t rootOf(const FamilySample& sample) {
    for (std::size_t i = 0; i < sample.listed; ++i) {
        const std::uint32_t parent = sample.processes[i].parentId;
        bool parentListed = false;
        for (std::size_t k = 0; k < sample.listed && !parentListed; ++k) {
            parentListed = k != i && sample.processes[k].id == parent;
        }
        if (!parentListed) {
            return sample.processes[i].id;
        }
    }
    return sample.processes[0].id;  // a circle of parents: the first row
}

// The root's name from its row in this sample, when it has one there.
void takeRootName(ReplayFacts& facts, const FamilySample& sample) {
    for (std::size_t i = 0; i < sample.listed; ++i) {
        const CountedProcess& process = sample.processes[i];
        if (process.id == facts.rootId && process.name != nullptr && process.name[0] != '\0') {
            const std::size_t length = std::min(std::strlen(process.name), logNameCapacity - 1);
            std::memcpy(facts.name, process.name, length);
            facts.name[length] = '\0';
            return;
        }
    }
}

void countGap(ReplayFacts& facts, std::int64_t milliseconds) {
    const std::int64_t seconds = (std::max<std::int64_t>(milliseconds, 0) + 500) / 1000;
    if (seconds <= static_cast<std::int64_t>(countedGapSeconds)) {
        ++facts.gapCounts[static_cast<std::size_t>(seconds)];
    } else {
        ++facts.longGaps;
        facts.longGapSeconds += static_cast<double>(milliseconds) / 1000;
    }
    ++facts.gaps;
}

bool isSeparator(ArgChar c) {
    // A backslash separates folders on Windows only; elsewhere it is part of a name.
    return c == '/' || (sizeof(ArgChar) > 1 && c == '\\');
}

// Whether text ends in ending, ASCII letters in either case.
bool endsWith(const char* text, std::size_t size, const char* ending) {
    const std::size_t length = std::strlen(ending);
    if (size < length) {
        return false;
    }
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[size - length + i];
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != ending[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace

void prepareReplayFacts(ReplayFacts& facts) {
    facts.rootFound = false;
    facts.rootId = 0;
    facts.name[0] = '\0';
    facts.gapCounts.reset(new std::uint64_t[countedGapSeconds + 1]());
    facts.gaps = 0;
    facts.longGaps = 0;
    facts.longGapSeconds = 0;
    facts.sampled = false;
    facts.lastElapsedMilliseconds = 0;
}

void noteReplayedSample(ReplayFacts& facts, const StampedSample& stamped) {
    const FamilySample& sample = *stamped.sample;
    if (!facts.rootFound && sample.listed > 0) {
        facts.rootId = rootOf(sample);
        facts.rootFound = true;
    }
    if (facts.rootFound && facts.name[0] == '\0') {
        takeRootName(facts, sample);
    }
    if (facts.sampled) {
        countGap(facts, stamped.clockMilliseconds - facts.lastElapsedMilliseconds);
    }
    facts.sampled = true;
    facts.lastElapsedMilliseconds = stamped.clockMilliseconds;
}

void appendReplayedName(TextBuffer& out, const ReplayFacts& facts, const ArgChar* path) {
    if (facts.name[0] != '\0') {
        appendText(out, facts.name);
        return;
    }
    const ArgChar* fileName = path;
    for (const ArgChar* c = path; *c != 0; ++c) {
        fileName = isSeparator(*c) ? c + 1 : fileName;
    }
    char text[1024];
    TextBuffer name{text, sizeof text, 0, false};
    appendArgumentUtf8(name, fileName);
    std::size_t size = name.size;
    size -= endsWith(text, size, ".gz") ? 3 : 0;
    size -= endsWith(text, size, ".csv") ? 4 : 0;
    if (name.size == 0) {
        appendText(out, "replay");  // a path that ends in a separator names no file
        return;
    }
    appendText(out, text, size > 0 ? size : name.size);
}

std::int32_t replayedInterval(const ReplayFacts& facts, std::int32_t fallback) {
    if (facts.gaps == 0) {
        return fallback;
    }
    // The lower median: the gap half of the others are not shorter than.
    const std::uint64_t middle = (facts.gaps - 1) / 2;
    std::uint64_t seen = 0;
    for (std::size_t seconds = 0; seconds <= countedGapSeconds; ++seconds) {
        seen += facts.gapCounts[seconds];
        if (seen > middle) {
            return std::max<std::int32_t>(1, static_cast<std::int32_t>(seconds));
        }
    }
    // Most gaps are longer than an hour: their mean stands for them.
    const double mean = std::round(facts.longGapSeconds / static_cast<double>(facts.longGaps));
    return mean < INT32_MAX ? static_cast<std::int32_t>(mean) : INT32_MAX;
}
