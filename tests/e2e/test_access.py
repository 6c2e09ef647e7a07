# A process of the family that the tool may not read: marked in the recordings, adding nothing.
import csv
import json
import os
import shutil
import signal
import subprocess
import tempfile
import unittest

from e2e_support import QUORVEL, SAMPLE, command

NOBODY = "nobody"


def missing_tools():
    return [tool for tool in ("unshare", "setpriv", "su", "mount") if shutil.which(tool) is None]


class Unreadable(unittest.TestCase):
    """The tool runs as nobody in a mount namespace of its own whose /proc has hidepid=1, so that
    another user's process shows in its target's children list but its memory files refuse it
    (EPERM). That other user's process is su, set-user-id root, waiting for a password on a pipe
    from sleep: a direct child of the target, as a browser's sandbox helper may be."""

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("needs root: a mount namespace, and a tool run as another user")
        if missing_tools():
            self.skipTest("missing " + ", ".join(missing_tools()))
        self.folder = tempfile.mkdtemp(prefix="quorvel-access-")
        os.chmod(self.folder, 0o777)  # nobody writes the recordings here
        self.addCleanup(shutil.rmtree, self.folder, True)

    def test_another_users_child_is_marked_unreadable(self):
        csv_path = os.path.join(self.folder, "p.csv")
        summary_path = os.path.join(self.folder, "s.json")
        target = command("sh", "-c", "sleep 8 | su root -c true >/dev/null 2>&1")
        tool = command(QUORVEL, "-i", "1", "-d", "3", "--exe", target, "--process-csv", csv_path,
                       "--summary", summary_path)
        script = ("mount -t proc -o hidepid=1 proc /proc && exec setpriv --reuid=%s --regid=%s "
                  "--clear-groups %s" % (NOBODY, "nogroup", tool))
        process = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                                    script], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, start_new_session=True)
        try:
            output, errors = process.communicate(timeout=60)
        finally:
            # The tool leaves its target running: end the whole session (su included).
            try:
                os.killpg(process.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        if b"mount" in errors and process.returncode != 0:
            self.skipTest("no proc mount with hidepid here: %r" % errors)
        self.assertEqual(process.returncode, 0, (output, errors))
        lines = output.split(b"\n")
        self.assertTrue(lines[0].startswith(b"Created process with id: "), output)
        totals = [int(line) for line in lines[1:-1]]
        self.assertTrue(all(SAMPLE.fullmatch(line + b"\n") for line in lines[1:-1]), output)

        with open(csv_path, newline="", encoding="utf-8") as source:
            rows = list(csv.reader(source))
        self.assertEqual(rows[0][5:], ["private_bytes", "unreadable"])
        by_time = {}
        for row in rows[1:]:
            by_time.setdefault(row[1], []).append(row)
        self.assertEqual(len(by_time), len(totals), rows)
        unreadable_ids = set()
        for total, members in zip(totals, by_time.values()):
            # The total's rule is kept: an unreadable process adds nothing.
            self.assertEqual(sum(int(row[5] or 0) for row in members), total, members)
            for row in members:
                if row[6]:
                    self.assertEqual(row[5], "", row)
                    # EPERM (1) from hidepid=1; EACCES (13) where a module refuses instead.
                    self.assertIn(row[6], ("1", "13"), row)
                    unreadable_ids.add(int(row[2]))
                else:
                    self.assertGreater(int(row[5]), 0, row)
        # su is there (after the first sample at least) and never read.
        self.assertEqual(len(unreadable_ids), 1, rows)

        with open(summary_path, encoding="utf-8") as source:
            summary = json.load(source)
        entries = [entry for entry in summary["processes"]
                   if entry["pid"] in unreadable_ids]
        self.assertEqual(len(entries), 1, summary)
        self.assertIsNone(entries[0]["max"], entries[0])
        self.assertIsNone(entries[0]["last"], entries[0])
        self.assertGreaterEqual(entries[0]["unreadable"]["samples"], 1, entries[0])
        self.assertIn(entries[0]["unreadable"]["last_error"], (1, 13), entries[0])


if __name__ == "__main__":
    unittest.main()
