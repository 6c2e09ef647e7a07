// The words of the growth verdict and the sizes of its blocks, which every part of it shares.
#pragma once

#include <cstddef>

// unknown: the run could not be judged (the reason says why); flat then always means "no growth
// of detectableBytesPerHour or more".
enum class GrowthVerdict { unknown, flat, growing, shrinking };

// Why a series got no verdict.
enum class UnknownReason {
    none,               // judged
    noSamples,          // nothing to judge
    oneTime,            // fewer than two sample times: no slope
    tooShort,           // fewer than growthFewestBlocks blocks in the judged half
    tooFewCycles,       // the heap's cycles leave fewer than growthFewestBlocks blocks
    tooFewIndependent,  // the blocks move together: the interval would mean nothing
    noLastingProcess,   // (the total) no process lasted through the judged half
};

// The lower envelope is judged on at most and at least this many blocks of the judged window.
inline constexpr std::size_t growthMostBlocks = 64;
inline constexpr std::size_t growthFewestBlocks = 6;
