// The tool's own view of /proc behind the OS layer's sampling functions, for the tests and the
// benchmark that look at how the last walk went or scan on their own.
#pragma once

#include "system/linux/proc/proc_view.h"

// Opened on first use.
ProcView& systemProcView();
