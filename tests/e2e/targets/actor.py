# Test target: starts children, touches memory, reports itself, lives, churns, as its JSON plan says.
#
# Plan keys (all optional):
#   touch          MiB of anonymous memory to make resident
#   report         file to write {"pid", "ppid", "children", "private_bytes", "ignored_signals"}
#                  to once ready
#   children       plans of children to start first, each as a new python process
#   wait_children  wait for every child's report before touching (default true), so that a
#                  family is fully allocated once the top report exists
#   churn          seconds of forking and reaping short-lived children after the report
#   churn_progress file that holds the number of churned children so far
#   live           seconds to stay alive at the end (default 120, a safety bound for leaks)
#   grow           MiB more to make resident every second while alive, after the report
#   name           command name to take (prctl PR_SET_NAME; the kernel keeps 15 bytes)
import ctypes
import json
import mmap
import os
import random
import signal
import subprocess
import sys
import time

MIB = 1 << 20
PAGE = mmap.PAGESIZE


def private_bytes():
    total = 0
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(("RssAnon:", "VmSwap:")):
                total += int(line.split()[1]) * 1024
    return total


def ignored_signals():
    """The numbers of the signals this process ignores, as it inherited them."""
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("SigIgn:"):
                mask = int(line.split()[1], 16)
                return [number for number in range(1, 65) if mask >> (number - 1) & 1]
    return []


def write_json(path, value):
    # Written aside and renamed, so that a reader never sees half a file.
    with open(path + ".tmp", "w") as out:
        json.dump(value, out)
    os.replace(path + ".tmp", path)


def touch(mib):
    if mib <= 0:
        return None
    size = mib * MIB
    # MAP_POPULATE is the fast way to make pages resident; writing one byte per page makes sure
    # none was left out.
    area = mmap.mmap(-1, size, flags=mmap.MAP_PRIVATE | mmap.MAP_ANONYMOUS | mmap.MAP_POPULATE)
    area[::PAGE] = b"\x01" * (size // PAGE)
    return area


def wait_for_report(child, path):
    deadline = time.monotonic() + 300
    while not os.path.exists(path):
        if child.poll() is not None:
            sys.exit(f"actor: child {child.pid} ended before reporting")
        if time.monotonic() > deadline:
            sys.exit(f"actor: child {child.pid} did not report")
        time.sleep(0.01)


def churn(seconds, progress):
    # A few children at a time, each living 20-80 ms: dozens start and end every second.
    end = time.monotonic() + seconds
    alive = set()
    started = 0
    next_progress = 0.0
    while time.monotonic() < end:
        while len(alive) < 4:
            pid = os.fork()
            if pid == 0:
                time.sleep(random.uniform(0.02, 0.08))
                os._exit(0)
            alive.add(pid)
            started += 1
        pid, _ = os.waitpid(-1, 0)
        alive.discard(pid)
        if progress and time.monotonic() >= next_progress:
            write_json(progress, started)
            next_progress = time.monotonic() + 0.2


def set_name(name):
    libc = ctypes.CDLL(None, use_errno=True)
    pr_set_name = 15
    if libc.prctl(pr_set_name, ctypes.c_char_p(name.encode()), 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_NAME)")


def grow(mib, seconds):
    kept = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        kept.append(touch(mib))
        time.sleep(1)
    return kept


def main():
    plan = json.loads(sys.argv[1])
    if plan.get("name"):
        set_name(plan["name"])
    # Interrupted or terminated quietly: the tool's stderr, which targets share, must stay clean.
    for number in (signal.SIGINT, signal.SIGTERM):
        signal.signal(number, lambda signum, _frame: os._exit(128 + signum))

    children = []
    for child_plan in plan.get("children", []):
        child = subprocess.Popen([sys.executable, os.path.abspath(__file__), json.dumps(child_plan)])
        children.append((child, child_plan.get("report")))
    if plan.get("wait_children", True):
        for child, path in children:
            if path:
                wait_for_report(child, path)

    area = touch(plan.get("touch", 0))
    if plan.get("report"):
        write_json(plan["report"], {
            "pid": os.getpid(),
            "ppid": os.getppid(),
            "children": [child.pid for child, _ in children],
            "private_bytes": private_bytes(),
            "ignored_signals": ignored_signals(),
        })
    if plan.get("churn"):
        churn(plan["churn"], plan.get("churn_progress"))
    if plan.get("grow"):
        grown = grow(plan["grow"], plan.get("live", 120))
        del grown
    else:
        time.sleep(plan.get("live", 120))
    del area
    os._exit(0)  # without waiting for children: some plans mean to leave orphans


if __name__ == "__main__":
    main()
