#!/usr/bin/python3
"""The sample's source checks itself: copies of pe.inc with one header field
dropped or written at the wrong width must stop NASM, at that field, naming
the structure; the sources as they are must assemble.

    source_checks_test.py NASM SAMPLE_SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

NASM = SOURCES = None

# pe.inc line (as written), its replacement, the file assembled, the message.
CASES = [
    ("FIELD 0x06, dw 0           ; e_crlc", "FIELD 0x06, db 0 ; e_crlc", "sample_exe.asm",
     "dos_header: the field of offset 0x08 is written at 7"),
    ("FIELD 0x02, dw NUMBER_OF_SECTIONS", "FIELD 0x02, dd NUMBER_OF_SECTIONS", "sample_dll.asm",
     "file_header: the field of offset 0x04 is written at 6"),
    ("FIELD 0x18, dq IMAGE_BASE", "FIELD 0x18, dd IMAGE_BASE", "sample64_exe.asm",
     "optional_header: the field of offset 0x20 is written at 28"),
    ("FIELD 0x4C, dd 0x1000", "", "sample2_exe.asm",
     "optional_header: the field of offset 0x50 is written at 76"),
    ("FIELD 0x20, dw 0           ; NumberOfRelocations", "", "sample64_dll.asm",
     "IMAGE_SECTION_HEADER: the field of offset 0x22 is written at 32"),
    ("FIELD 0x10, dd RVA_RDATA(%4)   ; FirstThunk (IAT)", "", "sample_exe.asm",
     "IMAGE_IMPORT_DESCRIPTOR: 16 bytes, expected 20"),
]


def assemble(folder, source, output):
    # Into a scratch file: NASM deletes its output when assembly fails.
    return subprocess.run([NASM, "-f", "bin", "-I", folder + "/", "-o", output, os.path.join(folder, source)],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)


class SourceChecks(unittest.TestCase):
    def test_the_sources_assemble(self):
        work = tempfile.mkdtemp(prefix="sample-source-")
        try:
            for source in sorted(n for n in os.listdir(SOURCES) if n.endswith(".asm")):
                with self.subTest(source=source):
                    result = assemble(SOURCES, source, os.path.join(work, "out.bin"))
                    self.assertEqual(0, result.returncode, result.stdout)
        finally:
            shutil.rmtree(work)

    def test_a_shifted_field_stops_assembly_at_it(self):
        for old, new, source, message in CASES:
            with self.subTest(change=old, to=new):
                work = tempfile.mkdtemp(prefix="sample-source-")
                try:
                    folder = os.path.join(work, "sample")
                    shutil.copytree(SOURCES, folder)
                    path = os.path.join(folder, "pe.inc")
                    with open(path) as f:
                        text = f.read()
                    self.assertEqual(1, text.count(old), old)
                    with open(path, "w") as f:
                        f.write(text.replace(old, new))
                    result = assemble(folder, source, os.path.join(work, "out.bin"))
                    self.assertNotEqual(0, result.returncode)
                    first = next((l for l in result.stdout.splitlines() if "error:" in l), "")
                    self.assertIn(message, first, result.stdout[:2000])
                finally:
                    shutil.rmtree(work)


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    NASM, SOURCES = sys.argv[1], sys.argv[2]
    unittest.main(argv=sys.argv[:1], verbosity=2)
