# End-to-end tests of the recordings' files under attack and failure: links planted by another
# user, special files, standard output named as a file, a full disk, folders that refuse or move,
# a reader that goes away, and a command line with a mistake.
import csv
import fcntl
import gzip
import json
import os
import pwd
import stat
import subprocess
import time
import unittest

from e2e_support import (QUORVEL, E2ETestCase, LONG_WAIT, STATUS_FAIL, STATUS_INVALID_ARGUMENT,
                         actor_command, setUpModule, tool_for_other_users,
                         wait_until)  # noqa: F401
from test_recording import SAMPLE_HEADER, read_csv

# The low byte of E_RECORDING_FAILED (0x8007001D): a recording's file could not be written.
STATUS_RECORDING_FAILED = 29

IS_ROOT = os.geteuid() == 0
NOBODY = pwd.getpwnam("nobody").pw_uid if IS_ROOT else None


def as_nobody(*arguments):
    """Runs a command as the user nobody (the test runs as root)."""
    subprocess.run(["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups",
                    *arguments], check=True)


def set_kernel_link_rule(test, value):
    """Sets the kernel's protected_symlinks until the test ends: at 0 the kernel follows any link,
    and only the tool's own walk stands between a planted link and root's files. Tests that change
    it take turns through a lock (the Linux layer's test takes it too), so each puts back what it
    found."""
    setting = "/proc/sys/fs/protected_symlinks"
    lock = open("/tmp/quorvel-protected-symlinks.lock", "a")
    fcntl.flock(lock, fcntl.LOCK_EX)
    test.addCleanup(lock.close)
    with open(setting) as source:
        saved = source.read()

    def put(text):
        with open(setting, "w") as out:
            out.write(text)
    put(value)
    test.addCleanup(put, saved)


def sample_values(run):
    """The printed samples of a run, among its other lines (the Created line, failures)."""
    return [int(line) for line in run.output().split(b"\n") if line.isdigit()]


def read_summary(path):
    with open(path) as source:
        return json.load(source)


class FileSafetyCase(E2ETestCase):
    def setUp(self):
        super().setUp()
        # Other users must reach the test's folders.
        os.chmod(self.tmp, 0o755)

    def target(self, seconds=60):
        return actor_command({"touch": 2, "live": seconds})

    def finished_run(self, arguments, status, **options):
        with self.start(arguments, **options) as run:
            self.assertEqual(run.wait_exit(), status, run.output())
            run.destroy()
            return run.output()


@unittest.skipUnless(IS_ROOT, "planting links as another user needs root")
class PlantedLinks(FileSafetyCase):
    def setUp(self):
        super().setUp()
        # A root-only file in a 0700 folder, and a shared sticky folder like /tmp.
        os.mkdir(self.path("private"), 0o700)
        self.secret = self.path("private/secret")
        with open(self.secret, "w") as out:
            out.write("root's own\n")
        self.shared = self.path("shared")
        os.mkdir(self.shared)
        os.chmod(self.shared, 0o1777)

    def plant(self, name):
        as_nobody("ln", "-s", self.secret, os.path.join(self.shared, name))

    def assertSecretKept(self):
        with open(self.secret) as source:
            self.assertEqual(source.read(), "root's own\n")

    def test_a_link_planted_at_a_file_name_is_not_followed(self):
        for option, name in (("--summary", "s.json"), ("--plot", "p.svg"), ("--csv", "t.csv"),
                             ("--process-csv", "p.csv")):
            with self.subTest(option=option):
                self.plant(name)
                path = os.path.join(self.shared, name)
                output = self.finished_run(["--exe", self.target(0), option, path], STATUS_FAIL)
                self.assertEqual(output, f'ERROR: {option}: cannot create "{path}" (13)\n'.encode())
                self.assertSecretKept()

    def test_a_link_planted_at_a_folder_of_the_path_is_not_followed(self):
        set_kernel_link_rule(self, "0\n")
        victim = self.path("victim")
        os.mkdir(victim, 0o700)
        as_nobody("ln", "-s", victim, os.path.join(self.shared, "d"))
        recording = self.path("run.csv")
        with open(recording, "w") as out:
            out.write(",".join(SAMPLE_HEADER) + "\n2026-12-14T03:00:00.000Z,0.000,4096,1\n")
        path = os.path.join(self.shared, "d", "x")
        for arguments, option in ((["--from", recording], "--summary"),
                                  (["--from", recording], "--prometheus"),
                                  (["--exe", self.target(0)], "--plot"),
                                  (["--exe", self.target(0)], "--process-csv")):
            with self.subTest(option=option):
                output = self.finished_run([*arguments, option, path], STATUS_FAIL)
                self.assertEqual(output, f'ERROR: {option}: cannot create "{path}" (13)\n'.encode())
                self.assertEqual(os.listdir(victim), [], "nothing was made in the victim's folder")

    def test_links_planted_at_temporary_names_during_a_run_redirect_nothing(self):
        summary = os.path.join(self.shared, "s.json")
        plot = os.path.join(self.shared, "p.svg")
        with self.start(["--exe", self.target(), "-i", "1", "-d", "4", "--summary", summary,
                         "--plot", plot]) as run:
            run.wait_for_lines(2)
            # The names made beside a replaced file by earlier versions: FILE.<pid>.tmp.
            for name in (f"s.json.{run.proc.pid}.tmp", f"p.svg.{run.proc.pid}.tmp"):
                self.plant(name)
            self.assertEqual(run.wait_exit(), 0, run.output())
        self.assertSecretKept()
        self.assertTrue(read_summary(summary)["finished"])
        self.assertTrue(stat.S_ISREG(os.lstat(summary).st_mode))
        made = sorted(name for name in os.listdir(self.shared) if not name.endswith(".tmp"))
        self.assertEqual(made, ["p.svg", "s.json"], "no temporary file is left")


class SpecialFiles(FileSafetyCase):
    def test_a_device_is_refused_as_summary_or_plot_and_stays_a_device(self):
        # A private null device first, so that a faulty build harms only that one; the system's
        # own /dev/null is tried only once the private one has been refused.
        devices = []
        if IS_ROOT:
            os.mknod(self.path("null"), stat.S_IFCHR | 0o666, os.makedev(1, 3))
            devices.append(self.path("null"))
        devices.append("/dev/null")
        for device in devices:
            for option in ("--summary", "--plot"):
                with self.subTest(device=device, option=option):
                    output = self.finished_run(["--exe", self.target(0), option, device],
                                               STATUS_FAIL)
                    self.assertEqual(
                        output, f'ERROR: {option}: "{device}" is not a regular file\n'.encode())
                    self.assertTrue(stat.S_ISCHR(os.lstat(device).st_mode))
                    if not stat.S_ISCHR(os.lstat(device).st_mode):
                        return

    def test_rows_go_into_a_device_in_place(self):
        output = self.finished_run(["--exe", self.target(0), "-i", "1", "--csv", "/dev/null",
                                    "--process-csv", "/dev/null"], STATUS_FAIL)
        self.assertEqual(output, b"ERROR: --csv and --process-csv name the same file\n")
        self.finished_run(["--exe", self.target(3), "-i", "1", "--csv", "/dev/null"], 0)
        self.assertTrue(stat.S_ISCHR(os.lstat("/dev/null").st_mode))

    def test_a_pipe_named_through_its_descriptor_is_written_in_place(self):
        # As a shell hands a pipe over: /dev/fd/N for a process substitution, or /proc/self/fd/N.
        scripts = {
            "/dev/fd/N": '"$1" --exe "$2" -i 1 -d 2 --csv >(gzip > rows.gz); s=$?; wait $!; exit $s',
            "/proc/self/fd/N": '"$1" --exe "$2" -i 1 -d 2 --csv /proc/self/fd/3 3> >(gzip > rows.gz)'
                               '; s=$?; wait $!; exit $s',
        }
        for name, script in scripts.items():
            with self.subTest(name):
                result = subprocess.run(["bash", "-c", script, "bash", QUORVEL, self.target(4)],
                                        cwd=self.tmp, capture_output=True, timeout=LONG_WAIT,
                                        check=False)
                self.assertEqual((result.returncode, result.stderr), (0, b""), result.stdout)
                printed = [int(line) for line in result.stdout.split(b"\n") if line.isdigit()]
                with gzip.open(self.path("rows.gz"), "rt") as source:
                    rows = list(csv.reader(source))
                self.assertEqual(rows[0], SAMPLE_HEADER)
                self.assertEqual([int(row[2]) for row in rows[1:]], printed)
                self.assertGreaterEqual(len(printed), 2)

    def test_a_fifo_without_a_reader_is_refused_at_once(self):
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        marker = self.path("launched")
        started = time.monotonic()
        output = self.finished_run(
            ["--exe", actor_command({"report": marker, "live": 0}), "--csv", fifo], STATUS_FAIL)
        self.assertEqual(output, f'ERROR: --csv: cannot create "{fifo}" (6)\n'.encode())
        self.assertLess(time.monotonic() - started, LONG_WAIT)
        self.assertFalse(os.path.exists(marker), "nothing was launched")

    def test_a_reader_that_goes_away_is_a_failed_write_not_the_end(self):
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        summary = self.path("s.json")
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        with self.start(["--exe", self.target(), "-i", "1", "-d", "5", "--csv", fifo,
                         "--summary", summary]) as run:
            run.wait_for_lines(3)
            received = os.read(reader, 65536)
            os.close(reader)
            self.assertEqual(run.wait_exit(), STATUS_RECORDING_FAILED, run.output())
            run.destroy()
        self.assertTrue(received.startswith(",".join(SAMPLE_HEADER).encode() + b"\n"))
        lines = run.output().split(b"\n")
        self.assertEqual(lines.count(b"ERROR: --csv: write failed (32)"), 1, run.output())
        summary_now = read_summary(summary)
        self.assertTrue(summary_now["finished"])
        self.assertEqual(summary_now["samples"], len(sample_values(run)))


class StandardOutput(FileSafetyCase):
    def test_a_file_that_standard_output_goes_to_is_refused(self):
        out = self.path("out.txt")
        # A link of the test's own, as /dev/stdout is, so that a faulty build cannot replace the
        # system's /dev/stdout.
        link = self.path("stdout")
        os.symlink("/proc/self/fd/1", link)
        for option in ("--csv", "--process-csv", "--summary", "--plot"):
            with self.subTest(option=option):
                marker = self.path("launched")
                with self.start(["--exe", actor_command({"report": marker, "live": 0}), option,
                                 link], stdout_path=out) as run:
                    self.assertEqual(run.wait_exit(), STATUS_FAIL)
                    run.destroy()
                self.assertEqual(run.output(),
                                 f"ERROR: {option} names the file of standard output\n".encode())
                self.assertFalse(os.path.exists(marker), "nothing was launched")
                self.assertTrue(stat.S_ISLNK(os.lstat(link).st_mode))


    def test_standard_output_that_is_a_pipe_is_known_through_its_descriptor(self):
        result = subprocess.run(
            ["bash", "-c", '"$1" --exe "$2" --csv /dev/stdout | cat; exit ${PIPESTATUS[0]}', "bash",
             QUORVEL, actor_command({"report": self.path("launched"), "live": 0})],
            cwd=self.tmp, capture_output=True, timeout=LONG_WAIT, check=False)
        self.assertEqual((result.returncode, result.stdout, result.stderr),
                         (STATUS_FAIL, b"ERROR: --csv names the file of standard output\n", b""))
        self.assertFalse(os.path.exists(self.path("launched")), "nothing was launched")


class Mistakes(FileSafetyCase):
    def test_a_mistake_anywhere_in_the_command_line_empties_no_file(self):
        files = {name: self.path(name) for name in ("run.csv", "s.json", "r.svg")}
        cases = [
            (["--children", "al"], b"ERROR: --children: expected direct or all\n",
             STATUS_INVALID_ARGUMENT),
            (["-i", "0"], b"ERROR: invalid interval\n", STATUS_INVALID_ARGUMENT),
            (["--plot", "missing/x.svg"], b'ERROR: --plot: cannot create "missing/x.svg" (2)\n',
             STATUS_FAIL),
        ]
        for extra, message, status in cases:
            with self.subTest(extra=extra):
                for path in files.values():
                    with open(path, "w") as out:
                        out.write("yesterday's results\n")
                output = self.finished_run(
                    ["--exe", self.target(0), "--csv", files["run.csv"], "--summary",
                     files["s.json"], "--plot", files["r.svg"], *extra], status)
                self.assertEqual(output, message)
                for path in files.values():
                    with open(path) as source:
                        self.assertEqual(source.read(), "yesterday's results\n", path)


class Folders(FileSafetyCase):
    @unittest.skipUnless(IS_ROOT, "needs root to run the tool as another user")
    def test_a_writable_file_in_a_folder_that_refuses_new_files_is_refused(self):
        folder = self.path("closed")
        os.mkdir(folder, 0o755)
        for name in ("s.json", "p.svg"):
            with open(os.path.join(folder, name), "w") as out:
                out.write("old\n")
            os.chmod(os.path.join(folder, name), 0o666)
        for option, name in (("--summary", "s.json"), ("--plot", "p.svg")):
            with self.subTest(option=option):
                path = os.path.join(folder, name)
                output = self.finished_run(
                    ["--exe", self.target(0), option, path], STATUS_FAIL,
                    preexec_fn=lambda: (os.setgid(NOBODY), os.setuid(NOBODY)),
                    tool=tool_for_other_users(self))
                self.assertEqual(output, f'ERROR: {option}: cannot create "{path}" (13)\n'.encode())

    def test_a_folder_renamed_during_the_run_keeps_its_summary(self):
        folder = self.path("before")
        os.mkdir(folder)
        with self.start(["--exe", self.target(), "-i", "1", "-d", "4", "--summary",
                         os.path.join(folder, "s.json"), "--plot",
                         os.path.join(folder, "p.svg")]) as run:
            run.wait_for_lines(2)
            os.rename(folder, self.path("after"))
            self.assertEqual(run.wait_exit(), 0, run.output())
            run.destroy()
        summary = read_summary(self.path("after/s.json"))
        self.assertTrue(summary["finished"])
        self.assertEqual(summary["samples"], len(sample_values(run)))
        self.assertFalse(os.path.exists(folder), "nothing made at the old name")

    def test_a_long_file_name_is_replaced(self):
        path = self.path("s" * 250)
        self.finished_run(["--exe", self.target(2), "-i", "1", "--summary", path], 0)
        self.assertTrue(read_summary(path)["finished"])


@unittest.skipUnless(IS_ROOT, "mounting a small file system needs root")
class DiskFull(FileSafetyCase):
    def setUp(self):
        super().setUp()
        self.disk = self.path("disk")
        os.mkdir(self.disk)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", self.disk], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", self.disk], check=False)

    def fill(self):
        """Fills the disk up; returns the filler's path."""
        filler = os.path.join(self.disk, "filler")
        descriptor = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o600)
        try:
            while True:
                os.write(descriptor, b"x" * 512)
        except OSError:
            pass
        finally:
            os.close(descriptor)
        return filler

    def test_rows_stay_whole_the_failure_is_said_and_the_summary_finishes(self):
        # Eight children make each sample's process rows about 600 bytes, so that they soon need
        # a page of their own once the disk is full (a file's last page takes rows until it fills).
        target = actor_command({"touch": 2, "live": 60,
                                "children": [{"touch": 1, "live": 60}] * 8})
        files = {name: os.path.join(self.disk, name) for name in ("t.csv", "p.csv", "s.json")}
        with self.start(["--exe", target, "-i", "1", "-d", "25", "--csv", files["t.csv"],
                         "--process-csv", files["p.csv"], "--summary", files["s.json"]]) as run:
            run.wait_for_lines(3)
            filler = self.fill()
            wait_until(lambda: b"--process-csv: write failed (28)" in run.output(), LONG_WAIT,
                       "a failed write of process rows")
            # Another sample while the disk is full, then room again for the rest of the run.
            run.wait_for_lines(len(run.lines) + 1)
            os.unlink(filler)
            self.assertEqual(run.wait_exit(), STATUS_RECORDING_FAILED, run.output())
            run.destroy()
        output = run.output().split(b"\n")
        for option in ("--process-csv", "--summary"):
            self.assertEqual(output.count(f"ERROR: {option}: write failed (28)".encode()), 1,
                             run.output())
        values = sample_values(run)
        header, rows = read_csv(files["t.csv"])
        self.assertEqual(header, SAMPLE_HEADER)
        for row in rows:
            self.assertEqual(len(row), 4, row)
            self.assertIn(int(row[2]), values)
        process_header, process_rows = read_csv(files["p.csv"])
        times = sorted({row[1] for row in process_rows}, key=float)
        self.assertLess(len(times), len(values), "process rows were lost while the disk was full")
        for row in process_rows:
            self.assertEqual(len(row), len(process_header), row)
            int(row[process_header.index("private_bytes")])
        summary = read_summary(files["s.json"])
        self.assertTrue(summary["finished"])
        self.assertEqual(summary["samples"], len(values))
