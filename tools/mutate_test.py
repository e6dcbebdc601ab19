"""Tests of tools/mutate: the faults it plants in a line, and a whole run over a
scratch project whose one test lets exactly one planted fault through."""

import os
import shutil
import subprocess
import sys
import tempfile
import types
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
# The tool has no .py suffix: its source is run into a module of its own.
mutate = types.ModuleType("mutate")
with open(os.path.join(HERE, "mutate")) as source:
    exec(compile(source.read(), source.name, "exec"), mutate.__dict__)


class LineFaults(unittest.TestCase):
    def test_each_kind_of_fault(self):
        cases = [
            ("if (a < b) {", {"if (a <= b) {"}),
            ("if (a <= b) {", {"if (a < b) {"}),
            ("if (a == b && c != d)", {"if (a != b && c != d)", "if (a == b && c == d)",
                                       "if (a == b || c != d)"}),
            ("if (!ready(x))", {"if (ready(x))"}),
            ("n = count - 1;", {"n = count;"}),
            ("return -1;", {"return 0;"}),
            ("return 0;", {"return -1;"}),
            ("return n;", {"return (n) + 1;"}),
            ("x = buf[i];", {"x = buf[i + 1];"}),
            ("  flush(out);", {"  ;"}),
            ("char name[kMost + 24];", set()),
            ("std::string_view views[kCount][2] = {};", set()),
        ]
        for line, expected in cases:
            with self.subTest(line=line):
                self.assertEqual({new for _, new in mutate.line_faults(line)}, expected)

    def test_text_that_is_not_code_is_left_alone(self):
        cases = [
            'puts("a < b && !c");',
            "x = 1; // a < b",
            "template <typename T>",
            "std::uint64_t{1} << (b / k);",
            "char c = '!';",
            "if (x >= 10.1 - 1.5)",
        ]
        for line in cases:
            with self.subTest(line=line):
                faults = [what for what, _ in mutate.line_faults(line)]
                self.assertFalse([f for f in faults if "call" not in f and ">=" not in f
                                  and "'>'" not in f], faults)

    def test_calls_and_not_calls(self):
        cases = [
            ("report(fd, \"x\");", True),
            ("obj.reset();", True),
            ("ptr->close(a, (b));", True),
            ("::close(fd);", True),
            ("return f(x);", False),
            ("if (f(x));", False),
            ("Fd fd(open(p));", False),
            ("x = f(y);", False),
            ("f(a)) + g(b);", False),
        ]
        for line, call in cases:
            with self.subTest(line=line):
                self.assertEqual(mutate.is_call_statement(mutate.code_part(line)), call)

    def test_adjacent_calls_are_swapped_once(self):
        text = "a();\nb();\nc = 1;\n"
        swaps = [new for _, what, new in mutate.file_faults(text, {1, 2, 3})
                 if what == "two calls swapped"]
        self.assertEqual(swaps, ["b();\na();\nc = 1;\n"])


CMAKE = """\
cmake_minimum_required(VERSION 3.20)
project(scratch CXX)
enable_testing()
add_subdirectory(lib)
"""
LIB_CMAKE = """\
add_executable(clamp_test clamp_test.cpp clamp.cpp)
add_test(NAME clamp_test COMMAND clamp_test)
"""
CLAMP = """\
int clamp(int v, int hi)
{
    if (v > hi)
        return hi;
    return v;
}
"""
# The test checks below the bound and well above it, never at it:
# '>=' for '>' is the one fault it lets through.
CLAMP_TEST = """\
int clamp(int v, int hi);
int main() { return clamp(3, 10) == 3 && clamp(50, 10) == 10 ? 0 : 1; }
"""


@unittest.skipUnless(shutil.which("git") and shutil.which("cmake") and shutil.which("c++"),
                     "needs git, cmake and a C++ compiler")
class WholeRun(unittest.TestCase):
    def setUp(self):
        self.repo = tempfile.mkdtemp(prefix="mutate-test.")
        self.addCleanup(shutil.rmtree, self.repo, True)
        for path, text in {"CMakeLists.txt": CMAKE, "lib/CMakeLists.txt": LIB_CMAKE,
                           "lib/clamp.cpp": "", "lib/clamp_test.cpp": CLAMP_TEST}.items():
            os.makedirs(os.path.dirname(os.path.join(self.repo, path)), exist_ok=True)
            with open(os.path.join(self.repo, path), "w") as f:
                f.write(text)
        env = dict(os.environ, GIT_AUTHOR_NAME="t", GIT_AUTHOR_EMAIL="t@t",
                   GIT_COMMITTER_NAME="t", GIT_COMMITTER_EMAIL="t@t")
        self.env = env
        for cmd in (["init", "-q"], ["add", "."], ["commit", "-qm", "start"]):
            subprocess.run(["git", "-C", self.repo, *cmd], check=True, env=env)
        # The change under test is uncommitted, as it is while one works.
        with open(os.path.join(self.repo, "lib/clamp.cpp"), "w") as f:
            f.write(CLAMP)

    def test_reports_the_survivor_and_leaves_the_checkout_clean(self):
        done = subprocess.run([sys.executable, os.path.join(HERE, "mutate"), "--since", "HEAD",
                               "-j", "2", "--build-jobs", "2"],
                              cwd=self.repo, text=True, capture_output=True, env=self.env)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout.splitlines(),
                         ["lib/clamp.cpp:3: '>=' for '>': 1 tests (lib)"], done.stderr)
        with open(os.path.join(self.repo, "lib/clamp.cpp")) as f:
            self.assertEqual(f.read(), CLAMP)
        trees = subprocess.run(["git", "-C", self.repo, "worktree", "list"], text=True,
                               capture_output=True, check=True).stdout.splitlines()
        self.assertEqual(len(trees), 1, trees)


if __name__ == "__main__":
    unittest.main()
