# A CI-style run: a parent that keeps 1 MiB more every second, and a helper child holding 5 MiB
# that exits after 10 s (as a test suite's build helper would). The parent ends by itself after
# 90 s, a bound for a run that is not stopped.
import subprocess
import sys
import time

HELPER = "import time; held = b'\\x01' * (5 << 20); time.sleep(10)"

helper = subprocess.Popen([sys.executable, "-c", HELPER])
kept = []
started = time.monotonic()
while time.monotonic() - started < 90:
    kept.append(bytes([len(kept) & 255]) * (1 << 20))
    time.sleep(1)
    helper.poll()
