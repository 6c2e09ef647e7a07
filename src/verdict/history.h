// A bounded history of one series of samples: neighbouring samples merge into buckets as the run
// grows, so that memory stays fixed however long the run.
#pragma once

#include <cstddef>
#include <cstdint>

// Samples next to each other in time, merged: their span, extremes and mean.
struct HistoryBucket {
    double firstSeconds = 0;  // elapsed time of its first sample
    double lastSeconds = 0;   // elapsed time of its last sample
    std::uint64_t min = 0;
    std::uint64_t max = 0;
    double mean = 0;
    std::uint32_t count = 0;  // samples merged into it
};

// At most capacity buckets (an even number), in storage given once at start. When all are in use,
// neighbouring pairs merge and each later bucket takes twice as many samples as before, so the
// history spans the whole run at a resolution that halves each time the run doubles.
struct History {
    HistoryBucket* buckets = nullptr;
    std::size_t capacity = 0;
    std::size_t count = 0;
    std::uint32_t samplesPerBucket = 1;
};

// Adds one sample, taken seconds after the first sample of the run. Allocates nothing.
void addToHistory(History& history, double seconds, std::uint64_t value);

// The moment a bucket stands for: the middle of its first and last sample's times.
inline double bucketMiddleSeconds(const HistoryBucket& bucket) {
    return (bucket.firstSeconds + bucket.lastSeconds) / 2;
}
