// The full scan: every process under the root, with its parent id read from its stat file. Exact
// wherever /proc is, and the fallback of the children-list walk; its cost grows with every
// process on the machine.
#pragma once

#include "system/linux/proc/proc_view.h"

// Called for each adopted child (a child of self other than the target) before it is visited.
// Returns true when it reaped the child, which then is not visited.
using Reaper = bool (*)(ProcessId id);

// Visits every process under the root with its parent id; a process whose parent is self (an
// orphan this tool adopted from the target's family) is reported as the target's child. With
// skipVisited, processes already in the view's visited set (the lists' walk reported them) are
// passed over. It lists the ids in batches and reads them after closing the folder, so that it
// needs one descriptor at a time.
void scanProcesses(ProcView& view, ProcessId targetId, ProcessId selfId, ProcessVisitor visit,
                   void* context, Reaper reap, bool skipVisited);

// Parent id of process id; false when it cannot be read.
bool readParentId(ProcView& view, ProcessId id, ProcessId* parentId);
