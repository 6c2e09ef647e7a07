// The tool's version, as the build states it (CMake's project() version).
#pragma once

// "quorvel VERSION\n": what --version prints. Defined in a source file that the build generates
// from version.cpp.in, so that the version is written down in one place only.
extern const char versionLine[];
