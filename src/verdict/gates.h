// The memory gates of a CI run: judged once the run has ended, over the figures of its total.
#pragma once

#include <cstdint>

#include "settings/gate_limits.h"
#include "settings/status.h"
#include "text/text_buffer.h"
#include "verdict/growth.h"

// What the gates look at: the printed totals of the run.
struct GateFigures {
    std::uint64_t samples = 0;
    std::uint64_t peakBytes = 0;
    double peakAtSeconds = 0;  // since the first sample
    GrowthEstimate growth;     // the total's
    // The stretch of the run the growth estimate looked at, in seconds since the first sample.
    double growthFromSeconds = 0;
    double growthToSeconds = 0;
};

struct GateOutcome {
    bool totalTripped = false;
    bool growthTripped = false;
    // A gate set that could not judge the run (and did not trip).
    bool totalUnjudged = false;
    bool growthUnjudged = false;
};

// --max-total trips when a printed total was above its limit; --max-growth when the total's
// verdict is growing and its estimate (not the interval's low end) is above the limit, so that a
// limit of 0 trips on any growing verdict. A gate passes only what it could have caught: a run
// without samples leaves both unjudged, and --max-growth is unjudged when the total has no
// verdict, or is flat but could not have shown growth at the limit (its detectable rate above
// both the limit and the floor that no rate below is ever called growing at).
GateOutcome judgeGates(const GateLimits& limits, const GateFigures& figures);

// S_OK, or the status of the tripped gate (E_MAX_TOTAL wins when both tripped), or
// E_GATE_UNJUDGED when none tripped and a gate could not judge the run.
Status gateStatus(const GateOutcome& outcome);

// One line per tripped or unjudged gate, --max-total's first:
//   GATE: --max-total: peak P bytes at T s, above the limit of L bytes
//   GATE: --max-total: no sample was taken, nothing to judge
//   GATE: --max-growth: total growing at R bytes/h (confidence interval A to B bytes/h) from F s
//   to T s, above the limit of L bytes/h
//   GATE: --max-growth: the total could not be judged: REASON
//   GATE: --max-growth: the total could not show growth at the limit: only D bytes/h or more
//   was detectable from F s to T s, above the limit of L bytes/h
// Rates in whole bytes per hour, times in seconds with three decimals.
void appendTripLines(TextBuffer& out, const GateLimits& limits, const GateFigures& figures,
                     const GateOutcome& outcome);

// The summary's record of the gates: {} when none was set, else an entry per gate set with its
// limit, its figure and whether it tripped (for the figures so far while the run goes on).
void appendGatesJson(TextBuffer& out, const GateLimits& limits, const GateFigures& figures,
                     const GateOutcome& outcome);
