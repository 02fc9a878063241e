#!/usr/bin/python3
"""The walk's benchmark: the native `pe_walk --all` against pefile's full
parse (and, for information, pefile's directories alone) and LIEF's on the
same file, side by side in one run, and pe_walk's
peak memory against the file's size + 16 MiB.

Every run starts the four programs one after the other, the order reversed
from run to run, each as a process of its own with its output to /dev/null;
a program's time is from its start to its exit, its memory the peak
resident set the kernel counts for it (wait4), both taken by
bench/measure_run.cpp. A ratio is the median of the
ratios of times taken in the same run. Prints a table and a last line; exits
1 only when a measurement could not be made (a program failed).
"""
import argparse
import os
import statistics
import subprocess
import sys

MIB = 1024 * 1024
HEADROOM = 16 * MIB
GOALS = {"pefile": 20.0, "lief": 1.0}


def fail(message):
    print("bench-walk: " + message, file=sys.stderr)
    sys.exit(1)


def measure(wrapper, command):
    """(seconds, peak resident bytes) of one run of command, through the
    small bench/measure_run.cpp (whose fork counts far less than Python's)."""
    done = subprocess.run([wrapper] + command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    fields = done.stdout.split()
    if done.returncode != 0 or len(fields) != 3 or fields[2] != b"0":
        fail("%s failed: %s" % (" ".join(command), done.stderr.decode("utf-8", "replace").strip()[:300]))
    return float(fields[0]), int(fields[1]) * 1024


def spread(values, scale, unit, digits):
    return "%.*f %s (%.*f-%.*f)" % (digits, statistics.median(values) * scale, unit, digits,
                                    min(values) * scale, digits, max(values) * scale)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pe-walk", required=True)
    parser.add_argument("--lief", required=True)
    parser.add_argument("--measure", required=True, help="bench/measure_run.cpp, built")
    parser.add_argument("--pefile", required=True, help="bench/pefile_parse.py")
    parser.add_argument("--file", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--machine", default="")
    options = parser.parse_args()

    commands = {
        "pe_walk": [options.pe_walk, "--all", options.file],
        "pefile": [sys.executable, "-B", options.pefile, options.file],
        "pefile-d": [sys.executable, "-B", options.pefile, "--directories", options.file],
        "lief": [options.lief, options.file],
    }
    names = list(commands)
    # Once each unmeasured: the file and the programs in the page cache.
    for name in names:
        measure(options.measure, commands[name])
    times = {name: [] for name in names}
    memory = {name: [] for name in names}
    for run in range(options.runs):
        for name in (names if run % 2 == 0 else names[::-1]):
            seconds, peak = measure(options.measure, commands[name])
            times[name].append(seconds)
            memory[name].append(peak)

    size = os.path.getsize(options.file)
    ratios = {other: [mine / walk for mine, walk in zip(times[other], times["pe_walk"])]
              for other in ("pefile", "pefile-d", "lief")}
    print()
    if options.machine:
        print(options.machine)
    print("file: %s, %d bytes (%.2f MiB); %d runs, the order reversed every run" % (
        options.file, size, size / MIB, options.runs))
    print("%-8s %-28s %-28s" % ("program", "time: median (min-max)", "peak memory: median (min-max)"))
    for name in names:
        print(("%-8s %-28s %s" % (name, spread(times[name], 1000, "ms", 1), spread(memory[name], 1 / MIB, "MiB", 1))))
    print()
    results = {}
    for other, label in (("pefile", "pefile / pe_walk"), ("lief", "LIEF / pe_walk"),
                         ("pefile-d", "pefile-d / pe_walk")):
        ratio = statistics.median(ratios[other])
        results[other] = ratio
        goal = GOALS.get(other)
        print("%-18s %8.2f  (runs %.2f-%.2f)  %s" % (
            label, ratio, min(ratios[other]), max(ratios[other]),
            "goal >= %g: %s" % (goal, "met" if ratio >= goal else "missed") if goal else "for information"))
    peak = statistics.median(memory["pe_walk"])
    limit = size + HEADROOM
    print("%-18s %8.1f MiB  (max %.1f)  goal <= file + 16 MiB = %.1f MiB: %s" % (
        "pe_walk memory", peak / MIB, max(memory["pe_walk"]) / MIB, limit / MIB,
        "met" if max(memory["pe_walk"]) <= limit else "missed"))
    print("pefile: pefile.PE(path), its default full parse (every data directory, the rich header, the count "
          "of the file's bytes); pefile-d: PE(path, fast_load=True) then full_load(), without the count; both in "
          "a Python process of their own; LIEF: LIEF::PE::Parser::parse, counts printed; "
          "pe_walk: --all, output to /dev/null")
    print()
    print("bench-walk: pefile/pe_walk %.2f, lief/pe_walk %.2f, memory %.1f MiB of %.1f MiB, file %s" % (
        results["pefile"], results["lief"], peak / MIB, limit / MIB, os.path.basename(options.file)))


if __name__ == "__main__":
    main()
