#!/usr/bin/env python3
"""Turns the driver's samples and the relay trace into the benchmark table.

Every figure is a ratio against the floor measured in the same run: the
median of the ratios of the viewer's samples to the floor's taken next to
them, with the quartiles of those ratios and each side's median and min-max. The floor is the
bare pane with the viewer's list box and rows (the viewer less its file
access); for the big file it is the 3 KiB note in the same viewer process.
With --self the floor was measured against itself. Exits 1 when a figure
could not be computed.
"""
import argparse
import os
import re
import statistics
import sys

import pefile

# The size goal has one home, the viewer's size test.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
import check_size  # noqa: E402

FLOOR_NAME = "bare_pane_list"
GOALS = {"startup": 1.05, "repaint": 1.10, "bigfile": 1.05, "memory": 1.02}
# What the floor measured against itself has to give for every figure.
STEADY = (0.97, 1.03)
MIB = 1.0 / (1024 * 1024)


def fail(message):
    print("bench: " + message, file=sys.stderr)
    sys.exit(1)


def read_pe(path):
    """Size, image base and size, sections and imports of a PE32 image, and
    what keeps it from the size goal."""
    data = open(path, "rb").read()
    pe = pefile.PE(data=data)
    sections = [(section.Name.rstrip(b"\0").decode("ascii", "replace"), section.Misc_VirtualSize,
                 section.VirtualAddress, section.SizeOfRawData, section.PointerToRawData,
                 section.Characteristics) for section in pe.sections]
    imports = [(entry.dll.decode("ascii", "replace"),
                ["#%d" % imported.ordinal if imported.name is None else imported.name.decode("ascii", "replace")
                 for imported in entry.imports])
               for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])]
    return {
        "bytes": len(data), "base": pe.OPTIONAL_HEADER.ImageBase, "image": pe.OPTIONAL_HEADER.SizeOfImage,
        "dll_characteristics": pe.OPTIONAL_HEADER.DllCharacteristics, "sections": sections, "imports": imports,
        "size_failures": check_size.failures_of(len(data), pe),
    }


def section_flags(flags):
    return "".join(letter if flags & bit else "-" for letter, bit in
                   (("r", 0x40000000), ("w", 0x80000000), ("x", 0x20000000)))


def read_samples(path):
    """{(kind, label): {round: value}} from "KIND LABEL ROUND VALUE" lines."""
    samples = {}
    for line in open(path):
        parts = line.split()
        if len(parts) == 4 and parts[0] in ("startup", "repaint", "memory", "bigfile"):
            samples.setdefault((parts[0], parts[1]), {})[int(parts[2])] = float(parts[3])
    return samples


def spread(values, unit, scale=1.0, digits=2):
    median = statistics.median(values) * scale
    return "%.*f %s (%.*f-%.*f)" % (digits, median, unit, digits, min(values) * scale,
                                    digits, max(values) * scale)


class Figure:
    """One side against another, sample by sample: the ratios of samples
    taken next to each other (the same start-up round, the same turn of
    repaint blocks, the same run), their median as the figure and their
    middle half as its spread. A change of load from others between rounds
    then moves both sides of a ratio alike."""

    def __init__(self, mine, base):
        self.mine, self.base = list(mine.values()), list(base.values())
        paired = [mine[r] / base[r] for r in mine if r in base]
        if len(paired) < 2:
            fail("too few paired samples for a spread")
        self.ratio = statistics.median(paired)
        quartiles = statistics.quantiles(paired, n=4)
        self.low, self.high = quartiles[0], quartiles[2]

    def pairs(self):
        return "%.3f-%.3f" % (self.low, self.high)


CALL = re.compile(r"Call ([\w.]+)\.(\w+)\(([^)]*)\) ret=([0-9a-fA-F]+)")


def count_repaint_calls(trace_path, marks, viewer):
    """Calls that the viewer's own code made between the two marks."""
    mark_message, begin, end = marks
    low, high = viewer["base"], viewer["base"] + viewer["image"]
    inside = False
    counts = {"open": 0, "type": 0, "read": 0, "close": 0, "made": 0, "deleted": 0}
    asked = []
    seen_end = False
    for line in open(trace_path, errors="replace"):
        found = CALL.search(line)
        if not found:
            continue
        dll, function, arguments, ret = found.groups()
        args = [a.split()[0] if a.split() else "" for a in arguments.split(",")]
        if function == "DefWindowProcA" and len(args) >= 3:
            try:
                message, wparam = int(args[1], 16), int(args[2], 16)
            except ValueError:
                continue
            if message == mark_message and wparam == begin:
                inside = True
            elif message == mark_message and wparam == end and inside:
                seen_end = True
                break
            continue
        if not inside or not low <= int(ret, 16) < high:
            continue
        if function == "CreateFileA":
            counts["open"] += 1
        elif function == "GetFileType":
            counts["type"] += 1
        elif function == "ReadFile":
            counts["read"] += 1
            asked.append(int(args[2], 16))
        elif function == "CloseHandle":
            counts["close"] += 1
        elif dll.lower() == "gdi32" and function.startswith("Create"):
            counts["made"] += 1
        elif dll.lower() == "gdi32" and function == "DeleteObject":
            counts["deleted"] += 1
    if not seen_end:
        return None, None
    return counts, asked


def main():
    parser = argparse.ArgumentParser()
    for name in ("samples", "viewer", "floor", "bare-window", "bare-pane", "bare-window-crt"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--trace")
    parser.add_argument("--self", action="store_true")
    parser.add_argument("--repaints", type=int, required=True)
    parser.add_argument("--machine", default="")
    parser.add_argument("--load", default="")
    options = parser.parse_args()
    if not options.self and not options.trace:
        fail("the relay trace is needed unless the floor is measured against itself")

    viewer = read_pe(options.viewer)
    floor = read_pe(options.floor)
    bare_window = read_pe(options.bare_window)
    bare_pane = read_pe(options.bare_pane)
    crt_bytes = os.path.getsize(options.bare_window_crt)
    samples = read_samples(options.samples)

    def values(kind, label):
        found = samples.get((kind, label))
        if not found:
            fail("no %s samples of %s: the measurement could not be made" % (kind, label))
        return found

    figures = {kind: Figure(values(kind, "viewer"), values(kind, "floor"))
               for kind in ("startup", "repaint", "memory")}
    figures["bigfile"] = Figure(values("bigfile", "big"), values("bigfile", "small"))
    measured = floor if options.self else viewer
    size_ratio = measured["bytes"] / (floor if options.self else bare_window)["bytes"]
    subject = "floor again" if options.self else "viewer"

    if options.self:
        def goal(name):
            value = size_ratio if name == "size" else figures[name].ratio
            inside = STEADY[0] <= value <= STEADY[1]
            return "%.2f-%.2f: %s" % (STEADY[0], STEADY[1], "steady" if inside else "NOT steady")
    else:
        def goal(name):
            if name == "size":
                met = not viewer["size_failures"]
                return "<= %d B, DllCharacteristics %#x: %s" % (
                    check_size.LIMIT, check_size.DLL_CHARACTERISTICS, "met" if met else "missed")
            return "<= %.2f: %s" % (GOALS[name], "met" if figures[name].ratio <= GOALS[name] else "missed")

    big_mine, big_base = ("3 KiB copy", "3 KiB note") if options.self else ("1 GiB note", "3 KiB note")
    rows = [
        ("size", "%d B" % measured["bytes"],
         "%d B %s" % (floor["bytes"], FLOOR_NAME) if options.self else "%d B bare window" % bare_window["bytes"],
         size_ratio, "", goal("size")),
        ("startup", spread(figures["startup"].mine, "ms", digits=1),
         spread(figures["startup"].base, "ms", digits=1), figures["startup"].ratio,
         figures["startup"].pairs(), goal("startup")),
        ("repaint", spread(figures["repaint"].mine, "ms", digits=3),
         spread(figures["repaint"].base, "ms", digits=3), figures["repaint"].ratio,
         figures["repaint"].pairs(), goal("repaint")),
        ("bigfile", spread(figures["bigfile"].mine, "ms", digits=3) + " " + big_mine,
         spread(figures["bigfile"].base, "ms", digits=3) + " " + big_base, figures["bigfile"].ratio,
         figures["bigfile"].pairs(), goal("bigfile")),
        ("memory", spread(figures["memory"].mine, "MiB", MIB), spread(figures["memory"].base, "MiB", MIB),
         figures["memory"].ratio, figures["memory"].pairs(), goal("memory")),
    ]
    print()
    if options.machine:
        print(options.machine)
    if options.load:
        print("load average (1, 5, 15 min) before / after: " + options.load)
    print("%-8s %-33s %-37s %6s  %-11s  %s" % (
        "figure", subject + ": median (min-max)", "floor %s: median (min-max)" % FLOOR_NAME,
        "ratio", "pairs q1-q3", "goal"))
    for name, mine, base, value, runs, target in rows:
        print("%-8s %-33s %-37s %6.3f  %-11s  %s" % (name, mine, base, value, runs, target))
    print()
    print("floor: %s, the viewer's window, list box and rows drawing the same 3072 bytes from memory; "
          "for the big file, the 3 KiB note in the same viewer process" % FLOOR_NAME)
    print("ratio: median of the ratios of samples taken next to each other; pairs: their quartiles")
    print("startup: process start to first paint done, %d runs each, order alternating run by run"
          % len(figures["startup"].mine))
    print("repaint: time per forced repaint (invalidate with erase, update now) in blocks of %d, "
          "%d blocks each from %d runs; in a run all programs are up and take turns block by block"
          % (options.repaints // 10, len(figures["repaint"].mine), len(figures["memory"].mine)))
    print("bigfile: one viewer per run, blocks of %d repaints with each note in turn, %d blocks each"
          % (options.repaints // 10, len(figures["bigfile"].mine)))
    print("memory: peak working set after the repaints, one per run")

    if not options.self:
        print("for information, viewer / bare window: startup %.3f (bare window %s); "
              "viewer / bare pane without the list: repaint %.3f (%s), memory %.3f (%s)" % (
                  Figure(values("startup", "viewer"), values("startup", "bare_window")).ratio,
                  spread(list(values("startup", "bare_window").values()), "ms", digits=1),
                  Figure(values("repaint", "viewer"), values("repaint", "bare_pane")).ratio,
                  spread(list(values("repaint", "bare_pane").values()), "ms", digits=3),
                  Figure(values("memory", "viewer"), values("memory", "bare_pane")).ratio,
                  spread(list(values("memory", "bare_pane").values()), "MiB", MIB)))
        cost = {}
        marks = None
        for line in open(options.samples):
            parts = line.split()
            if line.startswith("filecost ") and len(parts) == 5:
                cost[(int(parts[1]), parts[2], parts[3])] = float(parts[4])
            if line.startswith("trace marks "):
                marks = tuple(int(x, 16) for x in parts[2:5])
        calls = ("open", "type", "read", "close")
        if len(cost) != 2 * 2 * len(calls):
            fail("the file calls were not timed")
        print("viewer - floor per repaint: %.3f ms; the viewer's file calls timed one by one in the driver, "
              "median of %d, ms:" % (statistics.median(figures["repaint"].mine)
                                     - statistics.median(figures["repaint"].base), options.repaints))
        for f, note in ((0, "3 KiB note"), (1, "1 GiB note")):
            print("  %s: %s" % (note, "; ".join(
                "%s %s, sum %.3f" % (way, " ".join("%s %.3f" % (c, cost[(f, way, c)]) for c in calls),
                                     sum(cost[(f, way, c)] for c in calls))
                for way in ("alone", "between"))))
        print("  (alone: in a loop of their own; between: with a repaint of the floor before each open)")
        if not marks:
            fail("the relay trace did not run")
        counts, asked = count_repaint_calls(options.trace, marks, viewer)
        if counts is None:
            fail("the relay trace holds no complete marked repaint")
        expected = (counts["open"] == 1 and counts["type"] == 1 and counts["read"] == 1 and counts["close"] == 1
                    and all(n <= 3072 for n in asked) and counts["made"] == counts["deleted"])
        print("calls in one repaint (relay trace): file opens %d, type checks %d, reads %d (bytes asked: %s), "
              "closes %d, GDI objects made %d, deleted %d: %s"
              % (counts["open"], counts["type"], counts["read"], ", ".join(str(n) for n in asked) or "none",
                 counts["close"], counts["made"], counts["deleted"],
                 "as expected" if expected else "NOT as expected (1, 1, 1 <= 3072, 1, made = deleted)"))
        print()
        print("viewer exe: %d bytes, DllCharacteristics %#x; bare window %d bytes; bare pane %d bytes; "
              "%s %d bytes; bare window with the C runtime %d bytes"
              % (viewer["bytes"], viewer["dll_characteristics"], bare_window["bytes"], bare_pane["bytes"],
                 FLOOR_NAME, floor["bytes"], crt_bytes))
        print("sections:  name     vsize  raw  flags")
        for name, vsize, _, raw_size, _, flags in viewer["sections"]:
            print("           %-8s %5d %5d  %s" % (name, vsize, raw_size, section_flags(flags)))
        for dll, functions in viewer["imports"]:
            print("imports %s: %s" % (dll, " ".join(functions)))
    print()
    print("bench: size %.3f, startup %.3f, repaint %.3f, bigfile %.3f, memory %.3f, floor %s%s"
          % (size_ratio, figures["startup"].ratio, figures["repaint"].ratio, figures["bigfile"].ratio,
             figures["memory"].ratio, FLOOR_NAME, ", measured %s" % FLOOR_NAME if options.self else ""))


if __name__ == "__main__":
    main()
