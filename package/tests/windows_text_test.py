"""The package's conversion to Windows text on a table of originals.

Usage: windows_text_test.py PYTHON WINDOWS_TEXT_SCRIPT WORK_DIR
Each good original must give the BOM (or none, with --no-bom) and CRLF line
ends; each faulty one exit code 1, a message naming the file and the fault,
and no output file. Prints one line per failed case, exits 1 if any.
"""
import os
import shutil
import subprocess
import sys

BOM = b"\xef\xbb\xbf"

CASES = [  # name, option, original, expected output or the message's words
    ("two lines", None, "甲\n乙\n".encode(), BOM + "甲\r\n乙\r\n".encode()),
    ("ASCII source", "--no-bom", b"dd 0\n\ndb 1\n", b"dd 0\r\n\r\ndb 1\r\n"),
    ("a BOM already", None, BOM + b"a\n", "starts with a byte order mark"),
    ("CRLF already", None, b"a\r\n", "has a CR"),
    ("a lone CR", None, b"a\rb\n", "has a CR"),
    ("no final line end", None, b"a\nb", "no line end at the end"),
    ("Big5 bytes", None, "甲\n".encode("big5"), "is not UTF-8"),
]


def main():
    python, script, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    failures = []
    for i, (name, option, original, expected) in enumerate(CASES):
        source = os.path.join(work, "in%d.txt" % i)
        output = os.path.join(work, "out%d.txt" % i)
        with open(source, "wb") as f:
            f.write(original)
        run = subprocess.run([python, script] + ([option] if option else []) + [source, output],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        if isinstance(expected, bytes):
            if run.returncode != 0:
                failures.append("%s: exit %d: %s" % (name, run.returncode, run.stderr.strip()))
                continue
            with open(output, "rb") as f:
                made = f.read()
            if made != expected:
                failures.append("%s: made %r, expected %r" % (name, made, expected))
        else:
            message = run.stderr.strip()
            if run.returncode != 1 or expected not in message or source not in message:
                failures.append("%s: exit %d, message %r; expected 1 and %r naming the file"
                                % (name, run.returncode, message, expected))
            if os.path.exists(output):
                failures.append("%s: an output was written" % name)
    for failure in failures:
        print(failure)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
