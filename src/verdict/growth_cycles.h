// Heap cycles in a history: releases of memory, and the longest stretch between them that a heap
// cycle explains, which the growth verdict's blocks must span.
#pragma once

#include <cstddef>

#include "verdict/history.h"

// The longest stretch of the buckets between releases that a heap cycle can explain, in seconds;
// 0 when there is no release. work is scratch of workCapacity doubles. Allocates nothing.
double longestHeapCycle(const HistoryBucket* buckets, std::size_t count, double* work,
                        std::size_t workCapacity);
