// The bounded history: exact while it has room, merged pairwise once full, extremes kept.
#include <gtest/gtest.h>

#include <vector>

#include "verdict/history.h"

namespace {

// Fills histories over storage of 8, 4 and 2000 buckets through addToHistory, then reads the
// buckets below count directly. makeHistory lends a vector's memory to the History without copying
// it, so the vector must outlive the history and keep its size while samples go in. The three
// tests cover a store that is just full, one merged twice, and one merged many times over.
History makeHistory(std::vector<HistoryBucket>& storage) {
    History history;
    history.buckets = storage.data();
    history.capacity = storage.size();
    return history;
}

TEST(History, KeepsEverySampleWhileThereIsRoom) {
    std::vector<HistoryBucket> storage(8);
    History history = makeHistory(storage);
    // Eight samples fill the eight buckets exactly, so merging may start only with a ninth. Sample
    // 3 goes in at 3 * 2.0 = 6 s with value 103.
    for (int i = 0; i < 8; ++i) {
        addToHistory(history, i * 2.0, 100U + static_cast<std::uint64_t>(i));
    }
    ASSERT_EQ(history.count, 8U);
    EXPECT_EQ(history.samplesPerBucket, 1U);
    EXPECT_DOUBLE_EQ(history.buckets[3].firstSeconds, 6.0);
    EXPECT_EQ(history.buckets[3].min, 103U);
    EXPECT_EQ(history.buckets[3].max, 103U);
}

TEST(History, MergesPairsWhenFullAndKeepsExtremesAndMeans) {
    std::vector<HistoryBucket> storage(4);
    History history = makeHistory(storage);
    // 0..9 with a spike of one sample at 5.
    for (int i = 0; i < 10; ++i) {
        addToHistory(history, i, i == 5 ? 1000U : 10U);
    }
    // 4 singles, then merged to 2 pairs, 2 more pairs, merged to 2 quads, then 2 more samples.
    ASSERT_EQ(history.count, 3U);
    EXPECT_EQ(history.samplesPerBucket, 4U);
    EXPECT_EQ(history.buckets[0].count, 4U);
    EXPECT_EQ(history.buckets[1].count, 4U);
    EXPECT_EQ(history.buckets[2].count, 2U);
    EXPECT_DOUBLE_EQ(history.buckets[1].firstSeconds, 4.0);
    EXPECT_DOUBLE_EQ(history.buckets[1].lastSeconds, 7.0);
    EXPECT_EQ(history.buckets[1].max, 1000U) << "a one-sample spike survives the merging";
    EXPECT_EQ(history.buckets[1].min, 10U);
    // Samples 4 to 7 are 10, 1000, 10 and 10, so the mean is 1030 / 4 = 257.5.
    EXPECT_DOUBLE_EQ(history.buckets[1].mean, (1000.0 + 30.0) / 4.0);
    std::uint64_t samples = 0;
    for (std::size_t i = 0; i < history.count; ++i) {
        samples += history.buckets[i].count;
    }
    EXPECT_EQ(samples, 10U) << "no sample is lost or counted twice";
}

TEST(History, StaysWithinItsStorageOverAMillionSamples) {
    std::vector<HistoryBucket> storage(2000);
    History history = makeHistory(storage);
    for (int i = 0; i < 1000000; ++i) {
        addToHistory(history, i, static_cast<std::uint64_t>(i));
    }
    EXPECT_LE(history.count, 2000U);
    // At 512 samples a bucket, 1000000 samples need 1954 buckets; at 256 they would need 3907, too
    // many for 2000.
    EXPECT_GT(history.count, 1000U) << "merging halves the buckets, no more";
    EXPECT_EQ(history.buckets[0].min, 0U);
    EXPECT_EQ(history.buckets[history.count - 1].max, 999999U);
}

}  // namespace
