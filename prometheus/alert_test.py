#!/usr/bin/python3
"""An alert that reaches someone, all on 127.0.0.1: two hosts' pt.prom,
each served by its own real node_exporter, one shard running the shipped
prometheus.shard.yml with pt.shard.rules.yml, and a global server running
prometheus.global.yml with the shipped alert rules, sending to a real
Alertmanager with the shipped alertmanager.yml, whose webhook is a small
HTTP server in this test.

    alert_test.py PT_BINARY STANDIN_DIR PROMETHEUS_DIR

The global server's regression alert compares the hour's recorded p95
with the same series a day earlier, which is backfilled into its storage
with promtool. Every record of trace1 and trace2 lies in (1 s, 2.5 s], so
the hour's p95 is 2.425 s however many there are and whenever they were
scraped: a day earlier it was 1.865 s for trace1 (1.30 times less) and
2.02 s for trace2 (1.20 times). PtMeasurementRegressed must arrive for
trace1 with both figures, and never for trace2.

Backfilling cannot shorten `for:`, so the shipped alert rules are loaded
with their `for:` set to zero, and nothing else changed; promtool's tests
cover the real `for:`. Exits 0 when all holds, 1 with what differs, 77
when a program it needs is missing.
"""
import http.server
import json
import os
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
from fleet import Host, example, get, example_config, fail, live, missing, shard_config, write_config

SKIP = 77
PROMETHEUS = "/usr/bin/prometheus"
PROMTOOL = "/usr/bin/promtool"
EXPORTER = "/usr/bin/prometheus-node-exporter"
ALERTMANAGER = "/usr/bin/prometheus-alertmanager"
AMTOOL = "/usr/bin/amtool"
HOUR_P95 = "measurement:pt_measurement_duration_seconds:p95_1h"
NOW = {"trace1": 2.425, "trace2": 2.425}
EARLIER = {"trace1": 1.865, "trace2": 2.02}
RECORD_SECONDS = 1.5
# Waits of the shipped rules' once-a-minute groups, on the shard and then
# on the global server, with room for a loaded machine.
ALERT_SECONDS = 240


class Receiver(http.server.ThreadingHTTPServer):
    """The webhook: keeps every notification Alertmanager posts."""

    daemon_threads = True

    def __init__(self):
        self.notifications = []
        server = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                server.notifications.append(json.loads(body))
                self.send_response(200)
                self.end_headers()

            def log_message(self, *args):
                pass

        super().__init__(("127.0.0.1", 0), Handler)

    def alerts(self, name):
        return [alert for note in self.notifications for alert in note["alerts"]
                if alert["labels"].get("alertname") == name and alert["status"] == "firing"]


def backfill(tsdb, root):
    """The global server's hour p95 of a day earlier, once a minute from two
    hours before to an hour after the test's time a day ago."""
    now = int(time.time())
    lines = [f"# TYPE {HOUR_P95} gauge"]
    for stamp in range(now - 86400 - 7200, now - 86400 + 3600, 60):
        lines += [f'{HOUR_P95}{{measurement="{name}"}} {value} {stamp}' for name, value in EARLIER.items()]
    path = os.path.join(root, "earlier.om")
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n# EOF\n")
    done = subprocess.run([PROMTOOL, "tsdb", "create-blocks-from", "openmetrics", path, tsdb],
                          capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise RuntimeError(f"promtool could not backfill: {done.stdout}{done.stderr}")


def rules_without_for(directory, path):
    """pt.global.rules.yml with every alert's `for:` zero, and only that."""
    rules = example(directory, "pt.global.rules.yml")
    for group in rules["groups"]:
        for rule in group["rules"]:
            if "alert" in rule:
                rule["for"] = "0s"
    write_config(path, rules)
    return [path]


def run(root, children, binary, standin_dir, directory):
    done = subprocess.run([AMTOOL, "check-config", os.path.join(directory, "alertmanager.yml")],
                          capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise RuntimeError(f"amtool check-config refuses alertmanager.yml: {done.stdout}{done.stderr}")

    receiver = Receiver()
    threading.Thread(target=receiver.serve_forever, daemon=True).start()
    try:
        # The shipped routing, sending to this test at once rather than after
        # the half-minute that gathers a group's alerts.
        config = example(directory, "alertmanager.yml")
        config["route"]["group_wait"] = "1s"
        config["receivers"][0]["webhook_configs"][0]["url"] = f"http://127.0.0.1:{receiver.server_port}/"
        manager = os.path.join(root, "alertmanager")
        os.makedirs(manager)
        write_config(os.path.join(manager, "alertmanager.yml"), config)
        _, port = children.serve(lambda port: [
            ALERTMANAGER, f"--config.file={manager}/alertmanager.yml", f"--storage.path={manager}/data",
            f"--web.listen-address=127.0.0.1:{port}", "--cluster.listen-address=", "--log.level=warn"],
            os.path.join(manager, "alertmanager.log"), "/-/ready", 30)
        alertmanager = f"127.0.0.1:{port}"

        # Records before the first scrape make the series; those after it,
        # their hour's increase.
        hosts = [Host(root, f"host{i}", binary, standin_dir) for i in range(2)]
        for host in hosts:
            for trace in (1, 2):
                host.record(trace, RECORD_SECONDS)
        targets = [children.exporter(EXPORTER, host) for host in hosts]
        shard, address = children.prometheus(PROMETHEUS, root, "shard", shard_config(
            directory, 0, 1, "1s", targets, alertmanager))
        children.wait_for("the hosts' first scrape", lambda: len(shard.query(
            "pt_measurement_duration_seconds_count")) == 2 * len(hosts), 20)
        for host in hosts:
            for trace in (1, 2):
                for _ in range(3):
                    host.record(trace, RECORD_SECONDS)

        backfill(os.path.join(root, "global", "tsdb"), root)
        print("the shipped alert rules, with for: set to zero")
        fleet, _ = children.prometheus(PROMETHEUS, root, "global", example_config(
            directory, "prometheus.global.yml", "1s", [address], alertmanager,
            rules_without_for(directory, os.path.join(root, "pt.global.rules.yml"))))

        children.wait_for("PtMeasurementRegressed at the webhook",
                          lambda: receiver.alerts("PtMeasurementRegressed"), ALERT_SECONDS)
        # Both measurements are judged in one evaluation; a second alert
        # would follow within the routing's wait.
        time.sleep(3)
        print(f"the hour's p95 now {fleet.by_measurement(HOUR_P95)},"
              f" a day earlier {fleet.by_measurement(HOUR_P95 + ' offset 1d')}")
        arrived = receiver.alerts("PtMeasurementRegressed")
        names = sorted(alert["labels"].get("measurement") for alert in arrived)
        if set(names) != {"trace1"}:
            fail(f"PtMeasurementRegressed arrived for {names}, only trace1 is 1.3 times slower")
        expected = {"summary": "trace1 is slower across the fleet: p95 2.425s this hour",
                    "description": "The fleet p95 of measurement trace1 over the last hour is 2.425s, more than"
                                   " 1.25 times its p95 of 1.865s over the same hour a day earlier."}
        for alert in arrived:
            print(json.dumps(alert["annotations"]))
            if alert["labels"].get("measurement") == "trace1" and alert["annotations"] != expected:
                fail(f"trace1's annotations {alert['annotations']}, not {expected}")
        active = {alert["labels"].get("measurement") for alert in json.loads(get(fleet.base + "/api/v1/alerts"))[
            "data"]["alerts"] if alert["labels"].get("alertname") == "PtMeasurementRegressed"}
        if active != {"trace1"}:
            fail(f"the global server has PtMeasurementRegressed active for {sorted(active)}")
    finally:
        receiver.shutdown()
        receiver.server_close()


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    binary, standin_dir, directory = sys.argv[1:]
    reason = missing(((PROMETHEUS, "prometheus"), (PROMTOOL, "prometheus"), (EXPORTER, "prometheus-node-exporter"),
                      (ALERTMANAGER, "prometheus-alertmanager"), (AMTOOL, "prometheus-alertmanager")),
                     examples=True)
    if reason:
        print(f"skipped: {reason}", file=sys.stderr)
        return SKIP
    return live("pt-alerts-", lambda root, children: run(root, children, binary, standin_dir, directory))


if __name__ == "__main__":
    sys.exit(main())
