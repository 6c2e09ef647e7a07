# End-to-end tests of the memory gates (--max-total, --max-growth): live targets over and under a
# limit, replayed recordings against a growth limit, every form of size and rate, and bad values.
import os
import re
import time

from e2e_support import (E2ETestCase, MIB, STATUS_INVALID_ARGUMENT, actor_command, is_running,
                         read_json_when_present, reported_pid, setUpModule)  # noqa: F401

# What a Linux shell sees of each gate's status (0x80040210 and 0x80040211).
STATUS_MAX_TOTAL = 16
STATUS_MAX_GROWTH = 17
STATUS_GATE_UNJUDGED = 18

TOTAL_LINE = re.compile(rb"GATE: --max-total: peak ([0-9]+) bytes at ([0-9]+\.[0-9]{3}) s, "
                        rb"above the limit of ([0-9]+) bytes\n\Z")
GROWTH_LINE = re.compile(rb"GATE: --max-growth: total growing at (-?[0-9]+) bytes/h "
                         rb"\(confidence interval (-?[0-9]+) to (-?[0-9]+) bytes/h\) "
                         rb"from ([0-9]+\.[0-9]{3}) s to ([0-9]+\.[0-9]{3}) s, "
                         rb"above the limit of ([0-9]+) bytes/h\n\Z")
NUMBER_LINE = re.compile(rb"[0-9]+\n\Z")
SIZE_ERROR = b"ERROR: --max-total: expected a size such as 512MiB or 1.5GB\n"
RATE_ERROR = b"ERROR: --max-growth: expected a rate such as 10MiB/h, or 0\n"


def split_output(output):
    """The output's lines: the sample lines, and the GATE lines that follow them."""
    lines = output.splitlines(keepends=True)
    gates = [line for line in lines if line.startswith(b"GATE: ")]
    samples = [int(line) for line in lines if NUMBER_LINE.match(line)]
    return lines, samples, gates


class LiveTotal(E2ETestCase):
    def test_a_target_over_the_limit_trips_the_gate_and_runs_on(self):
        report = self.path("report.json")
        csv_path, summary_path = self.path("t.csv"), self.path("s.json")
        target = actor_command({"report": report, "touch": 60, "live": 120})
        with self.start(["--exe", target, "-i", "1", "-d", "2", "--max-total", "30MiB",
                         "--csv", csv_path, "--summary", summary_path]) as run:
            pid = run.created_pid()
            self.assertEqual(reported_pid(report), pid)
            self.assertEqual(run.wait_exit(60), STATUS_MAX_TOTAL)
            self.assertTrue(is_running(pid), "the target still runs after the tool ended")
            run.destroy()
            lines, samples, gates = split_output(run.output())
            self.assertNoStderr(run)
        self.assertGreaterEqual(len(samples), 1)
        self.assertEqual(len(lines), 1 + len(samples) + 1, lines)
        self.assertEqual(lines[-1], gates[0], "the trip line comes after the samples")
        match = TOTAL_LINE.match(gates[0])
        self.assertIsNotNone(match, gates[0])
        peak, at, limit = int(match.group(1)), match.group(2).decode(), int(match.group(3))
        self.assertEqual(limit, 30 * MIB)
        self.assertEqual(peak, max(samples))
        self.assertGreater(peak, 60 * MIB)
        with open(csv_path) as source:
            rows = [row.split(",") for row in source.read().splitlines()[1:]]
        first_peak = next(row for row in rows if int(row[2]) == peak)
        self.assertEqual(at, first_peak[1], "the peak's time is its row's elapsed seconds")
        gate = read_json_when_present(summary_path)["gates"]
        self.assertEqual(gate, {"max_total": {"limit": 30 * MIB, "peak": peak,
                                              "peak_at_seconds": float(at), "tripped": True,
                                              "judged": True}})

    def test_a_target_under_the_limit_passes_and_prints_as_without_gates(self):
        report = self.path("report.json")
        target = actor_command({"report": report, "touch": 20, "live": 120})
        with self.start(["--exe", target, "-i", "1", "-d", "2", "--max-total", "1GiB"]) as run:
            pid = run.created_pid()
            self.assertEqual(run.wait_exit(60), 0)
            self.assertTrue(is_running(pid), "the target still runs after the tool ended")
            run.destroy()
            lines, samples, gates = split_output(run.output())
            self.assertNoStderr(run)
        self.assertEqual(gates, [])
        self.assertGreaterEqual(len(samples), 1)
        self.assertEqual(len(lines), 1 + len(samples), "only the Created line and the samples")
        self.assertGreater(min(samples), 20 * MIB)

    def test_a_run_too_short_to_judge_its_growth_never_passes_the_growth_gate(self):
        target = actor_command({"touch": 20, "live": 120})
        with self.start(["--exe", target, "-i", "1", "-d", "2", "--max-total", "1GiB",
                         "--max-growth", "0"]) as run:
            run.created_pid()
            self.assertEqual(run.wait_exit(60), STATUS_GATE_UNJUDGED)
            run.destroy()
            _, samples, gates = split_output(run.output())
            self.assertNoStderr(run)
        self.assertGreaterEqual(len(samples), 1)
        self.assertEqual(gates, [b"GATE: --max-growth: the total could not be judged: too short "
                                 b"for 6 blocks in the judged half\n"])


class GateValues(E2ETestCase):
    def test_bad_values_end_the_scan_before_any_file_or_launch(self):
        marker = self.path("launched")
        target = actor_command({"report": marker, "live": 0})
        bad_sizes = ["", "-1", "+1", "512mb", "1KB", "512 MiB", " 1", "1e9", ".5GiB", "1.",
                     "1.1234567890MiB", "18446744073709551616", "17179869184GiB", "10MiB/h",
                     "0x10"]
        bad_rates = ["", "1", "00", "10MiB", "10MiB/hour", "10MiB/H", "10MiB/m", "-1MiB/h",
                     "/h", "10MiB /h", "1e3/s", "18446744073709551616/s"]
        cases = ([("--max-total", value, SIZE_ERROR) for value in bad_sizes] +
                 [("--max-growth", value, RATE_ERROR) for value in bad_rates] +
                 [("--max-total", None, SIZE_ERROR), ("--max-growth", None, RATE_ERROR)])
        for number, (option, value, error) in enumerate(cases):
            with self.subTest(option=option, value=value):
                files = [self.path(f"{number}.csv"), self.path(f"{number}.json")]
                arguments = ["--csv", files[0], "--summary", files[1], "--exe", target, option]
                with self.start(arguments + ([] if value is None else [value])) as run:
                    self.assertEqual(run.wait_exit(), STATUS_INVALID_ARGUMENT)
                    run.destroy()
                    self.assertEqual(run.output(), error)
                    self.assertNoStderr(run)
                self.assertFalse(os.path.exists(marker), "nothing was launched")
                for path in files:
                    self.assertFalse(os.path.exists(path), f"{path} was not created")

    def test_every_form_of_size_and_rate(self):
        # (size, bytes, rate, bytes per hour): each size and rate form, read by a run of a
        # target that ends at once, as its summary records the limits.
        cases = [
            ("400000000", 400000000, "0", 0),
            ("512B", 512, "10MiB/h", 10 * MIB),
            ("2KiB", 2048, "1MiB/min", 60 * MIB),
            ("512MiB", 512 * MIB, "1kB/s", 3600 * 1000),
            ("1.5GiB", 1536 * MIB, "1.5GiB/h", 1536 * MIB),
            ("2TiB", 2 << 40, "0B/s", 0),
            ("3kB", 3000, "512/s", 512 * 3600),
            ("1.5MB", 1500000, "2.5B/min", 180),
            ("7GB", 7000000000, "1TB/h", 10 ** 12),
            ("1TB", 10 ** 12, "0/h", 0),
            ("1.000000001TiB", (1 << 40) + 1100, "3.25KiB/min", 3328 * 60),
            ("2.5", 3, "1TiB/s", 3600 << 40),
            ("18446744073709551615", 2 ** 64 - 1, "7MB/s", 7 * 10 ** 6 * 3600),
        ]
        runs = []
        for number, (size, _, rate, _) in enumerate(cases):
            summary = self.path(f"{number}.json")
            run = self.start(["--exe", actor_command({"live": 0}), "--max-total", size,
                              "--max-growth", rate, "--summary", summary])
            runs.append((run, summary))
        for (size, size_bytes, rate, rate_bytes), (run, summary) in zip(cases, runs):
            with self.subTest(size=size, rate=rate):
                # The target ends before the first sample: neither gate has anything to judge.
                self.assertEqual(run.wait_exit(), STATUS_GATE_UNJUDGED)
                run.destroy()
                _, samples, gates = split_output(run.output())
                self.assertEqual(samples, [])
                self.assertEqual(gates, [
                    b"GATE: --max-total: no sample was taken, nothing to judge\n",
                    b"GATE: --max-growth: the total could not be judged: no samples\n"])
                gate = read_json_when_present(summary)["gates"]
                self.assertEqual(gate["max_total"]["limit"], size_bytes)
                self.assertEqual(gate["max_growth"]["limit_bytes_per_hour"], rate_bytes)


def write_recording(path, totals, step_seconds):
    """A --csv recording of these totals, one sample every step_seconds."""
    start = 1796769667123  # 2026-12-08T22:41:07.123Z, in milliseconds
    with open(path, "w") as out:
        out.write("time,elapsed_seconds,total_bytes,processes\n")
        for index, total in enumerate(totals):
            elapsed_ms = index * step_seconds * 1000
            moment = time.gmtime((start + elapsed_ms) // 1000)
            stamp = time.strftime("%Y-%m-%dT%H:%M:%S", moment) + ".%03dZ" % ((start + elapsed_ms) % 1000)
            out.write(f"{stamp},{elapsed_ms // 1000}.{elapsed_ms % 1000:03d},{total},1\n")


REPLAY_STEP = 30  # seconds between samples: two hours of samples
# 50 MiB an hour over 200 MiB, and flat at 200 MiB with a steady ripple of 1 MiB either way.
REPLAY_GROWING = [200 * MIB + round(50 * MIB * index * REPLAY_STEP / 3600) for index in range(240)]
REPLAY_FLAT = [200 * MIB + (index % 3 - 1) * MIB for index in range(240)]


class Replay(E2ETestCase):
    """Saved recordings replayed with --from: the gates judge them as they judge a live run."""

    STEP = REPLAY_STEP
    GROWING = REPLAY_GROWING
    FLAT = REPLAY_FLAT

    def replay(self, totals, *gates):
        recording = self.path(f"recording-{len(os.listdir(self.tmp))}.csv")
        write_recording(recording, totals, self.STEP)
        summary = recording.replace(".csv", ".json")
        with self.start(["--from", recording, *gates, "--summary", summary]) as run:
            status = run.wait_exit()
            run.destroy()
            _, samples, lines = split_output(run.output())
            self.assertNoStderr(run)
            output = run.output()
        self.assertEqual(samples, [], "a replay prints no samples")
        self.assertEqual(output, b"".join(lines), "only the trip lines")
        return status, lines, read_json_when_present(summary)["gates"]

    def test_a_growing_recording_trips_max_growth(self):
        status, lines, gates = self.replay(self.GROWING, "--max-growth", "10MiB/h")
        self.assertEqual(status, STATUS_MAX_GROWTH)
        self.assertEqual(len(lines), 1)
        match = GROWTH_LINE.match(lines[0])
        self.assertIsNotNone(match, lines[0])
        rate, low, high = (int(match.group(index)) for index in (1, 2, 3))
        start, end = float(match.group(4)), float(match.group(5))
        self.assertAlmostEqual(rate, 50 * MIB, delta=5 * MIB)
        self.assertLessEqual(low, rate)
        self.assertLessEqual(rate, high)
        self.assertGreater(low, 0)
        self.assertLess(start, end)
        self.assertLessEqual(end, (len(self.GROWING) - 1) * self.STEP)
        self.assertEqual(int(match.group(6)), 10 * MIB)
        growth = gates["max_growth"]
        self.assertEqual((growth["bytes_per_hour"], growth["low"], growth["high"]),
                         (rate, low, high))
        self.assertEqual((growth["verdict"], growth["tripped"]), ("growing", True))

    def test_a_growing_recording_under_the_limit_passes(self):
        status, lines, gates = self.replay(self.GROWING, "--max-growth", "100MiB/h")
        self.assertEqual((status, lines), (0, []))
        self.assertEqual(gates["max_growth"]["verdict"], "growing")
        self.assertFalse(gates["max_growth"]["tripped"])

    def test_a_flat_recording_passes_even_a_zero_limit(self):
        for limit in ("0", "10MiB/h"):
            with self.subTest(limit=limit):
                status, lines, gates = self.replay(self.FLAT, "--max-growth", limit)
                self.assertEqual((status, lines), (0, []))
                self.assertEqual(gates["max_growth"]["verdict"], "flat")
                self.assertFalse(gates["max_growth"]["tripped"])

    def test_when_both_gates_trip_the_total_wins(self):
        status, lines, gates = self.replay(self.GROWING, "--max-total", "250MiB",
                                           "--max-growth", "0")
        self.assertEqual(status, STATUS_MAX_TOTAL)
        self.assertEqual(len(lines), 2)
        match = TOTAL_LINE.match(lines[0])
        self.assertIsNotNone(match, lines[0])
        self.assertEqual(int(match.group(1)), max(self.GROWING))
        self.assertEqual(float(match.group(2)), (len(self.GROWING) - 1) * self.STEP)
        self.assertIsNotNone(GROWTH_LINE.match(lines[1]), lines[1])
        self.assertTrue(gates["max_total"]["tripped"] and gates["max_growth"]["tripped"])
