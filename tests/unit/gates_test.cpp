// The memory gates: which figures trip them, the status that wins, the trip lines and the
// summary's record of them.
#include <gtest/gtest.h>

#include <string>

#include "recording/gates.h"

namespace {

GrowthEstimate estimate(GrowthVerdict verdict, double rate, double low, double high) {
    GrowthEstimate growth;
    growth.known = true;
    growth.verdict = verdict;
    growth.bytesPerHour = rate;
    growth.low = low;
    growth.high = high;
    return growth;
}

GateLimits limits(bool total, std::uint64_t maxTotal, bool growth, std::uint64_t maxGrowth) {
    GateLimits result;
    result.hasMaxTotal = total;
    result.maxTotalBytes = maxTotal;
    result.hasMaxGrowth = growth;
    result.maxGrowthBytesPerHour = maxGrowth;
    return result;
}

GateFigures figures(std::uint64_t samples, std::uint64_t peak, const GrowthEstimate& growth) {
    GateFigures result;
    result.samples = samples;
    result.peakBytes = peak;
    result.peakAtSeconds = 12.004;
    result.growthFromSeconds = 300;
    result.growthToSeconds = 600;
    result.growth = growth;
    return result;
}

const GrowthEstimate growing = estimate(GrowthVerdict::growing, 100, 60, 140);
const GrowthEstimate flat = estimate(GrowthVerdict::flat, 1e9, -5, 2e9);
const GrowthEstimate shrinking = estimate(GrowthVerdict::shrinking, -100, -140, -60);
const GrowthEstimate slightlyGrowing = estimate(GrowthVerdict::growing, 0.25, 0.125, 0.5);
const GrowthEstimate unknown{};

struct JudgeCase {
    const char* name;
    GateLimits limits;
    GateFigures figures;
    bool totalTripped;
    bool growthTripped;
};

const JudgeCase judgeCases[] = {
    {"no gate set", limits(false, 0, false, 0), figures(5, 1000, growing), false, false},
    {"peak at the limit", limits(true, 1000, false, 0), figures(5, 1000, growing), false, false},
    {"peak above the limit", limits(true, 999, false, 0), figures(5, 1000, growing), true, false},
    {"no samples", limits(true, 0, true, 0), figures(0, 0, growing), false, false},
    {"growing above", limits(false, 0, true, 99), figures(5, 1000, growing), false, true},
    {"growing at the limit", limits(false, 0, true, 100), figures(5, 1000, growing), false, false},
    {"flat, estimate above", limits(false, 0, true, 10), figures(5, 1000, flat), false, false},
    {"shrinking", limits(false, 0, true, 0), figures(5, 1000, shrinking), false, false},
    {"limit 0, barely growing", limits(false, 0, true, 0), figures(5, 1, slightlyGrowing), false,
     true},
    {"limit 0, flat", limits(false, 0, true, 0), figures(5, 1, flat), false, false},
    {"no estimate", limits(false, 0, true, 0), figures(1, 1, unknown), false, false},
    {"both", limits(true, 10, true, 10), figures(5, 1000, growing), true, true},
    {"limits beyond the figures", limits(true, UINT64_MAX, true, UINT64_MAX),
     figures(5, UINT64_MAX, growing), false, false},
};

TEST(Gates, JudgesTheRunsFigures) {
    for (const JudgeCase& sample : judgeCases) {
        const GateOutcome outcome = judgeGates(sample.limits, sample.figures);
        EXPECT_EQ(outcome.totalTripped, sample.totalTripped) << sample.name;
        EXPECT_EQ(outcome.growthTripped, sample.growthTripped) << sample.name;
    }
}

TEST(Gates, EachGateHasItsStatusAndTheTotalsWins) {
    EXPECT_EQ(gateStatus(GateOutcome{false, false}), S_OK);
    EXPECT_EQ(gateStatus(GateOutcome{true, false}), E_MAX_TOTAL);
    EXPECT_EQ(gateStatus(GateOutcome{false, true}), E_MAX_GROWTH);
    EXPECT_EQ(gateStatus(GateOutcome{true, true}), E_MAX_TOTAL);
    // What a Linux shell sees: the low byte, none of the other statuses' 0, 5 and 87.
    EXPECT_EQ(E_MAX_TOTAL & 0xFF, 16);
    EXPECT_EQ(E_MAX_GROWTH & 0xFF, 17);
    EXPECT_LT(E_MAX_TOTAL, 0);
    EXPECT_LT(E_MAX_GROWTH, 0);
}

std::string tripLines(const GateLimits& gateLimits, const GateFigures& gateFigures) {
    char storage[1024];
    TextBuffer out{storage, sizeof storage, 0, false};
    appendTripLines(out, gateLimits, gateFigures, judgeGates(gateLimits, gateFigures));
    EXPECT_FALSE(out.overflowed);
    return std::string(out.data, out.size);
}

TEST(Gates, TripLinesSayWhichGateTheFigureAndTheLimit) {
    const GrowthEstimate steep =
        estimate(GrowthVerdict::growing, 52428800.4, 41943040, 62914560.4);
    const GateLimits both = limits(true, 524288000, true, 10485760);
    const GateFigures over = figures(120, 734003200, steep);
    EXPECT_EQ(tripLines(both, over),
              "GATE: --max-total: peak 734003200 bytes at 12.004 s, above the limit of "
              "524288000 bytes\n"
              "GATE: --max-growth: total growing at 52428800 bytes/h (confidence interval 41943040 to "
              "62914560 bytes/h) from 300.000 s to 600.000 s, above the limit of 10485760 bytes/h\n");
    EXPECT_EQ(tripLines(limits(false, 0, true, 0), over),
              "GATE: --max-growth: total growing at 52428800 bytes/h (confidence interval 41943040 to "
              "62914560 bytes/h) from 300.000 s to 600.000 s, above the limit of 0 bytes/h\n");
    EXPECT_EQ(tripLines(both, figures(120, 1, flat)), "");
    EXPECT_EQ(tripLines(limits(false, 0, false, 0), over), "");
}

std::string gatesJson(const GateLimits& gateLimits, const GateFigures& gateFigures) {
    char storage[1024];
    TextBuffer out{storage, sizeof storage, 0, false};
    appendGatesJson(out, gateLimits, gateFigures, judgeGates(gateLimits, gateFigures));
    EXPECT_FALSE(out.overflowed);
    return std::string(out.data, out.size);
}

TEST(Gates, TheSummaryRecordsEachGateSet) {
    EXPECT_EQ(gatesJson(limits(false, 0, false, 0), figures(5, 1000, growing)), "{}");
    EXPECT_EQ(gatesJson(limits(true, 999, false, 0), figures(5, 1000, growing)),
              "{\"max_total\": {\"limit\": 999, \"peak\": 1000, \"peak_at_seconds\": 12.004, "
              "\"tripped\": true}}");
    EXPECT_EQ(gatesJson(limits(false, 0, true, 3600), figures(5, 1000, growing)),
              "{\"max_growth\": {\"limit_bytes_per_hour\": 3600, \"bytes_per_hour\": 100, "
              "\"low\": 60, \"high\": 140, \"verdict\": \"growing\", \"from_seconds\": 300.000, "
              "\"to_seconds\": 600.000, "
              "\"tripped\": false}}");
    EXPECT_EQ(gatesJson(limits(true, 5, true, 0), figures(0, 0, unknown)),
              "{\"max_total\": {\"limit\": 5, \"peak\": null, \"peak_at_seconds\": null, "
              "\"tripped\": false}, \"max_growth\": {\"limit_bytes_per_hour\": 0, "
              "\"bytes_per_hour\": null, \"low\": null, \"high\": null, \"verdict\": null, "
              "\"from_seconds\": null, \"to_seconds\": null, \"tripped\": false}}");
    // The largest limit (a rate that saturated) is written whole, as an integer.
    EXPECT_EQ(gatesJson(limits(false, 0, true, UINT64_MAX), figures(1, 1, unknown)),
              "{\"max_growth\": {\"limit_bytes_per_hour\": 18446744073709551615, "
              "\"bytes_per_hour\": null, "
              "\"low\": null, \"high\": null, \"verdict\": \"flat\", \"from_seconds\": null, "
              "\"to_seconds\": null, "
              "\"tripped\": false}}");
}

}  // namespace
