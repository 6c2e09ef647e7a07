#!/usr/bin/env python3
"""End-to-end tests of the recording options of quorvel.exe under Wine (either build).

Registered by tests/windows/windows.cmake like e2e_test.py, whose support it shares (the same
environment variables, one Wine server per class, nothing left running afterwards). Targets
are the helper program (tests/windows/memory_helper.cpp): a family of helpers that touch known
amounts, compared with the family's own readings (the helper's Toolhelp and
GetProcessMemoryInfo listing), never with exact timings.

The files the tool writes hold the bytes it wrote: rows end in LF alone (the standard output,
in text mode, ends its lines in CR LF).
"""

import csv
import datetime
import glob
import gzip
import io
import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree

from e2e_test import (EXE, EXIT_E_FAIL, EXIT_E_INVALIDARG, EXIT_OK, HELPER, MIB, PREFIX, WINE,
                      WineTestCase, helper,
                      list_processes, read_pid_file, run_tool, sample_lines, wine_environment,
                      windows_path)

# The low byte of E_RECORDING_FAILED (0x8007001D): a recording's file could not be written.
EXIT_RECORDING_FAILED = 29
HELPER_NAME = "quorvel_memory_helper.exe"
SAMPLE_HEADER = b"time,elapsed_seconds,total_bytes,processes\n"
PROCESS_HEADER = b"time,elapsed_seconds,pid,parent_pid,name,private_bytes,unreadable\n"
TIME_PATTERN = r"\A\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\Z"
# An id that no process holds: Wine hands out small ids, multiples of 4.
MISSING_ID = 2147483644


def read_bytes(path):
    with open(path, "rb") as source:
        return source.read()


def read_csv(data):
    """Header and rows of CSV bytes as Python's csv module reads them (UTF-8, strictly)."""
    rows = list(csv.reader(io.StringIO(data.decode("utf-8", "strict"), newline="")))
    return rows[0], rows[1:]


def parse_time(text):
    return datetime.datetime.strptime(text, "%Y-%m-%dT%H:%M:%S.%fZ")


def watched_lines(run):
    """The id of the "Watching" line and the totals after it; every line must end in CR LF."""
    return sample_lines(run, rb"Watching process with id: (\d+)")


class RecordingUnderWine(WineTestCase):
    def helper_command(self, *arguments):
        return '"%s" %s' % (windows_path(HELPER), " ".join(arguments))

    def start_family(self, *arguments):
        """Starts a helper family from Linux, as a program the tool did not launch; returns
        the Popen of its Wine process. Its output goes to nowhere, not to a pipe."""
        process = subprocess.Popen([WINE, HELPER] + list(arguments), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   env=wine_environment())

        def end():
            if process.poll() is None:
                process.kill()
            process.wait()
        self.addCleanup(end)
        return process

    def started_ids(self, *pid_files):
        ids = [read_pid_file(path, seconds=60) for path in pid_files]
        self.started.extend(ids)
        return ids

    def end_all(self, *ids):
        # Children first, so that none outlives its parent for long.
        for pid in reversed(ids):
            self.endHelper(pid)

    def assertNoTemporaryFiles(self, folder):
        left = [name for name in os.listdir(folder) if name.endswith(".tmp")]
        self.assertEqual(left, [], "a replaced file's temporary copy is left")

    # ---- the files of a launched family ----

    def test_csv_process_csv_and_summary_of_a_family(self):
        folder = self.scratch_file("files")
        os.makedirs(folder)
        files = {name: os.path.join(folder, name) for name in ("t.csv", "p.csv", "s.json")}
        pid_file, child_pid_file = self.scratch_file("pid"), self.scratch_file("child-pid")
        command = self.helper_command("--touch 16 --child 48 --sleep 120",
                                      '--pid-file "%s"' % windows_path(pid_file),
                                      '--child-pid-file "%s"' % windows_path(child_pid_file))
        run = run_tool("-i", "1", "-d", "4", "--exe", command,
                       "--csv", windows_path(files["t.csv"]),
                       "--process-csv", windows_path(files["p.csv"]),
                       "--summary", windows_path(files["s.json"]), timeout=120)
        target, child = self.started_ids(pid_file, child_pid_file)
        self.assertEqual(run.status, EXIT_OK, run)
        self.assertNothingOnStderr(run)
        launched, totals = sample_lines(run)
        self.assertEqual(launched, target, run)
        self.assertGreaterEqual(len(totals), 3, run)

        # One row per printed sample, rows ending in LF as written.
        data = read_bytes(files["t.csv"])
        self.assertTrue(data.startswith(SAMPLE_HEADER), data)
        self.assertNotIn(b"\r", data)
        self.assertTrue(data.endswith(b"\n"), data)
        header, rows = read_csv(data)
        self.assertEqual([int(row[2]) for row in rows], totals, data)
        elapsed = [float(row[1]) for row in rows]
        self.assertEqual(elapsed[0], 0.0)
        self.assertEqual(elapsed, sorted(elapsed))
        for row in rows:
            self.assertRegex(row[0], TIME_PATTERN)
            self.assertRegex(row[1], r"\A\d+\.\d{3}\Z")
        now = datetime.datetime.utcnow()
        self.assertLess(abs((parse_time(rows[-1][0]) - now).total_seconds()), 600,
                        "the time column is UTC")
        self.assertAlmostEqual((parse_time(rows[-1][0]) - parse_time(rows[0][0])).total_seconds(),
                               elapsed[-1], delta=1.0)

        # One row per counted process per sample, under the sample's times, summing to it.
        data = read_bytes(files["p.csv"])
        self.assertTrue(data.startswith(PROCESS_HEADER), data)
        self.assertNotIn(b"\r", data)
        _, process_rows = read_csv(data)
        by_time = {}
        for row in process_rows:
            by_time.setdefault((row[0], row[1]), []).append(row)
            self.assertEqual(row[6], "", row)  # Wine enforces no access right: all are read
        self.assertEqual(list(by_time), [(row[0], row[1]) for row in rows], data)
        for row in rows:
            members = by_time[(row[0], row[1])]
            self.assertEqual(sum(int(member[5]) for member in members), int(row[2]), members)
            self.assertEqual(len(members), int(row[3]), members)
            named = {int(member[2]): (int(member[3]), member[4]) for member in members}
            self.assertIn(target, named, members)
            self.assertEqual(named[target][1], HELPER_NAME)
        # From the second sample on the child (started well before it) is there by name, the
        # target's child.
        for row in rows[1:]:
            named = {int(member[2]): (int(member[3]), member[4])
                     for member in by_time[(row[0], row[1])]}
            self.assertEqual(named.get(child), (target, HELPER_NAME), named)

        summary = json.loads(read_bytes(files["s.json"]).decode("utf-8"))
        self.assertNoTemporaryFiles(folder)
        self.assertIs(summary["finished"], True)
        self.assertEqual(summary["command"], command)
        self.assertEqual(summary["pid"], target)
        self.assertIs(summary["watched"], False)
        self.assertEqual(summary["children"], "direct")
        self.assertEqual(summary["interval_seconds"], 1)
        self.assertEqual(summary["samples"], len(totals))
        self.assertEqual(summary["start"], rows[0][0])
        self.assertEqual(summary["end"], rows[-1][0])
        total = summary["total"]
        self.assertEqual(total["first"], totals[0])
        self.assertEqual(total["last"], totals[-1])
        self.assertEqual(total["min"], min(totals))
        self.assertEqual(total["max"], max(totals))
        self.assertEqual(total["mean"], round(sum(totals) / len(totals)))
        for key in ("first", "last", "min", "max", "mean"):
            self.assertIsInstance(total[key], int)
        self.assertIsInstance(total["max_at_seconds"], float)
        growth = total["growth"]
        self.assertIn(growth["verdict"], ("flat", "growing", "shrinking", "unknown"))
        for key in ("bytes_per_hour", "low", "high", "reason"):
            self.assertIn(key, growth)
        self.assertEqual(growth["reason"] is None, growth["verdict"] != "unknown", growth)
        processes = {entry["pid"]: entry for entry in summary["processes"]}
        self.assertEqual(set(processes), {target, child}, summary)
        for entry in processes.values():
            self.assertEqual(entry["name"], HELPER_NAME)
            for key in ("first_seen_seconds", "last_seen_seconds", "max", "last", "growth"):
                self.assertIn(key, entry)
        self.assertGreaterEqual(processes[child]["max"], 48 * MIB)
        rates = [entry["growth"]["bytes_per_hour"] for entry in summary["processes"]]
        self.assertEqual(rates, sorted(rates, reverse=True), "largest growth first")
        self.end_all(target, child)

    def test_plot_renders(self):
        folder = self.scratch_file("plot")
        os.makedirs(folder)
        plot = os.path.join(folder, "run.svg")
        # Characters that XML escapes, in the command line that the title shows (Windows allows
        # neither "<" nor ">" in a file name).
        pid_file = os.path.join(folder, "it's a&b.pid")
        command = self.helper_command("--touch 24 --child 8 --sleep 6",
                                      '--pid-file "%s"' % windows_path(pid_file))
        run = run_tool("-i", "1", "-d", "3", "--exe", command, "--plot", windows_path(plot),
                       timeout=120)
        self.assertEqual(run.status, EXIT_OK, run)
        self.assertNothingOnStderr(run)
        self.assertGreaterEqual(len(sample_lines(run)[1]), 2, run)
        self.assertNoTemporaryFiles(folder)
        document = ElementTree.parse(plot).getroot()
        self.assertEqual(document.tag, "{http://www.w3.org/2000/svg}svg")
        texts = "".join(document.itertext())
        self.assertIn("it's a&b.pid", texts, "the command line, escaped, reads back")
        self.assertIn(HELPER_NAME, texts, "the legend names the processes")
        renderer = shutil.which("rsvg-convert")
        self.assertIsNotNone(renderer, "rsvg-convert (librsvg2-bin) is needed")
        png = os.path.join(folder, "run.png")
        rendered = subprocess.run([renderer, "-o", png, plot], stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=120, check=False)
        self.assertEqual(rendered.returncode, 0, rendered)
        self.assertEqual(rendered.stderr, b"", rendered)
        self.assertEqual(read_bytes(png)[:8], b"\x89PNG\r\n\x1a\n")
        # The family sleeps 6 s; let it end rather than leave it to the class's teardown.
        deadline = time.monotonic() + 60
        pid = read_pid_file(pid_file)
        while helper("--alive", str(pid)) == 0 and time.monotonic() < deadline:
            time.sleep(0.5)

    def test_prometheus_file_has_lf_endings_no_bom_and_passes_promtool(self):
        folder = self.scratch_file("prometheus")
        os.makedirs(folder)
        path = os.path.join(folder, "q.prom")
        pid_file, child_pid_file = self.scratch_file("prom-pid"), self.scratch_file("prom-child")
        command = self.helper_command("--touch 16 --child 32 --sleep 120",
                                      '--pid-file "%s"' % windows_path(pid_file),
                                      '--child-pid-file "%s"' % windows_path(child_pid_file))
        run = run_tool("-i", "1", "-d", "3", "--exe", command, "--prometheus", windows_path(path),
                       "--labels", 'desk=qa-3,note=a "b" \\c', timeout=120)
        target, child = self.started_ids(pid_file, child_pid_file)
        self.assertEqual(run.status, EXIT_OK, run)
        self.assertNothingOnStderr(run)
        launched, totals = sample_lines(run)
        self.assertEqual(launched, target, run)
        self.assertNoTemporaryFiles(folder)

        data = read_bytes(path)
        self.assertFalse(data.startswith(b"\xef\xbb\xbf"), "no byte order mark")
        self.assertNotIn(b"\r", data, "lines end in LF alone")
        self.assertTrue(data.endswith(b"\n"), data)
        text = data.decode("utf-8", "strict")
        labels = 'target="%s",desk="qa-3",note="a \\"b\\" \\\\c"' % HELPER_NAME
        for line in ("quorvel_private_bytes{%s} %d" % (labels, totals[-1]),
                     "quorvel_samples_total{%s} %d" % (labels, len(totals)),
                     'quorvel_process_private_bytes{%s,pid="%d",name="%s"}' % (
                         labels, target, HELPER_NAME),
                     'quorvel_process_private_bytes{%s,pid="%d",name="%s"}' % (
                         labels, child, HELPER_NAME),
                     "quorvel_finished{%s} 1" % labels):
            self.assertIn("\n" + line, text)
        promtool = shutil.which("promtool")
        self.assertIsNotNone(promtool, "promtool (Debian's prometheus package) is needed")
        checked = subprocess.run([promtool, "check", "metrics"], input=data, capture_output=True,
                                 timeout=60, check=False)
        self.assertEqual(checked.returncode, 0, checked)
        self.end_all(target, child)

    # ---- watching a running family, direct children and the whole tree ----

    def test_watching_a_family_counts_a_grandchild_with_all_only(self):
        pid_files = [self.scratch_file(name) for name in ("pid", "child-pid", "grandchild-pid")]
        grandchild_touch = 96
        self.start_family("--touch", "8", "--child", "8", "--grandchild", str(grandchild_touch),
                          "--sleep", "600", "--pid-file", windows_path(pid_files[0]),
                          "--child-pid-file", windows_path(pid_files[1]),
                          "--grandchild-pid-file", windows_path(pid_files[2]))
        ids = self.started_ids(*pid_files)
        target, child, grandchild = ids
        # Every member has touched its memory and sleeps: the family's size stands still.
        processes = list_processes()
        for pid in ids:
            self.assertIn(pid, processes, processes)
        self.assertEqual(processes[child][0], target)
        self.assertEqual(processes[grandchild][0], child)
        readings = {pid: processes[pid][1] for pid in ids}
        self.assertGreaterEqual(readings[grandchild], grandchild_touch * MIB, readings)

        for scope, members in (("direct", [target, child]), ("all", ids)):
            with self.subTest(scope):
                rows_path = self.scratch_file("%s.csv" % scope)
                run = run_tool("--pid", str(target), "--children", scope, "-i", "1", "-d", "2",
                               "--process-csv", windows_path(rows_path), timeout=120)
                self.assertEqual(run.status, EXIT_OK, run)
                self.assertNothingOnStderr(run)
                watched, totals = watched_lines(run)
                self.assertEqual(watched, target, run)
                self.assertGreaterEqual(len(totals), 2, run)
                expected = sum(readings[pid] for pid in members)
                for total in totals:
                    # The family's own drift is far less than a MiB or two; the grandchild
                    # alone holds 96.
                    self.assertLess(abs(total - expected), 8 * MIB, (scope, readings, run))
                _, rows = read_csv(read_bytes(rows_path))
                seen = {int(row[2]): int(row[3]) for row in rows}
                self.assertEqual(set(seen), set(members), rows)
                self.assertEqual(seen[child], target)
                if scope == "all":
                    self.assertEqual(seen[grandchild], child)
        # Watched, not launched: the family still runs.
        for pid in ids:
            self.assertRunning(pid)
        self.end_all(*ids)

    def test_watching_a_running_process_writes_its_summary(self):
        pid_file = self.scratch_file("pid")
        self.start_family("--touch", "32", "--sleep", "600", "--pid-file", windows_path(pid_file))
        (target,) = self.started_ids(pid_file)
        summary_path = self.scratch_file("s.json")
        run = run_tool("--pid", str(target), "-i", "1", "-d", "2",
                       "--summary", windows_path(summary_path), timeout=120)
        self.assertEqual(run.status, EXIT_OK, run)
        self.assertNothingOnStderr(run)
        watched, totals = watched_lines(run)
        self.assertEqual(watched, target)
        for total in totals:
            self.assertGreaterEqual(total, 32 * MIB, run)
        summary = json.loads(read_bytes(summary_path).decode("utf-8"))
        self.assertIsNone(summary["command"])
        self.assertIs(summary["watched"], True)
        self.assertEqual(summary["pid"], target)
        self.assertEqual(summary["samples"], len(totals))
        self.assertEqual([entry["pid"] for entry in summary["processes"]], [target])
        self.assertRunning(target)
        self.end_all(target)

    def test_watching_a_missing_process(self):
        run = run_tool("--pid", str(MISSING_ID), "-i", "1")
        # ERROR_INVALID_PARAMETER, as Windows gives it for an id that no process holds.
        self.assertEqual(run.output, b"OpenProcess failed (87)\r\n")
        self.assertEqual(run.status, EXIT_E_FAIL, run)
        self.assertNothingOnStderr(run)

    # ---- replaying a recording ----

    def test_replay_of_gzip_data_standard_input_a_cut_copy_and_a_folder(self):
        folder = self.scratch_file("replay")
        os.makedirs(os.path.join(folder, "sub"))
        # Two samples of a family whose second child may not be read (ERROR_ACCESS_DENIED).
        text = PROCESS_HEADER + b"".join(
            b"2026-12-13T23:48:2%d.599Z,%d.000,100,4,a.exe,%d,\n"
            b"2026-12-13T23:48:2%d.599Z,%d.000,104,100,b.exe,4096,\n"
            b"2026-12-13T23:48:2%d.599Z,%d.000,108,100,su.exe,,5\n" % (
                n, n, 16 * MIB + n * MIB, n, n, n, n) for n in range(2))
        cut = text + b"2026-12-13T23:48:22.599Z,2.000,100,4,a.ex"
        cases = [
            ("gzip", "run.csv.gz", gzip.compress(text), False, b""),
            ("gzip from standard input", "-", gzip.compress(text), True, b""),
            ("plain from standard input", "-", text, True, b""),
            ("a cut copy", "cut.csv", cut, False,
             b'NOTE: --from: "cut.csv" ends inside a row after line 7; '
             b"the rows before it were replayed\r\n"),
        ]
        for name, source, data, piped, output in cases:
            with self.subTest(name):
                again, summary = (os.path.join(folder, f) for f in ("again.csv", "s.json"))
                for stale in (again, summary):
                    if os.path.exists(stale):
                        os.remove(stale)
                arguments = ["--from", source, "--process-csv", "again.csv", "--summary", "s.json"]
                if piped:
                    # Output to a file, as run_tool does: the Wine server may hold a pipe open.
                    with tempfile.TemporaryFile() as printed_file:
                        process = subprocess.Popen([WINE, EXE] + arguments, stdin=subprocess.PIPE,
                                                   stdout=printed_file, stderr=printed_file,
                                                   env=wine_environment(), cwd=folder)
                        process.stdin.write(data)
                        process.stdin.close()
                        status = process.wait(timeout=120)
                        printed_file.seek(0)
                        printed = printed_file.read()
                else:
                    with open(os.path.join(folder, source), "wb") as out:
                        out.write(data)
                    run = run_tool(*arguments, cwd=folder, timeout=120)
                    self.assertNothingOnStderr(run)
                    status, printed = run.status, run.output
                self.assertEqual((status, printed), (EXIT_OK, output))
                self.assertEqual(read_bytes(again), text)
                replayed = json.loads(read_bytes(summary).decode("utf-8"))
                self.assertEqual(replayed["samples"], 2)
                unreadable = [entry for entry in replayed["processes"] if entry["pid"] == 108]
                self.assertEqual(unreadable[0]["unreadable"], {"samples": 2, "last_error": 5})
        self.assertNoTemporaryFiles(folder)
        spools = glob.glob(os.path.join(PREFIX, "drive_c", "users", "**", ".quorvel-spool-*"),
                           recursive=True)
        self.assertEqual(spools, [], "a spool is left in the temporary folder")
        # A folder cannot be opened as a file: ERROR_ACCESS_DENIED.
        run = run_tool("--from", "sub", "--csv", "never.csv", cwd=folder)
        self.assertEqual((run.status, run.output),
                         (EXIT_E_INVALIDARG, b'ERROR: --from: cannot read "sub" (5)\r\n'))
        self.assertFalse(os.path.exists(os.path.join(folder, "never.csv")))

    # ---- the option scan's errors ----

    def test_scan_errors_come_before_any_launch(self):
        folder = self.scratch_file("scan")
        os.makedirs(folder)
        marker = os.path.join(folder, "launched")
        target = self.helper_command('--pid-file "%s"' % windows_path(marker))
        cases = [
            # The same file, spelt differently: relative, with ".\", in other case.
            (["--csv", "a.csv", "--summary", ".\\a.csv"],
             b"ERROR: --csv and --summary name the same file\r\n"),
            (["--process-csv", "b.csv", "--plot", "B.CSV"],
             b"ERROR: --process-csv and --plot name the same file\r\n"),
            (["--summary", "c.json", "--csv", windows_path(os.path.join(folder, "c.json"))],
             b"ERROR: --summary and --csv name the same file\r\n"),
            # ERROR_PATH_NOT_FOUND
            (["--csv", "missing\\x.csv"], b'ERROR: --csv: cannot create "missing\\x.csv" (3)\r\n'),
            (["--pid", "1"], b"ERROR: --pid and --exe cannot be combined\r\n"),
        ]
        for arguments, output in cases:
            with self.subTest(arguments=arguments):
                run = run_tool("--exe", target, "-i", "1", *arguments, cwd=folder)
                self.assertEqual(run.output, output, run)
                self.assertEqual(run.status, EXIT_E_FAIL, run)
                self.assertNothingOnStderr(run)
                self.assertFalse(os.path.exists(marker), "nothing was launched")

    def test_a_summary_named_once_is_replaced_through_its_scan_time_file(self):
        # The scan creates the file (emptying an older one) and closes it; the recorder then
        # renames its new content over it.
        folder = self.scratch_file("replace")
        os.makedirs(folder)
        summary_path = os.path.join(folder, "s.json")
        with open(summary_path, "w") as out:
            out.write("old content\n" * 1000)
        run = run_tool("--exe", self.helper_command("--touch 8 --sleep 3"), "-i", "1",
                       "--summary", "s.json", cwd=folder, timeout=120)
        self.assertEqual(run.status, EXIT_OK, run)
        summary = json.loads(read_bytes(summary_path).decode("utf-8"))
        self.assertIs(summary["finished"], True)
        self.assertEqual(os.listdir(folder), ["s.json"])

    # ---- a summary held open across the end of the run ----

    def test_a_summary_held_open_is_finished_once_the_holder_lets_go(self):
        # A viewer opens the summary without delete sharing during the run and lets go a few
        # seconds after the sampling ends: each replacement fails meanwhile (said once, and the
        # status says so), and the end of the run tries again until the summary is finished.
        folder = self.scratch_file("held")
        os.makedirs(folder)
        summary_path = os.path.join(folder, "s.json")
        ready = os.path.join(folder, "held")
        holder = self.start_family("--hold", windows_path(summary_path), "--sleep", "7",
                                   "--pid-file", windows_path(ready))
        target_pid = self.scratch_file("held-target-pid")
        command = self.helper_command('--touch 8 --sleep 30 --pid-file "%s"'
                                      % windows_path(target_pid))
        run = run_tool("--exe", command, "-i", "1", "-d", "1", "--summary", "s.json", cwd=folder,
                       timeout=120)
        self.assertEqual(holder.wait(60), 0)
        self.assertTrue(os.path.exists(ready), "the holder held the summary")
        self.assertEqual(run.status, EXIT_RECORDING_FAILED, run)
        self.assertEqual(len(re.findall(rb"ERROR: --summary: write failed \(\d+\)\r\n",
                                        run.output)), 1, run)
        summary = json.loads(read_bytes(summary_path).decode("utf-8"))
        self.assertIs(summary["finished"], True)
        self.assertGreaterEqual(summary["samples"], 2)
        self.assertEqual(sorted(os.listdir(folder)), ["held", "s.json"])
        self.end_all(*self.started_ids(target_pid))


if __name__ == "__main__":
    unittest.main()
