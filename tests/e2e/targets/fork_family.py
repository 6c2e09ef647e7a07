# Test target: forks a number of children that each make some private memory resident and sleep,
# then reports the family's ids. Forked, not started afresh, so that a hundred children are cheap.
# Usage: fork_family.py REPORT CHILDREN KIB_PER_CHILD
import json
import os
import signal
import sys
import time

report, count, kib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
children = []
for index in range(count):
    pid = os.fork()
    if pid == 0:
        held = bytearray(os.urandom(16)) * ((kib * 1024 + index * 4096) // 16)  # noqa: F841
        signal.pause()
        os._exit(0)
    children.append(pid)
time.sleep(1)  # let the children make their memory resident before the family counts as ready
with open(report + ".tmp", "w") as out:
    json.dump({"pid": os.getpid(), "children": children}, out)
os.replace(report + ".tmp", report)
time.sleep(600)
