// What the run has seen of each process: a bounded history per tracked process, so that memory is
// fixed however many come and go. Once every entry is in use, the record of a process that has
// ended (the one gone longest) makes room for a new process; while all tracked processes still
// run, newcomers are summed into one "other" series.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "monitor/family_sample.h"
#include "verdict/growth.h"
#include "verdict/history.h"

// Enough for the names of both systems' processes (Linux keeps 15 bytes; Windows file names are
// longer and are cut at a character boundary).
inline constexpr std::size_t processNameCapacity = 96;

struct SeriesStats {
    bool seen = false;
    double firstSeenSeconds = 0;
    double lastSeenSeconds = 0;
    std::uint64_t max = 0;
    std::uint64_t last = 0;
    History history;
    GrowthEstimate growth;
};

struct TrackedProcess {
    std::uint32_t id = 0;
    std::uint64_t lastSample = 0;  // the number of the last sample it was in
    char name[processNameCapacity] = {};
    SeriesStats stats;  // its readings only: a sample that could not read it adds none
    // Samples that found it but could not read it; the system's error code of its latest sample
    // (0 when that one read it) and of the latest that could not.
    std::uint64_t unreadableSamples = 0;
    std::int32_t unreadable = 0;
    std::int32_t unreadableError = 0;
};

struct ProcessTable {
    std::unique_ptr<TrackedProcess[]> entries;
    std::size_t capacity = 0;
    std::size_t count = 0;
    // Buckets of all the histories, bucketsPerSeries each, the "other" series' last.
    std::unique_ptr<HistoryBucket[]> buckets;
    std::size_t bucketsPerSeries = 0;
    // An open-addressed index from process id to entry (entry number + 1; 0 is empty).
    std::unique_ptr<std::uint32_t[]> index;
    std::unique_ptr<std::uint32_t[]> indexIds;
    std::size_t indexSize = 0;
    // The processes that were not tracked, summed per sample; how many samples had any.
    SeriesStats other;
    std::uint64_t untrackedSightings = 0;
    // Samples added so far, and records of ended processes dropped to make room.
    std::uint64_t sampleNumber = 0;
    std::uint64_t dropped = 0;
    // Per-process estimates are refreshed in turn: where the next refresh starts.
    std::size_t nextEstimate = 0;
    // The entry of each listed process of the latest sample (noEntry when untracked), so that
    // the process rows take the names read for the table instead of asking again.
    std::unique_ptr<std::uint32_t[]> sampleEntries;
    std::size_t sampleEntryCapacity = 0;
};

inline constexpr std::uint32_t noEntry = UINT32_MAX;

// The name the table holds for the sample's index-th listed process, or nullptr.
const char* trackedNameOf(const ProcessTable& table, std::size_t index);

// Allocates room for capacity processes with bucketsPerSeries buckets each (an even number), and
// for the entries of samples of up to sampleCapacity listed processes.
void prepareProcessTable(ProcessTable& table, std::size_t capacity, std::size_t bucketsPerSeries,
                         std::size_t sampleCapacity = listedProcessCapacity);

// Adds one sample's processes at elapsed seconds; names (when wanted) come with the sample.
// Allocates nothing.
void addToProcessTable(ProcessTable& table, const FamilySample& sample, double seconds,
                       bool withNames);

// The process series whose verdicts share the processes' half of the run's false-call rate: each
// tracked process, and the untracked ones summed when there were any.
std::size_t processSeriesIn(const ProcessTable& table);

// Refreshes the growth estimates of at most `count` series, in turn (all of them when count is at
// least the number tracked plus one), using work as the estimate's scratch storage.
void refreshProcessEstimates(ProcessTable& table, std::size_t count, double* work,
                             std::size_t workCapacity);

// Updates a series with one reading.
void addToSeries(SeriesStats& stats, double seconds, std::uint64_t value);
