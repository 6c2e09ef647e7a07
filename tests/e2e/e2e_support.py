# Shared harness of the end-to-end tests: runs the real quorvel binary, reads its output as it
# arrives, builds target command lines, measures processes independently, and cleans up.
import ctypes
import json
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path

QUORVEL = os.environ["QUORVEL_BIN"]
TARGETS = Path(os.environ["QUORVEL_E2E_TARGETS"])
PYTHON = sys.executable
ACTOR = TARGETS / "actor.py"
MIB = 1 << 20

# Status codes of the tool on Linux: the low 8 bits of E_FAIL and E_INVALIDARG.
STATUS_FAIL = 5
STATUS_INVALID_ARGUMENT = 87

CREATED = re.compile(rb"Created process with id: ([0-9]+)\n\Z")
SAMPLE = re.compile(rb"[0-9]+\n\Z")

# Generous bounds against hangs, never performance goals.
LONG_WAIT = 120.0


def become_subreaper():
    """Makes orphans of the tool's family this process's children, so that nothing a test started
    is left to an init that may not reap, and so that an unreaped child of the tool shows up here
    as a zombie."""
    libc = ctypes.CDLL(None, use_errno=True)
    pr_set_child_subreaper = 36
    if libc.prctl(pr_set_child_subreaper, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def setUpModule():
    become_subreaper()
    # The tool must meet SIGINT with its default action even when the runner ignores it.
    if signal.getsignal(signal.SIGINT) == signal.SIG_IGN:
        signal.signal(signal.SIGINT, signal.default_int_handler)


def command(*words):
    """A --exe text that names exactly these words."""
    return " ".join(shlex.quote(str(word)) for word in words)


def actor_command(plan):
    return command(PYTHON, ACTOR, json.dumps(plan))


def private_bytes(pid):
    """RssAnon + VmSwap of one process as the test reads it; 0 when gone or a zombie."""
    total = 0
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith(("RssAnon:", "VmSwap:")):
                    total += int(line.split()[1]) * 1024
    except (FileNotFoundError, ProcessLookupError):
        return 0
    return total


def process_stat(pid):
    """(state, ppid, pgrp) of a process, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as stat:
            text = stat.read()
    except (FileNotFoundError, ProcessLookupError):
        return None
    fields = text[text.rindex(b")") + 2:].split()
    return fields[0].decode(), int(fields[1]), int(fields[2])


def is_running(pid):
    stat = process_stat(pid)
    return stat is not None and stat[0] not in ("Z", "X")


def group_members(pgrp):
    members = []
    for name in os.listdir("/proc"):
        if name.isdigit():
            stat = process_stat(int(name))
            if stat is not None and stat[2] == pgrp:
                members.append(int(name))
    return members


# The tool processes the tests started and have not waited for: their exit statuses belong to
# their own ToolRun, and a reaping of orphans must not take them.
TOOL_PIDS = set()


def reap_orphans():
    """Reaps the ended orphans that this subreaper adopted, leaving the tool runs' own statuses
    to their waits."""
    children = []
    for task in os.listdir("/proc/self/task"):
        try:
            with open(f"/proc/self/task/{task}/children") as source:
                children += [int(word) for word in source.read().split()]
        except OSError:
            pass
    for pid in children:
        if pid in TOOL_PIDS:
            continue
        try:
            os.waitpid(pid, os.WNOHANG)
        except ChildProcessError:
            pass


def wait_until(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(0.02)


def read_json_when_present(path, timeout=LONG_WAIT):
    wait_until(lambda: os.path.exists(path), timeout, f"{os.path.basename(path)} to appear")
    with open(path) as source:
        return json.load(source)


def reported_pid(path, timeout=LONG_WAIT):
    """The pid a target wrote to path, as a JSON report or as a bare number."""
    value = read_json_when_present(path, timeout)
    return value["pid"] if isinstance(value, dict) else int(value)


def tool_for_other_users(test):
    """A copy of the tool that another user may run: the build folder can sit in a folder only its
    owner may enter (a checkout in a private temporary folder), where a run as nobody would fail to
    start before the tool is reached."""
    folder = tempfile.mkdtemp(prefix="quorvel-tool-")
    test.addCleanup(shutil.rmtree, folder, True)
    os.chmod(folder, 0o755)
    path = os.path.join(folder, "quorvel")
    shutil.copy2(QUORVEL, path)
    os.chmod(path, 0o755)
    return path


class ToolRun:
    """One run of the tool in its own session, so that the tool, its target and everything they
    start form one process group that cleanup can kill, even when a test fails midway.

    With stdout_path unset, output lines are read from a pipe as they arrive; each is kept with
    the value of `probe` (if set) taken right when it arrived."""

    def __init__(self, test, args, *, cwd, env=None, stdout_path=None, pass_fds=(),
                 preexec_fn=None, tool=None):
        self.test = test
        self.lock = threading.Condition()
        self.lines = []  # (line bytes, probe value or None)
        self.probe = None
        self.stdout_path = stdout_path
        self.stderr_path = os.path.join(cwd, "tool-stderr.txt")
        self._stderr = open(self.stderr_path, "wb")
        self._stdout = open(stdout_path, "wb") if stdout_path else subprocess.PIPE
        self.proc = subprocess.Popen(
            [tool or QUORVEL, *args], cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=self._stdout,
            stderr=self._stderr, start_new_session=True, pass_fds=pass_fds,
            preexec_fn=preexec_fn)
        TOOL_PIDS.add(self.proc.pid)
        self.reader = None
        self._destroyed = False
        if stdout_path is None:
            self.reader = threading.Thread(target=self._read, daemon=True)
            self.reader.start()
        test.addCleanup(self.destroy)

    def _read(self):
        # The target inherits the pipe too, so end of file comes only once the whole family ends.
        for line in iter(self.proc.stdout.readline, b""):
            with self.lock:
                probe = self.probe() if self.probe else None
                self.lines.append((line, probe))
                self.lock.notify_all()

    def set_probe(self, probe):
        """Installs probe and returns how many lines arrived before it."""
        with self.lock:
            self.probe = probe
            return len(self.lines)

    def wait_for_lines(self, count, timeout=LONG_WAIT):
        with self.lock:
            if not self.lock.wait_for(lambda: len(self.lines) >= count, timeout):
                raise AssertionError(
                    f"timed out waiting for {count} output lines, got {self.output()!r}")
            return list(self.lines)

    def wait_exit(self, timeout=LONG_WAIT):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the tool did not end within {timeout:.0f} s") from None

    def created_pid(self, timeout=LONG_WAIT):
        line = self.wait_for_lines(1, timeout)[0][0]
        match = CREATED.match(line)
        self.test.assertIsNotNone(match, f"first line is not the Created line: {line!r}")
        return int(match.group(1))

    def output(self):
        if self.stdout_path:
            with open(self.stdout_path, "rb") as source:
                return source.read()
        with self.lock:
            return b"".join(line for line, _ in self.lines)

    def stderr(self):
        with open(self.stderr_path, "rb") as source:
            return source.read()

    def samples(self, start=1):
        """(value, probe) of each sample line from index start on, checking the format of all."""
        with self.lock:
            lines = list(self.lines)
        self.test.assertTrue(lines and CREATED.match(lines[0][0]),
                             f"output does not start with the Created line: {lines[:1]!r}")
        for line, _ in lines[1:]:
            self.test.assertRegex(line, SAMPLE, "every line after the first is one number")
        return [(int(line), probe) for line, probe in lines[max(start, 1):]]

    def kill_family(self):
        pgrp = self.proc.pid
        try:
            os.killpg(pgrp, signal.SIGKILL)
        except ProcessLookupError:
            pass
        try:
            self.proc.wait(30)
            TOOL_PIDS.discard(self.proc.pid)
        except subprocess.TimeoutExpired:
            pass
        # Everything the family leaves behind ends up here (subreaper) and is reaped.
        deadline = time.monotonic() + 30
        while True:
            reap_orphans()
            left = group_members(pgrp)
            if not left:
                return
            if time.monotonic() > deadline:
                raise AssertionError(f"processes of the run outlived cleanup: {left}")
            for pid in left:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
            time.sleep(0.02)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.destroy()

    def destroy(self):
        """Kills what is left of the family and reaps it; after this all output has been read."""
        if self._destroyed:
            return
        self._destroyed = True
        try:
            self.kill_family()
        finally:
            if self.reader is not None:
                self.reader.join(30)
                self.proc.stdout.close()
            if self.stdout_path:
                self._stdout.close()
            self._stderr.close()


class E2ETestCase(unittest.TestCase):
    """Gives every test its own temporary directory, removed at the end."""

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="quorvel-e2e-")
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.tmp, name)

    def start(self, args, **options):
        options.setdefault("cwd", self.tmp)
        words = [arg if isinstance(arg, bytes) else str(arg) for arg in args]
        return ToolRun(self, words, **options)

    def assertRefusedBeforeLaunch(self, cases):
        """Runs the tool on a target for each (arguments, output, status): it must end with that
        status and output, having launched nothing."""
        marker = self.path("launched")
        target = actor_command({"report": marker, "live": 0})
        for arguments, output, status in cases:
            with self.subTest(arguments=arguments):
                with self.start(["--exe", target, *arguments]) as run:
                    self.assertEqual(run.wait_exit(), status)
                    run.destroy()
                    self.assertEqual(run.output(), output)
                    self.assertFalse(os.path.exists(marker), "nothing was launched")

    def assertNoStderr(self, run):
        self.assertEqual(run.stderr(), b"", "the tool and its targets write nothing to stderr")
