# The package tests (included from tests/CMakeLists.txt on every platform).
#   package_script  scripts/package.sh's status and listing, with stand-ins for cmake and cpack.
#   package_deb  the native build's .deb: control fields, file list, and the tool run from the
#                unpacked package (only where the tool is linked statically, as it is shipped).
#   package_zip  the Windows zip made in the windows-x64 build with both Windows builds: its file
#                list, and the 64-bit quorvel.exe's --version under 64-bit Wine.
find_package(Python3 3.7 COMPONENTS Interpreter)
if(NOT Python3_Interpreter_FOUND)
  message(STATUS "quorvel: no Python 3 interpreter, package tests not registered")
  return()
endif()

# scripts/package.sh's status and listing, with stand-ins for cmake and cpack: no build needed.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  add_test(NAME package_script
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/package_script_test.py -v)
  set_tests_properties(package_script PROPERTIES
    LABELS package
    TIMEOUT 120
    ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
endif()

if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND QUORVEL_STATIC_BINARY)
  find_program(QUORVEL_DPKG_DEB dpkg-deb)
  if(QUORVEL_DPKG_DEB)
    add_test(NAME package_deb
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/deb_test.py -v
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(package_deb PROPERTIES
      LABELS "package;slow"
      TIMEOUT 900
      # cpack installs the build tree into a staging folder of its own; one at a time.
      RESOURCE_LOCK quorvel_cpack
      ENVIRONMENT "QUORVEL_CPACK=${CMAKE_CPACK_COMMAND};QUORVEL_CPACK_CONFIG=${CMAKE_BINARY_DIR}/CPackConfig.cmake;QUORVEL_VERSION=${PROJECT_VERSION};PYTHONDONTWRITEBYTECODE=1")
  else()
    message(STATUS "quorvel: no dpkg-deb, the .deb test is not registered")
  endif()
endif()

# Only in the 64-bit Windows build, where Wine runs its programs (see windows/windows.cmake).
if(WIN32 AND QUORVEL_WINDOWS_ARCH STREQUAL "x64" AND QUORVEL_WINE64 AND EXISTS "${QUORVEL_WINE64}")
  add_test(NAME package_zip
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/zip_test.py
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  set_tests_properties(package_zip PROPERTIES
    LABELS "package;wine"
    TIMEOUT 900
    SKIP_RETURN_CODE 77
    RESOURCE_LOCK quorvel_cpack
    ENVIRONMENT "QUORVEL_CPACK=${CMAKE_CPACK_COMMAND};QUORVEL_CPACK_CONFIG=${CMAKE_BINARY_DIR}/CPackConfig.cmake;QUORVEL_VERSION=${PROJECT_VERSION};QUORVEL_X86_BUILD=${QUORVEL_WINDOWS_X86_BUILD};QUORVEL_SOURCE=${PROJECT_SOURCE_DIR};QUORVEL_WINE_RUN=${PROJECT_SOURCE_DIR}/cmake/windows/wine-run.sh;QUORVEL_WINE64=${QUORVEL_WINE64};QUORVEL_WINEPREFIX=${QUORVEL_WINEPREFIX}")
endif()
