# End-to-end tests of sampling when few descriptors are free: a low open-file limit, and many
# descriptors inherited from whoever started the tool. Every child must still be counted, and the
# run must go on while the target lives.
import os
import resource

from e2e_support import (LONG_WAIT, E2ETestCase, PYTHON, TARGETS, command, private_bytes,
                         read_json_when_present, setUpModule, wait_until)  # noqa: F401


def with_file_limit(limit):
    def set_limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
    return set_limit


class DescriptorPressure(E2ETestCase):
    def check_family_counted(self, run, pids, samples):
        """Waits for samples lines after the family is ready; each must be the family's total as
        the test reads it, to within half of the smallest member's memory, so a missing member
        shows."""
        smallest = min(private_bytes(pid) for pid in pids)
        self.assertGreater(smallest, 0)
        ready = run.set_probe(lambda: sum(private_bytes(pid) for pid in pids))
        run.wait_for_lines(ready + samples)
        for value, probe in run.samples(start=ready):
            self.assertLess(abs(value - probe), smallest // 2,
                            f"sample {value} against the family's own reading {probe} "
                            f"({len(pids)} processes)")

    def test_every_process_is_counted_under_a_low_limit(self):
        # The target inherits the limit too, so these targets need almost no descriptors.
        cases = (
            (8, "sleep 600 & sleep 600 & sleep 600 & wait"),
            (5, "sleep 600 & sleep 600 & wait"),
            (4, "sleep 600 & wait"),
        )
        for limit, script in cases:
            with self.subTest(limit=limit):
                with self.start(["--exe", command("sh", "-c", script), "-i", "1"],
                                preexec_fn=with_file_limit(limit)) as run:
                    pid = run.created_pid()
                    children = script.count("&")
                    listed = []

                    def family_up():
                        nonlocal listed
                        listed = children_of(pid)
                        return len(listed) == children and all(
                            comm_of(child) == "sleep" for child in listed)

                    wait_until(family_up, LONG_WAIT, "the target's children")
                    self.check_family_counted(run, [pid] + listed, 4)
                    self.assertIsNone(run.proc.poll(), "the run ended while the target lives")
                    self.assertNoStderr(run)

    def test_many_inherited_descriptors_leave_no_child_out(self):
        limit, inherited, count = 1024, 960, 100
        held = [os.open(os.devnull, os.O_RDONLY) for _ in range(inherited)]
        for fd in held:
            self.addCleanup(os.close, fd)
        report = self.path("family.json")
        target = command(PYTHON, TARGETS / "fork_family.py", report, count, 64)
        with self.start(["--exe", target, "-i", "1"], pass_fds=held,
                        preexec_fn=with_file_limit(limit)) as run:
            pid = run.created_pid()
            family = read_json_when_present(report)
            self.assertEqual(family["pid"], pid)
            self.assertEqual(len(family["children"]), count)
            self.check_family_counted(run, [pid] + family["children"], 3)
            self.assertIsNone(run.proc.poll())
            self.assertNoStderr(run)


def children_of(pid):
    ids = []
    try:
        for thread in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{thread}/children") as list_file:
                ids += [int(word) for word in list_file.read().split()]
    except FileNotFoundError:
        pass
    return ids


def comm_of(pid):
    try:
        with open(f"/proc/{pid}/comm") as comm:
            return comm.read().strip()
    except FileNotFoundError:
        return ""

