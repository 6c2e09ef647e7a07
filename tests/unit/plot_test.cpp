// The run's picture: escaped text, round axes and labels, and lines that read back to the samples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "plot/plot_cases.h"
#include "outputs/plot/plot.h"
#include "outputs/plot/plot_axes.h"
#include "outputs/plot/svg_text.h"

namespace {

using plot_cases::GiB;
using plot_cases::MiB;
using plot_cases::PlotCase;

// Checks the picture by reading it back: render draws a run into SVG text and keeps the PlotFrame,
// linePoints pulls a line's pixel coordinates out of that text, and secondsAtPixel and
// bytesAtPixel turn them into values to compare with the samples. The tolerances are therefore
// given in pixels, as seconds or bytes per pixel of the frame in use. The text and axis writers
// are tested without a picture, through written, which gives a callback an empty 4096-byte
// TextBuffer and returns what it wrote. The last tests give the renderer oversized, malformed and
// empty runs, where the size and form of the document matter more than the values.
template <typename Write>
std::string written(Write write) {
    char buffer[4096];
    TextBuffer out{buffer, sizeof buffer, 0, false};
    write(out);
    EXPECT_FALSE(out.overflowed);
    // The length comes from out.size, so the writers need not end their text with a zero.
    return std::string(buffer, out.size);
}

// The frame holds the scales this one picture was drawn with; without it the coordinates in svg
// cannot be turned back into seconds and bytes.
struct Rendered {
    std::string svg;
    PlotFrame frame;
};

Rendered render(PlotCase& run) {
    std::vector<char> buffer(1024 * 1024);
    Rendered result;
    // A size of 0 means the document did not fit. Otherwise it is the length of the text, which is
    // copied out because the buffer ends with this function.
    const std::size_t size = renderPlot(run.input(), buffer.data(), buffer.size(), &result.frame);
    EXPECT_GT(size, 0U) << run.name << " does not fit in 1 MiB";
    result.svg.assign(buffer.data(), size);
    return result;
}

struct Point {
    double x;
    double y;
};

// The points of the polyline with the given id; none when it is not drawn.
std::vector<Point> linePoints(const std::string& svg, const std::string& id) {
    std::vector<Point> points;
    // The closing quote belongs to the search: without it "process-1" would also match an id such
    // as "process-10".
    const std::size_t element = svg.find("<polyline id=\"" + id + "\"");
    if (element == std::string::npos) {
        return points;
    }
    // The 8 is the length of points=" with its quote, so start is the first digit of the list.
    const std::size_t start = svg.find("points=\"", element) + 8;
    const std::string list = svg.substr(start, svg.find('"', start) - start);
    const char* text = list.c_str();
    // The list has the form "96,50.5 97,60". strtod stops at the comma, end + 1 steps over it to
    // the y value, and the space after that is skipped to reach the next pair; at the end of the
    // list text lands on the zero and the loop stops.
    while (*text != '\0') {
        char* end = nullptr;
        const double x = std::strtod(text, &end);
        EXPECT_EQ(*end, ',');
        const double y = std::strtod(end + 1, &end);
        points.push_back({x, y});
        text = *end == ' ' ? end + 1 : end;
    }
    return points;
}

// ---- text ----

TEST(PlotText, EscapesCleansAndCutsText) {
    struct Case {
        const char* input;
        std::size_t limit;
        const char* expected;
    };
    // The limit counts columns of cleaned text, and the ellipsis takes one of them. Seven letters
    // with a limit of 6 become five and the ellipsis. Four wide characters need 8 columns; with 6,
    // two of them and the ellipsis take 5, and a third would make 7. Dropped control characters
    // cost nothing, so three of them before "xyz" still fit in 3. Malformed UTF-8 gives one
    // replacement character for each bad byte, while the well-formed non-character at the end of
    // its row gives a single one for its three bytes.
    const Case cases[] = {
        {"plain words", 50, "plain words"},
        {"a<b>&\"c\"'d'", 50, "a&lt;b&gt;&amp;&quot;c&quot;&apos;d&apos;"},
        {"]]> &amp;", 50, "]]&gt; &amp;amp;"},
        {"tab\there\nline\rend", 50, "tab here line end"},
        {"bell\x07 esc\x1b[0m del\x7f c1\xc2\x85.", 50, "bell esc[0m del c1."},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\x8d", 50, "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x90\x8d"},
        // Lone bytes, an overlong '/', a surrogate, beyond U+10FFFF, a cut sequence, a non-character.
        {"\xff|\xc0\xaf|\xed\xa0\x80|\xf4\x90\x80\x80|\xe2\x82|\xef\xbf\xbf",
         50,
         "\xef\xbf\xbd|\xef\xbf\xbd\xef\xbf\xbd|\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd|"
         "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd|\xef\xbf\xbd\xef\xbf\xbd|\xef\xbf\xbd"},
        // Cut at a character, never inside one; an escaped character counts as one.
        {"abcdef", 6, "abcdef"},
        {"abcdefg", 6, "abcde\xe2\x80\xa6"},
        {"\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 3, "\xc3\xa9\xc3\xa9\xe2\x80\xa6"},
        {"&&&&", 3, "&amp;&amp;\xe2\x80\xa6"},
        // Wide characters take two columns: four of them need 8.
        {"\xe6\xbc\xa2\xe5\xad\x97\xe6\xbc\xa2\xe5\xad\x97", 8, "\xe6\xbc\xa2\xe5\xad\x97\xe6\xbc\xa2\xe5\xad\x97"},
        {"\xe6\xbc\xa2\xe5\xad\x97\xe6\xbc\xa2\xe5\xad\x97", 6, "\xe6\xbc\xa2\xe5\xad\x97\xe2\x80\xa6"},
        {"\xe6\xbc\xa2\xe5\xad\x97\xe6\xbc\xa2\xe5\xad\x97", 5, "\xe6\xbc\xa2\xe5\xad\x97\xe2\x80\xa6"},
        {"\x01\x02\x03xyz", 3, "xyz"},
        {"", 5, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(written([&](TextBuffer& out) { putXmlText(out, c.input, c.limit); }), c.expected) << c.input;
    }
}

TEST(PlotText, WritesNumbersWithoutTrailingZeros) {
    struct Case {
        double value;
        int decimals;
        const char* expected;
    };
    // Rounding comes before the zeros are dropped, so 1023.96 with one decimal becomes 1024.0 and
    // prints as "1024". A value that rounds to zero loses its minus sign, as -0.01 does, and NaN
    // prints as 0. Magnitudes are held at 1e15, which is what 1e20 and -1e20 show.
    const Case cases[] = {{0, 1, "0"},       {12.5, 1, "12.5"},   {12.04, 1, "12"},  {-0.25, 2, "-0.25"},
                          {-0.01, 1, "0"},   {1023.96, 1, "1024"}, {1.125, 3, "1.125"}, {1e20, 0, "1000000000000000"},
                          {-1e20, 4, "-1000000000000000"}, {123456789012.5, 4, "123456789012.5"},
                          {NAN, 1, "0"},     {451.95, 1, "452"},  {0.05, 1, "0.1"}};
    for (const Case& c : cases) {
        EXPECT_EQ(written([&](TextBuffer& out) { putNumber(out, c.value, c.decimals); }), c.expected) << c.value;
    }
}

TEST(PlotText, StopsAtTheEndOfItsStorage) {
    // Six letters go into four bytes: size must stop at 4, the full storage, and the flag records
    // that text was lost.
    char buffer[4];
    TextBuffer out{buffer, sizeof buffer, 0, false};
    appendText(out, "abcdef");
    EXPECT_TRUE(out.overflowed);
    EXPECT_EQ(out.size, 4U);
}

// ---- axes and labels ----

TEST(PlotAxes, ByteTicksArePowersOfTwoWithAtMostSixSteps) {
    struct Case {
        double max;
        double step;
        double top;
        const char* topLabel;
    };
    // The step is the smallest power of two that needs at most six steps to cover the maximum, and
    // the top is the next multiple of it. For 1.1 GiB, 128 MiB would take nine steps, so 256 MiB
    // is used, and five of them make 1.25 GiB. 1536 is exactly six steps of 256 and gets no spare
    // one. A step is never below one byte, and a maximum of 0 still gets an axis, up to 1 KiB, so
    // there is no division by zero later.
    const Case cases[] = {
        {0, 256, 1024, "1 KiB"},
        {1, 1, 1, "1 B"},
        {100, 32, 128, "128 B"},
        {100.0 * MiB, 32.0 * MiB, 128.0 * MiB, "128 MiB"},
        {1.1 * GiB, 256.0 * MiB, 1.25 * GiB, "1.25 GiB"},
        {5.0 * GiB, 1.0 * GiB, 5.0 * GiB, "5 GiB"},
        {9.0 * GiB, 2.0 * GiB, 10.0 * GiB, "10 GiB"},
        {1536, 256, 1536, "1.5 KiB"},
        {18446744073709551615.0, 4611686018427387904.0, 18446744073709551616.0, "16 EiB"},
    };
    for (const Case& c : cases) {
        PlotFrame frame;
        chooseByteAxis(frame, c.max);
        // Exact comparison holds here because the steps are powers of two and their small
        // multiples, which a double stores without rounding.
        EXPECT_EQ(frame.bytesStep, c.step) << c.max;
        EXPECT_EQ(frame.bytesMax, c.top) << c.max;
        EXPECT_LE(frame.bytesMax / frame.bytesStep, 6) << c.max;
        EXPECT_EQ(written([&](TextBuffer& out) { putByteTick(out, frame.bytesMax); }), c.topLabel) << c.max;
    }
    EXPECT_EQ(written([](TextBuffer& out) { putByteTick(out, 0); }), "0");
    EXPECT_EQ(written([](TextBuffer& out) { putByteTick(out, 768.0 * MiB); }), "768 MiB");
    EXPECT_EQ(written([](TextBuffer& out) { putByteTick(out, 3.0 * 64 * 1024); }), "192 KiB");
}

TEST(PlotAxes, TimeTicksInTheUnitThatFitsTheRun) {
    struct Case {
        double seconds;
        double step;
        const char* stepLabel;
    };
    // The unit changes just above 3 minutes and just above 3 hours: 180 s gets steps of 30 s, but
    // 181 s gets 1 min, although seven steps of 30 s would still be within the limit of eight. 99
    // s needs steps of 15 s, since 10 s would make ten of them. A run of 0 s still gets a step of
    // 1 s.
    const Case cases[] = {
        {0, 1, "1 s"},           {1, 1, "1 s"},
        {8, 1, "1 s"},           {99, 15, "15 s"},
        {180, 30, "30 s"},       {181, 60, "1 min"},
        {3600, 600, "10 min"},   {3 * 3600.0, 1800, "30 min"},
        {3 * 3600.0 + 1, 3600, "1 h"}, {24 * 3600.0, 3 * 3600.0, "3 h"},
        {72 * 3600.0, 12 * 3600.0, "12 h"}, {999999, 2 * 86400.0, "2 d"},
        {400 * 86400.0, 50 * 86400.0, "50 d"},
    };
    for (const Case& c : cases) {
        PlotFrame frame;
        chooseTimeAxis(frame, c.seconds);
        EXPECT_EQ(frame.secondsStep, c.step) << c.seconds;
        EXPECT_LE(frame.secondsMax / frame.secondsStep, 8) << c.seconds;
        EXPECT_EQ(written([&](TextBuffer& out) { putTimeTick(out, frame.secondsStep); }), c.stepLabel);
    }
}

TEST(PlotAxes, LabelsOfAmountsRatesDurationsAndMoments) {
    EXPECT_EQ(written([](TextBuffer& out) { putBytes(out, 0); }), "0 B");
    EXPECT_EQ(written([](TextBuffer& out) { putBytes(out, 1023); }), "1023 B");
    EXPECT_EQ(written([](TextBuffer& out) { putBytes(out, 432.7 * MiB); }), "433 MiB");
    EXPECT_EQ(written([](TextBuffer& out) { putBytes(out, 12.34 * MiB); }), "12.3 MiB");
    // One decimal would make this 1024.0 KiB, so the amount moves up to the next unit and reads 1
    // MiB.
    EXPECT_EQ(written([](TextBuffer& out) { putBytes(out, 1023.97 * 1024); }), "1 MiB");
    EXPECT_EQ(written([](TextBuffer& out) { putBytes(out, 5.0 * GiB); }), "5 GiB");
    EXPECT_EQ(written([](TextBuffer& out) { putRate(out, 1.2 * MiB); }), "+1.2 MiB/h");
    EXPECT_EQ(written([](TextBuffer& out) { putRate(out, -512.0 * 1024); }), "-512 KiB/h");
    // A rate that rounds to zero carries no sign, so a flat run does not look like slow growth.
    EXPECT_EQ(written([](TextBuffer& out) { putRate(out, 0.2); }), "0 B/h");
    EXPECT_EQ(written([](TextBuffer& out) { putDuration(out, 0); }), "0 s");
    EXPECT_EQ(written([](TextBuffer& out) { putDuration(out, 45.4); }), "45 s");
    EXPECT_EQ(written([](TextBuffer& out) { putDuration(out, 200); }), "3 min 20 s");
    EXPECT_EQ(written([](TextBuffer& out) { putDuration(out, 7500); }), "2 h 5 min");
    EXPECT_EQ(written([](TextBuffer& out) { putDuration(out, 3600); }), "1 h");
    // Only the two largest units are kept, so the 59 seconds are dropped here.
    EXPECT_EQ(written([](TextBuffer& out) { putDuration(out, 3 * 86400 + 4 * 3600 + 59); }), "3 d 4 h");
    EXPECT_EQ(written([](TextBuffer& out) { putTimeTick(out, 0); }), "0");
    EXPECT_EQ(written([](TextBuffer& out) { putTimeTick(out, 5400); }), "1 h 30 min");
    EXPECT_EQ(written([](TextBuffer& out) { appendIsoTime(out, 0, false); }), "1970-01-01T00:00:00Z");
    // Times are in milliseconds since 1970 and the part below a second is cut off, not rounded:
    // the 999 ms at the end leave the seconds at 07.
    EXPECT_EQ(written([](TextBuffer& out) { appendIsoTime(out, 1797200467999, false); }), "2026-12-13T22:21:07Z");
    EXPECT_EQ(written([](TextBuffer& out) { appendIsoTime(out, 951782400000, false); }), "2000-02-29T00:00:00Z");
    // One millisecond before 1970 belongs to the last second of 1969. Division that rounds towards
    // zero would give 00:00:00 of the next day instead.
    EXPECT_EQ(written([](TextBuffer& out) { appendIsoTime(out, -1, false); }), "1969-12-31T23:59:59Z");
}

// ---- lines read back ----

// Every sample of a 100-sample series is one point, which reads back to it within a pixel.
void expectSamplesReadBack(PlotCase run, const std::vector<std::uint64_t>& samples) {
    const Rendered rendered = render(run);
    const std::vector<Point> points = linePoints(rendered.svg, "total");
    ASSERT_EQ(points.size(), samples.size()) << run.name;
    const PlotFrame& frame = rendered.frame;
    // What one pixel is worth on each axis; this is the finest difference the picture can be asked
    // to keep.
    const double secondsPerPixel = frame.secondsMax / frame.width;
    const double bytesPerPixel = frame.bytesMax / frame.height;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The samples are one second apart from 0, so the index is also the expected time.
        EXPECT_NEAR(secondsAtPixel(frame, points[i].x), static_cast<double>(i), secondsPerPixel) << run.name << " " << i;
        EXPECT_NEAR(bytesAtPixel(frame, points[i].y), static_cast<double>(samples[i]), bytesPerPixel)
            << run.name << " " << i;
    }
}

TEST(PlotLines, RampStepAndSpikeReadBackWithinAPixel) {
    std::vector<std::uint64_t> ramp;
    std::vector<std::uint64_t> step;
    std::vector<std::uint64_t> spike;
    // The series are built again here from their formulas, so that the picture is compared with
    // the intended values and not with the recorded buckets.
    for (std::uint64_t i = 0; i < 100; ++i) {
        ramp.push_back(10 * MiB + i * MiB);
        step.push_back(i < 50 ? 100 * MiB : 300 * MiB);
        spike.push_back(i == plot_cases::spikeAt ? 400 * MiB : 50 * MiB);
    }
    expectSamplesReadBack(plot_cases::rampCase(), ramp);
    expectSamplesReadBack(plot_cases::stepCase(), step);
    expectSamplesReadBack(plot_cases::spikeCase(), spike);
}

TEST(PlotLines, GrowthLineFollowsTheSlopeThroughTheSeries) {
    PlotCase run = plot_cases::rampCase();  // 10 MiB + 1 MiB a second, told as 3600 MiB/h
    const Rendered rendered = render(run);
    const std::vector<Point> trend = linePoints(rendered.svg, "trend");
    ASSERT_EQ(trend.size(), 2U);
    for (const Point& point : trend) {
        const double seconds = secondsAtPixel(rendered.frame, point.x);
        // The expected value follows from the ramp: at 50 s it is 10 + 50 = 60 MiB. Two pixels are
        // allowed instead of one.
        EXPECT_NEAR(bytesAtPixel(rendered.frame, point.y), 10.0 * MiB + seconds * MiB,
                    2 * rendered.frame.bytesMax / rendered.frame.height);
    }
    // From the start of the window the verdict judged, the later half of the run.
    EXPECT_NEAR(secondsAtPixel(rendered.frame, trend.front().x), 50,
                rendered.frame.secondsMax / rendered.frame.width);
    // 3600 MiB/h divided by 1024 is 3.52 GiB/h, written with one decimal.
    EXPECT_NE(rendered.svg.find("trend of the total: +3.5 GiB/h, growing"), std::string::npos);
    EXPECT_NE(rendered.svg.find("stroke-dasharray=\"10 5\""), std::string::npos);

    PlotCase unknown = plot_cases::stepCase();
    const Rendered withoutTrend = render(unknown);
    EXPECT_TRUE(linePoints(withoutTrend.svg, "trend").empty()) << "no line without an estimate";
    EXPECT_NE(withoutTrend.svg.find("growth unknown"), std::string::npos);
}

TEST(PlotLines, OneSampleIsADotAndAFlatSeriesALevelLine) {
    PlotCase one = plot_cases::oneSampleCase();
    const Rendered dot = render(one);
    const std::vector<Point> points = linePoints(dot.svg, "total");
    ASSERT_EQ(points.size(), 1U);
    EXPECT_NEAR(bytesAtPixel(dot.frame, points[0].y), 12.0 * MiB, dot.frame.bytesMax / dot.frame.height);
    EXPECT_NE(dot.svg.find("<circle cx=\"96\" cy="), std::string::npos) << "a single point must show";
    EXPECT_NE(dot.svg.find("0 s \xC2\xB7 peak 12 MiB"), std::string::npos);

    PlotCase flat = plot_cases::flatCase();
    const Rendered level = render(flat);
    const std::vector<Point> line = linePoints(level.svg, "total");
    ASSERT_FALSE(line.empty());
    for (const Point& point : line) {
        // Equal samples must give the very same coordinate, so no tolerance is used: a level line
        // may not waver by even a tenth of a pixel.
        EXPECT_EQ(point.y, line[0].y);
    }
    EXPECT_NEAR(bytesAtPixel(level.frame, line[0].y), 64.0 * MiB, level.frame.bytesMax / level.frame.height);
    EXPECT_NE(level.svg.find("growth 0 B/h (flat)"), std::string::npos);
}

TEST(PlotLines, ValuesAboveFourGibibytesKeepTheirSize) {
    PlotCase run = plot_cases::largeCase();
    const Rendered rendered = render(run);
    const std::vector<Point> points = linePoints(rendered.svg, "total");
    ASSERT_GE(points.size(), 2U);
    const double bytesPerPixel = rendered.frame.bytesMax / rendered.frame.height;
    EXPECT_NEAR(bytesAtPixel(rendered.frame, points.front().y), 5.0 * GiB, bytesPerPixel);
    EXPECT_NEAR(bytesAtPixel(rendered.frame, points.back().y), 9.0 * GiB, bytesPerPixel);
    // A peak of 9 GiB takes steps of 2 GiB, so the axis ends at 10 GiB and has the tick at 8 GiB
    // that is looked for below.
    EXPECT_EQ(rendered.frame.bytesMax, 10.0 * GiB);
    EXPECT_NE(rendered.svg.find(">8 GiB</text>"), std::string::npos);
    EXPECT_NE(rendered.svg.find("peak 9 GiB"), std::string::npos);
    EXPECT_NE(rendered.svg.find(">3 h</text>"), std::string::npos);
}

// Ten steady processes of 1..10 MiB and the untracked ones at 4 MiB: the eight largest are drawn
// and the two smallest summed with the untracked (7 MiB), even when sampled at other moments.
TEST(PlotLines, DrawsTheEightLargestAndSumsTheRest) {
    for (const double offset : {0.0, 0.5}) {
        PlotCase run;
        run.name = "ten";
        run.duration = 99.5;
        for (std::uint32_t p = 0; p < 10; ++p) {
            // Only process 1 is shifted, one of the two that are too small to be drawn. With the
            // offset its samples fall between those of the others, so the sum cannot rely on equal
            // times.
            const double shift = p == 1 ? offset : 0;
            std::vector<HistoryBucket> buckets(200);
            History history;
            history.buckets = buckets.data();
            history.capacity = buckets.size();
            for (int i = 0; i < 100; ++i) {
                addToHistory(history, i + shift, (p + 1) * MiB);
            }
            // Cuts the vector to the buckets in use; the rest were never filled and must not be
            // drawn as samples.
            buckets.resize(history.count);
            run.processes.push_back({900 + p, "p" + std::to_string(p), buckets});
        }
        run.untracked = plot_cases::record(100, 1.0, 200, [](std::size_t) { return 4 * MiB; });
        // The processes add up to 1 + 2 + ... + 10 = 55 MiB, and the untracked 4 MiB make it 59.
        run.total = plot_cases::record(100, 1.0, 200, [](std::size_t) { return 59 * MiB; });
        const Rendered rendered = render(run);
        for (std::uint32_t k = 1; k <= 8; ++k) {
            const std::vector<Point> line = linePoints(rendered.svg, "process-" + std::to_string(k));
            ASSERT_FALSE(line.empty()) << k;
            // Lines are numbered by size: the first is the process of 10 MiB and the eighth the
            // one of 3 MiB, hence 11 - k.
            EXPECT_NEAR(bytesAtPixel(rendered.frame, line[1].y), (11.0 - k) * MiB, 0.5 * MiB) << k;
        }
        EXPECT_TRUE(linePoints(rendered.svg, "process-9").empty());
        const std::size_t largest = rendered.svg.find("p9 (pid 909), peak 10 MiB");
        const std::size_t smallestShown = rendered.svg.find("p2 (pid 902), peak 3 MiB");
        EXPECT_NE(largest, std::string::npos);
        EXPECT_NE(smallestShown, std::string::npos);
        EXPECT_LT(largest, smallestShown) << "legend in order of peaks";
        // Process 1 has 2 MiB and belongs to the sum, so it must not have an entry of its own in
        // the legend.
        EXPECT_EQ(rendered.svg.find("(pid 901)"), std::string::npos);
        EXPECT_NE(rendered.svg.find("other processes (2 more, and untracked ones)"), std::string::npos);
        const std::vector<Point> others = linePoints(rendered.svg, "other");
        ASSERT_GT(others.size(), 50U);
        // Not the first and last moments, when the process sampled half a second late has not
        // begun or the others have ended.
        for (std::size_t i = 1; i + 1 < others.size(); ++i) {
            EXPECT_NEAR(bytesAtPixel(rendered.frame, others[i].y), 7.0 * MiB, rendered.frame.bytesMax / rendered.frame.height)
                << "offset " << offset << " point " << i;
        }
    }
}

// A family whose children come and go: the table keeps only the records still in it, and the
// memory of the dropped ones lives on only in the total. The lines drawn must add up to the total
// at every column: the other line takes what the shown ones do not.
TEST(PlotLines, LinesAddUpToTheTotalWhenRecordsWereDropped) {
    PlotCase run;
    run.name = "churn";
    run.duration = 99;
    // 100 MiB all along; the two processes still tracked hold 30 MiB each from 50 s on.
    run.total = plot_cases::record(100, 1.0, 200, [](std::size_t) { return 100 * MiB; });
    for (std::uint32_t p = 0; p < 2; ++p) {
        std::vector<HistoryBucket> buckets(200);
        History history;
        history.buckets = buckets.data();
        history.capacity = buckets.size();
        // Both histories begin at 50 s, so the other line should carry all 100 MiB before that and
        // 100 - 2 * 30 = 40 MiB after it.
        for (int i = 50; i < 100; ++i) {
            addToHistory(history, i, 30 * MiB);
        }
        buckets.resize(history.count);
        run.processes.push_back({700 + p, "worker", buckets});
    }
    const Rendered rendered = render(run);
    const double pixel = rendered.frame.bytesMax / rendered.frame.height;
    const std::vector<Point> total = linePoints(rendered.svg, "total");
    const std::vector<Point> others = linePoints(rendered.svg, "other");
    const std::vector<Point> first = linePoints(rendered.svg, "process-1");
    const std::vector<Point> second = linePoints(rendered.svg, "process-2");
    ASSERT_FALSE(others.empty()) << "the dropped records' memory is drawn";
    ASSERT_EQ(others.size(), total.size());
    // Shown lines by x, to add at each column of the total.
    const auto at = [](const std::vector<Point>& line, double x) {
        for (const Point& point : line) {
            if (std::abs(point.x - x) < 0.01) {
                return point.y;
            }
        }
        // NaN stands for "not drawn at this column", which a real height could not say.
        return std::numeric_limits<double>::quiet_NaN();
    };
    for (std::size_t i = 0; i < total.size(); ++i) {
        const double x = total[i].x;
        // There is no NaN check for the other line, on purpose of the comparison below: if it
        // lacked a point at a column of the total, the sum would be NaN and EXPECT_NEAR would
        // fail. The shown lines may be absent, and then count as 0.
        double sum = bytesAtPixel(rendered.frame, at(others, x));
        for (const auto* line : {&first, &second}) {
            const double y = at(*line, x);
            sum += std::isnan(y) ? 0 : bytesAtPixel(rendered.frame, y);
        }
        // The sum adds up to three heights, each rounded when it was written, so it may be further
        // off than a single line.
        EXPECT_NEAR(sum, bytesAtPixel(rendered.frame, total[i].y), 2 * pixel) << "point " << i;
    }
    EXPECT_NEAR(bytesAtPixel(rendered.frame, others.front().y), 100.0 * MiB, pixel);
    EXPECT_NEAR(bytesAtPixel(rendered.frame, others.back().y), 40.0 * MiB, pixel);
}

// A line's value at x, along its segments; NaN where it is not drawn. Its ends reach a pixel
// further, as a column holds at most two points and an end is not drawn in its neighbour's.
double valueAt(const PlotFrame& frame, const std::vector<Point>& line, double x) {
    // Rounding to one decimal moves a coordinate by up to 0.05, and the slack is just above that.
    constexpr double slack = 0.06;  // coordinates are written with one decimal
    if (!line.empty() && x < line.front().x && x > line.front().x - 1) {
        return bytesAtPixel(frame, line.front().y);
    }
    if (!line.empty() && x > line.back().x && x < line.back().x + 1) {
        return bytesAtPixel(frame, line.back().y);
    }
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (std::abs(line[i].x - x) < slack) {
            return bytesAtPixel(frame, line[i].y);
        }
        if (i + 1 < line.size() && line[i].x < x && x < line[i + 1].x) {
            // The share is how far x lies between the two points: for a segment from 100 to 110, x
            // = 103 gives 0.3, and heights 50 and 40 give 47. Interpolating in pixels before
            // converting is enough because the byte axis is linear.
            const double share = (x - line[i].x) / (line[i + 1].x - line[i].x);
            return bytesAtPixel(frame, line[i].y + (line[i + 1].y - line[i].y) * share);
        }
    }
    return std::numeric_limits<double>::quiet_NaN();
}

// Processes born, ended and still running at the end, whose buckets are coarser than the total's
// and begin at other samples: at every point of the total, the first and the last included, the
// lines drawn add up to it, and the other line holds just the processes not drawn.
TEST(PlotLines, LinesAddUpToTheTotalAtEveryPointAsProcessesComeAndGo) {
    PlotCase run = plot_cases::churnCase();
    const Rendered rendered = render(run);
    const double pixel = rendered.frame.bytesMax / rendered.frame.height;
    const std::vector<Point> total = linePoints(rendered.svg, "total");
    const std::vector<Point> others = linePoints(rendered.svg, "other");
    // With one point per sample, i below is both the index of the point and the number of the
    // sample, which the comparison with born and ended needs.
    ASSERT_EQ(total.size(), plot_cases::churnSamples) << "one point per sample";
    ASSERT_EQ(others.size(), total.size());
    std::vector<std::vector<Point>> shown;
    for (std::size_t k = 1; k <= plot_cases::churnShown; ++k) {
        shown.push_back(linePoints(rendered.svg, "process-" + std::to_string(k)));
        ASSERT_FALSE(shown.back().empty()) << k;
    }
    for (std::size_t i = 0; i < total.size(); ++i) {
        const double x = total[i].x;
        ASSERT_NEAR(others[i].x, x, 0.06) << "point " << i;
        double notShown = 0;
        // Takes the processes after the first churnShown as the ones not drawn, so the table must
        // list the drawn ones first.
        for (std::size_t p = plot_cases::churnShown; p < std::size(plot_cases::churnProcesses); ++p) {
            const plot_cases::ChurnProcess& process = plot_cases::churnProcesses[p];
            // A process counts from its sample born up to, but not including, its sample ended.
            notShown += process.born <= i && i < process.ended ? static_cast<double>(process.mebibytes * MiB) : 0;
        }
        const double other = bytesAtPixel(rendered.frame, others[i].y);
        EXPECT_NEAR(other, notShown, pixel) << "point " << i;
        double sum = other;
        for (const std::vector<Point>& line : shown) {
            const double value = valueAt(rendered.frame, line, x);
            // A shown process has no value before its birth or after its end and adds nothing
            // there.
            sum += std::isnan(value) ? 0 : value;
        }
        EXPECT_NEAR(sum, bytesAtPixel(rendered.frame, total[i].y), 2 * pixel) << "point " << i;
    }
}

TEST(PlotLines, AMillionSamplesStayBoundedAndKeepTheirSpike) {
    PlotCase run = plot_cases::millionCase();
    ASSERT_LE(run.total.size(), 2000U);
    const Rendered rendered = render(run);
    EXPECT_LT(rendered.svg.size(), 1024U * 1024U);
    const std::vector<Point> total = linePoints(rendered.svg, "total");
    EXPECT_LE(total.size(), 2000U);
    EXPECT_LE(linePoints(rendered.svg, "other").size(), 2000U);
    EXPECT_LE(linePoints(rendered.svg, "process-1").size(), 2000U);
    // The expected place comes from the same frame the picture was drawn with, so only the merging
    // and the thinning out of points can move the spike away from it.
    const double spikeX = xPixel(rendered.frame, static_cast<double>(plot_cases::millionSpikeAt));
    const double spikeY = yPixel(rendered.frame, static_cast<double>(plot_cases::millionSpike));
    bool seen = false;
    for (const Point& point : total) {
        // Time and height must match in the same point; a peak of the right height in another
        // column does not count.
        seen = seen || (std::fabs(point.x - spikeX) <= 1 && std::fabs(point.y - spikeY) <= 1);
    }
    EXPECT_TRUE(seen) << "the spike of one sample is drawn at its place";
    // Its neighbours' level is drawn too, so the spike stands out instead of lifting the line.
    EXPECT_NEAR(bytesAtPixel(rendered.frame, total[total.size() / 2].y), 230.0 * MiB, 40.0 * MiB);
}

// The largest document: many processes of jumpy buckets, very long names and command line.
TEST(PlotLines, StaysBelowOneMebibyteForAnyInput) {
    PlotCase run;
    // Each & becomes five bytes when escaped, so this text alone would take 500000 bytes, above
    // the 300 KiB checked below. The document can stay within it only if long texts are cut.
    run.commandLine = std::string(100000, '&');
    run.duration = 1e6;
    for (std::uint32_t p = 0; p < 300; ++p) {
        std::vector<HistoryBucket> buckets(4000);
        for (std::size_t i = 0; i < buckets.size(); ++i) {
            const double seconds = static_cast<double>(i) * 250 + p;
            // The smallest values are at most 999 MiB and the largest at least 1 GiB, so each
            // bucket is valid but spans a tall range, and the factors 7 and 13 make neighbours
            // differ. 4000 buckets of 250 s fill the 1e6 s of the run.
            buckets[i] = {seconds, seconds + 100, (i * 7 + p) % 1000 * MiB, (i * 13 + p) % 1000 * MiB + GiB, 0, 9};
        }
        run.processes.push_back({4000000000U + p, std::string(5000, '<'), buckets});
    }
    run.total = run.processes[0].buckets;
    run.untracked = run.processes[1].buckets;
    run.growth = plot_cases::growthOf(run.total, -1e15, GrowthVerdict::shrinking);
    const Rendered rendered = render(run);
    EXPECT_LT(rendered.svg.size(), 300U * 1024U) << "the bound plot.h states";
    for (const char* id : {"total", "other", "process-1", "process-8"}) {
        // The plot has 872 columns and a line may place two points in each, so 4000 buckets come
        // down to 1744 points. Exactly that number shows that the limit is reached and not passed.
        EXPECT_EQ(linePoints(rendered.svg, id).size(), 2U * 872U) << id << ": two points a column, no more";
    }
}

// Histories no recorder should make (times not numbers or running backwards, min above max) and
// missing names still give a bounded document.
TEST(PlotLines, MalformedHistoriesStillGiveABoundedDocument) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<HistoryBucket> odd = {
        {nan, nan, 5, 5, 5, 1}, {10, 20, 9 * GiB, MiB, 1, 3}, {5, 4, 1, 2, nan, 2},
        {-inf, inf, 0, ~std::uint64_t{0}, inf, 1}, {-50, -40, 7, 7, 7, 1}, {1e300, 1e300, 3, 3, 3, 1},
    };
    PlotCase run;
    run.total = odd;
    run.untracked = odd;
    for (std::uint32_t p = 0; p < 10; ++p) {
        run.processes.push_back({p, "", odd});
    }
    run.duration = nan;
    // The first pass has no usable slope; the second has a finite one, so a trend is asked for
    // over times that are not numbers.
    for (const double rate : {nan, 1e6}) {
        run.growth = plot_cases::growthOf(run.total, rate, GrowthVerdict::growing);
        PlotInput input = run.input();
        input.commandLine = nullptr;
        input.processes = run.plotProcesses.data();
        // The name is cleared in run.plotProcesses, the array input.processes points at, so the
        // renderer meets a null name here and empty ones in the other processes.
        run.plotProcesses[3].name = nullptr;
        std::vector<char> buffer(1024 * 1024);
        const std::size_t size = renderPlot(input, buffer.data(), buffer.size());
        ASSERT_GT(size, 0U);
        const std::string svg(buffer.data(), size);
        for (const char* id : {"total", "other", "process-1", "process-8"}) {
            const std::vector<Point> points = linePoints(svg, id);
            EXPECT_FALSE(points.empty()) << id;
            for (const Point& point : points) {
                // A NaN coordinate fails this check as well, since comparing it with the bound is
                // false.
                EXPECT_LE(std::fabs(point.x), 9999) << id;
                EXPECT_LE(std::fabs(point.y), 9999) << id;
            }
        }
        // The peak is the largest 64-bit value, one below 2^64, which rounds to 16 EiB.
        EXPECT_NE(svg.find(">pid 3, peak 16 EiB</text>"), std::string::npos) << "a process without a name";
        EXPECT_EQ(svg.find("nan"), std::string::npos);
        EXPECT_EQ(svg.find("inf"), std::string::npos);
    }
}

TEST(PlotLines, ReturnsZeroWhenTheDocumentDoesNotFit) {
    PlotCase run = plot_cases::rampCase();
    const PlotInput input = run.input();
    std::vector<char> buffer(1024 * 1024, 'x');
    const std::size_t size = renderPlot(input, buffer.data(), buffer.size());
    ASSERT_GT(size, 0U);
    const std::string whole(buffer.data(), size);
    // The closing tag and its line break are 7 characters, so finding them at size - 7 shows that
    // nothing follows them.
    EXPECT_EQ(whole.rfind("</svg>\n"), size - 7);
    // One byte less than the document needs already gives 0, while a buffer of exactly its size
    // works two lines below: no extra room for a terminator is required.
    EXPECT_EQ(renderPlot(input, buffer.data(), size - 1), 0U);
    EXPECT_EQ(renderPlot(input, buffer.data(), 0), 0U);
    EXPECT_EQ(renderPlot(input, buffer.data(), size), size);
    // The calls in between wrote to the same buffer, so this compares a fresh drawing with the
    // first one and not the old bytes with themselves.
    EXPECT_EQ(std::string(buffer.data(), size), whole) << "the same run draws the same document";
}

TEST(PlotLines, NoSamplesStillMakesADocument) {
    PlotCase run;
    run.commandLine = "";
    // render also expects a size above 0 here: a run without samples is a picture that says so,
    // not a failure.
    const Rendered rendered = render(run);
    EXPECT_NE(rendered.svg.find("no samples"), std::string::npos);
    EXPECT_TRUE(linePoints(rendered.svg, "total").empty());
}

}  // namespace
