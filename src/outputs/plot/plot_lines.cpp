// The picture's lines: points bounded and ordered, polylines begun and ended, a history per column.
#include "outputs/plot/plot_lines.h"

#include <algorithm>
#include <cmath>

#include "outputs/plot/svg_text.h"

namespace {

constexpr double coordinateBound = 9999;

// Coordinates stay within a bound far outside the picture, so that a point's text stays short
// whatever the input (times that run backwards, values that are not numbers).
double bounded(double pixel) {
    return pixel > -coordinateBound ? std::min(pixel, coordinateBound) : -coordinateBound;
}

}  // namespace

std::size_t columnOf(const PlotFrame& frame, double seconds) {
    const double column = std::floor(seconds / frame.secondsMax * static_cast<double>(columnCount));
    if (!(column > 0)) {  // also not a number
        return 0;
    }
    return column >= static_cast<double>(columnCount) ? columnCount - 1
                                                      : static_cast<std::size_t>(column);
}

void addPoint(Line& line, double seconds, double bytes) {
    const double x = bounded(xPixel(line.frame, seconds));
    const double y = bounded(yPixel(line.frame, bytes));
    if (line.points == 0) {
        line.firstX = x;
        line.firstY = y;
    } else {
        appendChar(line.out, ' ');
    }
    putNumber(line.out, x, 1);
    appendChar(line.out, ',');
    putNumber(line.out, y, 1);
    line.lastBytes = bytes;
    ++line.points;
}

// A low and a high value at one moment, starting from the one nearer the line's last point.
void addSpan(Line& line, double seconds, double low, double high) {
    if (low == high) {
        addPoint(line, seconds, low);
        return;
    }
    const bool lowFirst =
        line.points == 0 || std::fabs(line.lastBytes - low) <= std::fabs(line.lastBytes - high);
    addPoint(line, seconds, lowFirst ? low : high);
    addPoint(line, seconds, lowFirst ? high : low);
}

// The stroke attributes of a line's style: colour, width and dash pattern.
void putStroke(TextBuffer& out, const LineStyle& style) {
    appendText(out, " stroke=\"");
    appendText(out, style.colour);
    appendText(out, "\" stroke-width=\"");
    appendText(out, style.width);
    if (*style.dash != '\0') {
        appendText(out, "\" stroke-dasharray=\"");
        appendText(out, style.dash);
    }
    appendText(out, "\"");
}

void beginLine(Line& line, const char* id, const LineStyle& style) {
    TextBuffer& out = line.out;
    appendText(out, "<polyline id=\"");
    appendText(out, id);
    appendText(out, "\" fill=\"none\"");
    putStroke(out, style);
    appendText(out, " stroke-linejoin=\"round\" stroke-linecap=\"round\" points=\"");
}

// Ends the polyline; a line of a single point gets a dot, as a polyline of one point draws nothing.
void endLine(Line& line, const LineStyle& style) {
    appendText(line.out, "\"/>\n");
    if (line.points == 1) {
        appendText(line.out, "<circle cx=\"");
        putNumber(line.out, line.firstX, 1);
        appendText(line.out, "\" cy=\"");
        putNumber(line.out, line.firstY, 1);
        appendText(line.out, "\" r=\"3\" fill=\"");
        appendText(line.out, style.colour);
        appendText(line.out, "\"/>\n");
    }
}

namespace {

// A history's points, one or two per column (see drawHistory).
void addBuckets(Line& line, const PlotFrame& frame, const HistoryBucket* buckets,
                std::size_t count) {
    std::size_t i = 0;
    while (i < count) {
        const std::size_t column = columnOf(frame, bucketMiddleSeconds(buckets[i]));
        std::size_t end = i + 1;
        std::size_t lowest = i;
        std::size_t highest = i;
        // A bucket out of time order joins the column being drawn, which keeps the point count
        // bounded.
        for (; end < count && columnOf(frame, bucketMiddleSeconds(buckets[end])) <= column; ++end) {
            lowest = buckets[end].min < buckets[lowest].min ? end : lowest;
            highest = buckets[end].max > buckets[highest].max ? end : highest;
        }
        const auto low = static_cast<double>(buckets[lowest].min);
        const auto high = static_cast<double>(buckets[highest].max);
        if (lowest == highest || low == high) {
            addSpan(line, bucketMiddleSeconds(buckets[lowest]), low, high);
        } else if (lowest < highest) {
            addPoint(line, bucketMiddleSeconds(buckets[lowest]), low);
            addPoint(line, bucketMiddleSeconds(buckets[highest]), high);
        } else {
            addPoint(line, bucketMiddleSeconds(buckets[highest]), high);
            addPoint(line, bucketMiddleSeconds(buckets[lowest]), low);
        }
        i = end;
    }
}

}  // namespace

void drawHistory(TextBuffer& out, const PlotFrame& frame, const char* id, const LineStyle& style,
                 const HistoryBucket* buckets, std::size_t count) {
    Line line{out, frame};
    beginLine(line, id, style);
    addBuckets(line, frame, buckets, count);
    endLine(line, style);
}

void drawLifetime(TextBuffer& out, const PlotFrame& frame, const char* id, const LineStyle& style,
                  const HistoryBucket* buckets, std::size_t count) {
    Line line{out, frame};
    beginLine(line, id, style);
    // Only in a column of its own: within the middle's column the end is less than a pixel away,
    // and a column keeps at most two points.
    const auto apart = [&frame](double end, const HistoryBucket& bucket) {
        return columnOf(frame, end) != columnOf(frame, bucketMiddleSeconds(bucket));
    };
    if (count > 0 && apart(buckets[0].firstSeconds, buckets[0])) {
        addPoint(line, buckets[0].firstSeconds, buckets[0].mean);
    }
    addBuckets(line, frame, buckets, count);
    if (count > 0 && apart(buckets[count - 1].lastSeconds, buckets[count - 1])) {
        addPoint(line, buckets[count - 1].lastSeconds, buckets[count - 1].mean);
    }
    endLine(line, style);
}
