"""The tables of sample/README.md against the map the build makes and the
files' bytes.

Usage: readme_test.py README MAP SAMPLE_DIR

A table's rows under "### sample.exe" or "### sample.dll" are about that
file, the others about both. In each row: a file offset and an RVA must be
one place (by the map's sections: offset = RVA below SizeOfHeaders, none
from there to the first section, RVA - VirtualAddress + PointerToRawData in
a section); a size must be that of a structure the map has there, where it
has one; the section table's row must be the map's section; bytes, and
"VirtualAddress 0x..., Size 0x..." of a data directory entry, must be in the
file. Then the same check on a copy with one offset changed, which must
fail. Prints one line per fault and exits 1 if there is any.
"""
import os
import re
import sys

from sample_checks import read_map, report

HEX = re.compile(r"^0x([0-9A-F]+)$")
FILES = ("sample.exe", "sample.dll")


def place(rows, rva):
    """The file offset of an RVA by the map's own rows, or None."""
    headers = next(r for r in rows if r[0] == "SizeOfHeaders")[2]
    if rva < headers:
        return rva
    for name, offset, file_size, section_rva, memory_size in rows:
        if name.startswith(".") and section_rva <= rva < section_rva + max(memory_size, file_size or 0):
            delta = rva - section_rva
            return offset + delta if offset is not None and delta < file_size else None
    return None


def cell_offset(text):
    m = HEX.match(text.strip())
    if m:
        return int(m.group(1), 16)
    return "none" if text.strip().startswith("none") else None


def tables(text):
    """Yields (subject files, header cells, row cells, line number)."""
    subject = FILES
    lines = text.split("\n")
    header = None
    for i, line in enumerate(lines):
        if line.startswith("### "):
            title = line[4:].strip()
            subject = (title,) if title in FILES else FILES
        if not line.startswith("|"):
            header = None
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if header is None:
            header = [c.lower() for c in cells]
        elif not all(set(c) <= set("-: ") for c in cells):
            yield subject, header, cells, i + 1


def check(readme, maps, data, faults):
    for subject, header, cells, line in tables(readme):
        col = {name: i for i, name in enumerate(header)}
        offset_col = next((i for name, i in col.items() if name.startswith("file offset")), None)
        if offset_col is None or len(cells) != len(header):
            continue
        where = "README.md:%d" % line
        offset = cell_offset(cells[offset_col])
        rva = cell_offset(cells[col["rva"]]) if "rva" in col else None
        same = "=" in header[offset_col]  # "file offset = RVA"
        for name in subject:
            rows = maps.get(name)
            if not rows:
                faults.append("%s: the map has no %s" % (where, name))
                continue
            if same and isinstance(offset, int):
                rva = offset
            if isinstance(rva, int):
                expected = place(rows, rva)
                shown = None if offset == "none" else offset
                if expected != shown:
                    faults.append("%s: %s: RVA 0x%X is at file offset %s, the table says %s"
                                  % (where, name, rva, "none" if expected is None else "0x%X" % expected,
                                     cells[offset_col]))
            at = [r for r in rows if r[1] == offset and (not isinstance(rva, int) or r[3] == rva)] \
                if isinstance(offset, int) else [r for r in rows if r[1] is None and r[3] == rva]
            if "size" in col:
                size = re.match(r"^(\d+)(?:.*?\((\d+) pad byte)?", cells[col["size"]])
                if size and at:
                    bytes_shown = int(size.group(1)) - int(size.group(2) or 0)
                    # "DOS stub: code", "entry point: ...": a part of what the
                    # map has there, or what it holds.
                    part = ":" in cells[0]
                    if not any(bytes_shown in (r[2], r[4]) or (part and bytes_shown <= max(r[2] or 0, r[4] or 0))
                               for r in at):
                        faults.append("%s: %s: %d bytes at %s, the map has %s there"
                                      % (where, name, bytes_shown, cells[offset_col],
                                         ", ".join("%s of 0x%X" % (r[0], r[2] or r[4]) for r in at)))
                entry = re.search(r"VirtualAddress (0x[0-9A-F]+), Size (0x[0-9A-F]+)", cells[col["size"]])
                if entry and isinstance(offset, int):
                    held = data[name][offset:offset + 8]
                    if held != int(entry.group(1), 16).to_bytes(4, "little") + int(entry.group(2), 16).to_bytes(4, "little"):
                        faults.append("%s: %s: offset 0x%X holds %s" % (where, name, offset, held.hex(" ").upper()))
            if "bytes" in col and isinstance(offset, int):
                listed = bytes.fromhex(cells[col["bytes"]])
                if data[name][offset:offset + len(listed)] != listed:
                    faults.append("%s: %s: offset 0x%X holds %s" % (where, name, offset,
                                  data[name][offset:offset + len(listed)].hex(" ").upper()))
            if "raw size" in col and cells[0].startswith("."):
                section = next((r for r in rows if r[0] == cells[0] and r[0].startswith(".")), None)
                sizes = cells[col["virtualsize exe / dll"]].split("/")
                virtual = int(sizes[FILES.index(name)].strip(), 16)
                raw = int(cells[col["raw size"]], 0)
                if section is None or (section[4], section[2] or 0) != (virtual, raw):
                    faults.append("%s: %s: section %s is not the map's %s" % (where, name, cells[0], section))


def main():
    readme_path, map_path, sample_dir = sys.argv[1:4]
    with open(readme_path, encoding="utf-8") as f:
        readme = f.read()
    with open(map_path, encoding="utf-8") as f:
        maps = read_map(f.read())
    data = {}
    for name in FILES:
        with open(os.path.join(sample_dir, name), "rb") as f:
            data[name] = f.read()
    faults = []
    check(readme, maps, data, faults)

    # The check itself: the import descriptor's offset one off.
    changed = readme.replace("| import descriptor KERNEL32.dll     | 0x624 |",
                             "| import descriptor KERNEL32.dll     | 0x625 |", 1)
    found = []
    check(changed, maps, data, found)
    if changed == readme or not any("RVA 0x2024 is at file offset 0x624, the table says 0x625" in f
                                    for f in found):
        faults.append("self-check: a changed offset was not found: %s" % found)

    report(faults, "sample/README.md agrees with the map and the files")


if __name__ == "__main__":
    main()
