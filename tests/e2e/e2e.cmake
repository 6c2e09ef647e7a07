# Registers the end-to-end tests: the real quorvel binary run against small python3 targets.
find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(STATUS "quorvel: no Python 3 interpreter, end-to-end tests not registered")
  return()
endif()

# One ctest test per TestCase, so that ctest can run them side by side; each uses its own
# temporary directory and process group.
set(QUORVEL_E2E_CASES
  test_command_line.UsageAndErrors
  test_command_line.LaunchFailures
  test_command_line.CommandWords
  test_command_line.AddressSpaceLimit
  test_lifecycle.ShortLivedTargets
  test_lifecycle.DurationLimit
  test_lifecycle.Interrupt
  test_lifecycle.Descriptors
  test_lifecycle.AdoptedChildren
  test_lifecycle.InheritedSignals
  test_memory.OwnMemory
  test_memory.Family
  test_memory.LargeTotals
  test_memory.SiblingChurn
  test_recording.Files
  test_recording.Verdict
  test_recording.WholeTree
  test_recording.Watch
  test_recording.ScanErrors
  test_recording.Interrupted
  test_prometheus.Rules
  test_prometheus.ScanErrors
  test_prometheus.Scrape
  test_prometheus.Replays
  test_gates.LiveTotal
  test_gates.GateValues
  test_gates.Replay
  test_replay.Replay
  test_replay.ReplayInputs
  test_file_safety.PlantedLinks
  test_file_safety.SpecialFiles
  test_file_safety.StandardOutput
  test_file_safety.Mistakes
  test_file_safety.Folders
  test_file_safety.DiskFull
  test_browser.Browser
  test_real_programs.RealBrowser
  test_real_programs.RealNode
  test_real_programs.RealPythonService
  test_real_programs.RealCiRun
  test_descriptors.DescriptorPressure
  test_access.Unreadable)


# A sanitizer build reserves a vast address space at start, so the tests that run the tool under
# an address-space limit are skipped there.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(QUORVEL_E2E_SANITIZED 1)
else()
  set(QUORVEL_E2E_SANITIZED 0)
endif()

foreach(case IN LISTS QUORVEL_E2E_CASES)
  add_test(NAME e2e.${case}
    COMMAND ${Python3_EXECUTABLE} -m unittest -v ${case}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(e2e.${case} PROPERTIES
    LABELS e2e
    TIMEOUT 600
    ENVIRONMENT "QUORVEL_BIN=$<TARGET_FILE:quorvel>;QUORVEL_E2E_TARGETS=${CMAKE_CURRENT_LIST_DIR}/targets;PYTHONPATH=${CMAKE_CURRENT_LIST_DIR};PYTHONDONTWRITEBYTECODE=1;QUORVEL_SANITIZED=${QUORVEL_E2E_SANITIZED}")
endforeach()

# Over 4.5 GiB made resident by three processes at once: let it have the machine's cores.
set_tests_properties(e2e.test_memory.LargeTotals PROPERTIES PROCESSORS 2)
# Slow: a real browser, the run under few free descriptors, and the 4.5 GiB run. The quick loop
# (bash scripts/test.sh quick) leaves the tests labelled slow out.
set_property(TEST e2e.test_browser.Browser e2e.test_descriptors.DescriptorPressure
             e2e.test_memory.LargeTotals APPEND PROPERTY LABELS slow)
# Real programs run for minutes each as a user would (tests/e2e/test_real_programs.py): a run
# must not share the machine with another, whose load would change what the programs do.
set(QUORVEL_E2E_REAL_PROGRAMS e2e.test_real_programs.RealBrowser e2e.test_real_programs.RealNode
    e2e.test_real_programs.RealPythonService e2e.test_real_programs.RealCiRun)
# Labelled real as well: the sanitizer build leaves them out (they judge the verdict on real
# programs, which the sanitizers would only slow down, not the tool's memory safety, which every
# other test checks under them).
set_property(TEST ${QUORVEL_E2E_REAL_PROGRAMS} APPEND PROPERTY LABELS slow real)
set_tests_properties(${QUORVEL_E2E_REAL_PROGRAMS} PROPERTIES TIMEOUT 1800 RUN_SERIAL TRUE)
