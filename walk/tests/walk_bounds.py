"""The bounds a walk keeps on any input, and the measure of one walk.

Shared by the crafted files (walk_hostile_test.py) and the corkami corpus
(corkami_test.py):
- OUTPUT_BOUND: the bytes of a walk without --all, whatever its tables hold.
- MEMORY_SLACK: a walk's peak resident memory is at most the file's size
  plus this (a tiny file already takes about 4 MiB natively, 8 MiB under Wine).
- measured(): one walk through measure_run (bench/measure_run.cpp, built
  beside the native pe_walk), for its exit code, output and peak memory.
  A small process of its own starts the walk, so that the peak is the walk's
  and not the fork of this Python's (some 12 MiB).
"""
import collections
import os
import re
import subprocess
import tempfile

OUTPUT_BOUND = 256 * 1024
MEMORY_SLACK = 16 << 20
# A guard for this machine, not a bound checked: a walk that grows past it
# (the file, 1 GiB and the slack) ends rather than take the machine's memory.
GUARD = 1 << 30
# The sanitizer build's peak holds AddressSanitizer's shadow, redzones and
# quarantine beside the walk's own memory (a tiny file takes 10 MiB there);
# the walk's bound itself is checked on the native and Wine builds, this one
# only catches a blow-up.
SANITIZER_FACTOR = 3
# The sanitizer build's exit code on a report or at its RSS limit: apart from
# the walk's own 0, 1 and 2.
SANITIZER_EXIT = 99

Run = collections.namedtuple("Run", "code out err peak seconds")
CLAIM = re.compile(r"（偏移 0x([0-9A-F]+)）")


def is_sanitized(program):
    with open(program, "rb") as f:
        return b"__asan_init" in f.read()


def memory_bound(size, sanitized):
    bound = size + MEMORY_SLACK
    return SANITIZER_FACTOR * bound if sanitized else bound


def measured(command, measure_run, timeout, size=0, sanitized=False, wine=False, stdin=subprocess.DEVNULL):
    """Runs command (a walk of a file of size bytes) under measure_run; peak in bytes."""
    limit = size + MEMORY_SLACK + GUARD
    # The sanitizer reserves terabytes of address space: it gets its own
    # limit on resident memory instead. Wine's 32-bit process reserves its
    # address space at start, and holds at most 4 GiB anyway.
    guard = [] if sanitized or wine else ["--address-space", str(limit)]
    env = dict(os.environ)
    if sanitized:
        # A small quarantine: by default freed memory is held back up to
        # 256 MiB, which a long walk's many short strings fill whatever the
        # walk itself keeps.
        env["ASAN_OPTIONS"] = "hard_rss_limit_mb=%d:exitcode=%d:quarantine_size_mb=8:%s" % (
            limit >> 20, SANITIZER_EXIT, env.get("ASAN_OPTIONS", ""))
        env["UBSAN_OPTIONS"] = "halt_on_error=1:exitcode=%d:%s" % (SANITIZER_EXIT, env.get("UBSAN_OPTIONS", ""))
    with tempfile.NamedTemporaryFile(prefix="figures-", suffix=".txt") as figures:
        done = subprocess.run([measure_run, "--figures", figures.name, *guard, *command], stdin=stdin,
                              capture_output=True, timeout=timeout, env=env)
        text = open(figures.name).read().split()
    if done.returncode != 0 or len(text) != 3:
        raise RuntimeError("measure_run failed (%d): %s" % (done.returncode, done.stderr[-300:]))
    seconds, peak_kib, code = float(text[0]), int(text[1]), int(text[2])
    return Run(code, done.stdout, done.stderr, peak_kib * 1024, seconds)


def claims_past_end(text, size):
    """The offsets that address claims name at or past the end of the file."""
    return sorted({int(m.group(1), 16) for m in CLAIM.finditer(text) if int(m.group(1), 16) >= size})
