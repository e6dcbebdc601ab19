"""CI's check that no test passes without running a case, over small
JUnit reports of one test each.

    every_pass_ran_test.py CHECK_SCRIPT
"""
import subprocess
import sys
import tempfile
from xml.sax.saxutils import escape

GTEST_RAN = """[==========] Running 1 test from 1 test suite.
[ RUN      ] A.B
[       OK ] A.B (0 ms)
[  PASSED  ] 1 test.
"""
GTEST_SKIPPED = """[==========] Running 1 test from 1 test suite.
[ RUN      ] A.B
x.cpp:3: Skipped
needs root: why
[  SKIPPED ] A.B (0 ms)
[  PASSED  ] 0 tests.
[  SKIPPED ] 1 test, listed below:
"""
# A global environment that skips: GoogleTest says it passed.
GTEST_ENVIRONMENT_SKIPPED = """[==========] Running 1 test from 1 test suite.
[----------] Global test environment set-up.
x.cpp:3: Skipped
[----------] Global test environment tear-down
[  PASSED  ] 1 test.
"""

# status, output, whether the check lets it through
CASES = [
    ("run", GTEST_RAN, True),
    ("run", GTEST_SKIPPED, False),
    ("run", GTEST_ENVIRONMENT_SKIPPED, False),
    ("notrun", GTEST_SKIPPED, True),
    ("run", "measured 3 rounds\n", True),
    ("run", "skipped: this benchmark needs root\n", False),
    ("notrun", "skipped: this benchmark needs root\n", True),
    ("fail", GTEST_ENVIRONMENT_SKIPPED, True),
]



def check(cases):
    """The check's exit status and stderr over a report of `cases`."""
    report = "".join(f'<testcase name="{name}" status="{status}">'
                     f"<system-out>{escape(out)}</system-out></testcase>"
                     for name, status, out in cases)
    with tempfile.NamedTemporaryFile("w", suffix=".xml") as junit:
        junit.write(f"<testsuite>{report}</testsuite>")
        junit.flush()
        done = subprocess.run([sys.argv[1], junit.name], capture_output=True, text=True)
    return done.returncode, done.stderr


failed = 0
for status, out, passes in CASES:
    # Beside one that ran, since a report where nothing passed fails.
    code, err = check([("t", status, out), ("ran", "run", GTEST_RAN)])
    if (code == 0) != passes or (not passes and " t is reported" not in err):
        failed += 1
        print(f"{status} {out!r}: exit {code}, {err!r}", file=sys.stderr)
code, err = check([("t", "notrun", GTEST_SKIPPED)])
if code == 0:
    failed += 1
    print("a report where nothing passed is let through", file=sys.stderr)
sys.exit(1 if failed else 0)
