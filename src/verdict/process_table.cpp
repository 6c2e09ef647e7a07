// Tracking the processes a run sees: lookup by id, per-process series, the untracked rest.
#include "verdict/process_table.h"

#include <cstring>

#include "system/system.h"
#include "text/text_escape.h"

namespace {

std::size_t hashSlot(std::uint32_t id, std::size_t size) {
    // Fibonacci hashing spreads the small, clustered ids of processes over the table.
    return static_cast<std::size_t>((id * 2654435769U) >> 8) & (size - 1);
}

std::size_t slotOf(const ProcessTable& table, std::uint32_t id) {
    std::size_t slot = hashSlot(id, table.indexSize);
    while (table.index[slot] != 0 && table.indexIds[slot] != id) {
        slot = (slot + 1) & (table.indexSize - 1);
    }
    return slot;
}

// Takes id out of the index, shifting later ids of its probe run back so none is cut off.
void removeFromIndex(ProcessTable& table, std::uint32_t id) {
    const std::size_t mask = table.indexSize - 1;
    std::size_t hole = slotOf(table, id);
    if (table.index[hole] == 0) {
        return;
    }
    for (std::size_t next = (hole + 1) & mask; table.index[next] != 0; next = (next + 1) & mask) {
        const std::size_t home = hashSlot(table.indexIds[next], table.indexSize);
        // It stays when its home lies cyclically after the hole and up to its own place.
        const bool stays =
            hole <= next ? (hole < home && home <= next) : (hole < home || home <= next);
        if (!stays) {
            table.index[hole] = table.index[next];
            table.indexIds[hole] = table.indexIds[next];
            hole = next;
        }
    }
    table.index[hole] = 0;
}

// A tracked process absent from the previous sample and this one so far, the one gone longest;
// SIZE_MAX when every tracked process is still running.
std::size_t endedEntry(const ProcessTable& table) {
    std::size_t found = SIZE_MAX;
    for (std::size_t i = 0; i < table.count; ++i) {
        const std::uint64_t last = table.entries[i].lastSample;
        if (last + 1 < table.sampleNumber &&
            (found == SIZE_MAX || last < table.entries[found].lastSample)) {
            found = i;
        }
    }
    return found;
}

// The entry of id, or SIZE_MAX when it is not tracked and no entry can be had for it.
std::size_t findOrAdd(ProcessTable& table, std::uint32_t id) {
    const std::size_t slot = slotOf(table, id);
    if (table.index[slot] != 0) {
        return table.index[slot] - 1;
    }
    std::size_t entry = table.count;
    if (table.count == table.capacity) {
        // Full: the record of a process that has ended makes room for this one.
        entry = endedEntry(table);
        if (entry == SIZE_MAX) {
            return SIZE_MAX;
        }
        removeFromIndex(table, table.entries[entry].id);
        ++table.dropped;
    } else {
        ++table.count;
    }
    const std::size_t freeSlot = slotOf(table, id);
    table.index[freeSlot] = static_cast<std::uint32_t>(entry + 1);
    table.indexIds[freeSlot] = id;
    TrackedProcess& process = table.entries[entry];
    process.id = id;
    process.name[0] = '\0';
    process.stats = SeriesStats{};
    process.unreadableSamples = 0;
    process.unreadable = 0;
    process.unreadableError = 0;
    process.stats.history.buckets = table.buckets.get() + entry * table.bucketsPerSeries;
    process.stats.history.capacity = table.bucketsPerSeries;
    return entry;
}

// Keeps name, cut to the storage at a character boundary.
void copyName(char* into, const char* name) {
    const std::size_t size = std::strlen(name);
    std::size_t kept = 0;
    while (kept < size) {
        const std::size_t length = validUtf8Length(name + kept, size - kept);
        const std::size_t step = length == 0 ? 1 : length;
        if (kept + step >= processNameCapacity) {
            break;
        }
        kept += step;
    }
    std::memcpy(into, name, kept);
    into[kept] = '\0';
}

}  // namespace

const char* trackedNameOf(const ProcessTable& table, std::size_t index) {
    if (index >= table.sampleEntryCapacity || table.sampleEntries[index] == noEntry) {
        return nullptr;
    }
    return table.entries[table.sampleEntries[index]].name;
}

void prepareProcessTable(ProcessTable& table, std::size_t capacity, std::size_t bucketsPerSeries,
                         std::size_t sampleCapacity) {
    table.sampleEntries.reset(new std::uint32_t[sampleCapacity]);
    table.sampleEntryCapacity = sampleCapacity;
    table.entries.reset(new TrackedProcess[capacity]);
    table.capacity = capacity;
    table.count = 0;
    table.bucketsPerSeries = bucketsPerSeries;
    table.buckets.reset(new HistoryBucket[(capacity + 1) * bucketsPerSeries]);
    table.indexSize = 1;
    while (table.indexSize < capacity * 4) {
        table.indexSize *= 2;
    }
    table.index.reset(new std::uint32_t[table.indexSize]());
    table.indexIds.reset(new std::uint32_t[table.indexSize]());
    table.other = SeriesStats{};
    table.sampleNumber = 0;
    table.dropped = 0;
    table.other.history.buckets = table.buckets.get() + capacity * bucketsPerSeries;
    table.other.history.capacity = bucketsPerSeries;
}

void addToSeries(SeriesStats& stats, double seconds, std::uint64_t value) {
    if (!stats.seen) {
        stats.seen = true;
        stats.firstSeenSeconds = seconds;
    }
    stats.lastSeenSeconds = seconds;
    stats.last = value;
    stats.max = value > stats.max ? value : stats.max;
    addToHistory(stats.history, seconds, value);
}

void addToProcessTable(ProcessTable& table, const FamilySample& sample, double seconds,
                       bool withNames) {
    ++table.sampleNumber;
    std::uint64_t untracked = sample.unlistedBytes;
    bool anyUntracked = sample.unlistedCount > 0;
    for (std::size_t i = 0; i < sample.listed; ++i) {
        const CountedProcess& counted = sample.processes[i];
        const std::size_t entry = findOrAdd(table, counted.id);
        if (i < table.sampleEntryCapacity) {
            table.sampleEntries[i] =
                entry == SIZE_MAX || !withNames ? noEntry : static_cast<std::uint32_t>(entry);
        }
        if (entry == SIZE_MAX) {
            untracked += counted.privateBytes;
            anyUntracked = true;
            continue;
        }
        TrackedProcess& process = table.entries[entry];
        process.lastSample = table.sampleNumber;
        if (withNames) {
            const char* name = counted.name != nullptr ? counted.name : "";
            if (std::strncmp(process.name, name, processNameCapacity) != 0) {
                copyName(process.name, name);
            }
        }
        process.unreadable = counted.unreadable;
        if (counted.unreadable != 0) {
            ++process.unreadableSamples;  // no reading: its series is left as it was
            process.unreadableError = counted.unreadable;
            continue;
        }
        addToSeries(process.stats, seconds, counted.privateBytes);
    }
    if (anyUntracked) {
        ++table.untrackedSightings;
        addToSeries(table.other, seconds, untracked);
    }
}

std::size_t processSeriesIn(const ProcessTable& table) {
    return table.count + (table.other.seen ? 1 : 0);
}

void refreshProcessEstimates(ProcessTable& table, std::size_t count, double* work,
                             std::size_t workCapacity) {
    // The "other" series takes the turn after the last tracked process.
    const std::size_t series = table.count + 1;
    if (count > series) {
        count = series;
    }
    for (std::size_t done = 0; done < count; ++done) {
        if (table.nextEstimate >= series) {
            table.nextEstimate = 0;
        }
        SeriesStats& stats = table.nextEstimate < table.count
                                 ? table.entries[table.nextEstimate].stats
                                 : table.other;
        GrowthJudging judging;
        judging.falseCallShare = processFalseCallShare(processSeriesIn(table));
        stats.growth =
            estimateGrowth(stats.history.buckets, stats.history.count, judging, work, workCapacity);
        ++table.nextEstimate;
    }
}
