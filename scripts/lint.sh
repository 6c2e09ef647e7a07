#!/usr/bin/env bash
# Static analysis of the sources: clang-tidy with the project's checks, then cppcheck.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/native
[ -f "$build/compile_commands.json" ] || cmake --preset native >/dev/null

sources=(src/settings/*.cpp src/command_line/options.cpp src/command_line/main_posix.cpp
         src/monitor/monitor.cpp src/monitor/family_sample.cpp src/monitor/descendants.cpp
         src/monitor/linux/*.cpp src/recording/*.cpp)
echo "clang-tidy: ${#sources[@]} files"
clang-tidy -p "$build" --quiet --warnings-as-errors='*' "${sources[@]}" 2>&1 \
    | grep -v -E '^[0-9]+ warnings? generated\.$' || true
# grep above only filters noise; the status that counts is clang-tidy's own.
clang-tidy -p "$build" --quiet --warnings-as-errors='*' "${sources[@]}" >/dev/null 2>&1

echo "cppcheck"
cppcheck --quiet --error-exitcode=1 --enable=warning,performance,portability \
    --inline-suppr --std=c++17 --language=c++ -I src \
    --suppress=missingIncludeSystem src
echo "static analysis clean"
