#!/usr/bin/env bash
# Static analysis and style of the sources: clang-format over every C++ file under src/, then
# clang-tidy with the project's checks over every source the builds compile (the Linux build's and
# the 64-bit Windows build's, taken from their compile_commands.json, so a new file is linted once
# a CMake list names it), then cppcheck. Runs every check and fails if any failed.
#   bash scripts/lint.sh
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
exec </dev/null

failed=()

# ---- clang-format: the style of .clang-format, over src/ ----
mapfile -t formatted < <(find src -name '*.cpp' -o -name '*.h' | sort)
echo "clang-format: ${#formatted[@]} files"
clang-format --dry-run --Werror "${formatted[@]}" || failed+=(clang-format)

# ---- the sources of each build ----
# Prints the files under src/ that a build compiles, one a line.
build_sources() {
    python3 - "$1/compile_commands.json" <<'EOF'
import json, os, sys
root = os.getcwd()
for entry in json.load(open(sys.argv[1])):
    path = os.path.relpath(os.path.join(entry["directory"], entry["file"]), root)
    if path.startswith("src" + os.sep):
        print(path)
EOF
}

native=build/native
cmake --preset native >/dev/null || failed+=("cmake native")
mapfile -t linux_sources < <(build_sources "$native" | sort -u)

windows=build/windows-x64
windows_sources=()
tidy_windows=()
# The Windows layer is linted as the windows-x64 build compiles it: that needs its compiler and
# the GoogleTest sources its configuration names.
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null ||
   [ ! -f /usr/src/googletest/CMakeLists.txt ]; then
    bash scripts/install-deps.sh g++-mingw-w64-x86-64 googletest || true
fi
if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
    cmake --preset windows-x64 >/dev/null || failed+=("cmake windows-x64")
    # The Windows layer only: the rest is linted as the Linux build compiles it.
    mapfile -t windows_sources < <(build_sources "$windows" | sort -u |
                                   grep -v -x -F -f <(printf '%s\n' "${linux_sources[@]}"))
    # clang parses the mingw sources as the cross compiler would: its target, and its C++
    # library's headers, which clang 14 does not find by itself beside Debian's "12-posix" gcc.
    tidy_windows=(--extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++)
    while read -r folder; do
        case $folder in */c++*) tidy_windows+=("--extra-arg=-isystem$folder") ;; esac
    done < <(x86_64-w64-mingw32-g++-posix -E -x c++ -v - </dev/null 2>&1 |
             sed -n '/<\.\.\.> search starts/,/End of/{/^ /p}')
else
    echo "lint: no mingw-w64 compiler (g++-mingw-w64-x86-64); the Windows layer is not linted"
    failed+=("windows layer not linted")
fi

# ---- clang-tidy: once per build, its status kept and its noise dropped ----
tidy() {
    local status
    clang-tidy --quiet --warnings-as-errors='*' "$@" 2>&1 |
        grep -v -E '^[0-9]+ warnings?( and [0-9]+ errors?)? generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter'
    status=${PIPESTATUS[0]}
    return "$status"
}
# The Windows layer's run goes on the second core beside the Linux one; its report follows.
windows_report=$(mktemp)
trap 'rm -f "$windows_report"' EXIT
windows_tidy=
if [ ${#windows_sources[@]} -gt 0 ]; then
    tidy -p "$windows" "${tidy_windows[@]}" "${windows_sources[@]}" >"$windows_report" 2>&1 &
    windows_tidy=$!
fi
echo "clang-tidy: ${#linux_sources[@]} files of the Linux build"
tidy -p "$native" "${linux_sources[@]}" || failed+=("clang-tidy linux")
if [ -n "$windows_tidy" ]; then
    windows_status=0
    wait "$windows_tidy" || windows_status=$?
    echo "clang-tidy: ${#windows_sources[@]} files of the Windows layer (windows-x64 build)"
    cat "$windows_report"
    [ "$windows_status" -eq 0 ] || failed+=("clang-tidy windows")
fi

# ---- cppcheck: every source under src/, both layers ----
echo "cppcheck"
cppcheck --quiet --error-exitcode=1 --enable=warning,performance,portability \
    --inline-suppr --std=c++17 --language=c++ -I src \
    --suppress=missingIncludeSystem src || failed+=(cppcheck)

if [ ${#failed[@]} -gt 0 ]; then
    echo "static analysis failed: ${failed[*]}"
    exit 1
fi
echo "static analysis clean"
