// One sample of the target's family: which processes it counted, with their private bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "monitor/descendants.h"
#include "settings/settings.h"
#include "system/system.h"

struct CountedProcess {
    std::uint32_t id;
    std::uint32_t parentId;
    std::uint64_t privateBytes;
    // The process's short name as UTF-8, kept in the sample's own text until the next sample;
    // "" when the sample takes no names or the name is unknown.
    const char* name;
};

// Storage for a sample, allocated once before the first sample and reused by every sample.
struct FamilySample {
    std::uint32_t targetId = 0;
    std::uint64_t total = 0;
    // Processes counted with a non-zero reading; the first `capacity` of them are listed, the rest
    // are only summed and counted.
    std::uint32_t processCount = 0;
    std::unique_ptr<CountedProcess[]> processes;
    std::size_t capacity = 0;
    std::size_t listed = 0;
    // Whether the listed processes' names are taken, and the text that holds them.
    bool withNames = false;
    std::unique_ptr<char[]> nameText;
    std::size_t nameTextCapacity = 0;
    std::uint64_t unlistedBytes = 0;
    std::uint32_t unlistedCount = 0;
    // The walk's (id, parent id) pairs and the descent's queue, for ChildScope::all only. A walk
    // that finds more processes than the links hold loses the rest (counted in droppedLinks).
    std::unique_ptr<ProcessLink[]> links;
    std::unique_ptr<std::uint32_t[]> queue;
    std::size_t linkCapacity = 0;
    std::size_t linkCount = 0;
    std::uint64_t droppedLinks = 0;
};

// Processes listed per sample; beyond this a sample's processes are summed and counted only.
inline constexpr std::size_t listedProcessCapacity = 4096;
// Processes a whole-tree walk may report (the whole machine when the walk scans every process).
inline constexpr std::size_t walkLinkCapacity = 65536;

// Room for the names of a sample's listed processes, per process: a name that no longer fits in
// the sample's text reads "".
inline constexpr std::size_t nameTextPerProcess = 64;

// Allocates the storage for the given scope. The pages are not touched here, so capacity that no
// sample uses costs no resident memory.
void prepareFamilySample(FamilySample& sample, ChildScope scope, std::size_t capacity,
                         std::size_t linkCapacity);

// Has every later sample take the listed processes' names: allocates their text (after
// prepareFamilySample). Only the recordings need names, so a run without them takes none.
void prepareSampleNames(FamilySample& sample);

// Whether a process that a walk found is the target or one of its direct children.
bool isCounted(std::uint32_t id, std::uint32_t parentId, std::uint32_t targetId);

// Empties sample for a walk of targetId's family.
void startSample(FamilySample& sample, std::uint32_t targetId);

// A walk's visitor (context: a started FamilySample) that reads and adds the target and its
// direct children; for the tests and the benchmark that run a walk of their own.
void addIfDirect(void* context, std::uint32_t id, std::uint32_t parentId);

// Takes one sample: walks the processes, chooses the family by scope, reads each one's private
// bytes, and their names when sample.withNames. Allocates nothing. A null handle gives an empty
// sample.
void sampleFamily(ProcessHandle process, ChildScope scope, FamilySample& sample);
