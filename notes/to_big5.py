#!/usr/bin/python3
"""Makes a viewer note from its UTF-8 original: Big5 with CRLF line ends.

    to_big5.py ORIGINAL OUTPUT

Every character must have a Big5 form in the standard areas: symbols
A140-A3BF, frequent characters A440-C67E, less frequent ones C940-F9FE.
Code page 950 also fills user-defined areas and reserved pairs (the euro at
A3E1, for one), and some converters map private-use characters there: no
font the viewer meets draws those the same everywhere, so they are refused.
Each refused character is named with its line and column. On any fault the
output is left as it was; otherwise it is replaced whole, through a file in
the same folder, so a reader never sees half a note.
"""
import os
import sys
import tempfile

STANDARD_AREAS = ((0xA140, 0xA3BF), (0xA440, 0xC67E), (0xC940, 0xF9FE))


def is_standard_pair(pair):
    code = pair[0] << 8 | pair[1]
    trail_ok = 0x40 <= pair[1] <= 0x7E or 0xA1 <= pair[1] <= 0xFE
    return trail_ok and any(low <= code <= high for low, high in STANDARD_AREAS)


def is_private_use(char):
    return 0xE000 <= ord(char) <= 0xF8FF or ord(char) >= 0xF0000


def big5_of(char):
    """The character's Big5 bytes, or None when it has no standard form."""
    if is_private_use(char):
        return None
    try:
        encoded = char.encode("cp950")
    except UnicodeEncodeError:
        return None
    if len(encoded) == 1:
        return encoded if encoded[0] < 0x80 else None
    # A pair that reads back as another character maps one way only.
    if not is_standard_pair(encoded) or encoded.decode("cp950") != char:
        return None
    return encoded


def convert(path, original):
    """(Big5 bytes, []) or (None, fault messages)."""
    faults = []
    if b"\r" in original:
        line = original[:original.index(b"\r")].count(b"\n") + 1
        faults.append("%s:%d: keep LF line ends in the original; the build makes them CRLF" % (path, line))
    if original and not original.endswith(b"\n"):
        faults.append("%s:%d: the last line has no line end" % (path, original.count(b"\n") + 1))
    out = bytearray()
    for number, raw in enumerate(original.split(b"\n"), 1):
        try:
            text = raw.decode("utf-8")
        except UnicodeDecodeError as e:
            column = len(raw[:e.start].decode("utf-8")) + 1
            faults.append("%s:%d:%d: byte 0x%02X is not UTF-8" % (path, number, column, raw[e.start]))
            continue
        for column, char in enumerate(text, 1):
            if char == "\r":
                continue
            encoded = big5_of(char)
            if encoded is None:
                faults.append("%s:%d:%d: '%s' (U+%04X) has no Big5 form" % (path, number, column, char, ord(char)))
            else:
                out += encoded
        out += b"\r\n"
    if faults:
        return None, faults
    # The split leaves one empty piece after the final line end.
    return bytes(out[:-2]), []


def replace_whole(path, content):
    folder = os.path.dirname(os.path.abspath(path))
    handle, temporary = tempfile.mkstemp(dir=folder, prefix="." + os.path.basename(path) + ".")
    try:
        with os.fdopen(handle, "wb") as f:
            f.write(content)
        os.chmod(temporary, 0o644)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: to_big5.py ORIGINAL OUTPUT\n")
        return 2
    source, target = argv[1], argv[2]
    with open(source, "rb") as f:
        original = f.read()
    content, faults = convert(source, original)
    for fault in faults:
        sys.stderr.write(fault + "\n")
    if content is None:
        return 1
    replace_whole(target, content)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
