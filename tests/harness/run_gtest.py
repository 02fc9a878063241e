"""Runs one GoogleTest binary under Wine and passes only on the binary's own word.

Wine's exit code alone proves nothing: a process whose wineserver dies, or
that ends itself midway, exits 0 with half its tests unrun. So the entry
passes only when all of these hold:
  - the process exited with 0;
  - it wrote its XML report, which GoogleTest does only after the last test;
  - the report lists at least one test, every test listed was run to its
    end and none failed, none was skipped and none is disabled;
  - its printed summary "[  PASSED  ] N tests." names the same N;
  - every test that the binary lists (--gtest_list_tests, with the entry's
    own arguments), disabled ones aside, is in the report as run.
The binary runs without GoogleTest's variables (GTEST_FILTER, the sharding
ones, the Bazel test bridge's TESTBRIDGE_TEST_ONLY, ...): taken from the
caller's environment, they would make a part of the binary pass as the
whole; the comparison with the list catches any other way a part is run.
Selections that belong to the entry are its arguments.

Usage: run_gtest.py --report FILE.xml BINARY.exe [gtest arguments...]
The report is written to FILE.xml (Wine sees it on drive Z:).
"""
import os
import re
import signal
import subprocess
import sys
import xml.etree.ElementTree as ET

from wine_paths import wine_path

PASSED = re.compile(r"^\[  PASSED  \] (\d+) tests?\.", re.M)


# Variables through which GoogleTest takes a selection from the caller.
SELECTING_PREFIXES = ("GTEST_", "TESTBRIDGE_", "TEST_SHARD", "TEST_PREMATURE_EXIT_FILE", "XML_OUTPUT_FILE")


def listed_tests(listing):
    """'Suite.Test' for each test of --gtest_list_tests output, disabled ones left out."""
    names, suite = [], None
    for line in listing.splitlines():
        if not line.strip() or line.startswith("run_gtest"):
            continue
        name = line.split("#")[0].strip()
        if not line.startswith(" "):
            suite = name
        elif suite and "DISABLED_" not in suite + name:
            names.append(suite + name)
    return names


def verdict(code, output, report, expected=None):
    """The reasons the run does not count as passed; empty when it does.
    EXPECTED: the tests the binary lists, which must all have run."""
    problems = []
    if code != 0:
        problems.append("exit code %s" % code)
    if not os.path.exists(report):
        problems.append("no XML report: the binary ended before its summary "
                        "(killed, ended itself midway, or its wineserver died)")
        return problems
    try:
        root = ET.parse(report).getroot()
    except ET.ParseError as e:
        return problems + ["unreadable XML report (%s)" % e]
    cases = root.findall(".//testcase")
    listed = int(root.get("tests", "-1"))
    if listed != len(cases):
        problems.append("the report says %d tests but lists %d" % (listed, len(cases)))
    if not cases:
        problems.append("no tests ran")
    disabled = int(root.get("disabled", "0"))
    if disabled:
        problems.append("%d disabled tests" % disabled)
    for case in cases:
        name = "%s.%s" % (case.get("classname"), case.get("name"))
        if case.find("failure") is not None or case.find("error") is not None:
            problems.append("failed: " + name)
        elif case.get("status") != "run" or case.get("result", "completed") != "completed":
            problems.append("not run to its end (%s, %s): %s" % (case.get("status"), case.get("result"), name))
    if expected is not None:
        ran = {"%s.%s" % (c.get("classname"), c.get("name")) for c in cases if c.get("status") == "run"}
        missing = [t for t in expected if t not in ran]
        if missing:
            problems.append("%d of the %d tests it lists did not run: %s" % (
                len(missing), len(expected), ", ".join(missing[:5])))
    summary = PASSED.findall(output)
    if not summary:
        problems.append("no \"[  PASSED  ] N tests.\" line in its output")
    elif int(summary[-1]) != len(cases):
        problems.append("its summary says %s passed of %d listed" % (summary[-1], len(cases)))
    return problems


def main(argv):
    if len(argv) < 4 or argv[1] != "--report":
        sys.exit("usage: run_gtest.py --report FILE.xml BINARY.exe [gtest arguments...]")
    report, binary, extra = os.path.abspath(argv[2]), argv[3], argv[4:]
    if os.path.exists(report):
        os.remove(report)
    env = {k: v for k, v in os.environ.items() if not k.startswith(SELECTING_PREFIXES)}
    listing = subprocess.run(["wine", binary, "--gtest_list_tests"] + extra, env=env, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    expected = listed_tests(listing.stdout.decode("utf-8", "replace").replace("\r", ""))
    child = subprocess.Popen(["wine", binary, "--gtest_output=xml:" + wine_path(report)] + extra, env=env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)

    # Stopped from outside (CTest, Ctrl+C): the Wine process goes too.
    def stop(signum, _frame):
        child.kill()
        child.wait()
        sys.exit(128 + signum)

    for s in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(s, stop)

    lines = []
    for raw in child.stdout:
        line = raw.decode("utf-8", "replace")
        lines.append(line)
        sys.stdout.write(line)
        sys.stdout.flush()
    code = child.wait()
    problems = verdict(code, "".join(lines), report, expected)
    name = os.path.basename(binary)
    if problems:
        print("run_gtest: %s FAILED:" % name)
        for p in problems:
            print("run_gtest:   " + p)
        return 1
    print("run_gtest: %s: all %s tests ran and passed" % (name, PASSED.findall("".join(lines))[-1]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
