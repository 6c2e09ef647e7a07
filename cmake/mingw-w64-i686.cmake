# Cross-compiles the 32-bit Windows build (subsystem 5.01, Windows XP and later) with mingw-w64.
set(QUORVEL_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/windows/mingw-w64-common.cmake)

# ctest and gtest_discover_tests run the test programs under the 32-bit Wine (Debian's
# wine32:i386 beside wine64), in a 64-bit prefix of the build's own, as 64-bit Windows runs a
# 32-bit program. Where that Wine is missing or cannot run, the emulator lets ctest list no unit
# test and the PE checks still run (cmake/windows/wine32-run.sh). The 64-bit loader boots the
# prefix and runs the 64-bit target of the large-target test.
set(QUORVEL_WINE32 /usr/lib/wine/wine CACHE FILEPATH "The 32-bit Wine loader, if any")
set(QUORVEL_WINE64 /usr/lib/wine/wine64 CACHE FILEPATH "The 64-bit Wine loader")
set(QUORVEL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "The Wine prefix of the tests")
set(QUORVEL_WINE_LOADER ${QUORVEL_WINE32})
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/windows/wine32-run.sh
    ${QUORVEL_WINEPREFIX} ${QUORVEL_WINE32})
