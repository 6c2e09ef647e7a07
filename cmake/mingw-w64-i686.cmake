# Cross-compiles the 32-bit Windows build (subsystem 5.01, Windows XP and later) with mingw-w64.
set(QUORVEL_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/windows/mingw-w64-common.cmake)

# This machine's Wine runs 64-bit programs only, so the 32-bit executables are checked by
# reading their PE headers (tests/windows/pe_check.py). The emulator runs the unit tests where
# a 32-bit Wine is installed (not tried here) and otherwise lets ctest list none of them.
set(QUORVEL_WINE32 /usr/lib/wine/wine CACHE FILEPATH "A 32-bit Wine loader, if any")
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/windows/wine32-run.sh
    ${CMAKE_BINARY_DIR}/wineprefix ${QUORVEL_WINE32})
