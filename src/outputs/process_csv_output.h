// The --process-csv output: one row per counted process per printed sample. It keeps no state of
// its own: the names come from the run's table of processes.
#pragma once

#include <cstdint>

#include "outputs/recording.h"

std::int32_t writeSampleProcessRows(Recording& recording, void* state, WrittenFile& file,
                                    const StampedSample& stamped);
