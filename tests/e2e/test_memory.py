# End-to-end tests of the sampled amounts: the target's own memory, which relatives count, totals
# beyond 32 bits, and a long-lived child among short-lived siblings.
from e2e_support import (E2ETestCase, MIB, actor_command, private_bytes, read_json_when_present,
                         setUpModule)  # noqa: F401

# How far a sample may be from the test's own reading of the same processes taken as the line
# arrives: idle python processes barely change.
PROBE_SLACK = 4 * MIB


class MemoryTestCase(E2ETestCase):
    def settled_samples(self, run, pids, count):
        """Waits for count samples printed after the family reported ready; each comes with the
        test's own reading of RssAnon + VmSwap summed over pids."""
        ready = run.set_probe(lambda: sum(private_bytes(pid) for pid in pids))
        run.wait_for_lines(ready + count)
        samples = run.samples(start=ready)
        self.assertGreaterEqual(len(samples), count)
        for value, probe in samples:
            self.assertLess(abs(value - probe), PROBE_SLACK,
                            f"sample {value} against the processes' own reading {probe}")
        return [value for value, _ in samples]


class OwnMemory(MemoryTestCase):
    def test_touched_memory_of_the_target_is_reported(self):
        report = self.path("target.json")
        with self.start(["--exe", actor_command({"touch": 200, "report": report}),
                         "-i", "1", "-d", "60"]) as run:
            pid = run.created_pid()
            self.assertEqual(read_json_when_present(report)["pid"], pid)
            for value in self.settled_samples(run, [pid], 3):
                # Python itself adds some MiB on top.
                self.assertGreaterEqual(value, 200 * MIB)
                self.assertLess(value, 264 * MIB)
            self.assertNoStderr(run)


class Family(MemoryTestCase):
    def test_children_count_and_grandchildren_do_not(self):
        reports = {name: self.path(f"{name}.json") for name in ("target", "child", "grandchild")}
        # Each waits for its children's reports before touching, so the grandchild holds its
        # 300 MiB before the child touches its 100 MiB.
        plan = {"report": reports["target"], "children": [{
            "touch": 100, "report": reports["child"], "children": [{
                "touch": 300, "report": reports["grandchild"]}]}]}
        with self.start(["--exe", actor_command(plan), "-i", "1", "-d", "60"]) as run:
            target = run.created_pid()
            pids = {name: read_json_when_present(path)["pid"] for name, path in reports.items()}
            self.assertEqual(pids["target"], target)
            self.assertEqual(read_json_when_present(reports["grandchild"])["ppid"], pids["child"])
            values = self.settled_samples(run, [pids["target"], pids["child"]], 3)
            self.assertGreaterEqual(private_bytes(pids["grandchild"]), 300 * MIB,
                                    "the grandchild holds its memory while the samples ran")
            for value in values:
                self.assertGreaterEqual(value, 100 * MIB)
                self.assertLess(value, 400 * MIB, "the grandchild is not counted")
            self.assertNoStderr(run)


class LargeTotals(MemoryTestCase):
    def test_total_above_4_gib_prints_its_true_value(self):
        each = 1536
        children = [{"touch": each, "report": self.path(f"child{i}.json")} for i in range(3)]
        report = self.path("target.json")
        plan = {"report": report, "children": children}
        with self.start(["--exe", actor_command(plan), "-i", "1", "-d", "600"]) as run:
            target = run.created_pid()
            pids = [target] + read_json_when_present(report, timeout=300)["children"]
            for value in self.settled_samples(run, pids, 2):
                self.assertGreater(value, 1 << 32)
                self.assertGreaterEqual(value, 3 * each * MIB)
                self.assertLess(value, (3 * each + 128) * MIB)
            self.assertNoStderr(run)


class SiblingChurn(MemoryTestCase):
    def test_long_lived_child_is_counted_in_every_sample_among_short_lived_siblings(self):
        report, progress = self.path("target.json"), self.path("churned.json")
        plan = {"report": report, "churn": 120, "churn_progress": progress,
                "children": [{"touch": 100, "report": self.path("holder.json")}]}
        with self.start(["--exe", actor_command(plan), "-i", "1", "-d", "6"]) as run:
            self.assertEqual(run.created_pid(), read_json_when_present(report)["pid"])
            ready = run.set_probe(None)
            self.assertEqual(run.wait_exit(), 0)
            churned = read_json_when_present(progress)
            run.destroy()
            values = [value for value, _ in run.samples(start=ready)]
            self.assertGreaterEqual(len(values), 3, "samples during the churn")
            self.assertTrue(all(value >= 100 * MIB for value in values),
                            f"a sample missed the 100 MiB child: {values}")
            self.assertGreaterEqual(churned, 50, "siblings came and went during the run")
            self.assertNoStderr(run)
