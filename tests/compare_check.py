"""Checks fpShowPerformance's comparison against SciPy.

    compare_check.py RECORDS JSON [BASELINE]

RECORDS is the records file the show read, JSON its PT_FORMAT=json
output, BASELINE the PT_BASELINE it was given (none: the lowest median).
Each comparison's p-value is checked against scipy.stats.mannwhitneyu,
its ratio against the exact ratio of the medians (to six significant
digits, halves up), its verdict against the one the exact figures give, and its shift and
interval against every pairwise difference, sorted, in integers, with
k from U's exact distribution by counting, or past 20 records a side
from the normal distribution's 0.975 quantile.
Up to 1024 records a name all is exact;
beyond, p is checked against the test on histogram buckets (each
bucket's values tied), the ratio within 1%, the verdict where the
exact p leaves no doubt, and the shift and its ends within the two
sides' bucket widths at their largest values. Prints what differs and exits 1.
"""
import json
import math
import sys
from functools import lru_cache
from decimal import Decimal
from fractions import Fraction

import numpy
from scipy.stats import mannwhitneyu, norm

KEPT = 1024
SUB_BITS = 7
# The interval's z past 20 records a side, as doc/measuring.md states it: the
# 0.975 quantile of the normal distribution.
Z = float(norm.ppf(0.975))
problems = []


def bucket(value):
    """The histogram's bucket: 128 a power of two, exact below 256."""
    if value < 1 << SUB_BITS:
        return value
    shift = value.bit_length() - 1 - SUB_BITS
    return (shift + 1) * (1 << SUB_BITS) + ((value >> shift) & ((1 << SUB_BITS) - 1))


def width(value):
    """The width of the bucket holding `value`: 1 where buckets are exact."""
    return 1 if value < 1 << (SUB_BITS + 1) else 1 << (value.bit_length() - 1 - SUB_BITS)


@lru_cache(maxsize=None)
def arrangements(n, m, u):
    """How many orderings of n x's and m y's give U = u, by recursion on
    the largest value: a y adds nothing, an x beats all m y's."""
    if u < 0:
        return 0
    if n == 0 or m == 0:
        return 1 if u == 0 else 0
    return arrangements(n - 1, m, u - m) + arrangements(n, m - 1, u)


def rank(n, m):
    """The interval's k, None for none."""
    if n < 3 or m < 3:
        return None
    if n <= 20 and m <= 20:
        total = math.comb(n + m, n)
        k, below = None, 0
        for u in range(n * m + 1):
            below += arrangements(n, m, u)
            if Fraction(below, total) > Fraction(25, 1000):
                break
            k = u + 1
        return k
    c = math.floor(n * m / 2 - Z * math.sqrt(n * m * (n + m + 1) / 12))
    return None if c < 0 else c + 1


def shift(x, y):
    """The median of every x - y, halves up, and the interval's ends."""
    d = sorted(a - b for a in x for b in y)
    size = len(d)
    middle = d[size // 2] if size % 2 else (d[size // 2 - 1] + d[size // 2] + 1) // 2
    k = rank(len(x), len(y))
    return middle, (None, None) if k is None else (d[k - 1], d[size - k])


def check_shift(name, x, y, shown, exact):
    estimate, (low, high) = shift(x, y)
    slack = 0 if exact else width(max(x)) + width(max(y))
    for key, value in (("shift_seconds", estimate), ("shift_low_seconds", low),
                       ("shift_high_seconds", high)):
        got = shown[key]
        if value is None or got is None:
            if value is not got:
                problems.append(f"{name}: {key} {got}, expected {value}")
        elif abs(got * 1000000000 - value) > slack:
            problems.append(f"{name}: {key} {got}, exactly {value} ns (within {slack})")
    if shown["exact"] is not exact:
        problems.append(f"{name}: exact {shown['exact']}, expected {exact}")


def median(values):
    ordered = sorted(values)
    n = len(ordered)
    return Fraction(ordered[(n - 1) // 2] + ordered[n // 2], 2)


def significant(ratio, digits=6):
    """A positive Fraction to its first `digits` significant digits,
    halves up, as an exact Decimal; 0 stays 0."""
    if ratio == 0:
        return Decimal(0)
    exponent = 0   # 10^exponent <= ratio < 10^(exponent + 1)
    while ratio >= Fraction(10) ** (exponent + 1):
        exponent += 1
    while ratio < Fraction(10) ** exponent:
        exponent -= 1
    scaled = ratio * Fraction(10) ** (digits - 1 - exponent)
    whole = (scaled + Fraction(1, 2)).__floor__()
    return Decimal(whole).scaleb(exponent - digits + 1)


def u_test(x, y):
    # The test sees only the values' order: SciPy gets their places among
    # all of them, which a float holds exactly, where durations near 2^64
    # would round into ties.
    place = {v: i for i, v in enumerate(sorted(set(x) | set(y)))}
    result = mannwhitneyu([place[v] for v in x], [place[v] for v in y], alternative="two-sided",
                          method="asymptotic", use_continuity=True)
    return float(result.statistic), float(result.pvalue)


def verdict(x, y, u, p):
    if len(x) < 3 or len(y) < 3:
        return "too few records"
    if p < 0.05:
        return "slower" if u > len(x) * len(y) / 2 else "faster"
    return "no difference"


def check(name, x, y, shown):
    exact = len(x) <= KEPT and len(y) <= KEPT
    u, p = u_test(x, y)
    if exact:
        if abs(float(shown["p_value"]) - p) > 1e-6:
            problems.append(f"{name}: p {shown['p_value']}, SciPy {p!r}")
    else:
        _, binned_p = u_test([bucket(v) for v in x], [bucket(v) for v in y])
        if abs(float(shown["p_value"]) - binned_p) > 1e-6:
            problems.append(f"{name}: p {shown['p_value']}, SciPy on the buckets {binned_p!r}")
    base = median(y)
    if base == 0:
        if shown["median_ratio"] is not None:
            problems.append(f"{name}: ratio {shown['median_ratio']} against a median of 0")
    else:
        ratio = median(x) / base
        printed = Decimal(ratio.numerator) / Decimal(ratio.denominator)
        if exact:
            rounded = significant(ratio)
            if shown["median_ratio"] != rounded:
                problems.append(f"{name}: ratio {shown['median_ratio']}, exactly {rounded}")
        elif abs(shown["median_ratio"] - printed) > printed * Decimal("0.01"):
            problems.append(f"{name}: ratio {shown['median_ratio']}, exactly {printed:.4f}")
    check_shift(name, x, y, shown, exact)
    expected = verdict(x, y, u, p)
    apart = base != 0 and abs(median(x) / base - 1) > Fraction(2, 100)
    decided = exact or p > 0.1 or (p < 0.01 and apart)
    if decided and shown["verdict"] != expected:
        problems.append(f"{name}: verdict {shown['verdict']!r}, SciPy's figures {expected!r} "
                        f"(p {p:.3g}, U {u})")


def main():
    records_path, json_path = sys.argv[1:3]
    asked = sys.argv[3] if len(sys.argv) > 3 else ""
    values = {}
    with open(records_path, encoding="ascii") as f:
        for line in f:
            name, elapsed, _ = line.split()
            values.setdefault(name, []).append(int(elapsed))
    with open(json_path, encoding="utf-8") as f:
        document = json.load(f, parse_float=Decimal)

    if not values:
        baseline = None
    elif asked in values:
        baseline = asked
    else:
        # numpy's median for the choice, to be independent of median() above.
        baseline = min(values, key=lambda n: (numpy.median(values[n]),
                                              n != "sample", len(n), n))
    if document["baseline"] != baseline:
        problems.append(f"baseline {document['baseline']!r}, expected {baseline!r}")
        baseline = document["baseline"]
    compared = [c["name"] for c in document["comparisons"]]
    if sorted(compared) != sorted(n for n in values if n != baseline):
        problems.append(f"compared {compared}, names {sorted(values)}")
    for c in document["comparisons"]:
        if c["baseline"] != baseline:
            problems.append(f"{c['name']} compared with {c['baseline']!r}")
        if c["name"] in values and baseline in values:
            check(c["name"], values[c["name"]], values[baseline], c)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
