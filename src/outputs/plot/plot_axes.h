// The axes of the run's picture: where the plot area lies, the ranges it shows, round ticks, and
// the words and numbers of its labels.
#pragma once

#include <cstdint>

#include "outputs/plot/svg_text.h"

// Where the plot area lies in the picture (pixels, y down) and what it shows: elapsed time from 0
// to secondsMax across, bytes from 0 to bytesMax up, with ticks every secondsStep and bytesStep.
struct PlotFrame {
    double left = 96;
    double top = 72;
    double width = 872;
    double height = 380;
    double secondsMax = 1;
    double secondsStep = 1;
    double bytesMax = 1024;
    double bytesStep = 256;
};

double xPixel(const PlotFrame& frame, double seconds);
double yPixel(const PlotFrame& frame, double bytes);
double secondsAtPixel(const PlotFrame& frame, double x);
double bytesAtPixel(const PlotFrame& frame, double y);

// The time axis for a run of maxSeconds (at least 1 s shown): its unit is seconds up to 3 minutes,
// minutes up to 3 hours, hours up to 3 days, then days; its step is the smallest of 1, 2, 5, 10,
// 15, 30 (seconds, minutes), 1, 2, 3, 6, 12 (hours) or 1, 2, 5 x 10^n (days) that leaves at most
// 8 steps.
void chooseTimeAxis(PlotFrame& frame, double maxSeconds);
// The byte axis for values up to maxBytes: the step is the smallest power of two bytes that leaves
// at most 6 steps, and the axis ends at the first tick at or above maxBytes. Every tick is then a
// whole number of steps, which in KiB, MiB or GiB has at most 3 binary decimals.
void chooseByteAxis(PlotFrame& frame, double maxBytes);

// A tick of the time axis: "0", "45 s", "1 min 15 s", "1 h 30 min", "2 d".
void putTimeTick(TextBuffer& out, double seconds);
// A tick of the byte axis in its own binary unit, exact: "0", "768 MiB", "1.25 GiB".
void putByteTick(TextBuffer& out, double bytes);
// An amount in its binary unit, rounded to 4 significant figures or fewer: "412.7 MiB", "3 B".
void putBytes(TextBuffer& out, double bytes);
// A growth rate: "+1.2 MiB/h", "-512 KiB/h", "0 B/h".
void putRate(TextBuffer& out, double bytesPerHour);
// A duration to the second in its two largest units: "45 s", "3 min 20 s", "2 h 5 min", "3 d 4 h".
void putDuration(TextBuffer& out, double seconds);

// The grid, the ticks with their labels and the axes' titles, as a group of elements.
void drawAxes(TextBuffer& out, const PlotFrame& frame);
