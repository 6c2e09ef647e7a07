# How every Windows executable of the project is linked (included from the top CMakeLists.txt
# when WIN32): the C and C++ runtimes of mingw-w64 linked in (no MinGW DLL beside the .exe), a
# console program, and for the 32-bit build subsystem version 5.01 (Windows XP) with an embedded
# manifest that asks for the invoker's rights.
enable_language(RC)

set(QUORVEL_MANIFEST_FILE ${CMAKE_CURRENT_LIST_DIR}/windows/quorvel.manifest)
configure_file(${CMAKE_CURRENT_LIST_DIR}/windows/manifest.rc.in
               ${CMAKE_BINARY_DIR}/quorvel_manifest.rc @ONLY)
set_source_files_properties(${CMAKE_BINARY_DIR}/quorvel_manifest.rc PROPERTIES
                            OBJECT_DEPENDS ${QUORVEL_MANIFEST_FILE})

if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(QUORVEL_WINDOWS_32BIT TRUE)
else()
  set(QUORVEL_WINDOWS_32BIT FALSE)
endif()

# quorvel_windows_executable(TARGET [UNICODE] [MANIFEST])
#   UNICODE: the entry point is wmain (-municode), arguments arrive as UTF-16.
#   MANIFEST: embed cmake/windows/quorvel.manifest as RT_MANIFEST resource 1.
function(quorvel_windows_executable target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "UNICODE;MANIFEST" "" "")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++ -mconsole)
    if(arg_UNICODE)
      target_compile_options(${target} PRIVATE -municode)
      target_link_options(${target} PRIVATE -municode)
    endif()
    if(QUORVEL_WINDOWS_32BIT)
      # The PE header's subsystem version: the oldest Windows that will load the program.
      target_link_options(${target} PRIVATE -Wl,--subsystem,console:5.01)
    endif()
  endif()
  if(arg_MANIFEST)
    target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/quorvel_manifest.rc)
  endif()
endfunction()

quorvel_windows_executable(quorvel UNICODE MANIFEST)
