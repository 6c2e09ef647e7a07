// Where the loop's samples come from: the live sampler, or a saved recording read back.
#pragma once

#include "monitor/stamped_sample.h"

// next fills stamped with the next sample and says true, or says false when the run is over (the
// sample it may have taken then is neither printed nor recorded).
struct SampleSource {
    void* context = nullptr;
    bool (*next)(void* context, StampedSample& stamped) = nullptr;
};
