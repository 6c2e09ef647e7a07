// The growth estimate: slopes it must find, the interval around them, and series that must not
// read as growth.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "verdict/growth.h"
#include "verdict/history.h"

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

GrowthEstimate estimate(const std::vector<HistoryBucket>& buckets, std::size_t series = 1,
                        std::size_t work = growthWorkFor1024Buckets) {
    std::vector<double> scratch(work);
    GrowthJudging judging;
    judging.falseCallShare = growthFalseCallRate / static_cast<double>(series);
    return estimateGrowth(buckets.data(), buckets.size(), judging, scratch.data(), scratch.size());
}

std::vector<double> withNoise(std::vector<double> values, double deviation, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0, deviation);
    for (double& value : values) {
        value += noise(random);
    }
    return values;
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

TEST(Growth, FollowsTheLowerEnvelopeOfMergedBuckets) {
    // Merged buckets whose means wander while their minima rise steadily: the minima decide.
    std::vector<HistoryBucket> buckets;
    for (int i = 0; i < 40; ++i) {
        const double first = i * 10.0;
        const auto low = static_cast<std::uint64_t>(1e8 + 1000 * (first + 4.5));
        buckets.push_back(HistoryBucket{first, first + 9, low, low + 50000000,
                                        i % 2 == 0 ? 3e8 : 1.2e8, 10});
    }
    const GrowthEstimate g = estimate(buckets);
    EXPECT_DOUBLE_EQ(g.bytesPerHour, 1000 * hour);
    EXPECT_EQ(g.verdict, GrowthVerdict::growing);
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

TEST(Growth, OneSampleOrOneTimeIsUnknown) {
    const GrowthEstimate single = estimate(series({1e9}));
    EXPECT_FALSE(single.known);
    EXPECT_EQ(single.verdict, GrowthVerdict::unknown);
    EXPECT_EQ(single.reason, UnknownReason::oneTime);
    EXPECT_EQ(estimate({}).known, false);
    EXPECT_EQ(estimate({}).reason, UnknownReason::noSamples);
    // Two buckets at the same time: no slope to take.
    const std::vector<HistoryBucket> sameTime = {HistoryBucket{5, 5, 1, 1, 1, 1},
                                                 HistoryBucket{5, 5, 9, 9, 9, 1}};
    EXPECT_FALSE(estimate(sameTime).known);
    EXPECT_EQ(estimate(sameTime).verdict, GrowthVerdict::unknown);
}

TEST(Growth, TooFewBlocksInTheLaterHalfAreUnknown) {
    // Ten samples leave five in the later half: a slope, but fewer than the six blocks a verdict
    // needs. (The old verdict called four rising points growing.)
    const GrowthEstimate ten = estimate(series(line(10, 1e8, 1e6)));
    EXPECT_TRUE(ten.known);
    EXPECT_DOUBLE_EQ(ten.bytesPerHour, 1e6 * hour);
    EXPECT_FALSE(ten.judged);
    EXPECT_EQ(ten.verdict, GrowthVerdict::unknown);
    EXPECT_EQ(ten.reason, UnknownReason::tooShort);
    EXPECT_STREQ(unknownReasonText(ten.reason), "too short for 6 blocks in the judged half");
    const GrowthEstimate eleven = estimate(series(line(11, 1e8, 1e6)));
    EXPECT_TRUE(eleven.judged);
    EXPECT_EQ(eleven.verdict, GrowthVerdict::growing);
    EXPECT_EQ(eleven.reason, UnknownReason::none);
    EXPECT_GT(eleven.detectableBytesPerHour, 0);
}

TEST(Growth, JudgesTheEndOfTheRun) {
    // What the later half of the run does decides: a step or a rise before it that then stays
    // flat is not growth at the end (the old verdict called both growing over the whole run).
    std::vector<double> stepEarly(40), stepLate(40), stepDown(40), warmUp(600), rising(1000),
        stairs(80);
    for (std::size_t i = 0; i < stairs.size(); ++i) {
        stairs[i] = 1e8 + 2e7 * static_cast<double>(i / 5);
    }
    for (std::size_t i = 0; i < 40; ++i) {
        stepEarly[i] = i < 10 ? 1e8 : 3e8;
        stepLate[i] = i < 30 ? 1e8 : 3e8;
        stepDown[i] = i < 30 ? 1e8 : 0.5e8;
    }
    for (std::size_t i = 0; i < warmUp.size(); ++i) {
        warmUp[i] = i < 300 ? 1e8 + 1e6 * static_cast<double>(i) : 4e8;
    }
    for (std::size_t i = 0; i < rising.size(); ++i) {
        rising[i] = i < 500 ? 1e6 : 1e6 + 1000 * static_cast<double>(i - 500);
    }
    const struct {
        const char* name;
        std::vector<double> values;
        GrowthVerdict verdict;
    } cases[] = {
        {"a step before the later half", stepEarly, GrowthVerdict::flat},
        // One step that then stays flat is no trend, wherever it falls; steps that go on are.
        {"a step inside the later half", stepLate, GrowthVerdict::flat},
        {"a leak in steps", stairs, GrowthVerdict::growing},
        // A fall far beyond the noise is a release: judged in whole cycles, of which there are
        // too few here.
        {"a fall inside the later half", stepDown, GrowthVerdict::flat},
        {"a warm-up that levelled off", warmUp, GrowthVerdict::flat},
        {"a rise that starts halfway", rising, GrowthVerdict::growing},
    };
    // Over many draws of the noise: a case without growth may read growing or shrinking only as
    // often as the verdict's false-call rate allows, 1% each way (the later half's own noise can
    // show a trend by chance; it may also be left unknown); a growing one never fails to.
    constexpr unsigned draws = 200;
    for (const auto& c : cases) {
        unsigned otherwise = 0;
        for (unsigned seed = 1; seed <= draws; ++seed) {
            const GrowthVerdict v = estimate(series(withNoise(c.values, 1e5, seed))).verdict;
            otherwise += c.verdict == GrowthVerdict::growing
                             ? v != GrowthVerdict::growing
                             : v == GrowthVerdict::growing || v == GrowthVerdict::shrinking;
        }
        EXPECT_LE(otherwise, c.verdict == GrowthVerdict::flat ? draws / 50 : 0) << c.name;
    }
}

TEST(Growth, SawtoothHeapsAreJudgedOnTheirLowerEnvelope) {
    // A heap that gathers 100 MB and frees it every 3 minutes, over 2 hours: flat on its own,
    // growing with 40 MB an hour under it.
    for (const double leakPerHour : {0.0, 40e6}) {
        std::vector<double> values;
        for (int t = 0; t < 7200; t += 5) {
            const double phase = std::fmod(t + 50.0, 180.0) / 180.0;
            values.push_back(3e8 + leakPerHour * t / hour + 1e8 * phase);
        }
        const GrowthEstimate g = estimate(series(withNoise(values, 5e5, 9), 5));
        EXPECT_TRUE(g.judged) << leakPerHour;
        EXPECT_EQ(g.verdict, leakPerHour > 0 ? GrowthVerdict::growing : GrowthVerdict::flat)
            << leakPerHour;
        EXPECT_NEAR(g.bytesPerHour, leakPerHour, 10e6) << leakPerHour;
    }
    // One ramp since the only release in the run, which gives back about what the ramp gathers:
    // a leak and a heap cycle longer than the judged half look alike, and that is said.
    std::vector<double> ramp;
    for (int t = 0; t < 600; ++t) {
        ramp.push_back(t < 120 ? 4e8 + 1e5 * (t + 480) : 4e8 + 1e5 * (t - 120));
    }
    const GrowthEstimate g = estimate(series(ramp));
    EXPECT_FALSE(g.judged);
    EXPECT_EQ(g.verdict, GrowthVerdict::unknown);
    EXPECT_EQ(g.reason, UnknownReason::tooFewCycles);
}

// A series sampled every `step` seconds for `seconds`, merged into a process's 128 buckets as a
// run merges it.
template <typename ValueAt>
std::vector<HistoryBucket> merged(double seconds, double step, ValueAt valueAt) {
    std::vector<HistoryBucket> storage(128);
    History history{storage.data(), storage.size(), 0, 1};
    for (double t = 0; t <= seconds; t += step) {
        addToHistory(history, t, static_cast<std::uint64_t>(valueAt(t)));
    }
    storage.resize(history.count);
    return storage;
}

TEST(Growth, AHeapCycleNearTheSamplingIntervalIsNoGrowth) {
    // A heap that gathers 20% of its level and frees it every 9.5 s, sampled every 5 s for 5
    // minutes: each sample lands at the other end of the cycle from the last, and the two
    // interleaved sets of samples each climb slowly. Whatever the phase, that is no growth.
    for (int phase = 0; phase < 40; ++phase) {
        std::mt19937 random(static_cast<unsigned>(phase) + 1);
        std::normal_distribution<double> noise(0, 4e5);
        std::vector<double> values;
        for (int t = 0; t <= 300; t += 5) {
            const double x = (t + phase * 9.5 / 40) / 9.5;
            values.push_back(2e8 * (1 + 0.2 * (x - std::floor(x))) + noise(random));
        }
        EXPECT_NE(estimate(series(values, 5), 2).verdict, GrowthVerdict::growing)
            << "phase " << phase;
    }
}

TEST(Growth, AHeapCycleOfTwoOrThreeBucketsKeepsItsLowerEnvelope) {
    // A 100 MB heap cycle every 3 minutes over 300 MB, sampled every second for 2 hours: the
    // process's buckets hold 64 s each, so most neighbouring buckets straddle a release and none
    // stands out. Among the 51 series of a 50-process run, 40 MB an hour under it must still
    // read growing, and the cycle alone must not.
    for (const double leakPerHour : {0.0, 40e6}) {
        for (int phase = 0; phase < 12; ++phase) {
            std::mt19937 random(static_cast<unsigned>(phase) + 3);
            std::normal_distribution<double> noise(0, 6e5);
            const auto buckets = merged(2 * hour, 1, [&](double t) {
                const double x = (t + phase * 15.0) / 180.0;
                return 3e8 + leakPerHour * t / hour + 1e8 * (x - std::floor(x)) + noise(random);
            });
            const GrowthEstimate g = estimate(buckets, 51);
            EXPECT_EQ(g.verdict, leakPerHour > 0 ? GrowthVerdict::growing : GrowthVerdict::flat)
                << leakPerHour << " phase " << phase;
        }
    }
}

TEST(Growth, CorrelatedWanderIsNotGrowth) {
    // Noise whose value a second later is 0.99 of the last (a wander of about 100 s) over 10
    // minutes, judged as one of 51 series: flat, whatever its seed.
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 random(seed);
        std::normal_distribution<double> innovation(0, 2e6 * std::sqrt(1 - 0.99 * 0.99));
        std::vector<double> values;
        double wander = 0;
        for (int t = 0; t < 600; ++t) {
            wander = 0.99 * wander + innovation(random);
            values.push_back(2e8 + wander);
        }
        EXPECT_NE(estimate(series(values), 51).verdict, GrowthVerdict::growing) << seed;
    }
}

TEST(Growth, ARateMustMatterAndConfidenceIsSharedByTheRun) {
    // 0.5% of a 1 GB level an hour, without noise: certain, but below the relative floor of 1%.
    const GrowthEstimate slow = estimate(series(line(600, 1e9, 5e6 / hour)));
    EXPECT_TRUE(slow.judged);
    EXPECT_EQ(slow.verdict, GrowthVerdict::flat);
    EXPECT_NEAR(slow.detectableBytesPerHour, 1e7, 2e5) << "the floor, 1% of the level an hour";
    // Under 1 MiB an hour on a small process: below the absolute floor.
    EXPECT_EQ(estimate(series(line(600, 1e6, 1e5 / hour))).verdict, GrowthVerdict::flat);
    // The same noisy series judged among more series has a wider interval.
    const std::vector<HistoryBucket> noisy = series(withNoise(line(600, 2e8, 100), 2e6, 13));
    const GrowthEstimate alone = estimate(noisy, 1);
    const GrowthEstimate among = estimate(noisy, 257);
    EXPECT_DOUBLE_EQ(alone.bytesPerHour, among.bytesPerHour);
    EXPECT_LT(among.low, alone.low);
    EXPECT_GT(among.detectableBytesPerHour, alone.detectableBytesPerHour);
}

TEST(Growth, LongHistoriesJudgeTheirLaterHalf) {
    // 1,000 buckets, more than the blocks: the slope is still exact, with less scratch too.
    EXPECT_DOUBLE_EQ(estimate(series(line(1000, 0, 3e4))).bytesPerHour, 3e4 * hour);
    const GrowthEstimate small =
        estimate(series(line(1000, 0, 3e4)), 1, growthMostBlocks * growthMostBlocks);
    EXPECT_DOUBLE_EQ(small.bytesPerHour, 3e4 * hour);
    EXPECT_EQ(small.verdict, GrowthVerdict::growing);
    EXPECT_DOUBLE_EQ(small.windowStartSeconds, 500);
    EXPECT_DOUBLE_EQ(small.windowEndSeconds, 999);
    EXPECT_NEAR(small.lineAtWindowStart, 500 * 3e4, 1) << "the line the picture draws";
}

TEST(Growth, VerdictWords) {
    EXPECT_STREQ(verdictName(GrowthVerdict::growing), "growing");
    EXPECT_STREQ(verdictName(GrowthVerdict::shrinking), "shrinking");
    EXPECT_STREQ(verdictName(GrowthVerdict::flat), "flat");
    EXPECT_STREQ(verdictName(GrowthVerdict::unknown), "unknown");
    EXPECT_STREQ(unknownReasonText(UnknownReason::none), "");
    EXPECT_STRNE(unknownReasonText(UnknownReason::noLastingProcess), "");
}

TEST(Growth, GarbageOnTopOfALeakIsNoRelease) {
    // A leak of 352 MiB/h (about 100 KB/s) sampled every second for 5 minutes, with page-sized
    // noise, and samples that land in the middle of a burst of garbage: spikes of one sample.
    constexpr double mebibyte = 1048576;
    const auto leak = [](int t) { return 3e8 + 352 * 1048576.0 * t / hour; };
    const struct {
        const char* name;
        std::vector<int> spikeTimes;
        double spikeSize;
    } cases[] = {
        {"no spike", {}, 0},
        {"one 20 MiB spike at 200 s", {200}, 20 * mebibyte},
        {"two 5 MiB spikes", {120, 230}, 5 * mebibyte},
        {"5 MiB spikes every 25 to 60 s", {25, 70, 130, 160, 200, 245, 270, 295}, 5 * mebibyte},
        {"a dip of one sample every 40 s", {40, 80, 120, 160, 200, 240, 280}, -8 * mebibyte},
    };
    for (const auto& c : cases) {
        std::vector<double> values;
        for (int t = 0; t < 300; ++t) {
            values.push_back(std::floor(leak(t) / 4096) * 4096);
        }
        for (const int t : c.spikeTimes) {
            values[static_cast<std::size_t>(t)] += c.spikeSize;
        }
        const GrowthEstimate g = estimate(series(values), 2);
        EXPECT_EQ(g.verdict, GrowthVerdict::growing) << c.name << ": " << unknownReasonText(g.reason);
        EXPECT_NEAR(g.bytesPerHour, 352 * mebibyte, 20 * mebibyte) << c.name;
    }
}

TEST(Growth, ALevelEnvelopeIsFlatEvenWithoutReleases) {
    // Memory read in whole pages that moves in a few steps of a page or two and never gives
    // anything back, over 15 minutes at 1 s: too few independent blocks for an interval, but a
    // level that growth at the floor would have lifted.
    std::vector<double> values;
    for (int t = 0; t < 900; ++t) {
        values.push_back(2e7 + (t > 300 ? 4096 : 0) + (t > 610 ? 8192 : 0) + (t > 820 ? 4096 : 0));
    }
    const GrowthEstimate g = estimate(series(values), 13);
    EXPECT_EQ(g.verdict, GrowthVerdict::flat) << unknownReasonText(g.reason);
    EXPECT_TRUE(g.judged);
    EXPECT_GE(g.detectableBytesPerHour, growthFloorBytesPerHour);
    EXPECT_LT(g.detectableBytesPerHour, 1e7) << "a rate that means something";
    // The same steps over 5 minutes are too short to say so.
    values.resize(300);
    EXPECT_NE(estimate(series(values), 13).verdict, GrowthVerdict::growing);
}

TEST(Growth, NoIntervalWiderThanTheDataCanSay) {
    // Long flat stretches broken by a few steps up and down: the blocks move together, and what
    // is left of them cannot bound a rate. No verdict, rather than an interval in the exabytes.
    std::vector<double> values;
    for (int t = 0; t < 900; ++t) {
        const int stretch = t / 150;
        values.push_back(3.6e7 + (stretch % 2 == 0 ? 0 : 1.2e6) + (t > 700 ? 6e5 : 0));
    }
    const GrowthEstimate g = estimate(series(values), 13);
    if (g.judged) {
        EXPECT_LT(g.detectableBytesPerHour, 1e12);
        EXPECT_LT(g.high - g.low, 2e12);
    } else {
        EXPECT_EQ(g.verdict, GrowthVerdict::unknown);
        EXPECT_NE(g.reason, UnknownReason::none);
    }
    EXPECT_NE(g.verdict, GrowthVerdict::growing);
}

}  // namespace
