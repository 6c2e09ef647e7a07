// Merging of samples into a history's buckets.
#include "verdict/history.h"

namespace {

// from must directly follow into in time, since firstSeconds is kept and lastSeconds taken over.
void mergeInto(HistoryBucket& into, const HistoryBucket& from) {
    const double total = static_cast<double>(into.count) + static_cast<double>(from.count);
    // The weights are the counts before merging, so count is raised last: mean 10 of 3 samples and
    // one 20 give 12.5.
    into.mean = (into.mean * into.count + from.mean * from.count) / total;
    into.lastSeconds = from.lastSeconds;
    into.min = from.min < into.min ? from.min : into.min;
    into.max = from.max > into.max ? from.max : into.max;
    into.count += from.count;
}

}  // namespace

void addToHistory(History& history, double seconds, std::uint64_t value) {
    // Halving needs at least one pair, so a smaller history stays empty.
    if (history.capacity < 2) {
        return;
    }
    const HistoryBucket sample{seconds, seconds, value, value, static_cast<double>(value), 1};
    if (history.count > 0 && history.buckets[history.count - 1].count < history.samplesPerBucket) {
        mergeInto(history.buckets[history.count - 1], sample);
        return;
    }
    if (history.count == history.capacity) {
        // Every bucket is full: pairs merge, and from now on a bucket takes twice the samples.
        for (std::size_t i = 0; i < history.capacity / 2; ++i) {
            // Merging in place works because bucket i is written only after 2i and 2i + 1 are
            // read. With capacity 4, the fifth sample leaves two merged buckets and opens the
            // third.
            HistoryBucket merged = history.buckets[2 * i];
            mergeInto(merged, history.buckets[2 * i + 1]);
            history.buckets[i] = merged;
        }
        history.count = history.capacity / 2;
        history.samplesPerBucket *= 2;
    }
    history.buckets[history.count++] = sample;
}
