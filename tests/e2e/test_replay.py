# End-to-end tests of --from: a replay of a run's recording gives the run's own summary, and a
# recording that cannot be read, a malformed row or a forbidden combination is refused cleanly.
import datetime
import gzip
import json
import os
import subprocess
import threading
import time

from e2e_support import (LONG_WAIT, QUORVEL, E2ETestCase, STATUS_FAIL, STATUS_INVALID_ARGUMENT,
                         actor_command, read_json_when_present, setUpModule,  # noqa: F401
                         wait_until)

SAMPLE_HEADER = "time,elapsed_seconds,total_bytes,processes\n"


def sample_rows(count, start=0):
    """count --csv rows a second apart from 23:48:00, 100 MiB and one page more each."""
    first = datetime.datetime(2026, 12, 13, 23, 48)
    return "".join(f"{(first + datetime.timedelta(seconds=n)).strftime('%Y-%m-%dT%H:%M:%S')}.000Z,"
                   f"{n}.000,{104857600 + 4096 * n},3\n" for n in range(start, start + count))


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

    def test_bad_input_is_refused_and_touches_no_output(self):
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
                outputs = [self.path(f) for f in ("s.json", "p.svg", "c.csv", "r.csv", "q.prom")]
                # Yesterday's outputs, but for one that does not exist.
                for output in outputs[:-1]:
                    with open(output, "w") as kept:
                        kept.write(f"yesterday's {os.path.basename(output)}\n")
                if os.path.exists(outputs[-1]):
                    os.remove(outputs[-1])
                result = self.replay("--from", source, "--summary", outputs[0], "--plot", outputs[1],
                                     "--csv", outputs[2], "--process-csv", outputs[3],
                                     "--prometheus", outputs[4])
                self.assertEqual(result.returncode, STATUS_INVALID_ARGUMENT, result.stdout)
                self.assertEqual(result.stdout.decode(), f'ERROR: --from: "{source}" {reason}\n')
                for output in outputs[:-1]:
                    with open(output) as kept:
                        self.assertEqual(kept.read(), f"yesterday's {os.path.basename(output)}\n",
                                         f"{output} is left as it was")
                self.assertFalse(os.path.exists(outputs[-1]), "a missing output is not made")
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


class ReplayInputs(E2ETestCase):
    """--from on what is not a plain file: a pipe, a FIFO, standard input, gzip data, a folder,
    a copy cut off inside a row, and a file that a writer appends to while it is replayed."""

    TEXT = SAMPLE_HEADER + sample_rows(50)

    def replay(self, *args, **options):
        return subprocess.run([QUORVEL, *args], cwd=self.tmp, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=120, **options)

    def replayed_rows(self, *args, **options):
        """Replays into a --csv file: the status, what was printed and the rows written."""
        again = self.path("again.csv")
        result = self.replay(*args, "--csv", again, **options)
        rows = None
        if os.path.exists(again):
            with open(again) as written:
                rows = written.read()
            os.remove(again)
        return result.returncode, result.stdout.decode(), result.stderr, rows

    def test_pipes_fifos_and_standard_input(self):
        packed = gzip.compress(self.TEXT.encode())
        for name, data in (("plain", self.TEXT.encode()), ("gzip", packed)):
            with self.subTest(name, source="standard input"):
                self.assertEqual(self.replayed_rows("--from", "-", input=data),
                                 (0, "", b"", self.TEXT))
            with self.subTest(name, source="/dev/stdin"):
                self.assertEqual(self.replayed_rows("--from", "/dev/stdin", input=data),
                                 (0, "", b"", self.TEXT))
            with self.subTest(name, source="a /dev/fd path, as <(...) gives"):
                reader, writer = os.pipe()
                feeder = threading.Thread(target=self.feed, args=(writer, data))
                feeder.start()
                try:
                    result = self.replayed_rows("--from", f"/dev/fd/{reader}", pass_fds=(reader,))
                finally:
                    os.close(reader)
                    feeder.join()
                self.assertEqual(result, (0, "", b"", self.TEXT))
            with self.subTest(name, source="a FIFO"):
                fifo = self.path("run.fifo")
                if os.path.exists(fifo):
                    os.remove(fifo)
                os.mkfifo(fifo)
                feeder = threading.Thread(target=self.feed_fifo, args=(fifo, data))
                feeder.start()
                result = self.replayed_rows("--from", fifo)
                feeder.join()
                self.assertEqual(result, (0, "", b"", self.TEXT))

    @staticmethod
    def feed(fd, data):
        try:
            os.write(fd, data)
        except BrokenPipeError:
            pass
        finally:
            os.close(fd)

    def feed_fifo(self, path, data):
        self.feed(os.open(path, os.O_WRONLY), data)

    def test_gzip_files_folders_and_cut_copies(self):
        packed = gzip.compress(self.TEXT.encode())
        cut = self.TEXT + sample_rows(1, 50)[:-10]
        cases = [
            ("gzip", packed, (0, "", b"", self.TEXT)),
            ("gzip of two members", gzip.compress(self.TEXT[:500].encode()) +
             gzip.compress(self.TEXT[500:].encode()), (0, "", b"", self.TEXT)),
            ("with a byte order mark", b"\xef\xbb\xbf" + self.TEXT.encode(), (0, "", b"", self.TEXT)),
            ("cut inside a row", cut.encode(),
             (0, '{note} ends inside a row after line 51; the rows before it were replayed\n', b"",
              self.TEXT)),
            ("gzip of a cut copy", gzip.compress(cut.encode()),
             (0, '{note} ends inside a row after line 51; the rows before it were replayed\n', b"",
              self.TEXT)),
            ("gzip cut before its trailer", packed[:-8],
             (0, '{note} ends inside its compressed data after line 51; the rows before it were '
                 'replayed\n', b"", self.TEXT)),
            ("damaged gzip", packed[:20] + bytes(b ^ 0x55 for b in packed[20:40]) + packed[40:],
             (87, '{error} line 1: damaged gzip data\n', b"", None)),
        ]
        for name, data, expected in cases:
            with self.subTest(name):
                source = self.path("run.csv.gz")
                with open(source, "wb") as out:
                    out.write(data)
                status, printed, errors, rows = expected
                printed = printed.format(note=f'NOTE: --from: "{source}"',
                                         error=f'ERROR: --from: "{source}"')
                self.assertEqual(self.replayed_rows("--from", source), (status, printed, errors, rows))
        folder = self.path("folder")
        os.mkdir(folder)
        self.assertEqual(self.replayed_rows("--from", folder),
                         (87, f'ERROR: --from: cannot read "{folder}" (21)\n', b"", None))

    def test_a_file_appended_to_while_it_is_replayed(self):
        # A writer keeps appending rows, then a row cut off, then more: whatever the replay reads
        # is whole rows from the start of the file, recorded once each.
        source = self.path("growing.csv")
        with open(source, "w") as out:
            out.write(self.TEXT)
        stop = threading.Event()

        def append():
            count = 50
            with open(source, "a") as out:
                while not stop.is_set() and count < 20000:
                    rows = sample_rows(100, count)
                    out.write(rows[:-20])
                    out.flush()
                    time.sleep(0.002)  # mostly the file ends inside a row
                    out.write(rows[-20:])
                    out.flush()
                    count += 100

        writer = threading.Thread(target=append)
        writer.start()
        try:
            wait_until(lambda: os.path.getsize(source) > 4 * len(self.TEXT), LONG_WAIT,
                       "the writer to append")
            status, printed, errors, rows = self.replayed_rows("--from", source)
        finally:
            stop.set()
            writer.join()
        self.assertEqual(errors, b"")
        self.assertEqual(status, 0, printed)
        self.assertRegex(printed, r'\A(NOTE: --from: ".*" ends inside a row after line [0-9]+; '
                                  r'the rows before it were replayed\n)?\Z')
        with open(source) as whole:
            written = whole.read()
        self.assertTrue(rows.startswith(self.TEXT), rows[:200])
        self.assertTrue(written.startswith(rows), "the rows replayed are the file's first rows")
