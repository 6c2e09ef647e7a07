// The limits a run's memory gates (--max-total, --max-growth) judge the run against.
#pragma once

#include <cstdint>

struct GateLimits {
    bool hasMaxTotal = false;
    std::uint64_t maxTotalBytes = 0;
    bool hasMaxGrowth = false;
    double maxGrowthBytesPerHour = 0;
};
