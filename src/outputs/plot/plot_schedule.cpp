// When the picture of a run is redrawn.
#include "outputs/plot/plot_schedule.h"

namespace {

// Sample times are read from a millisecond clock: a pause of exactly the period may read a little
// short, and must not put the picture off by a whole interval.
constexpr double slackSeconds = 0.1;

}  // namespace

bool plotDue(const PlotSchedule& schedule, double elapsedSeconds, bool atEnd) {
    if (atEnd || !schedule.drawn || schedule.intervalSeconds >= schedule.periodSeconds) {
        return true;
    }
    return elapsedSeconds - schedule.lastDrawnSeconds >= schedule.periodSeconds - slackSeconds;
}

void notePlotDrawn(PlotSchedule& schedule, double elapsedSeconds) {
    schedule.drawn = true;
    schedule.lastDrawnSeconds = elapsedSeconds;
}
