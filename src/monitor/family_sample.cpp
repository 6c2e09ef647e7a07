// Taking one sample of the family: the walk, the choice of processes and their readings.
#include "monitor/family_sample.h"

#include "system/system.h"

namespace {

void addReading(FamilySample& sample, std::uint32_t id, std::uint32_t parentId) {
    std::int32_t unreadable = 0;
    const std::uint64_t bytes = privateBytesOf(id, &unreadable);
    if (bytes == 0) {
        // Ended or a zombie: adds nothing and is not listed. Unreadable: adds nothing either,
        // but the recordings say so.
        if (unreadable != 0) {
            ++sample.unreadableCount;
            if (sample.listed < sample.capacity) {
                sample.processes[sample.listed++] = CountedProcess{id, parentId, 0, "", unreadable};
            }
        }
        return;
    }
    sample.total += bytes;
    ++sample.processCount;
    if (sample.listed < sample.capacity) {
        sample.processes[sample.listed++] = CountedProcess{id, parentId, bytes, ""};
    } else {
        sample.unlistedBytes += bytes;
        ++sample.unlistedCount;
    }
}

void keepLink(void* context, ProcessId id, ProcessId parentId) {
    auto& sample = *static_cast<FamilySample*>(context);
    if (sample.linkCount < sample.linkCapacity) {
        sample.links[sample.linkCount++] = ProcessLink{id, parentId, 0};
    } else {
        ++sample.droppedLinks;
    }
}

void addTaken(void* context, std::uint32_t id, std::uint32_t parentId) {
    addReading(*static_cast<FamilySample*>(context), id, parentId);
}

// Copies the names of the listed processes into the sample's text, after the walk: a name the OS
// layer hands out may last only until its next name.
void takeNames(FamilySample& sample) {
    std::size_t used = 0;
    for (std::size_t i = 0; i < sample.listed; ++i) {
        const char* name = processNameOf(sample.processes[i].id);
        std::size_t length = 0;
        while (name[length] != '\0') {
            ++length;
        }
        if (length + 1 > sample.nameTextCapacity - used) {
            continue;  // stays ""
        }
        char* copy = sample.nameText.get() + used;
        for (std::size_t c = 0; c <= length; ++c) {
            copy[c] = name[c];
        }
        sample.processes[i].name = copy;
        used += length + 1;
    }
}

}  // namespace

bool isCounted(std::uint32_t id, std::uint32_t parentId, std::uint32_t targetId) {
    // Where the OS moves orphans to a new parent, its layer reports the ones that were the
    // target's as the target's still, so the rule is the same everywhere.
    return id == targetId || parentId == targetId;
}

void addIfDirect(void* context, ProcessId id, ProcessId parentId) {
    auto& sample = *static_cast<FamilySample*>(context);
    if (isCounted(id, parentId, sample.targetId)) {
        addReading(sample, id, parentId);
    }
}

void startSample(FamilySample& sample, std::uint32_t targetId) {
    sample.total = 0;
    sample.processCount = 0;
    sample.unreadableCount = 0;
    sample.listed = 0;
    sample.unlistedBytes = 0;
    sample.unlistedCount = 0;
    sample.linkCount = 0;
    sample.walkFailed = false;
    sample.targetId = targetId;
}

void prepareFamilySample(FamilySample& sample, ChildScope scope, std::size_t capacity,
                         std::size_t linkCapacity) {
    // new T[n] of these plain records leaves them uninitialised: no page is touched until used.
    sample.processes.reset(new CountedProcess[capacity]);
    sample.capacity = capacity;
    if (scope == ChildScope::all) {
        sample.links.reset(new ProcessLink[linkCapacity]);
        sample.queue.reset(new std::uint32_t[linkCapacity + 1]);
        sample.linkCapacity = linkCapacity;
    }
}

void prepareSampleNames(FamilySample& sample) {
    sample.nameText.reset(new char[sample.capacity * nameTextPerProcess]);
    sample.nameTextCapacity = sample.capacity * nameTextPerProcess;
    sample.withNames = true;
}

void sampleFamily(ProcessHandle process, ChildScope scope, FamilySample& sample) {
    startSample(sample, process != 0 ? processIdOf(process) : 0);
    if (sample.targetId == 0) {
        return;  // no process, or the layer knows that the watched one has ended
    }
    if (scope == ChildScope::all && sample.linkCapacity > 0) {
        sample.walkFailed = !walkProcesses(sample.targetId, ChildScope::all, keepLink, &sample);
        selectDescendants(sample.targetId, sample.links.get(), sample.linkCount, sample.queue.get(),
                          addTaken, &sample);
    } else {
        sample.walkFailed =
            !walkProcesses(sample.targetId, ChildScope::direct, addIfDirect, &sample);
    }
    if (sample.withNames) {
        takeNames(sample);
    }
}
