// When the picture of a run is redrawn: about every 10 seconds, after every sample when samples
// come further apart than that, and always at the end, so that an interrupted run keeps a recent
// one.
#pragma once

struct PlotSchedule {
    double periodSeconds = 10;    // the least time between two pictures during the run
    double intervalSeconds = 0;   // the pause between samples: at or above the period, every sample
    bool drawn = false;           // whether a picture has been drawn yet
    double lastDrawnSeconds = 0;  // elapsed time of the sample it was drawn after
};

// Whether the picture is due after the sample taken elapsedSeconds after the first one; atEnd for
// the run's last picture, which is always due.
bool plotDue(const PlotSchedule& schedule, double elapsedSeconds, bool atEnd);
// Notes that the picture was drawn after the sample taken elapsedSeconds after the first one.
void notePlotDrawn(PlotSchedule& schedule, double elapsedSeconds);
