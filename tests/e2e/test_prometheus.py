# End-to-end tests of --prometheus: every file a run writes against promtool, and a real
# node_exporter and Prometheus, started here on loopback, scraping a growing and a flat run, with
# the documented alert rules loaded.
import gzip
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import threading
import time
import unittest
import urllib.parse
import urllib.request
from pathlib import Path

from e2e_support import (PYTHON, QUORVEL, E2ETestCase, MIB, STATUS_FAIL, STATUS_INVALID_ARGUMENT,
                         actor_command, read_json_when_present, setUpModule,  # noqa: F401
                         wait_until)

PROMETHEUS = "/usr/bin/prometheus"
PROMTOOL = "/usr/bin/promtool"
NODE_EXPORTER = "/usr/bin/prometheus-node-exporter"
PACKAGES = ("prometheus", "prometheus-node-exporter")  # promtool comes with prometheus
REPOSITORY = Path(__file__).resolve().parents[2]
RULES = REPOSITORY / "docs" / "quorvel-alerts.yml"
RULE_TESTS = REPOSITORY / "tests" / "monitoring" / "alerts_test.yml"
PROGRAM = os.path.basename(PYTHON)

# A value with each character the format escapes.
ODD_VALUE = 'night "run" \\ 7'
SCRAPE_LABELS = (b"ERROR: --labels: job and instance are the scrape's own labels; set them by "
                 b"relabelling in the scrape config\n")


def ensure_binaries():
    """Installs the Debian packages when a binary is missing and this runs as root with apt;
    skips only when they cannot be had."""
    def missing():
        return [path for path in (PROMETHEUS, PROMTOOL, NODE_EXPORTER)
                if not os.access(path, os.X_OK)]
    if missing() and os.geteuid() == 0 and shutil.which("apt-get"):
        environment = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends", *PACKAGES],
                       stdin=subprocess.DEVNULL, env=environment, timeout=900, check=False)
    if missing():
        raise unittest.SkipTest(f"{', '.join(missing())} missing and could not be installed "
                                f"(apt-get install {' '.join(PACKAGES)} as root)")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def http_get(url, timeout=5):
    with urllib.request.urlopen(url, timeout=timeout) as response:
        return response.status, response.read()


def check_metrics(test, text):
    """promtool check metrics, with its lint, accepts the text."""
    checked = subprocess.run([PROMTOOL, "check", "metrics"], input=text, capture_output=True,
                             timeout=60, check=False)
    test.assertEqual(checked.returncode, 0, (checked, text.decode("utf-8", "replace")))


SERIES = re.compile(r'\A([a-z_]+)\{(.*)\} (\S+)\Z')
LABEL = re.compile(r'([a-zA-Z_][a-zA-Z0-9_]*)="((?:[^"\\]|\\.)*)"(?:,|\Z)')


def unescape(value):
    return re.sub(r'\\(.)', lambda m: "\n" if m.group(1) == "n" else m.group(1), value)


def parse_file(data):
    """The series of one file as (name, labels, value) triples, checking the bytes on the way:
    UTF-8 without a BOM, LF endings, a final LF, # HELP and # TYPE once per family."""
    text = data.decode("utf-8", "strict")
    assert not text.startswith("\ufeff") and "\r" not in text and text.endswith("\n"), data
    series, helps, types = [], [], []
    for line in text[:-1].split("\n"):
        if line.startswith("# HELP "):
            helps.append(line.split(" ")[2])
        elif line.startswith("# TYPE "):
            types.append(line.split(" ")[2])
        else:
            match = SERIES.match(line)
            assert match, line
            labels = {name: unescape(value) for name, value in LABEL.findall(match.group(2))}
            series.append((match.group(1), labels, float(match.group(3))))
    assert helps == types and len(set(types)) == len(types), text
    return series


class FileWatch:
    """Keeps every distinct content a file takes while a run writes it (read every 10 ms; the
    tool replaces it about once a second)."""

    def __init__(self, test, path):
        self.path = path
        self.versions = []
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()
        test.addCleanup(self.stop)

    def _watch(self):
        while not self._stop.is_set():
            try:
                with open(self.path, "rb") as source:
                    data = source.read()
            except FileNotFoundError:
                data = None
            if data is not None and (not self.versions or self.versions[-1] != data):
                self.versions.append(data)
            time.sleep(0.01)

    def stop(self):
        self._stop.set()
        self._thread.join(10)
        return self.versions


class Servers:
    """node_exporter serving a folder through its textfile collector, and Prometheus scraping it
    every second with the given rules; both on free loopback ports, stopped at the test's end."""

    def __init__(self, test, folder, rules):
        self.test = test
        self.textfiles = os.path.join(folder, "textfiles")
        os.mkdir(self.textfiles)
        node_port, self.port = free_port(), free_port()
        self.node = self._start(test, folder, "node-exporter", [
            NODE_EXPORTER, f"--web.listen-address=127.0.0.1:{node_port}",
            "--collector.disable-defaults", "--collector.textfile",
            f"--collector.textfile.directory={self.textfiles}"])
        config = os.path.join(folder, "prometheus.yml")
        with open(config, "w") as out:
            json.dump({"global": {"scrape_interval": "1s", "evaluation_interval": "1s"},
                       "rule_files": [rules],
                       "scrape_configs": [{"job_name": "node", "static_configs": [
                           {"targets": [f"127.0.0.1:{node_port}"]}]}]}, out)
        self.prometheus = self._start(test, folder, "prometheus", [
            PROMETHEUS, f"--config.file={config}", f"--web.listen-address=127.0.0.1:{self.port}",
            f"--storage.tsdb.path={os.path.join(folder, 'tsdb')}"])
        wait_until(lambda: self._answers(f"http://127.0.0.1:{node_port}/metrics"), 60,
                   "node_exporter to answer")
        wait_until(lambda: self._answers(f"http://127.0.0.1:{self.port}/-/ready"), 60,
                   "Prometheus to be ready")

    @staticmethod
    def _start(test, folder, name, arguments):
        log = open(os.path.join(folder, f"{name}.log"), "wb")
        process = subprocess.Popen(arguments, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                                   start_new_session=True)

        def stop():
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
                try:
                    process.wait(20)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
            log.close()
        test.addCleanup(stop)
        return process

    def _answers(self, url):
        for process in (self.node, self.prometheus):
            if process.poll() is not None:
                raise AssertionError(f"{process.args[0]} ended with {process.returncode}")
        try:
            return http_get(url)[0] == 200
        except OSError:
            return False

    def api(self, path, **parameters):
        query = urllib.parse.urlencode(parameters)
        _, body = http_get(f"http://127.0.0.1:{self.port}/api/v1/{path}?{query}")
        answer = json.loads(body)
        self.test.assertEqual(answer["status"], "success", answer)
        return answer["data"]

    def query(self, expression):
        """The instant vector of an expression: a list of (labels, value)."""
        return [(item["metric"], float(item["value"][1]))
                for item in self.api("query", query=expression)["result"]]

    def firing(self, alertname):
        return [alert["labels"] for alert in self.api("alerts")["alerts"]
                if alert["labels"]["alertname"] == alertname and alert["state"] == "firing"]


class PrometheusTestCase(E2ETestCase):
    @classmethod
    def setUpClass(cls):
        ensure_binaries()

    def samples(self, run):
        return {value for value, _ in run.samples()}


class Rules(PrometheusTestCase):
    def test_the_documented_rules_check_and_pass_their_unit_tests(self):
        for arguments in (["check", "rules", str(RULES)], ["test", "rules", str(RULE_TESTS)]):
            with self.subTest(arguments=arguments):
                checked = subprocess.run([PROMTOOL, *arguments], capture_output=True, timeout=120,
                                         check=False)
                self.assertEqual(checked.returncode, 0, checked)


class ScanErrors(PrometheusTestCase):
    def test_bad_lists_and_files_end_the_scan_before_any_launch(self):
        labels = ["--prometheus", "ok.prom", "--labels"]
        pairs = b"ERROR: --labels: expected name=value pairs joined by commas\n"
        cases = [
            ([*labels, "env"], pairs, STATUS_INVALID_ARGUMENT),
            ([*labels, "env=ci,"], pairs, STATUS_INVALID_ARGUMENT),
            ([*labels, "__env=ci"],
             b"ERROR: --labels: a name is letters, digits and _, not starting with a digit "
             b"or __\n", STATUS_INVALID_ARGUMENT),
            ([*labels, "env=ci,pid=1"],
             b"ERROR: --labels: target, pid and name are the tool's own labels\n",
             STATUS_INVALID_ARGUMENT),
            ([*labels, "env=ci,env=qa"], b"ERROR: --labels: a name is given twice\n",
             STATUS_INVALID_ARGUMENT),
            ([*labels, "le=1"],
             b"ERROR: --labels: le and quantile belong to histograms and summaries\n",
             STATUS_INVALID_ARGUMENT),
            ([*labels, "env=ci,quantile=0.5"],
             b"ERROR: --labels: le and quantile belong to histograms and summaries\n",
             STATUS_INVALID_ARGUMENT),
            ([*labels, "job=ci"], SCRAPE_LABELS, STATUS_INVALID_ARGUMENT),
            ([*labels, "env=ci,instance=runner-7"], SCRAPE_LABELS, STATUS_INVALID_ARGUMENT),
            (["--labels", "env=ci"], b"ERROR: --labels needs --prometheus\n",
             STATUS_INVALID_ARGUMENT),
            (["--prometheus", ""], b"ERROR: --prometheus: expected a file name\n",
             STATUS_INVALID_ARGUMENT),
            (["--prometheus", "missing/q.prom"],
             b'ERROR: --prometheus: cannot create "missing/q.prom" (2)\n', STATUS_FAIL),
            (["--csv", "q.prom", "--prometheus", "./q.prom"],
             b"ERROR: --csv and --prometheus name the same file\n", STATUS_FAIL),
        ]
        self.assertRefusedBeforeLaunch(cases)


class Scrape(PrometheusTestCase):
    def start_run(self, servers, case, plan, duration):
        path = os.path.join(servers.textfiles, f"{case}.prom")
        labels = f"case={case},team=leak-hunt,note={ODD_VALUE}"
        watch = FileWatch(self, path)
        run = self.start(["--exe", actor_command(plan), "-i", "1", "-d", str(duration),
                          "--prometheus", path, "--labels", labels])
        return run, watch, path

    def test_prometheus_sees_the_runs_and_the_leak_alert_fires_for_the_growing_one(self):
        # The documented rules, with their waits shortened to fit a test: the live check is that
        # the expressions work on real scraped series; tests/monitoring checks the waits.
        with open(RULES) as source:
            rules = source.read()
        shortened, waits = re.subn(r"(?m)^(\s+for:) \S+$", r"\1 1s", rules)
        self.assertEqual(waits, 3, "one wait per rule")
        live_rules = self.path("rules.yml")
        with open(live_rules, "w") as out:
            out.write(shortened)
        servers = Servers(self, self.tmp, live_rules)

        report = self.path("growing.json")
        duration = 40
        growing, growing_watch, growing_path = self.start_run(
            servers, "growing", {"touch": 16, "grow": 16, "live": duration + 15,
                                 "report": report}, duration)
        flat, flat_watch, flat_path = self.start_run(
            servers, "flat", {"touch": 32, "live": duration + 15}, duration)
        target = growing.created_pid()
        flat.created_pid()
        read_json_when_present(report)

        def seen(expression):
            return servers.query(expression)

        def selector(case):
            return f'{{case="{case}",team="leak-hunt"}}'

        # The total Prometheus holds is one the tool printed.
        def total_matches():
            found = seen(f"quorvel_private_bytes{selector('growing')}")
            return found and int(found[0][1]) in self.samples(growing) and found
        labels, _ = wait_until(total_matches, 60, "a printed total in Prometheus")[0]
        self.assertEqual(labels["target"], PROGRAM)
        self.assertEqual(labels["note"], ODD_VALUE)
        self.assertEqual(labels["job"], "node")

        processes = {item[0]["pid"]: item[0] for item in
                     seen(f"quorvel_process_private_bytes{selector('growing')}")}
        self.assertEqual(processes[str(target)]["name"], PROGRAM)
        self.assertEqual(processes["other"]["name"], "(other)")

        wait_until(lambda: seen(f"quorvel_growing{selector('growing')} == 1"), 60,
                   "quorvel_growing to be 1 for the growing run")
        rate = seen(f"quorvel_growth_bytes_per_second{selector('growing')}")
        self.assertGreater(rate[0][1], 8 * MIB, "it grows by about 16 MiB a second")
        firing = wait_until(lambda: servers.firing("QuorvelMemoryLeak"), 60,
                            "the leak alert to fire")
        self.assertEqual({alert["case"] for alert in firing}, {"growing"}, firing)
        self.assertEqual(firing[0]["target"], PROGRAM)

        self.assertEqual(growing.wait_exit(), 0)
        self.assertEqual(flat.wait_exit(), 0)
        for case in ("growing", "flat"):
            wait_until(lambda: seen(f"quorvel_finished{selector(case)} == 1"), 30,
                       f"Prometheus to see the {case} run finished")
        self.assertEqual(seen(f"quorvel_growing{selector('flat')}")[0][1], 0)
        self.assertEqual(seen(f"max_over_time(quorvel_growing{selector('flat')}[5m])")[0][1], 0)
        self.assertEqual(servers.firing("QuorvelStale"), [])
        self.assertEqual([alert for alert in servers.firing("QuorvelMemoryLeak")
                          if alert["case"] == "flat"], [])

        for run, watch, path in ((growing, growing_watch, growing_path),
                                 (flat, flat_watch, flat_path)):
            run.destroy()
            self.check_versions(run, watch.stop(), path)
            self.assertNoStderr(run)
        self.assertEqual(sorted(os.listdir(servers.textfiles)), ["flat.prom", "growing.prom"],
                         "the files stay once the runs have ended; no temporary file is left")

    def check_versions(self, run, versions, path):
        """Every version of the file is valid for promtool and says what the run printed."""
        printed = [value for value, _ in run.samples()]
        with open(path, "rb") as source:
            final = source.read()
        self.assertEqual(versions[-1], final)
        self.assertGreaterEqual(len(versions), len(printed), "one version per sample at least")
        # The option scan creates the file empty (checking its path), then the run replaces it:
        # an empty file is a valid exposition, with no series.
        if versions[0] == b"":
            check_metrics(self, b"")
            versions = versions[1:]
        self.assertNotIn(b"", versions)
        counts = []
        for data in versions:
            check_metrics(self, data)
            series = parse_file(data)
            values = {name: value for name, labels, value in series
                      if name != "quorvel_process_private_bytes"}
            counts.append(int(values["quorvel_samples_total"]))
            for name, labels, _ in series:
                self.assertEqual(labels["target"], PROGRAM)
                self.assertEqual(labels["note"], ODD_VALUE)
            if counts[-1] == 0:
                self.assertNotIn("quorvel_private_bytes", values)
                continue
            self.assertEqual(int(values["quorvel_private_bytes"]), printed[counts[-1] - 1])
            parts = [value for name, _, value in series if name == "quorvel_process_private_bytes"]
            self.assertEqual(sum(parts), values["quorvel_private_bytes"])
        self.assertEqual(counts[0], 0, "a file before the first sample")
        self.assertEqual(counts[-1], len(printed))
        self.assertEqual(counts, sorted(counts))
        last = parse_file(final)[-1]
        self.assertEqual((last[0], last[2]), ("quorvel_finished", 1))


class Replays(PrometheusTestCase):
    def test_replays_in_one_folder_name_their_targets_and_intervals(self):
        """Replays name their target from the recording (its root process, or the file of a
        --csv recording) and take its interval, so node_exporter serves each file's series
        apart instead of dropping those that collide."""
        textfiles = self.path("textfiles")
        os.mkdir(textfiles)
        port = free_port()
        node = Servers._start(self, self.tmp, "node-exporter", [
            NODE_EXPORTER, f"--web.listen-address=127.0.0.1:{port}",
            "--collector.disable-defaults", "--collector.textfile",
            f"--collector.textfile.directory={textfiles}"])

        def replay(*args):
            result = subprocess.run([QUORVEL, *args], cwd=self.tmp, capture_output=True,
                                    timeout=120, check=False)
            self.assertEqual((result.returncode, result.stdout, result.stderr), (0, b"", b""))

        expected = {}
        for recording, target in (("browser-keeps", "chromium"), ("java-rest", "java")):
            source = self.path(f"{recording}.csv")
            with gzip.open(REPOSITORY / "bench" / "recordings" / f"{recording}.csv.gz") as packed:
                with open(source, "wb") as out:
                    shutil.copyfileobj(packed, out)
            replay("--from", source, "--prometheus", os.path.join(textfiles, f"{recording}.prom"))
            expected[target] = 1
        # A --csv recording of the totals alone, every 2 s: named by its file.
        totals = self.path("nightly-totals.csv")
        replay("--from", self.path("browser-keeps.csv"), "--csv", totals)
        with open(totals) as source:
            rows = source.read().splitlines()
        with open(totals, "w") as out:
            out.write("\n".join(rows[:1] + rows[1::2]) + "\n")
        replay("--from", totals, "--prometheus", os.path.join(textfiles, "totals.prom"))
        expected["nightly-totals"] = 2

        for name in os.listdir(textfiles):
            with open(os.path.join(textfiles, name), "rb") as source:
                check_metrics(self, source.read())
        wait_until(lambda: node.poll() is None and self.answers(port), 60,
                   "node_exporter to answer")
        _, body = http_get(f"http://127.0.0.1:{port}/metrics")
        text = body.decode()
        intervals = dict(re.findall(r'(?m)^quorvel_interval_seconds\{target="([^"]*)"\} (\S+)$',
                                    text))
        self.assertEqual({target: float(value) for target, value in intervals.items()},
                         {target: float(value) for target, value in expected.items()}, text)
        finished = re.findall(r'(?m)^quorvel_finished\{target="([^"]*)"\} 1$', text)
        self.assertEqual(sorted(finished), sorted(expected), text)
        self.assertIn("\nnode_textfile_scrape_error 0\n", text)

    @staticmethod
    def answers(port):
        try:
            return http_get(f"http://127.0.0.1:{port}/metrics")[0] == 200
        except OSError:
            return False
