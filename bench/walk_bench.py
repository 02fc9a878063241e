#!/usr/bin/python3
"""The walk's benchmark over the real files of the tests
(walk/tests/real_files.py), one run, file by file: the native
`pe_walk --all` beside LIEF's parse and pefile's full parse of the same
file, and beside the floor of the job on this machine: `cat FILE` (every
byte of the file read once, as the checksum needs) and `head -c N
/dev/zero` (N bytes written, N the size of pe_walk's output), less one
`true` (one process start, which the job makes once, not twice: the least
of the file's rounds).

In each round every program runs once, each as a process of its own with
its output to /dev/null, the order reversed from round to round; a
program's time is from its start to its exit, its memory the peak resident
set the kernel counts for it (wait4), both taken by bench/measure_run.cpp.
A ratio of a file is the median of the ratios of times taken in the same
round, with their least and greatest. Prints the figures, per file and
over all files (median and quartiles); no figure fails the run, it exits 1
only when a measurement could not be made (a program failed).
"""
import argparse
import os
import statistics
import subprocess
import sys

MIB = 1024 * 1024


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


def quartiles(values):
    values = sorted(values)
    if len(values) < 2:
        return values * 5
    q = statistics.quantiles(values, n=4, method="inclusive")
    return [values[0], q[0], statistics.median(values), q[2], values[-1]]


def one_file(options, path):
    """The figures of one file: {name: ratios or values}."""
    out = subprocess.run([options.pe_walk, "--all", path], stdout=subprocess.PIPE, check=False)
    if out.returncode != 0:
        fail("pe_walk --all %s exited with %d" % (path, out.returncode))
    commands = {
        "pe_walk": [options.pe_walk, "--all", path],
        "lief": [options.lief, path],
        "pefile": [sys.executable, "-B", options.pefile, path],
        "cat": ["cat", path],
        "head": ["head", "-c", str(len(out.stdout)), "/dev/zero"],
        "true": ["true"],
    }
    names = list(commands)
    for name in names:  # once each unmeasured: the file and the programs in the page cache
        measure(options.measure, commands[name])
    times = {name: [] for name in names}
    peaks = []
    for run in range(options.runs):
        for name in (names if run % 2 == 0 else names[::-1]):
            seconds, peak = measure(options.measure, commands[name])
            times[name].append(seconds)
            if name == "pe_walk":
                peaks.append(peak)
    rounds = range(options.runs)
    # One start taken off, the least of the rounds': a start is a start,
    # and a slow one would take the floor below nothing.
    start = min(times["true"])
    floor = [times["cat"][r] + times["head"][r] - start for r in rounds]
    walk = times["pe_walk"]
    return {
        "size": os.path.getsize(path),
        "output": len(out.stdout),
        "walk": walk,
        "lief": [times["lief"][r] / walk[r] for r in rounds],
        "pefile": [times["pefile"][r] / walk[r] for r in rounds],
        "floor": [walk[r] / floor[r] for r in rounds],
        "floor_ms": floor,
        "beyond": max(peaks) - os.path.getsize(path),
    }


def spread(values, digits=2):
    return "%.*f (%.*f-%.*f)" % (digits, statistics.median(values), digits, min(values), digits, max(values))


def walk_without_all(options, path):
    """(median seconds, greatest peak, output bytes) of pe_walk without --all."""
    out = subprocess.run([options.pe_walk, path], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, check=False)
    times, peaks = [], []
    for _ in range(options.runs):
        done = subprocess.run([options.measure, options.pe_walk, path], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        fields = done.stdout.split()
        if len(fields) != 3:
            fail("pe_walk %s could not be measured: %s" % (path, done.stderr.decode("utf-8", "replace")[:300]))
        times.append(float(fields[0]))
        peaks.append(int(fields[1]) * 1024)
    return statistics.median(times), max(peaks), len(out.stdout)


def worst_case(options):
    """The crafted files (the hostile tests' heavy cases, corkami's largest)
    beside a linear fit of the real files' times without --all: time =
    a + b x size, by least squares."""
    real = [(os.path.getsize(p), walk_without_all(options, p)[0]) for p in options.files]
    n = len(real)
    mean_x = sum(x for x, _ in real) / n
    mean_y = sum(y for _, y in real) / n
    var = sum((x - mean_x) ** 2 for x, _ in real)
    b = sum((x - mean_x) * (y - mean_y) for x, y in real) / var if var else 0.0
    a = mean_y - b * mean_x
    print()
    print("worst cases, without --all, beside the fit of the %d real files: %.2f ms + %.3f ms/MiB" % (
        n, a * 1000, b * MIB * 1000))
    print("%-58s %9s %9s %9s %7s %9s %10s" % ("file", "MiB", "walk ms", "fit ms", "walk/fit", "out KiB", "peak-file"))
    ratios = []
    for name in sorted(os.listdir(options.worst)):
        path = os.path.join(options.worst, name)
        size = os.path.getsize(path)
        seconds, peak, output = walk_without_all(options, path)
        fit = a + b * size
        ratios.append(seconds / fit)
        print("%-58s %9.2f %9.2f %9.2f %7.2f %9.1f %7.1f MiB" % (
            name[:58], size / MIB, seconds * 1000, fit * 1000, seconds / fit, output / 1024, (peak - size) / MIB), flush=True)
    print("worst case: walk/fit at most %.2f over %d files" % (max(ratios), len(ratios)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pe-walk", required=True)
    parser.add_argument("--lief", required=True)
    parser.add_argument("--measure", required=True, help="bench/measure_run.cpp, built")
    parser.add_argument("--pefile", required=True, help="bench/pefile_parse.py")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--machine", default="")
    parser.add_argument("--worst", default="", help="a folder of crafted files, walked without --all")
    parser.add_argument("files", nargs="+")
    options = parser.parse_args()

    if options.machine:
        print(options.machine)
    print("%d files, %d rounds each, the order reversed every round" % (len(options.files), options.runs))
    print()
    header = "%-26s %8s %8s %9s  %-20s %-22s %-18s %8s %9s" % (
        "file", "MiB", "out MiB", "walk ms", "LIEF / walk", "pefile / walk", "walk / floor", "floor ms", "peak-file")
    print(header)
    figures = []
    for path in options.files:
        f = one_file(options, path)
        figures.append((path, f))
        name = os.path.basename(os.path.dirname(path)).split("-")[0][:6] + "/" + os.path.basename(path)
        print("%-26s %8.2f %8.2f %9.2f  %-20s %-22s %-18s %8.2f %7.1f MiB" % (
            name[:26], f["size"] / MIB, f["output"] / MIB, statistics.median(f["walk"]) * 1000,
            spread(f["lief"]), spread(f["pefile"], 1), spread(f["floor"]), statistics.median(f["floor_ms"]) * 1000,
            f["beyond"] / MIB), flush=True)
    print()
    print("over the files (per-file medians): min / q1 / median / q3 / max")

    def summary(label, key, chosen):
        values = [statistics.median(f[key]) for _, f in chosen]
        if values:
            print("  %-32s %3d files  %s" % (label, len(values), " / ".join("%.2f" % v for v in quartiles(values))))

    large = [(p, f) for p, f in figures if f["size"] >= MIB]
    summary("LIEF / pe_walk", "lief", figures)
    summary("pefile / pe_walk", "pefile", figures)
    summary("pe_walk / floor", "floor", figures)
    summary("pe_walk / floor, files >= 1 MiB", "floor", large)
    beyond = [f["beyond"] / MIB for _, f in figures]
    print("  %-32s %3d files  %s MiB" % ("peak - file size", len(beyond), " / ".join("%.1f" % v for v in quartiles(beyond))))
    slower = [os.path.basename(p) for p, f in figures if statistics.median(f["lief"]) < 1]
    far = [os.path.basename(p) for p, f in large if statistics.median(f["floor"]) > 3]
    print()
    print("LIEF faster than pe_walk (median ratio below 1) on %d files%s" % (len(slower), ": " + ", ".join(slower) if slower else ""))
    print("files of 1 MiB or more more than 3x the floor: %d%s" % (len(far), ": " + ", ".join(far) if far else ""))
    print("pe_walk: --all, output to /dev/null; LIEF: LIEF::PE::Parser::parse, counts printed; pefile: pefile.PE(path), "
          "its default full parse, in a Python process of its own; floor: cat FILE + head -c OUTPUT /dev/zero - the least true; "
          "peak-file: pe_walk's greatest peak resident set less the file's size")
    if options.worst:
        worst_case(options)
    print()
    print("bench-walk: LIEF/pe_walk %.2f, pefile/pe_walk %.2f, pe_walk/floor %.2f (medians over %d files), "
          "peak at most file + %.1f MiB" % (
              statistics.median([statistics.median(f["lief"]) for _, f in figures]),
              statistics.median([statistics.median(f["pefile"]) for _, f in figures]),
              statistics.median([statistics.median(f["floor"]) for _, f in figures]), len(figures), max(beyond)))


if __name__ == "__main__":
    main()
