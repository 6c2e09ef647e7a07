// Status values of the tool, HRESULT style: negative means failure.
#pragma once

#include <cstdint>

using Status = std::int32_t;

// Kept out of any header that Windows system headers meet, where these names are macros.
inline constexpr Status S_OK = 0;
// A success that leaves nothing more to do: the option scan returns it when an option has done
// the whole request (--version); the tool then exits with S_OK without launching anything.
inline constexpr Status S_FALSE = 1;
inline constexpr Status E_FAIL = static_cast<Status>(0x80004005U);
inline constexpr Status E_INVALIDARG = static_cast<Status>(0x80070057U);
// The run itself completed, but a recording's file could not be written at some point
// (HRESULT_FROM_WIN32(ERROR_WRITE_FAULT); 29 on Linux). What failed was said on standard output.
inline constexpr Status E_RECORDING_FAILED = static_cast<Status>(0x8007001DU);
// The memory gates tripped (the run itself went as asked): a printed total above --max-total, and
// a total growing at more than --max-growth when the run ended. When both trip, --max-total's wins.
// Their low bytes (16 and 17, what a Linux shell sees) are none of 0, 5 and 87.
inline constexpr Status E_MAX_TOTAL = static_cast<Status>(0x80040210U);
inline constexpr Status E_MAX_GROWTH = static_cast<Status>(0x80040211U);
// A gate could not judge the run, and neither tripped: no sample for --max-total; for
// --max-growth a total without a verdict, or one that could not have shown growth at the limit.
// Never a pass: a gate passes only what it could have caught. Low byte 18.
inline constexpr Status E_GATE_UNJUDGED = static_cast<Status>(0x80040212U);
