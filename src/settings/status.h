// Status values of the tool, HRESULT style: negative means failure.
#pragma once

#include <cstdint>

using Status = std::int32_t;

// Kept out of any header that Windows system headers meet, where these names are macros.
inline constexpr Status S_OK = 0;
inline constexpr Status E_FAIL = static_cast<Status>(0x80004005U);
inline constexpr Status E_INVALIDARG = static_cast<Status>(0x80070057U);
