// The Recording record: what a run's outputs share (the files, the command, the clock, the run's
// verdict, a text buffer) and each output's own state. Everything is allocated when the
// recording starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "outputs/output_type.h"
#include "outputs/recording_files.h"
#include "outputs/sample_rows.h"
#include "settings/settings.h"
#include "system/system.h"
#include "text/text_buffer.h"
#include "verdict/run_verdict.h"

// One output the run writes: its kind, its file and its own state.
struct OutputSlot {
    const OutputType* type = nullptr;
    RecordingFile* file = nullptr;
    // Its own state, made by its start function and given back by its discard function.
    std::unique_ptr<void, void (*)(void*)> state{nullptr, nullptr};
    bool headerPending = false;  // a rows file whose header has not reached it yet
};

struct Recording {
    bool active = false;
    // The files, opened by the option scan; an output is written when its path is set.
    RecordingFiles* files = nullptr;
    OutputSlot outputs[outputCapacity];
    std::size_t outputCount = 0;
    ChildScope children = ChildScope::direct;
    std::int32_t intervalSeconds = 0;
    std::uint32_t targetId = 0;
    bool watched = false;
    // A replay: the summary, estimates and picture are made once, at the end, instead of after
    // every sample (nobody watches them grow, and a replay runs through millions of rows).
    bool replay = false;

    // The target's command line as UTF-8 ("" for a watched process); a replay, which has none,
    // keeps the target's name there for the picture's title.
    std::unique_ptr<char[]> command;
    std::size_t commandSize = 0;

    // The run's clock: the first sample's readings, and the last one's.
    std::int64_t firstClockMilliseconds = 0;
    std::int64_t startCalendarMilliseconds = 0;
    std::int64_t lastCalendarMilliseconds = 0;
    std::int64_t lastElapsedMilliseconds = 0;

    // The run's one judgement, which every output reads.
    RunVerdict verdict;

    // Text the outputs build rows and documents in, one at a time.
    std::unique_ptr<char[]> text;
    std::size_t textCapacity = 0;
};

inline TextBuffer textOf(Recording& recording) {
    return TextBuffer{recording.text.get(), recording.textCapacity, 0, false};
}

// A sample's time columns: its calendar time and the time since the run's first sample.
inline RowTime rowTimeOf(const Recording& recording, const StampedSample& stamped) {
    return RowTime{stamped.calendarMilliseconds,
                   stamped.clockMilliseconds - recording.firstClockMilliseconds};
}
