# Test executables of the sampling path: no heap use per sample, and exact kept status files.
# A sample must not touch the heap, and the status files kept open between samples must read
# exactly what a fresh open reads.
add_executable(quorvel_kept_files_tests allocation/kept_files_test.cpp)
target_include_directories(quorvel_kept_files_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quorvel_kept_files_tests
  PRIVATE quorvel_os quorvel_logic ${QUORVEL_GTEST_LIBS})
gtest_discover_tests(quorvel_kept_files_tests DISCOVERY_MODE PRE_TEST)

# The allocation test is an executable of its own because it replaces the process-wide allocator
# with a counting one. The sanitizers replace the allocator themselves, so it is left out there.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  return()
endif()
add_executable(quorvel_allocation_tests
  allocation/sample_allocation_test.cpp
  allocation/plot_allocation_test.cpp
  allocation/counting_allocator.cpp)
target_include_directories(quorvel_allocation_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quorvel_allocation_tests
  PRIVATE quorvel_logic quorvel_os ${QUORVEL_GTEST_LIBS})
gtest_discover_tests(quorvel_allocation_tests DISCOVERY_MODE PRE_TEST)
