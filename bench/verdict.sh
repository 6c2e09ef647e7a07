#!/bin/sh
# The verdict benchmark: synthetic runs with known shapes fed through the recorder's own path, then
# the real recordings in bench/recordings replayed with --from.
# Usage: bash bench/verdict.sh [runs [seed [family]]] (family: keep the families whose name holds it)
set -e
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench -j2 --target quorvel quorvel_verdict_bench >/dev/null
build/bench/bench/quorvel_verdict_bench "${1:-200}" "${2:-23}" ${3:+"$3"}
echo
python3 bench/verdict_recordings.py build/bench/quorvel bench/recordings
