#!/usr/bin/python3
"""A thousand hosts on one real Prometheus.

    fleet_bench.py [--build DIR] [--hosts 1000] [--seconds 150] [--interval 5]

Each host is a state directory with records of ten names (trace1 to
trace9 and sample) of log-normal durations, and its own textfile
directory, where the stand-in itself writes pt.prom. One process serves
every host's pt.prom at its own path on 127.0.0.1; Prometheus scrapes each
as its own target, with its own `instance` label, every --interval seconds,
with pt.rules.yml loaded. While it runs, a tenth of the hosts add records
through the real commands.

Prints the head series, the server's peak resident memory, scrape and rule
evaluation durations, and the latency of the fleet p95 query at 10, 100 and
all hosts, against NumPy's exact p95 over the same hosts' records files.
Run as root (the commands let only root through); everything is stopped by
its pid and removed at the end.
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
from fleet import Children, Host, Server, get, prometheus_argv, prometheus_config  # noqa: E402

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
    def __init__(self, root, index, binary, standin_dir):
        super().__init__(root, f"host{index:04d}", binary, standin_dir)
        self.speed = random.lognormvariate(0, HOST_SIGMA)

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


class Fleet(Server):
    def own_metric(self, name, label_part=""):
        for line in get(self.base + "/metrics").decode().splitlines():
            if line.startswith(name) and label_part in line and not line.startswith("#"):
                return float(line.rsplit(" ", 1)[1])
        return float("nan")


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


def peak_rss_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--build", default=os.path.join(here, "..", "build"))
    parser.add_argument("--hosts", type=int, default=1000)
    parser.add_argument("--seconds", type=int, default=150)
    parser.add_argument("--interval", type=int, default=5)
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
    binary = os.path.join(args.build, "bin", "pt")
    standin_dir = os.path.join(args.build, "lib")
    rules = os.path.join(here, "..", "prometheus", "pt.rules.yml")

    root = tempfile.mkdtemp(prefix="pt-fleet-bench-")
    children = Children()
    try:
        began = time.monotonic()
        now_ns = time.time_ns()
        hosts = [FleetHost(root, i, binary, standin_dir) for i in range(args.hosts)]
        with concurrent.futures.ThreadPoolExecutor(8) as pool:
            list(pool.map(lambda host: host.make(now_ns), hosts))
        print(f"{len(hosts)} hosts made in {time.monotonic() - began:.0f} s", flush=True)

        _, files_port = children.serve(
            lambda port: [sys.executable, os.path.abspath(__file__), "--serve", root, str(port)],
            os.path.join(root, "files.log"), f"/hosts/{hosts[0].name}/metrics", 30)
        interval = f"{args.interval}s"
        targets = [{"targets": [f"127.0.0.1:{files_port}"],
                    "labels": {"instance": host.name, "__metrics_path__": f"/hosts/{host.name}/metrics"}}
                   for host in hosts]
        config = os.path.join(root, "prometheus.yml")
        prometheus_config(config, interval, rules, [{"job_name": "pt", "static_configs": targets}])
        prometheus, port = children.serve(lambda port: prometheus_argv(PROMETHEUS, config, root, port),
                                          os.path.join(root, "prometheus.log"), "/-/ready", 60)
        server = Fleet(port)
        children.wait_for("every target up", lambda: server.scalar('count(up{job="pt"} == 1)') == len(hosts), 120)

        # A tenth of the hosts add records while it runs, each host written
        # by one worker only.
        writers = hosts[::10]
        stop = threading.Event()
        made = [0]

        def write(share):
            while not stop.is_set():
                for host in share:
                    if stop.is_set():
                        break
                    host.add()
                    made[0] += 1
                stop.wait(0.05)

        pool = concurrent.futures.ThreadPoolExecutor(4)
        writing = [pool.submit(write, writers[w::4]) for w in range(4)]
        samples = {"scrape": [], "scrape_max": [], "pt": [], "pt-alerts": []}
        deadline = time.monotonic() + args.seconds
        while time.monotonic() < deadline:
            time.sleep(args.interval)
            samples["scrape"].append(server.scalar('quantile(0.5, scrape_duration_seconds{job="pt"})'))
            samples["scrape_max"].append(server.scalar('max(scrape_duration_seconds{job="pt"})'))
            for group in ("pt", "pt-alerts"):
                samples[group].append(server.own_metric("prometheus_rule_group_last_duration_seconds",
                                                        f';{group}"'))
        stop.set()
        for future in writing:
            future.result()
        pool.shutdown()

        # Every record the files hold is scraped before the figures compare.
        total = sum(sum(1 for _ in open(os.path.join(host.state, "records"))) for host in hosts)
        children.wait_for("the last records scraped", lambda: server.scalar(
            'sum(pt_measurement_duration_seconds_count{job="pt"})') == total, 4 * args.interval + 30)

        print(f"\n{made[0]} records added by {len(writers)} hosts over {args.seconds} s;"
              f" {total} records in all")
        pt_series = server.scalar('count({__name__=~"pt_.+"})')
        print(f"head series: {server.own_metric('prometheus_tsdb_head_series'):.0f}"
              f" (pt_ series {pt_series:.0f})")
        print(f"server peak resident memory: {peak_rss_mib(prometheus.pid):.0f} MiB")
        print(f"scrape_duration_seconds: median over targets {1000 * statistics.median(samples['scrape']):.2f} ms,"
              f" slowest target {1000 * max(samples['scrape_max']):.2f} ms")
        for group in ("pt", "pt-alerts"):
            durations = [d for d in samples[group] if d == d]
            missed = server.own_metric("prometheus_rule_group_iterations_missed_total", f';{group}"')
            print(f"rule group {group}: evaluation median {1000 * statistics.median(durations):.1f} ms,"
                  f" max {1000 * max(durations):.1f} ms; iterations missed {missed:.0f}")
        for group in json.loads(get(server.base + "/api/v1/rules"))["data"]["groups"]:
            for rule in group["rules"]:
                print(f"  {rule['name']}: {1000 * rule['evaluationTime']:.1f} ms")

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
        return 0
    finally:
        children.stop()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    sys.exit(main())
