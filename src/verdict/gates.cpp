// The memory gates: the judgement, the status, the trip lines and the summary's record.
#include "verdict/gates.h"

namespace {

// The null is for the JSON record, where a figure without a value keeps its key.
void appendKnownSeconds(TextBuffer& out, bool known, double seconds) {
    if (known) {
        appendSeconds(out, seconds);
    } else {
        appendText(out, "null");
    }
}

// Whether a growth estimate is above a limit in whole bytes an hour, exactly at any size.
bool aboveLimit(double bytesPerHour, std::uint64_t limit) {
    // A power of two, so the double holds it exactly; the largest 64-bit integer itself would be
    // rounded.
    constexpr double beyondAnyLimit = 18446744073709551616.0;  // 2^64
    // Written as a negation so that NaN is refused together with negative rates: a shrinking total
    // is not above a limit of 0.
    if (!(bytesPerHour >= 0)) {
        return false;
    }
    // Has to precede the cast below, which is undefined for a value that does not fit. Infinity
    // ends here as well.
    if (bytesPerHour >= beyondAnyLimit) {
        return true;
    }
    // Compares as integers, since turning a limit above 2^53 into a double could change it. The
    // fraction decides a tie: 1000.5 is above 1000, while 1000.0 is not.
    const auto whole = static_cast<std::uint64_t>(bytesPerHour);
    return whole > limit || (whole == limit && bytesPerHour > static_cast<double>(whole));
}

// Whether a flat total could not have shown growth at the limit: the least rate it could have
// called growing lies above the limit, and above the floor (a limit below the floor asks for any
// growth the verdict calls, which no run could show below the floor).
bool blindAtLimit(const GateLimits& limits, const GrowthEstimate& growth) {
    // With a limit of 1000 and a floor of 2000, a detectable rate of 5000 is blind, but one of
    // 2000 is not: no run could have shown less.
    return growth.verdict == GrowthVerdict::flat &&
           aboveLimit(growth.detectableBytesPerHour, limits.maxGrowthBytesPerHour) &&
           growth.detectableBytesPerHour > growth.floorBytesPerHour;
}

// The end of both --max-growth lines: the stretch judged and the limit.
void appendWindowAndLimit(TextBuffer& out, const GateLimits& limits, const GateFigures& figures) {
    // Both callers end their text with "from ", which this figure completes.
    appendSeconds(out, figures.growthFromSeconds);
    appendText(out, " s to ");
    appendSeconds(out, figures.growthToSeconds);
    appendText(out, " s, above the limit of ");
    appendUnsigned(out, limits.maxGrowthBytesPerHour);
    appendText(out, " bytes/h\n");
}

void appendGrowthTrip(TextBuffer& out, const GateLimits& limits, const GateFigures& figures) {
    const GrowthEstimate& growth = figures.growth;
    appendText(out, "GATE: --max-growth: total growing at ");
    // Rates are rounded for print only. An estimate of 1000.4 trips a limit of 1000 and is shown
    // as 1000.
    appendBytesPerHour(out, growth.bytesPerHour);
    appendText(out, " bytes/h (confidence interval ");
    appendBytesPerHour(out, growth.low);
    appendText(out, " to ");
    appendBytesPerHour(out, growth.high);
    appendText(out, " bytes/h) from ");
    appendWindowAndLimit(out, limits, figures);
}

void appendGrowthUnjudged(TextBuffer& out, const GateLimits& limits, const GateFigures& figures) {
    const GrowthEstimate& growth = figures.growth;
    // Without samples the estimate is not consulted, and the reason given is noSamples whatever
    // growth holds.
    if (figures.samples == 0 || growth.verdict == GrowthVerdict::unknown) {
        appendText(out, "GATE: --max-growth: the total could not be judged: ");
        appendText(out, unknownReasonText(figures.samples == 0 ? UnknownReason::noSamples
                                                               : growth.reason));
        appendChar(out, '\n');
        return;
    }
    // With judgeGates' outcome, only a flat total that was blind at the limit gets here, so the
    // detectable rate is the explanation.
    appendText(out, "GATE: --max-growth: the total could not show growth at the limit: only ");
    appendBytesPerHour(out, growth.detectableBytesPerHour);
    appendText(out, " bytes/h or more was detectable from ");
    appendWindowAndLimit(out, limits, figures);
}

}  // namespace

GateOutcome judgeGates(const GateLimits& limits, const GateFigures& figures) {
    GateOutcome outcome;
    // Nothing can trip without a sample, yet a gate that was set must not pass either. Gates that
    // were not set keep false in both flags.
    if (figures.samples == 0) {
        outcome.totalUnjudged = limits.hasMaxTotal;
        outcome.growthUnjudged = limits.hasMaxGrowth;
        return outcome;
    }
    // The limit itself is allowed: a peak of 100 bytes passes a limit of 100.
    outcome.totalTripped = limits.hasMaxTotal && figures.peakBytes > limits.maxTotalBytes;
    if (limits.hasMaxGrowth) {
        const GrowthEstimate& growth = figures.growth;
        outcome.growthTripped = growth.known && growth.verdict == GrowthVerdict::growing &&
                                aboveLimit(growth.bytesPerHour, limits.maxGrowthBytesPerHour);
        // Unknown and flat both exclude the growing verdict that a trip needs, so the gate is
        // never tripped and unjudged at once. Growth at or below the limit leaves both flags false
        // and passes.
        outcome.growthUnjudged =
            growth.verdict == GrowthVerdict::unknown || blindAtLimit(limits, growth);
    }
    return outcome;
}

Status gateStatus(const GateOutcome& outcome) {
    // Trips are tested before unjudged gates. When --max-total trips and growth could not be
    // judged, the status names only the trip, while appendTripLines still prints a line for each.
    if (outcome.totalTripped) {
        return E_MAX_TOTAL;
    }
    if (outcome.growthTripped) {
        return E_MAX_GROWTH;
    }
    return outcome.totalUnjudged || outcome.growthUnjudged ? E_GATE_UNJUDGED : S_OK;
}

void appendTripLines(TextBuffer& out, const GateLimits& limits, const GateFigures& figures,
                     const GateOutcome& outcome) {
    // The outcome must come from judgeGates with the same limits and figures, as the lines quote
    // those values as its grounds. Gates that were not set have no flag and print nothing.
    if (outcome.totalTripped) {
        appendText(out, "GATE: --max-total: peak ");
        appendUnsigned(out, figures.peakBytes);
        appendText(out, " bytes at ");
        appendSeconds(out, figures.peakAtSeconds);
        appendText(out, " s, above the limit of ");
        appendUnsigned(out, limits.maxTotalBytes);
        appendText(out, " bytes\n");
    } else if (outcome.totalUnjudged) {
        appendText(out, "GATE: --max-total: no sample was taken, nothing to judge\n");
    }
    if (outcome.growthTripped) {
        appendGrowthTrip(out, limits, figures);
    } else if (outcome.growthUnjudged) {
        appendGrowthUnjudged(out, limits, figures);
    }
}

void appendGatesJson(TextBuffer& out, const GateLimits& limits, const GateFigures& figures,
                     const GateOutcome& outcome) {
    appendChar(out, '{');
    if (limits.hasMaxTotal) {
        appendText(out, "\"max_total\": {\"limit\": ");
        appendUnsigned(out, limits.maxTotalBytes);
        appendText(out, ", \"peak\": ");
        if (figures.samples == 0) {
            // Both figures become null, so the entry has the same keys with or without samples.
            appendText(out, "null, \"peak_at_seconds\": null");
        } else {
            appendUnsigned(out, figures.peakBytes);
            appendText(out, ", \"peak_at_seconds\": ");
            appendSeconds(out, figures.peakAtSeconds);
        }
        appendText(out, ", \"tripped\": ");
        appendText(out, outcome.totalTripped ? "true" : "false");
        appendText(out, ", \"judged\": ");
        // The text also closes the entry's own brace.
        appendText(out, outcome.totalUnjudged ? "false}" : "true}");
    }
    if (limits.hasMaxGrowth) {
        // The separator is needed only when the max_total entry was written before this one.
        if (limits.hasMaxTotal) {
            appendText(out, ", ");
        }
        // Two levels: the estimate and its stretch need known, while the interval and the
        // detectable rate also need judged. A rate can therefore stand beside a null low and high.
        const bool known = figures.samples != 0 && figures.growth.known;
        const bool judged = known && figures.growth.judged;
        appendText(out, "\"max_growth\": {\"limit_bytes_per_hour\": ");
        appendUnsigned(out, limits.maxGrowthBytesPerHour);
        appendText(out, ", \"bytes_per_hour\": ");
        appendBytesPerHourOrNull(out, known, figures.growth.bytesPerHour);
        // The interval exists only where the total was judged, as in the total's own record.
        appendText(out, ", \"low\": ");
        appendBytesPerHourOrNull(out, judged, figures.growth.low);
        appendText(out, ", \"high\": ");
        appendBytesPerHourOrNull(out, judged, figures.growth.high);
        appendText(out, ", \"verdict\": \"");
        appendText(out, verdictName(figures.samples == 0 ? GrowthVerdict::unknown
                                                         : figures.growth.verdict));
        appendText(out, "\", \"detectable_bytes_per_hour\": ");
        appendBytesPerHourOrNull(out, judged, figures.growth.detectableBytesPerHour);
        appendText(out, ", \"from_seconds\": ");
        appendKnownSeconds(out, known, figures.growthFromSeconds);
        appendText(out, ", \"to_seconds\": ");
        appendKnownSeconds(out, known, figures.growthToSeconds);
        appendText(out, ", \"tripped\": ");
        appendText(out, outcome.growthTripped ? "true" : "false");
        appendText(out, ", \"judged\": ");
        // Taken from the outcome, not from the local judged above: a flat total that was blind at
        // the limit can have its interval written and still say false here.
        appendText(out, outcome.growthUnjudged ? "false}" : "true}");
    }
    appendChar(out, '}');
}
