#!/usr/bin/python3
"""Does PtMeasurementRegressed decide right wherever the fleet's p95 lies?

    alert_positions.py [--buckets coarse|fine]

Places a measurement's p95 at 41 positions across a decade (1 ms to
10 ms, log-spaced), its records log-normal, and makes it 1.3 and 1.2
times slower a day later: the shipped global rules, evaluated by promtool
on the shards' recorded hour of bucket rates, should fire at 1.3 times and
stay silent at 1.2 times. Prints how often each goes wrong for the bucket
bounds chosen: coarse (1, 2.5 and 5 a decade, as pt.prom has them) or
fine (the R10 series, ten a decade). Exits 0 when every decision is right,
1 otherwise, 77 without promtool.
"""
import argparse
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

PROMTOOL = "/usr/bin/promtool"
POSITIONS = 41
SIGMA = 0.6
RECORDS = 10000  # an hour's records; the quantile does not depend on it
R10 = (1, 1.25, 1.6, 2, 2.5, 3.15, 4, 5, 6.3, 8)
SERIES = "shard_le_measurement:pt_measurement_duration_seconds_bucket:rate1h"


def bounds(choice):
    """The upper bounds in seconds, 1 µs to 1000 s, then +Inf."""
    steps = (1, 2.5, 5) if choice == "coarse" else R10
    finite = [m * 10.0**e for e in range(-6, 3) for m in steps] + [1000.0]
    return finite + [math.inf]


def cumulative(bound, median):
    """The share of log-normal records at or below `bound`."""
    if bound == math.inf:
        return 1.0
    return 0.5 * (1 + math.erf((math.log(bound) - math.log(median)) / (SIGMA * math.sqrt(2))))


def label(bound):
    return "+Inf" if bound == math.inf else f"{bound:.6g}"


def test_file(choice, path):
    """A promtool test: each position's records a day earlier (minutes 0 to
    60) and slower now (from minute 1441), as a shard records them, in a
    group of its own (promtool's queries take 10 000 samples at most).
    Returns the measurements that should fire."""
    groups, fires = [], set()
    for position in range(POSITIONS):
        p95 = 10 ** (-3 + position / (POSITIONS - 1))
        median = p95 / math.exp(1.6448536269514722 * SIGMA)
        series = []
        for factor in (1.3, 1.2):
            name = f"x{factor}at{position:02d}"
            for bound in bounds(choice):
                earlier = RECORDS * cumulative(bound, median)
                now = RECORDS * cumulative(bound, median * factor)
                series.append(f"      - series: '{SERIES}{{le=\"{label(bound)}\",measurement=\"{name}\",shard=\"0\"}}'\n"
                              f"        values: '{earlier:.12g}x60 _x1380 {now:.12g}x80'\n")
        fires.add(f"x1.3at{position:02d}")
        groups.append(f"  - name: at{position:02d}\n    interval: 1m\n    input_series:\n{''.join(series)}"
                      f"    alert_rule_test:\n      - alertname: PtMeasurementRegressed\n        eval_time: 1500m\n"
                      f"        exp_alerts:\n          - exp_labels:\n              severity: warning\n"
                      f"              measurement: x1.3at{position:02d}\n")
    rules = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "prometheus", "pt.global.rules.yml")
    with open(path, "w") as out:
        out.write(f"rule_files:\n  - {os.path.abspath(rules)}\nevaluation_interval: 1m\ntests:\n{''.join(groups)}")
    return fires


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--buckets", choices=("coarse", "fine"), default="coarse")
    args = parser.parse_args()
    if not os.access(PROMTOOL, os.X_OK):
        print(f"alert_positions: {PROMTOOL} is missing (Debian package prometheus)", file=sys.stderr)
        return 77
    scratch = tempfile.mkdtemp(prefix="pt-alert-positions-")
    try:
        path = os.path.join(scratch, "positions_test.yml")
        expected = test_file(args.buckets, path)
        done = subprocess.run([PROMTOOL, "test", "rules", path], capture_output=True, text=True, timeout=600)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    # promtool names each failing group and lists what fired there; the
    # groups it does not name fired as expected.
    output = done.stdout + done.stderr
    failed = {}
    for block in output.split("\n    name: ")[1:]:
        group = block.split(",", 1)[0]
        failed[group] = set(re.findall(r'measurement="([^"]+)"', block.split("got:", 1)[-1]))
    if done.returncode != 0 and not failed:
        print(output, file=sys.stderr)
        return 1
    fired = set()
    for name in expected:
        fired |= failed.get(f"at{name[-2:]}", {name})
    missed = sorted(name for name in expected if name not in fired)
    false = sorted(name for name in fired if name not in expected)
    print(f"{args.buckets} buckets, {POSITIONS} positions of the p95 across 1 ms to 10 ms:"
          f" silent at 1.3 times at {len(missed)}, fires at 1.2 times at {len(false)}")
    return 0 if not missed and not false else 1


if __name__ == "__main__":
    sys.exit(main())
