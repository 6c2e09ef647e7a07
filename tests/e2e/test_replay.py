# End-to-end tests of --from: a replay of a run's recording gives the run's own summary, and a
# recording that cannot be read, a malformed row or a forbidden combination is refused cleanly.
import json
import os
import subprocess

from e2e_support import (QUORVEL, E2ETestCase, STATUS_FAIL, STATUS_INVALID_ARGUMENT,
                         actor_command, read_json_when_present, setUpModule)  # noqa: F401

SAMPLE_HEADER = "time,elapsed_seconds,total_bytes,processes\n"


class Replay(E2ETestCase):
    def replay(self, *args):
        return subprocess.run([QUORVEL, *args], cwd=self.tmp, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120)

    def test_replay_gives_the_live_summary(self):
        # A growing parent and a steady child, long enough for verdicts to be reached.
        plan = {"grow": 1, "live": 60, "children": [{"touch": 8, "live": 60}]}
        live_summary, rows, totals = (self.path(name) for name in ("live.json", "procs.csv", "run.csv"))
        with self.start(["--exe", actor_command(plan), "-i", "1", "-d", "20", "--summary", live_summary,
                         "--process-csv", rows, "--csv", totals]) as run:
            run.created_pid()
            self.assertEqual(run.wait_exit(), 0)
        live = read_json_when_present(live_summary)
        self.assertTrue(live["finished"])
        replayed_summary = self.path("replayed.json")
        result = self.replay("-i", "1", "--from", rows, "--summary", replayed_summary)
        self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))
        with open(replayed_summary) as source:
            replayed = json.load(source)
        self.assertIsNone(replayed["command"])
        self.assertIsNone(replayed["pid"])
        for key in ("start", "end", "finished", "interval_seconds", "samples", "children",
                    "processes_dropped"):
            self.assertEqual(replayed[key], live[key], key)
        self.assertEqual(replayed["total"], live["total"])
        self.assertEqual(len(replayed["processes"]), len(live["processes"]))
        by_pid = {entry["pid"]: entry for entry in live["processes"]}
        verdicts = set()
        for entry in replayed["processes"]:
            self.assertEqual(entry, by_pid[entry["pid"]], entry["pid"])
            verdicts.add(entry["growth"]["verdict"])
        # The growing parent is called so, and a verdict reached says what it could detect.
        self.assertIn("growing", verdicts, live)
        for entry in live["processes"] + [live["total"]]:
            if entry["growth"]["low"] is not None:
                self.assertGreater(entry["growth"]["detectable_bytes_per_hour"], 0)
        # The --csv file holds the total alone: the same figures of the total.
        from_totals = self.path("from-totals.json")
        result = self.replay("-i", "1", "--from", totals, "--summary", from_totals)
        self.assertEqual(result.returncode, 0, result.stdout)
        with open(from_totals) as source:
            total = json.load(source)["total"]
        for key in ("first", "last", "min", "max", "max_at_seconds", "mean"):
            self.assertEqual(total[key], live["total"][key], key)
        self.assertEqual(total["growth"]["bytes_per_hour"], live["total"]["growth"]["bytes_per_hour"])
        self.assertEqual(total["growth"]["verdict"], live["total"]["growth"]["verdict"])
        # One run, one verdict: the gate reads it the same from either recording, with or
        # without other files asked for.
        statuses = {self.replay("-i", "1", "--from", path, "--max-growth", "1MiB/h",
                                *extra).returncode
                    for path in (rows, totals)
                    for extra in ((), ("--summary", self.path("again.json")))}
        self.assertEqual(statuses, {17})

    def test_bad_input_is_refused_and_writes_nothing(self):
        good = "2026-12-13T23:48:22.599Z,0.000,171933696,3\n2026-12-13T23:48:23.601Z,1.002,171933696,3\n"
        cases = [
            ("malformed row", SAMPLE_HEADER + good + "2026-12-13T23:48:24.603Z,2.004,17x,3\n",
             'line 4: malformed row'),
            ("time going back", SAMPLE_HEADER + good + "2026-12-13T23:48:24.603Z,0.500,1,3\n",
             'line 4: elapsed_seconds goes back'),
            ("no header", "time,total\n" + good, 'line 1: not the header of a --csv or --process-csv recording'),
            ("empty file", "", 'line 1: not the header of a --csv or --process-csv recording'),
        ]
        for name, text, reason in cases:
            with self.subTest(name):
                source = self.path("input.csv")
                with open(source, "w") as out:
                    out.write(text)
                outputs = [self.path(f) for f in ("s.json", "p.svg", "c.csv")]
                result = self.replay("--from", source, "--summary", outputs[0], "--plot", outputs[1],
                                     "--csv", outputs[2])
                self.assertEqual(result.returncode, STATUS_INVALID_ARGUMENT, result.stdout)
                self.assertEqual(result.stdout.decode(), f'ERROR: --from: "{source}" {reason}\n')
                for output in outputs:
                    self.assertEqual(os.path.getsize(output), 0, f"{output} is left as the scan made it")
        result = self.replay("--from", self.path("missing.csv"), "--summary", self.path("s.json"))
        self.assertEqual(result.returncode, STATUS_INVALID_ARGUMENT)
        self.assertEqual(result.stdout.decode(), f'ERROR: --from: cannot read "{self.path("missing.csv")}" (2)\n')

    def test_combinations_that_are_refused(self):
        source = self.path("input.csv")
        with open(source, "w") as out:
            out.write(SAMPLE_HEADER + "2026-12-13T23:48:22.599Z,0.000,171933696,3\n")
        cases = [
            (["--from", source, "--exe", "true"], "ERROR: --from and --exe cannot be combined\n"),
            (["--pid", "1", "--from", source], "ERROR: --from and --pid cannot be combined\n"),
            (["--csv", source, "--from", source], "ERROR: --from and --csv name the same file\n"),
            (["--from", source, "--summary", source], "ERROR: --from and --summary name the same file\n"),
            (["--from", ""], "ERROR: --from: expected a file name\n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = self.replay(*args)
                expected = STATUS_INVALID_ARGUMENT if "expected" in message else STATUS_FAIL
                self.assertEqual((result.returncode, result.stdout.decode()), (expected, message))
        with open(source) as kept:
            self.assertEqual(kept.read().count("\n"), 2, "the replayed file is never emptied")
