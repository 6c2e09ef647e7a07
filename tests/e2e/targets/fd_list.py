# Test target: writes the descriptors it was started with to a file, then waits to be released.
# Usage: fd_list.py REPORT RELEASE
import json
import os
import sys
import time

report, release = sys.argv[1], sys.argv[2]
descriptors = []
for name in os.listdir("/proc/self/fd"):
    try:
        os.fstat(int(name))
    except OSError:
        continue  # the descriptor of the listing itself, closed again by now
    descriptors.append(int(name))
with open(report + ".tmp", "w") as out:
    json.dump(sorted(descriptors), out)
os.replace(report + ".tmp", report)

# Kept alive until the test has looked at the tool's own descriptors; bounded in case it never does.
deadline = time.monotonic() + 120
while not os.path.exists(release) and time.monotonic() < deadline:
    time.sleep(0.02)
