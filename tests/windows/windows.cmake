# The Windows test group (included from tests/CMakeLists.txt on every platform; it does
# something only in a Windows build).
#   windows_pe_<arch>             reads quorvel.exe's and the helper's PE headers: console
#                                 subsystem (5.01 in the 32-bit build), the asInvoker manifest,
#                                 imports of Windows system DLLs only. Needs no Wine.
#   windows_pe_check_sees_faults  the same checker must fail the unit-test program (no manifest).
#   quorvel_windows_tests         the Windows OS layer (GoogleTest, under Wine): the family closure
#                                 over made-up snapshots; walks, names, attach, clocks and files
#                                 on real processes and files; the files' contract of system.h
#                                 (tests/contract/, shared with the Linux layer's tests).
#   windows_e2e                   runs quorvel.exe under Wine against the helper: the 64-bit
#                                 build under the 64-bit loader, the 32-bit build under the 32-bit
#                                 one (WOW64 in a 64-bit prefix), where that runs.
#   windows_e2e_recording         the recording options (--csv, --process-csv, --summary, --plot,
#                                 --prometheus, --children all, --pid) under Wine on families of
#                                 the helper.
#   windows_e2e_large_target      a 64-bit target of 4,400 MiB read by this build's tool and by
#                                 the 64-bit build's: the 32-bit build must not lose 4 GiB steps.
# The unit tests (quorvel_unit_tests) are discovered by tests/CMakeLists.txt and run through the
# toolchain's emulator: cmake/windows/wine-run.sh, or wine32-run.sh for x86.
if(WIN32)
  find_package(Python3 3.7 REQUIRED COMPONENTS Interpreter)

  # Statically linked like the tool itself, so that they run under Wine, where no MinGW DLL is.
  quorvel_windows_executable(quorvel_unit_tests)
  add_executable(quorvel_memory_helper ${CMAKE_CURRENT_LIST_DIR}/memory_helper.cpp)
  quorvel_windows_executable(quorvel_memory_helper UNICODE)
  # quorvel_os for the 64-bit counter query that --counters64 reports on.
  target_link_libraries(quorvel_memory_helper PRIVATE quorvel_os psapi)

  # The Windows OS layer itself: its family closure over made-up snapshots, and the layer on real
  # processes and files (run under Wine like the unit tests).
  add_executable(quorvel_windows_tests
    ${CMAKE_CURRENT_LIST_DIR}/process_family_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/system_windows_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wow64_counters_test.cpp
    # The files' contract of system.h, the same test as in the Linux layer's.
    ${CMAKE_CURRENT_LIST_DIR}/../contract/written_files_contract_test.cpp)
  target_link_libraries(quorvel_windows_tests PRIVATE quorvel_os ${QUORVEL_GTEST_LIBS})
  quorvel_windows_executable(quorvel_windows_tests)
  # The test programs include the Windows headers as the OS layer does: lean, without min/max
  # macros, PSAPI from psapi.dll.
  foreach(_quorvel_target quorvel_memory_helper quorvel_windows_tests)
    target_compile_definitions(${_quorvel_target} PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX
                               PSAPI_VERSION=1)
  endforeach()
  # Its tests start the helper program, which must be built first.
  add_dependencies(quorvel_windows_tests quorvel_memory_helper)
  # Listing runs under Wine, which takes more than the default 5 s while its server starts.
  gtest_discover_tests(quorvel_windows_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60)

  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(_quorvel_pe_arch x86)
  else()
    set(_quorvel_pe_arch x64)
  endif()
  # A second reading of the imports and the subsystem, to check the checker's own.
  find_program(QUORVEL_OBJDUMP NAMES ${QUORVEL_MINGW_TRIPLET}-objdump objdump)

  # Python3_EXECUTABLE rather than the imported target Python3::Interpreter: ctest would run an
  # executable target through the Wine emulator.
  add_test(NAME windows_pe_${_quorvel_pe_arch}
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/pe_check.py
                   --arch ${_quorvel_pe_arch} --objdump "${QUORVEL_OBJDUMP}"
                   --tool $<TARGET_FILE:quorvel> --helper $<TARGET_FILE:quorvel_memory_helper>)
  add_test(NAME windows_pe_check_sees_faults
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/pe_check.py
                   --arch ${_quorvel_pe_arch} --tool $<TARGET_FILE:quorvel_unit_tests>)
  set_tests_properties(windows_pe_${_quorvel_pe_arch} windows_pe_check_sees_faults
                       PROPERTIES LABELS "windows;pe")
  set_tests_properties(windows_pe_check_sees_faults PROPERTIES
                       PASS_REGULAR_EXPRESSION "FAIL  [^\n]*has an RT_MANIFEST resource with id 1")

  # Only where this build's Wine runs, so that the build itself does not need it: the 64-bit
  # loader for the 64-bit build, the 32-bit one for the 32-bit build (which Debian installs as
  # wine32:i386 and which needs a kernel that runs 32-bit Linux programs).
  set(_quorvel_wine_runs FALSE)
  if(QUORVEL_WINE_LOADER AND EXISTS "${QUORVEL_WINE_LOADER}" AND CMAKE_CROSSCOMPILING_EMULATOR)
    execute_process(COMMAND ${QUORVEL_WINE_LOADER} --version RESULT_VARIABLE _quorvel_wine_status
                    OUTPUT_QUIET ERROR_QUIET)
    if(_quorvel_wine_status EQUAL 0)
      set(_quorvel_wine_runs TRUE)
    else()
      message(STATUS "Wine at ${QUORVEL_WINE_LOADER} does not run here: no Wine tests")
    endif()
  endif()
  if(_quorvel_wine_runs)
    # What every Wine test is told: this build's programs and loader; the 64-bit loader and
    # server, which boot and serve the prefix (always a 64-bit one) in both builds.
    set(_quorvel_wine_environment
        "QUORVEL_EXE=$<TARGET_FILE:quorvel>;QUORVEL_HELPER=$<TARGET_FILE:quorvel_memory_helper>;QUORVEL_WINE=${QUORVEL_WINE_LOADER};QUORVEL_WINE64=${QUORVEL_WINE64};QUORVEL_WINEPREFIX=${QUORVEL_WINEPREFIX}")
    add_test(NAME windows_e2e
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/e2e_test.py -v
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(windows_e2e PROPERTIES
      LABELS "windows;wine"
      # It ends every Wine process of the prefix when it is done, so nothing may share it then.
      RUN_SERIAL TRUE
      TIMEOUT 600
      ENVIRONMENT "${_quorvel_wine_environment}")
    # The recording options on the helper's families: the files, the whole tree, --pid, --plot
    # (rendered by rsvg-convert). Shares e2e_test.py's support and its prefix.
    add_test(NAME windows_e2e_recording
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/recording_e2e_test.py -v
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(windows_e2e_recording PROPERTIES
      LABELS "windows;wine"
      RUN_SERIAL TRUE
      TIMEOUT 900
      ENVIRONMENT "${_quorvel_wine_environment}")
    # A 64-bit target of 4,400 MiB, read by this build's tool and by the 64-bit build's (from
    # QUORVEL_X64_BUILD, built first; in the 64-bit build, itself).
    if(_quorvel_pe_arch STREQUAL "x86")
      set(QUORVEL_X64_BUILD ${PROJECT_SOURCE_DIR}/build/windows-x64 CACHE PATH
          "The windows-x64 build whose tool and helper the large-target test runs")
      set(_quorvel_x64_files
          "QUORVEL_EXE64=${QUORVEL_X64_BUILD}/quorvel.exe;QUORVEL_HELPER64=${QUORVEL_X64_BUILD}/tests/quorvel_memory_helper.exe")
    else()
      set(_quorvel_x64_files
          "QUORVEL_EXE64=$<TARGET_FILE:quorvel>;QUORVEL_HELPER64=$<TARGET_FILE:quorvel_memory_helper>")
    endif()
    add_test(NAME windows_e2e_large_target
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/large_target_test.py -v
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(windows_e2e_large_target PROPERTIES
      LABELS "windows;wine"
      RUN_SERIAL TRUE  # 4.4 GiB of memory, and the prefix's end
      TIMEOUT 600
      SKIP_RETURN_CODE 77
      ENVIRONMENT "${_quorvel_wine_environment};${_quorvel_x64_files}")

    # The prefix is booted at build time: ctest discovers the unit tests by running them under
    # Wine, and a first boot takes far longer than discovery should wait.
    add_custom_command(OUTPUT ${QUORVEL_WINEPREFIX}/system.reg
                       COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} cmd /c exit 0
                       COMMENT "Booting the Wine prefix of the tests")
    add_custom_target(quorvel_wine_prefix ALL DEPENDS ${QUORVEL_WINEPREFIX}/system.reg)
  endif()
endif()
