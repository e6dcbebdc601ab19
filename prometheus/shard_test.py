#!/usr/bin/python3
"""A live sharded fleet, all on 127.0.0.1 and every second: six hosts'
pt.prom, each served by its own real node_exporter; two shard Prometheus
servers running the shipped prometheus.shard.yml, each keeping its
hashmod share of the six, with pt.shard.rules.yml; one global server
running prometheus.global.yml with pt.global.rules.yml, federating from
both; and, to compare, one server scraping all six with pt.rules.yml.

    shard_test.py PT_BINARY STANDIN_DIR PROMETHEUS_DIR

PROMETHEUS_DIR holds the shipped rules and examples. Through the global
server's API: the fleet's recorded totals equal all hosts' records, its
quantiles lie in the bucket of the records' rank and in the one server's
bucket, and it holds no series of a host. Exits 0 when all holds, 1 with
what differs, 77 when a program it needs is missing.
"""
import os
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from fleet import (BOUNDS_NS, COUNT_RATE, EARLIER, LATER, QUANTILES, RECORDED, SAMPLES, Host, by_name,
                   deal, example_config, fail, hashmod, live, missing, prometheus_config, shard_config)

HOSTS = 6
SHARDS = 2
SKIP = 77
PROMETHEUS = "/usr/bin/prometheus"
EXPORTER = "/usr/bin/prometheus-node-exporter"


def bucket_index(seconds):
    return next((i for i, bound in enumerate(BOUNDS_NS) if seconds * 1e9 <= bound), len(BOUNDS_NS))


def run(root, children, binary, standin_dir, directory):
    hosts = [Host(root, f"host{i}", binary, standin_dir) for i in range(HOSTS)]
    deal(EARLIER, hosts)
    earlier_lines = [len(host.records()) for host in hosts]

    # Both shards get hosts: where the others all hash to one shard, the
    # last exporter takes a port that hashes to the other.
    targets = []
    for index, host in enumerate(hosts):
        def wanted(port, last=index == HOSTS - 1):
            shards = {hashmod(target, SHARDS) for target in targets + [f"127.0.0.1:{port}"]}
            return not last or len(shards) == SHARDS
        targets.append(children.exporter(EXPORTER, host, wanted))

    shards = [children.prometheus(PROMETHEUS, root, f"shard{number}",
                                  shard_config(directory, number, SHARDS, "1s", targets))
              for number in range(SHARDS)]
    fleet, _ = children.prometheus(PROMETHEUS, root, "global", example_config(
        directory, "prometheus.global.yml", "1s", [address for _, address in shards]))
    single, _ = children.prometheus(PROMETHEUS, root, "single", lambda path: prometheus_config(
        path, "1s", os.path.join(directory, "pt.rules.yml"),
        [{"job_name": "node", "static_configs": [{"targets": targets}]}]))

    # Each host on the one shard its address hashes to.
    def scraped():
        return [{sample["metric"]["instance"] for sample in server.query("up == 1")} for server, _ in shards]
    children.wait_for("every host scraped by a shard", lambda: set().union(*scraped()) == set(targets), 20)
    for number, got in enumerate(scraped()):
        expected = {target for target in targets if hashmod(target, SHARDS) == number}
        print(f"shard {number} scrapes {sorted(got)}")
        if got != expected:
            raise RuntimeError(f"shard {number} scrapes {sorted(got)}, its hashmod share is {sorted(expected)}")

    # The fleet's histogram of every record is the shards' once-a-minute
    # sum: checked once, with the later records.
    total = sum(len(v) for v in EARLIER.values()) + HOSTS
    children.wait_for("all hosts' earlier records on the global server", lambda: fleet.scalar_or_none(
        f"sum({RECORDED['counts']})") == total, 30)
    fleet.check_totals(hosts, "global, earlier", RECORDED, buckets=False)

    deal(LATER, hosts)
    total += sum(len(v) for v in LATER.values()) + HOSTS
    children.wait_for("all hosts' later records on the global server", lambda: fleet.scalar_or_none(
        f"sum({RECORDED['counts']})") == total, 30)
    children.wait_for("all hosts' later records in the global server's buckets", lambda: fleet.scalar_or_none(
        f'sum({RECORDED["buckets"]}{{le="+Inf"}})') == total, 150)
    fleet.check_totals(hosts, "global, later", RECORDED)

    # Figures of the later records alone, from rules evaluated once every
    # series scraped is long enough for the rates' stretch to stay within
    # the margin: on the shards and the single server after that, then on
    # the global server after it federated the shards' figures.
    for server in [server for server, _ in shards] + [single]:
        children.wait_for(f"{SAMPLES} scrapes of every series", lambda: server.query(
            f"min(count_over_time(pt_measurement_duration_seconds_count[5m])) >= {SAMPLES}"), 60)
    seen = time.time()
    children.wait_for("the shards' rules evaluated since, federated", lambda: (fleet.scalar_or_none(
        f"min(timestamp(shard_{COUNT_RATE}))") or 0) > seen, 30)
    federated = time.time()
    for server, since in ((fleet, federated), (single, seen)):
        children.wait_for("the rules evaluated since", lambda: (server.scalar_or_none(
            f"min(timestamp({COUNT_RATE}))") or 0) > since, 30)

    later = by_name(pair for host, skip in zip(hosts, earlier_lines) for pair in host.records()[skip:])
    global_figures = fleet.check_window(later, "global: ")
    single_figures = single.check_window(later, "single server: ")
    for rule in QUANTILES:
        for name in LATER:
            a, b = global_figures[rule].get(name), single_figures[rule].get(name)
            if a is None or b is None or bucket_index(a) != bucket_index(b):
                fail(f"{rule} {name}: {a} on the global server, {b} on the single server: not one bucket")

    instances = {sample["metric"].get("instance") for sample in fleet.query('{__name__=~".+"}')}
    if instances & set(targets):
        fail(f"the global server holds series of hosts {sorted(instances & set(targets))}")


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    binary, standin_dir, directory = sys.argv[1:]
    reason = missing(((PROMETHEUS, "prometheus"), (EXPORTER, "prometheus-node-exporter")), examples=True)
    if reason:
        print(f"skipped: {reason}", file=sys.stderr)
        return SKIP

    return live("pt-shards-", lambda root, children: run(root, children, binary, standin_dir, directory))


if __name__ == "__main__":
    sys.exit(main())
