# Registers the rendering test of the run's picture: sample pictures written by a small program,
# then parsed as XML and rendered to PNG by rsvg-convert.
add_executable(quorvel_plot_samples plot/plot_samples.cpp)
target_include_directories(quorvel_plot_samples PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quorvel_plot_samples PRIVATE quorvel_logic)

find_package(Python3 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(STATUS "quorvel: no Python 3 interpreter, the plot rendering test is not registered")
  return()
endif()
add_test(NAME plot.render
  COMMAND ${Python3_EXECUTABLE} -m unittest -v test_plot_render
  WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
set_tests_properties(plot.render PROPERTIES
  LABELS plot
  TIMEOUT 300
  ENVIRONMENT "QUORVEL_PLOT_SAMPLES=$<TARGET_FILE:quorvel_plot_samples>;QUORVEL_PLOT_OUT=${CMAKE_CURRENT_BINARY_DIR}/plots;PYTHONDONTWRITEBYTECODE=1")
