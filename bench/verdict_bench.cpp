// The verdict benchmark: labelled synthetic runs fed through the recordings' own history and
// growth estimate (the code a run uses), with the false-call rate of each shape without a leak and
// the detection rate and time of each leak. Usage: quorvel_verdict_bench [runs] [seed] [family]
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "verdict/growth.h"
#include "verdict/history.h"
#include "outputs/recorder.h"

namespace {

constexpr double minute = 60;
constexpr double hour = 3600;
constexpr double mebibyte = 1048576;

enum class Shape { warmUp, levelling, noise, correlated, gcSawtooth, liveSawtooth, step, waves,
                   linear, steps, underSawtooth };

struct Family {
    const char* name;
    Shape shape;
    double size;  // a leak's rate, as a share of the level an hour (bytes an hour under a sawtooth)
    double shortestRun;
};

// One process's memory over time: its level, its phase and its noise state.
struct Process {
    double level = 0;
    double phase = 0;
    double stepAt = 0;
    double correlated = 0;
};

double sawtooth(double t, double period, double phase) {
    const double x = (t + phase) / period;
    return x - std::floor(x);
}

double valueAt(const Family& family, Process& p, double t, double runSeconds, double interval,
               std::mt19937_64& random) {
    std::normal_distribution<double> unit(0, 1);
    const double L = p.level;
    const double noise = 0.01 * L * unit(random);
    switch (family.shape) {
        case Shape::warmUp:  // from half the level to the level over 5 minutes, then flat
            return L * (t < 5 * minute ? 0.5 + 0.5 * t / (5 * minute) : 1) + noise;
        case Shape::levelling:
            return L * (0.5 + 0.5 * (1 - std::exp(-t / (10 * minute)))) + noise;
        case Shape::noise:
            return L + noise;
        case Shape::correlated: {  // AR(1), 0.99 a second, standard deviation 1% of the level
            const double rho = std::pow(0.99, interval);
            p.correlated = rho * p.correlated + std::sqrt(1 - rho * rho) * 0.01 * L * unit(random);
            return L + p.correlated;
        }
        case Shape::gcSawtooth:  // 30% of the level gathered and freed every 10 minutes
            return L * (1 + 0.3 * sawtooth(t, 10 * minute, p.phase)) + 0.002 * L * unit(random);
        case Shape::liveSawtooth:
            return L * (1 + 0.2 * sawtooth(t, 9.5, p.phase)) + 0.002 * L * unit(random);
        case Shape::step:  // 20% more, once, in the first half, then flat
            return L * (t < p.stepAt ? 1 : 1.2) + noise;
        case Shape::waves:  // four periods in the run, 2% of the level
            return L * (1 + 0.02 * std::sin(2 * M_PI * (t + p.phase) / (runSeconds / 4))) + noise;
        case Shape::linear:
            return L * (1 + family.size * t / hour) + noise;
        case Shape::steps:  // the same rate, in steps every 10 minutes
            return L * (1 + family.size * std::floor(t / (10 * minute)) * 10 * minute / hour) +
                   noise;
        case Shape::underSawtooth:  // a 100 MB heap cycle every 3 minutes over a 300 MB level
            return 300 * 1e6 + family.size * t / hour +
                   100 * 1e6 * sawtooth(t, 3 * minute, p.phase) + 0.002 * L * unit(random);
    }
    return L;
}

bool isLeak(const Family& family) {
    return family.shape == Shape::linear || family.shape == Shape::steps ||
           family.shape == Shape::underSawtooth;
}

struct Series {
    std::unique_ptr<HistoryBucket[]> buckets;
    History history;
};

void reset(Series& series, std::size_t capacity) {
    if (!series.buckets) {
        series.buckets.reset(new HistoryBucket[capacity]);
    }
    series.history = History{series.buckets.get(), capacity, 0, 1};
}

struct Outcome {
    bool anyGrowing = false;  // any process or the total
    bool totalGrowing = false;
    bool leakFound = false;   // the first process (the leaking one)
    double foundAtSeconds = -1;
};

struct Config {
    double runSeconds;
    double interval;
    std::size_t processes;
};

Outcome simulate(const Family& family, const Config& config, std::mt19937_64& random,
                 std::vector<Series>& series, std::vector<double>& work) {
    std::uniform_real_distribution<double> uniform(0, 1);
    std::vector<Process> processes(config.processes);
    for (Process& p : processes) {
        p.level = (family.shape == Shape::underSawtooth ? 300 : 50 + 350 * uniform(random)) * 1e6;
        p.phase = uniform(random) * 1e5;
        p.stepAt = config.runSeconds * (0.1 + 0.35 * uniform(random));
        p.correlated = 0.01 * p.level * std::normal_distribution<double>(0, 1)(random);
    }
    // Series 0 is the total; the others the processes. A leak run leaks in its first process only.
    reset(series[0], bucketsOfTotal);
    for (std::size_t i = 0; i < config.processes; ++i) {
        reset(series[i + 1], bucketsPerProcess);
    }
    GrowthJudging judging;
    judging.falseCallShare = growthFalseCallRate / static_cast<double>(config.processes + 1);
    const Family flat{"", Shape::noise, 0, 0};
    Outcome outcome;
    const double checkEvery = config.runSeconds / 60;
    double nextCheck = checkEvery;
    for (double t = 0; t <= config.runSeconds; t += config.interval) {
        double total = 0;
        for (std::size_t i = 0; i < config.processes; ++i) {
            const Family& shape = isLeak(family) && i > 0 ? flat : family;
            const double value = std::max(0.0, valueAt(shape, processes[i], t, config.runSeconds,
                                                       config.interval, random));
            total += value;
            addToHistory(series[i + 1].history, t, static_cast<std::uint64_t>(value));
        }
        addToHistory(series[0].history, t, static_cast<std::uint64_t>(total));
        if (isLeak(family) && t >= nextCheck && outcome.foundAtSeconds < 0) {
            nextCheck += checkEvery;
            const History& h = series[1].history;
            if (estimateGrowth(h.buckets, h.count, judging, work.data(), work.size()).verdict ==
                GrowthVerdict::growing) {
                outcome.foundAtSeconds = t;
            }
        }
    }
    for (std::size_t i = 0; i <= config.processes; ++i) {
        const History& h = series[i].history;
        const GrowthEstimate g =
            estimateGrowth(h.buckets, h.count, judging, work.data(), work.size());
        if (g.verdict == GrowthVerdict::growing) {
            outcome.anyGrowing = true;
            outcome.totalGrowing = outcome.totalGrowing || i == 0;
            if (std::getenv("VERDICT_DEBUG") != nullptr) {
                std::fprintf(stderr, "series %zu: %.0f [%.0f, %.0f] detectable %.0f count %zu\n", i,
                             g.bytesPerHour, g.low, g.high, g.detectableBytesPerHour, h.count);
            }
            outcome.leakFound = outcome.leakFound || i == 1;
        }
    }
    return outcome;
}

const Family families[] = {
    {"warm-up 5 min, then flat", Shape::warmUp, 0, 10 * minute},
    {"rise levelling off (10 min)", Shape::levelling, 0, 2 * hour},
    {"independent noise 1%", Shape::noise, 0, 10 * minute},
    {"AR(1) noise, 0.99 at 1 s", Shape::correlated, 0, 10 * minute},
    {"GC sawtooth, 10 min period", Shape::gcSawtooth, 0, 10 * minute},
    {"live sawtooth, 9.5 s period", Shape::liveSawtooth, 0, 5 * minute},
    {"one step up, then flat", Shape::step, 0, 10 * minute},
    {"slow waves, 4 in the run", Shape::waves, 0, 10 * minute},
    {"linear leak 1%/h", Shape::linear, 0.01, 10 * minute},
    {"linear leak 3%/h", Shape::linear, 0.03, 10 * minute},
    {"linear leak 10%/h", Shape::linear, 0.10, 10 * minute},
    {"leak in steps 3%/h", Shape::steps, 0.03, 1 * hour},
    {"leak in steps 10%/h", Shape::steps, 0.10, 1 * hour},
    {"40 MB/h under 100 MB sawtooth", Shape::underSawtooth, 40e6, 1 * hour},
    {"80 MB/h under 100 MB sawtooth", Shape::underSawtooth, 80e6, 1 * hour},
};

const double runLengths[] = {5 * minute, 10 * minute, 1 * hour, 2 * hour, 4 * hour, 8 * hour};

const char* lengthName(double seconds) {
    static char text[16];
    if (seconds < hour) {
        std::snprintf(text, sizeof text, "%.0f min", seconds / minute);
    } else {
        std::snprintf(text, sizeof text, "%.0f h", seconds / hour);
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    const unsigned long long seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 23;
    const char* only = argc > 3 ? argv[3] : nullptr;
    std::mt19937_64 random(seed);
    std::vector<Series> series(51);
    std::vector<double> work(growthWorkCapacity);
    bool headed[2] = {false, false};
    for (const Family& family : families) {
        if (only != nullptr && std::strstr(family.name, only) == nullptr) {
            continue;
        }
        // The families without a leak come first, then the leaks, each under its own header.
        if (!headed[isLeak(family)]) {
            headed[isLeak(family)] = true;
            std::printf(isLeak(family)
                            ? "\n| family | run | interval | processes | runs | found | rate | "
                              "time to detect |\n|---|---|---|---|---|---|---|---|\n"
                            : "| family | run | interval | processes | runs | runs with a false "
                              "call | rate |\n|---|---|---|---|---|---|---|\n");
        }
        for (const double length : runLengths) {
            if (length < family.shortestRun || (family.shape == Shape::liveSawtooth && length > hour)) {
                continue;
            }
            for (const double interval : {1.0, 5.0}) {
                for (const std::size_t processes : {std::size_t{1}, std::size_t{50}}) {
                    const Config config{length, interval, processes};
                    int hits = 0;
                    std::vector<double> times;
                    for (int r = 0; r < runs; ++r) {
                        const Outcome o = simulate(family, config, random, series, work);
                        hits += isLeak(family) ? o.leakFound : o.anyGrowing;
                        if (o.foundAtSeconds >= 0) {
                            times.push_back(o.foundAtSeconds);
                        }
                    }
                    std::printf("| %s | %s | %.0f s | %zu | %d | %d | %.1f%%", family.name,
                                lengthName(length), interval, processes, runs, hits,
                                100.0 * hits / runs);
                    if (isLeak(family)) {
                        std::sort(times.begin(), times.end());
                        const double median = times.empty() ? -1 : times[times.size() / 2];
                        std::printf(" | found after %s (median)",
                                    median < 0 ? "never" : lengthName(median));
                    }
                    std::printf(" |\n");
                    std::fflush(stdout);
                }
            }
        }
    }
    return 0;
}
