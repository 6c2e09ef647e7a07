# End-to-end tests of the recordings: the CSV files, the summary and its verdict, the whole tree,
# watching a running process, the scan's errors and an interrupted run.
import csv
import datetime
import json
import os
import signal
import subprocess
import time

from e2e_support import (PYTHON, ACTOR, E2ETestCase, MIB, STATUS_FAIL, STATUS_INVALID_ARGUMENT,
                         actor_command, private_bytes, read_json_when_present,
                         setUpModule, wait_until)  # noqa: F401

ODD_NAME = 'a,b"c\nd'  # a comma, a quote and a line break: 7 bytes, within the kernel's 15
SAMPLE_HEADER = ["time", "elapsed_seconds", "total_bytes", "processes"]
PROCESS_HEADER = ["time", "elapsed_seconds", "pid", "parent_pid", "name", "private_bytes",
                  "unreadable"]


def read_csv(path):
    """Header and rows as Python's csv module reads them; the file must be valid UTF-8."""
    with open(path, newline="", encoding="utf-8", errors="strict") as source:
        rows = list(csv.reader(source))
    return rows[0], rows[1:]


def parse_time(text):
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ")


class RecordingTestCase(E2ETestCase):
    def check_sample_rows(self, rows, values):
        """The CSV rows match the printed samples one to one, with sane times."""
        self.assertEqual([int(row[2]) for row in rows], values)
        elapsed = [float(row[1]) for row in rows]
        self.assertEqual(elapsed[0], 0.0)
        self.assertEqual(elapsed, sorted(elapsed))
        for row in rows:
            self.assertRegex(row[0], r"\A\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\Z")
            self.assertRegex(row[1], r"\A\d+\.\d{3}\Z")
        now = datetime.datetime.utcnow()
        self.assertLess(abs((parse_time(rows[-1][0]) - now).total_seconds()), 600,
                        "the time column is UTC")
        first, last = parse_time(rows[0][0]), parse_time(rows[-1][0])
        self.assertAlmostEqual((last - first).total_seconds(), elapsed[-1], delta=1.0)


class Files(RecordingTestCase):
    def test_rows_and_summary_of_a_family_with_an_odd_name(self):
        reports = {name: self.path(f"{name}.json") for name in ("target", "child")}
        plan = {"report": reports["target"], "touch": 20, "children": [
            {"touch": 30, "report": reports["child"], "name": ODD_NAME}]}
        files = {name: self.path(name) for name in ("t.csv", "p.csv", "s.json")}
        with self.start(["--exe", actor_command(plan), "-i", "1", "-d", "5",
                         "--csv", files["t.csv"], "--process-csv", files["p.csv"],
                         "--summary", files["s.json"]]) as run:
            target = run.created_pid()
            child = read_json_when_present(reports["child"])["pid"]
            self.assertEqual(run.wait_exit(), 0)
            run.destroy()
            values = [value for value, _ in run.samples()]
            self.assertGreaterEqual(len(values), 3)
            self.assertNoStderr(run)

        header, rows = read_csv(files["t.csv"])
        self.assertEqual(header, SAMPLE_HEADER)
        self.check_sample_rows(rows, values)

        header, process_rows = read_csv(files["p.csv"])
        self.assertEqual(header, PROCESS_HEADER)
        by_time = {}
        for row in process_rows:
            by_time.setdefault((row[0], row[1]), []).append(row)
            self.assertEqual(row[6], "", "the tool may read every process of its own family")
        self.assertEqual(list(by_time), [(row[0], row[1]) for row in rows],
                         "process rows come in the samples' order, under the same times")
        for row in rows:
            members = by_time[(row[0], row[1])]
            self.assertEqual(sum(int(member[5]) for member in members), int(row[2]),
                             "a sample's process rows sum to its total")
            self.assertEqual(len(members), int(row[3]))
            named = {int(member[2]): (int(member[3]), member[4]) for member in members}
            self.assertEqual(named[child], (target, ODD_NAME), "the odd name reads back whole")
            self.assertIn(target, named)

        summary = read_json_when_present(files["s.json"])
        self.assertTrue(summary["finished"])
        self.assertEqual(summary["pid"], target)
        self.assertEqual(summary["command"], actor_command(plan))
        self.assertEqual(summary["samples"], len(values))
        self.assertEqual(summary["interval_seconds"], 1)
        self.assertEqual(summary["start"], rows[0][0])
        self.assertEqual(summary["end"], rows[-1][0])
        total = summary["total"]
        self.assertEqual(total["first"], values[0])
        self.assertEqual(total["last"], values[-1])
        self.assertEqual(total["min"], min(values))
        self.assertEqual(total["max"], max(values))
        self.assertEqual(total["mean"], round(sum(values) / len(values)))
        for key in ("first", "last", "min", "max", "mean"):
            self.assertIsInstance(total[key], int)
        self.assertIn(total["growth"]["verdict"], ("flat", "growing", "shrinking", "unknown"))
        self.assertEqual(total["growth"]["reason"] is None,
                         total["growth"]["verdict"] != "unknown", total["growth"])
        processes = {entry["pid"]: entry for entry in summary["processes"]}
        self.assertEqual(set(processes), {target, child})
        self.assertEqual(processes[child]["name"], ODD_NAME)
        self.assertGreaterEqual(processes[child]["max"], 30 * MIB)
        rates = [entry["growth"]["bytes_per_hour"] for entry in summary["processes"]]
        self.assertEqual(rates, sorted(rates, reverse=True), "largest growth first")


class Verdict(RecordingTestCase):
    def test_growing_and_steady_targets(self):
        cases = [("growing", {"grow": 1, "live": 60}), ("flat", {"touch": 10, "live": 60})]
        for verdict, plan in cases:
            with self.subTest(verdict):
                summary_path = self.path(f"{verdict}.json")
                plan = dict(plan, report=self.path(f"{verdict}-report.json"))
                with self.start(["--exe", actor_command(plan), "-i", "1", "-d", "14",
                                 "--summary", summary_path]) as run:
                    run.created_pid()
                    self.assertEqual(run.wait_exit(), 0)
                summary = read_json_when_present(summary_path)
                growth = summary["total"]["growth"]
                self.assertGreaterEqual(summary["samples"], 12)
                self.assertEqual(growth["verdict"], verdict, summary)
                if verdict == "growing":
                    # 1 MiB a second is 3.6 GiB an hour; allow for timing on a busy machine.
                    self.assertGreater(growth["bytes_per_hour"], 2000 * MIB)
                    self.assertLess(growth["bytes_per_hour"], 6000 * MIB)
                    self.assertGreater(growth["low"], 0)


class WholeTree(RecordingTestCase):
    def test_all_counts_a_grandchild_that_direct_does_not(self):
        for scope in ("direct", "all"):
            with self.subTest(scope):
                reports = {name: self.path(f"{scope}-{name}.json")
                           for name in ("target", "child", "grandchild")}
                plan = {"report": reports["target"], "children": [{
                    "touch": 20, "report": reports["child"], "children": [{
                        "touch": 200, "report": reports["grandchild"]}]}]}
                with self.start(["--exe", actor_command(plan), "-i", "1", "-d", "60",
                                 "--children", scope]) as run:
                    run.created_pid()
                    pids = [read_json_when_present(reports[name])["pid"]
                            for name in ("target", "child", "grandchild")]
                    ready = run.set_probe(lambda: [private_bytes(pid) for pid in pids])
                    run.wait_for_lines(ready + 2)
                    for value, probe in run.samples(start=ready):
                        family = sum(probe) if scope == "all" else sum(probe[:2])
                        self.assertLess(abs(value - family), 4 * MIB, (value, probe))
                        if scope == "all":
                            self.assertGreater(value, 200 * MIB)
                        else:
                            self.assertLess(value, 200 * MIB)
                    self.assertNoStderr(run)


class Watch(RecordingTestCase):
    def start_family(self, plan):
        target = subprocess.Popen([PYTHON, str(ACTOR), json.dumps(plan)],
                                  stdin=subprocess.DEVNULL, start_new_session=True)

        def end():
            try:
                os.killpg(target.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            target.wait()
        self.addCleanup(end)
        return target

    def test_watching_a_running_family(self):
        reports = [self.path("target.json"), self.path("child.json")]
        target = self.start_family({"report": reports[0], "touch": 40,
                                    "children": [{"touch": 60, "report": reports[1]}]})
        child = read_json_when_present(reports[1])["pid"]
        read_json_when_present(reports[0])
        summary_path = self.path("s.json")
        rows_path = self.path("p.csv")
        with self.start(["--pid", target.pid, "-i", "1", "-d", "3",
                         "--summary", summary_path, "--process-csv", rows_path]) as run:
            # That the first sample comes at once, without settling, the unit tests check on
            # the fake's clock; timing it here would fail on a busy machine.
            first = run.wait_for_lines(2)[0][0]
            self.assertEqual(first, b"Watching process with id: %d\n" % target.pid)
            self.assertEqual(run.wait_exit(), 0)
            self.assertIsNone(target.poll(), "the watched process keeps running")
            run.destroy()
            lines = run.output().splitlines()
            expected = private_bytes(target.pid) + private_bytes(child)
            for line in lines[1:]:
                self.assertLess(abs(int(line) - expected), 4 * MIB)
            self.assertNoStderr(run)
        # The watched target's parent is the process that started it (this test), never the tool.
        _, rows = read_csv(rows_path)
        parents = {int(row[3]) for row in rows if int(row[2]) == target.pid}
        self.assertEqual(parents, {os.getpid()})
        summary = read_json_when_present(summary_path)
        self.assertIsNone(summary["command"])
        self.assertTrue(summary["watched"])
        self.assertEqual({entry["pid"] for entry in summary["processes"]}, {target.pid, child})

    def test_a_watched_process_that_ends_ends_the_run(self):
        report = self.path("target.json")
        target = self.start_family({"report": report, "touch": 20, "live": 3})
        read_json_when_present(report)
        csv_path = self.path("t.csv")
        with self.start(["--pid", target.pid, "-i", "1", "--csv", csv_path]) as run:
            self.assertEqual(run.wait_exit(), 0)
            run.destroy()
            lines = run.output().splitlines()
            self.assertEqual(lines[0], b"Watching process with id: %d" % target.pid)
            self.assertGreaterEqual(len(lines), 2, "samples while it lived")
            self.assertLessEqual(len(lines), 6)
        _, rows = read_csv(csv_path)
        self.assertEqual([row[2].encode() for row in rows], lines[1:])

    def test_a_missing_process(self):
        with open("/proc/sys/kernel/pid_max") as source:
            pid = int(source.read()) - 1
        while os.path.exists(f"/proc/{pid}"):
            pid -= 1
        with self.start(["--pid", pid, "-i", "1"]) as run:
            self.assertEqual(run.wait_exit(), STATUS_FAIL)
            run.destroy()
            self.assertEqual(run.output(), b"OpenProcess failed (3)\n")


class ScanErrors(RecordingTestCase):
    def test_errors_come_before_any_launch(self):
        os.mkdir(self.path("dir"))
        cases = [
            (["--csv", "missing/x.csv"], b'ERROR: --csv: cannot create "missing/x.csv" (2)\n',
             STATUS_FAIL),
            (["--summary", "dir"], b'ERROR: --summary: cannot create "dir" (21)\n', STATUS_FAIL),
            (["--csv", "x.csv", "--summary", "./x.csv"],
             b"ERROR: --csv and --summary name the same file\n", STATUS_FAIL),
            (["--children", "grandchildren"], b"ERROR: --children: expected direct or all\n",
             STATUS_INVALID_ARGUMENT),
            (["--pid", "1"], b"ERROR: --pid and --exe cannot be combined\n", STATUS_FAIL),
            (["--pid", "x"], b"ERROR: --pid: expected a process id\n", STATUS_INVALID_ARGUMENT),
        ]
        self.assertRefusedBeforeLaunch(cases)

    def test_an_existing_file_is_replaced(self):
        path = self.path("t.csv")
        with open(path, "w") as out:
            out.write("old content that is longer than one header line\n" * 100)
        with self.start(["--exe", actor_command({"live": 0}), "-i", "1", "--csv", path]) as run:
            self.assertEqual(run.wait_exit(), 0)
        with open(path) as source:
            self.assertEqual(source.read(), ",".join(SAMPLE_HEADER) + "\n")


class Interrupted(RecordingTestCase):
    def test_sigterm_keeps_every_row_and_a_complete_summary(self):
        files = {name: self.path(name) for name in ("t.csv", "p.csv", "s.json")}
        plan = {"report": self.path("target.json"), "touch": 10,
                "children": [{"touch": 10}, {"touch": 10}]}
        with self.start(["--exe", actor_command(plan), "-i", "3", "--csv", files["t.csv"],
                         "--process-csv", files["p.csv"], "--summary", files["s.json"]]) as run:
            run.created_pid()
            run.wait_for_lines(3)
            # Early in a 3-second pause: the second sample's rows and summary are written by now,
            # and the third sample is far off.
            time.sleep(0.5)
            run.proc.send_signal(signal.SIGTERM)
            self.assertEqual(run.wait_exit(), -signal.SIGTERM)
            values = [value for value, _ in run.samples()]
        _, rows = read_csv(files["t.csv"])
        self.check_sample_rows(rows, values)
        _, process_rows = read_csv(files["p.csv"])
        self.assertEqual(len({(row[0], row[1]) for row in process_rows}), len(values))
        with open(files["s.json"]) as source:
            summary = json.load(source)
        self.assertFalse(summary["finished"])
        self.assertEqual(summary["samples"], len(values))
        self.assertEqual(summary["total"]["last"], values[-1])
        leftovers = [name for name in os.listdir(self.tmp) if name.endswith(".tmp")]
        self.assertEqual(leftovers, [])
