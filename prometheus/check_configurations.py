#!/usr/bin/python3
"""Checks the configuration blocks of a Markdown page as they stand.

    check_configurations.py MODE PAGE SOURCE INSTALLED...

A block to check has, on the line right above its fence, a marker

    <!-- check: KIND -->
    <!-- check: KIND; same as PATH -->

KIND is one of "promtool config", "promtool rules", "amtool",
"systemd-analyze", "visudo", "cron" or "sh"; PATH, relative to the
checkout, is a file the block must equal byte for byte. SOURCE is the
directory of the files that pt-prometheus installs in
/usr/share/pt/prometheus, INSTALLED their names.

MODE "blocks" checks the markers and the blocks' text: every yaml, ini,
crontab and sudoers block carries a marker, every marker stands right
above a fence, every "same as" holds, and every Prometheus configuration
sets both intervals, names an Alertmanager and names only installed
rules. Any other MODE is a tool: "promtool", "amtool", "systemd-analyze",
"visudo", "cron" or "sh" checks the blocks of its kinds with it, in a
scratch directory where /usr/share/pt/prometheus holds copies of the
installed files. A missing tool exits 77, as CTest's skip.
"""
import os
import pathlib
import pwd
import re
import shutil
import subprocess
import sys
import tempfile

MARKER = re.compile(r"<!-- check: (?P<kind>[a-z-]+(?: [a-z]+)?)(?:; same as (?P<same>\S+))? -->$")
KINDS = {
    "promtool config": "promtool",
    "promtool rules": "promtool",
    "amtool": "amtool",
    "systemd-analyze": "systemd-analyze",
    "visudo": "visudo",
    "cron": "cron",
    "sh": "sh",
}
# Blocks of these languages are configurations: each must be checked.
CONFIGURATION_LANGUAGES = {"yaml", "yml", "ini", "crontab", "sudoers"}
INSTALLED_DIR = "/usr/share/pt/prometheus/"
# Where each tool is, in Debian, when PATH does not have it.
PACKAGES = {
    "promtool": "prometheus",
    "amtool": "prometheus-alertmanager",
    "systemd-analyze": "systemd",
    "visudo": "sudo",
    "sh": "dash",
}
PT_COMMANDS = ("fpbtrace", "fpetrace", "fpsample", "fpentersymbols", "fpshowsymbols",
               "fppurgesymbols", "fpshowperformance", "fppurgeperformance", "fpshowlog",
               "fpdestroy", "fpdestroyplog")


class Block:
    def __init__(self, line, language, marker, text):
        self.line = line          # the fence's line number, from 1
        self.language = language
        self.marker = marker      # the marker's match, or None
        self.text = text          # the lines between the fences, each ending in \n

    def where(self, page):
        return f"{page}:{self.line}"


def read_blocks(page):
    """The page's fenced blocks, and the problems of its markers."""
    lines = pathlib.Path(page).read_text(encoding="utf-8").splitlines()
    blocks, problems = [], []
    index = 0
    while index < len(lines):
        line = lines[index]
        marker = MARKER.match(line)
        if line.startswith("<!-- check") and not marker:
            problems.append(f"{page}:{index + 1}: a marker not understood: {line}")
        if marker:
            following = lines[index + 1] if index + 1 < len(lines) else ""
            if not following.startswith("```"):
                problems.append(f"{page}:{index + 1}: the marker is not right above a fence")
            if marker["kind"] not in KINDS:
                problems.append(f"{page}:{index + 1}: no check of kind {marker['kind']!r}")
        if line.startswith("```"):
            language = line[3:].strip()
            start = index
            index += 1
            body = []
            while index < len(lines) and not lines[index].startswith("```"):
                body.append(lines[index] + "\n")
                index += 1
            if index == len(lines):
                problems.append(f"{page}:{start + 1}: the block is never closed")
            previous = MARKER.match(lines[start - 1]) if start > 0 else None
            blocks.append(Block(start + 1, language, previous, "".join(body)))
        index += 1
    return blocks, problems


def promtool_config_problems(block, installed):
    """What a Prometheus configuration lacks to work as written."""
    problems = []
    text = block.text
    if not re.search(r"^global:\n(?:  .*\n)*?  scrape_interval: \S", text, re.M):
        problems.append("sets no global scrape_interval")
    if not re.search(r"^global:\n(?:  .*\n)*?  evaluation_interval: \S", text, re.M):
        problems.append("sets no global evaluation_interval")
    if not re.search(r"^alerting:\n  alertmanagers:\n", text, re.M):
        problems.append("has no alerting: block naming an Alertmanager")
    rules = re.search(r"^rule_files:\n((?:  - .*\n)+)", text, re.M)
    if not rules:
        problems.append("names no rule_files")
    else:
        for entry in re.findall(r"^  - (.*)$", rules[1], re.M):
            path = entry.strip().strip("\"'")
            if not path.startswith(INSTALLED_DIR) or path[len(INSTALLED_DIR):] not in installed:
                problems.append(f"names rules {path}, which pt-prometheus does not install")
    return problems


def check_blocks(page, root, blocks, installed):
    problems = []
    for block in blocks:
        where = block.where(page)
        if block.marker is None:
            if block.language in CONFIGURATION_LANGUAGES:
                problems.append(f"{where}: a {block.language} block without a check marker")
            continue
        same = block.marker["same"]
        if same:
            path = root / same
            if not path.is_file():
                problems.append(f"{where}: {same} is no file of the checkout")
            elif path.read_text(encoding="utf-8") != block.text:
                problems.append(f"{where}: the block is not {same} as it stands")
        if block.marker["kind"] == "promtool config":
            problems += [f"{where}: the configuration {p}" for p in
                         promtool_config_problems(block, installed)]
    return problems


def find_tool(name):
    path = os.environ.get("PATH", "") + ":/usr/sbin:/sbin:/usr/bin:/bin"
    return shutil.which(name, path=path)


def run(command, **options):
    return subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=120, **options)


def unit_root(scratch):
    """A root for systemd-analyze: the system's own units, nothing else."""
    root = scratch / "root"
    for units in ("/usr/lib/systemd/system", "/lib/systemd/system"):
        if os.path.isdir(units):
            shutil.copytree(units, root / "usr/lib/systemd/system", symlinks=True)
            break
    (root / "etc/systemd/system").mkdir(parents=True)
    return root


CRON_FIELD = [
    (0, 59, None), (0, 23, None), (1, 31, None),
    (1, 12, "jan feb mar apr may jun jul aug sep oct nov dec"),
    (0, 7, "sun mon tue wed thu fri sat"),
]


def cron_field_problem(field, low, high, names):
    for part in field.split(","):
        value, _, step = part.partition("/")
        if step and not step.isdigit():
            return f"step {step!r}"
        if value == "*":
            continue
        for end in value.split("-", 1):
            if names and end.lower() in names.split():
                continue
            if not end.isdigit() or not low <= int(end) <= high:
                return f"value {end!r} outside {low} to {high}"
    return None


def cron_problems(text):
    """The lines of an /etc/cron.d file, each as Debian's cron reads it."""
    problems, path = [], "/usr/bin:/bin"
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        assignment = re.match(r"([A-Za-z_][A-Za-z0-9_]*)\s*=\s*(.*)$", line)
        if assignment:
            if assignment[1] == "PATH":
                path = assignment[2]
            continue
        fields = line.split(None, 6)
        if fields and fields[0].startswith("@"):
            fields = [fields[0]] + line.split(None, 2)[1:]
            times, rest = [], fields[1:]
            if fields[0] not in ("@reboot", "@yearly", "@annually", "@monthly", "@weekly",
                                 "@daily", "@midnight", "@hourly"):
                problems.append(f"line {number}: no schedule {fields[0]}")
        else:
            times, rest = fields[:5], fields[5:]
            if len(times) < 5:
                problems.append(f"line {number}: neither NAME=value nor a job")
                continue
        for field, (low, high, names) in zip(times, CRON_FIELD):
            problem = cron_field_problem(field, low, high, names)
            if problem:
                problems.append(f"line {number}: {problem} in {field!r}")
        if len(rest) < 2:
            problems.append(f"line {number}: a job needs a user and a command")
            continue
        user, command = rest[0], rest[1]
        try:
            pwd.getpwnam(user)
        except KeyError:
            problems.append(f"line {number}: no user {user!r}")
        done = run(["sh", "-n", "-c", command])
        if done.returncode:
            problems.append(f"line {number}: sh -n: {done.stdout.strip()}")
        words = {word.lower() for word in re.findall(r"[A-Za-z]+", command)}
        if words & set(PT_COMMANDS) and "/usr/sbin" not in path.split(":"):
            problems.append(f"line {number}: the pt commands are in /usr/sbin, not in PATH={path}")
    return problems


def check_with(tool, page, blocks, installed_source, installed):
    chosen = [b for b in blocks if b.marker and KINDS.get(b.marker["kind"]) == tool]
    if not chosen:
        print(f"{page}: no block is marked for {tool}")
        return 1
    program = "sh" if tool == "cron" else tool
    found = find_tool(program)
    if not found:
        print(f"skipped: {program} is missing (Debian package {PACKAGES[program]})")
        return 77
    failures = 0
    with tempfile.TemporaryDirectory() as name:
        scratch = pathlib.Path(name)
        rules = scratch / INSTALLED_DIR.strip("/")
        rules.mkdir(parents=True)
        for file in installed:
            shutil.copyfile(installed_source / file, rules / file)
        root = unit_root(scratch) if tool == "systemd-analyze" else None
        for number, block in enumerate(chosen):
            text = block.text.replace(INSTALLED_DIR, str(rules) + "/")
            kind = block.marker["kind"]
            output, failed = "", False
            if tool == "systemd-analyze":
                unit = f"example-{number}.service"
                (root / "etc/systemd/system" / unit).write_text(text)
                # Any umask: a unit others may write is warned about.
                (root / "etc/systemd/system" / unit).chmod(0o644)
                # The commands the unit runs, as stand-ins that do nothing.
                for command in re.findall(r"^Exec[A-Za-z]*=[-@:+!]*(/\S+)", text, re.M):
                    stub = root / command.lstrip("/")
                    stub.parent.mkdir(parents=True, exist_ok=True)
                    stub.write_text("#!/bin/sh\n")
                    stub.chmod(0o755)
                done = run([found, "verify", f"--root={root}", f"/etc/systemd/system/{unit}"])
                # A key it does not know is only a warning: any word fails.
                output, failed = done.stdout, bool(done.returncode or done.stdout.strip())
            elif tool == "cron":
                problems = cron_problems(text)
                output, failed = "\n".join(problems), bool(problems)
            else:
                path = scratch / f"block-{number}"
                path.write_text(text)
                path.chmod(0o440)
                command = {
                    "promtool config": [found, "check", "config", str(path)],
                    "promtool rules": [found, "check", "rules", str(path)],
                    "amtool": [found, "check-config", str(path)],
                    "visudo": [found, "-c", "-f", str(path)],
                    "sh": [found, "-n", str(path)],
                }[kind]
                done = run(command, cwd=scratch)
                output, failed = done.stdout, done.returncode != 0
            print(f"{block.where(page)}: {kind}: {'FAILED' if failed else 'ok'}")
            if failed:
                failures += 1
                print(output.rstrip())
    return 1 if failures else 0


def main():
    mode, page, source, installed = sys.argv[1], sys.argv[2], pathlib.Path(sys.argv[3]), sys.argv[4:]
    root = pathlib.Path(__file__).resolve().parent.parent
    blocks, problems = read_blocks(page)
    if mode == "blocks":
        problems += check_blocks(page, root, blocks, installed)
        if not any(b.marker for b in blocks):
            problems.append(f"{page}: no block is marked for a check")
        for problem in problems:
            print(problem)
        return 1 if problems else 0
    if problems:
        for problem in problems:
            print(problem)
        return 1
    return check_with(mode, page, blocks, source, installed)


if __name__ == "__main__":
    sys.exit(main())
