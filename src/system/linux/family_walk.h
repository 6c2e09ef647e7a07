// The walk over the target's family through the kernel's children lists, with the full scan as
// its fallback: the walk behind walkProcesses.
#pragma once

#include "settings/settings.h"
#include "system/linux/proc/proc_view.h"
#include "system/linux/proc/process_scan.h"

// Visits the target and its children (with ChildScope::all, every descendant), and the orphans
// this tool (selfId) adopted from them, reported as the target's children. It reads the
// children list of every thread of each process it walks through, each non-empty list until two
// reads agree, then lists the process's threads again; the tool's own list comes last. Where the
// lists do not exist, do not settle, do not fit, or a thread ended meanwhile, and for the whole
// tree when reading the lists would cost more than the scan, the scan finishes the walk.
// Task folders and lists stay open in the view's descriptor cache while its budget allows.
void walkFamily(ProcView& view, ProcessId targetId, ProcessId selfId, ChildScope scope,
                ProcessVisitor visit, void* context, Reaper reap);

// Which walk finished the last sample: true for the children lists, false for the scan.
bool lastWalkUsedChildrenLists(const ProcView& view);

// Starts a walk of the view without walking: kept files that no walk read are given up. For
// tests and the benchmark, which read files between walks.
void beginWalk(ProcView& view);
