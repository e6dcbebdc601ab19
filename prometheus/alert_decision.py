#!/usr/bin/python3
"""Whether PtMeasurementRegressed decides right, for each bucket choice.

    alert_decision.py METRICS_H RULES_YML

A fleet's records are log-normal, with their p95 at 41 positions across
a decade: the distribution's quantiles at evenly spaced ranks, so that
what is measured is the buckets' error, not a sample's. An hour a day earlier and the hour now, 1.2 and 1.3 times
slower, are counted into the stand-in's bounds (read from METRICS_H, as
the totals keep them; coarse or fine as pt.prom shows them), and the
alert's comparison is made as Prometheus makes it: histogram_quantile's
linear interpolation inside the bucket of the rank, against the
threshold of the rule in RULES_YML. Within an hour the rates are the
counts over the same window, so the counts stand for them.

Prints, for each spread and choice, how often the alert misses 1.3 times and fires
at 1.2 times, and the worst error of the interpolated p95 against the
records' exact one. Exits 1 where the fine buckets decide wrong once.
"""
import re
import sys

import numpy
import yaml
from scipy.stats import norm

POSITIONS = 41      # p95s from 1 ms to 10 ms, evenly in log
RECORDS = 20000     # an hour's records of the fleet
SIGMAS = (0.25, 0.5, 1.0, 2.0)   # of the records' logarithm: p95 / median 1.5 to 27
Z95 = 1.6448536269514722


def bounds(metrics_h):
    """The totals' bounds in seconds, and which of them coarse shows."""
    text = open(metrics_h).read()
    table = text[text.index("kBounds[] = {"):text.index("};", text.index("kBounds[] = {"))]
    found = re.findall(r'\{(\d+), "([0-9.]+)", (true|false)\}', table)
    fine = numpy.array([int(ns) / 1e9 for ns, _, _ in found])
    coarse = numpy.array([int(ns) / 1e9 for ns, _, c in found if c == "true"])
    return {"coarse": coarse, "fine": fine}


def threshold(rules_yml):
    """The factor the alert's expression multiplies the earlier p95 by."""
    for group in yaml.safe_load(open(rules_yml))["groups"]:
        for rule in group["rules"]:
            if rule.get("alert") == "PtMeasurementRegressed":
                return float(re.search(r">\s*([0-9.]+)\s*\*", rule["expr"]).group(1))
    sys.exit("no PtMeasurementRegressed in " + rules_yml)


def histogram_quantile(q, upper, cumulative):
    """Prometheus' histogram_quantile over buckets `upper` (then +Inf)."""
    total = cumulative[-1]
    rank = q * total
    b = int(numpy.searchsorted(cumulative, rank, side="left"))
    if b == len(upper):
        return upper[-1]   # in +Inf: the highest finite bound
    start, below = (0.0, 0) if b == 0 else (upper[b - 1], cumulative[b - 1])
    return start + (upper[b] - start) * (rank - below) / (cumulative[b] - below)


def counted(values, upper):
    """Cumulative counts of `le` each bound, then +Inf."""
    return numpy.append(numpy.searchsorted(numpy.sort(values), upper, side="right"), len(values))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    choices = bounds(sys.argv[1])
    factor = threshold(sys.argv[2])
    spread = norm.ppf((numpy.arange(RECORDS) + 0.5) / RECORDS)
    wrong = 0
    for sigma in SIGMAS:
        for name, upper in choices.items():
            missed = fired = 0
            worst = 0.0
            for k in range(POSITIONS):
                p95 = 1e-3 * 10 ** (k / (POSITIONS - 1))
                earlier = numpy.exp(numpy.log(p95) + sigma * (spread - Z95))
                base = histogram_quantile(0.95, upper, counted(earlier, upper))
                worst = max(worst, abs(base / numpy.percentile(earlier, 95) - 1))
                for slower in (1.2, 1.3):
                    now = earlier * slower
                    p = histogram_quantile(0.95, upper, counted(now, upper))
                    worst = max(worst, abs(p / numpy.percentile(now, 95) - 1))
                    fires = p > factor * base
                    missed += slower == 1.3 and not fires
                    fired += slower == 1.2 and fires
            if name == "fine":
                wrong += missed + fired
            print(f"sigma {sigma}, {name} ({len(upper)} bounds): at 1.3x silent at {missed} "
                  f"of {POSITIONS}, at 1.2x fires at {fired} of {POSITIONS}; worst p95 error "
                  f"{worst * 100:.1f}% (threshold {factor})")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
