# End-to-end tests on real programs, run as a user runs the tool against them: headless Chromium,
# Node.js and a Python service with worker processes, each for a few minutes, and a CI job's
# 20 seconds, at -i 1 with --children all, a growth gate of 10 MiB/h, a summary and a Prometheus
# file. Each program either
# leaks with garbage on top, where the leaking process, the total, the gate and the export must
# all say so, or only makes garbage, where no process may be called growing and the gate must not
# trip. While the run goes on the test reads every process of the run's group itself, to tell the
# processes apart (a renderer by its command line) and to check that the target did leak or churn
# as it should, independently of the tool.
import json
import os
import re
import shutil
import sys
import threading
import unittest

from e2e_support import (E2ETestCase, MIB, PYTHON, TARGETS, command, group_members, private_bytes,
                         read_json_when_present, setUpModule)  # noqa: F401

CHROMIUM = shutil.which("chromium")
NODE = shutil.which("node")

STATUS_MAX_GROWTH = 17
GATE_RATE = "10MiB/h"
GATE_LINE = re.compile(rb"^GATE: --max-growth: ", re.MULTILINE)
TRIP_LINE = re.compile(rb"^GATE: --max-growth: total growing at ", re.MULTILINE)
STATUS_GATE_UNJUDGED = 18
EXPORTED_GROWING = re.compile(r"^quorvel_growing\{[^}]*\} 1$", re.MULTILINE)

# Lengths of the runs, in seconds: long enough for several minutes of history at -i 1, short
# enough that the whole file runs in about 22 minutes.
BROWSER_SECONDS = 240
NODE_SECONDS = 240
SERVICE_SECONDS = 300

PAGE_KEEPS = 64 << 10          # bytes the leaking page keeps every second
NODE_LEAKS = 200 << 10         # bytes the leaking Node.js service keeps every second
WORKER_LEAKS = 100 << 10       # bytes the leaking Python worker keeps every second
WORKER_RESTART_SECONDS = 60

BROWSER_FLAGS = ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync")


class GroupWatch:
    """Reads every second each process of the run's process group but the tool, the group's
    leader: its command line once, and its private bytes every time (the run's target and
    everything it starts stay in the group the tool was started in)."""

    def __init__(self, pgrp):
        self.pgrp = pgrp
        self.command_lines = {}  # pid: the words of /proc/PID/cmdline
        self.readings = {}       # pid: [private bytes, one per second while it ran]
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _run(self):
        while not self._stop.wait(1.0):
            for pid in group_members(self.pgrp):
                if pid == self.pgrp:
                    continue
                if pid not in self.command_lines:
                    try:
                        with open(f"/proc/{pid}/cmdline", "rb") as source:
                            text = source.read()
                    except OSError:
                        continue
                    # Split at blanks too: Chromium rewrites its processes' command lines into
                    # one string of words joined by spaces.
                    words = text.replace(b"\0", b" ").decode(errors="replace").split()
                    self.command_lines[pid] = words
                value = private_bytes(pid)
                if value:
                    self.readings.setdefault(pid, []).append(value)

    def stop(self):
        self._stop.set()
        self._thread.join(10)


def envelope_rise(readings):
    """How much a process's floor rose: the least reading of its last quarter less the least of
    its first quarter. Garbage only lifts single readings, so the floors follow what is kept."""
    quarter = max(len(readings) // 4, 1)
    return min(readings[-quarter:]) - min(readings[:quarter])


def digest(outcome):
    """One line on what a run said, for the log."""
    summary = outcome["summary"]
    total = summary["total"]["growth"]
    growing = [f"{p['name']} {p['pid']}" for p in summary["processes"]
               if p["growth"]["verdict"] == "growing"]
    return (f"status {outcome['status']}; total {total}; "
            f"{len(summary['processes'])} processes, growing: {', '.join(growing) or 'none'}")


def by_pid(summary, pid):
    return next((p for p in summary["processes"] if p["pid"] == pid), None)


class RealProgramCase(E2ETestCase):
    def run_real(self, exe, seconds, env=None):
        """Runs the tool on exe for seconds as a user would; returns what it printed and wrote,
        with the test's own readings of the run's processes."""
        summary_path, prom_path = self.path("summary.json"), self.path("run.prom")
        with self.start(["--exe", exe, "-i", "1", "-d", str(seconds), "--children", "all",
                         "--max-growth", GATE_RATE, "--summary", summary_path,
                         "--prometheus", prom_path], env=env) as run:
            pid = run.created_pid()
            watch = GroupWatch(run.proc.pid)
            try:
                status = run.wait_exit(seconds + 300)
            finally:
                watch.stop()
            run.destroy()
            output = run.output()
        with open(prom_path) as source:
            prom = source.read()
        outcome = {"pid": pid, "status": status, "output": output, "watch": watch,
                   "summary": read_json_when_present(summary_path), "prom": prom}
        print(f"\n{self.id()}: {digest(outcome)}", file=sys.stderr)
        return outcome

    def assertProcessGrowing(self, outcome, pid, what):
        process = by_pid(outcome["summary"], pid)
        self.assertIsNotNone(process, f"{what} ({pid}) is in the summary")
        with self.subTest(f"{what} is growing"):
            self.assertEqual(process["growth"]["verdict"], "growing", process)

    def assertCaughtByEveryOutput(self, outcome):
        """The total is growing, so the gate trips and the export says so."""
        total = outcome["summary"]["total"]["growth"]
        with self.subTest("the total is growing"):
            self.assertEqual(total["verdict"], "growing", total)
        with self.subTest("the gate trips"):
            self.assertEqual(outcome["status"], STATUS_MAX_GROWTH, digest(outcome))
            self.assertRegex(outcome["output"], TRIP_LINE)
        with self.subTest("the export says growing"):
            self.assertRegex(outcome["prom"], EXPORTED_GROWING)

    def assertNothingGrowing(self, outcome):
        growing = [p for p in outcome["summary"]["processes"]
                   if p["growth"]["verdict"] == "growing"]
        with self.subTest("no process is growing"):
            self.assertEqual(growing, [], digest(outcome))
        with self.subTest("the gate does not trip"):
            # It passes, or says that this run could not have caught growth at the limit (a
            # churning heap leaves a wide interval): either way no trip, and never a silent pass
            # of what it could not judge.
            self.assertIn(outcome["status"], (0, STATUS_GATE_UNJUDGED), digest(outcome))
            self.assertNotRegex(outcome["output"], TRIP_LINE)
            self.assertEqual(outcome["status"] == STATUS_GATE_UNJUDGED,
                             GATE_LINE.search(outcome["output"]) is not None, digest(outcome))
        with self.subTest("the export does not say growing"):
            self.assertNotRegex(outcome["prom"], EXPORTED_GROWING)

    def assertLeaked(self, outcome, pid, rate, seconds, what):
        """The test's own readings show the process's floor rising by at least half of what it
        was made to keep over three quarters of the run (the span between the quarters whose
        floors envelope_rise compares is three quarters at most)."""
        readings = outcome["watch"].readings.get(pid, [])
        self.assertGreater(len(readings), seconds // 2, f"{what} ran through the run")
        self.assertGreater(envelope_rise(readings), rate * seconds * 3 // 4 // 2,
                           f"{what} kept memory as it was made to")

    def assertChurned(self, outcome, pid, what):
        """The test's own readings show the process's memory moving by a MiB or more: it made
        garbage, and was not simply idle."""
        readings = outcome["watch"].readings.get(pid, [])
        self.assertGreater(len(readings), 10, f"{what} ran")
        self.assertGreaterEqual(max(readings) - min(readings), MIB, f"{what} made garbage")


@unittest.skipIf(CHROMIUM is None, "chromium is not installed (scripts/install-deps.sh installs it)")
class RealBrowser(RealProgramCase):
    def run_page(self, query):
        profile = self.path("profile")
        page = f"file://{TARGETS / 'heap_page.html'}?{query}"
        browser = command(CHROMIUM, *BROWSER_FLAGS, f"--user-data-dir={profile}", page)
        return self.run_real(browser, BROWSER_SECONDS, env=dict(os.environ, HOME=self.tmp))

    def page_renderer(self, outcome):
        """The page's renderer. Every Chromium process is called chromium, so renderers are told
        by --type=renderer in their command lines, read while they ran; the renderer of the
        browser's own interface carries --top-chrome-webui and an extension's
        --extension-process. Of the others, a spare renderer Chromium starts ahead of a navigation
        holds almost nothing, while the page's holds the page's state and its garbage: the page's
        renderer is the one whose floor over its last minute is highest."""
        watch = outcome["watch"]
        renderers = [pid for pid, words in watch.command_lines.items()
                     if "--type=renderer" in words and pid in watch.readings
                     and "--top-chrome-webui" not in words and "--extension-process" not in words]
        self.assertTrue(renderers, f"a page renderer ran: {watch.command_lines}")
        return max(renderers, key=lambda pid: min(watch.readings[pid][-60:]))

    def test_a_page_that_keeps_memory_while_making_garbage_is_caught(self):
        outcome = self.run_page(f"keep={PAGE_KEEPS}&garbage={4 << 20}")
        renderer = self.page_renderer(outcome)
        self.assertLeaked(outcome, renderer, PAGE_KEEPS, BROWSER_SECONDS, "the page's renderer")
        self.assertProcessGrowing(outcome, renderer, "the page's renderer")
        self.assertCaughtByEveryOutput(outcome)

    def test_a_page_that_only_makes_garbage_is_not_called_growing(self):
        outcome = self.run_page(f"keep=0&garbage={4 << 20}")
        renderer = self.page_renderer(outcome)
        self.assertChurned(outcome, renderer, "the page's renderer")
        self.assertIsNotNone(by_pid(outcome["summary"], renderer), "the renderer is in the summary")
        self.assertNothingGrowing(outcome)


@unittest.skipIf(NODE is None, "node is not installed")
class RealNode(RealProgramCase):
    def run_service(self, leak):
        # The target ends by itself a minute after the run, should cleanup ever miss it.
        return self.run_real(command(NODE, TARGETS / "node_heap.js", leak, NODE_SECONDS + 60),
                             NODE_SECONDS)

    def test_a_service_leaking_into_a_map_while_churning_is_caught(self):
        outcome = self.run_service(NODE_LEAKS)
        # The launched process is node itself.
        self.assertLeaked(outcome, outcome["pid"], NODE_LEAKS, NODE_SECONDS, "node")
        self.assertProcessGrowing(outcome, outcome["pid"], "node")
        self.assertCaughtByEveryOutput(outcome)

    def test_a_service_that_only_churns_is_not_called_growing(self):
        outcome = self.run_service(0)
        self.assertChurned(outcome, outcome["pid"], "node")
        self.assertIsNotNone(by_pid(outcome["summary"], outcome["pid"]), "node is in the summary")
        self.assertNothingGrowing(outcome)


class RealPythonService(RealProgramCase):
    def test_a_leaking_worker_among_restarted_ones_is_caught(self):
        report = self.path("service.json")
        service = command(PYTHON, TARGETS / "python_service.py", report, WORKER_LEAKS,
                          WORKER_RESTART_SECONDS, SERVICE_SECONDS + 60)
        outcome = self.run_real(service, SERVICE_SECONDS)
        with open(report) as source:
            workers = json.load(source)
        self.assertEqual(workers["parent"], outcome["pid"])
        # Two churning workers at the start, each replaced at least three times since, and the
        # tool counted them (one started in the run's last second may come too late to be).
        counted = [pid for pid in workers["churning"] if by_pid(outcome["summary"], pid)]
        self.assertGreaterEqual(len(counted), 2 + 2 * 3, workers)
        leaking = workers["leaking"]
        self.assertLeaked(outcome, leaking, WORKER_LEAKS, SERVICE_SECONDS, "the leaking worker")
        self.assertProcessGrowing(outcome, leaking, "the leaking worker")
        self.assertCaughtByEveryOutput(outcome)


class RealCiRun(RealProgramCase):
    def test_a_blatant_leak_beside_a_helper_that_exits_is_caught_in_20_seconds(self):
        # A parent keeping 1 MiB more a second, and its helper child holding 5 MiB that exits
        # 10 s after the start, as a CI job runs the tool: -d 20. The helper's leaving takes
        # 5 MiB from the total at once, which is no release of the parent's memory.
        outcome = self.run_real(command(PYTHON, TARGETS / "ci_leak.py"), 20)
        watch = outcome["watch"]
        helpers = [pid for pid in watch.command_lines if pid != outcome["pid"]]
        self.assertEqual(len(helpers), 1, watch.command_lines)
        helper = by_pid(outcome["summary"], helpers[0])
        self.assertIsNotNone(helper, "the helper was counted")
        self.assertLess(helper["last_seen_seconds"], 15, "the helper left during the run")
        self.assertLeaked(outcome, outcome["pid"], MIB, 20, "the parent")
        self.assertProcessGrowing(outcome, outcome["pid"], "the parent")
        self.assertCaughtByEveryOutput(outcome)
