// The family walk on Windows: a Toolhelp snapshot of the system, the family taken from it, and
// the names of its processes.
#include "system/windows/later_windows.h"

#include "system/system.h"

#include <tlhelp32.h>

#include "system/windows/process_family.h"

namespace {

// The state of the last walk: the snapshot being read, the family taken from it and the names
// of its processes, in storage fixed at build time so that a sample allocates nothing.
struct WalkRecord {
    // Every member starts as zero, so that the record takes no room in the executable (.bss)
    // and no memory until it is used.
    HANDLE snapshot = nullptr;
    PROCESSENTRY32W entry{};
    ProcessFamily family;
    // The executable's file name of each taken entry, as UTF-8, at nameOffsets[index] of names.
    // names[0] stays the empty name, which names that do not fit read.
    std::uint32_t nameOffsets[ProcessFamily::capacity] = {};
    static constexpr std::size_t namesSize = std::size_t{256} * 1024;
    char names[namesSize] = {};
    std::size_t namesUsed = 0;  // after names[0]
};
WalkRecord walkRecord;

bool readSnapshot(void* context, bool first, ProcessId* id, ProcessId* parentId) {
    auto* walk = static_cast<WalkRecord*>(context);
    walk->entry.dwSize = sizeof walk->entry;
    const BOOL found = first ? Process32FirstW(walk->snapshot, &walk->entry)
                             : Process32NextW(walk->snapshot, &walk->entry);
    if (!found) {
        return false;
    }
    *id = static_cast<ProcessId>(walk->entry.th32ProcessID);
    *parentId = static_cast<ProcessId>(walk->entry.th32ParentProcessID);
    return true;
}

std::int64_t creationTimeOf(void* /*context*/, ProcessId id) {
    const HANDLE process = OpenProcess(laterWindows().queryAccess, FALSE, static_cast<DWORD>(id));
    if (process == nullptr) {
        return unknownCreationTime;
    }
    FILETIME created{};
    FILETIME exited{};
    FILETIME kernel{};
    FILETIME user{};
    const BOOL ok = GetProcessTimes(process, &created, &exited, &kernel, &user);
    CloseHandle(process);
    return ok ? fileTimeValue(created) : unknownCreationTime;
}

// Keeps the name of the entry just taken: one conversion, no system call.
void keepName(void* context, std::size_t index) {
    auto* walk = static_cast<WalkRecord*>(context);
    walk->nameOffsets[index] = 0;
    const std::size_t offset = 1 + walk->namesUsed;
    const std::size_t room = WalkRecord::namesSize - offset;
    char* const out = walk->names + offset;
    const int size = room > 1 ? WideCharToMultiByte(CP_UTF8, 0, walk->entry.szExeFile, -1, out,
                                                    static_cast<int>(room), nullptr, nullptr)
                              : 0;
    if (size > 0) {  // with its terminating NUL
        walk->nameOffsets[index] = static_cast<std::uint32_t>(offset);
        walk->namesUsed += static_cast<std::size_t>(size);
    }
}

}  // namespace

bool walkProcesses(ProcessId targetId, ChildScope scope, ProcessVisitor visit, void* context) {
    // One snapshot of the whole system, from which the family is taken and then visited (after
    // the snapshot is closed, so that a visitor's calls do not hold it).
    WalkRecord& walk = walkRecord;
    walk.namesUsed = 0;
    walk.snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (walk.snapshot == INVALID_HANDLE_VALUE) {
        walk.snapshot = nullptr;
        clearFamily(walk.family);  // no names from an earlier walk either
        // Not an ended family: the loop samples again after its pause.
        return false;
    }
    const FamilySource source{readSnapshot, creationTimeOf, keepName, &walk};
    gatherFamily(walk.family, targetId, scope, source);
    CloseHandle(walk.snapshot);
    walk.snapshot = nullptr;
    const ProcessFamily& family = walk.family;
    for (std::size_t i = 0; i < family.count; ++i) {
        if (family.listed[i]) {
            visit(context, family.ids[i], family.parentIds[i]);
        }
    }
    return true;
}

const char* processNameOf(ProcessId id) {
    const WalkRecord& walk = walkRecord;
    const long index = findInFamily(walk.family, id);
    if (index < 0 || !walk.family.listed[index]) {
        return "";
    }
    return walk.names + walk.nameOffsets[index];
}
