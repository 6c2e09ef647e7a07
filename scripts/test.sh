#!/usr/bin/env bash
# Runs every test: static analysis, the sanitizer build, the Windows builds under Wine, the fuzz
# targets for a bounded time, and last the Linux unit, fixture and end-to-end tests, whose summary
# ends the output.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs=$(nproc)

echo "== static analysis"
cmake --preset native >/dev/null
bash scripts/lint.sh

echo "== AddressSanitizer and UndefinedBehaviorSanitizer build"
cmake --preset sanitize >/dev/null
cmake --build --preset sanitize -j "$jobs"
ctest --preset sanitize -j "$jobs"

echo "== benchmarks build (run them with bash bench/run.sh)"
cmake --preset bench >/dev/null
cmake --build --preset bench -j "$jobs"

if [ -f scripts/test-windows.sh ]; then
    echo "== Windows builds"
    bash scripts/test-windows.sh
fi

echo "== fuzz targets (30 seconds each)"
bash scripts/fuzz.sh 30

echo "== Linux build"
cmake --build --preset native -j "$jobs"
ctest --preset native -j "$jobs"
