#!/usr/bin/env bash
# The one command for the sampling benchmarks: builds the bench preset, then prints the figures.
# Usage: bash bench/run.sh [--repetitions N] [--skip-peers]
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build build/bench -j"$(nproc)" --target quorvel quorvel_sample_bench quorvel_bench_idle \
  quorvel_bench_family quorvel_bench_measure quorvel_bench_minimal >/dev/null
exec python3 bench/run_bench.py --build build/bench "$@"
