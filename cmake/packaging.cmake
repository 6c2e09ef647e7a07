# Install rules and packages (included from the top CMakeLists.txt).
#   Linux:   cmake --install puts bin/quorvel, share/man/man1/quorvel.1 and share/doc/quorvel/
#            (README.md, LICENSE) under the prefix; cpack makes quorvel_VERSION_ARCH.deb of them.
#   Windows: cmake --install puts x86/quorvel.exe or x64/quorvel.exe beside README.md and
#            LICENSE, so that both builds can share one folder; cpack in the 64-bit build makes
#            quorvel-VERSION-windows.zip holding both builds (the 32-bit one is read from
#            QUORVEL_WINDOWS_X86_BUILD, the windows-x86 preset's build folder by default).
include(GNUInstallDirs)

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(QUORVEL_WINDOWS_ARCH x86)
  else()
    set(QUORVEL_WINDOWS_ARCH x64)
  endif()
  install(TARGETS quorvel RUNTIME DESTINATION ${QUORVEL_WINDOWS_ARCH})
  install(FILES README.md LICENSE DESTINATION .)
else()
  install(TARGETS quorvel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})

  # docs/quorvel.1 stays readable as it is (man ./docs/quorvel.1) and needs no version; the
  # installed copy gets "quorvel VERSION" as the source field of its header (.TH NAME SECTION
  # DATE SOURCE MANUAL), whatever that field held or if it was missing. Editing the page re-runs
  # this step.
  set(_quorvel_page ${PROJECT_SOURCE_DIR}/docs/quorvel.1)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_quorvel_page})
  file(READ ${_quorvel_page} _quorvel_page_text)
  set(_quorvel_field "(\"[^\"\n]*\"|[^ \t\n\"]+)")
  set(_quorvel_header
      "(^|\n)(\\.TH[ \t]+${_quorvel_field}[ \t]+${_quorvel_field}[ \t]+${_quorvel_field})([ \t]+${_quorvel_field})?")
  string(REGEX MATCH "${_quorvel_header}" _quorvel_found "${_quorvel_page_text}")
  string(REGEX REPLACE "${_quorvel_header}" "\\1\\2 \"quorvel ${PROJECT_VERSION}\""
         _quorvel_page_versioned "${_quorvel_page_text}")
  if(NOT _quorvel_found)
    message(FATAL_ERROR "docs/quorvel.1: no header line (.TH NAME SECTION DATE ...) to put the "
                        "version in")
  endif()
  # Written through a scratch file so that an unchanged page keeps its time stamp.
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/generated/quorvel.1.new "${_quorvel_page_versioned}")
  configure_file(${CMAKE_CURRENT_BINARY_DIR}/generated/quorvel.1.new
                 ${CMAKE_CURRENT_BINARY_DIR}/generated/quorvel.1 COPYONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/generated/quorvel.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME quorvel)
set(CPACK_PACKAGE_VENDOR "The quorvel developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "records the private memory of a program and its child processes over time")
# Lines of at most 80 columns, as the .deb's long description shows them.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
  "quorvel launches one program and prints, at a chosen interval, the total\n"
  "private memory of that program and its direct child processes, until they\n"
  "end or a time limit passes. It is made to run for hours against browsers and\n"
  "other long-lived programs to catch memory leaks.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES TRUE)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  if(QUORVEL_WINDOWS_ARCH STREQUAL "x64")
    set(QUORVEL_WINDOWS_X86_BUILD ${PROJECT_SOURCE_DIR}/build/windows-x86 CACHE PATH
        "The 32-bit Windows build whose quorvel.exe goes into the zip beside this build's")
    set(CPACK_PACKAGE_FILE_NAME quorvel-${PROJECT_VERSION}-windows)
    # Each build installs its executable into its own folder and the same README and LICENSE.
    set(CPACK_INSTALL_CMAKE_PROJECTS
        "${QUORVEL_WINDOWS_X86_BUILD};quorvel;ALL;/"
        "${CMAKE_BINARY_DIR};quorvel;ALL;/")
  else()
    set(CPACK_PACKAGE_FILE_NAME quorvel-${PROJECT_VERSION}-windows-x86)
  endif()
else()
  set(CPACK_GENERATOR DEB)
  # Debian's own name: quorvel_1.1.0_amd64.deb.
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(QUORVEL_PACKAGE_MAINTAINER "The quorvel developers <maintainers@quorvel.invalid>" CACHE
      STRING "The Maintainer field of the .deb: a name and an e-mail address in angle brackets")
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${QUORVEL_PACKAGE_MAINTAINER})
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The binary is linked statically: it depends on no library, so there is nothing to compute.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "")
endif()

include(CPack)
