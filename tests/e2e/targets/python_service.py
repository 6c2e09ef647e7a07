# Test target: a Python service, a parent with three worker processes. Worker 0 leaks; workers 1
# and 2 only churn garbage, and the parent kills and replaces each of them every RESTART seconds
# (worker 2 half a period after worker 1), as a service restarts its workers.
# Usage: python_service.py REPORT LEAK_BYTES_PER_SECOND RESTART_SECONDS LIFETIME_SECONDS
# REPORT gets {"parent", "leaking", "churning": [every churning worker started so far]}, rewritten
# after every start. Every process ends by itself after LIFETIME_SECONDS or once its parent has
# gone, a bound for a run that is not stopped.
import json
import os
import signal
import subprocess
import sys
import time

TICK = 0.1


def churn(tick):
    """A few MB of garbage, dropped at once: parsed rows and a response buffer."""
    rows = [{"id": n, "line": f"row {n} of request {tick}"} for n in range(3000)]
    response = bytearray(b"\x02" * (512 << 10))
    return len(rows) + len(response)


def worker(leak_per_second, lifetime, parent):
    kept = []
    started = time.monotonic()
    tick = 0
    while time.monotonic() - started < lifetime and os.getppid() == parent:
        tick += 1
        if leak_per_second:
            # Filled bytes, so that every page is written and counts.
            kept.append(bytes([tick & 255]) * int(leak_per_second * TICK))
        churn(tick)
        time.sleep(TICK)


def start_worker(kind, leak_per_second, lifetime):
    return subprocess.Popen([sys.executable, __file__, "worker", kind, str(leak_per_second),
                             str(lifetime), str(os.getpid())])


def write_report(path, report):
    with open(path + ".tmp", "w") as out:
        json.dump(report, out)
    os.replace(path + ".tmp", path)


def parent(report_path, leak_per_second, restart, lifetime):
    started = time.monotonic()
    leaking = start_worker("leak", leak_per_second, lifetime)
    churning = [start_worker("churn", 0, lifetime), start_worker("churn", 0, lifetime)]
    report = {"parent": os.getpid(), "leaking": leaking.pid, "churning": [w.pid for w in churning]}
    write_report(report_path, report)
    next_restart = [started + restart, started + restart * 1.5]
    while time.monotonic() - started < lifetime:
        time.sleep(TICK)
        for slot, due in enumerate(next_restart):
            if time.monotonic() >= due:
                churning[slot].send_signal(signal.SIGKILL)
                churning[slot].wait()
                churning[slot] = start_worker("churn", 0, lifetime)
                report["churning"].append(churning[slot].pid)
                write_report(report_path, report)
                next_restart[slot] = due + restart
    for process in [leaking, *churning]:
        process.kill()
        process.wait()


if __name__ == "__main__":
    if sys.argv[1] == "worker":
        worker(float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5]))
    else:
        parent(sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]))
