// Sizes and rates as the gate options take them: "512MiB", "1.5GiB", "10MiB/h".
#pragma once

#include <cstdint>

#include "settings/settings.h"

// A byte count: decimal digits, optionally a point and 1 to 9 more digits, then optionally one of
// the units B, KiB, MiB, GiB, TiB (powers of 1024) or kB, MB, GB, TB (powers of 1000), written
// exactly so (case matters), with nothing between or around. A fraction of a byte rounds to the
// nearest byte, halves up. False, and bytes untouched, for anything else and for counts above
// 2^64 - 1 bytes.
bool readSize(const ArgChar* text, std::uint64_t* bytes);

// A rate: a size as above directly followed by /h, /min or /s, given back in whole bytes per
// hour: the size's bytes times 1, 60 or 3600, exactly, or 2^64 - 1 when that product is larger.
// The number 0 alone ("0") also reads as a rate, zero.
bool readRate(const ArgChar* text, std::uint64_t* bytesPerHour);
