#!/usr/bin/python3
"""Runs the before-and-after examples of Markdown pages, as written.

    run_examples.py BINDIR PAGE...

An example is a ```sh block with, on the line right above its fence,

    <!-- example: before-after -->

Each page given must hold at least one. Each example runs with `sh -e`
in a scratch directory of its own, with BINDIR (the build tree's pt and
its command links) first in PATH and no PT_* setting from outside. It
names its state directories itself, relative to that directory, as
PT_STATE_DIR=before or ./before, never an absolute path, so that nothing
outside the scratch directory is written: a command that runs without
the example's own PT_STATE_DIR records into a guard directory, which
fails the example. It passes when it exits 0, prints no libpt: line and
its output names a verdict of the comparison.
"""
import os
import pathlib
import re
import subprocess
import sys
import tempfile

MARKER = "<!-- example: before-after -->"
# "95%" ends in no word character, so no \b after it.
VERDICT = re.compile(r"\b(slower|faster|too few records)\b|\bno difference proven at 95%")
# A setting that names a directory, with the value given.
DIRECTORY_SETTING = re.compile(r"\b(PT_STATE_DIR|PT_BASELINE|PT_TEXTFILE_DIR)=(\S*)")


def examples(page):
    lines = pathlib.Path(page).read_text(encoding="utf-8").splitlines()
    found = []
    for index, line in enumerate(lines):
        if line.strip() != MARKER:
            continue
        fence = lines[index + 1] if index + 1 < len(lines) else ""
        if fence.strip() != "```sh":
            found.append((index + 1, None))
            continue
        body = []
        for following in lines[index + 2:]:
            if following.startswith("```"):
                break
            body.append(following + "\n")
        found.append((index + 2, "".join(body)))
    return found


def problems_of_text(text):
    problems = []
    if "PT_STATE_DIR=" not in text:
        problems.append("names no PT_STATE_DIR of its own")
    for name, value in DIRECTORY_SETTING.findall(text):
        value = value.strip("\"'")
        # $PWD/... is the working directory's own, spelt absolute.
        for pwd in ("$PWD/", "${PWD}/"):
            if value.startswith(pwd):
                value = value[len(pwd):]
        if value.startswith(("/", "~", "$")) or value.split("/")[0] == "..":
            problems.append(f"{name}={value} is not a path relative to the working directory")
    return problems


def run_example(bindir, where, text):
    with tempfile.TemporaryDirectory() as name:
        scratch = pathlib.Path(name)
        work = scratch / "work"
        work.mkdir()
        guard = scratch / "no-state-directory-given"
        script = scratch / "example.sh"
        script.write_text(text)
        environment = {k: v for k, v in os.environ.items() if not k.startswith("PT_")}
        environment["PATH"] = f"{bindir}:{environment.get('PATH', '/usr/bin:/bin')}"
        environment["PT_STATE_DIR"] = str(guard)
        done = subprocess.run(["sh", "-e", str(script)], cwd=work, env=environment,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=300)
        problems = []
        if done.returncode != 0:
            problems.append(f"exits {done.returncode}")
        if guard.exists():
            problems.append("runs a command without its own PT_STATE_DIR")
        libpt = [line for line in done.stdout.splitlines() if line.startswith("libpt:")]
        if libpt:
            problems.append(f"prints {libpt[0]}")
        if not VERDICT.search(done.stdout):
            problems.append("names no verdict")
    print(f"{where}: {'FAILED: ' + '; '.join(problems) if problems else 'ok'}")
    if problems:
        print(done.stdout.rstrip())
    return not problems


def main():
    bindir, pages = sys.argv[1], sys.argv[2:]
    if os.getuid() != 0:
        print("skipped: the commands let only root through, and this is not root")
        return 77
    failed = False
    for page in pages:
        found = examples(page)
        if not found:
            print(f"{page}: no ```sh block is marked {MARKER}")
            failed = True
        for line, text in found:
            where = f"{page}:{line}"
            if text is None:
                print(f"{where}: the marker is not right above a ```sh fence")
                failed = True
                continue
            problems = problems_of_text(text)
            if problems:
                print(f"{where}: FAILED: the example {'; '.join(problems)}")
                failed = True
                continue
            if not run_example(bindir, where, text):
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
