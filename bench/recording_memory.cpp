// Peak memory of the recordings over a long run: 1,000,000 synthetic samples of a family of 300
// processes that keeps changing, fed to every recorder, with an OS layer of its own that counts
// what would be written instead of writing it. Prints the peak RSS and the time taken.
//
//   quorvel_recording_memory [samples] [processes] [replaced per sample]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/resource.h>

#include "monitor/family_sample.h"
#include "system/system.h"
#include "command_line/file_checks.h"
#include "outputs/recorder.h"

namespace {

struct Simulation {
    std::int64_t clock = 0;  // advanced one interval per sample
    std::uint64_t bytesWritten = 0;
    std::uint64_t bytesReplaced = 0;
    std::uint64_t replacements = 0;
    char name[32] = {};
};

Simulation& simulation() {
    static Simulation state;
    return state;
}

long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

// The OS layer of the simulation: a clock that the loop moves, names made up from ids, and files
// that only count their bytes.
std::int32_t startProcess(ArgChar*, LaunchedProcess*) { return 1; }
void closeProcess(const LaunchedProcess&) {}
ProcessId processIdOf(ProcessHandle process) { return static_cast<ProcessId>(process); }
ProcessId currentProcessId() { return 1; }
bool walkProcesses(ProcessId, ChildScope, ProcessVisitor, void*) { return true; }
const char* processNameOf(ProcessId id) {
    std::snprintf(simulation().name, sizeof simulation().name, "worker-%u", id % 1000U);
    return simulation().name;
}
std::int32_t attachProcess(ProcessId, LaunchedProcess*) { return 1; }
std::uint64_t privateBytesOf(ProcessId, std::int32_t* unreadable) {
    if (unreadable != nullptr) {
        *unreadable = 0;
    }
    return 0;
}
void pauseMilliseconds(std::uint64_t) {}
std::int64_t clockSeconds() { return simulation().clock / 1000; }
std::int64_t clockMilliseconds() { return simulation().clock; }
std::int64_t calendarMilliseconds() { return 1796769667123 + simulation().clock; }
std::int32_t openRows(const ArgChar*, WrittenFile* file) {
    file->handle = 1;
    return 0;
}
std::int32_t emptyRows(WrittenFile&) { return 0; }
std::int32_t writeRows(WrittenFile&, const char*, std::size_t size) {
    simulation().bytesWritten += size;
    return 0;
}
std::int32_t openReplaced(const ArgChar*, WrittenFile* file) {
    file->handle = 1;
    return 0;
}
std::int32_t replaceWhole(const WrittenFile&, const char*, std::size_t size) {
    simulation().bytesReplaced += size;
    ++simulation().replacements;
    return 0;
}
bool sameWrittenFile(const WrittenFile&, const WrittenFile&) { return false; }
bool isStandardOutput(const WrittenFile&) { return false; }
void closeWritten(WrittenFile& file) { file.handle = 0; }
// The simulation replays nothing: there is no file to read.
std::int32_t openFileForReading(const ArgChar*, FileHandle*) { return 2; }
std::int64_t readFileChunk(FileHandle, char*, std::size_t) { return -1; }
void closeReadFile(FileHandle) {}
bool isFileRead(const WrittenFile&, FileHandle) { return false; }
void writeOutput(const char*, std::size_t) {}
void writeArgument(const ArgChar*) {}

int main(int argc, char** argv) {
    const long samples = argc > 1 ? std::atol(argv[1]) : 1000000;
    const auto processes = static_cast<std::uint32_t>(argc > 2 ? std::atol(argv[2]) : 300);
    const auto replaced = static_cast<std::uint32_t>(argc > 3 ? std::atol(argv[3]) : 3);
    const long before = peakKilobytes();

    RunSettings settings;
    settings.intervalSeconds = 1;
    settings.children = ChildScope::all;
    char commandLine[] = "browser --new-window";
    settings.commandText = commandLine;
    char paths[4][8] = {"t.csv", "p.csv", "s.json", "r.svg"};
    for (int i = 0; i < 4; ++i) {
        settings.outputPaths[i] = paths[i];  // --csv, --process-csv, --summary, --plot
    }
    RecordingFiles files;
    openRecordingFiles(settings, files);

    FamilySample sample;
    prepareFamilySample(sample, ChildScope::all, listedProcessCapacity, walkLinkCapacity);
    prepareSampleNames(sample);
    Recording recording;
    startRecording(recording, settings, files, 1000);

    // The family: processes ids first..first+processes-1; each sample the oldest `replaced` end
    // and as many new ones start, so ids keep coming. Each grows slowly and wobbles.
    std::uint32_t first = 1000;
    const auto start = std::chrono::steady_clock::now();
    for (long n = 0; n < samples; ++n) {
        sample.targetId = 1000;
        sample.total = 0;
        sample.listed = 0;
        for (std::uint32_t i = 0; i < processes; ++i) {
            const std::uint32_t id = first + i;
            const std::uint64_t bytes = (8U << 20) + (static_cast<std::uint64_t>(id) * 4096U) % (64U << 20) +
                                        static_cast<std::uint64_t>(n % 97) * 1024U;
            // Names made up from ids, kept in the sample's own text as the sampler keeps them.
            char* name = sample.nameText.get() + i * nameTextPerProcess;
            std::snprintf(name, nameTextPerProcess, "%s", processNameOf(id));
            sample.processes[sample.listed++] =
                CountedProcess{id, i == 0 ? 1U : 1000U, bytes, name};
            sample.total += bytes;
        }
        sample.processCount = processes;
        recordSample(recording,
                     StampedSample{&sample, clockMilliseconds(), calendarMilliseconds()});
        first += replaced;
        simulation().clock += 1000;
    }
    finishRecording(recording);
    closeRecordingFiles(files);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

    std::printf("samples: %ld\nprocesses per sample: %u, replaced per sample: %u, distinct: %lu\n",
                samples, processes, replaced,
                static_cast<unsigned long>(processes) + static_cast<unsigned long>(samples) * replaced);
    std::printf("tracked: %zu (limit %zu), other series: %s\n", recording.verdict.processes.count,
                trackedProcessCapacity, recording.verdict.processes.other.seen ? "yes" : "no");
    std::printf("rows written: %.1f GB, summaries replaced: %llu (%.1f GB)\n",
                static_cast<double>(simulation().bytesWritten) / 1e9,
                static_cast<unsigned long long>(simulation().replacements),
                static_cast<double>(simulation().bytesReplaced) / 1e9);
    std::printf("peak RSS: %ld KiB at start, %ld KiB at the end (%.2f MiB)\n", before,
                peakKilobytes(), static_cast<double>(peakKilobytes()) / 1024);
    std::printf("time: %.1f s, %.1f us per sample\n", seconds, seconds * 1e6 / static_cast<double>(samples));
    return 0;
}
