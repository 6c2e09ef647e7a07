// The Recording record: the state of every file a run's options asked for, shared by the recorder,
// the summary and the picture. Everything is allocated when the recording starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "verdict/gates.h"
#include "outputs/plot_output.h"
#include "verdict/process_table.h"
#include "outputs/prometheus_output.h"
#include "outputs/recording_files.h"
#include "verdict/total_growth.h"
#include "settings/settings.h"
#include "system/system.h"

// Caps of what a recording keeps, whatever the length of the run.
inline constexpr std::size_t trackedProcessCapacity = 256;
inline constexpr std::size_t bucketsPerProcess = 128;
inline constexpr std::size_t bucketsOfTotal = 1024;
// Scratch for one growth estimate: enough for the steps of the longest history and the pairwise
// slopes of the judged blocks.
inline constexpr std::size_t growthWorkCapacity = growthWorkFor1024Buckets;
// Per-process estimates refreshed after each sample, in turn (the total's is refreshed every
// sample, and every estimate once more at the end).
inline constexpr std::size_t estimatesPerSample = 2;

struct Recording {
    bool active = false;
    // The files, opened by the option scan; a file is used when its path is set.
    RecordingFiles* files = nullptr;
    // A rows file whose header has not reached it yet: it goes before the next rows.
    bool csvHeaderPending = false;
    bool processHeaderPending = false;
    ChildScope children = ChildScope::direct;
    std::int32_t intervalSeconds = 0;
    std::uint32_t targetId = 0;
    bool watched = false;

    // The target's command line as UTF-8 ("" for a watched process); a replay, which has none,
    // keeps the target's name there for the picture's title.
    std::unique_ptr<char[]> command;
    std::size_t commandSize = 0;

    // The run's clock: the first sample's readings, and the last one's.
    std::uint64_t samples = 0;
    std::int64_t firstClockMilliseconds = 0;
    std::int64_t startCalendarMilliseconds = 0;
    std::int64_t lastCalendarMilliseconds = 0;
    std::int64_t lastElapsedMilliseconds = 0;

    // The total's figures.
    SeriesStats total;
    std::unique_ptr<HistoryBucket[]> totalBuckets;
    // The cells the total is judged on through its processes.
    TotalCells totalCells;
    std::uint64_t firstTotal = 0;
    std::uint64_t minTotal = 0;
    double sumOfTotals = 0;
    double maxAtSeconds = 0;

    // Per process: the total is judged through them, and the summary and the picture show them.
    ProcessTable processes;
    std::unique_ptr<double[]> work;
    std::unique_ptr<std::uint32_t[]> order;

    // Text of rows and of the summary document.
    std::unique_ptr<char[]> text;
    std::size_t textCapacity = 0;

    PlotOutput plot;

    PrometheusOutput prometheus;
    // The memory gates the run is judged by at its end (none set: nothing to judge).
    GateLimits gates;
    // A replay: the summary, estimates and picture are made once, at the end, instead of after
    // every sample (nobody watches them grow, and a replay runs through millions of rows).
    bool replay = false;
};

// What the gates judge, as the recording has it so far (final once the recording is finished).
inline GateFigures gateFiguresOf(const Recording& recording) {
    GateFigures figures;
    figures.samples = recording.samples;
    figures.peakBytes = recording.total.max;
    figures.peakAtSeconds = recording.maxAtSeconds;
    figures.growth = recording.total.growth;
    figures.growthFromSeconds = recording.total.growth.windowStartSeconds;
    figures.growthToSeconds = recording.total.growth.windowEndSeconds;
    return figures;
}
