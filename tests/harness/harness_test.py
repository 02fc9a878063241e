"""The GoogleTest harness itself: a run that ends early, however it ends,
must not pass. Runs run_gtest.py on a probe binary that misbehaves on request.

Usage: harness_test.py RUNNER PROBE.exe WORK_DIR
"""
import os
import signal
import subprocess
import sys
import time

from wine_paths import wine_path

TEST_ENV = os.path.join(os.path.dirname(os.path.abspath(__file__)), "test_env.sh")

NOT_DISABLED = "--gtest_filter=-*DISABLED_*"
# The bound of each wait for the runner: only a hang reaches it (a run takes
# about 0.5 s on two loaded cores); the entry's timeout is far above the sum.
RUNNER_PATIENCE = 60

# what, PROBE_MODE, extra arguments, the caller's environment, runner's exit
# code, words its verdict must hold
CASES = [
    ("every test runs and passes", "pass", [NOT_DISABLED], {}, 0, "all 3 tests ran and passed"),
    # GoogleTest's variables in the caller's environment do not reach the
    # binary. A filter given as an argument would override GTEST_FILTER, so
    # these run without one: the whole binary, its disabled test included,
    # where the filter alone would have left one test that passes.
    ("GTEST_FILTER names one test", "pass", [], {"GTEST_FILTER": "Probe.First"}, 1, "1 disabled tests"),
    ("GTEST_FILTER would hide the failing test", "fail", [], {"GTEST_FILTER": "Probe.First"}, 1,
     "failed: Probe.Second"),
    # googletest 1.12 also takes Bazel's filter: removed, and the run's
    # cases compared with the binary's own list.
    ("TESTBRIDGE_TEST_ONLY names one test", "pass", [], {"TESTBRIDGE_TEST_ONLY": "Probe.First"}, 1,
     "1 disabled tests"),
    ("one shard of two is asked for", "pass", [NOT_DISABLED], {"GTEST_TOTAL_SHARDS": "2", "GTEST_SHARD_INDEX": "1"},
     0, "all 3 tests ran and passed"),
    ("a test fails", "fail", [NOT_DISABLED], {}, 1, "failed: Probe.Second"),
    ("a test is skipped", "skip", [NOT_DISABLED], {}, 1, "not run to its end"),
    ("a test is disabled", "pass", [], {}, 1, "1 disabled tests"),
    ("no test matches", "pass", ["--gtest_filter=Nothing.*"], {}, 1, "no tests ran"),
    ("the process ends itself with 0 midway, as when its wineserver dies", "exit", [NOT_DISABLED], {}, 1,
     "no XML report"),
    ("the process is terminated with 0 midway", "terminate", [NOT_DISABLED], {}, 1, "no XML report"),
]


def run_runner(runner, probe, report, mode, extra, work, **more_env):
    env = dict(os.environ, PROBE_MODE=mode, PROBE_MARKER=wine_path(os.path.join(work, "marker")), **more_env)
    return subprocess.Popen(["/usr/bin/python3", runner, "--report", report, probe] + extra, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


def children(pid):
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid:
                found.append(int(entry))
    return found


def main(runner, probe, work):
    os.makedirs(work, exist_ok=True)
    report = os.path.join(work, "probe.xml")
    failures = 0

    def judge(what, code, output, want_code, want_words):
        nonlocal failures
        ok = code == want_code and want_words in output
        print(("ok   " if ok else "FAIL ") + "%s: exit %s, verdict: %s" % (
            what, code, " | ".join(l for l in output.splitlines() if l.startswith("run_gtest:"))))
        if not ok:
            failures += 1
            print(output)

    for what, mode, extra, env, want_code, want_words in CASES:
        runner_process = run_runner(runner, probe, report, mode, extra, work, **env)
        output, _ = runner_process.communicate(timeout=RUNNER_PATIENCE)
        judge(what, runner_process.returncode, output, want_code, want_words)

    def hang_then(stop, what, **more_env):
        """Runs the probe until it waits in its second test, then stops it."""
        marker = os.path.join(work, "marker")
        if os.path.exists(marker):
            os.remove(marker)
        runner_process = run_runner(runner, probe, report, "hang", [NOT_DISABLED], work, **more_env)
        end = time.time() + RUNNER_PATIENCE
        while not os.path.exists(marker) and time.time() < end and runner_process.poll() is None:
            time.sleep(0.05)
        stop(runner_process)
        output, _ = runner_process.communicate(timeout=RUNNER_PATIENCE)
        judge(what, runner_process.returncode, output, 1, "no XML report")

    def kill_children(runner_process):
        for pid in children(runner_process.pid):
            os.kill(pid, signal.SIGKILL)

    hang_then(kill_children, "the process is killed midway")

    # Its wineserver goes midway: a prefix of its own, so that no other
    # test's server is touched; made as the test prefix is, from its template.
    prefix = os.path.join(work, "prefix")
    subprocess.run(["bash", TEST_ENV, "prefix", os.environ["BUILD"], prefix], check=True,
                   stdin=subprocess.DEVNULL)
    own = dict(WINEPREFIX=prefix)

    def stop_wineserver(_runner_process):
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, **own), stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    hang_then(stop_wineserver, "its wineserver is stopped midway", **own)
    subprocess.run(["wineserver", "-w"], env=dict(os.environ, **own))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
