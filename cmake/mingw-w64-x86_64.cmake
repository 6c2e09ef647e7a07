# Cross-compiles the 64-bit Windows build with mingw-w64; its tests run under Wine.
set(QUORVEL_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
include(${CMAKE_CURRENT_LIST_DIR}/windows/mingw-w64-common.cmake)

# ctest and gtest_discover_tests run the Windows test programs through this wrapper: 64-bit
# Wine, its debug channels off, in a prefix of the build's own (never ~/.wine).
set(QUORVEL_WINE64 /usr/lib/wine/wine64 CACHE FILEPATH "The 64-bit Wine loader")
set(QUORVEL_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "The Wine prefix of the tests")
set(QUORVEL_WINE_LOADER ${QUORVEL_WINE64})
set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_CURRENT_LIST_DIR}/windows/wine-run.sh ${QUORVEL_WINEPREFIX} ${QUORVEL_WINE64})
