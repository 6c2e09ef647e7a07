// The picture of a run as an SVG document: the total, the largest processes, the rest summed, and
// the total's growth line, drawn from the bounded histories with each bucket's extremes kept.
#include "recording/plot.h"

#include <algorithm>
#include <cmath>

#include "recording/plot_lines.h"
#include "recording/svg_text.h"

namespace {

// Bounds the shown and peaks arrays and the table of process styles. Line ids append one digit to
// "process-", so a value above 9 would no longer give a digit there.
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
// Indexed by rank, not by pid: the process with the largest peak gets entry 0. The drawn line and
// its legend entry both use the rank, which keeps them matched.
const LineStyle processStyles[shownLimit] = {
    {"#E69F00", "1.5", ""},        {"#56B4E9", "1.5", "7 3"},     {"#009E73", "1.5", "2 2"},
    {"#D55E00", "1.5", "7 3 2 3"}, {"#0072B2", "1.5", ""},        {"#CC79A7", "1.5", "7 3"},
    {"#F0E442", "1.5", "2 2"},     {"#E69F00", "1.5", "7 3 2 3"},
};

// The "other processes" line: the other histories summed per column of the plot area.
struct OtherColumns {
    // Sums over the other histories, in bytes: low adds up their lowest values in the column, high
    // their highest.
    double low[columnCount];
    double high[columnCount];
    // Sum of the middle times of the buckets that fall in the column. Divided by the bucket count
    // below, it gives the moment at which the column is drawn and interpolated.
    double secondsSum[columnCount];
    // Zero marks a column without any sample. Such a column gets no sums and no point on the line,
    // and the test for zero also guards the division by this count.
    std::uint32_t buckets[columnCount];
};

// Starts from 0, so an empty history gives 0 and its pointer is not read.
double historyMax(const HistoryBucket* buckets, std::size_t count) {
    double result = 0;
    for (std::size_t i = 0; i < count; ++i) {
        result = std::max(result, static_cast<double>(buckets[i].max));
    }
    return result;
}

// Relies on the buckets being in time order: the last one is taken to end the history.
double historyEnd(const HistoryBucket* buckets, std::size_t count) {
    return count > 0 && buckets != nullptr ? buckets[count - 1].lastSeconds : 0;
}

// The recorded peak may exceed what the buckets hold, or the reverse, so the larger counts.
// Ranking, the byte axis and the legend all use this value and therefore agree with each other.
double processPeak(const PlotProcess& process) {
    return std::max(static_cast<double>(process.peak), historyMax(process.buckets, process.count));
}

// Ranking, the summed line and the count of other processes all apply this same test, so a process
// without samples appears in none of them.
bool drawable(const PlotProcess& process) {
    return process.count > 0 && process.buckets != nullptr;
}

// The processes with the largest peaks, largest first (ties: lower pid, then earlier in the list).
std::size_t chooseShown(const PlotInput& input, std::size_t* shown) {
    // Runs parallel to shown: peaks[k] belongs to the process shown[k]. Each candidate is inserted
    // into the sorted pair of arrays. Peaks 5, 9, 7 at indexes 0, 1, 2 give shown = 0, then 1 0,
    // then 1 2 0.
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
            // The candidate climbs past smaller peaks and, on a tie, past higher pids. With equal
            // pids the entry already placed stays ahead, which keeps the list order.
            if (peaks[at - 1] > peak || (peaks[at - 1] == peak && beforeId <= candidate.id)) {
                break;
            }
            --at;
        }
        // Reached when the list is full and the candidate ranks below every entry in it.
        if (at == shownLimit) {
            continue;
        }
        // While there is room, the shift opens a new slot at the end. Once the list is full it
        // starts at the last slot, so the smallest entry is overwritten and drops out.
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

// Calls visit for each history summed into the "other processes" line.
template <typename Visit>
void forEachOther(const PlotInput& input, const std::size_t* shown, std::size_t shownCount, Visit visit) {
    // sumOthers walks the histories twice through this function, so both passes see the same set.
    for (std::size_t i = 0; i < input.processCount; ++i) {
        if (drawable(input.processes[i]) && !isShown(shown, shownCount, i)) {
            visit(input.processes[i].buckets, input.processes[i].count);
        }
    }
    if (input.untracked != nullptr && input.untrackedCount > 0) {
        visit(input.untracked, input.untrackedCount);
    }
}

// Adds one history to the columns that hold a sample of any other history: its extremes where it
// has buckets of its own, the value between its neighbouring buckets where it has none (so that a
// process sampled at other moments is not read as absent), nothing outside its lifetime.
void addToColumns(OtherColumns& columns, const PlotFrame& frame, const HistoryBucket* buckets,
                  std::size_t count) {
    // Only moves forward, because both the columns and the buckets run in time order. The whole
    // history is thus merged with the columns in one sweep.
    std::size_t next = 0;
    for (std::size_t column = 0; column < columnCount; ++column) {
        if (columns.buckets[column] == 0) {
            continue;
        }
        // Also passes over buckets left behind by the previous column, since the inner loop below
        // reads ahead without moving next.
        while (next < count && columnOf(frame, bucketMiddleSeconds(buckets[next])) < column) {
            ++next;
        }
        if (next < count && columnOf(frame, bucketMiddleSeconds(buckets[next])) == column) {
            // Several buckets of one history in a column are merged into one range, not added up;
            // otherwise the process would be counted once per bucket.
            double low = static_cast<double>(buckets[next].min);
            double high = static_cast<double>(buckets[next].max);
            for (std::size_t k = next + 1; k < count && columnOf(frame, bucketMiddleSeconds(buckets[k])) == column; ++k) {
                low = std::min(low, static_cast<double>(buckets[k].min));
                high = std::max(high, static_cast<double>(buckets[k].max));
            }
            columns.low[column] += low;
            columns.high[column] += high;
        } else if (next > 0 && next < count) {
            // Here the history has a bucket before this column and one after it, but none inside.
            // With next at 0 it has not begun, and with next at count it has ended; both cases add
            // nothing.
            const HistoryBucket& before = buckets[next - 1];
            const HistoryBucket& after = buckets[next];
            const double seconds = columns.secondsSum[column] / columns.buckets[column];
            const double span = bucketMiddleSeconds(after) - bucketMiddleSeconds(before);
            // With bucket middles at 10 s and 20 s, means of 100 and 200, and a column time of 14
            // s, share is 0.4 and the value 140. A zero span falls back to the earlier mean, and
            // the clamp below keeps the value between the two means.
            double share = span > 0 ? (seconds - bucketMiddleSeconds(before)) / span : 0;
            share = std::min(1.0, std::max(0.0, share));
            const double value = before.mean + (after.mean - before.mean) * share;
            columns.low[column] += value;
            columns.high[column] += value;
        }
    }
}

// Sums the other histories per column; returns the largest sum (0 when nothing was summed).
double sumOthers(OtherColumns& columns, const PlotInput& input, const std::size_t* shown,
                 std::size_t shownCount, const PlotFrame& frame) {
    std::fill(columns.low, columns.low + columnCount, 0.0);
    std::fill(columns.high, columns.high + columnCount, 0.0);
    std::fill(columns.secondsSum, columns.secondsSum + columnCount, 0.0);
    std::fill(columns.buckets, columns.buckets + columnCount, 0U);
    // This pass must finish for all histories before the next begins. It settles which columns
    // hold samples and at what mean time, and addToColumns reads both. In a single pass, a history
    // would be missing from columns that a later one opens.
    forEachOther(input, shown, shownCount, [&](const HistoryBucket* buckets, std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            // The column depends on the frame's time range, so chooseTimeAxis must have run on the
            // frame before this.
            const std::size_t column = columnOf(frame, bucketMiddleSeconds(buckets[i]));
            columns.buckets[column] += 1;
            columns.secondsSum[column] += bucketMiddleSeconds(buckets[i]);
        }
    });
    forEachOther(input, shown, shownCount, [&](const HistoryBucket* buckets, std::size_t count) {
        addToColumns(columns, frame, buckets, count);
    });
    // The highs in a column may come from slightly different moments, so this can exceed the sum
    // reached at any one instant. It is what the line's upper edge needs from the byte axis.
    return *std::max_element(columns.high, columns.high + columnCount);
}

void drawOthers(TextBuffer& out, const PlotFrame& frame, const OtherColumns& columns) {
    Line line{out, frame};
    beginLine(line, "other", otherStyle);
    for (std::size_t column = 0; column < columnCount; ++column) {
        if (columns.buckets[column] != 0) {
            addSpan(line, columns.secondsSum[column] / columns.buckets[column], columns.low[column],
                    columns.high[column]);
        }
    }
    endLine(line, otherStyle);
}

// The growth estimate's line over the window it judged (the later half of the run, through the
// lower envelope), cut where it leaves the byte range.
void drawTrend(TextBuffer& out, const PlotFrame& frame, const PlotInput& input) {
    const GrowthEstimate& growth = input.growth;
    // The estimate is per hour, the time axis in seconds. A rate of 3600 bytes an hour is 1 byte a
    // second; with a line value of 500 at 100 s, the intercept at time zero is 400.
    const double slope = growth.bytesPerHour / 3600;
    const double intercept = growth.lineAtWindowStart - slope * growth.windowStartSeconds;
    if (!growth.known || !std::isfinite(intercept) || !std::isfinite(slope)) {
        return;
    }
    double from = std::max(0.0, growth.windowStartSeconds);
    double to = std::min(frame.secondsMax, growth.windowEndSeconds);
    if (slope != 0) {
        // The times at which the line crosses the bottom and the top of the plot. A falling line
        // meets the top first, hence the min and max below. With intercept 400, slope 1 and a top
        // of 1000, they are -400 s and 600 s, so the line is cut at 600 s.
        const double atZero = -intercept / slope;
        const double atTop = (frame.bytesMax - intercept) / slope;
        from = std::max(from, std::min(atZero, atTop));
        // A level line has no crossing to cut at: it lies wholly inside the byte range or is left
        // out.
        to = std::min(to, std::max(atZero, atTop));
    } else if (intercept < 0 || intercept > frame.bytesMax) {
        return;
    }
    // Written as a negation so that a NaN bound also ends here, along with an empty window.
    if (!(from < to)) {
        return;
    }
    Line line{out, frame};
    beginLine(line, "trend", trendStyle);
    // The ends were cut by division, so rounding may put them just outside the byte range; the
    // clamp brings them back.
    addPoint(line, from, std::min(frame.bytesMax, std::max(0.0, intercept + slope * from)));
    addPoint(line, to, std::min(frame.bytesMax, std::max(0.0, intercept + slope * to)));
    endLine(line, trendStyle);
}

// One legend entry: a short stretch of the line's style, then its words (begun, not ended).
void beginLegendEntry(TextBuffer& out, double legendTop, std::size_t entry, const LineStyle& style) {
    // Entries fill two columns row by row. Entry 3 lands in column 1, row 1: x is 96 + 440 = 536
    // and y is legendTop + 20.
    const std::size_t column = entry % 2;
    const std::size_t row = entry / 2;
    const double x = 96 + static_cast<double>(column) * legendColumn;
    const double y = legendTop + static_cast<double>(row) * legendRow;
    appendText(out, "<line");
    putAttribute(out, "x1", x);
    // y is where the words are placed; the sample line is raised by 4 to sit beside the letters.
    putAttribute(out, "y1", y - 4);
    putAttribute(out, "x2", x + 28);
    putAttribute(out, "y2", y - 4);
    putStroke(out, style);
    appendText(out, "/>\n");
    // Leaves the text element open: the caller adds the words and must close it.
    beginTextElement(out, x + 36, y, "");
}

void putGrowthWords(TextBuffer& out, const GrowthEstimate& growth) {
    if (!growth.known) {
        appendText(out, "growth unknown (too few samples)");
        return;
    }
    appendText(out, "growth ");
    putRate(out, growth.bytesPerHour);
    appendText(out, " (");
    appendText(out, verdictName(growth.verdict));
    appendChar(out, ')');
}

}  // namespace

std::size_t renderPlot(const PlotInput& input, char* out, std::size_t capacity) {
    return renderPlot(input, out, capacity, nullptr);
}

std::size_t renderPlot(const PlotInput& input, char* out, std::size_t capacity, PlotFrame* frameOut) {
    TextBuffer text{out, capacity, 0, false};
    const HistoryBucket* const total = input.totalCount > 0 ? input.total : nullptr;
    const std::size_t totalCount = total != nullptr ? input.totalCount : 0;
    const PlotProcess* const processes = input.processCount > 0 ? input.processes : nullptr;
    // In this copy a null list has a count of 0, so helpers can loop over the count without
    // testing the pointer. Pass it to them instead of input. The untracked history is not adjusted
    // here; forEachOther tests it itself.
    PlotInput checked = input;
    checked.total = total;
    checked.totalCount = totalCount;
    checked.processes = processes;
    checked.processCount = processes != nullptr ? input.processCount : 0;

    std::size_t shown[shownLimit] = {};
    const std::size_t shownCount = chooseShown(checked, shown);
    // Counts processes alone. Untracked histories are kept apart because the legend words them
    // differently.
    std::size_t otherCount = 0;
    for (std::size_t i = 0; i < checked.processCount; ++i) {
        otherCount += drawable(processes[i]) && !isShown(shown, shownCount, i) ? 1 : 0;
    }
    const bool untracked = input.untracked != nullptr && input.untrackedCount > 0;
    const bool others = otherCount > 0 || untracked;

    PlotFrame frame;
    // A duration that is not finite counts as 0. The end then grows to the latest sample of any
    // history, so samples later than the stated duration still fit on the axis.
    double end = std::isfinite(input.durationSeconds) ? input.durationSeconds : 0;
    end = std::max(end, historyEnd(total, totalCount));
    for (std::size_t i = 0; i < checked.processCount; ++i) {
        end = std::max(end, historyEnd(processes[i].buckets, processes[i].count));
    }
    end = std::max(end, historyEnd(input.untracked, untracked ? input.untrackedCount : 0));
    // Must come before sumOthers, which places buckets in columns by this axis.
    chooseTimeAxis(frame, end);

    OtherColumns columns{};
    // The byte axis has to hold the total, the summed line and each shown process. The trend is
    // not considered, which is why drawTrend cuts itself to the range.
    double highest = historyMax(total, totalCount);
    if (others) {
        highest = std::max(highest, sumOthers(columns, checked, shown, shownCount, frame));
    }
    for (std::size_t k = 0; k < shownCount; ++k) {
        highest = std::max(highest, processPeak(processes[shown[k]]));
    }
    // A little room above the highest value, so that it does not run along the frame's top.
    chooseByteAxis(frame, highest * 1.04);

    // The picture's height is written before the legend, so the entries are counted ahead. These
    // conditions must match those in the legend block below, or rows would be cut off or left
    // blank. Eight processes with trend and others make 11 entries, hence 6 rows.
    const std::size_t entries = 1 + (input.growth.known && totalCount > 0 ? 1 : 0) + shownCount + (others ? 1 : 0);
    const double legendTop = frame.top + frame.height + 62;
    const std::size_t legendRows = (entries + 1) / 2;
    const double height = legendTop + static_cast<double>(legendRows) * legendRow + 4;

    appendText(text, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\"");
    putAttribute(text, "width", pictureWidth);
    putAttribute(text, "height", height);
    appendText(text, " viewBox=\"0 0 ");
    putNumber(text, pictureWidth, 0);
    appendChar(text, ' ');
    putNumber(text, height, 0);
    appendText(text, "\" font-family=\"sans-serif\" font-size=\"12\">\n<title>quorvel: ");
    putXmlText(text, input.commandLine, longTitleColumns);
    // Gives the pixel bounds of the plot area with the values they stand for, which is enough to
    // turn a point of a line back into seconds and bytes.
    appendText(text, "</title>\n<desc>Private memory over time. Plot area: x from ");
    putNumber(text, frame.left, 1);
    appendText(text, " to ");
    putNumber(text, frame.left + frame.width, 1);
    appendText(text, " px for 0 to ");
    putNumber(text, frame.secondsMax, 3);
    appendText(text, " s; y from ");
    putNumber(text, frame.top + frame.height, 1);
    appendText(text, " to ");
    putNumber(text, frame.top, 1);
    appendText(text, " px for 0 to ");
    putNumber(text, frame.bytesMax, 0);
    appendText(text, " bytes.</desc>\n");
    appendText(text, "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n");

    beginTextElement(text, 16, 28, " font-size=\"16\" font-weight=\"bold\"");
    putXmlText(text, input.commandLine, titleColumns);
    appendText(text, "</text>\n");
    beginTextElement(text, 16, 50, " fill=\"#444444\"");
    appendText(text, "started ");
    appendIsoTime(text, input.startCalendarMilliseconds, false);
    appendText(text, " \xC2\xB7 ");
    putDuration(text, input.durationSeconds);
    appendText(text, " \xC2\xB7 peak ");
    putBytes(text, historyMax(total, totalCount));
    appendText(text, " \xC2\xB7 ");
    putGrowthWords(text, input.growth);
    appendText(text, "</text>\n");

    // Later SVG elements paint over earlier ones, so the order here is the stacking order: axes,
    // others, processes, total, and the trend on top.
    drawAxes(text, frame);
    if (others) {
        drawOthers(text, frame, columns);
    }
    char id[] = "process-0";
    for (std::size_t k = shownCount; k > 0; --k) {  // the largest drawn last, on top
        const PlotProcess& process = processes[shown[k - 1]];
        // Replaces the last character before the terminator. The largest process, at k = 1,
        // becomes "process-1".
        id[sizeof id - 2] = static_cast<char>('0' + k);
        drawHistory(text, frame, id, processStyles[k - 1], process.buckets, process.count);
    }
    if (totalCount > 0) {
        drawHistory(text, frame, "total", totalStyle, total, totalCount);
        if (input.growth.known) {
            drawTrend(text, frame, checked);
        }
    } else {
        // Depends on the total alone, so process lines may still be drawn behind this message.
        beginTextElement(text, frame.left + frame.width / 2, frame.top + frame.height / 2,
                         " text-anchor=\"middle\" fill=\"#444444\"");
        appendText(text, "no samples</text>\n");
    }

    appendText(text, "<g id=\"legend\">\n");
    std::size_t entry = 0;
    // Written even when the total has no samples; its peak then reads as 0 bytes.
    beginLegendEntry(text, legendTop, entry++, totalStyle);
    appendText(text, "total, peak ");
    putBytes(text, historyMax(total, totalCount));
    appendText(text, "</text>\n");
    if (input.growth.known && totalCount > 0) {
        beginLegendEntry(text, legendTop, entry++, trendStyle);
        appendText(text, "trend of the total: ");
        putRate(text, input.growth.bytesPerHour);
        appendText(text, ", ");
        appendText(text, verdictName(input.growth.verdict));
        appendText(text, "</text>\n");
    }
    for (std::size_t k = 0; k < shownCount; ++k) {
        const PlotProcess& process = processes[shown[k]];
        beginLegendEntry(text, legendTop, entry++, processStyles[k]);
        // Comparing the size shows whether the name produced any output, which also covers a name
        // that is present but yields no text.
        const std::size_t before = text.size;
        putXmlText(text, process.name, nameColumns);
        if (text.size == before) {  // no name to show: the pid alone
            appendText(text, "pid ");
            appendUnsigned(text, process.id);
            appendText(text, ", peak ");
        } else {
            appendText(text, " (pid ");
            appendUnsigned(text, process.id);
            appendText(text, "), peak ");
        }
        putBytes(text, processPeak(process));
        appendText(text, "</text>\n");
    }
    if (others) {
        beginLegendEntry(text, legendTop, entry++, otherStyle);
        // Three wordings: "other processes (3 more)", "other processes (3 more, and untracked
        // ones)", and "untracked processes" when there are no others to count.
        if (otherCount > 0) {
            appendText(text, "other processes (");
            appendUnsigned(text, otherCount);
            appendText(text, untracked ? " more, and untracked ones)" : " more)");
        } else {
            appendText(text, "untracked processes");
        }
        appendText(text, "</text>\n");
    }
    appendText(text, "</g>\n</svg>\n");

    // Overflow is checked once, after the last append. A document that did not fit is reported as
    // 0, and frameOut is left unchanged.
    if (text.overflowed) {
        return 0;
    }
    if (frameOut != nullptr) {
        *frameOut = frame;
    }
    return text.size;
}
