// What a replay learns of the recorded run as its samples go by: the target's name and the pause
// between samples, which a recording holds in no column of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "monitor/stamped_sample.h"
#include "run/sample_rows_reader.h"
#include "settings/settings.h"
#include "text/text_buffer.h"

// Gaps between samples are counted per whole second up to an hour; longer ones together.
inline constexpr std::size_t countedGapSeconds = 3600;

struct ReplayFacts {
    // The target: the root process of the first sample (the first one whose parent is not in
    // it), and the first name its rows give.
    bool rootFound = false;
    std::uint32_t rootId = 0;
    char name[logNameCapacity] = {};
    // The gaps between samples' elapsed times, in whole seconds (rounded): counts per second,
    // then the count and sum of the gaps longer than countedGapSeconds.
    std::unique_ptr<std::uint64_t[]> gapCounts;
    std::uint64_t gaps = 0;
    std::uint64_t longGaps = 0;
    double longGapSeconds = 0;
    bool sampled = false;
    std::int64_t lastElapsedMilliseconds = 0;
};

// Makes the facts empty, with their storage taken once.
void prepareReplayFacts(ReplayFacts& facts);

// Notes one replayed sample (in the order of the file). Allocates nothing.
void noteReplayedSample(ReplayFacts& facts, const StampedSample& stamped);

// The target's name as UTF-8: the root process's, else (a --csv recording, or a root without a
// name) the recording's file name without its .gz and .csv endings, or whole when nothing else
// is left.
void appendReplayedName(TextBuffer& out, const ReplayFacts& facts, const ArgChar* path);

// The pause between the recording's samples: the median gap in whole seconds, at least 1;
// fallback when the recording has fewer than two samples.
std::int32_t replayedInterval(const ReplayFacts& facts, std::int32_t fallback);
