# Shared part of the mingw-w64 toolchain files. The including file sets QUORVEL_MINGW_TRIPLET
# (i686-w64-mingw32 or x86_64-w64-mingw32) and CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Windows)

# The "-posix" thread-model compilers: GoogleTest needs std::mutex, which GCC 12's "-win32"
# model lacks. Their libwinpthread is linked in statically like the rest of the runtime. The
# plain names are Debian's alternatives, which may point at either model, so the explicit
# variant is preferred where it is installed.
foreach(_quorvel_tool IN ITEMS g++ gcc)
  find_program(_quorvel_found NAMES ${QUORVEL_MINGW_TRIPLET}-${_quorvel_tool}-posix
                                    ${QUORVEL_MINGW_TRIPLET}-${_quorvel_tool}
               NO_CACHE)
  if(_quorvel_tool STREQUAL "g++")
    set(CMAKE_CXX_COMPILER ${_quorvel_found})
  else()
    set(CMAKE_C_COMPILER ${_quorvel_found})
  endif()
  unset(_quorvel_found)
endforeach()
set(CMAKE_RC_COMPILER ${QUORVEL_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUORVEL_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
