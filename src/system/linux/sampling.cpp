// The sampling side of the OS layer on Linux: the walk, private bytes and names, over the one
// view of /proc that the tool keeps.
#include "system/system.h"

#include <sys/wait.h>

#include "system/linux/family_walk.h"
#include "system/linux/memory_reads.h"
#include "system/linux/sampling.h"

namespace {

// The tool's view of /proc, opened at the first sample, after the launch: by then the
// descriptors the tool holds are the ones it samples with.
struct SystemView {
    ProcView view;
    bool opened;
};
SystemView systemView;

bool reapAdopted(ProcessId id) {
    int status = 0;
    return waitpid(static_cast<pid_t>(id), &status, WNOHANG) == static_cast<pid_t>(id);
}

}  // namespace

ProcView& systemProcView() {
    if (!systemView.opened) {
        systemView.opened = openProcView(systemView.view, "/proc");
    }
    return systemView.view;
}

void walkProcesses(ProcessId targetId, ChildScope scope, ProcessVisitor visit, void* context) {
    if (targetId == 0) {
        // No process: what processIdOf gives for a watched process that has ended. Init and the
        // kernel's threads have 0 as their parent id and must not be taken for its family.
        return;
    }
    walkFamily(systemProcView(), targetId, currentProcessId(), scope, visit, context,
               reapAdopted);
}

std::uint64_t privateBytesOf(ProcessId id) { return samplePrivateBytes(systemProcView(), id); }

const char* processNameOf(ProcessId id) { return sampledNameOf(systemProcView(), id); }
