// The memory gates: which figures trip them, the status that wins, the trip lines and the
// summary's record of them.
#include <gtest/gtest.h>

#include <string>

#include "verdict/gates.h"

namespace {

// Sets the flag, verdict, rate and interval; the judged flag, reason, detectable rate and floor
// keep the struct's defaults, so a test that depends on one of those goes through judgedAs or
// unknownFor.
GrowthEstimate estimate(GrowthVerdict verdict, double rate, double low, double high) {
    GrowthEstimate growth;
    growth.known = true;
    growth.verdict = verdict;
    growth.bytesPerHour = rate;
    growth.low = low;
    growth.high = high;
    return growth;
}

// Each limit travels with its own flag because 0 is a real limit: a gate set at 0 can trip on the
// smallest growth, while an unset gate ignores its number.
GateLimits limits(bool total, std::uint64_t maxTotal, bool growth, std::uint64_t maxGrowth) {
    GateLimits result;
    result.hasMaxTotal = total;
    result.maxTotalBytes = maxTotal;
    result.hasMaxGrowth = growth;
    result.maxGrowthBytesPerHour = maxGrowth;
    return result;
}

// The peak time and the judged window are fixed here, and the expected texts below spell them out
// as 12.004, 300.000 and 600.000. Changing them means changing those strings too.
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

// The rate of 100 is what the table's limits of 99 and 100 straddle. The low end, 60, is under
// both, so the trip at 99 shows that the rate is compared and not the interval's low end.
const GrowthEstimate growing = estimate(GrowthVerdict::growing, 100, 60, 140);
const GrowthEstimate flat = estimate(GrowthVerdict::flat, 1e9, -5, 2e9);
const GrowthEstimate shrinking = estimate(GrowthVerdict::shrinking, -100, -140, -60);
// A rate under one byte an hour: cut to a whole number before the comparison it would become 0 and
// no longer exceed a limit of 0.
const GrowthEstimate slightlyGrowing = estimate(GrowthVerdict::growing, 0.25, 0.125, 0.5);
// Default-constructed, standing for a run that gave no estimate; the texts below expect it to read
// as verdict "unknown" with the reason "no samples".
const GrowthEstimate unknown{};

// The interval is the rate plus and minus the detectable rate, so a rate of 100 with 40 detectable
// gives 60 to 140. Low and high therefore can't be set apart from the detectable rate.
GrowthEstimate judgedAs(GrowthVerdict verdict, double rate, double detectable, double floor) {
    GrowthEstimate growth = estimate(verdict, rate, rate - detectable, rate + detectable);
    growth.judged = true;
    growth.reason = UnknownReason::none;
    growth.detectableBytesPerHour = detectable;
    growth.floorBytesPerHour = floor;
    return growth;
}

// Carries a large rate, 5e8, under an unknown verdict, so a gate that looked at the rate without
// the verdict would trip on a low limit and fail the test.
GrowthEstimate unknownFor(UnknownReason reason) {
    GrowthEstimate growth = estimate(GrowthVerdict::unknown, 5e8, 5e8, 5e8);
    growth.reason = reason;
    return growth;
}

// One row of the table: the inputs, then the four flags expected in the outcome. The name is
// printed when a row fails, so keep it distinct.
struct JudgeCase {
    const char* name;
    GateLimits limits;
    GateFigures figures;
    bool totalTripped;
    bool growthTripped;
    bool totalUnjudged;
    bool growthUnjudged;
};

// A flat total that could show 2 MiB/h, over a floor of 1 MiB/h; one that could show only
// 250 MB/h (a churning heap).
const GrowthEstimate sharpFlat = judgedAs(GrowthVerdict::flat, 1e5, 2097152, 1048576);
const GrowthEstimate bluntFlat = judgedAs(GrowthVerdict::flat, 1e5, 2.5e8, 1048576);

// The rows pin the edges. A figure equal to its limit passes: a peak of 1000 trips at 999 but not
// at 1000. A flat total counts as judged when its detectable rate is within the limit or the
// floor: 2097152 passes under 10485760, and 1048576 passes at limit 0 because it equals the floor,
// but 2097152 at limit 0 is unjudged. The table must stay below the estimates it uses, since these
// constants are initialised in order of definition.
const JudgeCase judgeCases[] = {
    {"no gate set", limits(false, 0, false, 0), figures(5, 1000, growing), false, false, false,
     false},
    {"peak at the limit", limits(true, 1000, false, 0), figures(5, 1000, growing), false, false,
     false, false},
    {"peak above the limit", limits(true, 999, false, 0), figures(5, 1000, growing), true, false,
     false, false},
    {"no samples", limits(true, 0, true, 0), figures(0, 0, growing), false, false, true, true},
    {"growing above", limits(false, 0, true, 99), figures(5, 1000, growing), false, true, false,
     false},
    {"growing at the limit", limits(false, 0, true, 100), figures(5, 1000, growing), false, false,
     false, false},
    {"shrinking", limits(false, 0, true, 0), figures(5, 1000, shrinking), false, false, false,
     false},
    {"limit 0, barely growing", limits(false, 0, true, 0), figures(5, 1, slightlyGrowing), false,
     true, false, false},
    {"flat, could show the limit", limits(false, 0, true, 10485760), figures(5, 1, sharpFlat),
     false, false, false, false},
    {"flat, limit 0 below the floor", limits(false, 0, true, 0),
     figures(5, 1, judgedAs(GrowthVerdict::flat, 0, 1048576, 1048576)), false, false, false,
     false},
    {"flat, blind at the limit", limits(false, 0, true, 10485760), figures(5, 1, bluntFlat),
     false, false, false, true},
    {"flat, blind above a limit of 0", limits(false, 0, true, 0), figures(5, 1, sharpFlat),
     false, false, false, true},
    {"no estimate", limits(false, 0, true, 0), figures(1, 1, unknown), false, false, false, true},
    {"no verdict", limits(false, 0, true, UINT64_MAX), figures(99, 1, unknownFor(UnknownReason::tooShort)),
     false, false, false, true},
    {"no verdict, --max-total alone", limits(true, 5, false, 0),
     figures(99, 1, unknownFor(UnknownReason::tooShort)), false, false, false, false},
    {"both", limits(true, 10, true, 10), figures(5, 1000, growing), true, true, false, false},
    {"limits beyond the figures", limits(true, UINT64_MAX, true, UINT64_MAX),
     figures(5, UINT64_MAX, growing), false, false, false, false},
};

TEST(Gates, JudgesTheRunsFigures) {
    for (const JudgeCase& sample : judgeCases) {
        const GateOutcome outcome = judgeGates(sample.limits, sample.figures);
        EXPECT_EQ(outcome.totalTripped, sample.totalTripped) << sample.name;
        EXPECT_EQ(outcome.growthTripped, sample.growthTripped) << sample.name;
        EXPECT_EQ(outcome.totalUnjudged, sample.totalUnjudged) << sample.name;
        EXPECT_EQ(outcome.growthUnjudged, sample.growthUnjudged) << sample.name;
    }
}

// The braces fill the outcome in declaration order, the two trips before the two unjudged flags,
// and whatever is left out is false. Reordering the struct's fields would silently change what
// these lines check.
TEST(Gates, EachGateHasItsStatusAndTheTotalsWins) {
    EXPECT_EQ(gateStatus(GateOutcome{false, false}), S_OK);
    EXPECT_EQ(gateStatus(GateOutcome{true, false}), E_MAX_TOTAL);
    EXPECT_EQ(gateStatus(GateOutcome{false, true}), E_MAX_GROWTH);
    EXPECT_EQ(gateStatus(GateOutcome{true, true}), E_MAX_TOTAL);
    // A gate that could not judge is never a pass, and never a trip's status; a trip wins.
    EXPECT_EQ(gateStatus(GateOutcome{false, false, false, true}), E_GATE_UNJUDGED);
    EXPECT_EQ(gateStatus(GateOutcome{false, false, true, false}), E_GATE_UNJUDGED);
    EXPECT_EQ(gateStatus(GateOutcome{true, false, false, true}), E_MAX_TOTAL);
    // What a Linux shell sees: the low byte, none of the other statuses' 0, 5 and 87.
    EXPECT_EQ(E_MAX_TOTAL & 0xFF, 16);
    EXPECT_EQ(E_MAX_GROWTH & 0xFF, 17);
    EXPECT_EQ(E_GATE_UNJUDGED & 0xFF, 18);
    // A failing HRESULT has its top bit set and so is negative as a signed number; without that,
    // FAILED() would take a tripped gate for success.
    EXPECT_LT(E_MAX_TOTAL, 0);
    EXPECT_LT(E_MAX_GROWTH, 0);
    EXPECT_LT(E_GATE_UNJUDGED, 0);
}

// The outcome comes from judgeGates on the same limits and figures, so the expected texts depend
// on the judging as well as the wording.
std::string tripLines(const GateLimits& gateLimits, const GateFigures& gateFigures) {
    char storage[1024];
    TextBuffer out{storage, sizeof storage, 0, false};
    appendTripLines(out, gateLimits, gateFigures, judgeGates(gateLimits, gateFigures));
    // Text cut off at the end of the storage would otherwise show up merely as a puzzling
    // mismatch.
    EXPECT_FALSE(out.overflowed);
    // Built from the recorded size, so no terminator is needed, and copied out before the local
    // storage goes away.
    return std::string(out.data, out.size);
}

TEST(Gates, TripLinesSayWhichGateTheFigureAndTheLimit) {
    // The fractions of 0.4 check that rates are printed as whole bytes: 52428800.4 is expected as
    // 52428800.
    const GrowthEstimate steep =
        estimate(GrowthVerdict::growing, 52428800.4, 41943040, 62914560.4);
    const GateLimits both = limits(true, 524288000, true, 10485760);
    // A peak of 700 MiB against a limit of 500 MiB, and 50 MiB/h against 10 MiB/h, so both gates
    // trip and the total's line comes first.
    const GateFigures over = figures(120, 734003200, steep);
    EXPECT_EQ(tripLines(both, over),
              "GATE: --max-total: peak 734003200 bytes at 12.004 s, above the limit of "
              "524288000 bytes\n"
              "GATE: --max-growth: total growing at 52428800 bytes/h (confidence interval 41943040 to "
              "62914560 bytes/h) from 300.000 s to 600.000 s, above the limit of 10485760 bytes/h\n");
    EXPECT_EQ(tripLines(limits(false, 0, true, 0), over),
              "GATE: --max-growth: total growing at 52428800 bytes/h (confidence interval 41943040 to "
              "62914560 bytes/h) from 300.000 s to 600.000 s, above the limit of 0 bytes/h\n");
    // A judged pass writes nothing: the peak is 1 byte, and the flat total could have shown
    // 2097152 bytes/h, well under the limit.
    EXPECT_EQ(tripLines(both, figures(120, 1, sharpFlat)), "");
    // The same figures that tripped both gates stay silent once neither gate is set.
    EXPECT_EQ(tripLines(limits(false, 0, false, 0), over), "");
    // A gate that could not judge says so, and why, on one line.
    EXPECT_EQ(tripLines(both, figures(0, 0, unknown)),
              "GATE: --max-total: no sample was taken, nothing to judge\n"
              "GATE: --max-growth: the total could not be judged: no samples\n");
    EXPECT_EQ(tripLines(limits(false, 0, true, 10485760),
                        figures(40, 1, unknownFor(UnknownReason::noLastingProcess))),
              "GATE: --max-growth: the total could not be judged: no process lasted through the "
              "judged half\n");
    EXPECT_EQ(tripLines(limits(false, 0, true, 10485760), figures(40, 1, bluntFlat)),
              "GATE: --max-growth: the total could not show growth at the limit: only 250000000 "
              "bytes/h or more was detectable from 300.000 s to 600.000 s, above the limit of "
              "10485760 bytes/h\n");
}

std::string gatesJson(const GateLimits& gateLimits, const GateFigures& gateFigures) {
    char storage[1024];
    TextBuffer out{storage, sizeof storage, 0, false};
    appendGatesJson(out, gateLimits, gateFigures, judgeGates(gateLimits, gateFigures));
    EXPECT_FALSE(out.overflowed);
    return std::string(out.data, out.size);
}

// A gate that isn't set has no key at all, which lets a reader tell it from one that was set and
// passed.
TEST(Gates, TheSummaryRecordsEachGateSet) {
    EXPECT_EQ(gatesJson(limits(false, 0, false, 0), figures(5, 1000, growing)), "{}");
    EXPECT_EQ(gatesJson(limits(true, 999, false, 0), figures(5, 1000, growing)),
              "{\"max_total\": {\"limit\": 999, \"peak\": 1000, \"peak_at_seconds\": 12.004, "
              "\"tripped\": true, \"judged\": true}}");
    // Judged but not tripped: 100 bytes/h is under the limit of 3600, and the interval of 60 to
    // 140 follows from the detectable 40.
    const GrowthEstimate judgedGrowing = judgedAs(GrowthVerdict::growing, 100, 40, 20);
    EXPECT_EQ(gatesJson(limits(false, 0, true, 3600), figures(5, 1000, judgedGrowing)),
              "{\"max_growth\": {\"limit_bytes_per_hour\": 3600, \"bytes_per_hour\": 100, "
              "\"low\": 60, \"high\": 140, \"verdict\": \"growing\", "
              "\"detectable_bytes_per_hour\": 40, \"from_seconds\": 300.000, "
              "\"to_seconds\": 600.000, \"tripped\": false, \"judged\": true}}");
    // With no samples the measured fields are null, although the figures still hold a peak of 0, a
    // peak time of 12.004 and a window of 300 to 600. The limits and the flags are written all the
    // same.
    EXPECT_EQ(gatesJson(limits(true, 5, true, 0), figures(0, 0, unknown)),
              "{\"max_total\": {\"limit\": 5, \"peak\": null, \"peak_at_seconds\": null, "
              "\"tripped\": false, \"judged\": false}, \"max_growth\": "
              "{\"limit_bytes_per_hour\": 0, \"bytes_per_hour\": null, \"low\": null, "
              "\"high\": null, \"verdict\": \"unknown\", \"detectable_bytes_per_hour\": null, "
              "\"from_seconds\": null, \"to_seconds\": null, \"tripped\": false, "
              "\"judged\": false}}");
    // A total without a verdict shows no interval beside it, whatever its estimate held.
    // The largest limit (a rate that saturated) is written whole, as an integer.
    EXPECT_EQ(gatesJson(limits(false, 0, true, UINT64_MAX),
                        figures(9, 1, unknownFor(UnknownReason::tooFewIndependent))),
              "{\"max_growth\": {\"limit_bytes_per_hour\": 18446744073709551615, \"bytes_per_hour\": "
              "500000000, \"low\": null, \"high\": null, \"verdict\": \"unknown\", "
              "\"detectable_bytes_per_hour\": null, \"from_seconds\": 300.000, "
              "\"to_seconds\": 600.000, \"tripped\": false, \"judged\": false}}");
}

}  // namespace
