// Random bits for the names of the files the Windows layer makes, which nobody may guess.
#pragma once

#include <cstdint>

// 64 bits from the system's generator (RtlGenRandom, advapi32's SystemFunction036, there since
// XP, looked up so that nothing is imported beyond the system DLLs); the performance counter mixed
// with the process id where it fails.
std::uint64_t randomBits();
