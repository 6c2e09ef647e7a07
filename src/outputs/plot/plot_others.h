// The picture's "other processes" line: what the total holds beyond the lines drawn for
// processes, so that the lines drawn always add up to the total.
#pragma once

#include <cstddef>
#include <cstdint>

#include "outputs/plot/plot_input.h"
#include "outputs/plot/plot_lines.h"

// The line's lowest and highest value per column of the plot area, at the columns where the total
// has samples: the total's own extremes there, less the shown processes' means.
struct OtherColumns {
    double low[columnCount];
    double high[columnCount];
    double secondsSum[columnCount];
    std::uint32_t buckets[columnCount];
};

// The total less the shown processes, per column: the tracked processes not drawn, the untracked
// ones, and those whose records were dropped from the table (their history lives on only in the
// total). Returns the largest value (0 when there is nothing beyond the shown lines).
double sumOthers(OtherColumns& columns, const PlotInput& input, const std::size_t* shown,
                 std::size_t shownCount, const PlotFrame& frame);

void drawOthers(TextBuffer& out, const PlotFrame& frame, const OtherColumns& columns,
                const LineStyle& style);
