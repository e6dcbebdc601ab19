#!/usr/bin/python3
"""A fleet of hosts on real Prometheus servers: one, or shards and a
global server.

    fleet_bench.py [--build DIR] [--hosts 1000] [--shards 0] [--seconds 150]
                   [--interval 5] [--servers N] [--buckets coarse|fine] [--limit 3600]

Each host is a state directory with records of ten names (trace1 to
trace9 and sample) of log-normal durations, and its own textfile
directory, where the stand-in itself writes pt.prom. --servers processes
(one a thousand hosts unless told) serve every host's pt.prom at its own
path on 127.0.0.1; each host is its own target, with its own `instance`
label, scraped every --interval seconds. While it runs, a tenth of the
hosts add records through the real commands.

With --shards 0, one server scrapes every host with pt.rules.yml; it prints
the head series, the server's peak resident memory, scrape and rule
evaluation durations, and the latency of the fleet p95 query at 10, 100
and all hosts, against NumPy's exact p95 over the same hosts' records
files. With --shards N, N servers each scrape their share with
pt.shard.rules.yml and a global server federates from them with
pt.global.rules.yml; it prints each server's targets up, series, peak
memory, scrape and rule group durations against their intervals and missed
evaluations, and the global server's fleet p95 query, against NumPy's exact
p95 over every records file.

Run as root (the commands let only root through). It refuses a fleet
larger than the memory available allows, stops after --limit seconds, and
everything is stopped by its pid and removed at the end.
"""
import argparse
import concurrent.futures
import http.server
import json
import os
import random
import shutil
import signal
import statistics
import sys
import tempfile
import threading
import time

import numpy

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "prometheus"))
from fleet import Children, Host, Server, example_config, get, prometheus_argv, prometheus_config  # noqa: E402

NAMES = [f"trace{n}" for n in range(1, 10)] + ["sample"]
# Medians in seconds, from a fast call to a slow batch step; log-normal
# spread around them, and each host a little faster or slower than the rest.
MEDIANS = [0.00005, 0.0002, 0.0008, 0.002, 0.006, 0.02, 0.07, 0.25, 1.2, 0.004]
SIGMA = 0.6
HOST_SIGMA = 0.2
RECORDS_PER_NAME = (50, 400)
PROMETHEUS = "/usr/bin/prometheus"
SIZES = (10, 100, 1000)
REPEATS = 21

def serve(root, port):
    """The one process that serves every host's pt.prom."""
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            parts = self.path.split("/")  # /hosts/<name>/metrics
            path = os.path.join(root, parts[2], "textfile", "pt.prom") if len(parts) == 4 else ""
            try:
                with open(path, "rb") as prom:
                    body = prom.read()
            except OSError:
                self.send_error(404)
                return
            self.send_response(200)
            self.send_header("Content-Type", "text/plain; version=0.0.4")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    http.server.ThreadingHTTPServer.daemon_threads = True
    http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler).serve_forever()


class FleetHost(Host):
    def __init__(self, root, index, binary, standin_dir, buckets):
        super().__init__(root, f"host{index:04d}", binary, standin_dir)
        self.speed = random.lognormvariate(0, HOST_SIGMA)
        if buckets:
            self.env["PT_TEXTFILE_BUCKETS"] = buckets

    def draw(self, name, count=None):
        median = MEDIANS[NAMES.index(name)] * self.speed
        return numpy.random.lognormal(numpy.log(median), SIGMA, count)

    def make(self, now_ns):
        """Records written as the stand-in writes them, then one real run,
        which finds no totals, rebuilds them from the records and writes pt.prom."""
        os.makedirs(self.state, mode=0o700)
        lines = []
        for name in NAMES:
            count = random.randint(*RECORDS_PER_NAME)
            ns = numpy.maximum(1, (self.draw(name, count) * 1e9).astype(numpy.int64))
            ends = now_ns - numpy.sort(numpy.random.randint(0, 86400 * 10**9, count))[::-1]
            lines.extend(f"{name} {d} {e}\n" for d, e in zip(ns, ends))
        with open(os.path.join(self.state, "records"), "w") as out:
            out.write("".join(lines))
        os.chmod(os.path.join(self.state, "records"), 0o600)
        self.run("fpSample", "1")

    def add(self):
        """A record of a random trace, its duration drawn from its distribution."""
        trace = random.randint(1, 9)
        self.record(trace, float(self.draw(f"trace{trace}")))


def exact_p95(hosts):
    """What a user computes without Prometheus: every record of the hosts,
    read from their records files, and numpy's p95 for each name."""
    durations = {}
    for host in hosts:
        with open(os.path.join(host.state, "records")) as lines:
            for line in lines:
                name, ns, _ = line.split(" ")
                durations.setdefault(name, []).append(int(ns))
    return {name: float(numpy.percentile(numpy.array(ns), 95)) / 1e9 for name, ns in durations.items()}


class Watched(Server):
    """A server under measurement: its own metrics, sampled once an
    interval while the bench runs."""

    def __init__(self, name, server, job, groups, configured):
        self.base, self.pid = server.base, server.pid
        self.name, self.job, self.groups, self.configured = name, job, groups, configured
        self.samples = {"scrape": [], "scrape_max": [], **{group: [] for group in groups}}

    def own_metric(self, name, label_part=""):
        for line in get(self.base + "/metrics").decode().splitlines():
            if line.startswith(name) and label_part in line and not line.startswith("#"):
                return float(line.rsplit(" ", 1)[1])
        return float("nan")

    def sample(self):
        self.samples["scrape"].append(self.scalar(f'quantile(0.5, scrape_duration_seconds{{job="{self.job}"}})'))
        self.samples["scrape_max"].append(self.scalar(f'max(scrape_duration_seconds{{job="{self.job}"}})'))
        for group in self.groups:
            self.samples[group].append(self.own_metric("prometheus_rule_group_last_duration_seconds", f';{group}"'))

    def groups_line(self):
        """Each group's median and longest evaluation against its interval,
        and the evaluations it missed."""
        parts = []
        for group, interval in self.groups.items():
            durations = [d for d in self.samples[group] if d == d] or [float("nan")]
            missed = self.own_metric("prometheus_rule_group_iterations_missed_total", f';{group}"')
            parts.append(f"{group} {1000 * statistics.median(durations):.0f} / {1000 * max(durations):.0f} ms"
                         f" of {interval} s, {missed:.0f} missed")
        return "; ".join(parts)

    def print_rules(self):
        """Each rule's last evaluation time."""
        for group in json.loads(get(self.base + "/api/v1/rules"))["data"]["groups"]:
            for rule in group["rules"]:
                print(f"  {group['name']} {rule['name']}: {1000 * rule['evaluationTime']:.1f} ms")

    def row(self):
        up = self.scalar(f'count(up{{job="{self.job}"}} == 1)')
        return (f"| {self.name} | {up:.0f} / {self.configured} | {self.own_metric('prometheus_tsdb_head_series'):.0f}"
                f" | {peak_rss_mib(self.pid):.0f} MiB | {1000 * statistics.median(self.samples['scrape']):.1f}"
                f" / {1000 * max(self.samples['scrape_max']):.0f} ms | {self.groups_line()} |")


def selector(size, hosts):
    if size >= hosts:
        return ""
    digits = len(str(size - 1))
    return f'{{instance=~"host{"0" * (4 - digits)}[0-9]{{{digits}}}"}}'


def timed(function, repeats):
    times = []
    for _ in range(repeats):
        began = time.perf_counter()
        result = function()
        times.append(time.perf_counter() - began)
    return statistics.median(times), result


def available_mib():
    with open("/proc/meminfo") as info:
        for line in info:
            if line.startswith("MemAvailable:"):
                return int(line.split()[1]) / 1024
    return 0.0


def peak_rss_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def serve_hosts(children, root, hosts, processes):
    """Every host's pt.prom at its own path, each host's target dealt to one
    of `processes` servers in turn, so that no scrape waits for a server.
    Returns the static_configs, one a host, with its own `instance`."""
    ports = []
    for number in range(processes):
        _, port = children.serve(
            lambda port: [sys.executable, os.path.abspath(__file__), "--serve", root, str(port)],
            os.path.join(root, f"files{number}.log"), f"/hosts/{hosts[0].name}/metrics", 30)
        ports.append(port)
    return [{"targets": [f"127.0.0.1:{ports[index % processes]}"],
             "labels": {"instance": host.name, "__metrics_path__": f"/hosts/{host.name}/metrics"}}
            for index, host in enumerate(hosts)]


class Writers:
    """A tenth of the hosts add records while the bench runs, each host
    written by one worker only."""

    def __init__(self, hosts):
        self.hosts = hosts[::10]
        self.stop = threading.Event()
        self.made = 0
        self.pool = concurrent.futures.ThreadPoolExecutor(4)
        self.writing = [self.pool.submit(self.write, self.hosts[w::4]) for w in range(4)]

    def write(self, share):
        while not self.stop.is_set():
            for host in share:
                if self.stop.is_set():
                    break
                host.add()
                self.made += 1
            self.stop.wait(0.05)

    def finish(self):
        self.stop.set()
        for future in self.writing:
            future.result()
        self.pool.shutdown()


def measure(args, hosts, servers):
    """Samples the servers once an interval for --seconds while a tenth of
    the hosts write; returns the writers."""
    writers = Writers(hosts)
    deadline = time.monotonic() + args.seconds
    while time.monotonic() < deadline:
        time.sleep(args.interval)
        for server in servers:
            server.sample()
    writers.finish()
    return writers


def records_in(hosts):
    return sum(sum(1 for _ in open(os.path.join(host.state, "records"))) for host in hosts)


def single(args, root, children, hosts, here):
    """One server scraping every host, with pt.rules.yml."""
    rules = os.path.join(here, "..", "prometheus", "pt.rules.yml")
    targets = serve_hosts(children, root, hosts, args.servers)
    config = os.path.join(root, "prometheus.yml")
    prometheus_config(config, f"{args.interval}s", rules, [{"job_name": "pt", "static_configs": targets}])
    child, port = children.serve(lambda port: prometheus_argv(PROMETHEUS, config, root, port),
                                 os.path.join(root, "prometheus.log"), "/-/ready", 60)
    server = Server(port)
    server.pid = child.pid
    server = Watched("server", server, "pt", {"pt": args.interval, "pt-alerts": 60}, len(hosts))
    children.wait_for("every target up", lambda: server.scalar('count(up{job="pt"} == 1)') == len(hosts), 120)

    writers = measure(args, hosts, [server])

    # Every record the files hold is scraped before the figures compare.
    total = records_in(hosts)
    children.wait_for("the last records scraped", lambda: server.scalar(
        'sum(pt_measurement_duration_seconds_count{job="pt"})') == total, 4 * args.interval + 30)

    print(f"\n{writers.made} records added by {len(writers.hosts)} hosts over {args.seconds} s;"
          f" {total} records in all")
    pt_series = server.scalar('count({__name__=~"pt_.+"})')
    print(f"head series: {server.own_metric('prometheus_tsdb_head_series'):.0f}"
          f" (pt_ series {pt_series:.0f})")
    print(f"server peak resident memory: {peak_rss_mib(server.pid):.0f} MiB")
    print(f"scrape_duration_seconds: median over targets {1000 * statistics.median(server.samples['scrape']):.2f} ms,"
          f" slowest target {1000 * max(server.samples['scrape_max']):.2f} ms")
    print(f"rule groups: {server.groups_line()}")
    server.print_rules()

    print("\n| hosts | fleet p95 query | rate form (5m) | NumPy over records | p95 Prometheus / exact |")
    print("|---|---|---|---|---|")
    for size in (s for s in SIZES if s <= len(hosts)):
        match = selector(size, len(hosts))
        instant = f"histogram_quantile(0.95, sum by (le, measurement) (pt_measurement_duration_seconds_bucket{match}))"
        ranged = ("histogram_quantile(0.95, sum by (le, measurement)"
                  f" (rate(pt_measurement_duration_seconds_bucket{match}[5m])))")
        server.query(instant)
        repeats = REPEATS if size <= 100 else 5
        query_s, result = timed(lambda: server.query(instant), repeats)
        ranged_s, _ = timed(lambda: server.query(ranged), repeats)
        numpy_s, exact = timed(lambda: exact_p95(hosts[:size]), 3)
        ratios = [float(r["value"][1]) / exact[r["metric"]["measurement"]] for r in result]
        print(f"| {size} | {1000 * query_s:.1f} ms | {1000 * ranged_s:.1f} ms | {1000 * numpy_s:.0f} ms"
              f" | {min(ratios):.3f} to {max(ratios):.3f} |")


def sharded(args, root, children, hosts, here):
    """--shards servers, each scraping its share of the hosts with
    pt.shard.rules.yml and labelled with its number, and the global server
    of prometheus.global.yml federating from them with pt.global.rules.yml.
    The hosts are dealt to the shards in turn: the bench serves many hosts
    from one address, which the example's hashmod of the address would send
    to one shard."""
    examples = os.path.join(here, "..", "prometheus")
    interval = f"{args.interval}s"
    targets = serve_hosts(children, root, hosts, args.servers)
    shards = []
    for number in range(args.shards):
        share = targets[number::args.shards]
        server, address = children.prometheus(PROMETHEUS, root, f"shard{number}", lambda path: prometheus_config(
            path, interval, os.path.join(examples, "pt.shard.rules.yml"),
            [{"job_name": "pt", "static_configs": share}], {"shard": str(number)}))
        shards.append((Watched(f"shard {number}", server, "pt",
                               {"pt-shard": args.interval, "pt-shard-1m": 60, "pt-shard-alerts": 60},
                               len(share)), address))
    config = example_config(examples, "prometheus.global.yml", interval, [address for _, address in shards])
    server, _ = children.prometheus(PROMETHEUS, root, "global", config)
    fleet = Watched("global", server, "federate", {"pt-global": args.interval, "pt-alerts": 60}, args.shards)
    servers = [server for server, _ in shards] + [fleet]
    for server in servers[:-1]:
        children.wait_for(f"{server.name}: every target up", lambda: server.scalar(
            'count(up{job="pt"} == 1)') == server.configured, 300)

    writers = measure(args, hosts, servers)

    total = records_in(hosts)
    # The buckets' sum is the shards' once-a-minute figure: the fleet's p95
    # compares with the records once it holds them all.
    for series in ("measurement:pt_measurement_duration_seconds_count:sum",
                   'le_measurement:pt_measurement_duration_seconds_bucket:sum{le="+Inf"}'):
        children.wait_for(f"the last records in the global server's {series}", lambda: fleet.scalar(
            f"sum({series})") == total, 8 * args.interval + 150)
    print(f"\n{len(hosts)} hosts on {args.shards} shards, every {interval}; {writers.made} records added by"
          f" {len(writers.hosts)} hosts over {args.seconds} s; {total} records in all")
    print("\n| server | targets up / configured | head series | peak RSS | scrape median / slowest |"
          " rule groups: median / longest of interval, missed |")
    print("|---|---|---|---|---|---|")
    for server in servers:
        print(server.row())
    for server in servers:
        print(f"{server.name}:")
        server.print_rules()

    # The fleet's p95 of every record, from the shards' summed buckets.
    query = "histogram_quantile(0.95, le_measurement:pt_measurement_duration_seconds_bucket:sum)"
    fleet.query(query)
    query_s, result = timed(lambda: fleet.query(query), REPEATS)
    recorded_s, _ = timed(lambda: fleet.query("measurement:pt_measurement_duration_seconds:p95_5m"), REPEATS)
    numpy_s, exact = timed(lambda: exact_p95(hosts), 1)
    ratios = {r["metric"]["measurement"]: float(r["value"][1]) / exact[r["metric"]["measurement"]] for r in result}
    print(f"\nglobal fleet p95 query {1000 * query_s:.1f} ms; recorded p95_5m read {1000 * recorded_s:.1f} ms;"
          f" NumPy over every records file {numpy_s:.1f} s")
    print("p95 global / exact: " + ", ".join(f"{name} {ratio:.3f}" for name, ratio in sorted(ratios.items())))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--hosts", type=int, default=1000)
    parser.add_argument("--shards", type=int, default=0, help="0: one server for every host")
    parser.add_argument("--seconds", type=int, default=150)
    parser.add_argument("--interval", type=int, default=5)
    parser.add_argument("--servers", type=int, default=0, help="processes serving the hosts' files")
    parser.add_argument("--buckets", choices=("coarse", "fine"), help="PT_TEXTFILE_BUCKETS of every host")
    parser.add_argument("--limit", type=int, default=3600, help="seconds the whole run may take")
    parser.add_argument("--serve", nargs=2, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.serve:
        serve(args.serve[0], int(args.serve[1]))
        return 0
    if os.geteuid() != 0:
        print("fleet_bench: run as root: the commands let only root through", file=sys.stderr)
        return 77
    if not os.access(PROMETHEUS, os.X_OK):
        print(f"fleet_bench: {PROMETHEUS} is missing (Debian package prometheus)", file=sys.stderr)
        return 77
    if not 0 < args.hosts <= 10000:
        print("fleet_bench: --hosts is 1 to 10000", file=sys.stderr)
        return 2
    # Each host's series take about 1.7 MiB of a server with coarse buckets,
    # 96 / 33 times that with fine ones; leave the machine the rest.
    needed = 1.7 * args.hosts * (96 / 33 if args.buckets == "fine" else 1)
    available = available_mib()
    if needed > 0.7 * available:
        print(f"fleet_bench: {args.hosts} hosts need about {needed:.0f} MiB, and only {available:.0f} MiB"
              " are available", file=sys.stderr)
        return 1
    args.servers = args.servers or -(-args.hosts // 1000)
    binary = os.path.join(args.build, "bin", "pt")
    standin_dir = os.path.join(args.build, "lib")
    signal.signal(signal.SIGALRM, lambda *_: sys.exit(f"fleet_bench: stopped after --limit {args.limit} s"))
    signal.alarm(args.limit)

    root = tempfile.mkdtemp(prefix="pt-fleet-bench-")
    children = Children()
    try:
        began = time.monotonic()
        now_ns = time.time_ns()
        hosts = [FleetHost(root, i, binary, standin_dir, args.buckets) for i in range(args.hosts)]
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            list(pool.map(lambda host: host.make(now_ns), hosts))
        print(f"{len(hosts)} hosts made in {time.monotonic() - began:.0f} s, buckets {args.buckets or 'as set'};"
              f" {os.cpu_count()} cores, load {os.getloadavg()[0]:.1f}", flush=True)
        (sharded if args.shards else single)(args, root, children, hosts, here)
        print(f"load at the end {os.getloadavg()[0]:.1f}")
        return 0
    finally:
        children.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
