#!/usr/bin/python3
"""The sample's source checks itself: copies of pe.inc with one header field
dropped or written at the wrong width must stop NASM, at that field, naming
the structure; the sources as they are must assemble. The banners that open
each part of a source ("; .data: file offset 0xA00, RVA 0x3000") must give
where the assembled file has that part.

    source_checks_test.py NASM SAMPLE_SOURCE_DIR
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

import pefile

NASM = SOURCES = None

# "; .text: file offset 0x400, RVA 0x1000", "; .bss: RVA 0x4000, ...",
# "; Headers: file offsets 0x000-0x3FF, RVA 0x0000".
SECTION_BANNER = re.compile(r"^; (\.\w+): (?:file offset (0x[0-9A-F]+), )?RVA (0x[0-9A-F]+)", re.M)
HEADERS_BANNER = re.compile(r"^; Headers: file offsets 0x0+-(0x[0-9A-F]+), RVA (0x[0-9A-F]+)", re.M)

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


def banner_faults(text, pe):
    """What the banners of one source say that its assembled file does not hold."""
    faults = []
    sections = {s.Name.rstrip(b"\0").decode(): s for s in pe.sections}
    for m in SECTION_BANNER.finditer(text):
        name, offset, rva = m.group(1), m.group(2), int(m.group(3), 16)
        s = sections.get(name)
        if s is None:
            faults.append("%s: no such section" % m.group(0))
            continue
        held = s.PointerToRawData if s.SizeOfRawData else None
        if (None if offset is None else int(offset, 16)) != held or rva != s.VirtualAddress:
            faults.append("%s: the file has it at offset %s, RVA 0x%X"
                          % (m.group(0), "none" if held is None else "0x%X" % held, s.VirtualAddress))
    for m in HEADERS_BANNER.finditer(text):
        if int(m.group(1), 16) + 1 != pe.OPTIONAL_HEADER.SizeOfHeaders or int(m.group(2), 16) != 0:
            faults.append("%s: SizeOfHeaders is 0x%X" % (m.group(0), pe.OPTIONAL_HEADER.SizeOfHeaders))
    return faults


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

    def test_the_banners_give_where_each_part_is(self):
        work = tempfile.mkdtemp(prefix="sample-source-")
        try:
            for source in sorted(n for n in os.listdir(SOURCES) if n.endswith(".asm")):
                with self.subTest(source=source):
                    output = os.path.join(work, source + ".bin")
                    self.assertEqual(0, assemble(SOURCES, source, output).returncode)
                    with open(os.path.join(SOURCES, source)) as f:
                        text = f.read()
                    self.assertTrue(SECTION_BANNER.search(text), "no banner in " + source)
                    pe = pefile.PE(output)
                    self.assertEqual([], banner_faults(text, pe))
                    # The check itself: each banner's numbers one block off.
                    for m in SECTION_BANNER.finditer(text):
                        changed = text.replace(m.group(0), m.group(0).replace(
                            m.group(3), "0x%X" % (int(m.group(3), 16) + 0x200)), 1)
                        self.assertTrue(any(m.group(1) in f for f in banner_faults(changed, pe)), m.group(0))
                    pe.close()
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
