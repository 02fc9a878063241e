#!/usr/bin/python3
"""The example checker catches what it is for: copies of the notes with one
example changed, and a copy of the sample with one quoted byte changed, must
fail with a message that names the note, the line and the byte.

    check_examples_test.py CHECKER NOTES_TEXT_DIR SAMPLE_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECKER = NOTES = SAMPLE = None
ALL_SAMPLE_FILES = ("sample.exe", "sample.dll", "sample64.exe", "sample64.dll", "sample2.exe", "sample2.dll")
DUMP = re.compile(r"^ *0x([0-9A-F]{4})  ((?:[0-9A-F]{2} )*[0-9A-F]{2})(  |$)")


def run(notes_dir, sample_dir):
    p = subprocess.run(["/usr/bin/python3", CHECKER, notes_dir, sample_dir],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return p.returncode, p.stdout


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read().split("\n")


def first_line(note, pattern):
    """Number (1-based) and text of the first line of a note matching pattern."""
    for number, text in enumerate(read(os.path.join(NOTES, note)), 1):
        if re.search(pattern, text):
            return number, text
    raise AssertionError("%s has no line like %s" % (note, pattern))


class Copies(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="check-examples-")
        self.notes = os.path.join(self.work, "notes")
        self.sample = os.path.join(self.work, "sample")
        shutil.copytree(NOTES, self.notes)
        shutil.copytree(SAMPLE, self.sample)

    def tearDown(self):
        shutil.rmtree(self.work)

    def edit_note(self, note, number, old, new):
        path = os.path.join(self.notes, note)
        lines = read(path)
        self.assertIn(old, lines[number - 1])
        lines[number - 1] = lines[number - 1].replace(old, new, 1)
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(lines))

    def expect_failure(self, *parts):
        code, out = run(self.notes, self.sample)
        self.assertEqual(1, code, out)
        lines = [l for l in out.splitlines() if all(p in l for p in parts)]
        self.assertTrue(lines, "no line with %s in:\n%s" % (parts, out))

    def test_a_changed_byte_in_a_note_is_named(self):
        # In every note with dump lines, the first byte of its first one.
        for note in sorted(os.listdir(self.notes)):
            if not any(DUMP.match(l) for l in read(os.path.join(NOTES, note))):
                continue
            number, text = first_line(note, DUMP.pattern)
            with self.subTest(note=note):
                m = DUMP.match(text)
                offset, byte = int(m.group(1), 16), m.group(2)[:2]
                changed = "%02X" % (int(byte, 16) ^ 0x01)
                self.edit_note(note, number, m.group(0), m.group(0).replace(
                    "  " + byte, "  " + changed, 1))
                self.expect_failure("%s:%d:" % (note, number), "offset 0x%04X" % offset,
                                    "the note has %s, the file has %s" % (changed, byte))
                self.edit_note(note, number, m.group(0).replace("  " + byte, "  " + changed, 1),
                               m.group(0))

    # The files whose bytes the examples in NOTES are about.
    sample_files = ("sample.exe", "sample.dll")

    def test_a_changed_byte_in_the_sample_is_named(self):
        for name in self.sample_files:
            with self.subTest(file=name):
                note, number, offset, byte = self.last_dump_about(name)
                path = os.path.join(self.sample, name)
                with open(path, "rb") as f:
                    data = bytearray(f.read())
                data[offset] ^= 0x80
                with open(path, "wb") as f:
                    f.write(data)
                self.expect_failure("%s:%d:" % (note, number), name, "offset 0x%04X" % offset,
                                    "the note has %02X, the file has %02X" % (byte, data[offset]))
                shutil.copy(os.path.join(SAMPLE, name), path)

    def last_dump_about(self, name):
        """The last dump line that the notes give for the named file: past
        the headers, so the changed file still parses."""
        found = None
        for note in sorted(os.listdir(self.notes)):
            subject = None
            for number, text in enumerate(read(os.path.join(self.notes, note)), 1):
                if re.match(r"^(例|sample(64|2)?\.)", text):
                    named = [n for n in ALL_SAMPLE_FILES if n in text]
                    if named:
                        subject = min(named, key=text.find)
                m = DUMP.match(text)
                if m and subject == name:
                    found = note, number, int(m.group(1), 16), int(m.group(2)[:2], 16)
        self.assertIsNotNone(found, "no dump line about " + name)
        return found

    def test_wrong_claims_are_named(self):
        # A claim of each kind made false, in the line that makes it.
        cases = [
            ("1.IMAGE_DOS_HEADER.txt", r"e_lfanew = 0x80", "e_lfanew = 0x80", "e_lfanew = 0x90",
             ("e_lfanew at offset 0x003C", "is 0x80, the note says 0x90")),
            ("4.IMAGE_SECTION_HEADER.txt", r"（偏移 0x0624）", "（偏移 0x0624）", "（偏移 0x0626）",
             ("RVA 0x2024 is at file offset 0x624, the note says 0x626",)),
            ("4.IMAGE_SECTION_HEADER.txt", r"0x4000（不在檔案裡）", "0x4000（不在檔案裡）",
             "0x2000（不在檔案裡）", ("RVA 0x2000 has bytes in the file",)),
            ("5.IMAGE_IMPORT_DESCRIPTOR.txt", r'"KERNEL32\.dll"', '"KERNEL32.dll"', '"KERNEL33.dll"',
             ('do not hold "KERNEL33.dll"',)),
            ("5-1.IMAGE_THUNK_DATA.txt", r"INT\[2\] = 0x80000007", "0x80000007", "0x80000008",
             ("read 0x80000007 little-endian, the note says INT[2] = 0x80000008",)),
            ("2-2.IMAGE_OPTIONAL_HEADER32.txt", r"Subsystem = 3", "Subsystem = 3", "Subsystem = 2",
             ("Subsystem is 0x3, the note says 0x2",)),
            ("3.IMAGE_DATA_DIRECTORY.txt", r"（偏移 0x0624）", "0x2024（偏移 0x0624）", "RVA 0x2024",
             ("RVA 0x2024 is given without its file offset",)),
            ("1.IMAGE_DOS_HEADER.txt", r"^0x0000  4D 5A", "0x0000  4D", "0x0000 4D",
             ("a dump line needs two blanks",)),
            ("2.IMAGE_NT_HEADERS.txt", r"0x98 \+ 0xE0 = 0x178", "= 0x178", "= 0x170",
             ("0x98 + 0xE0 is 0x178 (376), the note says 0x170",)),
        ]
        for note, pattern, old, new, parts in cases:
            with self.subTest(note=note, change=new):
                number, _ = first_line(note, pattern)
                self.edit_note(note, number, old, new)
                self.expect_failure("%s:%d:" % (note, number), *parts)
                self.edit_note(note, number, new, old)

    def test_an_example_without_its_file_is_named(self):
        note = "1.IMAGE_DOS_HEADER.txt"
        number, text = first_line(note, r"^例：sample\.exe")
        self.edit_note(note, number, "sample.exe", "the sample")
        self.expect_failure("%s:%d:" % (note, number + 1), "before any example heading")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: check_examples_test.py CHECKER NOTES_TEXT_DIR SAMPLE_DIR")
    CHECKER, NOTES, SAMPLE = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
