// The Windows headers as the OS layer includes them: the XP API set (the 32-bit build declares
// subsystem 5.01, so newer functions are looked up at run time), PSAPI from psapi.dll rather than
// the Windows 7 K32* exports, and no min/max macros.
#pragma once

#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0501
#endif
#ifndef WINVER
#define WINVER _WIN32_WINNT
#endif
#ifndef PSAPI_VERSION
#define PSAPI_VERSION 1
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

#include <windows.h>
