#!/usr/bin/env python3
# The replay's speed and memory: writes a process recording of SAMPLES samples of 10 processes in
# a temporary folder, then times `--from` over it into a summary, and into a summary, a picture and
# a --csv, and over a gzipped copy of it into a summary, reporting elapsed and CPU time, rows a
# second and peak memory of each.
# Usage: python3 bench/replay_speed.py path/to/quorvel [samples]
import datetime
import gzip
import os
import subprocess
import sys
import tempfile
import time

PROCESSES = 10


def write_recording(path, samples):
    start = datetime.datetime(2026, 1, 1)
    with open(path, "w") as out:
        out.write("time,elapsed_seconds,pid,parent_pid,name,private_bytes\n")
        for s in range(samples):
            stamp = (start + datetime.timedelta(seconds=s)).strftime("%Y-%m-%dT%H:%M:%S.000Z")
            for p in range(PROCESSES):
                # Page-sized steps that wander without a trend, one process a little larger each.
                value = 100_000_000 + p * 1_000_000 + (s * 37 + p * 11) % 4096 * 4096
                out.write(f"{stamp},{s}.000,{1000 + p},{999 if p == 0 else 1000},"
                          f"worker{p},{value}\n")


def measure(tool, args):
    """Elapsed seconds, CPU seconds and peak RSS in KiB of one run of the tool. The peak comes
    from /usr/bin/time (Debian's `time`): a child forked from this Python process would report
    Python's own size as its peak."""
    timer = ["/usr/bin/time", "-f", "%e %U %S %M"] if os.path.exists("/usr/bin/time") else []
    began = time.monotonic()
    result = subprocess.run([*timer, tool, *args], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    elapsed = time.monotonic() - began
    if result.returncode != 0:
        sys.exit(f"replay_speed: {' '.join(args)} failed: {result.stderr}")
    if not timer:
        return elapsed, elapsed, None
    wall, user, system, peak = result.stderr.split()[-4:]
    return float(wall), float(user) + float(system), int(peak)


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: replay_speed.py path/to/quorvel [samples]")
    tool = os.path.abspath(sys.argv[1])
    samples = int(sys.argv[2]) if len(sys.argv) > 2 else 200_000
    rows = samples * PROCESSES
    with tempfile.TemporaryDirectory() as folder:
        recording = os.path.join(folder, "procs.csv")
        write_recording(recording, samples)
        size = os.path.getsize(recording) / 1e6
        packed = recording + ".gz"
        with open(recording, "rb") as source, gzip.open(packed, "wb", compresslevel=6) as out:
            out.write(source.read())
        packed_size = os.path.getsize(packed) / 1e6
        print(f"{rows:,} rows ({samples:,} samples of {PROCESSES} processes, {size:.0f} MB; "
              f"gzipped {packed_size:.1f} MB)")
        print("| outputs | elapsed | CPU | rows a second (CPU) | peak RSS |")
        print("|---|---|---|---|---|")
        runs = {
            "summary": ["--summary", os.path.join(folder, "s.json")],
            "summary, picture, --csv": ["--summary", os.path.join(folder, "s.json"),
                                        "--plot", os.path.join(folder, "p.svg"),
                                        "--csv", os.path.join(folder, "t.csv")],
        }
        sources = {name: recording for name in runs}
        runs["summary, from the gzipped copy"] = runs["summary"]
        sources["summary, from the gzipped copy"] = packed
        for name, outputs in runs.items():
            # The best of three: the least disturbed by other work on the machine.
            best = min(measure(tool, ["-i", "1", "--from", sources[name], *outputs])
                       for _ in range(3))
            elapsed, cpu, peak = best
            shown = "unknown (no /usr/bin/time)" if peak is None else f"{peak / 1024:.1f} MiB"
            print(f"| {name} | {elapsed:.2f} s | {cpu:.2f} s | "
                  f"{rows / max(cpu, 0.01) / 1e6:.1f} million | {shown} |")


if __name__ == "__main__":
    main()
