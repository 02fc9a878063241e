#!/usr/bin/python3
"""The example checker catches what it is for: copies of the notes and of the
answer key with one example changed, and a copy of the sample with one quoted
byte changed, must fail with a message that names the file, the line and the
byte; a true claim must pass.

    check_examples_test.py CHECKER NOTES_TEXT_DIR SAMPLE_DIR KIT_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

CHECKER = NOTES = SAMPLE = KIT = None
DUMP_LINE = re.compile(r"^ *0x([0-9A-F]{4})  ((?:[0-9A-F]{2} )*[0-9A-F]{2})(  |$)")
EXAMPLE_HEADING = re.compile(r"^(例|答|sample(64|2)?\.)")
KIT_FILES = ("answers.txt", "workbook.txt", "pe32plus.txt", "pe32plus-answers.txt", "directories.txt",
             "directories-answers.txt", "real-program.txt")
# The kit files that must hold examples, as the checker requires.
KIT_EXAMPLE_FILES = ("answers.txt", "pe32plus.txt", "pe32plus-answers.txt", "directories.txt",
                     "directories-answers.txt", "real-program.txt")
ALL_SAMPLE_FILES = ("sample.exe", "sample.dll", "sample64.exe", "sample64.dll", "sample2.exe", "sample2.dll",
                    "real.exe")


def run(notes_dir, sample_dir, kit_dir):
    p = subprocess.run(["/usr/bin/python3", "-B", CHECKER, notes_dir, sample_dir, kit_dir],
                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return p.returncode, p.stdout


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read().split("\n")


def original(name):
    """The path of a note or a file of the kit, as shipped."""
    return os.path.join(KIT if name in KIT_FILES else NOTES, name)


def first_line(note, pattern):
    """Number (1-based) and text of the first line of a note matching pattern."""
    for number, text in enumerate(read(original(note)), 1):
        if re.search(pattern, text):
            return number, text
    raise AssertionError("%s has no line like %s" % (note, pattern))


def writable_copy(source, target):
    """A copy that the test may change and remove, also of read-only sources:
    the files' bytes without their modes, folders made writable."""
    shutil.copytree(source, target, copy_function=shutil.copyfile)
    for folder, _, _ in os.walk(target):
        os.chmod(folder, 0o755)


class Copies(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="check-examples-")
        self.addCleanup(shutil.rmtree, self.work)
        self.notes = os.path.join(self.work, "notes")
        self.sample = os.path.join(self.work, "sample")
        self.kit = os.path.join(self.work, "kit")
        writable_copy(NOTES, self.notes)
        writable_copy(SAMPLE, self.sample)
        writable_copy(KIT, self.kit)

    def copy_of(self, name):
        return os.path.join(self.kit if name in KIT_FILES else self.notes, name)

    def edit_note(self, note, number, old, new):
        path = self.copy_of(note)
        lines = read(path)
        self.assertIn(old, lines[number - 1])
        lines[number - 1] = lines[number - 1].replace(old, new, 1)
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(lines))

    def append_lines(self, note, lines):
        with open(self.copy_of(note), "a", encoding="utf-8") as f:
            f.write("".join(l + "\n" for l in lines))

    def restore(self, note):
        shutil.copy(original(note), self.copy_of(note))

    def expect_pass(self):
        code, out = run(self.notes, self.sample, self.kit)
        self.assertEqual(0, code, out)

    def expect_failure(self, *parts):
        code, out = run(self.notes, self.sample, self.kit)
        self.assertEqual(1, code, out)
        lines = [l for l in out.splitlines() if all(p in l for p in parts)]
        self.assertTrue(lines, "no line with %s in:\n%s" % (parts, out))

    def test_a_changed_byte_in_a_note_is_named(self):
        # In every note and the answer key, the first byte of its first dump line.
        for note in sorted(os.listdir(self.notes)) + list(KIT_EXAMPLE_FILES):
            if not any(DUMP_LINE.match(l) for l in read(original(note))):
                self.assertNotIn(note, KIT_EXAMPLE_FILES, "a file of the kit without a dump line")
                continue
            number, text = first_line(note, DUMP_LINE.pattern)
            with self.subTest(note=note):
                m = DUMP_LINE.match(text)
                offset, byte = int(m.group(1), 16), m.group(2)[:2]
                changed = "%02X" % (int(byte, 16) ^ 0x01)
                self.edit_note(note, number, m.group(0), m.group(0).replace(
                    "  " + byte, "  " + changed, 1))
                self.expect_failure("%s:%d:" % (note, number), "offset 0x%04X" % offset,
                                    "the note has %s, the file has %s" % (changed, byte))
                self.edit_note(note, number, m.group(0).replace("  " + byte, "  " + changed, 1),
                               m.group(0))

    # The files whose bytes the examples of the notes and the kit are about.
    sample_files = ALL_SAMPLE_FILES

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
        for note in sorted(os.listdir(self.notes)) + list(KIT_EXAMPLE_FILES):
            subject = None
            for number, text in enumerate(read(self.copy_of(note)), 1):
                if EXAMPLE_HEADING.match(text):
                    named = [n for n in ALL_SAMPLE_FILES if n in text]
                    if named:
                        subject = min(named, key=text.find)
                m = DUMP_LINE.match(text)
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
             ("INT[2] at offset 0x0674 (INT of sample.dll) is 0x80000007, the note says 0x80000008",)),
            ("5-4.IMPORT_Memory.txt", r"DWORD = 0x10004000", "DWORD = 0x10004000", "DWORD = 0x10004001",
             ("read 0x10004000 little-endian, the note says DWORD = 0x10004001",)),
            ("2-2.IMAGE_OPTIONAL_HEADER32.txt", r"Subsystem = 3", "Subsystem = 3", "Subsystem = 2",
             ("Subsystem at offset 0x00DC (IMAGE_OPTIONAL_HEADER32) is 0x3, the note says 0x2",)),
            ("2-2.IMAGE_OPTIONAL_HEADER32.txt", r"0x98 \+ 0x1C = 0xB4", "= 0xB4", "= 0xB8",
             ("0x98 + 0x1C is 0xB4 (180), the note says 0xB8",)),
            ("5-3.IMPORT_Turtal.txt", r"Base = 5", "Base = 5", "Base = 1",
             ("sample.dll: Base is 0x5, the note says 0x1",)),
            ("3.IMAGE_DATA_DIRECTORY.txt", r"（偏移 0x0624）", "0x2024（偏移 0x0624）", "RVA 0x2024",
             ("RVA 0x2024 is given without its file offset",)),
            ("1.IMAGE_DOS_HEADER.txt", r"^0x0000  4D 5A", "0x0000  4D", "0x0000 4D",
             ("a dump line needs two blanks",)),
            ("2.IMAGE_NT_HEADERS.txt", r"0x80 \+ 0x18 \+ 0xE0 = 0x178", "= 0x178", "= 0x170",
             ("0x80 + 0x18 + 0xE0 is 0x178 (376), the note says 0x170",)),
            ("4.IMAGE_SECTION_HEADER.txt", r"0x0800（不在檔案裡）", "0x0800（不在檔案裡）", "0x0800（偏移 0x0800）",
             ("sample.exe: RVA 0x800 has no bytes in the file",)),
            # The answer key: the same claims, and the kinds only it makes.
            ("answers.txt", r"RVA 0x0800（不在檔案裡）", "RVA 0x0800（不在檔案裡）", "RVA 0x0800（偏移 0x0800）",
             ("sample.exe: RVA 0x800 has no bytes in the file (between SizeOfHeaders 0x400",)),
            ("answers.txt", r"^0x0630  1E 10 00 00  AddressOfFunctions\[2\]", "= 0x101E", "= 0x101F",
             ("AddressOfFunctions[2] at offset 0x0630 (address table) is 0x101E, the note says 0x101F",)),
            ("answers.txt", r"^0x0650  04 00  AddressOfNameOrdinals\[2\] = 4", "= 4", "= 3",
             ("AddressOfNameOrdinals[2] at offset 0x0650 (ordinal table) is 0x4, the note says 0x3",)),
            ("answers.txt", r"AddressOfNameOrdinals\[3\] = 3。", "[3] = 3", "[3] = 2",
             ("sample.dll: AddressOfNameOrdinals[3] is 0x3, the note says 0x2",)),
            ("answers.txt", r"^0x066C  9E 20 00 00 AA 20 00 00", "INT[1] = 0x20AA", "INT[1] = 0x20AB",
             ("INT[1] at offset 0x0670 (INT of sample.dll) is 0x20AA, the note says 0x20AB",)),
            ("answers.txt", r"^HIGHLOW 0x1017", "HIGHLOW 0x1017", "HIGHLOW 0x1018",
             ("sample.dll: no HIGHLOW entry for RVA 0x1018",)),
            ("answers.txt", r"^HIGHLOW 0x1017", "：0x10004000", "：0x10004004",
             ("the DWORD at RVA 0x1017 (offset 0x0417) is 0x10004000, the note says 0x10004004",)),
            ("answers.txt", r"^HIGHLOW 0x3000", "→ 0x2000209F", "→ 0x2000209E",
             ("at base 0x20000000 the DWORD at RVA 0x3000 becomes 0x2000209F, the note says 0x2000209E",)),
            ("answers.txt", r"^HIGHLOW 0x1002", "（基底 0x00500000）", "（基底 0x00600000）",
             ("at base 0x00600000 the DWORD at RVA 0x1002 becomes 0x0060200C, the note says 0x0050200C",)),
            # The PE32+ answers: 8-byte thunks and addresses, DIR64 entries.
            ("pe32plus-answers.txt", r"^DIR64 0x1046", "DIR64 0x1046", "DIR64 0x1048",
             ("sample64.exe: no DIR64 entry for RVA 0x1048",)),
            ("pe32plus-answers.txt", r"^DIR64 0x1046", "：0x14000213C", "：0x14000213D",
             ("the QWORD at RVA 0x1046 (offset 0x0446) is 0x000000014000213C, the note says 0x14000213D",)),
            ("pe32plus-answers.txt", r"^DIR64 0x1046", "→ 0x15000213C", "→ 0x5000213C",
             ("at base 0x150000000 the QWORD at RVA 0x1046 becomes 0x000000015000213C, the note says 0x5000213C",)),
            ("pe32plus-answers.txt", r"^DIR64 0x1039", "DIR64 0x1039", "HIGHLOW 0x1039",
             ("sample64.exe: no HIGHLOW entry for RVA 0x1039",)),
            ("pe32plus-answers.txt", r"^0x0628  07 00", "IAT[2] = 0x8000000000000007", "IAT[2] = 0x80000007",
             ("IAT[2] at offset 0x0628 (IAT of sample64.dll) is 0x8000000000000007, the note says 0x80000007",)),
            ("pe32plus-answers.txt", r"^0x00F0  00 00 10 00", "= 0x100000", "= 0x1000",
             ("SizeOfHeapReserve at offset 0x00F0 (IMAGE_OPTIONAL_HEADER64) is 0x100000, the note says 0x1000",)),
            ("pe32plus-answers.txt", r"^0x0744  00 10", "EndAddress = 0x109B", "EndAddress = 0x109A",
             ("EndAddress at offset 0x0748 (RUNTIME_FUNCTION) is 0x109B, the note says 0x109A",)),
        ]
        for note, pattern, old, new, parts in cases:
            with self.subTest(note=note, change=new):
                number, _ = first_line(note, pattern)
                self.edit_note(note, number, old, new)
                self.expect_failure("%s:%d:" % (note, number), *parts)
                self.edit_note(note, number, new, old)

    def test_rvas_follow_the_format_rule(self):
        # RVA claims about sample.exe (SizeOfHeaders 0x400, first section at
        # 0x1000, .bss at 0x4000 without raw data, SizeOfImage 0x6000),
        # appended to a note whose subject at its end is sample.exe; None
        # where the claim is true.
        note = "4.IMAGE_SECTION_HEADER.txt"
        cases = [
            ("0x0080（偏移 0x0080）", None),
            ("0x03FF（偏移 0x03FF）", None),
            ("0x0080（不在檔案裡）", "RVA 0x80 has bytes in the file (at offset 0x80)"),
            ("0x0800（不在檔案裡）", None),
            ("0x0400（不在檔案裡）", None),
            ("0x0800（偏移 0x0800）", "RVA 0x800 has no bytes in the file (between SizeOfHeaders 0x400"),
            ("0x0400（偏移 0x0400）", "RVA 0x400 has no bytes in the file (between SizeOfHeaders 0x400"),
            ("0x20F0（偏移 0x06F0）", None),
            ("0x4000（偏移 0x0800）", "RVA 0x4000 has no bytes in the file (in .bss past its SizeOfRawData"),
            ("0x4002（不在檔案裡）", None),
            ("0x7000（不在檔案裡）", "RVA 0x7000 lies past SizeOfImage 0x6000, in no part of the image"),
        ]
        number = len(read(original(note))) + 1
        for claim, failure in cases:
            with self.subTest(claim=claim):
                self.append_lines(note, ["例：sample.exe", claim])
                if failure is None:
                    self.expect_pass()
                else:
                    self.expect_failure("%s:%d:" % (note, number), "sample.exe: " + failure)
                self.restore(note)

    def test_the_answer_key_must_hold_examples(self):
        # The workbook holds no checked example and passes; an answer key
        # without one fails.
        self.expect_pass()
        with open(self.copy_of("answers.txt"), "w", encoding="utf-8") as f:
            f.write("答：練習 1.1，見筆記 1。\n")
        self.expect_failure("answers.txt:0:", "no worked example")

    def test_the_workbook_is_checked_too(self):
        number = len(read(original("workbook.txt"))) + 1
        self.append_lines("workbook.txt", ["例：sample.exe", "0x0000  4D 5B  e_magic = 0x5A4D"])
        self.expect_failure("workbook.txt:%d:" % number, "offset 0x0001", "the note has 5B, the file has 5A")

    def test_an_example_without_its_file_is_named(self):
        note = "1.IMAGE_DOS_HEADER.txt"
        number, text = first_line(note, r"^例：sample\.exe")
        self.edit_note(note, number, "sample.exe", "the sample")
        self.expect_failure("%s:%d:" % (note, number + 1), "before any example heading")


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit("usage: check_examples_test.py CHECKER NOTES_TEXT_DIR SAMPLE_DIR KIT_DIR")
    CHECKER, NOTES, SAMPLE, KIT = sys.argv[1:5]
    unittest.main(argv=sys.argv[:1], verbosity=2)
