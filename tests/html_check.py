"""Checks a show's PT_FORMAT=html page, as a strict parser and a real
browser read it.

    html_check.py parse PAGE JSON STATE_DIR
    html_check.py browse PAGE JSON [--log] [--before BEFORE_JSON]

parse: html5lib in strict mode must read the page with no error; it
holds no script, nothing that fetches or links; its heading names this
host and STATE_DIR (and the JSON's record count); and its tables carry
the JSON's lists: the measurements in ms, the comparison in the
terminal's words, any other list cell for cell.

browse: headless Chromium, driven through its DevTools pipe, loads the
page at 1280 and 500 px. Nothing but the file is requested and nothing
is logged as an error; every text of the JSON is rendered; each median
mark and each shift's mark lies within 1 px of where its figure falls
on the axis its ticks draw (logarithmic with --log); a slower name's
median lies right of its baseline's; nothing scrolls sideways at 500
px; the screenshot is not blank; the dark scheme changes the colours.
BEFORE_JSON is the baseline directory's own JSON, for its strips.

Prints what is wrong and exits 1; exits 77, saying why, where html5lib
or Chromium is missing.
"""
import base64
import json
import math
import os
import re
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time
import zlib

from decimal import Decimal, InvalidOperation


def same(cell, value):
    """Whether a shown cell is the JSON's value: numbers equal as decimals,
    null an empty cell or "-", control characters spelled out as \\xHH."""
    if value is None:
        return cell in ("", "-")
    if type(value) is bool:
        return cell == ("true" if value else "false")
    if type(value) in (int, Decimal):
        try:
            return Decimal(cell) == value
        except InvalidOperation:
            return False
    return cell == "".join(f"\\x{ord(c):02x}" if ord(c) < 32 or ord(c) == 127 else c
                           for c in value)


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

FETCHING = {"script", "link", "iframe", "img", "object", "embed", "base", "a", "form",
            "audio", "video", "source", "picture", "use", "image", "frame"}
FETCHING_ATTRIBUTES = {"src", "href", "action", "srcset", "data", "poster", "formaction",
                       "xlink:href", "background"}
MEASURED = {"name": "name", "label": "label", "count": "count", "median": "median_seconds",
            "mean": "mean_seconds", "σ": "stddev_seconds", "min": "min_seconds",
            "p95": "p95_seconds", "p99": "p99_seconds", "max": "max_seconds",
            "total": "total_seconds"}
VERDICTS = {"no difference": "no difference proven at 95%"}


def load_json(path):
    # Bytes that are not UTF-8 come back as lone surrogates, spelled below.
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        return json.load(f)


def spelled(text):
    """Text as the page must show it: what HTML cannot carry as \\xHH."""
    out = []
    for c in text:
        o = ord(c)
        if 0xdc80 <= o <= 0xdcff:
            out.append(f"\\x{o - 0xdc00:02x}")
        elif o < 0x20 or o == 0x7f or 0x80 <= o <= 0x9f or 0xfdd0 <= o <= 0xfdef \
                or (o & 0xfffe) == 0xfffe:
            out.append("".join(f"\\x{b:02x}" for b in c.encode("utf-8")))
        else:
            out.append(c)
    return "".join(out)


def labelled(row):
    return row["name"] + (f" ({row['label']})" if row.get("label") else "")


def words(text):
    return " ".join(text.split())


# --- parse -----------------------------------------------------------------

def parse(page, document, state):
    try:
        import html5lib
    except ImportError:
        print("html5lib (Debian package python3-html5lib) is not installed")
        sys.exit(77)
    with open(page, "rb") as f:
        raw = f.read()
    parser = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False)
    try:
        tree = parser.parse(raw)
    except html5lib.html5parser.ParseError as error:
        return [f"html5lib: {error}"]
    problems = [f"html5lib: {e}" for e in parser.errors]
    for element in tree.iter():
        tag = element.tag.split("}")[-1] if isinstance(element.tag, str) else ""
        if tag in FETCHING:
            problems.append(f"a <{tag}> element")
        for name in element.attrib:
            if name in FETCHING_ATTRIBUTES or name.startswith("on"):
                problems.append(f"<{tag}> has the attribute {name}")
        if tag == "style" and re.search(r"url\(|@import", element.text or ""):
            problems.append("the style fetches")
    facts = {words("".join(dt.itertext())): words("".join(dd.itertext()))
             for dl in tree.iter("dl") for dt, dd in zip(dl.iter("dt"), dl.iter("dd"))}
    wanted = {"Host": socket.gethostname(), "State directory": spelled(state)}
    if "measurements" in document:
        wanted["Records"] = str(sum(row["count"] for row in document["measurements"]))
    for term, value in wanted.items():
        if facts.get(term) != words(value):
            problems.append(f"the heading's {term} is {facts.get(term)!r}, not {value!r}")
    tables = [[[words("".join(cell.itertext())) for cell in row if cell.tag in ("td", "th")]
               for row in table.iter("tr")] for table in tree.iter("table")]
    lists = [(key, value) for key, value in document.items() if isinstance(value, list)]
    if "measurements" in document:
        problems += check_performance(tables, document)
    else:
        problems += compare(tables, [rows for _, rows in lists])
    return problems


def close(cell, seconds, digits):
    """A cell in ms (or a ratio) equal to `seconds` in s to its last digit."""
    try:
        return abs(float(cell) - seconds) <= 10 ** -digits * 1.0001
    except ValueError:
        return False


def check_performance(tables, document):
    problems = []
    rows = document["measurements"]
    expected = (1 if rows else 0) + (1 if document.get("comparisons") else 0)
    if len(tables) != expected:
        return [f"{len(tables)} tables for {expected}"]
    if rows:
        header, body = tables[0][0], tables[0][1:]
        if sorted(header) != sorted(MEASURED):
            problems.append(f"measurements header {header}")
        if len(body) != len(rows):
            problems.append(f"{len(body)} measurement rows for {len(rows)}")
        for cells, row in zip(body, rows):
            for title, cell in zip(header, cells):
                key = MEASURED.get(title)
                value = row.get(key)
                if key in ("name", "label"):
                    good = cell == spelled(value or "")
                elif key == "count":
                    good = cell == str(value)
                else:
                    good = close(cell, value * 1000, 3)
                if not good:
                    problems.append(f"{row['name']} {title}: cell {cell!r}, JSON {value!r}")
    compared = document.get("comparisons") or []
    if compared:
        names = {row["name"]: labelled(row) for row in rows}
        header, body = tables[-1][0], tables[-1][1:]
        if len(body) != len(compared):
            problems.append(f"{len(body)} comparison rows for {len(compared)}")
        for cells, c in zip(body, compared):
            shown = dict(zip(header, cells))
            name = names.get(c["name"], c["name"])
            verdict = VERDICTS.get(c["verdict"], c["verdict"])
            if shown.get("name") != spelled(name) or shown.get("verdict") != verdict:
                problems.append(f"comparison {cells} for {name}: {verdict}")
            ratio = shown.get("median ratio", "")
            if c["median_ratio"] is None and ratio != "-" \
                    or c["median_ratio"] is not None and not close(ratio, c["median_ratio"], 2):
                problems.append(f"{name} ratio {ratio!r}, JSON {c['median_ratio']}")
            figures = re.findall(r"[-+]?\d+\.\d+", shown.get("shift [95% interval]", ""))
            wanted = [c[k] for k in ("shift_seconds", "shift_low_seconds", "shift_high_seconds")
                      if c[k] is not None]
            if len(figures) != len(wanted) or not all(
                    close(f, w * 1000, 3) for f, w in zip(figures, wanted)):
                problems.append(f"{name} shift {figures}, JSON {wanted}")
    return problems


# --- browse ----------------------------------------------------------------

CHROMIUM = "/usr/bin/chromium"


class Browser:
    """Chromium over --remote-debugging-pipe: JSON messages ended by NUL."""

    def __init__(self, profile):
        to_browser, self.sending = os.pipe()
        self.receiving, from_browser = os.pipe()

        def wire():
            # Out of the way first, so that neither dup2 undoes the other.
            a, b = os.dup(to_browser), os.dup(from_browser)
            os.dup2(a, 3)
            os.dup2(b, 4)

        self.process = subprocess.Popen(
            [CHROMIUM, "--headless", "--no-sandbox", "--disable-gpu", "--remote-debugging-pipe",
             f"--user-data-dir={profile}", "--no-first-run", "--no-default-browser-check",
             "--disable-extensions", "--disable-background-networking", "--disable-sync",
             "--disable-component-update", "--hide-scrollbars", "about:blank"],
            # Its caches, settings and sockets in the profile too, not in the
            # user's home or /tmp.
            env=dict(os.environ, HOME=profile, XDG_CONFIG_HOME=profile, XDG_CACHE_HOME=profile,
                     TMPDIR=profile),
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            preexec_fn=wire, close_fds=False, start_new_session=True)
        os.close(to_browser)
        os.close(from_browser)
        self.buffer = b""
        self.next_id = 0
        self.events = []
        self.session = None

    def close(self):
        # Asked to close, then its group ended: its helpers may outlive it
        # and write on into the profile.
        try:
            self.call("Browser.close", session=False)
            self.process.wait(10)
        except (OSError, EOFError, TimeoutError, RuntimeError, subprocess.TimeoutExpired):
            pass
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.process.wait()
        os.close(self.sending)
        os.close(self.receiving)

    def _message(self, deadline):
        while b"\0" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([self.receiving], [], [], left)[0]:
                raise TimeoutError("Chromium did not answer")
            chunk = os.read(self.receiving, 1 << 16)
            if not chunk:
                raise EOFError("Chromium closed its pipe")
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, session=True, **params):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session and self.session:
            message["sessionId"] = self.session
        os.write(self.sending, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + 60
        while True:
            answer = self._message(deadline)
            if answer.get("id") == self.next_id:
                if "error" in answer:
                    raise RuntimeError(f"{method}: {answer['error']}")
                return answer.get("result", {})
            self.events.append(answer)

    def wait_for(self, method):
        deadline = time.monotonic() + 60
        for i, event in enumerate(self.events):
            if event.get("method") == method:
                return self.events.pop(i)
        while True:
            event = self._message(deadline)
            self.events.append(event)
            if event.get("method") == method:
                return self.events.pop()


MEASURE = r"""JSON.stringify((() => {
  const centre = e => { const r = e.getBoundingClientRect(); return r.left + r.width / 2; };
  const inside = (e, box) => { const r = e.getBoundingClientRect();
    return r.left >= box.left - 0.5 && r.right <= box.right + 0.5; };
  const svgs = [...document.querySelectorAll('svg')].map(svg => ({
    kind: svg.getAttribute('class'),
    cut: [...svg.querySelectorAll('text')].filter(t => !inside(t, svg.getBoundingClientRect()))
      .map(t => t.textContent),
    ticks: [...svg.querySelectorAll('.tick')].map(t => ({
      x: centre(t.querySelector('line')), label: t.querySelector('text').textContent})),
    strips: [...svg.querySelectorAll('.strip')].map(g => ({
      name: g.querySelector('.name').textContent, before: g.classList.contains('before'),
      median: centre(g.querySelector('.median')),
      medianTitle: g.querySelector('.median title').textContent,
      marks: [...g.children].filter(m => m.tagName !== 'text').length,
      titled: [...g.children].filter(m => m.tagName !== 'text' && m.querySelector('title')).length})),
    shifts: [...svg.querySelectorAll('.shift')].map(g => ({
      name: g.querySelector('.name').textContent,
      estimate: g.querySelector('.estimate') ? centre(g.querySelector('.estimate')) : null}))}));
  const root = document.documentElement;
  return {svgs, scripts: document.getElementsByTagName('script').length,
          text: document.body.innerText, scrollWidth: root.scrollWidth,
          clientWidth: root.clientWidth, background: getComputedStyle(document.body).backgroundColor};
})())"""


def pixels(png):
    """The RGB(A) rows of an 8-bit truecolour PNG, unfiltered."""
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    at, data, header = 8, b"", None
    while at < len(png):
        length = int.from_bytes(png[at:at + 4], "big")
        kind, body = png[at + 4:at + 8], png[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = body
        elif kind == b"IDAT":
            data += body
        at += 12 + length
    width, height = int.from_bytes(header[:4], "big"), int.from_bytes(header[4:8], "big")
    depth, colour = header[8], header[9]
    assert depth == 8 and colour in (2, 6), "8-bit RGB or RGBA"
    step = 3 if colour == 2 else 4
    raw, stride, rows, prior = zlib.decompress(data), width * step, [], bytearray(width * step)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - step] if i >= step else 0
            up, corner = prior[i], prior[i - step] if i >= step else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(bytes(line))
        prior = line
    return [[row[i:i + 3] for i in range(0, stride, step)] for row in rows]


def fit(ticks, log):
    """x = a + b·v (v in log10 on a log axis) through the ticks, by least squares."""
    points = []
    for tick in ticks:
        value = float(tick["label"].split()[0])
        if log and value <= 0:
            return None
        points.append((math.log10(value) if log else value, tick["x"]))
    if len(points) < 3:
        return None
    n = len(points)
    mv, mx = sum(v for v, _ in points) / n, sum(x for _, x in points) / n
    spread = sum((v - mv) ** 2 for v, _ in points)
    b = sum((v - mv) * (x - mx) for v, x in points) / spread
    a = mx - b * mv
    return a, b, max(abs(a + b * v - x) for v, x in points)


def check_rendering(state, document, before, log, width):
    problems = []
    at = f"at {width}"
    if state["scripts"]:
        problems.append(f"{at}: {state['scripts']} script elements")
    if state["scrollWidth"] > state["clientWidth"]:
        problems.append(f"{at}: the page scrolls sideways, {state['scrollWidth']} px in "
                        f"{state['clientWidth']}")
    text = words(state["text"])
    for key, rows in document.items():
        for row in rows if isinstance(rows, list) else [{key: rows}]:
            for value in row.values():
                if isinstance(value, str) and words(spelled(value)) not in text:
                    problems.append(f"{at}: {spelled(value)!r} is not shown")
    for c in document.get("comparisons") or []:
        if VERDICTS.get(c["verdict"], c["verdict"]) not in text:
            problems.append(f"{at}: the verdict of {c['name']} is not shown")
    svgs = {svg["kind"]: svg for svg in state["svgs"]}
    for svg in state["svgs"]:
        if svg["cut"]:
            problems.append(f"{at}: {svg['kind']} cuts off {svg['cut']}")
    rows = document.get("measurements")
    if rows is None:
        return problems
    medians = {labelled(r): r["median_seconds"] * 1e3 for r in rows}
    for r in (before or {}).get("measurements", []):
        medians[labelled(r) + " (before)"] = r["median_seconds"] * 1e3
    boxes = svgs.get("boxes")
    if rows and not boxes:
        return problems + [f"{at}: no box plots"]
    if boxes:
        problems += check_axis(boxes, log, at)
        strips = {s["name"]: s for s in boxes["strips"]}
        if sorted(strips) != sorted(spelled(n) for n in medians):
            problems.append(f"{at}: strips {sorted(strips)}, names {sorted(medians)}")
        axis = fit(boxes["ticks"], log)
        for name, ms in medians.items():
            strip = strips.get(spelled(name))
            if strip is None or axis is None:
                continue
            want = axis[0] + axis[1] * (math.log10(ms) if log else ms)
            if abs(strip["median"] - want) > 1:
                problems.append(f"{at}: {name}'s median mark at x {strip['median']:.2f}, its "
                                f"{ms:.3f} ms at {want:.2f} on the axis")
            figure = re.search(r"median (\S+) ms$", strip["medianTitle"])
            if not figure or not close(figure.group(1), ms, 3):
                problems.append(f"{at}: {name}'s median titled {strip['medianTitle']!r}, "
                                f"not {ms:.3f} ms")
            if strip["marks"] < 5 or strip["titled"] != strip["marks"]:
                problems.append(f"{at}: {name} has {strip['marks']} marks, "
                                f"{strip['titled']} with a title")
        names = {r["name"]: labelled(r) for r in rows}
        for c in document.get("comparisons") or []:
            if c["verdict"] != "slower":
                continue
            mine = strips.get(spelled(names[c["name"]]))
            theirs = strips.get(spelled(names[c["name"]] + " (before)")
                                if c["baseline_directory"] else spelled(names[c["baseline"]]))
            if not mine or not theirs or mine["median"] <= theirs["median"]:
                problems.append(f"{at}: slower {c['name']} is not right of its baseline")
    shifts = svgs.get("shifts")
    compared = document.get("comparisons") or []
    if compared and not shifts:
        problems.append(f"{at}: no picture of the shifts")
    if shifts:
        problems += check_axis(shifts, False, at)
        axis = fit(shifts["ticks"], False)
        drawn = {s["name"]: s for s in shifts["shifts"]}
        names = {r["name"]: labelled(r) for r in rows}
        for c in compared:
            name = spelled(names.get(c["name"], c["name"]))
            mark = drawn.get(name)
            if mark is None:
                problems.append(f"{at}: {name} has no shift drawn")
                continue
            if c["shift_seconds"] is None:
                if mark["estimate"] is not None:
                    problems.append(f"{at}: {name} has a shift drawn without one")
                continue
            want = axis[0] + axis[1] * c["shift_seconds"] * 1e3 if axis else None
            if want is None or mark["estimate"] is None or abs(mark["estimate"] - want) > 1:
                problems.append(f"{at}: {name}'s shift drawn at {mark['estimate']}, "
                                f"its value at {want}")
    return problems


def check_axis(svg, log, at):
    axis = fit(svg["ticks"], log)
    if axis is None:
        return [f"{at}: {svg['kind']} has fewer than three ticks: {svg['ticks']}"]
    if axis[2] > 1:
        return [f"{at}: {svg['kind']}'s ticks stray {axis[2]:.2f} px from one "
                f"{'logarithmic' if log else 'linear'} scale: {svg['ticks']}"]
    if not svg["ticks"][-1]["label"].endswith(" ms"):
        return [f"{at}: {svg['kind']}'s axis does not say ms"]
    return []


def browse(page, document, before, log):
    if not os.access(CHROMIUM, os.X_OK):
        print("Chromium (Debian package chromium) is not installed")
        sys.exit(77)
    url = "file://" + os.path.abspath(page)
    problems = []
    with tempfile.TemporaryDirectory(ignore_cleanup_errors=True) as profile:
        browser = Browser(profile)
        try:
            target = browser.call("Target.createTarget", url="about:blank")["targetId"]
            browser.session = browser.call("Target.attachToTarget", targetId=target,
                                           flatten=True)["sessionId"]
            for domain in ("Page", "Runtime", "Log", "Network"):
                browser.call(f"{domain}.enable")
            backgrounds = set()
            for width, scheme in ((1280, "light"), (500, "light"), (500, "dark")):
                browser.call("Emulation.setDeviceMetricsOverride", width=width, height=900,
                             deviceScaleFactor=1, mobile=False)
                browser.call("Emulation.setEmulatedMedia",
                             features=[{"name": "prefers-color-scheme", "value": scheme}])
                browser.events.clear()
                browser.call("Page.navigate", url=url)
                browser.wait_for("Page.loadEventFired")
                state = json.loads(browser.call("Runtime.evaluate", expression=MEASURE,
                                                returnByValue=True)["result"]["value"])
                backgrounds.add(state["background"])
                problems += check_rendering(state, document, before, log, f"{width} px, {scheme}")
                shot = base64.b64decode(browser.call("Page.captureScreenshot",
                                                     format="png")["data"])
                image = pixels(shot)
                ground = image[0][0]
                inked = sum(p != ground for row in image for p in row)
                if inked < len(image) * len(image[0]) // 500:
                    problems.append(f"at {width} px, {scheme}: the screenshot is blank")
                for event in browser.events:
                    method, params = event.get("method"), event.get("params", {})
                    if method == "Network.requestWillBeSent" and params["request"]["url"] != url:
                        problems.append(f"a request for {params['request']['url']}")
                    if method == "Runtime.exceptionThrown" \
                            or method == "Runtime.consoleAPICalled" and params["type"] == "error" \
                            or method == "Log.entryAdded" and params["entry"]["level"] == "error":
                        problems.append(f"a console error: {json.dumps(params)[:300]}")
            if len(backgrounds) < 2:
                problems.append(f"the dark scheme has the light one's background {backgrounds}")
        finally:
            browser.close()
    return problems


def main():
    mode, page, document = sys.argv[1], sys.argv[2], load_json(sys.argv[3])
    rest = sys.argv[4:]
    if mode == "parse":
        problems = parse(page, document, rest[0])
    else:
        before = load_json(rest[rest.index("--before") + 1]) if "--before" in rest else None
        problems = browse(page, document, before, "--log" in rest)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
