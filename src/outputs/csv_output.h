// The --csv output: one row per printed sample. It keeps no state of its own.
#pragma once

#include <cstdint>

#include "outputs/recording.h"

std::int32_t writeSampleRow(Recording& recording, void* state, WrittenFile& file,
                            const StampedSample& stamped);
