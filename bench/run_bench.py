#!/usr/bin/env python3
"""Runs the sampling benchmarks, the minimal sampler that is their limit, and the comparison with
peer tools, then prints the tables.

Started by bench/run.sh after the build. It starts and ends the idle background processes and the
benchmark targets itself; every process it starts is ended before it returns.
"""
import argparse
import ctypes
import json
import os
import resource
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

PR_SET_CHILD_SUBREAPER = 36
BACKGROUND_COUNTS = (50, 1000, 5000)
SCAN_CHILD_COUNTS = (1, 10, 50, 300)
# Families of the children-list walk and of the minimal sampler: (direct children, extra threads).
LIST_SHAPES = ((1, 0), (10, 0), (50, 0), (300, 0), (1000, 0), (10, 1000))
DESCRIPTOR_RUN_SECONDS = 60
FAMILY_CHILDREN = 10  # the fixed run's target
FAMILY_KIB = 256  # private memory each child of a benchmark target holds
RUN_BACKGROUND = 1000
RUN_SAMPLES = 8
MPROF = "python3-mprof"  # the Debian name of mprof (python3-memory-profiler)


def become_subreaper():
    # Targets outlive the tools that launched them; as a subreaper this script inherits them, and
    # so can end and reap every one.
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        sys.exit("prctl(PR_SET_CHILD_SUBREAPER) failed")


def raise_limits(background):
    soft, hard = resource.getrlimit(resource.RLIMIT_NPROC)
    if soft != resource.RLIM_INFINITY and soft < hard:
        resource.setrlimit(resource.RLIMIT_NPROC, (hard, hard))
    with open("/proc/sys/kernel/pid_max") as f:
        pid_max = int(f.read())
    if pid_max < background + 2000:
        sys.exit(f"kernel.pid_max is {pid_max}; {background} background processes need more")


def children_of(pid):
    ids = []
    try:
        for thread in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{thread}/children") as f:
                ids += [int(word) for word in f.read().split()]
    except FileNotFoundError:
        pass
    return ids


def end_children(keep=()):
    """Kills and reaps every child of this script but those in keep, and whatever they leave."""
    for _ in range(100):
        left = [pid for pid in children_of(os.getpid()) if pid not in keep]
        if not left:
            return
        for pid in left:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for pid in left:
            try:
                os.waitpid(pid, 0)
            except ChildProcessError:
                pass
    sys.exit("could not end the benchmark's processes")


def count_processes():
    return sum(1 for name in os.listdir("/proc") if name.isdigit())


class IdleProcesses:
    """count idle processes, kept until the with-block ends."""

    def __init__(self, build, count):
        self.command = [os.path.join(build, "bench", "quorvel_bench_idle"), str(count)]
        self.count = count

    def __enter__(self):
        self.helper = subprocess.Popen(self.command, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        started = int(self.helper.stdout.readline())
        if started != self.count:
            self.__exit__()
            sys.exit(f"started {started} of {self.count} idle processes")
        return self

    def __exit__(self, *args):
        self.helper.stdin.close()  # the helper ends its processes when its input closes
        self.helper.wait()


def wait_for_children(pid, count):
    for _ in range(2000):
        if len(children_of(pid)) == count:
            return children_of(pid)
        time.sleep(0.005)
    sys.exit(f"process {pid} did not start its {count} children")


def measured_run(build, argv, output_path, any_status=False):
    """Runs argv to its end under the measuring launcher; returns (CPU seconds, peak RSS in KiB,
    wall seconds) of that process alone."""
    result_path = output_path + ".usage"
    launcher = os.path.join(build, "bench", "quorvel_bench_measure")
    with open(output_path, "w") as output:
        start = time.monotonic()
        subprocess.run([launcher, result_path] + argv, stdout=output, stderr=subprocess.STDOUT,
                       check=True)
        wall = time.monotonic() - start
    with open(result_path) as f:
        cpu_us, rss_kib, status, _ = (int(word) for word in f.read().split())
    if status != 0 and not any_status:
        with open(output_path) as f:
            sys.exit(f"{argv[0]} failed ({status}):\n{f.read()}")
    return cpu_us / 1e6, rss_kib, wall


def run_sample_benchmarks(build, repetitions):
    results = {}
    bench = os.path.join(build, "bench", "quorvel_sample_bench")
    for background in BACKGROUND_COUNTS:
        with IdleProcesses(build, background):
            with tempfile.NamedTemporaryFile(suffix=".json") as out:
                print(f"-- one sample, beside {background} idle processes", flush=True)
                subprocess.run([bench, f"--benchmark_repetitions={repetitions}",
                                "--benchmark_report_aggregates_only=true",
                                f"--benchmark_out={out.name}", "--benchmark_out_format=json"],
                               check=True)
                report = json.load(open(out.name))
        end_children()
        for entry in report["benchmarks"]:
            # With repetitions the median stands for the runs; with one run there is no aggregate.
            wanted = "aggregate" if repetitions > 1 else "iteration"
            if entry.get("run_type") != wanted or entry.get("aggregate_name", "median") != "median":
                continue
            if entry.get("error_occurred"):
                sys.exit(f"{entry['run_name']}: {entry.get('error_message')}")
            results[(entry["run_name"], background)] = entry
    return results


def print_file_table(results, repetitions):
    print()
    print(f"One process's file, read by itself: CPU time in microseconds (median of {repetitions})")
    print("| file | how | " + " | ".join(f"{count} idle" for count in BACKGROUND_COUNTS) + " |")
    print("|---|---|" + "---:|" * len(BACKGROUND_COUNTS))
    for name, label, how in (
            ("file/status/kept_open", "status", "pread on a kept file"),
            ("file/status/open_read_close", "status", "open, read to the end, close"),
            ("file/statm/kept_open", "statm (no swap line)", "pread on a kept file")):
        cells = " | ".join(f"{results[(name, count)]['cpu_time']:.2f}"
                           for count in BACKGROUND_COUNTS)
        print(f"| {label} | {how} | {cells} |")


def background_header(results, first, rule_first):
    header, rule = first, rule_first
    for background in BACKGROUND_COUNTS:
        processes = round(statistics.median(
            entry["processes"] for (name, count), entry in results.items()
            if count == background and "processes" in entry))
        header += f" {background} idle ({processes} processes): tool / limit = ratio |"
        rule += "---:|"
    return header, rule


def print_sample_table(results, repetitions):
    print()
    print(f"One sample against its limit: CPU time in microseconds (median of {repetitions} "
          "repetitions) of the tool's sample (children-list walk) and of the minimal sampler on "
          "the same family, their ratio; the tool's opens and allocations per sample")
    header, rule = background_header(results, "| target's children | target's threads |",
                                     "|---:|---:|")
    print(header + " opens per sample | allocations per sample |")
    print(rule + "---:|---:|")
    for children, threads in LIST_SHAPES:
        suffix = f"children:{children}/threads:{threads}"
        row = f"| {children} | {threads + 1} |"
        allocations = opens = 0.0
        for background in BACKGROUND_COUNTS:
            tool = results[(f"sample/lists/{suffix}", background)]
            limit = results[(f"sample/minimal/{suffix}", background)]
            row += (f" {tool['cpu_time']:.1f} / {limit['cpu_time']:.1f} = "
                    f"{tool['cpu_time'] / limit['cpu_time']:.2f} |")
            allocations = max(allocations, tool["allocs_per_sample"])
            opens = max(opens, tool["opens_per_sample"])
        print(row + f" {opens:g} | {allocations:g} |")

    print()
    print(f"The full /proc scan (the fallback): CPU time in microseconds per sample (median of "
          f"{repetitions} repetitions)")
    header, rule = "| target's children |", "|---:|"
    for background in BACKGROUND_COUNTS:
        header += f" {background} idle |"
        rule += "---:|"
    print(header + " allocations per sample |")
    print(rule + "---:|")
    for children in SCAN_CHILD_COUNTS:
        name = f"sample/scan/children:{children}"
        row = f"| {children} |"
        allocations = 0.0
        for background in BACKGROUND_COUNTS:
            entry = results[(name, background)]
            row += f" {entry['cpu_time']:.1f} |"
            allocations = max(allocations, entry["allocs_per_sample"])
        print(row + f" {allocations:g} |")


def family_command(build):
    return [os.path.join(build, "bench", "quorvel_bench_family"), str(FAMILY_CHILDREN),
            str(FAMILY_KIB)]


def run_quorvel(build, scratch):
    output = os.path.join(scratch, "quorvel.txt")
    # Two seconds of settling, then a sample every second; the duration of RUN_SAMPLES - 1
    # seconds gives RUN_SAMPLES printed samples and one more that ends the run.
    cpu, rss, wall = measured_run(
        build, [os.path.join(build, "quorvel"), "--exe", " ".join(family_command(build)), "-i", "1",
         "-d", str(RUN_SAMPLES - 1)], output)
    with open(output) as f:
        samples = sum(1 for line in f if line.strip().isdigit())
    end_children()
    return cpu, rss, wall, samples


def run_minimal(build, scratch):
    output = os.path.join(scratch, "minimal.txt")
    # As many samples as quorvel takes: RUN_SAMPLES printed and the one that ends its run.
    cpu, rss, wall = measured_run(
        build, [os.path.join(build, "bench", "quorvel_bench_minimal"), "1000",
                str(RUN_SAMPLES + 1)] + family_command(build), output)
    with open(output) as f:
        samples = sum(1 for line in f if line.strip().isdigit())
    end_children()
    return cpu, rss, wall, samples


def run_mprof(build, scratch, interval):
    output = os.path.join(scratch, "mprof.dat")
    if os.path.exists(output):
        os.remove(output)  # mprof appends to an existing file
    # mprof samples every interval until the timeout, so the timeout sets the run's length.
    cpu, rss, wall = measured_run(
        build, [MPROF, "run", "--include-children", "--interval", interval, "--timeout",
                str(RUN_SAMPLES), "--output", output] + family_command(build),
        os.path.join(scratch, "mprof.txt"))
    with open(output) as f:
        samples = sum(1 for line in f if line.startswith("MEM "))
    end_children()
    return cpu, rss, wall, samples


def run_pidstat(build, scratch):
    # pidstat launches nothing: it records the family's ids, given once the family is up.
    family = subprocess.Popen(family_command(build), stdout=subprocess.DEVNULL)
    ids = [family.pid] + wait_for_children(family.pid, FAMILY_CHILDREN)
    output = os.path.join(scratch, "pidstat.txt")
    cpu, rss, wall = measured_run(
        build, ["pidstat", "-r", "-p", ",".join(map(str, ids)), "1", str(RUN_SAMPLES)], output)
    with open(output) as f:
        samples = sum(1 for line in f if str(family.pid) in line and not line.startswith("Average"))
    end_children()
    family.returncode = -9  # reaped by end_children
    return cpu, rss, wall, samples


# The fixed run's tools: a label, how the table shows the command, and the function that runs it.
PEERS = (
    ("quorvel", f"quorvel --exe FAMILY -i 1 -d {RUN_SAMPLES - 1}", run_quorvel),
    ("minimal sampler (the limit)",
     f"quorvel_bench_minimal 1000 {RUN_SAMPLES + 1} FAMILY (launch, 2 s, a sample a second)",
     run_minimal),
    ("mprof", f"mprof run --include-children --interval 1 --timeout {RUN_SAMPLES} FAMILY",
     lambda build, scratch: run_mprof(build, scratch, "1")),
    ("mprof, its default interval",
     f"mprof run --include-children --timeout {RUN_SAMPLES} FAMILY (a sample every 0.1 s)",
     lambda build, scratch: run_mprof(build, scratch, "0.1")),
    ("pidstat", f"pidstat -r -p FAMILY_IDS 1 {RUN_SAMPLES}", run_pidstat),
)


def available_peers():
    """The fixed run's tools that this machine has; a missing peer is left out with a note."""
    commands = {"mprof": MPROF, "mprof, its default interval": MPROF, "pidstat": "pidstat"}
    peers = []
    for peer in PEERS:
        command = commands.get(peer[0])
        if command is not None and shutil.which(command) is None:
            print(f"-- {peer[0]} left out: {command} is not installed", flush=True)
            continue
        peers.append(peer)
    return tuple(peers)


def run_peers(build, repetitions):
    peers = available_peers()
    runs = {label: [] for label, _, _ in peers}
    with IdleProcesses(build, RUN_BACKGROUND) as idle, tempfile.TemporaryDirectory() as scratch:
        processes = count_processes()
        for repetition in range(repetitions):
            print(f"-- fixed run {repetition + 1} of {repetitions}: " +
                  ", ".join(label for label, _, _ in peers), flush=True)
            for label, _, run in peers:
                runs[label].append(run(build, scratch))
        end_children(keep=(idle.helper.pid,))
    end_children()
    return runs, processes


def print_peer_table(runs, processes, repetitions):
    print()
    print(f"Fixed run: a target with {FAMILY_CHILDREN} children, {RUN_BACKGROUND} idle processes "
          f"({processes} on the machine); medians of {repetitions} runs. FAMILY is "
          f"`quorvel_bench_family {FAMILY_CHILDREN} {FAMILY_KIB}`.")
    print("| tool | what it runs | samples | wall s | CPU ms | peak RSS KiB "
          "| CPU / quorvel's | peak RSS / quorvel's |")
    print("|---|---|---:|---:|---:|---:|---:|---:|")
    base_cpu = statistics.median(run[0] for run in runs["quorvel"])
    base_rss = statistics.median(run[1] for run in runs["quorvel"])
    for label, described, _ in (peer for peer in PEERS if peer[0] in runs):
        tool_runs = runs[label]
        cpu = statistics.median(run[0] for run in tool_runs)
        rss = statistics.median(run[1] for run in tool_runs)
        wall = statistics.median(run[2] for run in tool_runs)
        samples = statistics.median(run[3] for run in tool_runs)
        print(f"| {label} | `{described}` | {samples:g} | {wall:.1f} | {cpu * 1000:.2f} "
              f"| {rss:g} | {cpu / base_cpu:.1f} | {rss / base_rss:.1f} |")
    print("CPU of each run, ms: " + "; ".join(
        f"{label} " + ", ".join(f"{run[0] * 1000:.2f}" for run in runs[label])
        for label, _, _ in PEERS if label in runs))


def run_descriptor_check(build, seconds):
    """Runs quorvel at the real interval for seconds on a family of FAMILY_CHILDREN and counts its
    open descriptors once a second: they must not grow."""
    quorvel = os.path.join(build, "quorvel")
    tool = subprocess.Popen([quorvel, "--exe", " ".join(family_command(build)), "-i", "1", "-d",
                             str(seconds)], stdout=subprocess.PIPE)
    tool.stdout.readline()  # the Created line
    tool.stdout.readline()  # the first sample: the kept files are open from here on
    counts = []
    while tool.poll() is None:
        try:
            counts.append(len(os.listdir(f"/proc/{tool.pid}/fd")))
        except FileNotFoundError:
            break
        time.sleep(1)
    tool.wait()
    end_children()  # the target holds the output pipe open: ended first, then the rest is read
    samples = 1 + sum(1 for line in tool.stdout if line.strip().isdigit())
    print()
    print(f"Descriptors over a {seconds} s run at -i 1 ({samples} samples, a target with "
          f"{FAMILY_CHILDREN} children): quorvel held {min(counts)} to {max(counts)} open "
          f"descriptors, counted {len(counts)} times")


def run_start_up(build, count):
    """CPU and peak RSS of quorvel's start and exit, next to the launcher's floor."""
    figures = []
    quorvel = os.path.join(build, "quorvel")
    with tempfile.TemporaryDirectory() as scratch:
        for label, argv, runs in (
                ("floor: the launcher starting itself", [os.path.join(build, "bench",
                                                                     "quorvel_bench_measure")],
                 count),
                ("quorvel -h", [quorvel, "-h"], count),
                # Start, launch, two seconds of settling, one sample (of a target that has ended,
                # which reads 0), exit. The target's own start is its CPU time, not quorvel's.
                ("quorvel --exe true", [quorvel, "--exe", "true"], max(count // 20, 3))):
            results = [measured_run(build, argv, os.path.join(scratch, "out"), any_status=True)
                       for _ in range(runs)]
            end_children()
            figures.append((label, results))
    print()
    print("Start-up: CPU and peak RSS of short runs. The floor is what the kernel charges any "
          "program for a start and an exit under this launcher.")
    print("| run | runs | CPU us, median | CPU us, mean | peak RSS KiB, median "
          "| peak RSS KiB, max |")
    print("|---|---:|---:|---:|---:|---:|")
    for label, results in figures:
        cpus = [result[0] * 1e6 for result in results]
        rsss = [result[1] for result in results]
        print(f"| {label} | {len(results)} | {statistics.median(cpus):.0f} "
              f"| {statistics.mean(cpus):.0f} | {statistics.median(rsss):g} | {max(rsss)} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build/bench", help="the bench preset's build folder")
    parser.add_argument("--repetitions", type=int, default=3)
    parser.add_argument("--skip-samples", action="store_true",
                        help="leave out the in-process benchmark")
    parser.add_argument("--skip-peers", action="store_true", help="leave out the fixed runs")
    args = parser.parse_args()

    become_subreaper()
    raise_limits(max(BACKGROUND_COUNTS))
    with open("/proc/loadavg") as f:
        load = f.read().split()[:3]
    print(f"{time.strftime('%Y-%m-%d %H:%M')}, {os.cpu_count()} CPUs, kernel {os.uname().release}, "
          f"load average {' '.join(load)}, {count_processes()} processes before the start",
          flush=True)
    try:
        if not args.skip_samples:
            results = run_sample_benchmarks(args.build, args.repetitions)
        if not args.skip_peers:
            runs, processes = run_peers(args.build, args.repetitions)
        if not args.skip_samples:
            print_sample_table(results, args.repetitions)
            print_file_table(results, args.repetitions)
        if not args.skip_peers:
            print_peer_table(runs, processes, args.repetitions)
        run_descriptor_check(args.build, DESCRIPTOR_RUN_SECONDS)
        run_start_up(args.build, 200)
    finally:
        end_children()


if __name__ == "__main__":
    main()
