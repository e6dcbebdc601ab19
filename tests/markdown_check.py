"""Checks a show's PT_FORMAT=markdown output against its JSON, as a
Markdown parser from the distribution renders it.

    markdown_check.py MARKDOWN JSON

The Markdown is rendered by cmark-gfm with its table extension, the
GitHub-flavoured parser that Debian ships. Each of the
JSON document's lists must come out as one HTML table, in order: its
header the list's keys, a row for each object, and each cell its value
(numbers equal as decimals, null an empty cell or "-", control
characters spelled out as \\xHH). Prints what
differs and exits 1; exits 77 when cmark-gfm is not installed.
"""
import json
import shutil
import subprocess
import sys
from decimal import Decimal, InvalidOperation
from html.parser import HTMLParser


def render(text):
    cmark = shutil.which("cmark-gfm")
    if not cmark:
        sys.exit(77)
    return subprocess.run([cmark, "-e", "table"], input=text, capture_output=True,
                          text=True, check=True).stdout


class Tables(HTMLParser):
    def __init__(self):
        super().__init__()
        self.tables, self.cell = [], None

    def handle_starttag(self, tag, attrs):
        if tag == "table":
            self.tables.append([])
        elif tag == "tr":
            self.tables[-1].append([])
        elif tag in ("td", "th"):
            self.cell = ""

    def handle_endtag(self, tag):
        if tag in ("td", "th"):
            self.tables[-1][-1].append(self.cell.strip())
            self.cell = None

    def handle_data(self, data):
        if self.cell is not None:
            self.cell += data


def same(cell, value):
    if value is None:
        return cell in ("", "-")
    if type(value) is bool:
        return cell == ("true" if value else "false")
    if type(value) in (int, Decimal):
        try:
            return Decimal(cell) == value
        except InvalidOperation:
            return False
    # Control characters are spelled out, as in messages.
    return cell == "".join(f"\\x{ord(c):02x}" if ord(c) < 32 or ord(c) == 127 else c
                           for c in value)


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        text = f.read()
    with open(sys.argv[2], encoding="utf-8") as f:
        document = json.load(f, parse_float=Decimal)
    tables = Tables()
    tables.feed(render(text))
    lists = [value for value in document.values() if isinstance(value, list)]
    problems = compare(tables.tables, lists)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


def compare(tables, lists):
    """What differs between tables of cells and the JSON's lists."""
    problems = []
    if len(tables) != len(lists):
        problems.append(f"{len(tables)} tables for {len(lists)} lists")
    for table, rows in zip(tables, lists):
        header, body = table[0], table[1:]
        keys = list(rows[0]) if rows else header
        if header != keys:
            problems.append(f"header {header}, keys {keys}")
        if len(body) != len(rows):
            problems.append(f"{len(body)} rows for {len(rows)} objects")
        for cells, row in zip(body, rows):
            for cell, key in zip(cells, keys):
                if not same(cell, row[key]):
                    problems.append(f"{key}: cell {cell!r}, JSON {row[key]!r}")
            if len(cells) != len(keys):
                problems.append(f"row {cells} for {keys}")
    return problems


if __name__ == "__main__":
    sys.exit(main())
