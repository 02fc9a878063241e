#!/usr/bin/python3
"""Makes a viewer note from its UTF-8 original: Big5 with CRLF line ends.

    to_big5.py ORIGINAL OUTPUT

Every character must have a Big5 form in the standard areas: symbols
A140-A3BF, frequent characters A440-C67E, less frequent ones C940-F9FE.
Code page 950 also fills user-defined areas and reserved pairs (the euro at
A3E1, for one), and some converters map private-use characters there: no
font the viewer meets draws those the same everywhere, so they are refused.
A pair is written only when it reads back as its character, so of the ten
pairs that repeat another pair's character (A2CC, A2CE, F9E9-F9EB,
F9F9-F9FD) none is ever written. Control characters other than tab and the
line end, and a byte order mark, are refused too. Each fault is named on a
line of its own with the original's path, line and column.

On any fault the output is left as it was; otherwise it is replaced whole,
through a file in the same folder, so a reader never sees half a note. A
note longer than the viewer shows is written, with a warning.

Exit code: 0 the note was written (perhaps with a warning), 1 it was not
(a fault of the original, or a file that cannot be read or written), 2 the
command was called wrongly.
"""
import os
import sys
import tempfile

STANDARD_AREAS = ((0xA140, 0xA3BF), (0xA440, 0xC67E), (0xC940, 0xF9FE))
# What the viewer reads of a note (TOPIC_TEXT_CAPACITY in topics/topics.h).
VIEWER_BYTES = 3072
# Far more than any note: an original this long is refused before it is
# converted, rather than converted at length for nothing.
MAX_ORIGINAL_BYTES = 1 << 20
BYTE_ORDER_MARK = "\ufeff"


def is_standard_pair(pair):
    code = pair[0] << 8 | pair[1]
    trail_ok = 0x40 <= pair[1] <= 0x7E or 0xA1 <= pair[1] <= 0xFE
    return trail_ok and any(low <= code <= high for low, high in STANDARD_AREAS)


def is_private_use(char):
    return 0xE000 <= ord(char) <= 0xF8FF or ord(char) >= 0xF0000


def is_refused_control(char):
    return ord(char) < 0x20 and char != "\t"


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


def fault_of(char):
    """What is wrong with a character of the original, or None."""
    if char == BYTE_ORDER_MARK:
        return "a byte order mark (U+FEFF); save the original as UTF-8 without one"
    if is_refused_control(char):
        return "control character U+%04X; a note holds no control characters but tab and line ends" % ord(char)
    return None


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
            fault = fault_of(char)
            encoded = None if fault else big5_of(char)
            if fault:
                faults.append("%s:%d:%d: %s" % (path, number, column, fault))
            elif encoded is None:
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


def reason(error):
    return error.strerror or str(error)


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: to_big5.py ORIGINAL OUTPUT\n")
        return 2
    source, target = argv[1], argv[2]
    try:
        with open(source, "rb") as f:
            original = f.read(MAX_ORIGINAL_BYTES + 1)
    except OSError as e:
        sys.stderr.write("to_big5: cannot read %s: %s\n" % (source, reason(e)))
        return 1
    if len(original) > MAX_ORIGINAL_BYTES:
        sys.stderr.write("%s: more than %d bytes, far more than the %d bytes of a note the viewer shows; "
                         "not converted\n" % (source, MAX_ORIGINAL_BYTES, VIEWER_BYTES))
        return 1
    content, faults = convert(source, original)
    for fault in faults:
        sys.stderr.write(fault + "\n")
    if content is None:
        return 1
    if len(content) > VIEWER_BYTES:
        sys.stderr.write("%s: warning: %d bytes in Big5; the viewer shows the first %d\n"
                         % (source, len(content), VIEWER_BYTES))
    try:
        replace_whole(target, content)
    except OSError as e:
        sys.stderr.write("to_big5: cannot write %s: %s\n" % (target, reason(e)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
