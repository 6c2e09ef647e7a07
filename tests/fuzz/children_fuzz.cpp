// Fuzzes the reading of /proc/PID/task/TID/children lists: parseIdList on the text against a
// plain reference, and the family walk over a fixture folder whose target has the text as its
// list, for the children and for the whole tree (the walk reads lists into a 32 KiB buffer and
// falls back to the scan beyond it).
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "system/linux/family_walk.h"
#include "system/linux/proc/proc_text.h"
#include "system/linux/proc/proc_view.h"

namespace {

constexpr ProcessId selfId = 1;
constexpr ProcessId targetId = 2;
constexpr std::size_t listBuffer = 32768;
constexpr std::size_t visitedLimit = 8192;  // the walk's set of visited ids holds this many

// Every maximal run of digits is one number; those that fit in a process id are the ids.
std::vector<ProcessId> referenceIds(std::string_view text) {
    std::vector<ProcessId> ids;
    for (std::size_t i = 0; i < text.size();) {
        std::uint64_t value = 0;
        std::size_t length = 0;
        if (leadingNumber(text.substr(i), UINT32_MAX, &value, &length)) {
            ids.push_back(static_cast<ProcessId>(value));
        }
        i += length > 0 ? length : 1;
    }
    return ids;
}

void collectId(void* context, ProcessId id) {
    static_cast<std::vector<ProcessId>*>(context)->push_back(id);
}

using Visits = std::vector<std::pair<ProcessId, ProcessId>>;

void collectVisit(void* context, ProcessId id, ProcessId parentId) {
    static_cast<Visits*>(context)->emplace_back(id, parentId);
}

// The tool (1) with an empty list and the target (2) with one thread, each with a stat file for
// the scan that the walk falls back to.
FixtureFolder& fixture() {
    static FixtureFolder folder;
    static const bool made = [] {
        for (const char* folderName : {"1", "1/task", "1/task/1", "2", "2/task", "2/task/2"}) {
            folder.makeFolder(folderName);
        }
        folder.write("1/stat", "1 (quorvel) S 0 1 1 0 -1\n");
        folder.write("2/stat", "2 (target) S 1 1 1 0 -1\n");
        folder.write("1/task/1/children", "");
        return true;
    }();
    (void)made;
    return folder;
}

// A view of the fixture folder, opened once; large, so on the heap for the process's life. Its
// kept files see each input, as the fixture's files are rewritten in place.
ProcView& view() {
    static ProcView* const opened = [] {
        auto* made = new ProcView();
        FUZZ_CHECK(openProcView(*made, fixture().path()));
        return made;
    }();
    return *opened;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzzText(data, size);
    const std::vector<ProcessId> expected = referenceIds(text);
    {
        const std::unique_ptr<char[]> exact(new char[text.size() + 1]);
        text.copy(exact.get(), text.size());
        std::vector<ProcessId> ids;
        parseIdList(exact.get(), text.size(), collectId, &ids);
        FUZZ_CHECK(ids == expected);
    }

    // The walk visits the target, then each listed id once, as the target's child. It gives up on
    // the lists (and the scan, which finds only the two fixture processes, adds nothing new) when
    // the list fills its buffer or the visited set is full.
    Visits expectedVisits{{targetId, selfId}};
    bool expectLists = text.size() < listBuffer;
    if (expectLists) {
        std::unordered_set<ProcessId> visited{targetId, selfId};
        for (const ProcessId id : expected) {
            if (visited.size() >= visitedLimit) {
                expectLists = false;
                break;
            }
            if (visited.insert(id).second) {
                expectedVisits.emplace_back(id, targetId);
            }
        }
    }
    fixture().write("2/task/2/children", text);
    // The whole tree gives the same: the listed ids have no folders, so no lists of their own,
    // and the tool's list is empty.
    for (const ChildScope scope : {ChildScope::direct, ChildScope::all}) {
        Visits visits;
        walkFamily(view(), targetId, selfId, scope, collectVisit, &visits, nullptr);
        FUZZ_CHECK(visits == expectedVisits);
        FUZZ_CHECK(lastWalkUsedChildrenLists(view()) == expectLists);
    }
    return 0;
}
