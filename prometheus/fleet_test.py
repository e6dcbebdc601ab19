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
import math
import os
import shutil
import signal
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from fleet import Children, Host, Server, prometheus_argv, prometheus_config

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
# Over a window that began before the series did, rate() stretches the
# increase it saw by at most about 1.6 scrape intervals, a little
# differently for each series. Read over series of SAMPLES scrapes, that
# is at most 1.6 / 15: fixture ranks stay RATE_MARGIN (as a fraction) from
# bucket edges, however long the scrapes took.
SAMPLES = 16
RATE_MARGIN = 0.15

# The records, in seconds, before the server starts and after it has seen
# them. Each list is dealt out in order, in eight runs of nearly equal
# length, so that each host's share differs from the fleet's.
EARLIER = {"trace1": [1.1] * 30 + [2.7] * 10,
           "trace2": [1.1] * 20 + [5.5] * 20}
LATER = {"trace1": [1.1] * 12 + [5.5] * 20 + [11.0] * 8,
         "trace2": [2.7] * 30 + [27.0] * 10}

problems = []


def fail(text):
    problems.append(text)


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


class Fleet(Server):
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
    children = Children()
    try:
        hosts = [Host(root, f"host{i}", binary, standin_dir) for i in range(HOSTS)]
        deal(EARLIER, hosts)
        earlier_lines = [len(host.records()) for host in hosts]

        targets = []
        for host in hosts:
            _, port = children.serve(
                lambda port: [EXPORTER, f"--web.listen-address=127.0.0.1:{port}", "--collector.disable-defaults",
                              "--collector.textfile", f"--collector.textfile.directory={host.textfiles}"],
                os.path.join(root, host.name, "exporter.log"), "/metrics", 20)
            targets.append(f"127.0.0.1:{port}")

        config = os.path.join(root, "prometheus.yml")
        prometheus_config(config, "1s", rules, [{"job_name": "node", "static_configs": [{"targets": targets}]}])
        _, port = children.serve(lambda port: prometheus_argv(PROMETHEUS, config, root, port),
                                 os.path.join(root, "prometheus.log"), "/-/ready", 30)
        server = Fleet(port)

        # The first scrape of every host has seen the earlier records.
        total = sum(len(v) for v in EARLIER.values()) + HOSTS
        children.wait_for("all hosts' earlier records", lambda: server.fleet_count() == total, 20)
        check_totals(server, hosts, "earlier")

        deal(LATER, hosts)
        total += sum(len(v) for v in LATER.values()) + HOSTS
        children.wait_for("all hosts' later records", lambda: server.fleet_count() == total, 20)
        check_totals(server, hosts, "later")

        # Rules evaluated after the later records were seen, over series long
        # enough for the rates' stretch to stay within the margin.
        children.wait_for(f"{SAMPLES} scrapes of every series", lambda: server.query(
            f"min(count_over_time(pt_measurement_duration_seconds_count[5m])) >= {SAMPLES}"), 60)
        seen = time.time()

        def evaluated_since_seen():
            stamps = server.query(f"timestamp({RULES[3]})")
            return stamps and all(float(sample["value"][1]) > seen for sample in stamps)
        children.wait_for("a rule evaluation after the later records", evaluated_since_seen, 20)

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
        children.stop()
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
