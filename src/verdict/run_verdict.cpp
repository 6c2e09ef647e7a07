// The run's one judgement, kept up to date sample by sample and read by every output.
#include "verdict/run_verdict.h"

void prepareRunVerdict(RunVerdict& verdict, const GateLimits& gates) {
    verdict.gates = gates;
    verdict.totalBuckets.reset(new HistoryBucket[bucketsOfTotal]);
    // The history only borrows this storage; totalBuckets owns it and must outlive its use.
    verdict.total.history.buckets = verdict.totalBuckets.get();
    verdict.total.history.capacity = bucketsOfTotal;
    verdict.work.reset(new double[growthWorkCapacity]);
    prepareProcessTable(verdict.processes, trackedProcessCapacity, bucketsPerProcess);
    prepareTotalCells(verdict.totalCells, bucketsPerProcess);
}

void addToVerdict(RunVerdict& verdict, const FamilySample& sample, double seconds) {
    ++verdict.samples;
    // The first sample seeds the minimum, which would otherwise stay at its initial 0.
    if (verdict.samples == 1) {
        verdict.firstTotal = sample.total;
        verdict.minTotal = sample.total;
    }
    // Must come before addToSeries, which raises total.max. The strict comparison keeps the
    // earliest time of an equal peak, and the first sample counts even when its total is 0.
    if (sample.total > verdict.total.max || verdict.samples == 1) {
        verdict.maxAtSeconds = seconds;
    }
    verdict.minTotal = sample.total < verdict.minTotal ? sample.total : verdict.minTotal;
    verdict.sumOfTotals += static_cast<double>(sample.total);
    addToSeries(verdict.total, seconds, sample.total);
    // Total and processes get the same seconds, as a process counts as lasting only if its last
    // reading reaches the total's end.
    addToProcessTable(verdict.processes, sample, seconds, true);
}

void judgeRun(RunVerdict& verdict, std::size_t processEstimates) {
    // Processes go first because the total's estimate reads their stored verdicts; both use the
    // same scratch, one after the other.
    refreshProcessEstimates(verdict.processes, processEstimates, verdict.work.get(),
                            growthWorkCapacity);
    verdict.total.growth =
        estimateTotalGrowth(verdict.total.history, verdict.processes, verdict.totalCells,
                            verdict.work.get(), growthWorkCapacity);
}

GateFigures gateFiguresOf(const RunVerdict& verdict) {
    GateFigures figures;
    figures.samples = verdict.samples;
    figures.peakBytes = verdict.total.max;
    figures.peakAtSeconds = verdict.maxAtSeconds;
    // This is the estimate of the latest judgeRun, while samples and peak follow each
    // addToVerdict, so judge after the last sample for them to agree.
    figures.growth = verdict.total.growth;
    figures.growthFromSeconds = verdict.total.growth.windowStartSeconds;
    figures.growthToSeconds = verdict.total.growth.windowEndSeconds;
    return figures;
}
