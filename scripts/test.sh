#!/usr/bin/env bash
# Runs every test: static analysis, the sanitizer build, the Windows builds under Wine, the fuzz
# targets for a bounded time, and last the Linux unit, fixture and end-to-end tests, whose summary
# ends the output.
#   bash scripts/test.sh          everything (about 20 minutes on two cores)
#   bash scripts/test.sh quick    the Linux build's tests without those labelled slow (about a
#                                 minute): the loop to run while changing the code
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-full}
case "$mode" in
    full|quick) ;;
    *) echo "usage: bash scripts/test.sh [quick]" >&2; exit 2 ;;
esac

bash scripts/install-deps.sh
jobs=$(nproc)

if [ "$mode" = quick ]; then
    echo "== Linux build, tests not labelled slow"
    cmake --preset native >/dev/null
    cmake --build --preset native -j "$jobs"
    ctest --preset native -j "$jobs" --label-exclude slow
    exit 0
fi

echo "== static analysis"
cmake --preset native >/dev/null
bash scripts/lint.sh

echo "== AddressSanitizer and UndefinedBehaviorSanitizer build"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$jobs"
# The real programs' runs (labelled real) judge the verdict, not memory safety: once, below.
ctest --preset sanitize -j "$jobs" --label-exclude real

echo "== benchmarks build (run them with bash bench/run.sh)"
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$jobs"

if [ -f scripts/test-windows.sh ]; then
    echo "== Windows builds"
    bash scripts/test-windows.sh
fi

echo "== fuzz targets (30 seconds each, $jobs at a time)"
bash scripts/fuzz.sh 30

echo "== Linux build"
cmake --build --preset native -j "$jobs"
ctest --preset native -j "$jobs"
