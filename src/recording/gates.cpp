// The memory gates: the judgement, the status, the trip lines and the summary's record.
#include "recording/gates.h"

namespace {

// Used for both ends of the growth window, so that they turn null together with the rate they
// belong to; seconds is not read when known is false.
void appendKnownSeconds(TextBuffer& out, bool known, double seconds) {
    if (known) {
        appendSeconds(out, seconds);
    } else {
        appendText(out, "null");
    }
}

// Whether a growth estimate is above a limit in whole bytes an hour, exactly at any size.
bool aboveLimit(double bytesPerHour, std::uint64_t limit) {
    // A double can hold this value exactly, while the largest 64-bit integer, one less, would
    // round up to it.
    constexpr double beyondAnyLimit = 18446744073709551616.0;  // 2^64
    // Written as a negated comparison so that NaN is turned away along with negative rates.
    if (!(bytesPerHour >= 0)) {
        return false;
    }
    // Must come before the cast below: converting a double of 2^64 or more to a 64-bit integer is
    // undefined.
    if (bytesPerHour >= beyondAnyLimit) {
        return true;
    }
    const auto whole = static_cast<std::uint64_t>(bytesPerHour);
    // The comparison is made in integers because a limit above 2^53 may round as a double:
    // 9007199254740995 would become 9007199254740996, and a rate of exactly that would no longer
    // count as above it. The fraction decides only a tie: with a limit of 100, 100.5 is above and
    // 100.0 is not.
    return whole > limit || (whole == limit && bytesPerHour > static_cast<double>(whole));
}

}  // namespace

GateOutcome judgeGates(const GateLimits& limits, const GateFigures& figures) {
    GateOutcome outcome;
    if (figures.samples == 0) {
        return outcome;
    }
    // A peak equal to the limit does not trip.
    outcome.totalTripped = limits.hasMaxTotal && figures.peakBytes > limits.maxTotalBytes;
    // The rate alone is not enough: an estimate judged flat or left unknown never trips, however
    // high its slope.
    outcome.growthTripped = limits.hasMaxGrowth && figures.growth.known &&
                            figures.growth.verdict == GrowthVerdict::growing &&
                            aboveLimit(figures.growth.bytesPerHour, limits.maxGrowthBytesPerHour);
    return outcome;
}

// When both gates tripped, the total's status wins; appendTripLines still writes a line for each.
Status gateStatus(const GateOutcome& outcome) {
    if (outcome.totalTripped) {
        return E_MAX_TOTAL;
    }
    return outcome.growthTripped ? E_MAX_GROWTH : S_OK;
}

void appendTripLines(TextBuffer& out, const GateLimits& limits, const GateFigures& figures,
                     const GateOutcome& outcome) {
    if (outcome.totalTripped) {
        appendText(out, "GATE: --max-total: peak ");
        appendUnsigned(out, figures.peakBytes);
        appendText(out, " bytes at ");
        appendSeconds(out, figures.peakAtSeconds);
        appendText(out, " s, above the limit of ");
        appendUnsigned(out, limits.maxTotalBytes);
        appendText(out, " bytes\n");
    }
    // The interval's low end may lie below the limit printed here, since judgeGates compares the
    // estimate itself.
    if (outcome.growthTripped) {
        const GrowthEstimate& growth = figures.growth;
        appendText(out, "GATE: --max-growth: total growing at ");
        appendBytesPerHour(out, growth.bytesPerHour);
        appendText(out, " bytes/h (confidence interval ");
        appendBytesPerHour(out, growth.low);
        appendText(out, " to ");
        appendBytesPerHour(out, growth.high);
        appendText(out, " bytes/h) from ");
        appendSeconds(out, figures.growthFromSeconds);
        appendText(out, " s to ");
        appendSeconds(out, figures.growthToSeconds);
        appendText(out, " s, above the limit of ");
        appendUnsigned(out, limits.maxGrowthBytesPerHour);
        appendText(out, " bytes/h\n");
    }
}

// Only gates that were set get a key, so a run without gates yields "{}".
void appendGatesJson(TextBuffer& out, const GateLimits& limits, const GateFigures& figures,
                     const GateOutcome& outcome) {
    appendChar(out, '{');
    if (limits.hasMaxTotal) {
        appendText(out, "\"max_total\": {\"limit\": ");
        appendUnsigned(out, limits.maxTotalBytes);
        appendText(out, ", \"peak\": ");
        if (figures.samples == 0) {
            appendText(out, "null, \"peak_at_seconds\": null");
        } else {
            appendUnsigned(out, figures.peakBytes);
            appendText(out, ", \"peak_at_seconds\": ");
            appendSeconds(out, figures.peakAtSeconds);
        }
        appendText(out, ", \"tripped\": ");
        appendText(out, outcome.totalTripped ? "true}" : "false}");
    }
    if (limits.hasMaxGrowth) {
        // The separator is needed only when max_total was written before this.
        if (limits.hasMaxTotal) {
            appendText(out, ", ");
        }
        // Asks for known but not for judged, unlike the summary's appendGrowth: where
        // estimateGrowth could not judge, low and high equal the rate and are written so.
        const bool known = figures.samples != 0 && figures.growth.known;
        appendText(out, "\"max_growth\": {\"limit_bytes_per_hour\": ");
        appendUnsigned(out, limits.maxGrowthBytesPerHour);
        appendText(out, ", \"bytes_per_hour\": ");
        appendBytesPerHourOrNull(out, known, figures.growth.bytesPerHour);
        appendText(out, ", \"low\": ");
        appendBytesPerHourOrNull(out, known, figures.growth.low);
        appendText(out, ", \"high\": ");
        appendBytesPerHourOrNull(out, known, figures.growth.high);
        appendText(out, ", \"verdict\": ");
        // Null means that nothing was sampled; a sampled run that could not be judged says
        // "unknown" instead.
        if (figures.samples == 0) {
            appendText(out, "null");
        } else {
            appendChar(out, '"');
            appendText(out, verdictName(figures.growth.verdict));
            appendChar(out, '"');
        }
        appendText(out, ", \"from_seconds\": ");
        appendKnownSeconds(out, known, figures.growthFromSeconds);
        appendText(out, ", \"to_seconds\": ");
        appendKnownSeconds(out, known, figures.growthToSeconds);
        appendText(out, ", \"tripped\": ");
        appendText(out, outcome.growthTripped ? "true}" : "false}");
    }
    appendChar(out, '}');
}
