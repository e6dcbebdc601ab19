"""Checks that a show's JSON and CSV say what its table says.

    formats_check.py performance|symbols|log TABLE JSON CSV

Parses JSON with the json module and CSV with the csv module, as a
script that reads pt's output would. Prints what differs and exits 1;
prints nothing and exits 0 when all agree.
"""
import csv
import json
import shutil
import subprocess
import sys
from decimal import Decimal

# Per show: the JSON document's list, and its keys in order.
KEYS = {
    "performance": ("measurements", ["name", "count", "mean_seconds", "stddev_seconds",
                                     "min_seconds", "median_seconds", "p95_seconds",
                                     "p99_seconds", "max_seconds", "total_seconds"]),
    "symbols": ("symbols", ["address", "size", "name", "mangled", "demangled"]),
    "log": ("log", ["time", "operation", "argument", "outcome"]),
}

# Members after the list, per show.
MEMBERS = {"performance": ["baseline", "comparisons"]}
# CSV columns after the list's keys, per show.
CSV_EXTRA = {"performance": ["median_ratio", "p_value"]}

problems = []


def table_rows(kind, text):
    lines = text.splitlines()
    if kind == "log":
        return [line.split(" ", 3) for line in lines]
    if not lines or lines[0].startswith("No "):
        return []
    if kind == "performance":
        return [line.split() for line in lines[1:]]
    # Symbol names hold blanks: the name starts at its header's column
    # and runs to the mangled name, the last cell, which holds none. A
    # name wider than its column pushes the mangled one right.
    name_at = lines[0].index("name")
    rows = []
    for line in lines[1:]:
        address, size = line[:name_at].split()
        mangled = line.rsplit(" ", 1)[1]
        rows.append([address, size, line[name_at:len(line) - len(mangled)].rstrip(), mangled])
    return rows


def same_duration(cell_ms, seconds):
    # The table rounds to the microsecond, JSON to the nanosecond first.
    return abs(Decimal(cell_ms) - seconds * 1000) <= Decimal("0.000501")


def check(kind, table, document, raw_csv):
    name, keys = KEYS[kind]
    members = [name] + MEMBERS.get(kind, [])
    if list(document) != members or not isinstance(document[name], list):
        problems.append(f"JSON is not one object holding {members}: {list(document)}")
        return
    rows = document[name]
    expected = table_rows(kind, table)
    if len(rows) != len(expected):
        problems.append(f"JSON has {len(rows)} rows, the table {len(expected)}")
    for row, cells in zip(rows, expected):
        if list(row) != keys:
            problems.append(f"JSON keys {list(row)}")
            continue
        if "demangled" in row and row["demangled"] is not (row["name"] != row["mangled"]):
            problems.append(f"{row['mangled']}: demangled {row['demangled']!r}, shown as {row['name']!r}")
        for key, cell in zip(keys, cells):
            value = row[key]
            if key.endswith("_seconds"):
                if type(value) not in (int, Decimal) or not same_duration(cell, value):
                    problems.append(f"{row['name']} {key}: JSON {value!r}, table {cell}")
            elif key == "demangled":
                pass   # not in the table; see below
            elif key in ("count", "size"):
                if type(value) is not int or value != int(cell):
                    problems.append(f"{key}: JSON {value!r}, table {cell}")
            elif value != cell:
                problems.append(f"{key}: JSON {value!r}, table {cell!r}")

    if raw_csv and not raw_csv.endswith(b"\r\n"):
        problems.append("CSV lines do not end in CRLF")
    records = list(csv.reader(raw_csv.decode().splitlines(keepends=True), strict=True))
    extra = CSV_EXTRA.get(kind, [])
    if not records or records[0] != keys + extra:
        problems.append(f"CSV header {records[:1]}")
        return
    if len(records) - 1 != len(rows):
        problems.append(f"CSV has {len(records) - 1} rows, JSON {len(rows)}")
    for record, row in zip(records[1:], rows):
        for key, cell in zip(keys, record):
            value = row[key]
            if type(value) is bool:
                value = "true" if value else "false"
            if (Decimal(cell) != value) if type(value) in (int, Decimal) else cell != value:
                problems.append(f"{key}: CSV {cell!r}, JSON {value!r}")
    if kind == "performance":
        check_comparisons(document)
        check_comparison_columns(document, records[1:], len(keys))


COMPARISON_KEYS = ["name", "baseline", "median_ratio", "p_value", "verdict"]
VERDICTS = {"faster", "slower", "no difference", "too few records"}


def check_comparisons(document):
    """Every name but the baseline, each with its figures in their types."""
    names = [row["name"] for row in document["measurements"]]
    baseline = document["baseline"]
    if (baseline not in names) if names else (baseline is not None):
        problems.append(f"baseline {baseline!r} for names {names}")
    compared = [c["name"] for c in document["comparisons"]]
    if compared != [n for n in names if n != baseline]:
        problems.append(f"compared {compared}, names {names}, baseline {baseline!r}")
    for c in document["comparisons"]:
        if list(c) != COMPARISON_KEYS or c["baseline"] != baseline:
            problems.append(f"comparison {c}")
        elif c["verdict"] not in VERDICTS or type(c["p_value"]) not in (int, Decimal) \
                or not 0 <= c["p_value"] <= 1 \
                or not (c["median_ratio"] is None or type(c["median_ratio"]) in (int, Decimal)):
            problems.append(f"comparison {c}")


def check_comparison_columns(document, records, at):
    """CSV's last two columns are JSON's comparison, empty for the baseline."""
    compared = {c["name"]: c for c in document["comparisons"]}
    for record in records:
        ratio, p = record[at:]
        c = compared.get(record[0])
        if c is None:
            if record[0] != document["baseline"] or (ratio, p) != ("", ""):
                problems.append(f"CSV row {record[0]} has comparison cells {ratio!r}, {p!r}")
        elif ((ratio == "" and c["median_ratio"] is not None)
              or (ratio != "" and Decimal(ratio) != c["median_ratio"])
              or Decimal(p) != c["p_value"]):
            problems.append(f"{record[0]}: CSV {ratio!r}, {p!r}, JSON {c}")


def check_demangled(document):
    """Each name is what c++filt, the demangler of `nm -C`, makes of it."""
    filt = shutil.which("c++filt")
    if filt is None or "symbols" not in document:
        return
    rows = document["symbols"]
    mangled = "".join(row["mangled"] + "\n" for row in rows)
    shown = subprocess.run([filt], input=mangled, capture_output=True, text=True,
                           check=True).stdout.splitlines()
    for row, name in zip(rows, shown):
        if row["demangled"] and row["name"] != name:
            problems.append(f"{row['mangled']}: shown as {row['name']!r}, nm -C has {name!r}")


def main():
    kind, table_path, json_path, csv_path = sys.argv[1:]
    with open(table_path, encoding="utf-8") as f:
        table = f.read()
    with open(json_path, encoding="utf-8") as f:
        # Numbers kept exact; NaN and the like are not JSON.
        document = json.load(f, parse_float=Decimal,
                             parse_constant=lambda c: problems.append(f"JSON has {c}"))
    with open(csv_path, "rb") as f:
        raw_csv = f.read()
    check(kind, table, document, raw_csv)
    if kind == "symbols":
        check_demangled(document)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
