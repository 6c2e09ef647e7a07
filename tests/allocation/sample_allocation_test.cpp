// Tests that a warm sample allocates nothing, on the children-list walk and on the scan.
// The samples run over a real target with children; the counter behind the check is tested too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "allocation/counting_allocator.h"
#include "allocation/live_family.h"
#include "command_line/file_checks.h"
#include "monitor/family_sample.h"
#include "system/linux/family_walk.h"
#include "system/linux/sampling.h"
#include "system/system.h"
#include "outputs/output_table.h"
#include "outputs/recorder.h"

namespace {

constexpr int samples = 500;
constexpr int warmUpSamples = 10;

// Where pointers escape to, so that the compiler keeps the allocations the counter must see.
void* volatile sink = nullptr;

// Storage for the samples, taken at the first sample (a warm-up one, before any is counted).
FamilySample& sampleStorage() {
    static FamilySample sample;
    if (sample.capacity == 0) {
        prepareFamilySample(sample, ChildScope::direct, listedProcessCapacity, 0);
    }
    return sample;
}

// One direct sample as the loop takes it, but over the full scan.
std::uint64_t scanSample(FamilySample& sample, ProcessId targetId) {
    startSample(sample, targetId);
    scanProcesses(systemProcView(), targetId, currentProcessId(), addIfDirect, &sample, nullptr,
                  false);
    return sample.total;
}

// One direct sample as the loop takes it.
std::uint64_t directSample(FamilySample& sample, ProcessHandle process) {
    sampleFamily(process, ChildScope::direct, sample);
    return sample.total;
}

TEST(CountingAllocator, SeesOperatorNewMallocAndLibraryAllocations) {
    const std::uint64_t before = allocationCount();
    int* object = new int(7);
    sink = object;
    delete object;
    sink = std::malloc(24);
    std::free(sink);
    sink = strdup("allocated inside the C library");
    std::free(sink);
    EXPECT_EQ(allocationCount() - before, 3U);
}

TEST_F(LiveFamily, ChildrenListSampleAllocatesNothing) {
    for (int i = 0; i < warmUpSamples; ++i) {
        directSample(sampleStorage(), launched.process);
    }
    std::uint64_t smallest = UINT64_MAX;
    bool alwaysListed = true;
    const std::uint64_t before = allocationCount();
    for (int i = 0; i < samples; ++i) {
        smallest = std::min(smallest, directSample(sampleStorage(), launched.process));
        alwaysListed = alwaysListed && lastWalkUsedChildrenLists(systemProcView());
    }
    const std::uint64_t allocated = allocationCount() - before;

    EXPECT_EQ(allocated, 0U) << "allocations over " << samples << " samples";
    EXPECT_TRUE(alwaysListed) << "the samples fell back to the scan";
    // Every sample counted more than the target alone: its children were found and read.
    EXPECT_GT(smallest, privateBytesOf(launched.id));
}

TEST_F(LiveFamily, AttachedSampleAllocatesNothing) {
    // The same family watched as a process the tool did not start: each sample also asks the
    // process's pidfd whether it has ended.
    LaunchedProcess attached;
    ASSERT_EQ(attachProcess(launched.id, &attached), 0);
    for (int i = 0; i < warmUpSamples; ++i) {
        directSample(sampleStorage(), attached.process);
    }
    std::uint64_t smallest = UINT64_MAX;
    const std::uint64_t before = allocationCount();
    for (int i = 0; i < samples; ++i) {
        smallest = std::min(smallest, directSample(sampleStorage(), attached.process));
    }
    const std::uint64_t allocated = allocationCount() - before;
    closeProcess(attached);

    EXPECT_EQ(allocated, 0U) << "allocations over " << samples << " samples";
    EXPECT_GT(smallest, privateBytesOf(launched.id));
}

TEST_F(LiveFamily, ScanSampleAllocatesNothing) {
    for (int i = 0; i < warmUpSamples; ++i) {
        scanSample(sampleStorage(), launched.id);
    }
    std::uint64_t smallest = UINT64_MAX;
    const std::uint64_t before = allocationCount();
    for (int i = 0; i < samples; ++i) {
        smallest = std::min(smallest, scanSample(sampleStorage(), launched.id));
    }
    const std::uint64_t allocated = allocationCount() - before;

    EXPECT_EQ(allocated, 0U) << "allocations over " << samples << " samples";
    EXPECT_FALSE(lastWalkUsedChildrenLists(systemProcView()));
    EXPECT_GT(smallest, privateBytesOf(launched.id));
}

// Every recorder on, and both gates, over the whole tree: the sample, its rows, the summary and
// the --prometheus file replaced, the estimates refreshed. Only the start of the recording may
// allocate.
TEST_F(LiveFamily, SampleWithEveryRecorderAllocatesNothing) {
    std::string folder = testing::TempDir() + "quorvel-allocation-XXXXXX";
    ASSERT_NE(mkdtemp(folder.data()), nullptr);
    const std::string base(folder);
    const std::string paths[] = {base + "/t.csv", base + "/p.csv", base + "/s.json",
                                 base + "/r.svg", base + "/q.prom"};
    RunSettings settings;
    settings.children = ChildScope::all;
    settings.intervalSeconds = 1;
    char commandLine[] = "sh -c 'sleep 600 & sleep 600 & sleep 600 & wait'";
    settings.commandText = commandLine;
    char labels[] = "env=ci,host=runner-7";
    settings.labels = labels;
    settings.gates = GateLimits{true, 1, true, 0};
    // Every output of the table, each to its own file.
    ASSERT_EQ(outputTypeCount, 5U) << "a new output needs its path here";
    const char* const options[] = {"--csv", "--process-csv", "--summary", "--plot",
                                   "--prometheus"};
    for (int i = 0; i < 5; ++i) {
        settings.outputPaths[findOutputType(options[i]) - outputTypes] = paths[i].c_str();
    }
    RecordingFiles files;
    ASSERT_EQ(openRecordingFiles(settings, files), S_OK);

    FamilySample sample;
    prepareFamilySample(sample, ChildScope::all, listedProcessCapacity, walkLinkCapacity);
    if (recordsProcessNames(settings)) {
        prepareSampleNames(sample);
    }
    Recording recording;
    startRecording(recording, settings, files, launched.id);
    // As the loop does: each sample stamped once, then handed to the recordings.
    const auto sampleAndRecord = [&] {
        sampleFamily(launched.process, ChildScope::all, sample);
        recordSample(recording, StampedSample{&sample, clockMilliseconds(), calendarMilliseconds()});
    };
    for (int i = 0; i < warmUpSamples; ++i) {
        sampleAndRecord();
    }
    std::uint32_t fewest = UINT32_MAX;
    const std::uint64_t before = allocationCount();
    for (int i = 0; i < samples; ++i) {
        sampleAndRecord();
        fewest = std::min(fewest, sample.processCount);
    }
    const std::uint64_t allocated = allocationCount() - before;
    finishRecording(recording);
    closeRecordingFiles(files);

    EXPECT_EQ(allocated, 0U) << "allocations over " << samples << " samples";
    EXPECT_EQ(fewest, 1U + childCount) << "every sample counted the target and its children";
    EXPECT_EQ(recording.verdict.samples, static_cast<std::uint64_t>(warmUpSamples + samples));
    // The --prometheus file was written to the end, with the program's name and the labels.
    std::ifstream prom(paths[4]);
    const std::string text((std::istreambuf_iterator<char>(prom)),
                           std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\nquorvel_samples_total{target=\"sh\",env=\"ci\",host=\"runner-7\"} " +
                        std::to_string(warmUpSamples + samples) + "\n"),
              std::string::npos)
        << text;
    for (const std::string& path : paths) {
        unlink(path.c_str());
    }
    rmdir(folder.c_str());
}

// The gates with no file: the recording keeps the total's figures, and neither a sample nor the
// end of the run (the final estimate, the judgement, the trip lines) allocates.
TEST_F(LiveFamily, GatesAloneAllocateNothingPerSampleNorAtTheEnd) {
    RunSettings settings;
    settings.intervalSeconds = 1;
    settings.gates = GateLimits{true, 1, true, 0};
    FamilySample sample;
    prepareFamilySample(sample, ChildScope::direct, listedProcessCapacity, walkLinkCapacity);
    Recording recording;
    RecordingFiles files;
    startRecording(recording, settings, files, launched.id);
    ASSERT_TRUE(recording.active) << "a gate alone keeps the recording";
    const std::uint64_t before = allocationCount();
    for (int i = 0; i < samples; ++i) {
        sampleFamily(launched.process, ChildScope::direct, sample);
        recordSample(recording, StampedSample{&sample, clockMilliseconds(), calendarMilliseconds()});
    }
    finishRecording(recording);
    const GateFigures figures = gateFiguresOf(recording.verdict);
    const GateOutcome outcome = judgeGates(recording.verdict.gates, figures);
    char text[1024];
    TextBuffer lines{text, sizeof text, 0, false};
    appendTripLines(lines, recording.verdict.gates, figures, outcome);
    const std::uint64_t allocated = allocationCount() - before;

    EXPECT_EQ(allocated, 0U) << "allocations over " << samples << " samples and the end";
    EXPECT_TRUE(outcome.totalTripped) << "every total is above 1 byte";
    EXPECT_EQ(figures.samples, static_cast<std::uint64_t>(samples));
    EXPECT_GT(lines.size, 0U);
}

}  // namespace
