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
import os
import sys
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from fleet import COUNT_RATE, EARLIER, LATER, SAMPLES, Host, by_name, deal, live, missing, prometheus_config

HOSTS = 8
SKIP = 77
PROMETHEUS = "/usr/bin/prometheus"
EXPORTER = "/usr/bin/prometheus-node-exporter"


def fleet_count(server):
    """Records of all hosts, once every host answers its scrapes."""
    up = server.query("up == 1")
    total = server.query("sum(pt_measurement_duration_seconds_count)")
    return float(total[0]["value"][1]) if len(up) == HOSTS and total else None


def run(root, children, binary, standin_dir, rules):
    hosts = [Host(root, f"host{i}", binary, standin_dir) for i in range(HOSTS)]
    deal(EARLIER, hosts)
    earlier_lines = [len(host.records()) for host in hosts]

    targets = [children.exporter(EXPORTER, host) for host in hosts]

    server, _ = children.prometheus(PROMETHEUS, root, "server", lambda path: prometheus_config(
        path, "1s", rules, [{"job_name": "node", "static_configs": [{"targets": targets}]}]))

    # The first scrape of every host has seen the earlier records.
    total = sum(len(v) for v in EARLIER.values()) + HOSTS
    children.wait_for("all hosts' earlier records", lambda: fleet_count(server) == total, 20)
    server.check_totals(hosts, "earlier")

    deal(LATER, hosts)
    total += sum(len(v) for v in LATER.values()) + HOSTS
    children.wait_for("all hosts' later records", lambda: fleet_count(server) == total, 20)
    server.check_totals(hosts, "later")

    # Rules evaluated after the later records were seen, over series long
    # enough for the rates' stretch to stay within the margin.
    children.wait_for(f"{SAMPLES} scrapes of every series", lambda: server.query(
        f"min(count_over_time(pt_measurement_duration_seconds_count[5m])) >= {SAMPLES}"), 60)
    seen = time.time()

    def evaluated_since_seen():
        stamps = server.query(f"timestamp({COUNT_RATE})")
        return stamps and all(float(sample["value"][1]) > seen for sample in stamps)
    children.wait_for("a rule evaluation after the later records", evaluated_since_seen, 20)

    later = by_name(pair for host, skip in zip(hosts, earlier_lines) for pair in host.records()[skip:])
    server.check_window(later)


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    binary, standin_dir, rules = sys.argv[1:]
    reason = missing(((PROMETHEUS, "prometheus"), (EXPORTER, "prometheus-node-exporter")))
    if reason:
        print(f"skipped: {reason}", file=sys.stderr)
        return SKIP
    return live("pt-fleet-", lambda root, children: run(root, children, binary, standin_dir, rules))


if __name__ == "__main__":
    sys.exit(main())
