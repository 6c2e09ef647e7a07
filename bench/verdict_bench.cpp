// The verdict benchmark: labelled synthetic runs fed through the recorder's own path (the family's
// samples, the total's history, the process table, the verdicts a finished recording reaches),
// with the false-call rate of each shape without a leak and the detection rate and time of each
// leak. Usage: quorvel_verdict_bench [runs] [seed] [family]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "verdict_run.h"
#include "verdict_shapes.h"

namespace {

// Walks the families in table order, turns each into its run configurations, repeats the synthetic
// run for every configuration and prints one table row for it. main owns the one random source and
// the one recording, and both pass down through measureRow into runOnce. The recording's buffers
// are prepared once before the first run and reused by the later ones. measureRow gathers the
// outcomes in a Row, which printRow turns into counts, percentages and, for leaks, median times.
constexpr double kibibyte = 1024;

// The families without a leak first, then the leaks: each group prints under its own header.
const Family families[] = {
    {"warm-up 5 min, then flat", Shape::warmUp, 0, 10 * minute},
    {"rise levelling off (10 min)", Shape::levelling, 0, 2 * hour},
    {"independent noise 1%", Shape::noise, 0, 10 * minute},
    {"AR(1) noise, 0.99 at 1 s", Shape::correlated, 0, 10 * minute},
    {"GC sawtooth, 10 min period", Shape::gcSawtooth, 0, 10 * minute},
    {"live sawtooth, 9.5 s period", Shape::liveSawtooth, 0, 5 * minute},
    {"one step up, then flat", Shape::step, 0, 10 * minute},
    {"slow waves, 4 in the run", Shape::waves, 0, 10 * minute},
    {"flat, helper of 5% exits at 20%", Shape::noise, 0, 0, Grid::membership, Level::drawn,
     Company::helperAtFifth},
    {"flat, 2 workers restarted each minute", Shape::noise, 0, 0, Grid::membership, Level::drawn,
     Company::workersRestarted},
    {"CI: flat 30 MB parent", Shape::noise, 0, 0, Grid::shortRuns, Level::about30},
    {"CI: flat 30 MB parent, 5 MiB helper exits at half", Shape::noise, 0, 0, Grid::shortRuns,
     Level::about30, Company::helperAtHalf},
    {"flat, spikes and dips", Shape::noise, 0, 0, Grid::garbage, Level::drawn, Company::none, true},
    {"linear leak 1%/h", Shape::linear, 0.01, 10 * minute},
    {"linear leak 3%/h", Shape::linear, 0.03, 10 * minute},
    {"linear leak 10%/h", Shape::linear, 0.10, 10 * minute},
    {"leak in steps 3%/h", Shape::steps, 0.03, 1 * hour},
    {"leak in steps 10%/h", Shape::steps, 0.10, 1 * hour},
    {"40 MB/h under 100 MB sawtooth", Shape::underSawtooth, 40e6, 1 * hour, Grid::classic,
     Level::fixed300},
    {"80 MB/h under 100 MB sawtooth", Shape::underSawtooth, 80e6, 1 * hour, Grid::classic,
     Level::fixed300},
    {"parent leaks 3%/h, helper of 5% exits at 20%", Shape::linear, 0.03, 0, Grid::membership,
     Level::drawn, Company::helperAtFifth},
    {"parent leaks 10%/h, helper of 5% exits at 20%", Shape::linear, 0.10, 0, Grid::membership,
     Level::drawn, Company::helperAtFifth},
    {"parent leaks 3%/h, 2 workers restarted each minute", Shape::linear, 0.03, 0, Grid::membership,
     Level::drawn, Company::workersRestarted},
    {"parent leaks 10%/h, 2 workers restarted each minute", Shape::linear, 0.10, 0,
     Grid::membership, Level::drawn, Company::workersRestarted},
    {"CI: 30 MB parent leaks 1 MiB/s", Shape::linearBytes, mebibyte* hour, 0, Grid::shortRuns,
     Level::about30},
    {"CI: 30 MB parent leaks 1 MiB/s, 5 MiB helper exits at half", Shape::linearBytes,
     mebibyte* hour, 0, Grid::shortRuns, Level::about30, Company::helperAtHalf},
    {"CI: 30 MB parent leaks 100 KiB/s", Shape::linearBytes, 100 * kibibyte* hour, 0,
     Grid::shortRuns, Level::about30},
    {"CI: 30 MB parent leaks 100 KiB/s, 5 MiB helper exits at half", Shape::linearBytes,
     100 * kibibyte* hour, 0, Grid::shortRuns, Level::about30, Company::helperAtHalf},
    {"linear leak 3%/h, spikes and dips", Shape::linear, 0.03, 0, Grid::garbage, Level::drawn,
     Company::none, true},
    {"linear leak 10%/h, spikes and dips", Shape::linear, 0.10, 0, Grid::garbage, Level::drawn,
     Company::none, true},
    {"352 MiB/h on 300 MB, spikes and dips", Shape::linearBytes, 352 * mebibyte, 0, Grid::garbage,
     Level::fixed300, Company::none, true},
};

// The runs a family is measured in: every length of its grid at every interval and number of
// processes (runs without a leak at 2 s too), or the short runs of a CI job.
void configsOf(const Family& family, std::vector<RunConfig>& configs) {
    configs.clear();
    // Short runs take their four fixed configurations and return here, so the family's shortestRun
    // has no effect on them.
    if (family.grid == Grid::shortRuns) {
        for (const RunConfig c : {RunConfig{20, 1, 1}, RunConfig{60, 1, 1},
                                  RunConfig{5 * minute, 1, 1}, RunConfig{5 * minute, 5, 1}}) {
            configs.push_back(c);
        }
        return;
    }
    // The membership grid keeps these lengths; the two branches below replace them for the classic
    // and garbage grids.
    std::vector<double> lengths{10 * minute, 1 * hour, 2 * hour, 4 * hour};
    if (family.grid == Grid::classic) {
        lengths = {5 * minute, 10 * minute, 1 * hour, 2 * hour, 4 * hour, 8 * hour};
    } else if (family.grid == Grid::garbage) {
        lengths = {5 * minute, 10 * minute, 1 * hour, 2 * hour};
    }
    const std::vector<double> intervals =
        isLeak(family) ? std::vector<double>{1, 5} : std::vector<double>{1, 2, 5};
    for (const double length : lengths) {
        // Runs too short for the shape are dropped. The family that needs 2 h keeps 2, 4 and 8 h
        // of the classic grid, which at three intervals and two process counts gives 18 rows. The
        // live sawtooth, with its 9.5 s period, is also capped at one hour.
        if (length < family.shortestRun || (family.shape == Shape::liveSawtooth && length > hour)) {
            continue;
        }
        for (const double interval : intervals) {
            for (const std::size_t processes : {std::size_t{1}, std::size_t{50}}) {
                configs.push_back(RunConfig{length, interval, processes});
            }
        }
    }
}

// Rounds to a whole number of the chosen unit, so 60 reads "60 s", 300 reads "5 min" and 6600
// reads "2 h". Seconds are kept up to two minutes so that a one-minute run and early detection
// times stay readable.
void durationName(char* text, std::size_t size, double seconds) {
    if (seconds < 2 * minute) {
        std::snprintf(text, size, "%.0f s", seconds);
    } else if (seconds < hour) {
        std::snprintf(text, size, "%.0f min", seconds / minute);
    } else {
        std::snprintf(text, size, "%.0f h", seconds / hour);
    }
}

// The median of the times at which runs found the leak, or "never".
void medianName(char* text, std::size_t size, std::vector<double>& times) {
    if (times.empty()) {
        std::snprintf(text, size, "never");
        return;
    }
    // Sorts the caller's vector in place. With an even count the upper of the two middle values is
    // taken: of four times, the third. Runs that found nothing have no entry, so three finds in
    // 200 runs give the median of those three.
    std::sort(times.begin(), times.end());
    durationName(text, size, times[times.size() / 2]);
}

// The sums over the runs of one configuration. The int counters count runs, while the two process
// counters count series, of which one run adds several, so their percentages have different bases.
struct Row {
    int runs = 0;
    int hits = 0;  // runs with a false call, or runs whose leaking process reads growing
    int totalGrowing = 0;
    int totalUnknown = 0;
    std::size_t processSeries = 0;
    std::size_t processesUnknown = 0;
    std::vector<double> leakTimes;
    std::vector<double> totalTimes;
};

// A whole of zero gives 0 instead of a division by zero, as when no runs were asked for.
double percent(double part, double whole) { return whole > 0 ? 100 * part / whole : 0; }

// Takes the row by mutable reference because medianName sorts its times. The share of unknown
// processes is taken over series, not runs: 50 unknown among 10,000 series prints 0.5%.
void printRow(const Family& family, const RunConfig& config, Row& row) {
    char length[32];
    durationName(length, sizeof length, config.runSeconds);
    std::printf(
        "| %s | %s | %.0f s | %zu | %d | %d | %.1f%% | %.1f%% | %.1f%% | %.1f%%", family.name,
        length, config.interval, config.processes, row.runs, row.hits, percent(row.hits, row.runs),
        percent(row.totalGrowing, row.runs), percent(row.totalUnknown, row.runs),
        percent(static_cast<double>(row.processesUnknown), static_cast<double>(row.processSeries)));
    // These two cells match the two extra columns that printHeader gives the leak table, so both
    // must change together.
    if (isLeak(family)) {
        char leak[32];
        char total[32];
        medianName(leak, sizeof leak, row.leakTimes);
        medianName(total, sizeof total, row.totalTimes);
        std::printf(" | %s | %s", leak, total);
    }
    std::printf(" |\n");
    // A row can take long to measure; flushing shows it at once even when the output goes to a
    // file or a pipe.
    std::fflush(stdout);
}

// The draws run on from one run to the next and are never reseeded here, which makes the runs
// differ from each other.
void measureRow(const Family& family, const RunConfig& config, int runs, Draws& draws,
                BenchRecording& recording) {
    Row row;
    row.runs = runs;
    for (int r = 0; r < runs; ++r) {
        const RunOutcome o = runOnce(family, config, draws, recording);
        // The flags are added as 0 or 1. For a family without a leak, anyGrowing includes the
        // total's verdict, so the false-call count is never below totalGrowing.
        row.hits += isLeak(family) ? o.leakGrowing : o.anyGrowing;
        row.totalGrowing += o.totalGrowing;
        row.totalUnknown += o.totalUnknown;
        row.processSeries += o.processSeries;
        row.processesUnknown += o.processesUnknown;
        // A negative time means that no look during the run read growing. The times come from
        // those looks and the hits from the verdict at the end, so a run can add a time without
        // adding a hit, or the reverse.
        if (o.leakFoundAt >= 0) {
            row.leakTimes.push_back(o.leakFoundAt);
        }
        if (o.totalFoundAt >= 0) {
            row.totalTimes.push_back(o.totalFoundAt);
        }
    }
    printRow(family, config, row);
}

void printHeader(bool leak) {
    // The leak header starts with a blank line to part its table from the one before.
    if (leak) {
        std::printf(
            "\n| family | run | interval | processes | runs | found | rate | total growing | "
            "total unknown | processes unknown | found after (median) | total growing after "
            "(median) |\n|---|---|---|---|---|---|---|---|---|---|---|---|\n");
    } else {
        std::printf(
            "| family | run | interval | processes | runs | runs with a false call | rate | total "
            "growing | total unknown | processes unknown |\n|---|---|---|---|---|---|---|---|---|"
            "---|\n");
    }
}

}  // namespace

// The same arguments repeat the same draws. Changing the number of runs or the family filter
// shifts the draws a later family gets, since skipped families use none, so a filtered row need
// not equal its row in the full output.
int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 200;
    const unsigned long long seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 23;
    const char* only = argc > 3 ? argv[3] : nullptr;
    Draws draws;
    draws.random.seed(seed);
    BenchRecording recording;
    // Must come before the first runOnce, which points the total's history at the buffer allocated
    // here.
    prepareBenchRecording(recording);
    std::vector<RunConfig> configs;
    // Indexed by isLeak: whether each of the two headers is out yet. This relies on the families
    // being grouped in the table, since a header is not printed again when the groups alternate.
    bool headed[2] = {false, false};
    for (const Family& family : families) {
        // A case-sensitive match on part of the name: "helper" picks families from both groups,
        // and a text found in no name prints nothing.
        if (only != nullptr && std::strstr(family.name, only) == nullptr) {
            continue;
        }
        if (!headed[isLeak(family)]) {
            headed[isLeak(family)] = true;
            printHeader(isLeak(family));
        }
        configsOf(family, configs);
        for (const RunConfig& config : configs) {
            measureRow(family, config, runs, draws, recording);
        }
    }
    return 0;
}
