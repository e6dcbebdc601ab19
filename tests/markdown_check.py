"""Checks a show's PT_FORMAT=markdown output as a Markdown parser from
the distribution renders it.

    markdown_check.py symbols|log MARKDOWN JSON
    markdown_check.py performance MARKDOWN JSON TABLE [options]

The Markdown is rendered by cmark-gfm with its table and strikethrough
extensions, the GitHub-flavoured parser that Debian ships, and every cell and line must
read back as the text it stands for.

symbols and log: the JSON document's list comes out as one table, its
header the list's keys, a row for each object, each cell its value.

performance: the figures of TABLE (the piped table of the same records)
and the comparison of JSON, as a terminal words them: a table of the
measurements, then, where anything is compared, the line that names the
baseline and a table of the comparison. Options:
    --baseline VALUE     the PT_BASELINE the show was given
    --before TABLE       the piped table of the baseline directory
    --labels NAME=LABEL,...  the labels, by full name

Text from outside reads back with its control characters and the bytes
that are not UTF-8 spelled out as \\xHH. Prints what differs and exits 1;
exits 77 when cmark-gfm is not installed.
"""
import argparse
import json
import os
import shutil
import subprocess
import sys
from decimal import Decimal, ROUND_HALF_UP
from html.parser import HTMLParser


def render(text):
    cmark = shutil.which("cmark-gfm")
    if not cmark:
        sys.exit(77)
    # GitHub's strikethrough too, which a cell may meet.
    return subprocess.run([cmark, "-e", "table", "-e", "strikethrough"], input=text, capture_output=True,
                          check=True).stdout.decode("utf-8")


class Blocks(HTMLParser):
    """The document's top-level tables (lists of rows of cells) and
    paragraphs (their text), in order, with the cells' alignments."""

    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.blocks, self.text, self.depth = [], None, 0

    def handle_starttag(self, tag, attrs):
        if tag == "table":
            self.blocks.append(("table", [], []))
        elif tag == "tr":
            self.blocks[-1][1].append([])
            self.blocks[-1][2].append([])
        elif tag in ("td", "th"):
            self.text = ""
            self.blocks[-1][2][-1].append(dict(attrs).get("align"))
        elif tag == "p" and self.text is None:
            self.blocks.append(("p", None, None))
            self.text = ""
        elif self.text is not None:
            # Any markup inside a cell or a line is text misread.
            self.text += f"<{tag}>"

    def handle_endtag(self, tag):
        if tag in ("td", "th"):
            self.blocks[-1][1][-1].append(self.text)
            self.text = None
        elif tag == "p" and self.blocks and self.blocks[-1][0] == "p" and self.text is not None:
            self.blocks[-1] = ("p", self.text, None)
            self.text = None
        elif self.text is not None:
            self.text += f"</{tag}>"

    def handle_data(self, data):
        if self.text is not None:
            self.text += data


def shown(value):
    """Text from outside as it must read back: bytes that are not UTF-8,
    and control characters (C1 included), as \\xHH."""
    if isinstance(value, str):
        value = os.fsencode(value)
    text = value.decode("utf-8", errors="backslashreplace")
    return "".join("".join(f"\\x{b:02x}" for b in c.encode()) if ord(c) < 32 or 127 <= ord(c) < 160
                   else c for c in text)


problems = []


def expect_table(block, header, rows, numbers, what):
    if block is None or block[0] != "table":
        problems.append(f"{what}: no table where one belongs, but {block!r}")
        return
    _, cells, aligns = block
    if cells[:1] != [header]:
        problems.append(f"{what}: header {cells[:1]}, expected {header}")
    body = cells[1:]
    if len(body) != len(rows):
        problems.append(f"{what}: {len(body)} rows for {len(rows)}")
    for got, want in zip(body, rows):
        if got != want:
            problems.append(f"{what}: row {got}, expected {want}")
    for row in aligns:
        expected = ["right" if number else None for number in numbers]
        if row != expected:
            problems.append(f"{what}: alignments {row}, expected {expected}")
            break


def check_list(kind, blocks, document):
    rows = document[{"symbols": "symbols", "log": "log"}[kind]]
    keys = list(rows[0]) if rows else (["address", "size", "name", "mangled", "demangled"]
                                       if kind == "symbols" else
                                       ["time", "operation", "argument", "outcome"])
    if len(blocks) != 1:
        problems.append(f"{len(blocks)} blocks, expected one table")
    numbers = [key in ("size", "demangled") for key in keys]

    def cell(value):
        if type(value) is bool:
            return "true" if value else "false"
        return str(value) if type(value) is int else shown(value)

    expect_table(blocks[0] if blocks else None, keys,
                 [[cell(row[key]) for key in keys] for row in rows], numbers, kind)


def table_rows(text):
    """The piped table's rows by name: count, mean, stddev, min, median,
    p95, p99, max, total."""
    lines = text.splitlines()
    if not lines or lines[0].startswith("No "):
        return {}
    return {line.split()[0]: line.split()[1:] for line in lines[1:]}


def ms(seconds, signed):
    """A JSON duration in seconds as a terminal prints it: milliseconds
    with three decimals, rounded halves up from the nanosecond."""
    magnitude = abs(seconds * 1000).quantize(Decimal("0.001"), rounding=ROUND_HALF_UP)
    sign = ("-" if seconds < 0 else "+") if signed else ""
    return f"{sign}{magnitude}"


def shift_cell(c):
    if c["shift_seconds"] is None:
        return "-"
    cell = ms(c["shift_seconds"], True) + " ms"
    if c["shift_low_seconds"] is not None:
        cell += f" [{ms(c['shift_low_seconds'], True)}, {ms(c['shift_high_seconds'], True)}]"
    return cell


def p_cell(p):
    if p is None:
        return "-"
    return "<0.0001" if p < Decimal("0.0001") else str(Decimal(p).quantize(Decimal("0.0001")))


WORDS = {"no difference": "no difference proven at 95%"}
MEASUREMENT_HEADER = ["name", "count", "median [ms]", "mean ± σ [ms]", "p95 [ms]", "min [ms]",
                      "max [ms]"]
COMPARISON_HEADER = ["name", "baseline median [ms]", "median [ms]", "shift", "p", "verdict"]


def check_performance(blocks, document, table, options):
    now = table_rows(table)
    labels = dict(entry.split("=", 1) for entry in options.labels.split(",") if entry)

    def named(name):
        return f"{name} ({labels[name]})" if name in labels else name

    for row in document["measurements"]:
        if row["label"] != labels.get(row["name"]):
            problems.append(f"{row['name']}: JSON's label {row['label']!r}, given {labels}")
    if not document["measurements"]:
        if [b[:2] for b in blocks] != [("p", "No measurements recorded.")]:
            problems.append(f"with no records: {blocks}")
        return
    rows = [[named(name), cells[0], cells[4], f"{cells[1]} ± {cells[2]}", cells[5], cells[3],
             cells[7]] for name, cells in now.items()]
    expect_table(blocks[0] if blocks else None, MEASUREMENT_HEADER, rows,
                 [False] + [True] * 6, "measurements")
    comparisons = document["comparisons"]
    if not comparisons:
        if len(blocks) != 1:
            problems.append(f"nothing compared, yet {blocks[1:]}")
        return
    directory = options.baseline is not None and b"/" in os.fsencode(options.baseline)
    if directory:
        line = "Baseline: the same names in " + shown(options.baseline)
        before = table_rows(open(options.before, encoding="utf-8").read())
    else:
        base = document["baseline"]
        asked = options.baseline == base
        line = f"Baseline: {named(base)}, {'from PT_BASELINE' if asked else 'the lowest median'}"
        before = {name: now[base] for name in now}
    if len(blocks) != 3 or blocks[1][0] != "p" or blocks[1][1] != line:
        problems.append(f"the baseline's line: {blocks[1:2]}, expected {line!r}")
    rows = [[named(c["name"]), before[c["name"]][4] if c["name"] in before else "-",
             now[c["name"]][4] if c["name"] in now else "-", shift_cell(c), p_cell(c["p_value"]),
             WORDS.get(c["verdict"], c["verdict"])] for c in comparisons]
    expect_table(blocks[2] if len(blocks) > 2 else None, COMPARISON_HEADER, rows,
                 [False, True, True, True, True, False], "comparison")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("kind", choices=["performance", "symbols", "log"])
    parser.add_argument("markdown")
    parser.add_argument("json")
    parser.add_argument("table", nargs="?")
    parser.add_argument("--baseline")
    parser.add_argument("--before")
    parser.add_argument("--labels", default="")
    options = parser.parse_args()
    with open(options.markdown, "rb") as f:
        text = f.read()
    with open(options.json, encoding="utf-8", errors="surrogateescape") as f:
        document = json.load(f, parse_float=Decimal)
    try:
        text.decode("utf-8")
    except UnicodeDecodeError as error:
        problems.append(f"the Markdown is not UTF-8: {error}")
    parsed = Blocks()
    parsed.feed(render(text))
    if options.kind == "performance":
        with open(options.table, encoding="utf-8") as f:
            check_performance(parsed.blocks, document, f.read(), options)
    else:
        check_list(options.kind, parsed.blocks, document)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
