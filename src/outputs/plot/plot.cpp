// The picture of a run as an SVG document: the total, the largest processes, the rest summed, and
// the total's growth line, drawn from the bounded histories with each bucket's extremes kept.
#include "outputs/plot/plot.h"

#include <algorithm>
#include <cmath>

#include "outputs/plot/plot_lines.h"
#include "outputs/plot/plot_others.h"
#include "outputs/plot/svg_text.h"

namespace {

constexpr std::size_t shownLimit = 8;
static_assert(PlotFrame{}.width == static_cast<double>(columnCount), "a column for each pixel");
constexpr double pictureWidth = 1000;
constexpr double legendRow = 20;
constexpr double legendColumn = 440;
constexpr std::size_t titleColumns = 90;
constexpr std::size_t longTitleColumns = 1000;
constexpr std::size_t nameColumns = 40;

// Okabe-Ito colours, which readers with any common colour-vision deficiency tell apart; each
// process line also has a dash pattern of its own, so no two lines rely on colour alone.
const LineStyle totalStyle{"#000000", "2.5", ""};
const LineStyle trendStyle{"#000000", "1.5", "10 5"};
const LineStyle otherStyle{"#7f7f7f", "1.5", "1.5 2.5"};
const LineStyle processStyles[shownLimit] = {
    {"#E69F00", "1.5", ""},        {"#56B4E9", "1.5", "7 3"},     {"#009E73", "1.5", "2 2"},
    {"#D55E00", "1.5", "7 3 2 3"}, {"#0072B2", "1.5", ""},        {"#CC79A7", "1.5", "7 3"},
    {"#F0E442", "1.5", "2 2"},     {"#E69F00", "1.5", "7 3 2 3"},
};

double historyMax(const HistoryBucket* buckets, std::size_t count) {
    double result = 0;
    for (std::size_t i = 0; i < count; ++i) {
        result = std::max(result, static_cast<double>(buckets[i].max));
    }
    return result;
}

double historyEnd(const HistoryBucket* buckets, std::size_t count) {
    return count > 0 && buckets != nullptr ? buckets[count - 1].lastSeconds : 0;
}

double processPeak(const PlotProcess& process) {
    return std::max(static_cast<double>(process.peak), historyMax(process.buckets, process.count));
}

bool drawable(const PlotProcess& process) {
    return process.count > 0 && process.buckets != nullptr;
}

// The processes with the largest peaks, largest first (ties: lower pid, then earlier in the list).
std::size_t chooseShown(const PlotInput& input, std::size_t* shown) {
    double peaks[shownLimit] = {};
    std::size_t count = 0;
    for (std::size_t i = 0; i < input.processCount; ++i) {
        const PlotProcess& candidate = input.processes[i];
        if (!drawable(candidate)) {
            continue;
        }
        const double peak = processPeak(candidate);
        std::size_t at = count;
        while (at > 0) {
            const std::uint32_t beforeId = input.processes[shown[at - 1]].id;
            if (peaks[at - 1] > peak || (peaks[at - 1] == peak && beforeId <= candidate.id)) {
                break;
            }
            --at;
        }
        if (at == shownLimit) {
            continue;
        }
        const std::size_t last = count < shownLimit ? count : shownLimit - 1;
        for (std::size_t k = last; k > at; --k) {
            shown[k] = shown[k - 1];
            peaks[k] = peaks[k - 1];
        }
        shown[at] = i;
        peaks[at] = peak;
        count = count < shownLimit ? count + 1 : count;
    }
    return count;
}

bool isShown(const std::size_t* shown, std::size_t shownCount, std::size_t index) {
    return std::find(shown, shown + shownCount, index) != shown + shownCount;
}

// The growth estimate's line over the window it judged (the later half of the run, through the
// lower envelope), cut where it leaves the byte range.
void drawTrend(TextBuffer& out, const PlotFrame& frame, const PlotInput& input) {
    const GrowthEstimate& growth = input.growth;
    const double slope = growth.bytesPerHour / 3600;
    const double intercept = growth.lineAtWindowStart - slope * growth.windowStartSeconds;
    if (!growth.known || !std::isfinite(intercept) || !std::isfinite(slope)) {
        return;
    }
    double from = std::max(0.0, growth.windowStartSeconds);
    double to = std::min(frame.secondsMax, growth.windowEndSeconds);
    if (slope != 0) {
        const double atZero = -intercept / slope;
        const double atTop = (frame.bytesMax - intercept) / slope;
        from = std::max(from, std::min(atZero, atTop));
        to = std::min(to, std::max(atZero, atTop));
    } else if (intercept < 0 || intercept > frame.bytesMax) {
        return;
    }
    if (!(from < to)) {
        return;
    }
    Line line{out, frame};
    beginLine(line, "trend", trendStyle);
    addPoint(line, from, std::min(frame.bytesMax, std::max(0.0, intercept + slope * from)));
    addPoint(line, to, std::min(frame.bytesMax, std::max(0.0, intercept + slope * to)));
    endLine(line, trendStyle);
}

// One legend entry: a short stretch of the line's style, then its words (begun, not ended).
void beginLegendEntry(TextBuffer& out, double legendTop, std::size_t entry,
                      const LineStyle& style) {
    const std::size_t column = entry % 2;
    const std::size_t row = entry / 2;
    const double x = 96 + static_cast<double>(column) * legendColumn;
    const double y = legendTop + static_cast<double>(row) * legendRow;
    appendText(out, "<line");
    putAttribute(out, "x1", x);
    putAttribute(out, "y1", y - 4);
    putAttribute(out, "x2", x + 28);
    putAttribute(out, "y2", y - 4);
    putStroke(out, style);
    appendText(out, "/>\n");
    beginTextElement(out, x + 36, y, "");
}

// The verdict's word, and where it is unknown, why.
void putVerdict(TextBuffer& out, const GrowthEstimate& growth) {
    appendText(out, verdictName(growth.verdict));
    if (growth.verdict == GrowthVerdict::unknown) {
        appendText(out, ": ");
        appendText(out, unknownReasonText(growth.reason));
    }
}

void putGrowthWords(TextBuffer& out, const GrowthEstimate& growth) {
    if (!growth.known) {
        appendText(out, "growth unknown (");
        appendText(out, unknownReasonText(growth.reason));
        appendChar(out, ')');
        return;
    }
    appendText(out, "growth ");
    putRate(out, growth.bytesPerHour);
    appendText(out, " (");
    putVerdict(out, growth);
    appendChar(out, ')');
}

// The page's head: the XML prologue, the title and description, the background, the title line
// and the subtitle (start, duration, peak, growth).
void putHeader(TextBuffer& out, const PlotInput& input, const PlotFrame& frame, double height,
               double peak) {
    appendText(out,
               "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
               "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\"");
    putAttribute(out, "width", pictureWidth);
    putAttribute(out, "height", height);
    appendText(out, " viewBox=\"0 0 ");
    putNumber(out, pictureWidth, 0);
    appendChar(out, ' ');
    putNumber(out, height, 0);
    appendText(out, "\" font-family=\"sans-serif\" font-size=\"12\">\n<title>quorvel: ");
    putXmlText(out, input.commandLine, longTitleColumns);
    appendText(out, "</title>\n<desc>Private memory over time. Plot area: x from ");
    putNumber(out, frame.left, 1);
    appendText(out, " to ");
    putNumber(out, frame.left + frame.width, 1);
    appendText(out, " px for 0 to ");
    putNumber(out, frame.secondsMax, 3);
    appendText(out, " s; y from ");
    putNumber(out, frame.top + frame.height, 1);
    appendText(out, " to ");
    putNumber(out, frame.top, 1);
    appendText(out, " px for 0 to ");
    putNumber(out, frame.bytesMax, 0);
    appendText(out, " bytes.</desc>\n");
    appendText(out, "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n");

    beginTextElement(out, 16, 28, " font-size=\"16\" font-weight=\"bold\"");
    putXmlText(out, input.commandLine, titleColumns);
    appendText(out, "</text>\n");
    beginTextElement(out, 16, 50, " fill=\"#444444\"");
    appendText(out, "started ");
    appendIsoTime(out, input.startCalendarMilliseconds, false);
    appendText(out, " \xC2\xB7 ");
    putDuration(out, input.durationSeconds);
    appendText(out, " \xC2\xB7 peak ");
    putBytes(out, peak);
    appendText(out, " \xC2\xB7 ");
    putGrowthWords(out, input.growth);
    appendText(out, "</text>\n");
}

// The axes, the other processes' columns, the shown processes' lines and the total with its trend.
void drawLines(TextBuffer& out, const PlotFrame& frame, const PlotInput& checked,
               const std::size_t* shown, std::size_t shownCount, bool others,
               const OtherColumns& columns) {
    const PlotInput& input = checked;
    const PlotProcess* const processes = checked.processes;
    const HistoryBucket* const total = checked.total;
    const std::size_t totalCount = checked.totalCount;
    drawAxes(out, frame);
    if (others) {
        drawOthers(out, frame, columns, otherStyle);
    }
    char id[] = "process-0";
    for (std::size_t k = shownCount; k > 0; --k) {  // the largest drawn last, on top
        const PlotProcess& process = processes[shown[k - 1]];
        id[sizeof id - 2] = static_cast<char>('0' + k);
        drawLifetime(out, frame, id, processStyles[k - 1], process.buckets, process.count);
    }
    if (totalCount > 0) {
        drawHistory(out, frame, "total", totalStyle, total, totalCount);
        if (input.growth.known) {
            drawTrend(out, frame, checked);
        }
    } else {
        beginTextElement(out, frame.left + frame.width / 2, frame.top + frame.height / 2,
                         " text-anchor=\"middle\" fill=\"#444444\"");
        appendText(out, "no samples</text>\n");
    }
}

// The legend below the plot: the total, its trend, each shown process and the others.
void putLegend(TextBuffer& out, const PlotInput& checked, double legendTop,
               const std::size_t* shown, std::size_t shownCount, std::size_t otherCount,
               bool untracked, bool others) {
    const PlotInput& input = checked;
    const PlotProcess* const processes = checked.processes;
    const HistoryBucket* const total = checked.total;
    const std::size_t totalCount = checked.totalCount;
    appendText(out, "<g id=\"legend\">\n");
    std::size_t entry = 0;
    beginLegendEntry(out, legendTop, entry++, totalStyle);
    appendText(out, "total, peak ");
    putBytes(out, historyMax(total, totalCount));
    appendText(out, "</text>\n");
    if (input.growth.known && totalCount > 0) {
        beginLegendEntry(out, legendTop, entry++, trendStyle);
        appendText(out, "trend of the total: ");
        putRate(out, input.growth.bytesPerHour);
        appendText(out, ", ");
        putVerdict(out, input.growth);
        appendText(out, "</text>\n");
    }
    for (std::size_t k = 0; k < shownCount; ++k) {
        const PlotProcess& process = processes[shown[k]];
        beginLegendEntry(out, legendTop, entry++, processStyles[k]);
        const std::size_t before = out.size;
        putXmlText(out, process.name, nameColumns);
        if (out.size == before) {  // no name to show: the pid alone
            appendText(out, "pid ");
            appendUnsigned(out, process.id);
            appendText(out, ", peak ");
        } else {
            appendText(out, " (pid ");
            appendUnsigned(out, process.id);
            appendText(out, "), peak ");
        }
        putBytes(out, processPeak(process));
        appendText(out, "</text>\n");
    }
    if (others) {
        beginLegendEntry(out, legendTop, entry++, otherStyle);
        if (otherCount > 0) {
            appendText(out, "other processes (");
            appendUnsigned(out, otherCount);
            appendText(out, untracked ? " more, and untracked ones)" : " more)");
        } else {
            appendText(out, "untracked processes");
        }
        appendText(out, "</text>\n");
    }
    appendText(out, "</g>\n</svg>\n");
}

// The input with each empty history as a null pointer and a count of 0, whichever of the two it
// came with, so that the drawing can trust either.
PlotInput withoutEmptyHistories(const PlotInput& input) {
    PlotInput checked = input;
    checked.total = input.totalCount > 0 ? input.total : nullptr;
    checked.totalCount = checked.total != nullptr ? input.totalCount : 0;
    checked.processes = input.processCount > 0 ? input.processes : nullptr;
    checked.processCount = checked.processes != nullptr ? input.processCount : 0;
    return checked;
}

// The processes summed into the other line rather than drawn.
std::size_t countOthers(const PlotInput& checked, const std::size_t* shown,
                        std::size_t shownCount) {
    std::size_t otherCount = 0;
    for (std::size_t i = 0; i < checked.processCount; ++i) {
        otherCount += drawable(checked.processes[i]) && !isShown(shown, shownCount, i) ? 1 : 0;
    }
    return otherCount;
}

// Where the time axis must reach: the run's duration, or the last bucket of any history where
// one ends later.
double latestSeconds(const PlotInput& checked, bool untracked) {
    double end = std::isfinite(checked.durationSeconds) ? checked.durationSeconds : 0;
    end = std::max(end, historyEnd(checked.total, checked.totalCount));
    for (std::size_t i = 0; i < checked.processCount; ++i) {
        end = std::max(end, historyEnd(checked.processes[i].buckets, checked.processes[i].count));
    }
    return std::max(end, historyEnd(checked.untracked, untracked ? checked.untrackedCount : 0));
}

// The highest value a drawn line reaches, which the byte axis must hold.
double highestDrawn(const PlotInput& checked, const std::size_t* shown, std::size_t shownCount,
                    double otherHighest) {
    double highest = std::max(historyMax(checked.total, checked.totalCount), otherHighest);
    for (std::size_t k = 0; k < shownCount; ++k) {
        highest = std::max(highest, processPeak(checked.processes[shown[k]]));
    }
    return highest;
}

}  // namespace

std::size_t renderPlot(const PlotInput& input, char* out, std::size_t capacity) {
    return renderPlot(input, out, capacity, nullptr);
}

std::size_t renderPlot(const PlotInput& input, char* out, std::size_t capacity,
                       PlotFrame* frameOut) {
    TextBuffer text{out, capacity, 0, false};
    const PlotInput checked = withoutEmptyHistories(input);
    std::size_t shown[shownLimit] = {};
    const std::size_t shownCount = chooseShown(checked, shown);
    const std::size_t otherCount = countOthers(checked, shown, shownCount);
    const bool untracked = checked.untracked != nullptr && checked.untrackedCount > 0;

    PlotFrame frame;
    chooseTimeAxis(frame, latestSeconds(checked, untracked));
    // The other line is the total less the lines drawn, so that the lines always add up to it:
    // it takes the processes not drawn, the untracked ones, and those whose records the table
    // dropped, whose history lives on only in the total.
    OtherColumns columns{};
    const double otherHighest = sumOthers(columns, checked, shown, shownCount, frame);
    const bool others = otherCount > 0 || untracked || otherHighest > 0;
    // A little room above the highest value, so that it does not run along the frame's top.
    chooseByteAxis(frame, highestDrawn(checked, shown, shownCount, otherHighest) * 1.04);

    const std::size_t totalCount = checked.totalCount;
    const std::size_t entries =
        1 + (input.growth.known && totalCount > 0 ? 1 : 0) + shownCount + (others ? 1 : 0);
    const double legendTop = frame.top + frame.height + 62;
    const std::size_t legendRows = (entries + 1) / 2;
    const double height = legendTop + static_cast<double>(legendRows) * legendRow + 4;

    putHeader(text, input, frame, height, historyMax(checked.total, totalCount));

    drawLines(text, frame, checked, shown, shownCount, others, columns);

    putLegend(text, checked, legendTop, shown, shownCount, otherCount, untracked, others);

    if (text.overflowed) {
        return 0;
    }
    if (frameOut != nullptr) {
        *frameOut = frame;
    }
    return text.size;
}
