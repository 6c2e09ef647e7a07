#!/usr/bin/env bash
# Builds the libFuzzer targets (preset fuzz: clang 14 with AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time on a copy of its seed corpus, so the
# repository is not modified. Runs as many targets at a time as there are cores (two here), each
# on one core. Prints how many inputs each target ran; exits non-zero when any target found a
# failing input (its reproducer is kept under build/fuzz/run/TARGET/).
#   bash scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]   (default 30 seconds, every target)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
exec </dev/null

seconds=${1:-30}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    targets=(options integer command_words status statm stat children short_texts)
fi
jobs=$(nproc 2>/dev/null || echo 2)

if ! command -v clang++-14 >/dev/null ||
   ! ls /usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
    bash scripts/install-deps.sh
fi

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzz_targets -j "$jobs"

# A smaller quarantine than AddressSanitizer's 256 MB: with the default every input touched fresh
# pages and ran several times slower; 16 MB still holds the memory freed by the last inputs.
export ASAN_OPTIONS="quarantine_size_mb=16${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

# The /proc targets rewrite a fixture file for every input: on tmpfs that is cheap, while on a
# disk file system each rewrite waits for the disk and the targets ran ten times slower.
fixtures=$root/build/fuzz/run
if [ -d /dev/shm ] && [ -w /dev/shm ]; then
    fixtures=$(mktemp -d /dev/shm/quorvel-fuzz.XXXXXX)
    trap 'rm -rf "$fixtures"' EXIT
fi

# Runs one target into build/fuzz/run/TARGET/ and writes its summary line to its "result" file.
run_target() {
    local target=$1 run=build/fuzz/run/$1 status=0 units
    rm -rf "$run"
    mkdir -p "$run" "$fixtures/$target"
    cp -R "tests/fuzz/corpus/$target" "$run/corpus"
    TMPDIR=$fixtures/$target nice -n 10 "build/fuzz/tests/fuzz/fuzz_$target" \
        -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$run/" \
        "$run/corpus" >"$run/log" 2>&1 || status=$?
    units=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log" | tail -n 1)
    echo "$status ${units:-0}" >"$run/result"
}

# As many targets at a time as there are cores (each target runs on one), in the order given;
# the summary lines then come in that order too.
pending=("${targets[@]}")
running=()
while [ ${#pending[@]} -gt 0 ] || [ ${#running[@]} -gt 0 ]; do
    while [ ${#pending[@]} -gt 0 ] && [ ${#running[@]} -lt "$jobs" ]; do
        run_target "${pending[0]}" &
        running+=($!)
        pending=("${pending[@]:1}")
    done
    wait -n || true
    still=()
    for pid in "${running[@]}"; do
        kill -0 "$pid" 2>/dev/null && still+=("$pid")
    done
    running=("${still[@]+"${still[@]}"}")
done

failed=()
total=0
for target in "${targets[@]}"; do
    run=build/fuzz/run/$target
    { read -r status units <"$run/result"; } 2>/dev/null || { status=1; units=0; }
    total=$((total + units))
    if [ "$status" -ne 0 ]; then
        failed+=("$target")
        echo "fuzz $target: FAILED after $units inputs (status $status); log: $run/log"
        grep -E 'check failed|ERROR:|SUMMARY:|runtime error|Test unit written' "$run/log" | head -n 20 || true
    else
        echo "fuzz $target: $units inputs in ${seconds} s, no failure"
    fi
done
echo "fuzz: $total inputs over ${#targets[@]} targets"
if [ ${#failed[@]} -gt 0 ]; then
    echo "fuzz: failing targets: ${failed[*]}"
    exit 1
fi
