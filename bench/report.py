#!/usr/bin/env python3
"""Turns the driver's samples and the relay trace into the benchmark table.

Every figure is a ratio against a baseline measured in the same run: the
median of the viewer's samples over the median of the baseline's, with the
min-max spread of each side. Exits 1 when a figure could not be computed.
"""
import argparse
import os
import re
import statistics
import struct
import sys

GOALS = {"startup": 1.10, "repaint": 1.20, "bigfile": 1.05, "memory": 1.05}
SIZE_GOAL = 4096


def fail(message):
    print("bench: " + message, file=sys.stderr)
    sys.exit(1)


def read_pe(path):
    """Size, image base and size, sections and imports of a PE32 image."""
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    count, = struct.unpack_from("<H", data, pe + 6)
    optional_size, = struct.unpack_from("<H", data, pe + 20)
    opt = pe + 24
    image_base, = struct.unpack_from("<I", data, opt + 28)
    size_of_image, = struct.unpack_from("<I", data, opt + 56)
    dll_characteristics, = struct.unpack_from("<H", data, opt + 70)
    import_rva, = struct.unpack_from("<I", data, opt + 96 + 8)
    sections = []
    for i in range(count):
        at = opt + optional_size + 40 * i
        name = data[at:at + 8].rstrip(b"\0").decode("ascii", "replace")
        vsize, va, raw_size, raw_ptr = struct.unpack_from("<IIII", data, at + 8)
        flags, = struct.unpack_from("<I", data, at + 36)
        sections.append((name, vsize, va, raw_size, raw_ptr, flags))

    def offset(rva):
        for _, vsize, va, raw_size, raw_ptr, _ in sections:
            if va <= rva < va + max(vsize, raw_size):
                return raw_ptr + rva - va
        raise ValueError("rva %#x outside the sections" % rva)

    def text(rva):
        at = offset(rva)
        return data[at:data.index(b"\0", at)].decode("ascii", "replace")

    imports = []
    at = offset(import_rva) if import_rva else None
    while at is not None:
        lookup, _, _, name_rva, thunk = struct.unpack_from("<IIIII", data, at)
        if not name_rva:
            break
        functions = []
        entry = offset(lookup or thunk)
        while True:
            value, = struct.unpack_from("<I", data, entry)
            if not value:
                break
            functions.append("#%d" % (value & 0xFFFF) if value & 0x80000000 else text(value + 2))
            entry += 4
        imports.append((text(name_rva), functions))
        at += 20
    return {
        "bytes": len(data), "base": image_base, "image": size_of_image,
        "dll_characteristics": dll_characteristics, "sections": sections, "imports": imports,
    }


def section_flags(flags):
    return "".join(letter if flags & bit else "-" for letter, bit in
                   (("r", 0x40000000), ("w", 0x80000000), ("x", 0x20000000)))


def read_samples(path):
    samples = {}
    for line in open(path):
        parts = line.split()
        if len(parts) == 3 and parts[0] in ("startup", "repaint", "memory", "bigfile"):
            samples.setdefault((parts[0], parts[1]), []).append(float(parts[2]))
    return samples


def spread(values, unit, scale=1.0, digits=2):
    median = statistics.median(values) * scale
    return "%.*f %s (%.*f-%.*f)" % (digits, median, unit, digits, min(values) * scale,
                                    digits, max(values) * scale)


CALL = re.compile(r"Call ([\w.]+)\.(\w+)\(([^)]*)\) ret=([0-9a-fA-F]+)")


def count_repaint_calls(trace_path, marks, viewer):
    """Calls that the viewer's own code made between the two marks."""
    mark_message, begin, end = marks
    low, high = viewer["base"], viewer["base"] + viewer["image"]
    inside = False
    counts = {"open": 0, "read": 0, "close": 0, "made": 0, "deleted": 0}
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
    for name in ("samples", "trace", "viewer", "bare-window", "bare-pane", "bare-window-crt"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--repaints", type=int, required=True)
    parser.add_argument("--machine", default="")
    options = parser.parse_args()

    viewer = read_pe(options.viewer)
    bare_window = read_pe(options.bare_window)
    bare_pane = read_pe(options.bare_pane)
    crt_bytes = os.path.getsize(options.bare_window_crt)
    samples = read_samples(options.samples)

    def values(kind, label):
        found = samples.get((kind, label))
        if not found:
            fail("no %s samples of %s: the measurement could not be made" % (kind, label))
        return found

    startup_v, startup_b = values("startup", "viewer"), values("startup", "bare_window")
    repaint_v, repaint_b = values("repaint", "viewer"), values("repaint", "bare_pane")
    repaint_l, memory_l = values("repaint", "bare_pane_list"), values("memory", "bare_pane_list")
    big_small, big_big = values("bigfile", "small"), values("bigfile", "big")
    memory_v, memory_b = values("memory", "viewer"), values("memory", "bare_pane")

    marks = None
    for line in open(options.samples):
        if line.startswith("trace marks "):
            marks = tuple(int(x, 16) for x in line.split()[2:5])
    if not marks:
        fail("the relay trace did not run")
    counts, asked = count_repaint_calls(options.trace, marks, viewer)
    if counts is None:
        fail("the relay trace holds no complete marked repaint")

    ratio = {
        "size": viewer["bytes"] / bare_window["bytes"],
        "startup": statistics.median(startup_v) / statistics.median(startup_b),
        "repaint": statistics.median(repaint_v) / statistics.median(repaint_b),
        "bigfile": statistics.median(big_big) / statistics.median(big_small),
        "memory": statistics.median(memory_v) / statistics.median(memory_b),
    }

    def verdict(name):
        return "met" if ratio[name] <= GOALS[name] else "MISSED"

    mib = 1.0 / (1024 * 1024)
    rows = [
        ("size", "%d B" % viewer["bytes"], "%d B bare window" % bare_window["bytes"],
         ratio["size"], "exe <= %d B: %s" % (SIZE_GOAL, "met" if viewer["bytes"] <= SIZE_GOAL else "MISSED")),
        ("startup", spread(startup_v, "ms", digits=1), spread(startup_b, "ms", digits=1) + " bare window",
         ratio["startup"], "<= %.2f: %s" % (GOALS["startup"], verdict("startup"))),
        ("repaint", spread(repaint_v, "ms", digits=3), spread(repaint_b, "ms", digits=3) + " bare pane",
         ratio["repaint"], "<= %.2f: %s" % (GOALS["repaint"], verdict("repaint"))),
        ("bigfile", spread(big_big, "ms", digits=3) + " 1 GiB", spread(big_small, "ms", digits=3) + " 3 KiB note",
         ratio["bigfile"], "<= %.2f: %s" % (GOALS["bigfile"], verdict("bigfile"))),
        ("memory", spread(memory_v, "MiB", mib), spread(memory_b, "MiB", mib) + " bare pane",
         ratio["memory"], "<= %.2f: %s" % (GOALS["memory"], verdict("memory"))),
    ]
    print()
    if options.machine:
        print(options.machine)
    print("%-8s %-30s %-42s %6s  %s" % ("figure", "viewer: median (min-max)", "baseline: median (min-max)", "ratio", "goal"))
    for name, mine, base, value, goal in rows:
        print("%-8s %-30s %-42s %6.3f  %s" % (name, mine, base, value, goal))
    print()
    print("startup: process start to first paint done, %d runs each, alternating" % len(startup_v))
    print("repaint: per forced repaint (invalidate with erase, update), %d repaints per run in 10 blocks, "
          "median block, %d runs each" % (options.repaints, len(repaint_v)))
    print("bigfile: one viewer per run, %d repaints with each note, interleaved in blocks; %d runs"
          % (options.repaints, len(big_big)))
    print("memory: peak working set after the repaints")
    print("for information, the bare pane with the viewer's list box and rows: repaint %s, "
          "memory %s; viewer / it: repaint %.2f, memory %.2f"
          % (spread(repaint_l, "ms", digits=3), spread(memory_l, "MiB", mib),
             statistics.median(repaint_v) / statistics.median(repaint_l),
             statistics.median(memory_v) / statistics.median(memory_l)))

    expected = (counts["open"] == 1 and counts["read"] == 1 and counts["close"] == 1
                and all(n <= 3072 for n in asked) and counts["made"] == counts["deleted"])
    print("calls in one repaint (relay trace): file opens %d, reads %d (bytes asked: %s), closes %d, "
          "GDI objects made %d, deleted %d: %s"
          % (counts["open"], counts["read"], ", ".join(str(n) for n in asked) or "none",
             counts["close"], counts["made"], counts["deleted"],
             "as expected" if expected else "NOT as expected (1, 1 <= 3072, 1, made = deleted)"))
    print()
    print("viewer exe: %d bytes, DllCharacteristics %#x; bare window %d bytes; bare pane %d bytes; "
          "bare window with the C runtime %d bytes"
          % (viewer["bytes"], viewer["dll_characteristics"], bare_window["bytes"], bare_pane["bytes"], crt_bytes))
    print("sections:  name     vsize  raw  flags")
    for name, vsize, _, raw_size, _, flags in viewer["sections"]:
        print("           %-8s %5d %5d  %s" % (name, vsize, raw_size, section_flags(flags)))
    for dll, functions in viewer["imports"]:
        print("imports %s: %s" % (dll, " ".join(functions)))
    print()
    print("bench: size %.2f, startup %.2f, repaint %.2f, bigfile %.2f, memory %.2f"
          % (ratio["size"], ratio["startup"], ratio["repaint"], ratio["bigfile"], ratio["memory"]))


if __name__ == "__main__":
    main()
