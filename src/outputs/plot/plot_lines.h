// The picture's lines: polylines of bounded points, one or two points per pixel column.
#pragma once

#include <cstddef>

#include "outputs/plot/plot_axes.h"
#include "text/text_buffer.h"
#include "verdict/history.h"

// One column per pixel of the plot area: a line gets at most two points (its extremes) per column.
inline constexpr std::size_t columnCount = 872;

struct LineStyle {
    const char* colour;
    const char* width;
    const char* dash;  // empty for a solid line
};

// The column of the plot area that a time falls in.
std::size_t columnOf(const PlotFrame& frame, double seconds);

// The polyline of one line being written: its points, and the last value for ordering extremes.
struct Line {
    TextBuffer& out;
    const PlotFrame& frame;
    std::size_t points = 0;
    double lastBytes = 0;
    double firstX = 0;
    double firstY = 0;
};

void addPoint(Line& line, double seconds, double bytes);
// A low and a high value at one moment, starting from the one nearer the line's last point.
void addSpan(Line& line, double seconds, double low, double high);
// The stroke attributes of a line's style: colour, width and dash pattern.
void putStroke(TextBuffer& out, const LineStyle& style);
void beginLine(Line& line, const char* id, const LineStyle& style);
// Ends the polyline; a line of a single point gets a dot, as a polyline of one point draws nothing.
void endLine(Line& line, const LineStyle& style);
// A history as one or two points per column: buckets that fall in one column are drawn as their
// lowest and highest value, in the order they came, so that a spike or dip of one sample stays.
void drawHistory(TextBuffer& out, const PlotFrame& frame, const char* id, const LineStyle& style,
                 const HistoryBucket* buckets, std::size_t count);
// A process's history as drawHistory draws it, reaching out to its first and last sample at its
// first and last bucket's mean: a bucket stands at its middle, so the line would otherwise start
// after the process did and stop before it ended, and the lines would not add up to the total
// there. The other processes' line takes the same values (sumOthers).
void drawLifetime(TextBuffer& out, const PlotFrame& frame, const char* id, const LineStyle& style,
                  const HistoryBucket* buckets, std::size_t count);
