"""Replays each real recording of bench/recordings with --from and prints the verdicts reached,
beside the label of the recording. Usage: verdict_recordings.py QUORVEL RECORDINGS_FOLDER"""
import gzip
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

LABELS = {
    "browser-idle.csv.gz": "no leak",
    "browser-keeps.csv.gz": "leak (the page keeps 1 MiB every 5 s)",
    "java-rest.csv.gz": "no leak",
    "browser-navigates.csv.gz": "no page leak; renderers come and go every 20 s; the browser "
                                "process itself grows by about 20 MiB/h in the later half",
    "browser-keeps-churns.csv.gz": "leak: renderer chromium 12696 (64 KiB/s kept, 4 MiB/s garbage)",
    "node-leak.csv.gz": "leak: node 23827 (200 KiB/s into a Map, with garbage)",
    "python-service.csv.gz": "leak: worker python3 25770 (100 KiB/s; other workers restarted)",
    "ci-leak-20s.csv.gz": "leak: parent python3 23833 (1 MiB/s; a 5 MiB helper exits at 10 s)",
    "ci-leak-60s.csv.gz": "leak: parent python3 23830 (1 MiB/s; a 5 MiB helper exits at 10 s)",
}


def mib_per_hour(value):
    return "null" if value is None else f"{value / 1048576:.1f}"


def main():
    tool, folder = sys.argv[1], sys.argv[2]
    print("| recording | label | processes | growing | total: MiB/h, detectable MiB/h, verdict | replay time |")
    print("|---|---|---|---|---|---|")
    with tempfile.TemporaryDirectory() as work:
        for name in sorted(LABELS):
            csv_path = os.path.join(work, name[:-3])
            with gzip.open(os.path.join(folder, name), "rb") as source, open(csv_path, "wb") as out:
                shutil.copyfileobj(source, out)
            summary_path = os.path.join(work, name + ".json")
            started = time.perf_counter()
            subprocess.run([tool, "-i", "1", "--from", csv_path, "--summary", summary_path], check=True,
                           stdout=subprocess.DEVNULL)
            elapsed = time.perf_counter() - started
            with open(summary_path) as source:
                summary = json.load(source)
            growing = [f"{p['name']} {p['pid']}" for p in summary["processes"]
                       if p["growth"]["verdict"] == "growing"]
            total = summary["total"]["growth"]
            print(f"| {name} | {LABELS[name]} | {len(summary['processes'])} | "
                  f"{', '.join(growing) or 'none'} | {mib_per_hour(total['bytes_per_hour'])}, "
                  f"{mib_per_hour(total['detectable_bytes_per_hour'])}, {total['verdict']} | "
                  f"{elapsed * 1000:.0f} ms |")


if __name__ == "__main__":
    main()
