"""What the sample's checks share: reading the map the build makes, and
reporting faults."""
import re
import sys

# A row of a file's table in sample-map.txt: file offset, size in the file,
# RVA, size in memory ("-": none), the structure's name, its label.
MAP_ROW = re.compile(r"^(0x[0-9A-F]+|-)\s+(0x[0-9A-F]+|-)\s+(0x[0-9A-F]+|-)\s+(0x[0-9A-F]+|-)\s+(\S.*?)  (.*)$")
MAP_FILE = re.compile(r"^== (\S+) ==$")


def number(text):
    return None if text in ("-", None) else int(text, 16)


def read_map(text):
    """{file name: [(name, offset, file size, RVA, memory size)]}"""
    rows, current = {}, None
    for line in text.split("\n"):
        m = MAP_FILE.match(line)
        if m:
            current = rows.setdefault(m.group(1), [])
            continue
        m = MAP_ROW.match(line)
        if m and current is not None:
            current.append((m.group(5).strip(),) + tuple(number(v) for v in m.groups()[:4]))
    return rows


def report(faults, passed):
    """One line per fault and exit 1, or the line saying what passed."""
    for fault in faults:
        print(fault)
    if faults:
        sys.exit(1)
    print(passed)
