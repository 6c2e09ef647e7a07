// A count of the whole process's heap allocations, for checking that code allocates nothing.
#pragma once

#include <cstdint>

// Allocations made so far by any thread: every form of global operator new, and malloc, calloc,
// realloc and the aligned C allocations, including those made inside the C and C++ libraries.
std::uint64_t allocationCount();
