// Runs to draw, shared by the unit tests of the picture and the program that writes them as files
// for the rendering test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "verdict/history.h"
#include "outputs/plot/plot.h"

namespace plot_cases {

constexpr std::uint64_t MiB = 1024U * 1024U;
constexpr std::uint64_t GiB = 1024U * MiB;

// A series sampled every interval seconds from 0, kept in a history of the given storage.
template <typename Value>
std::vector<HistoryBucket> record(std::size_t samples, double interval, std::size_t storage, Value value) {
    std::vector<HistoryBucket> buckets(storage);
    History history;
    history.buckets = buckets.data();
    history.capacity = buckets.size();
    for (std::size_t i = 0; i < samples; ++i) {
        addToHistory(history, static_cast<double>(i) * interval, value(i));
    }
    buckets.resize(history.count);
    return buckets;
}

struct CaseProcess {
    std::uint32_t id = 0;
    std::string name;
    std::vector<HistoryBucket> buckets;
};

// A run to draw, owning what its PlotInput points to.
struct PlotCase {
    std::string name;  // of the file the sample program writes
    std::string commandLine = "python3 leak.py --rate 1M";
    std::int64_t start = 1797200467123;  // 2026-12-13T22:21:07.123Z
    double duration = 0;
    std::vector<HistoryBucket> total;
    std::vector<CaseProcess> processes;
    std::vector<HistoryBucket> untracked;
    GrowthEstimate growth;
    std::vector<PlotProcess> plotProcesses;

    PlotInput input() {
        plotProcesses.clear();
        for (const CaseProcess& process : processes) {
            PlotProcess drawn;
            drawn.id = process.id;
            drawn.name = process.name.c_str();
            drawn.buckets = process.buckets.data();
            drawn.count = process.buckets.size();
            for (const HistoryBucket& bucket : process.buckets) {
                drawn.peak = bucket.max > drawn.peak ? bucket.max : drawn.peak;
            }
            plotProcesses.push_back(drawn);
        }
        PlotInput result;
        result.commandLine = commandLine.c_str();
        result.startCalendarMilliseconds = start;
        result.durationSeconds = duration;
        result.total = total.data();
        result.totalCount = total.size();
        result.processes = plotProcesses.data();
        result.processCount = plotProcesses.size();
        result.untracked = untracked.data();
        result.untrackedCount = untracked.size();
        result.growth = growth;
        return result;
    }
};

// An estimate with the given rate and verdict, over the window the real estimate of total judges
// and through the point where its line starts, so that the picture's line sits where a run's would.
inline GrowthEstimate growthOf(const std::vector<HistoryBucket>& total, double bytesPerHour,
                               GrowthVerdict verdict) {
    std::vector<double> work(growthWorkFor1024Buckets);
    GrowthEstimate growth = estimateGrowth(total.data(), total.size(), GrowthJudging{}, work.data(), work.size());
    growth.known = true;
    growth.bytesPerHour = bytesPerHour;
    growth.low = bytesPerHour * 0.9;
    growth.high = bytesPerHour * 1.1;
    growth.verdict = verdict;
    return growth;
}

// 100 samples a second apart whose values come from value; the total is the one process.
template <typename Value>
PlotCase seriesCase(const char* name, Value value) {
    PlotCase run;
    run.name = name;
    run.duration = 99;
    run.total = record(100, 1.0, 2000, value);
    run.processes.push_back({4242, "python3", run.total});
    return run;
}

inline PlotCase rampCase() {
    PlotCase run = seriesCase("ramp", [](std::size_t i) { return 10 * MiB + i * MiB; });
    run.growth = growthOf(run.total, 3600.0 * MiB, GrowthVerdict::growing);
    return run;
}

inline PlotCase stepCase() {
    return seriesCase("step", [](std::size_t i) { return i < 50 ? 100 * MiB : 300 * MiB; });
}

constexpr std::size_t spikeAt = 37;
inline PlotCase spikeCase() {
    return seriesCase("spike", [](std::size_t i) { return i == spikeAt ? 400 * MiB : 50 * MiB; });
}

inline PlotCase oneSampleCase() {
    PlotCase run;
    run.name = "one_sample";
    run.total = record(1, 1.0, 2000, [](std::size_t) { return 12 * MiB; });
    run.processes.push_back({7, "sleep", run.total});
    return run;
}

inline PlotCase flatCase() {
    PlotCase run = seriesCase("flat", [](std::size_t) { return 64 * MiB; });
    run.growth = growthOf(run.total, 0, GrowthVerdict::flat);
    return run;
}

// Above 4 GiB, where 32-bit counts would wrap: 5 GiB rising to 9 GiB, in three processes.
inline PlotCase largeCase() {
    PlotCase run;
    run.name = "large";
    run.duration = 3 * 3600;
    const std::size_t samples = 1081;  // every 10 s for 3 hours
    const auto part = [](std::size_t i, std::uint64_t base) { return base + i * (4 * GiB / 1080) / 3; };
    run.processes.push_back({100, "main", record(samples, 10.0, 2000, [&](std::size_t i) { return part(i, 3 * GiB); })});
    run.processes.push_back({101, "renderer", record(samples, 10.0, 2000, [&](std::size_t i) { return part(i, GiB); })});
    run.processes.push_back({102, "gpu", record(samples, 10.0, 2000, [&](std::size_t i) { return part(i, GiB); })});
    run.total = record(samples, 10.0, 2000, [&](std::size_t i) { return part(i, 3 * GiB) + 2 * part(i, GiB); });
    run.growth = growthOf(run.total, 4.0 * GiB / 3, GrowthVerdict::growing);
    return run;
}

// Text that XML gives a meaning to, bytes that are not UTF-8 and control characters.
inline PlotCase markupCase() {
    PlotCase run = seriesCase("markup", [](std::size_t i) { return 20 * MiB + (i % 7) * MiB; });
    run.commandLine = "sh -c 'echo \"<a & b>\" > /dev/null' \x01\x1b[31m \xff\xfe caf\xc3\xa9 ]]> &amp;";
    run.processes[0].name = "<tag> & \"q\" 'a'\x7f\xc0\xaf";
    run.processes.push_back({4243, "x]]>y", run.total});
    return run;
}

// A browser-like family: twelve processes, so that eight are drawn and four summed with the
// processes beyond the tracking cap, over an hour sampled every 2 s.
inline PlotCase familyCase() {
    PlotCase run;
    run.name = "family";
    run.commandLine = "browser --headless --user-data-dir=profile http://localhost:8000/leak.html";
    const std::size_t samples = 1801;
    run.duration = 3600;
    std::vector<std::uint64_t> totals(samples, 0);
    for (std::uint32_t p = 0; p < 12; ++p) {
        const std::uint64_t base = (12 - p) * 20 * MiB;
        const std::size_t born = p * 100;
        CaseProcess process;
        process.id = 5000 + p;
        process.name = p == 0 ? "browser" : (p < 4 ? "renderer" : "utility");
        std::vector<HistoryBucket> buckets(2000);
        History history;
        history.buckets = buckets.data();
        history.capacity = buckets.size();
        for (std::size_t i = born; i < samples; ++i) {
            const std::uint64_t value = base + (p == 1 ? i * 64 * 1024 : (i * 7919 + p * 31) % 13 * MiB);
            addToHistory(history, static_cast<double>(i) * 2, value);
            totals[i] += value;
        }
        buckets.resize(history.count);
        process.buckets = buckets;
        run.processes.push_back(process);
    }
    run.untracked = record(samples, 2.0, 2000, [](std::size_t i) { return (i % 5) * MiB; });
    run.total = record(samples, 2.0, 2000, [&](std::size_t i) { return totals[i] + (i % 5) * MiB; });
    run.growth = growthOf(run.total, 1800.0 * 64 * 1024, GrowthVerdict::growing);
    return run;
}

// A family whose processes come and go, kept as a recording keeps them: the total in 1,024
// buckets, each process in 128, so that a process's buckets hold 8 samples where the total's hold
// one, and start at its own first sample. Each process holds a steady amount while it lives; the
// eight largest are drawn and the other four summed.
struct ChurnProcess {
    std::uint32_t id;
    std::uint64_t mebibytes;
    std::size_t born;   // its first sample
    std::size_t ended;  // the sample after its last
};
constexpr std::size_t churnSamples = 600;  // a second apart, fewer than the plot's columns
constexpr ChurnProcess churnProcesses[] = {
    {600, 120, 0, 600}, {601, 90, 0, 600},  {602, 80, 5, 600},   {603, 70, 0, 300},
    {604, 60, 100, 599}, {605, 50, 37, 600}, {606, 40, 250, 420}, {607, 30, 3, 597},
    {608, 20, 0, 600},  {609, 15, 203, 600}, {610, 10, 0, 450},   {611, 5, 590, 600},
};
constexpr std::size_t churnShown = 8;  // the first eight, the largest

inline PlotCase churnCase() {
    PlotCase run;
    run.name = "churn";
    run.commandLine = "browser --restore-last-session";
    run.duration = static_cast<double>(churnSamples - 1);
    std::vector<std::uint64_t> totals(churnSamples, 0);
    for (const ChurnProcess& p : churnProcesses) {
        std::vector<HistoryBucket> buckets(128);
        History history;
        history.buckets = buckets.data();
        history.capacity = buckets.size();
        for (std::size_t i = p.born; i < p.ended; ++i) {
            addToHistory(history, static_cast<double>(i), p.mebibytes * MiB);
            totals[i] += p.mebibytes * MiB;
        }
        buckets.resize(history.count);
        run.processes.push_back({p.id, "worker", buckets});
    }
    run.total = record(churnSamples, 1.0, 1024, [&](std::size_t i) { return totals[i]; });
    return run;
}

// A million samples, a second apart: noise around a slow climb, with one sample of a spike, drawn
// from histories of 2,000 buckets; nine processes sampled the same way (the ninth summed).
constexpr std::size_t millionSpikeAt = 612345;
constexpr std::uint64_t millionSpike = 3 * GiB;
inline std::uint64_t millionValue(std::size_t i, std::uint64_t scale) {
    return scale * (200 * MiB + i * 64 + (i * 2654435761U) % (32 * MiB));
}
inline PlotCase millionCase() {
    PlotCase run;
    run.name = "million";
    run.duration = 999999;
    const std::size_t samples = 1000000;
    run.total = record(samples, 1.0, 2000, [](std::size_t i) {
        return i == millionSpikeAt ? millionSpike : millionValue(i, 1);
    });
    for (std::uint32_t p = 0; p < 9; ++p) {
        run.processes.push_back({300 + p, "worker-" + std::to_string(p),
                                 record(samples, 1.0, 2000, [p](std::size_t i) { return millionValue(i, 1) / (p + 2); })});
    }
    run.growth = growthOf(run.total, 3600.0 * 64, GrowthVerdict::growing);
    return run;
}

inline std::vector<PlotCase> allCases() {
    return {rampCase(), stepCase(), spikeCase(), oneSampleCase(), flatCase(), largeCase(),
            markupCase(), familyCase(), churnCase(), millionCase()};
}

}  // namespace plot_cases
