"""Makes the copy of a UTF-8 text file (LF line ends) that the package gives
Windows readers: CRLF line ends, and a UTF-8 byte order mark in front, so
that Notepad of Windows 7 to 11 in a Chinese (Taiwan) locale reads it as
UTF-8 and not as code page 950. With --no-bom (the assembler sources, which
NASM reads and which are ASCII) the line ends alone.

Usage: windows_text.py [--no-bom] INPUT OUTPUT
Exits 1, naming the file, on a BOM, a CR or a missing final line end in
the input, or bytes that are not UTF-8.
"""
import os
import sys

BOM = b"\xef\xbb\xbf"


def fail(message):
    print("windows_text: %s" % message, file=sys.stderr)
    sys.exit(1)


def main():
    args = sys.argv[1:]
    bom = True
    if args and args[0] == "--no-bom":
        bom = False
        args = args[1:]
    if len(args) != 2:
        fail("usage: windows_text.py [--no-bom] INPUT OUTPUT")
    source, output = args
    try:
        with open(source, "rb") as f:
            data = f.read()
    except OSError as e:
        fail("cannot read %s: %s" % (source, e.strerror))
    if data.startswith(BOM):
        fail("%s: starts with a byte order mark; the original has none" % source)
    if b"\r" in data:
        fail("%s: has a CR; the original has LF line ends" % source)
    if not data.endswith(b"\n"):
        fail("%s: no line end at the end" % source)
    try:
        data.decode("utf-8")
    except UnicodeDecodeError as e:
        fail("%s: byte %d is not UTF-8" % (source, e.start))
    partial = output + ".part"
    try:
        with open(partial, "wb") as f:
            f.write((BOM if bom else b"") + data.replace(b"\n", b"\r\n"))
        os.replace(partial, output)
    except OSError as e:
        fail("cannot write %s: %s" % (output, e.strerror))


if __name__ == "__main__":
    main()
