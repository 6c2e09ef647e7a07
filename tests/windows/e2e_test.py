#!/usr/bin/env python3
"""End-to-end tests of quorvel.exe under Wine: the 64-bit build under the 64-bit loader, the
32-bit build under the 32-bit loader, in a 64-bit prefix (WOW64, as 64-bit Windows runs it).

Run by ctest in the windows-x64 and windows-x86 builds (tests/windows/windows.cmake), which pass:
    QUORVEL_EXE          quorvel.exe
    QUORVEL_HELPER       quorvel_memory_helper.exe (tests/windows/memory_helper.cpp)
    QUORVEL_WINE         the loader of this build's programs: /usr/lib/wine/wine64 or wine
    QUORVEL_WINE64       the 64-bit Wine loader, /usr/lib/wine/wine64, which boots the prefix
    QUORVEL_WINEPREFIX   the build's own Wine prefix (never ~/.wine)

Every run's standard output and error go to files, not pipes: a target that the tool leaves
running, the Wine server and its services may hold a pipe open, so the tests wait for the Wine
process to end, not for EOF. Two tests give the tool a pseudo-terminal instead, where Wine
makes a console. Nothing is left running: tearDownClass ends the prefix's server and checks
that no process of the prefix remains.
"""

import os
import pty
import re
import select
import shutil
import subprocess
import tempfile
import threading
import time
import unittest

EXE = os.environ.get("QUORVEL_EXE", "")
HELPER = os.environ.get("QUORVEL_HELPER", "")
WINE64 = os.environ.get("QUORVEL_WINE64", "/usr/lib/wine/wine64")
WINE = os.environ.get("QUORVEL_WINE", WINE64)
PREFIX = os.environ.get("QUORVEL_WINEPREFIX", "")

MIB = 1024 * 1024

# The usage text, byte for byte, shared with the Linux tests; the C runtime's text mode turns
# each "\n" into "\r\n".
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "expected", "usage.txt"),
          "rb") as usage_file:
    USAGE = usage_file.read().replace(b"\n", b"\r\n")

# What a Linux parent sees of a Wine process's exit status, as observed with Wine 8.0: the low
# eight bits of the Windows exit code. The tool exits with the full 32-bit HRESULT and Wine
# ends its Unix process with that code, of which the kernel keeps the last byte: E_FAIL
# (0x80004005) arrives as 5, E_INVALIDARG (0x80070057) as 87 (0x57), S_OK as 0. A Windows parent
# sees the whole value (GetExitCodeProcess, cmd's %ERRORLEVEL% as -2147467259 and -2147024809):
# test_a_windows_parent_sees_the_whole_hresult checks that from inside Wine.
EXIT_OK = 0
EXIT_E_FAIL = 5
EXIT_E_INVALIDARG = 87


def wine_environment():
    environment = dict(os.environ)
    environment.update(
        WINEPREFIX=PREFIX,
        WINEDEBUG="-all",
        WINEDLLOVERRIDES="mscoree,mshtml=",
        # Wine turns the Unix arguments into UTF-16 with the locale's character set.
        LANG="C.UTF-8",
        LC_ALL="C.UTF-8",
    )
    environment.pop("DISPLAY", None)
    environment.pop("WAYLAND_DISPLAY", None)
    return environment


def wineserver():
    beside = os.path.join(os.path.dirname(WINE64), "wineserver64")
    if os.access(beside, os.X_OK):
        return beside
    return shutil.which("wineserver") or "wineserver"


def windows_path(path):
    """The path as a Windows program sees it: drive Z: is the Unix root in a Wine prefix."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def prefix_processes():
    """Ids of the Unix processes that run in this test's Wine prefix (WINEPREFIX names it)."""
    prefix = os.path.realpath(PREFIX)
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % entry, "rb") as handle:
                variables = handle.read().split(b"\0")
        except OSError:
            continue
        for variable in variables:
            if variable.startswith(b"WINEPREFIX=") and \
                    os.path.realpath(os.fsdecode(variable[len(b"WINEPREFIX="):])) == prefix:
                found.append(int(entry))
                break
    return found


def describe(pid):
    try:
        with open("/proc/%d/stat" % pid, "rb") as handle:
            stat = handle.read().decode("utf-8", "replace")
        with open("/proc/%d/cmdline" % pid, "rb") as handle:
            command = handle.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
        return "(%s) %s" % (stat.split(")", 1)[-1].split()[0], command)
    except OSError:
        return "(gone)"


class Run:
    def __init__(self, status, output, errors, seconds):
        self.status = status
        self.output = output
        self.errors = errors
        self.seconds = seconds

    def __repr__(self):
        return "status %d after %.1f s, output %r, errors %r" % (
            self.status, self.seconds, self.output, self.errors)


def run_windows(program, arguments, timeout=60, cwd=None, loader=None):
    """Runs a program of this build (or, with loader, of another) to its end."""
    with tempfile.TemporaryFile() as output, tempfile.TemporaryFile() as errors:
        start = time.monotonic()
        completed = subprocess.run([loader or WINE, program] + list(arguments), stdin=subprocess.DEVNULL,
                                   stdout=output, stderr=errors, env=wine_environment(),
                                   cwd=cwd, timeout=timeout, check=False)
        seconds = time.monotonic() - start
        output.seek(0)
        errors.seek(0)
        return Run(completed.returncode, output.read(), errors.read(), seconds)


def run_on_terminal(program, arguments, timeout=30):
    """Runs a program with a pseudo-terminal as its standard streams, where Wine gives it a
    console; returns (status, the text the terminal would show). Wine draws the console on the
    terminal with escape sequences: cursor show/hide, erase to end of line, and cursor-forward
    for runs of blanks, which are read back as spaces."""
    master, slave = pty.openpty()
    try:
        process = subprocess.Popen([WINE, program] + list(arguments), stdin=slave,
                                   stdout=slave, stderr=slave, env=dict(wine_environment(),
                                   TERM="xterm"), close_fds=True)
    finally:
        os.close(slave)
    data = b""
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(master, 65536)
                except OSError:  # EIO: every writer has closed the terminal
                    break
                if not chunk:
                    break
                data += chunk
            elif process.poll() is not None:
                break
        status = process.wait(timeout=max(1, deadline - time.monotonic()))
    finally:
        os.close(master)
        if process.poll() is None:
            process.kill()
            process.wait()
    text = re.sub(rb"\x1b\[\?25[lh]|\x1b\[K", b"", data)
    text = re.sub(rb"\x1b\[(\d*)C", lambda match: b" " * int(match.group(1) or 1), text)
    return status, text


def drain(master):
    """Reads and drops whatever Wine writes to a terminal, so that it never blocks on a full one."""
    while True:
        try:
            if not os.read(master, 65536):
                return
        except OSError:  # EIO once every process has closed the terminal, EBADF once closed here
            return


def list_processes():
    """{id: (parent id, private bytes, name)} of every process of the prefix, as the helper's
    Toolhelp snapshot and GetProcessMemoryInfo read them."""
    run = run_windows(HELPER, ["--list", "all"], timeout=60)
    assert run.status == 0, run
    processes = {}
    for line in run.output.decode("utf-8", "replace").splitlines():
        pid, parent, size, name = line.split(" ", 3)
        processes[int(pid)] = (int(parent), int(size), name)
    return processes


def run_tool(*arguments, **options):
    return run_windows(EXE, arguments, **options)


def helper(*arguments):
    return run_windows(HELPER, arguments, timeout=60).status


def read_pid_file(path, seconds=20):
    """The id the helper wrote, once the whole line is there."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            with open(path, "rb") as handle:
                text = handle.read()
            if text.endswith(b"\n"):
                return int(text)
        except OSError:
            pass
        time.sleep(0.1)
    raise AssertionError("no process id in %s after %d s" % (path, seconds))


def sample_lines(run, first_line=rb"Created process with id: (\d+)"):
    """The id on the first line ("Created process", or the given pattern) and the totals after
    it; every line must end in CRLF."""
    lines = run.output.split(b"\r\n")
    assert lines[-1] == b"", "output does not end with CRLF: %r" % run.output
    assert all(b"\n" not in line and b"\r" not in line for line in lines), run.output
    match = re.fullmatch(first_line, lines[0])
    assert match, "first line: %r" % lines[0]
    totals = []
    for line in lines[1:-1]:
        assert re.fullmatch(rb"[1-9][0-9]*", line), "sample line: %r" % line
        totals.append(int(line))
    return int(match.group(1)), totals


class WineTestCase(unittest.TestCase):
    """One Wine server for the class's tests, a scratch folder, and nothing left running."""

    @classmethod
    def setUpClass(cls):
        for name, path in (("QUORVEL_EXE", EXE), ("QUORVEL_HELPER", HELPER),
                           ("QUORVEL_WINE", WINE), ("QUORVEL_WINE64", WINE64)):
            # A failure, not a skip: ctest registers this test only where all of them exist.
            if not os.path.isfile(path):
                raise RuntimeError("%s is not a file: %r" % (name, path))
        if not PREFIX:
            raise RuntimeError("QUORVEL_WINEPREFIX is not set")
        os.makedirs(os.path.dirname(PREFIX), exist_ok=True)
        # One Wine server for the whole class, kept until tearDownClass ends it: each program
        # then starts in a fraction of a second instead of bringing up the server and its
        # services again. Its output goes nowhere, so no pipe of ours stays open. It fails
        # (status 2) when a server already runs in the prefix, which serves as well.
        subprocess.run([wineserver(), "-p"], env=wine_environment(), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60,
                       check=False)
        # A first boot takes a while (tens of seconds on a busy machine); later ones are quick.
        subprocess.run([WINE64, "wineboot", "--init"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       env=wine_environment(), timeout=300, check=True)
        cls.scratch = tempfile.mkdtemp(prefix="quorvel-e2e-", dir=os.getcwd())
        cls.started = []  # Windows ids of helpers to end whatever happens

    @classmethod
    def tearDownClass(cls):
        try:
            for pid in cls.started:
                helper("--kill", str(pid))
        finally:
            # No Wine process of the prefix may outlive the tests: end them all, server
            # included, and wait until the kernel has none left.
            environment = wine_environment()
            subprocess.run([wineserver(), "-k"], env=environment, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
            subprocess.run([wineserver(), "-w"], env=environment, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
            deadline = time.monotonic() + 20
            while prefix_processes() and time.monotonic() < deadline:
                time.sleep(0.2)
            shutil.rmtree(cls.scratch, ignore_errors=True)
            left = prefix_processes()
            if left:
                raise AssertionError("Wine processes left in %s: %s" % (
                    PREFIX, ", ".join("%d %s" % (pid, describe(pid)) for pid in left)))

    def scratch_file(self, name):
        return os.path.join(self.scratch, "%s-%s" % (self.id().rsplit(".", 1)[-1], name))

    def assertNothingOnStderr(self, run):
        self.assertEqual(run.errors, b"", run)

    def assertRunning(self, pid):
        self.assertEqual(helper("--alive", str(pid)), 0, "process %d should still run" % pid)

    def endHelper(self, pid):
        self.assertEqual(helper("--kill", str(pid)), 0, "ending process %d" % pid)
        self.assertEqual(helper("--alive", str(pid)), 1, "process %d should have ended" % pid)
        self.started.remove(pid)


class QuorvelUnderWine(WineTestCase):
    # ---- messages and exit statuses ----

    def test_help_prints_usage_with_crlf_and_fails(self):
        for option in ("-h", "--help"):
            run = run_tool(option)
            self.assertEqual(run.output, USAGE)
            self.assertEqual(run.status, EXIT_E_FAIL, run)
            self.assertNothingOnStderr(run)

    def test_missing_executable_path(self):
        run = run_tool()
        self.assertEqual(run.output, b"ERROR: executable path is required\r\n" + USAGE)
        self.assertEqual(run.status, EXIT_E_FAIL, run)
        self.assertNothingOnStderr(run)

    def test_invalid_interval_and_duration(self):
        run = run_tool("--exe", "x", "-i", "0")
        self.assertEqual(run.output, b"ERROR: invalid interval\r\n")
        self.assertEqual(run.status, EXIT_E_INVALIDARG, run)
        self.assertNothingOnStderr(run)
        run = run_tool("--exe", "x", "-d", "-3")
        self.assertEqual(run.output, b"ERROR: invalid duration\r\n")
        self.assertEqual(run.status, EXIT_E_INVALIDARG, run)
        self.assertNothingOnStderr(run)

    def test_non_ascii_argument_shown_whole_in_utf8(self):
        # Latin-1 letters, a CJK character and one outside the BMP (a UTF-16 surrogate pair):
        # the "C" locale's wide-to-narrow conversion would stop at the first of them.
        argument = "wei\u00df\u00e9\u4e2d \U0001F600 end"
        run = run_tool(argument)
        self.assertEqual(run.output, b'ERROR: unrecognized argument "' +
                         argument.encode("utf-8") + b'"\r\n' + USAGE)
        self.assertEqual(run.status, EXIT_E_FAIL, run)
        self.assertNothingOnStderr(run)

    def test_non_ascii_argument_shown_whole_on_the_console(self):
        # With a terminal for standard output Wine gives the tool a console, and the argument
        # goes through WriteConsoleW; Wine's console writes it to the terminal as UTF-8.
        # Written as UTF-8 bytes instead, it would show as mojibake here. Characters outside
        # the BMP are left out: Wine's terminal console draws each half of a surrogate pair as
        # U+FFFD, whatever the program wrote.
        argument = "wei\u00df \u00e9\u4e2d end"
        status, text = run_on_terminal(EXE, [argument])
        self.assertEqual(status, EXIT_E_FAIL, text)
        first_line = text.split(b"\n", 1)[0].rstrip(b"\r")
        self.assertEqual(first_line.decode("utf-8", "replace"),
                         'ERROR: unrecognized argument "%s"' % argument, text)

    def test_wildcards_arrive_unexpanded(self):
        directory = self.scratch_file("glob")
        os.makedirs(directory)
        for name in ("a.txt", "b.txt"):
            open(os.path.join(directory, name), "w").close()
        run = run_tool("*.txt", cwd=directory)
        self.assertEqual(run.output, b'ERROR: unrecognized argument "*.txt"\r\n' + USAGE)
        self.assertEqual(run.status, EXIT_E_FAIL, run)

    def test_a_windows_parent_sees_the_whole_hresult(self):
        # The helper starts the tool, waits and prints GetExitCodeProcess's value.
        tool = windows_path(EXE)
        quiet_target = '"%s" --sleep 0' % windows_path(HELPER)
        for arguments, code in (('-h', "0x80004005"),
                                ('--exe x -i 0', "0x80070057"),
                                ('--exe "%s"' % quiet_target.replace('"', '\\"'), "0x00000000")):
            run = run_windows(HELPER, ["--exit-code-of", '"%s" %s' % (tool, arguments)])
            self.assertEqual(run.status, 0, run)
            self.assertEqual(run.output, code.encode("ascii") + b"\r\n", run)

    def test_launch_failure_reports_the_error_code(self):
        missing = windows_path(self.scratch_file("no-such-program.exe"))
        run = run_tool("--exe", '"%s" --flag' % missing)
        self.assertEqual(run.output, b"CreateProcess failed (2)\r\n")  # ERROR_FILE_NOT_FOUND
        self.assertEqual(run.status, EXIT_E_FAIL, run)
        self.assertNothingOnStderr(run)

    # ---- launch and sampling ----

    def test_duration_ends_the_run_and_leaves_the_target_running(self):
        touched = 64
        pid_file = self.scratch_file("pid")
        command = '"%s" --touch %d --sleep 120 --pid-file "%s"' % (
            windows_path(HELPER), touched, windows_path(pid_file))
        run = run_tool("-i", "1", "-d", "3", "--exe", command)
        pid = read_pid_file(pid_file)
        self.started.append(pid)
        self.assertEqual(run.status, EXIT_OK, run)
        self.assertNothingOnStderr(run)
        launched, totals = sample_lines(run)
        # The id the tool printed is the one the program itself reports.
        self.assertEqual(launched, pid, run)
        # 2 s settling, then a sample a second until more than 3 s have passed: four samples
        # when every pause is exact; allow for a slow start or a slow Wine.
        self.assertGreaterEqual(len(totals), 2, run)
        self.assertLessEqual(len(totals), 6, run)
        self.assertLess(run.seconds, 30, run)
        # The first sample comes 2 s after the launch; a Wine slow to start the helper may not
        # have let it touch everything by then. Every later one must see it all.
        for total in totals[1:]:
            self.assertGreaterEqual(total, touched * MIB, run)
        for total in totals:
            # The helper's own code and Wine's are a few MiB, not hundreds.
            self.assertLess(total, (touched + 128) * MIB, run)
        self.assertRunning(pid)
        self.endHelper(pid)

    def test_a_child_adds_its_amount(self):
        parent_touch, child_touch = 16, 128
        pid_file, child_pid_file = self.scratch_file("pid"), self.scratch_file("child-pid")
        command = '"%s" --touch %d --child %d --sleep 120 --pid-file "%s" --child-pid-file "%s"' % (
            windows_path(HELPER), parent_touch, child_touch, windows_path(pid_file),
            windows_path(child_pid_file))
        run = run_tool("-i", "1", "-d", "3", "--exe", command)
        pid = read_pid_file(pid_file)
        self.started.append(pid)
        child = read_pid_file(child_pid_file)
        self.started.append(child)
        self.assertEqual(run.status, EXIT_OK, run)
        self.assertNothingOnStderr(run)
        launched, totals = sample_lines(run)
        self.assertEqual(launched, pid, run)
        self.assertNotEqual(child, pid)
        self.assertGreaterEqual(len(totals), 2, run)
        # The parent alone holds a few MiB more than its 16: only the child's 128 make up the
        # rest. The first sample, 2 s after the launch, may come before a slow Wine has started
        # the child; from 3 s on the child (started in well under a second here) has touched
        # its memory.
        for total in totals[1:]:
            self.assertGreaterEqual(total, (parent_touch + child_touch) * MIB, run)
        for total in totals:
            self.assertLess(total, (parent_touch + child_touch + 128) * MIB, run)
        self.assertRunning(pid)
        self.assertRunning(child)
        self.endHelper(child)
        self.endHelper(pid)

    def test_run_ends_when_the_target_and_its_children_have_ended(self):
        # The target ends after 1 s; its child, still counted by its parent id, 6 s later.
        # Without -d the tool stops at the first total of 0.
        command = '"%s" --touch 8 --sleep 1 --child 32 --child-sleep 7' % windows_path(HELPER)
        run = run_tool("-i", "1", "--exe", command, timeout=60)
        self.assertEqual(run.status, EXIT_OK, run)
        self.assertNothingOnStderr(run)
        _, totals = sample_lines(run)
        self.assertGreaterEqual(run.seconds, 6, run)
        self.assertLess(run.seconds, 30, run)
        # The samples after the target ended still count the child's 32 MiB. Not asserted for
        # the first (it may come before a slow Wine started the child) nor the last (it may
        # catch the child tearing its memory down); the reading of 0 is not printed.
        self.assertGreaterEqual(len(totals), 4, run)
        for total in totals[1:-1]:
            self.assertGreaterEqual(total, 32 * MIB, run)

    def test_a_terminal_on_standard_input_adds_nothing_to_the_family(self):
        # With a terminal on any standard stream Wine gives the tool a console, and the console
        # host is a child of the tool (as on Windows 8 and later whenever the tool owns its
        # console). The tool's own children are no part of the target's family: every total is
        # the target's and its child's, and the run ends once both have ended, without -d.
        pid_file, child_pid_file = self.scratch_file("pid"), self.scratch_file("child-pid")
        command = ('"%s" --touch 16 --sleep 8 --child 32 --child-sleep 12 --pid-file "%s" '
                   '--child-pid-file "%s"') % (windows_path(HELPER), windows_path(pid_file),
                                               windows_path(child_pid_file))
        master, slave = pty.openpty()
        with tempfile.TemporaryFile() as output, tempfile.TemporaryFile() as errors:
            start = time.monotonic()
            try:
                tool = subprocess.Popen([WINE, EXE, "-i", "1", "--exe", command], stdin=slave,
                                        stdout=output, stderr=errors,
                                        env=dict(wine_environment(), TERM="xterm"))
            finally:
                os.close(slave)
            drainer = threading.Thread(target=drain, args=(master,), daemon=True)
            drainer.start()
            try:
                pid = read_pid_file(pid_file)
                self.started.append(pid)
                child = read_pid_file(child_pid_file)
                self.started.append(child)
                # Both have touched their memory and sleep: the family's size stands still.
                processes = list_processes()
                ended = True
                try:
                    tool.wait(timeout=90)
                except subprocess.TimeoutExpired:
                    ended = False
                    tool.kill()
                    tool.wait()
                seconds = time.monotonic() - start
            finally:
                if tool.poll() is None:
                    tool.kill()
                    tool.wait()
                os.close(master)
                drainer.join(timeout=10)
            output.seek(0)
            errors.seek(0)
            run = Run(tool.returncode, output.read(), errors.read(), seconds)
        self.assertIn(pid, processes, "the target ended before it was listed: %r" % processes)
        self.assertIn(child, processes, "the child ended before it was listed: %r" % processes)
        self.assertEqual(processes[child][0], pid)
        tool_id = processes[pid][0]
        own = {p: entry for p, entry in processes.items() if entry[0] == tool_id and p != pid}
        own_bytes = sum(entry[1] for entry in own.values())
        # Without a process of the tool's own besides the target this test would show nothing.
        self.assertGreater(own_bytes, 0, "the tool (%d) has no other child: %r" % (
            tool_id, processes))
        family_bytes = processes[pid][1] + processes[child][1]
        launched, totals = sample_lines(run)
        self.assertEqual(launched, pid, run)
        self.assertNothingOnStderr(run)
        detail = "family %d bytes, the tool's own children %r; %r" % (family_bytes, own, run)
        # While both run, a sample is exactly the family; the tool's own children would add
        # their bytes (the margin is half of them, the family's own drift is far less).
        self.assertLess(abs(max(totals) - family_bytes), own_bytes // 2, detail)
        self.assertTrue(ended, "still running 90 s after the launch, the family gone: " + detail)
        self.assertEqual(run.status, EXIT_OK, run)
        # The child ends 12 s after the launch; then the first total of 0 ends the run.
        self.assertGreaterEqual(run.seconds, 10, run)
        for ended_pid in (pid, child):
            self.assertEqual(helper("--alive", str(ended_pid)), 1, run)
            self.started.remove(ended_pid)


if __name__ == "__main__":
    unittest.main()
