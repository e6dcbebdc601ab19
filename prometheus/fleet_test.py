#!/usr/bin/python3
"""A live fleet: eight hosts' pt.prom, each served by its own real
node_exporter, scraped every second by one real Prometheus with
pt.rules.yml loaded, all on 127.0.0.1.

    fleet_test.py PT_BINARY STANDIN_DIR RULES_FILE

Records are made with the real commands. A measurement's duration is set
by moving its start back in the state directory's `open` file between
fpBTrace and fpETrace, so that it lands seconds inside a chosen bucket
however long the commands themselves take. Exits 0 when all holds, 1 with
what differs, 77 when a program it needs is missing.
"""
import collections
import ctypes
import json
import math
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

HOSTS = 8
SKIP = 77
PROMETHEUS = "/usr/bin/prometheus"
EXPORTER = "/usr/bin/prometheus-node-exporter"
RULES = ("measurement:pt_measurement_duration_seconds:p50_5m",
         "measurement:pt_measurement_duration_seconds:p95_5m",
         "measurement:pt_measurement_duration_seconds:p99_5m",
         "measurement:pt_measurement_duration_seconds_count:rate5m")
# The view's bucket bounds in nanoseconds: 1, 2.5 and 5 in each decade from
# 1 µs to 500 s, then 1000 s; +Inf beyond.
BOUNDS_NS = [m * 10**e // 10 for e in range(3, 12) for m in (10, 25, 50)] + [10**12]
# Rates over a window that began with the series: Prometheus stretches the
# increase by up to about an interval and a half, a little differently for
# each series. Fixture ranks stay this far (as a fraction) from bucket edges.
RATE_MARGIN = 0.15
# Seconds the series should span before the rates are read, so that the
# stretch stays within that margin.
SERIES_AGE = 15

# The records, in seconds, before the server starts and after it has seen
# them. Each list is dealt out in order, in eight runs of nearly equal
# length, so that each host's share differs from the fleet's.
EARLIER = {"trace1": [1.1] * 30 + [2.7] * 10,
           "trace2": [1.1] * 20 + [5.5] * 20}
LATER = {"trace1": [1.1] * 12 + [5.5] * 20 + [11.0] * 8,
         "trace2": [2.7] * 30 + [27.0] * 10}

opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))  # 127.0.0.1 only, no proxy
problems = []
children = []


def fail(text):
    problems.append(text)


def die_with_parent():
    # A test killed on timeout takes its servers with it.
    ctypes.CDLL(None, use_errno=True).prctl(1, signal.SIGKILL)  # PR_SET_PDEATHSIG


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start(argv, log):
    with open(log, "wb") as out:
        child = subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT,
                                 stdin=subprocess.DEVNULL, preexec_fn=die_with_parent)
    children.append((child, log))
    return child


def stop_all():
    for child, _ in children:
        if child.poll() is None:
            child.terminate()
    for child, _ in children:
        try:
            child.wait(timeout=10)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()


def get(url, timeout=5):
    with opener.open(url, timeout=timeout) as answer:
        return answer.read()


def wait_for(what, check, seconds):
    """Polls check() until it answers something true, for at most `seconds`."""
    deadline = time.monotonic() + seconds
    last = None
    while time.monotonic() < deadline:
        for child, log in children:
            if child.poll() is not None:
                raise RuntimeError(f"{child.args[0]} exited with {child.returncode}:\n"
                                   + open(log, errors="replace").read()[-2000:])
        try:
            last = check()
            if last:
                return last
        except OSError as error:
            last = error
        time.sleep(0.2)
    raise RuntimeError(f"gave up waiting {seconds} s for {what}; last: {last!r}")


class Host:
    def __init__(self, index, root, binary, standin_dir):
        self.name = f"host{index}"
        self.state = os.path.join(root, self.name, "state")
        self.textfiles = os.path.join(root, self.name, "textfile")
        os.makedirs(self.textfiles, mode=0o755)
        os.chmod(self.textfiles, 0o755)
        self.binary = binary
        self.env = {"PATH": "/usr/bin:/bin", "PT_STATE_DIR": self.state,
                    "PT_TEXTFILE_DIR": self.textfiles, "LD_LIBRARY_PATH": standin_dir}

    def run(self, *argv):
        done = subprocess.run(argv, executable=self.binary, env=self.env,
                              capture_output=True, text=True, timeout=30)
        if done.returncode != 0 or done.stderr:
            raise RuntimeError(f"{self.name}: {' '.join(argv)}: status {done.returncode}: {done.stderr}")

    def record(self, trace, seconds):
        """One record of `trace` lasting `seconds` and a few milliseconds."""
        self.run("fpBTrace", str(trace))
        path = os.path.join(self.state, "open")
        back = round(seconds * 1e9)
        lines = []
        for line in open(path).read().splitlines():
            fields = line.split(" ")
            if fields[0] == str(trace):
                fields[1] = str(int(fields[1]) - back)
                fields[2] = str(int(fields[2]) - back)
            lines.append(" ".join(fields))
        # In place: the stand-in takes only its own single-link regular file.
        with open(path, "w") as out:
            out.write("".join(line + "\n" for line in lines))
        self.run("fpETrace", str(trace))

    def records(self):
        """(name, elapsed ns) for each line of `records`."""
        with open(os.path.join(self.state, "records")) as lines:
            return [(name, int(ns)) for name, ns, _ in (line.split() for line in lines)]


def deal(fixture, hosts):
    for name, durations in fixture.items():
        trace = int(name[len("trace"):])
        for index, seconds in enumerate(durations):
            hosts[index * len(hosts) // len(durations)].record(trace, seconds)
    for host in hosts:
        host.run("fpSample", "1")


def cumulative(durations_ns):
    """Counts at or below each bound, then the total (+Inf)."""
    return [sum(1 for d in durations_ns if d <= bound) for bound in BOUNDS_NS] + [len(durations_ns)]


def quantile_bucket(counts, q, margin, what):
    """The (lower, upper] bounds in seconds of the bucket histogram_quantile
    picks for rank q × count; checks that the rank sits well inside it. The
    last bucket with records has no upper edge to fear: +Inf counts the same."""
    rank = q * counts[-1]
    index = next(i for i, c in enumerate(counts) if c >= rank)
    below = counts[index - 1] if index else 0
    inside = below * (1 + margin) < rank and (
        rank * (1 + margin) < counts[index] or (counts[index] == counts[-1] and rank < counts[index]))
    if not inside or index == len(BOUNDS_NS):
        raise RuntimeError(f"fixture: {what} rank {rank} too near a bucket edge: {counts}")
    lower = BOUNDS_NS[index - 1] / 1e9 if index else 0.0
    return lower, BOUNDS_NS[index] / 1e9


class Server:
    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"

    def query(self, expr):
        url = self.base + "/api/v1/query?" + urllib.parse.urlencode({"query": expr})
        answer = json.loads(get(url))
        if answer.get("status") != "success":
            raise RuntimeError(f"{expr}: {answer}")
        return answer["data"]["result"]

    def fleet_count(self):
        """Records of all hosts, once every host answers its scrapes."""
        up = self.query("up == 1")
        total = self.query("sum(pt_measurement_duration_seconds_count)")
        return float(total[0]["value"][1]) if len(up) == HOSTS and total else None

    def by_measurement(self, expr):
        """{measurement: value} of an instant vector keyed by measurement."""
        result = {}
        for sample in self.query(expr):
            labels = dict(sample["metric"])
            labels.pop("__name__", None)
            if set(labels) != {"measurement"}:
                fail(f"{expr}: a series with labels {labels}")
            result[labels.get("measurement")] = float(sample["value"][1])
        return result


def by_name(pairs):
    grouped = collections.defaultdict(list)
    for name, ns in pairs:
        grouped[name].append(ns)
    return grouped


def check_totals(server, hosts, when):
    """Counts, sums and buckets over the hosts, exact; the fleet p95 in the
    bucket of the records' rank."""
    records = by_name(pair for host in hosts for pair in host.records())
    counts = server.by_measurement("sum by (measurement) (pt_measurement_duration_seconds_count)")
    sums = server.by_measurement("sum by (measurement) (pt_measurement_duration_seconds_sum)")
    if set(counts) != set(records):
        fail(f"{when}: measurements {sorted(counts)}, records of {sorted(records)}")
    for name, durations in records.items():
        if counts.get(name) != len(durations):
            fail(f"{when}: {name} count {counts.get(name)}, records {len(durations)}")
        exact = sum(durations) / 1e9
        # Each host's sum is written to the nanosecond.
        if abs(sums.get(name, math.inf) - exact) > 0.5e-9 * len(hosts):
            fail(f"{when}: {name} sum {sums.get(name)}, records {exact:.9f}")

    buckets = collections.defaultdict(dict)
    for sample in server.query("sum by (le, measurement) (pt_measurement_duration_seconds_bucket)"):
        buckets[sample["metric"]["measurement"]][float(sample["metric"]["le"])] = float(sample["value"][1])
    p95 = server.by_measurement(
        "histogram_quantile(0.95, sum by (le, measurement) (pt_measurement_duration_seconds_bucket))")
    for name in EARLIER:
        expected = cumulative(records[name])
        got = [buckets[name].get(bound / 1e9) for bound in BOUNDS_NS] + [buckets[name].get(math.inf)]
        if got != expected:
            fail(f"{when}: {name} buckets {got}, records {expected}")
        lower, upper = quantile_bucket(expected, 0.95, 0.0, f"{when} {name} p95")
        if not lower < p95.get(name, math.nan) <= upper:
            fail(f"{when}: {name} fleet p95 {p95.get(name)}, not in ({lower}, {upper}]")


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    binary, standin_dir, rules = sys.argv[1:]
    if os.geteuid() != 0:
        print("skipped: the commands let only root through", file=sys.stderr)
        return SKIP
    for program, package in ((PROMETHEUS, "prometheus"), (EXPORTER, "prometheus-node-exporter")):
        if not os.access(program, os.X_OK):
            print(f"skipped: {program} is missing (Debian package {package})", file=sys.stderr)
            return SKIP

    root = tempfile.mkdtemp(prefix="pt-fleet-")
    try:
        hosts = [Host(i, root, binary, standin_dir) for i in range(HOSTS)]
        deal(EARLIER, hosts)
        earlier_lines = [len(host.records()) for host in hosts]

        targets = []
        for host in hosts:
            port = free_port()
            start([EXPORTER, f"--web.listen-address=127.0.0.1:{port}", "--collector.disable-defaults",
                   "--collector.textfile", f"--collector.textfile.directory={host.textfiles}"],
                  os.path.join(root, host.name, "exporter.log"))
            targets.append(f"127.0.0.1:{port}")
        for target in targets:
            wait_for(f"node_exporter on {target}", lambda: b"pt_measurement" in get(f"http://{target}/metrics"), 20)

        port = free_port()
        config = os.path.join(root, "prometheus.yml")
        with open(config, "w") as out:
            json.dump({"global": {"scrape_interval": "1s", "scrape_timeout": "1s", "evaluation_interval": "1s"},
                       "rule_files": [os.path.abspath(rules)],
                       "scrape_configs": [{"job_name": "node", "static_configs": [{"targets": targets}]}]}, out)
        start([PROMETHEUS, f"--config.file={config}", f"--storage.tsdb.path={root}/tsdb",
               f"--web.listen-address=127.0.0.1:{port}", "--log.level=warn"],
              os.path.join(root, "prometheus.log"))
        server = Server(port)
        wait_for("Prometheus to be ready", lambda: get(server.base + "/-/ready"), 30)

        # The first scrape of every host has seen the earlier records.
        total = sum(len(v) for v in EARLIER.values()) + HOSTS
        wait_for("all hosts' earlier records", lambda: server.fleet_count() == total, 20)
        first_seen = time.time()
        check_totals(server, hosts, "earlier")

        deal(LATER, hosts)
        total += sum(len(v) for v in LATER.values()) + HOSTS
        wait_for("all hosts' later records", lambda: server.fleet_count() == total, 20)
        seen = time.time()
        check_totals(server, hosts, "later")

        # Rules evaluated after the later records were seen, over series old
        # enough for the rates' stretch to stay small.
        time.sleep(max(0.0, first_seen + SERIES_AGE - time.time()))
        def evaluated_since_seen():
            stamps = server.query(f"timestamp({RULES[3]})")
            return stamps and all(float(sample["value"][1]) > seen for sample in stamps)
        wait_for("a rule evaluation after the later records", evaluated_since_seen, 20)

        later = by_name(pair for host, skip in zip(hosts, earlier_lines) for pair in host.records()[skip:])
        recorded = {rule: server.by_measurement(rule) for rule in RULES}
        for rule, values in recorded.items():
            if set(values) != set(later):
                fail(f"{rule}: series for {sorted(values)}, measurements {sorted(later)}")
        for name, durations in sorted(later.items()):
            print(name, len(durations), "later records;",
                  ", ".join(f"{rule.rsplit(':', 1)[1]} {recorded[rule].get(name)}" for rule in RULES))
            count = len(durations)
            per_5m = recorded[RULES[3]].get(name, math.nan) * 300
            # rate() stretches the increase it saw, never shrinks it.
            if not count <= per_5m + 1e-9 <= count * (1 + RATE_MARGIN):
                fail(f"{RULES[3]} {name}: {per_5m / 300} a second, {count} records in the window")
            if name not in LATER:
                continue
            for rule, q in zip(RULES, (0.5, 0.95, 0.99)):
                lower, upper = quantile_bucket(cumulative(durations), q, RATE_MARGIN, f"{rule} {name}")
                if not lower < recorded[rule].get(name, math.nan) <= upper:
                    fail(f"{rule} {name}: {recorded[rule].get(name)}, not in ({lower}, {upper}]")
    finally:
        stop_all()
        shutil.rmtree(root, ignore_errors=True)

    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    # A SIGTERM (CTest's, a user's) still stops the servers and cleans up.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    try:
        sys.exit(main())
    except RuntimeError as error:
        print(error, file=sys.stderr)
        sys.exit(1)
