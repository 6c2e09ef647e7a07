// When the picture is redrawn during a run: about every 10 seconds, every sample when samples come
// further apart, and always at the end.
#include <gtest/gtest.h>

#include <vector>

#include "outputs/plot/plot_schedule.h"

namespace {

// The samples after which the picture is drawn, of samples taken at interval plus a drift each.
std::vector<int> drawnAfter(double interval, double drift, int samples) {
    PlotSchedule schedule;
    schedule.intervalSeconds = interval;
    std::vector<int> drawn;
    for (int i = 0; i < samples; ++i) {
        const double elapsed = i * (interval + drift);
        if (plotDue(schedule, elapsed, false)) {
            notePlotDrawn(schedule, elapsed);
            drawn.push_back(i);
        }
    }
    return drawn;
}

TEST(PlotSchedule, DrawsAboutEveryTenSecondsOrEverySample) {
    struct Case {
        double interval;
        double drift;
        int samples;
        std::vector<int> drawn;
    };
    const std::vector<Case> cases = {
        {1, 0, 31, {0, 10, 20, 30}},
        {1, 0.0004, 31, {0, 10, 20, 30}},
        {1, -0.0004, 31, {0, 10, 20, 30}},  // a clock that reads short by a little still draws on time
        {5, 0.001, 7, {0, 2, 4, 6}},
        {7, 0, 7, {0, 2, 4, 6}},
        {3, 0, 9, {0, 4, 8}},
        {10, -0.001, 4, {0, 1, 2, 3}},
        {60, 0, 4, {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(drawnAfter(c.interval, c.drift, c.samples), c.drawn) << "interval " << c.interval << " drift " << c.drift;
    }
}

TEST(PlotSchedule, TheEndIsAlwaysDrawn) {
    PlotSchedule schedule;
    schedule.intervalSeconds = 1;
    ASSERT_TRUE(plotDue(schedule, 0, false));
    notePlotDrawn(schedule, 0);
    EXPECT_FALSE(plotDue(schedule, 3, false));
    EXPECT_TRUE(plotDue(schedule, 3, true));
    EXPECT_TRUE(plotDue(schedule, 0, true)) << "even right after a picture";
}

}  // namespace
