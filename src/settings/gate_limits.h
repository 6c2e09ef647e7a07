// The limits a run's memory gates (--max-total, --max-growth) judge the run against.
#pragma once

#include <cstdint>

struct GateLimits {
    bool hasMaxTotal = false;
    std::uint64_t maxTotalBytes = 0;
    bool hasMaxGrowth = false;
    // Whole bytes an hour, as read from the option (saturated at 2^64 - 1).
    std::uint64_t maxGrowthBytesPerHour = 0;
};
