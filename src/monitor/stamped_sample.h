// One sample with the times it was taken at, as the run hands it to the recordings.
#pragma once

#include <cstdint>

#include "monitor/family_sample.h"

// The recordings read no clock: the source of the samples stamps each one once.
struct StampedSample {
    const FamilySample* sample = nullptr;
    // The clock that never steps back, for the time since the first sample.
    std::int64_t clockMilliseconds = 0;
    // Milliseconds since 1970-01-01 00:00:00 UTC, for the rows' times.
    std::int64_t calendarMilliseconds = 0;
};
