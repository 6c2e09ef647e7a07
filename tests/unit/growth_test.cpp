// The growth estimate: slopes it must find, the interval around them, and series that must not
// read as growth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "recording/growth.h"

namespace {

constexpr double hour = 3600;

// One bucket per sample, a sample every `step` seconds.
std::vector<HistoryBucket> series(const std::vector<double>& values, double step = 1) {
    std::vector<HistoryBucket> buckets;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const double t = static_cast<double>(i) * step;
        const auto v = static_cast<std::uint64_t>(values[i]);
        buckets.push_back(HistoryBucket{t, t, v, v, values[i], 1});
    }
    return buckets;
}

GrowthEstimate estimate(const std::vector<HistoryBucket>& buckets, std::size_t work = 1128) {
    std::vector<double> scratch(work);
    return estimateGrowth(buckets.data(), buckets.size(), scratch.data(), scratch.size());
}

std::vector<double> line(std::size_t count, double start, double perSecond) {
    std::vector<double> values;
    for (std::size_t i = 0; i < count; ++i) {
        values.push_back(start + perSecond * static_cast<double>(i));
    }
    return values;
}

TEST(Growth, FindsKnownSlopesExactly) {
    const struct {
        double perSecond;
        GrowthVerdict verdict;
    } cases[] = {{1048576, GrowthVerdict::growing},
                 {-4096, GrowthVerdict::shrinking},
                 {0, GrowthVerdict::flat}};
    for (const auto& c : cases) {
        const GrowthEstimate g = estimate(series(line(30, 1e9, c.perSecond)));
        EXPECT_TRUE(g.known);
        EXPECT_DOUBLE_EQ(g.bytesPerHour, c.perSecond * hour);
        EXPECT_DOUBLE_EQ(g.low, c.perSecond * hour) << "no noise: every pairwise slope is the same";
        EXPECT_DOUBLE_EQ(g.high, c.perSecond * hour);
        EXPECT_EQ(g.verdict, c.verdict) << c.perSecond;
    }
}

TEST(Growth, UsesBucketMeansAtTheirMidTimes) {
    // Merged buckets: the slope comes from their means at the middle of their spans.
    std::vector<HistoryBucket> buckets;
    for (int i = 0; i < 10; ++i) {
        const double first = i * 10.0;
        const double mid = first + 4.5;
        buckets.push_back(HistoryBucket{first, first + 9, 0, 0, 100 + 2 * mid, 10});
    }
    EXPECT_DOUBLE_EQ(estimate(buckets).bytesPerHour, 2 * hour);
}

TEST(Growth, NoiseAroundASlopeStaysWithinTheInterval) {
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0, 2e6);
    const double perSecond = 1e5;  // 0.36 GB an hour under noise of 2 MB
    std::vector<double> values = line(300, 5e8, perSecond);
    for (double& value : values) {
        value += noise(random);
    }
    const GrowthEstimate g = estimate(series(values));
    EXPECT_EQ(g.verdict, GrowthVerdict::growing);
    EXPECT_LT(g.low, perSecond * hour);
    EXPECT_GT(g.high, perSecond * hour);
    EXPECT_LT(g.low, g.bytesPerHour);
    EXPECT_GT(g.high, g.bytesPerHour);
    EXPECT_NEAR(g.bytesPerHour, perSecond * hour, 0.2 * perSecond * hour);
}

TEST(Growth, NoiseWithoutASlopeIsFlat) {
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0, 2e6);
    std::vector<double> values(200, 5e8);
    for (double& value : values) {
        value += noise(random);
    }
    const GrowthEstimate g = estimate(series(values));
    EXPECT_EQ(g.verdict, GrowthVerdict::flat);
    EXPECT_LT(g.low, 0);
    EXPECT_GT(g.high, 0);
}

TEST(Growth, OneHugeSpikeDoesNotMakeASeriesGrow) {
    std::mt19937 random(3);
    std::normal_distribution<double> noise(0, 1e5);
    for (const std::size_t spikeAt : {std::size_t{1}, std::size_t{50}, std::size_t{98}}) {
        std::vector<double> values(100, 2e8);
        for (double& value : values) {
            value += noise(random);
        }
        values[spikeAt] = 5e10;  // a 250-fold reading, once
        const GrowthEstimate g = estimate(series(values));
        EXPECT_EQ(g.verdict, GrowthVerdict::flat) << "spike at " << spikeAt;
        EXPECT_LT(std::fabs(g.bytesPerHour), 1e5 * hour) << "spike at " << spikeAt;
    }
    // And a falling spike does not hide a real slope.
    std::vector<double> growing = line(100, 2e8, 1e4);
    growing[60] = 0;
    EXPECT_EQ(estimate(series(growing)).verdict, GrowthVerdict::growing);
}

TEST(Growth, OneSampleOrOneTimeIsUnknownAndFlat) {
    const GrowthEstimate single = estimate(series({1e9}));
    EXPECT_FALSE(single.known);
    EXPECT_EQ(single.verdict, GrowthVerdict::flat);
    EXPECT_EQ(estimate({}).known, false);
    // Two buckets at the same time: no slope to take.
    const std::vector<HistoryBucket> sameTime = {HistoryBucket{5, 5, 1, 1, 1, 1},
                                                 HistoryBucket{5, 5, 9, 9, 9, 1}};
    EXPECT_FALSE(estimate(sameTime).known);
}

TEST(Growth, TooFewPointsForAVerdictStayFlat) {
    // Three rising points: a slope, but by chance alone three in a row rise one time in six.
    const GrowthEstimate three = estimate(series({1, 2, 3}));
    EXPECT_TRUE(three.known);
    EXPECT_DOUBLE_EQ(three.bytesPerHour, hour);
    EXPECT_EQ(three.verdict, GrowthVerdict::flat);
    EXPECT_EQ(estimate(series({1, 2, 3, 4})).verdict, GrowthVerdict::growing);
}

TEST(Growth, AStepReadsAsGrowthOrShrinkage) {
    // Memory that jumps once and stays: a real change, whichever way, under some noise.
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0, 1e5);
    for (const double after : {3e8, 0.5e8}) {
        std::vector<double> values(40, 1e8);
        for (std::size_t i = 0; i < values.size(); ++i) {
            values[i] = (i < 20 ? 1e8 : after) + noise(random);
        }
        const GrowthEstimate g = estimate(series(values));
        EXPECT_EQ(g.verdict, after > 1e8 ? GrowthVerdict::growing : GrowthVerdict::shrinking);
        EXPECT_EQ(g.bytesPerHour > 0, after > 1e8);
    }
}

TEST(Growth, ThinsLongHistoriesEvenlyIntoItsScratch) {
    // 1,000 buckets but room for the slopes of 15 points only: the slope is still found, and a
    // curve's shape over the whole span (not its start) decides it.
    const GrowthEstimate g = estimate(series(line(1000, 0, 3)), 105);
    EXPECT_DOUBLE_EQ(g.bytesPerHour, 3 * hour);
    std::vector<double> flatThenRising(1000, 1e6);
    for (std::size_t i = 500; i < flatThenRising.size(); ++i) {
        flatThenRising[i] = 1e6 + 1000 * static_cast<double>(i - 500);
    }
    const GrowthEstimate late = estimate(series(flatThenRising), 105);
    EXPECT_GT(late.bytesPerHour, 0) << "the thinned points reach the end of the history";
    EXPECT_EQ(late.verdict, GrowthVerdict::growing);
}

TEST(Growth, VerdictWords) {
    EXPECT_STREQ(verdictName(GrowthVerdict::growing), "growing");
    EXPECT_STREQ(verdictName(GrowthVerdict::shrinking), "shrinking");
    EXPECT_STREQ(verdictName(GrowthVerdict::flat), "flat");
}

}  // namespace
