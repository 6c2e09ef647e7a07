# End-to-end tests of a run's course: the reported id, when a run ends, what the target inherits
# (descriptors, signal dispositions), adopted children, and output that survives an interrupt.
import fcntl
import json
import os
import shlex
import signal
import subprocess

from e2e_support import (ACTOR, PYTHON, TARGETS, E2ETestCase, MIB, actor_command, command,
                         is_running, private_bytes, process_stat, read_json_when_present,
                         reported_pid, setUpModule, wait_until)  # noqa: F401


class ShortLivedTargets(E2ETestCase):
    def test_target_gone_within_the_settling_pause_gives_only_the_created_line(self):
        report = self.path("report.json")
        quoted = shlex.quote(report)
        cases = [
            ("exits at once", actor_command({"report": report, "live": 0})),
            ("exits with a failure status",
             command("sh", "-c", f"echo $$ > {quoted}.tmp && mv {quoted}.tmp {quoted}; exit 3")),
            ("its child outlives it, briefly",
             actor_command({"report": report, "live": 0.2, "wait_children": False,
                            "children": [{"live": 0.8}]})),
        ]
        for name, text in cases:
            with self.subTest(name):
                if os.path.exists(report):
                    os.remove(report)
                with self.start(["--exe", text, "-i", "1"]) as run:
                    pid = run.created_pid()
                    self.assertEqual(reported_pid(report), pid,
                                     "the Created line names the target's own id")
                    self.assertEqual(run.wait_exit(), 0)
                    run.destroy()
                    self.assertEqual(run.output(), b"Created process with id: %d\n" % pid)
                    self.assertNoStderr(run)


class DurationLimit(E2ETestCase):
    def test_run_stops_after_the_duration_and_leaves_the_target_running(self):
        # 2 s of settling, then the limit is checked after each pause and the run stops at the
        # first check past it; the ranges allow for a second boundary either way.
        cases = [
            # (interval, duration, fewest samples, most samples)
            (1, 3, 2, 6),
            (5, 1, 1, 1),  # the first check, 5 s in, is past the limit
        ]
        for interval, duration, fewest, most in cases:
            with self.subTest(interval=interval, duration=duration):
                report = self.path(f"report-{interval}-{duration}.json")
                target = actor_command({"report": report, "live": 120})
                with self.start(["--exe", target, "-i", interval, "-d", duration]) as run:
                    pid = run.created_pid()
                    self.assertEqual(reported_pid(report), pid)
                    self.assertEqual(run.wait_exit(60), 0)
                    self.assertTrue(is_running(pid), "the target still runs after the tool ended")
                    run.destroy()
                    values = [value for value, _ in run.samples()]
                    self.assertGreaterEqual(len(values), fewest, values)
                    self.assertLessEqual(len(values), most, values)
                    self.assertTrue(all(value > 0 for value in values), values)
                    self.assertNoStderr(run)


class Interrupt(E2ETestCase):
    def test_sigint_leaves_complete_lines_in_redirected_output(self):
        cases = [
            ("to the tool", lambda run: os.kill(run.proc.pid, signal.SIGINT)),
            # As Ctrl-C at a terminal does: the target gets it too, and ends quietly.
            ("to the process group", lambda run: os.killpg(run.proc.pid, signal.SIGINT)),
        ]
        for name, interrupt in cases:
            with self.subTest(name):
                out, report = self.path(f"out-{name}.txt"), self.path(f"report-{name}.json")
                target = actor_command({"report": report, "live": 120})
                with self.start(["--exe", target, "-i", "1"], stdout_path=out) as run:
                    pid = reported_pid(report)

                    def three_lines():
                        text = run.output()
                        return text if text.count(b"\n") >= 3 else None

                    before = wait_until(three_lines, 60, "the Created line and two samples")
                    interrupt(run)
                    self.assertEqual(run.wait_exit(30), -signal.SIGINT)
                    if name == "to the tool":
                        self.assertTrue(is_running(pid), "only the tool was interrupted")
                    after = run.output()
                    self.assertTrue(after.startswith(before), (before, after))
                    self.assertTrue(after.endswith(b"\n"), f"a line was cut: {after!r}")
                    lines = after.splitlines(keepends=True)
                    self.assertGreaterEqual(len(lines), 3)
                    self.assertEqual(lines[0], b"Created process with id: %d\n" % pid)
                    for line in lines[1:]:
                        self.assertRegex(line, rb"\A[1-9][0-9]*\n\Z")
                    self.assertNoStderr(run)


class Descriptors(E2ETestCase):
    def test_target_gets_only_standard_descriptors(self):
        # Extra descriptors handed to the tool: a pipe end and a file, both above 4.
        read_end, write_end = os.pipe()
        extra_pipe = fcntl.fcntl(write_end, fcntl.F_DUPFD, 5)
        with open(self.path("held.txt"), "w") as held:
            extra_file = fcntl.fcntl(held.fileno(), fcntl.F_DUPFD, 5)
        for fd in (read_end, write_end, extra_pipe, extra_file):
            self.addCleanup(os.close, fd)

        report, release = self.path("fds.json"), self.path("release")
        target = command(PYTHON, TARGETS / "fd_list.py", report, release)
        with self.start(["--exe", target], pass_fds=(extra_pipe, extra_file)) as run:
            pid = run.created_pid()
            seen = read_json_when_present(report)
            tool_fds = {int(fd) for fd in os.listdir(f"/proc/{run.proc.pid}/fd")}
            self.assertLessEqual({extra_pipe, extra_file}, tool_fds,
                                 "the tool itself holds the extra descriptors")
            self.assertEqual(seen, [0, 1, 2])
            for fd in (0, 1, 2):
                self.assertEqual(os.readlink(f"/proc/{pid}/fd/{fd}"),
                                 os.readlink(f"/proc/{run.proc.pid}/fd/{fd}"),
                                 f"descriptor {fd} is the tool's own")
            open(release, "w").close()
            self.assertEqual(run.wait_exit(), 0)
            self.assertNoStderr(run)


class AdoptedChildren(E2ETestCase):
    def test_child_of_a_launcher_that_exits_at_once_is_counted_then_reaped(self):
        launcher_report, child_report = self.path("launcher.json"), self.path("child.json")
        launcher = actor_command({
            "report": launcher_report, "live": 0, "wait_children": False,
            "children": [{"touch": 50, "report": child_report, "live": 3}],
        })
        with self.start(["--exe", launcher, "-i", "1"]) as run:
            self.assertEqual(run.created_pid(), reported_pid(launcher_report))
            child = reported_pid(child_report)
            ready = run.set_probe(lambda: private_bytes(child))
            self.assertEqual(run.wait_exit(), 0, "the run ends by itself once the child ends")

            # This test process is a subreaper: whatever the tool left behind is now its child.
            try:
                pid, _ = os.waitpid(child, os.WNOHANG)
            except ChildProcessError:
                pid = None  # reaped by the tool, as it should be
            self.assertNotEqual(pid, 0, "the tool ended while its adopted child still ran")
            self.assertIsNone(pid, "the tool left its adopted child as a zombie")

            run.destroy()
            samples = run.samples(start=ready)
            self.assertGreaterEqual(len(samples), 1, "samples while the adopted child lived")
            for value, probe in samples:
                self.assertGreaterEqual(value, 50 * MIB)
                self.assertLess(abs(value - probe), 4 * MIB, "the sample is the child's amount")
            self.assertNoStderr(run)


LAST_PID = "/proc/sys/kernel/ns_last_pid"


def start_with_pid(test, wanted, plan):
    """Starts an actor, trying to give it the id wanted when that id is free (where this process
    may set the kernel's next id); otherwise it gets whatever id comes next."""
    def spawn():
        stranger = subprocess.Popen([PYTHON, ACTOR, json.dumps(plan)])
        test.addCleanup(stranger.wait)
        test.addCleanup(stranger.kill)
        return stranger

    if not os.access(LAST_PID, os.W_OK):
        return spawn()
    for _ in range(50):
        if process_stat(wanted) is not None:
            break  # the id is taken: nothing else can have it
        with open(LAST_PID, "w") as last:
            last.write(str(wanted - 1))
        stranger = spawn()
        if stranger.pid == wanted:
            return stranger
        stranger.kill()
        stranger.wait()
    return spawn()


class InheritedSignals(E2ETestCase):
    def test_ignored_sigchld_neither_frees_the_target_id_nor_reaches_the_target(self):
        # Started with SIGCHLD ignored, a parent's ended children are reaped by the kernel and
        # their ids can go to any new process. The tool must keep its ended target a zombie, so
        # that a later process never gets the target's id and is counted. An ignored SIGHUP (as
        # under nohup) passes to the target unchanged.
        def ignore_signals():
            signal.signal(signal.SIGCHLD, signal.SIG_IGN)
            signal.signal(signal.SIGHUP, signal.SIG_IGN)

        target_report, child_report = self.path("target.json"), self.path("child.json")
        stranger_report = self.path("stranger.json")
        plan = {"report": target_report, "live": 1, "wait_children": True,
                "children": [{"touch": 40, "report": child_report, "live": 300}]}
        with self.start(["--exe", actor_command(plan), "-i", "1"],
                        preexec_fn=ignore_signals) as run:
            pid = run.created_pid()
            report = read_json_when_present(target_report)
            self.assertEqual(report["pid"], pid)
            child = reported_pid(child_report)

            # The target ends after a second; its child lives on, adopted by the tool.
            wait_until(lambda: not is_running(pid), 60, "the target to end")
            ended = process_stat(pid)
            stranger = start_with_pid(self, pid, {"touch": 100, "report": stranger_report,
                                                  "live": 300})
            reported_pid(stranger_report)
            ready = run.set_probe(lambda: private_bytes(child))
            run.wait_for_lines(ready + 3)
            samples = run.samples(start=ready)

            with self.subTest("the target inherits SIGHUP ignored and SIGCHLD at its default"):
                self.assertIn(signal.SIGHUP, report["ignored_signals"])
                self.assertNotIn(signal.SIGCHLD, report["ignored_signals"])
            with self.subTest("a process started after the target ended is not counted",
                              stranger=stranger.pid, target=pid):
                for value, probe in samples:
                    self.assertLess(abs(value - probe), 4 * MIB,
                                    f"sample {value} against the adopted child's {probe}")
            with self.subTest("the ended target stays the tool's zombie while the tool runs"):
                self.assertIsNotNone(ended, "the target was reaped: its id is free")
                self.assertEqual(ended[:2], ("Z", run.proc.pid))
                self.assertNotEqual(stranger.pid, pid)

            stranger.kill()
            os.kill(child, signal.SIGKILL)
            self.assertEqual(run.wait_exit(), 0, "the run ends once the child has ended")
            self.assertNoStderr(run)
