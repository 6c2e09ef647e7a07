// One synthetic run of the verdict benchmark, fed through the recorder's own path: a family's
// sample per interval, the total's history, the process table, and at the end the verdicts that
// finishing a recording reaches.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "monitor/family_sample.h"
#include "verdict/process_table.h"
#include "verdict/total_growth.h"
#include "verdict_shapes.h"

struct RunConfig {
    double runSeconds;
    double interval;
    std::size_t processes;  // the lasting ones; a family's company comes on top
};

struct RunOutcome {
    bool anyGrowing = false;  // the total or any process
    bool totalGrowing = false;
    bool totalUnknown = false;
    bool leakGrowing = false;  // the first process, the one that leaks in a leak's run
    std::size_t processSeries = 0;
    std::size_t processesUnknown = 0;
    double leakFoundAt = -1;   // when the leaking process first read growing, of 60 looks
    double totalFoundAt = -1;  // the same for the total
};

// What a recording holds for the verdicts, allocated once and used by every run.
struct BenchRecording {
    FamilySample sample;
    std::unique_ptr<HistoryBucket[]> totalBuckets;
    SeriesStats total;
    ProcessTable table;
    TotalCells cells;
    std::unique_ptr<double[]> work;
    std::vector<Member> members;
};

void prepareBenchRecording(BenchRecording& recording);

RunOutcome runOnce(const Family& family, const RunConfig& config, Draws& draws,
                   BenchRecording& recording);
