#!/usr/bin/python3
"""Writes the C++ tables of pe_walk's Big5 conversion, both ways:

    big5_tables.py OUTPUT.cpp

Every character that has a Big5 form by the notes' own rule (to_big5.py's
big5_of: the standard areas, pairs that read back as their character) is in
them, so the walk's wording, a file name and a learner's answer convert
alike, on both fronts, with no converter of the system's. The build runs it;
the tables are never edited by hand.
"""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "notes"))
from to_big5 import big5_of  # noqa: E402

LEAD_FIRST, LEAD_LAST = 0xA1, 0xF9
# The trail bytes of a pair, in order: 0x40-0x7E then 0xA1-0xFE.
TRAILS = list(range(0x40, 0x7F)) + list(range(0xA1, 0xFF))


def tables():
    """(pages: {high byte: [256 Big5 codes]}, unicode: [code point per pair])."""
    pages = {}
    unicode = [0] * ((LEAD_LAST - LEAD_FIRST + 1) * len(TRAILS))
    trail_index = {t: i for i, t in enumerate(TRAILS)}
    for cp in range(0x80, 0x10000):
        if 0xD800 <= cp < 0xE000:
            continue
        encoded = big5_of(chr(cp))
        if not encoded or len(encoded) != 2:
            continue
        pages.setdefault(cp >> 8, [0] * 256)[cp & 0xFF] = encoded[0] << 8 | encoded[1]
        unicode[(encoded[0] - LEAD_FIRST) * len(TRAILS) + trail_index[encoded[1]]] = cp
    return pages, unicode


def rows(values, per_line=16):
    return ",\n".join("    " + ", ".join("0x%04X" % v for v in values[i:i + per_line])
                      for i in range(0, len(values), per_line))


def main(argv):
    if len(argv) != 2:
        print("usage: big5_tables.py OUTPUT.cpp", file=sys.stderr)
        return 2
    pages, unicode = tables()
    order = sorted(pages)
    page_of = [0] * 256
    for number, high in enumerate(order, 1):
        page_of[high] = number
    lines = [
        "// Made by walk/big5_tables.py at build time; not to be edited.",
        '#include "big5.h"',
        "",
        "namespace walk {",
        "namespace big5 {",
        "",
        "const unsigned kLeadFirst = 0x%02X, kLeadLast = 0x%02X, kTrails = %d;" % (LEAD_FIRST, LEAD_LAST, len(TRAILS)),
        "// Of a code point's high byte: its page in kPages, 0 for none.",
        "const uint8_t kPageOf[256] = {\n%s};" % rows(page_of),
        "// Per page, the Big5 pair of each low byte, 0 for none; page 0 is empty.",
        "const uint16_t kPages[%d][256] = {\n    {0},\n%s};" % (
            len(order) + 1, ",\n".join("    {\n%s}" % rows(pages[high]) for high in order)),
        "// Of each pair (lead - kLeadFirst) * kTrails + trail's index: its code point, 0 for none.",
        "const uint16_t kUnicode[%d] = {\n%s};" % (len(unicode), rows(unicode)),
        "",
        "}  // namespace big5",
        "}  // namespace walk",
        "",
    ]
    text = "\n".join(lines)
    # Replaced only when it changed, so that a build does not recompile it for nothing.
    try:
        with open(argv[1], encoding="ascii") as f:
            if f.read() == text:
                return 0
    except OSError:
        pass
    with open(argv[1], "w", encoding="ascii") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
