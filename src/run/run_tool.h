// The whole run of the tool, as the entry points call it.
#pragma once

#include "settings/settings.h"
#include "settings/status.h"

// Options, launch or watch, and monitoring. Its result is the tool's exit status: a failure of the
// scan as it is, S_OK after an S_FALSE from the scan, E_FAIL when the launch or watch failed, else
// the run's: S_OK, or the status of a tripped gate (E_MAX_TOTAL, E_MAX_GROWTH).
Status runTool(int argumentCount, ArgChar** arguments);
