// Google Benchmark of one sample's CPU time, heap allocations and opens, on both walks, next to
// the minimal sampler (bench/minimal_sampler.c) on the same family: a direct sample on the
// children-list walk for targets with 1 to 1,000 direct children or 1,000 threads, the same sum
// over the full /proc scan; one process's file reads are measured too.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/syscall.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "allocation/counting_allocator.h"
#include "monitor/family_sample.h"
#include "system/linux/family_walk.h"
#include "system/linux/proc/proc_reads.h"
#include "system/linux/sampling.h"
#include "system/system.h"
#include "command_line/file_checks.h"
#include "outputs/recorder.h"
#include "minimal_sampler.h"

// Files opened, counted by standing in for the C library's open and openat (the tool's calls
// bind to these in this program).
namespace {
std::uint64_t opens = 0;
int openBySyscall(int directory, const char* path, int flags, va_list rest) {
    ++opens;
    const mode_t mode = (flags & O_CREAT) != 0 ? va_arg(rest, mode_t) : 0;
    return static_cast<int>(syscall(SYS_openat, directory, path, flags, mode));
}
}  // namespace

extern "C" int openat(int directory, const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int fd = openBySyscall(directory, path, flags, rest);
    va_end(rest);
    return fd;
}

extern "C" int open(const char* path, int flags, ...) {
    va_list rest;
    va_start(rest, flags);
    const int fd = openBySyscall(AT_FDCWD, path, flags, rest);
    va_end(rest);
    return fd;
}

namespace {

const int scanChildCounts[] = {1, 10, 50, 300};
// Family shapes of the children-list walk and the minimal sampler: direct children, threads.
const int listShapes[][2] = {{1, 0}, {10, 0}, {50, 0}, {300, 0}, {1000, 0}, {10, 1000}};

// The family helper sits next to this program in the build tree.
std::string familyProgram() {
    char path[4096];
    const ssize_t size = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string text(path, size > 0 ? static_cast<std::size_t>(size) : 0U);
    return text.substr(0, text.rfind('/') + 1) + "quorvel_bench_family";
}

std::size_t countIds(const char* path) {
    char text[65536];
    const long size = readWholeFile(path, text, sizeof text);
    std::size_t count = 0;
    if (size > 0) {
        parseIdList(text, static_cast<std::size_t>(size),
                    [](void* context, ProcessId) { ++*static_cast<std::size_t*>(context); },
                    &count);
    }
    return count;
}

// Counts the numeric entries of a folder.
void scanTasks(const char* path, std::size_t* count) {
    const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        listNumericEntries(fd, [](void* context, ProcessId) { ++*static_cast<std::size_t*>(context); },
                           count);
        close(fd);
    }
}

std::size_t processesOnMachine() {
    std::size_t count = 0;
    // Counted with the scan itself: every process it visits.
    scanProcesses(systemProcView(), 0, 0,
                  [](void* context, ProcessId, ProcessId) { ++*static_cast<std::size_t*>(context); },
                  &count, nullptr, false);
    return count;
}

// The one target alive at a time, launched as the tool launches it; a benchmark that wants
// another number of children ends it first, so that it adds nothing to the other processes.
struct Family {
    int children = 0;
    int threads = 0;
    LaunchedProcess launched;
};
Family family;

void endFamily() {
    if (family.launched.id == 0) {
        return;
    }
    kill(static_cast<pid_t>(family.launched.id), SIGKILL);
    waitpid(static_cast<pid_t>(family.launched.id), nullptr, 0);
    // Its children end with it and pass to this process, a subreaper, to be reaped.
    while (waitpid(-1, nullptr, 0) > 0) {
    }
    family = Family{};
}

const LaunchedProcess& familyWith(int children, int threads = 0) {
    if (family.launched.id != 0 && family.children == children && family.threads == threads) {
        return family.launched;
    }
    endFamily();
    std::string commandLine = "'" + familyProgram() + "' " + std::to_string(children) + " 256 " +
                              std::to_string(threads);
    if (startProcess(commandLine.data(), &family.launched) != 0) {
        (void)std::fprintf(stderr, "cannot start %s\n", commandLine.c_str());
        std::exit(1);
    }
    family.children = children;
    family.threads = threads;
    const std::string list = "/proc/" + std::to_string(family.launched.id) + "/task/" +
                             std::to_string(family.launched.id) + "/children";
    for (int attempt = 0; attempt < 2000; ++attempt) {
        if (countIds(list.c_str()) == static_cast<std::size_t>(children)) {
            break;
        }
        usleep(5000);
    }
    const std::string tasks = "/proc/" + std::to_string(family.launched.id) + "/task";
    for (int attempt = 0; attempt < 2000; ++attempt) {
        std::size_t listed = 0;
        scanTasks(tasks.c_str(), &listed);
        if (listed == static_cast<std::size_t>(threads) + 1) {
            break;
        }
        usleep(5000);
    }
    return family.launched;
}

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

void reportCommon(benchmark::State& state, std::uint64_t allocations, std::uint64_t total,
                  bool listed, bool wantListed) {
    const auto samples = static_cast<double>(state.iterations());
    state.counters["allocs_per_sample"] = static_cast<double>(allocations) / samples;
    state.counters["total_bytes"] = static_cast<double>(total);
    state.counters["processes"] = static_cast<double>(processesOnMachine());
    if (listed != wantListed) {
        state.SkipWithError(wantListed ? "the walk fell back to the scan" : "the scan did not run");
    }
}

void sampleOverChildrenLists(benchmark::State& state) {
    const LaunchedProcess& target =
        familyWith(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::uint64_t total = directSample(sampleStorage(), target.process);
    bool listed = true;
    std::uint64_t allocations = 0;
    const std::uint64_t opensBefore = opens;
    for (auto _ : state) {
        const std::uint64_t before = allocationCount();
        total = directSample(sampleStorage(), target.process);
        allocations += allocationCount() - before;
        listed = listed && lastWalkUsedChildrenLists(systemProcView());
        benchmark::DoNotOptimize(total);
    }
    state.counters["opens_per_sample"] =
        static_cast<double>(opens - opensBefore) / static_cast<double>(state.iterations());
    reportCommon(state, allocations, total, listed, true);
}

// The limit: the minimal sampler on the same family, its files opened before the timing.
void sampleMinimally(benchmark::State& state) {
    const LaunchedProcess& target =
        familyWith(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    static MinimalSampler sampler;
    minimalOpen(&sampler, static_cast<pid_t>(target.id));
    std::uint64_t total = minimalSample(&sampler);
    const std::uint64_t opensBefore = opens;
    for (auto _ : state) {
        total = minimalSample(&sampler);
        benchmark::DoNotOptimize(total);
    }
    state.counters["opens_per_sample"] =
        static_cast<double>(opens - opensBefore) / static_cast<double>(state.iterations());
    state.counters["total_bytes"] = static_cast<double>(total);
    state.counters["processes"] = static_cast<double>(processesOnMachine());
    minimalClose(&sampler);
}

void sampleOverScan(benchmark::State& state) {
    const LaunchedProcess& target = familyWith(static_cast<int>(state.range(0)));
    std::uint64_t total = scanSample(sampleStorage(), target.id);
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = allocationCount();
        total = scanSample(sampleStorage(), target.id);
        allocations += allocationCount() - before;
        benchmark::DoNotOptimize(total);
    }
    reportCommon(state, allocations, total, lastWalkUsedChildrenLists(systemProcView()), false);
}

// The sample as the tool's loop takes it (the walk, the choice of processes, their readings),
// alone or followed by every recorder: a CSV row, the process rows, the summary replaced, the
// growth estimates, the picture's schedule. Files go to a temporary folder.
// recorders: which files, one bit each: CSV, process CSV, summary, picture.
void sampleWithRecorders(benchmark::State& state, unsigned recorders) {
    const LaunchedProcess& target = familyWith(static_cast<int>(state.range(0)));
    char folder[] = "quorvel-bench-XXXXXX";
    if (recorders != 0 && mkdtemp(folder) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string base = std::string(folder) + "/";
    const std::string paths[] = {base + "t.csv", base + "p.csv", base + "s.json", base + "r.svg"};
    RunSettings settings;
    settings.intervalSeconds = 1;
    char commandLine[] = "quorvel_bench_family";
    settings.commandText = commandLine;
    // --csv, --process-csv, --summary and --plot: the first four of the outputs' table.
    const ArgChar** outputPaths[] = {&settings.outputPaths[0], &settings.outputPaths[1],
                                     &settings.outputPaths[2], &settings.outputPaths[3]};
    for (int i = 0; i < 4; ++i) {
        if ((recorders & (1U << i)) != 0) {
            *outputPaths[i] = paths[i].c_str();
        }
    }
    RecordingFiles files;
    openRecordingFiles(settings, files);
    FamilySample sample;
    prepareFamilySample(sample, ChildScope::direct, listedProcessCapacity, walkLinkCapacity);
    if (recordsProcessNames(settings)) {
        prepareSampleNames(sample);
    }
    Recording recording;
    startRecording(recording, settings, files, target.id);
    // As the loop does: each sample stamped once, then handed to the recordings.
    const auto sampleAndRecord = [&] {
        sampleFamily(target.process, ChildScope::direct, sample);
        recordSample(recording, StampedSample{&sample, clockMilliseconds(), calendarMilliseconds()});
    };
    // A run's first minutes: the histories hold some hundred buckets, as in a long run.
    for (int i = 0; i < 200; ++i) {
        sampleAndRecord();
    }
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const std::uint64_t before = allocationCount();
        sampleAndRecord();
        allocations += allocationCount() - before;
        benchmark::DoNotOptimize(sample.total);
    }
    finishRecording(recording);
    closeRecordingFiles(files);
    reportCommon(state, allocations, sample.total, lastWalkUsedChildrenLists(systemProcView()), true);
    if (recorders != 0) {
        for (const std::string& path : paths) {
            unlink(path.c_str());
        }
        rmdir(folder);
    }
}

// What reading one process costs, by file and by way of opening it: the sample reads status
// through a file kept open; statm is cheaper but has no swap line, so it cannot give the same
// number.
void readOneFile(benchmark::State& state, const char* name, bool keepOpen) {
    const LaunchedProcess& target = familyWith(scanChildCounts[0]);
    const std::string path = "/proc/" + std::to_string(target.id) + "/" + name;
    char text[4096];
    const int kept = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    long size = 0;
    for (auto _ : state) {
        if (keepOpen) {
            size = pread(kept, text, sizeof text, 0);
        } else {
            size = readWholeFile(path.c_str(), text, sizeof text);
        }
        benchmark::DoNotOptimize(size);
    }
    close(kept);
    if (size <= 0) {
        state.SkipWithError("the file could not be read");
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("file/status/kept_open", readOneFile, "status", true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("file/status/open_read_close", readOneFile, "status", false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("file/statm/kept_open", readOneFile, "statm", true)
        ->Unit(benchmark::kMicrosecond);
    for (const auto& shape : listShapes) {
        for (const auto& [name, run] : {std::pair{"sample/lists", sampleOverChildrenLists},
                                        std::pair{"sample/minimal", sampleMinimally}}) {
            benchmark::RegisterBenchmark(name, run)
                ->Args({shape[0], shape[1]})
                ->ArgNames({"children", "threads"})
                ->Unit(benchmark::kMicrosecond);
        }
    }
    for (const int children : scanChildCounts) {
        benchmark::RegisterBenchmark("sample/scan", sampleOverScan)
            ->Arg(children)
            ->ArgName("children")
            ->Unit(benchmark::kMicrosecond);
        // The plain sample, then each recorder alone, then all of them.
        const struct {
            const char* name;
            unsigned recorders;
        } variants[] = {{"sample/family", 0},
                        {"sample/family+csv", 1},
                        {"sample/family+process_csv", 2},
                        {"sample/family+summary", 4},
                        {"sample/family+plot", 8},
                        {"sample/family+recorders", 15}};
        for (const auto& variant : variants) {
            benchmark::RegisterBenchmark(variant.name, sampleWithRecorders, variant.recorders)
                ->Arg(children)
                ->ArgName("children")
                ->Unit(benchmark::kMicrosecond);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        endFamily();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    endFamily();
    return 0;
}
