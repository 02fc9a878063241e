"""Each sample file's listing against the file and the sources.

Usage: listing_test.py SOURCE_DIR SAMPLE_FILE...
(each SAMPLE_FILE's listing is SAMPLE_FILE.lst beside it)

The bytes of the listing, put at their file offsets, must be the file: every
byte covered once, none different. Each RVA must be where that offset is
loaded by note 4's strict rule ("-" for padding past a section's
VirtualSize, which belongs to no section), each "-" offset an RVA with no
bytes in the file, and each source line named
must read as the listing shows it. A byte's line must name it: not a macro's
line made of its arguments alone (FIELD's `%2`, with no comment), but the
line that called it; a row without bytes is only the macro call that wrote
the next bytes. Then the same check
on copies with one byte changed, one row dropped, one line number changed,
a byte given to a macro's argument line and a comment line put in, which
must fail naming it. Prints one line per fault and exits 1 if there is any.
"""
import os
import re
import sys

import pefile

from sample_checks import report

BYTES = re.compile(r"^((?:[0-9A-F]{2} )*[0-9A-F]{2})(?: \(x 0x([0-9A-F]+)\))?$")
RESERVED = re.compile(r"^\(0x([0-9A-F]+) bytes\)$")
SOURCE = re.compile(r"^([\w.\-]+):(\d+)(?:\s+(.*))?$")
ROW_START = re.compile(r"^(0x[0-9A-F]+|-| {8}) ")
MACRO = re.compile(r"^\s*%macro\s+(\w+)", re.I)
# A macro's argument (%2, %{10}) or local label (%%at) in a line.
ARGUMENT = re.compile(r"%(?:\d|\{|%)")


def names_nothing(line):
    """A line of a macro's body that writes its arguments and says nothing of
    them: `%2`, `dw (IMAGE_REL_BASED_HIGHLOW << 12) | ((%1) - (%2))`."""
    return ARGUMENT.search(line) is not None and ";" not in line


def rva_of_offset(pe, offset):
    if offset < pe.OPTIONAL_HEADER.SizeOfHeaders:
        return offset
    # Note 4's strict rule: a section ends at VirtualAddress + VirtualSize, so
    # its raw data past VirtualSize is padding with no RVA.
    rva = pe.get_rva_from_offset(offset)
    section = pe.get_section_by_offset(offset)
    if rva is not None and section is not None and section.Misc_VirtualSize \
            and offset - section.PointerToRawData >= section.Misc_VirtualSize:
        return None
    return rva


def in_file(pe, rva):
    for s in pe.sections:
        if s.VirtualAddress <= rva < s.VirtualAddress + max(s.Misc_VirtualSize, s.SizeOfRawData):
            return rva - s.VirtualAddress < s.SizeOfRawData
    return rva < pe.OPTIONAL_HEADER.SizeOfHeaders


def check_listing(name, text, data, pe, sources, faults):
    macros = {m.group(1) for lines in sources.values() for m in map(MACRO.match, lines) if m}
    covered = [None] * len(data)
    rows = 0
    for number, line in enumerate(text.split("\n"), 1):
        if not ROW_START.match(line):
            continue
        offset, rva, shown, rest = line[0:8].strip(), line[10:18].strip(), line[20:47].strip(), line[49:]
        source = SOURCE.match(rest.strip())
        if not source:
            continue
        rows += 1
        where = "%s line %d (%s:%s)" % (name + ".lst", number, source.group(1), source.group(2))
        lines = sources.get(source.group(1))
        line_number = int(source.group(2))
        if lines is None or not 1 <= line_number <= len(lines):
            faults.append("%s: no such source line" % where)
        elif source.group(3) and not source.group(3).startswith(lines[line_number - 1].strip()):
            faults.append("%s: the listing shows %r, the source has %r"
                          % (where, source.group(3), lines[line_number - 1].strip()))
        if not offset:
            # Only a macro call, above the bytes it wrote.
            following = next((l for l in text.split("\n")[number:] if ROW_START.match(l)), "")
            call = (source.group(3) or "").split()
            if not following[0:8].strip().startswith("0x") or not call or call[0] not in macros:
                faults.append("%s: a row that puts no byte in the file" % where)
            continue
        if source.group(3) and lines is not None and 1 <= line_number <= len(lines) \
                and names_nothing(lines[line_number - 1]):
            faults.append("%s: the bytes are given to a macro's line that names no field" % where)
        if offset == "-":
            if not rva or RESERVED.match(shown) is None:
                faults.append("%s: a row with no file offset needs an RVA and a byte count" % where)
            elif in_file(pe, int(rva, 16)):
                faults.append("%s: RVA %s has bytes in the file" % (where, rva))
            continue
        m = BYTES.match(shown)
        if not m:
            faults.append("%s: cannot read the bytes %r" % (where, shown))
            continue
        start = int(offset, 16)
        expected_rva = rva_of_offset(pe, start)
        if rva != ("0x%04X" % expected_rva if expected_rva is not None else "-"):
            faults.append("%s: offset %s is at RVA %s, not %s"
                          % (where, offset, "-" if expected_rva is None else "0x%04X" % expected_rva, rva))
        pattern = bytes.fromhex(m.group(1))
        listed = pattern * (int(m.group(2), 16) if m.group(2) else 1)
        for i, byte in enumerate(listed):
            at = start + i
            if at >= len(data):
                faults.append("%s: offset 0x%04X is past the end of the file" % (where, at))
                break
            if covered[at] is not None:
                faults.append("%s: offset 0x%04X is listed twice (first at %s)" % (where, at, covered[at]))
            covered[at] = where
            if byte != data[at]:
                faults.append("%s: offset 0x%04X: the listing has %02X, the file has %02X"
                              % (where, at, byte, data[at]))
    if rows == 0:
        faults.append("%s.lst: no rows" % name)
    gaps = [i for i, w in enumerate(covered) if w is None]
    if gaps:
        faults.append("%s.lst: %d bytes of the file are in no row, the first at offset 0x%04X"
                      % (name, len(gaps), gaps[0]))


def main():
    source_dir, paths = sys.argv[1], sys.argv[2:]
    sources = {}
    for entry in os.listdir(source_dir):
        if entry.endswith((".asm", ".inc")):
            with open(os.path.join(source_dir, entry), encoding="ascii") as f:
                sources[entry] = f.read().split("\n")
    faults = []
    inputs = []
    for path in paths:
        name = os.path.basename(path)
        with open(path, "rb") as f:
            data = f.read()
        with open(path + ".lst", encoding="utf-8") as f:
            text = f.read()
        pe = pefile.PE(data=data)
        inputs.append((name, text, data, pe))
        check_listing(name, text, data, pe, sources, faults)

    # The check itself, on the first file's listing changed three ways.
    name, text, data, pe = inputs[0]
    lines = text.split("\n")
    row = next(i for i, line in enumerate(lines) if line.startswith("0x0400 "))
    changed_byte = lines[row][:20] + ("00" if lines[row][20:22] != "00" else "01") + lines[row][22:]
    source_line = SOURCE.match(lines[row][49:].strip())
    wrong_line = lines[row].replace(":%s " % source_line.group(2), ":%d " % (int(source_line.group(2)) + 1), 1)
    field = next(i for i, line in enumerate(lines) if line.startswith("0x0080 "))
    macro_line = next(n for n, line in enumerate(sources["pe.inc"], 1) if line.strip() == "%2")
    body_line = lines[field].replace(SOURCE.match(lines[field][49:].strip()).group(0),
                                     "pe.inc:%-10d %%2" % macro_line)
    comment_line = " " * 49 + "pe.inc:1           " + sources["pe.inc"][0]
    cases = [
        ("a changed byte", changed_byte, "offset 0x0400: the listing has"),
        ("a byte given to a macro's argument line", (field, body_line), "names no field"),
        ("a comment line put in", (field, comment_line + "\n" + lines[field]), "puts no byte"),
        ("a dropped row", None, "bytes of the file are in no row, the first at offset 0x0400"),
        ("a wrong line number", wrong_line, "the listing shows"),
    ]
    for what, replacement, expected in cases:
        copy = list(lines)
        at = row
        if isinstance(replacement, tuple):
            at, replacement = replacement
        if replacement is None:
            del copy[at]
        else:
            copy[at] = replacement
        found = []
        check_listing(name, "\n".join(copy), data, pe, sources, found)
        if not any(expected in f for f in found):
            faults.append("self-check (%s): expected a fault with %r, got %s" % (what, expected, found))

    report(faults, "%d listings match their files and sources" % len(paths))


if __name__ == "__main__":
    main()
