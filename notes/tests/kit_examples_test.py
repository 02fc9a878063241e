#!/usr/bin/python3
"""The example checker on the kit's sheets about the other sample files
(kit/pe32plus.txt, kit/directories.txt, kit/directories-answers.txt): a
changed byte in a sheet, or in sample64.exe, sample64.dll, sample2.exe or
sample2.dll, must fail naming the sheet, the line and the byte.

    kit_examples_test.py CHECKER KIT_DIR SAMPLE_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECKER = KIT = SAMPLE = None
SHEETS = ("pe32plus.txt", "directories.txt", "directories-answers.txt")
DUMP = re.compile(r"^ *0x([0-9A-F]{4})  ((?:[0-9A-F]{2} )*[0-9A-F]{2})(  |$)")
HEADING = re.compile(r"^(例|sample(64|2)?\.(exe|dll))")
FILES = ("sample64.exe", "sample64.dll", "sample2.exe", "sample2.dll")


def lines(path):
    with open(path, encoding="utf-8") as f:
        return f.read().split("\n")


def dumps(path):
    """(line number, file the line is about, offset, first byte) of each dump line."""
    subject, found = None, []
    for number, text in enumerate(lines(path), 1):
        if HEADING.match(text):
            named = sorted((text.find(n), n) for n in ("sample.exe", "sample.dll") + FILES if n in text)
            if named:
                subject = named[0][1]
        m = DUMP.match(text)
        if m and subject:
            found.append((number, subject, int(m.group(1), 16), int(m.group(2)[:2], 16)))
    return found


class KitSheets(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="kit-examples-")
        self.kit = os.path.join(self.work, "kit")
        self.sample = os.path.join(self.work, "sample")
        os.mkdir(self.kit)
        for name in SHEETS:
            shutil.copy(os.path.join(KIT, name), self.kit)
        shutil.copytree(SAMPLE, self.sample)

    def tearDown(self):
        shutil.rmtree(self.work)

    def check(self):
        p = subprocess.run(["/usr/bin/python3", CHECKER, self.kit, self.sample],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        return p.returncode, p.stdout

    def expect_failure(self, *parts):
        code, out = self.check()
        self.assertEqual(1, code, out)
        self.assertTrue([l for l in out.splitlines() if all(p in l for p in parts)],
                        "no line with %s in:\n%s" % (parts, out))

    def test_the_sheets_hold(self):
        code, out = self.check()
        self.assertEqual(0, code, out)

    def test_a_changed_byte_in_a_sheet_is_named(self):
        for name in SHEETS:
            number, subject, offset, byte = dumps(os.path.join(KIT, name))[0]
            with self.subTest(sheet=name, line=number):
                path = os.path.join(self.kit, name)
                text = lines(path)
                changed = "%02X" % (byte ^ 0x01)
                text[number - 1] = text[number - 1].replace("  %02X" % byte, "  " + changed, 1)
                with open(path, "w", encoding="utf-8") as f:
                    f.write("\n".join(text))
                self.expect_failure("%s:%d:" % (name, number), subject, "offset 0x%04X" % offset,
                                    "the note has %s, the file has %02X" % (changed, byte))
                shutil.copy(os.path.join(KIT, name), path)

    def test_a_changed_byte_in_a_sample_file_is_named(self):
        # For each file, the last byte a sheet dumps of it: past the headers,
        # so the changed file still parses.
        last = {}
        for name in SHEETS:
            for number, subject, offset, byte in dumps(os.path.join(KIT, name)):
                if subject in FILES:
                    last[subject] = (name, number, offset, byte)
        self.assertEqual(sorted(FILES), sorted(last))
        for subject, (name, number, offset, byte) in sorted(last.items()):
            with self.subTest(file=subject):
                path = os.path.join(self.sample, subject)
                with open(path, "rb") as f:
                    data = bytearray(f.read())
                data[offset] ^= 0x80
                with open(path, "wb") as f:
                    f.write(data)
                self.expect_failure("%s:%d:" % (name, number), subject, "offset 0x%04X" % offset,
                                    "the note has %02X, the file has %02X" % (byte, data[offset]))
                shutil.copy(os.path.join(SAMPLE, subject), path)


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    CHECKER, KIT, SAMPLE = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
