// One synthetic run through the recorder's path: samples built as the family walk builds them,
// the total and the process table fed as recordSample feeds them, verdicts as finishRecording
// reaches them.
#include "verdict_run.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "verdict/run_verdict.h"

namespace {

// The target's own id, and its parent's (outside the family); children get ids after it.
constexpr std::uint32_t targetId = 1000;
constexpr std::uint32_t outsideParentId = 1;

Member lastingMember(const Family& family, const RunConfig& config, std::size_t i,
                     std::uint32_t& nextId, Draws& draws) {
    Member m;
    m.id = nextId++;
    m.parentId = i == 0 ? outsideParentId : targetId;
    // In a leak's run the first process leaks and the others are flat with noise.
    m.shape = !isLeak(family) || i == 0 ? family.shape : Shape::noise;
    m.size = family.size;
    m.level = drawLevel(family.level, draws);
    m.garbage = family.garbage;
    drawState(m, config.runSeconds, draws);
    return m;
}

// The family's processes at the start: the lasting ones, then its company.
void addMembers(const Family& family, const RunConfig& config, std::uint32_t& nextId, Draws& draws,
                std::vector<Member>& members) {
    members.clear();
    double familyLevel = 0;
    for (std::size_t i = 0; i < config.processes; ++i) {
        members.push_back(lastingMember(family, config, i, nextId, draws));
        familyLevel += members.back().level;
    }
    Member extra;
    extra.parentId = targetId;
    switch (family.company) {
        case Company::none:
            return;
        case Company::helperAtFifth:
            extra.id = nextId++;
            extra.level = 0.05 * familyLevel;
            extra.endsAt = 0.2 * config.runSeconds;
            members.push_back(extra);
            return;
        case Company::helperAtHalf:
            extra.id = nextId++;
            extra.level = 5 * mebibyte;
            extra.endsAt = 0.5 * config.runSeconds;
            members.push_back(extra);
            return;
        case Company::workersRestarted:
            // Two workers, restarted every minute, half a minute apart.
            extra.shape = Shape::workerWarmUp;
            extra.restartEvery = minute;
            for (const double firstEnd : {minute, minute / 2}) {
                extra.id = nextId++;
                extra.level = drawLevel(Level::drawn, draws);
                extra.endsAt = firstEnd;
                members.push_back(extra);
            }
            return;
    }
}

// A worker due for its restart: a new process, with a fresh id and a new level, takes its place.
void restartIfDue(Member& m, double t, double runSeconds, std::uint32_t& nextId, Draws& draws) {
    while (m.restartEvery > 0 && t >= m.endsAt) {
        m.id = nextId++;
        m.bornAt = m.endsAt;
        m.endsAt += m.restartEvery;
        m.level = drawLevel(Level::drawn, draws);
        drawState(m, runSeconds, draws);
    }
}

// The sample the family walk would take at t: each running process with its private bytes.
void takeSample(BenchRecording& recording, double t, const RunConfig& config, std::uint32_t& nextId,
                Draws& draws) {
    FamilySample& sample = recording.sample;
    startSample(sample, recording.members[0].id);
    for (Member& m : recording.members) {
        restartIfDue(m, t, config.runSeconds, nextId, draws);
        if (t < m.bornAt || t >= m.endsAt) {
            continue;
        }
        const double value = valueAt(m, t, config.runSeconds, config.interval, draws);
        const auto bytes = static_cast<std::uint64_t>(std::max(0.0, value));
        if (bytes == 0) {
            continue;  // the walk lists no process without a reading
        }
        sample.total += bytes;
        ++sample.processCount;
        if (sample.listed < sample.capacity) {
            sample.processes[sample.listed++] = CountedProcess{m.id, m.parentId, bytes, ""};
        } else {
            sample.unlistedBytes += bytes;
            ++sample.unlistedCount;
        }
    }
}

std::size_t entryOf(const ProcessTable& table, std::uint32_t id) {
    for (std::size_t i = 0; i < table.count; ++i) {
        if (table.entries[i].id == id) {
            return i;
        }
    }
    return SIZE_MAX;
}

// A look at the verdicts in the middle of the run, as a live summary would show them.
void lookDuringRun(BenchRecording& recording, double t, RunOutcome& outcome) {
    ProcessTable& table = recording.table;
    const std::size_t entry = entryOf(table, targetId);
    if (outcome.leakFoundAt < 0 && entry != SIZE_MAX) {
        table.nextEstimate = entry;
        refreshProcessEstimates(table, 1, recording.work.get(), growthWorkCapacity);
        if (table.entries[entry].stats.growth.verdict == GrowthVerdict::growing) {
            outcome.leakFoundAt = t;
        }
    }
    if (outcome.totalFoundAt < 0 &&
        estimateTotalGrowth(recording.total.history, table, recording.cells, recording.work.get(),
                            growthWorkCapacity)
                .verdict == GrowthVerdict::growing) {
        outcome.totalFoundAt = t;
    }
}

void noteSeries(const SeriesStats& stats, std::uint32_t id, RunOutcome& outcome) {
    ++outcome.processSeries;
    outcome.processesUnknown += stats.growth.verdict == GrowthVerdict::unknown;
    const bool debug = std::getenv("VERDICT_DEBUG") != nullptr;
    if (stats.growth.verdict == GrowthVerdict::unknown && debug) {
        std::fprintf(stderr, "process %u unknown: %s, %zu buckets, seen %.0f to %.0f s\n", id,
                     unknownReasonText(stats.growth.reason), stats.history.count,
                     stats.firstSeenSeconds, stats.lastSeenSeconds);
    }
    if (stats.growth.verdict == GrowthVerdict::growing) {
        outcome.anyGrowing = true;
        outcome.leakGrowing = outcome.leakGrowing || id == targetId;
        if (debug) {
            std::fprintf(stderr, "process %u growing: %.0f B/h [%.0f, %.0f], %zu buckets\n", id,
                         stats.growth.bytesPerHour, stats.growth.low, stats.growth.high,
                         stats.history.count);
        }
    }
}

// The verdicts at the end of the run, as finishRecording reaches them.
void judgeAtEnd(BenchRecording& recording, RunOutcome& outcome) {
    ProcessTable& table = recording.table;
    refreshProcessEstimates(table, table.count + 1, recording.work.get(), growthWorkCapacity);
    const GrowthEstimate total = estimateTotalGrowth(
        recording.total.history, table, recording.cells, recording.work.get(), growthWorkCapacity);
    outcome.totalGrowing = total.verdict == GrowthVerdict::growing;
    outcome.totalUnknown = total.verdict == GrowthVerdict::unknown;
    outcome.anyGrowing = outcome.totalGrowing;
    if (outcome.totalGrowing && std::getenv("VERDICT_DEBUG") != nullptr) {
        std::fprintf(stderr, "total growing: %.0f B/h [%.0f, %.0f]\n", total.bytesPerHour,
                     total.low, total.high);
    }
    for (std::size_t i = 0; i < table.count; ++i) {
        noteSeries(table.entries[i].stats, table.entries[i].id, outcome);
    }
    if (table.other.seen) {
        noteSeries(table.other, 0, outcome);
    }
}

}  // namespace

void prepareBenchRecording(BenchRecording& recording) {
    prepareFamilySample(recording.sample, ChildScope::direct, 64, 0);
    recording.totalBuckets.reset(new HistoryBucket[bucketsOfTotal]);
    prepareTotalCells(recording.cells, bucketsPerProcess);
    recording.work.reset(new double[growthWorkCapacity]);
    recording.members.reserve(64);
}

RunOutcome runOnce(const Family& family, const RunConfig& config, Draws& draws,
                   BenchRecording& recording) {
    // A fresh recording, as startRecording makes one.
    recording.total = SeriesStats{};
    recording.total.history.buckets = recording.totalBuckets.get();
    recording.total.history.capacity = bucketsOfTotal;
    recording.table = ProcessTable{};
    prepareProcessTable(recording.table, trackedProcessCapacity, bucketsPerProcess);
    std::uint32_t nextId = targetId;
    addMembers(family, config, nextId, draws, recording.members);

    RunOutcome outcome;
    const double lookEvery = config.runSeconds / 60;
    double nextLook = lookEvery;
    for (std::size_t k = 0; static_cast<double>(k) * config.interval <= config.runSeconds; ++k) {
        const double t = static_cast<double>(k) * config.interval;
        takeSample(recording, t, config, nextId, draws);
        addToSeries(recording.total, t, recording.sample.total);
        addToProcessTable(recording.table, recording.sample, t, false);
        if (isLeak(family) && t >= nextLook) {
            while (nextLook <= t) {
                nextLook += lookEvery;
            }
            lookDuringRun(recording, t, outcome);
        }
    }
    judgeAtEnd(recording, outcome);
    return outcome;
}
