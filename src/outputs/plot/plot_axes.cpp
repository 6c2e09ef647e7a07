// The axes of the run's picture: round ticks in binary units and elapsed time, and the labels.
#include "outputs/plot/plot_axes.h"

#include <cmath>

namespace {

constexpr double kibibyte = 1024.0;
const char* const byteUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
// The index of the last entry of byteUnits; the two must change together, as it is what keeps
// unitOf and putBytes inside the array.
constexpr int largestUnit = 6;

// The largest binary unit not above magnitude (B for less than 1 KiB).
int unitOf(double magnitude) {
    int unit = 0;
    double size = kibibyte;
    // 1536 passes 1024 but not 1048576, so it gives 1 (KiB). Exactly 1024 is already KiB, and
    // values beyond the EiB range stay in EiB.
    while (unit < largestUnit && magnitude >= size) {
        ++unit;
        size *= kibibyte;
    }
    return unit;
}

double unitSize(int unit) {
    double size = 1;
    for (int i = 0; i < unit; ++i) {
        size *= kibibyte;
    }
    return size;
}

}  // namespace

// Divides by secondsMax, so chooseTimeAxis must have run first; it leaves at least 1 there.
double xPixel(const PlotFrame& frame, double seconds) {
    return frame.left + seconds / frame.secondsMax * frame.width;
}

// SVG's y grows downwards: 0 bytes lies on the plot's bottom edge and bytesMax on frame.top.
// chooseByteAxis must have set bytesMax.
double yPixel(const PlotFrame& frame, double bytes) {
    return frame.top + frame.height - bytes / frame.bytesMax * frame.height;
}

double secondsAtPixel(const PlotFrame& frame, double x) {
    return (x - frame.left) / frame.width * frame.secondsMax;
}

double bytesAtPixel(const PlotFrame& frame, double y) {
    return (frame.top + frame.height - y) / frame.height * frame.bytesMax;
}

void chooseTimeAxis(PlotFrame& frame, double maxSeconds) {
    // An empty, non-finite or very short run still gets a one-second axis, so no later division is
    // by zero.
    const double range = std::isfinite(maxSeconds) && maxSeconds > 1 ? maxSeconds : 1;
    static const double shortSteps[] = {1, 2, 5, 10, 15, 30};
    static const double hourSteps[] = {1, 2, 3, 6, 12};
    // The axis ends at the run's end, not at a round tick, so the last tick may fall short of the
    // right edge.
    frame.secondsMax = range;
    const double maxSteps = 8;
    if (range <= 3 * 86400.0) {
        // Ticks count in seconds up to 3 minutes, in minutes up to 3 hours, then in hours. For 600
        // s the unit is 60: steps of 60 s would make 10 intervals, so 120 s with 5 is taken.
        const double unit = range <= 180 ? 1 : (range <= 3 * 3600.0 ? 60 : 3600);
        const double* steps = unit < 3600 ? shortSteps : hourSteps;
        const int count = unit < 3600 ? 6 : 5;
        frame.secondsStep = steps[count - 1] * unit;
        for (int i = 0; i < count; ++i) {
            if (range / (steps[i] * unit) <= maxSteps) {
                frame.secondsStep = steps[i] * unit;
                break;
            }
        }
        return;
    }
    static const double mantissas[] = {1, 2, 5};
    // Past three days the steps are 1, 2 or 5 times a power of ten of days: 10 days takes 2-day
    // steps. The 1e300 bound ends the search before decade can overflow to infinity.
    for (double decade = 86400;; decade *= 10) {
        for (double mantissa : mantissas) {
            frame.secondsStep = mantissa * decade;
            if (range / frame.secondsStep <= maxSteps || decade > 1e300) {
                return;
            }
        }
    }
}

void chooseByteAxis(PlotFrame& frame, double maxBytes) {
    if (!std::isfinite(maxBytes) || maxBytes <= 0) {
        frame.bytesStep = 256;
        frame.bytesMax = 1024;
        return;
    }
    double step = 1;
    // Doubling from 1 keeps the step a power of two, so ticks stay round in binary units. For 1000
    // bytes, 128 would need 7.8 steps, so the step is 256 and the axis rounds up to 1024.
    while (maxBytes / step > 6) {
        step *= 2;
    }
    frame.bytesStep = step;
    frame.bytesMax = std::ceil(maxBytes / step) * step;
}

void putTimeTick(TextBuffer& out, double seconds) {
    if (seconds <= 0) {
        appendChar(out, '0');
        return;
    }
    putDuration(out, seconds);
}

void putByteTick(TextBuffer& out, double bytes) {
    if (bytes <= 0) {
        appendChar(out, '0');
        return;
    }
    const int unit = unitOf(bytes);
    // A tick is at most six power-of-two steps, so in its own unit it has no finer fraction than a
    // quarter, such as 1.25 MiB; three decimals lose nothing.
    putNumber(out, bytes / unitSize(unit), 3);
    appendChar(out, ' ');
    appendText(out, byteUnits[unit]);
}

void putBytes(TextBuffer& out, double bytes) {
    const double magnitude = std::isfinite(bytes) ? std::fabs(bytes) : 0;
    int unit = unitOf(magnitude);
    double scaled = magnitude / unitSize(unit);
    // Bytes are shown whole, and larger units get one decimal only below 100: 1536 gives 1.5 KiB,
    // while 300 KiB has none.
    int decimals = unit == 0 ? 0 : (scaled < 100 ? 1 : 0);
    // 1023.96 KiB would read "1024 KiB": show it as the next unit instead.
    if (std::round(scaled) >= kibibyte && unit < largestUnit) {
        ++unit;
        scaled /= kibibyte;
        decimals = 1;
    }
    if (bytes < 0) {
        appendChar(out, '-');
    }
    putNumber(out, scaled, decimals);
    appendChar(out, ' ');
    appendText(out, byteUnits[unit]);
}

void putRate(TextBuffer& out, double bytesPerHour) {
    // Less than half a byte per hour would round to zero, so it is shown without a sign.
    if (!std::isfinite(bytesPerHour) || std::fabs(bytesPerHour) < 0.5) {
        appendText(out, "0 B/h");
        return;
    }
    appendChar(out, bytesPerHour > 0 ? '+' : '-');
    // The sign is already written, so putBytes gets the magnitude, or a falling rate would carry
    // two minus signs.
    putBytes(out, std::fabs(bytesPerHour));
    appendText(out, "/h");
}

void putDuration(TextBuffer& out, double seconds) {
    const double rounded = std::isfinite(seconds) && seconds > 0 ? std::round(seconds) : 0;
    // Capped before the cast, because converting a double too large for the integer type is
    // undefined.
    const auto whole = static_cast<std::uint64_t>(rounded < 1e15 ? rounded : 1e15);
    struct Part {
        std::uint64_t size;
        const char* name;
    };
    static const Part parts[] = {{86400, " d"}, {3600, " h"}, {60, " min"}, {1, " s"}};
    // Shows the largest unit that fits and the one below it, cutting off the rest: 93784 s reads
    // "1 d 2 h". The loop stops before seconds, so parts[i + 1] always exists; durations under a
    // minute, 0 included, fall through to the end.
    for (int i = 0; i < 3; ++i) {
        if (whole >= parts[i].size) {
            appendUnsigned(out, whole / parts[i].size);
            appendText(out, parts[i].name);
            const std::uint64_t rest = whole % parts[i].size / parts[i + 1].size;
            if (rest != 0) {
                appendChar(out, ' ');
                appendUnsigned(out, rest);
                appendText(out, parts[i + 1].name);
            }
            return;
        }
    }
    appendUnsigned(out, whole);
    appendText(out, " s");
}

void drawAxes(TextBuffer& out, const PlotFrame& frame) {
    const double bottom = frame.top + frame.height;
    const double right = frame.left + frame.width;
    appendText(out, "<g id=\"axes\" font-size=\"11\" fill=\"#333333\">\n");
    // The axes end on a tick (bytes) or at the run's end (time): at most 7 and 9 ticks.
    for (int tick = 0; tick <= 6; ++tick) {
        const double bytes = tick * frame.bytesStep;
        // The small tolerance keeps a tick that rounding has put just past the axis end.
        if (bytes > frame.bytesMax * (1 + 1e-9)) {
            break;
        }
        const double y = yPixel(frame, bytes);
        // Zero gets a label but no grid line, since the axis itself is drawn there.
        if (bytes > 0) {
            putLineElement(out, frame.left, y, right, y, "#e3e3e3");
        }
        // Text is placed by its baseline; 4 px lower centres the label on its grid line.
        beginTextElement(out, frame.left - 6, y + 4, " text-anchor=\"end\"");
        putByteTick(out, bytes);
        appendText(out, "</text>\n");
    }
    for (int tick = 0; tick <= 8; ++tick) {
        const double seconds = tick * frame.secondsStep;
        if (seconds > frame.secondsMax * (1 + 1e-9)) {
            break;
        }
        const double x = xPixel(frame, seconds);
        if (seconds > 0) {
            putLineElement(out, x, frame.top, x, bottom, "#e3e3e3");
        }
        beginTextElement(out, x, bottom + 16, " text-anchor=\"middle\"");
        putTimeTick(out, seconds);
        appendText(out, "</text>\n");
    }
    // The axes over the grid.
    putLineElement(out, frame.left, bottom, right, bottom, "#333333");
    putLineElement(out, frame.left, frame.top, frame.left, bottom, "#333333");
    beginTextElement(out, frame.left + frame.width / 2, bottom + 34, " text-anchor=\"middle\"");
    appendText(out, "time since the first sample</text>\n");
    // The text sits at the origin, so it turns about its own middle and then moves to the plot's
    // mid-height, reading upwards.
    appendText(out, "<text transform=\"translate(16,");
    putNumber(out, frame.top + frame.height / 2, 1);
    appendText(out, ") rotate(-90)\" text-anchor=\"middle\">private memory</text>\n</g>\n");
}
