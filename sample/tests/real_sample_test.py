#!/usr/bin/python3
"""real.exe, the sample that mingw-w64's compiler and linker make, against
what kit/real-program.txt says real files have and the hand-laid ones lack,
read with Debian's pefile; and the build itself: the same bytes again when
built in another folder.

    real_sample_test.py REAL_EXE SOURCE COMPILER "COMPILE;FLAGS" "LINK;FLAGS" SAMPLE_DIR

SAMPLE_DIR holds the hand-laid files to compare with.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import pefile

REAL = SOURCE = COMPILER = COMPILE = LINK = SAMPLE_DIR = None
HAND_LAID = ("sample.exe", "sample.dll", "sample2.exe", "sample2.dll")
# FileHeader.Characteristics bits the hand-laid files use.
HAND_LAID_BITS = 0x0002 | 0x0100 | 0x2000


def name_of(section):
    return section.Name.rstrip(b"\0").decode()


def long_name(pe, section, data):
    """The string table's name for a section named "/N": the string at
    offset N of the table after the COFF symbols."""
    fh = pe.FILE_HEADER
    table = fh.PointerToSymbolTable + 18 * fh.NumberOfSymbols
    at = table + int(name_of(section)[1:])
    return data[at:data.index(b"\0", at)].decode()


class RealSample(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(REAL, "rb") as f:
            cls.data = f.read()
        cls.pe = pefile.PE(data=cls.data)

    def test_every_build_gives_the_same_bytes(self):
        # In a folder of another name and depth than the source's own.
        work = tempfile.mkdtemp(prefix="real-sample-")
        try:
            folder = os.path.join(work, "another", "folder")
            os.makedirs(folder)
            shutil.copy(SOURCE, folder)
            name = os.path.basename(SOURCE)
            for command in ([COMPILER] + COMPILE + ["-fdebug-prefix-map=%s=." % folder, "-c", name, "-o", "x.o"],
                            [COMPILER] + LINK + ["-o", "x.exe", "x.o"]):
                done = subprocess.run(command, cwd=folder, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                self.assertEqual(0, done.returncode, done.stdout)
            with open(os.path.join(folder, "x.exe"), "rb") as f:
                again = f.read()
            self.assertEqual(len(self.data), len(again))
            differ = [i for i in range(len(again)) if again[i] != self.data[i]]
            self.assertEqual([], differ[:8], "bytes that differ, the first ones")
        finally:
            shutil.rmtree(work)

    def test_no_time_stamp(self):
        self.assertEqual(0, self.pe.FILE_HEADER.TimeDateStamp)

    def test_coff_symbols_and_the_long_names_they_hold(self):
        fh = self.pe.FILE_HEADER
        self.assertGreater(fh.NumberOfSymbols, 100)
        self.assertGreater(fh.PointerToSymbolTable, max(s.PointerToRawData for s in self.pe.sections))
        long_names = {name_of(s): long_name(self.pe, s, self.data) for s in self.pe.sections
                      if name_of(s).startswith("/")}
        self.assertIn(".eh_frame", long_names.values())
        self.assertIn(".debug_info", long_names.values())
        for short, name in long_names.items():
            with self.subTest(section=short):
                # Only names that do not fit the header's 8 bytes go there.
                self.assertGreater(len(name), 8, name)
                self.assertTrue(name.startswith((".debug_", ".eh_frame")), name)

    def symbols(self):
        """{name: (Value, SectionNumber)} of the COFF symbols, a name of more
        than 8 bytes read from the string table (its first 4 bytes 0, then
        its offset there)."""
        fh = self.pe.FILE_HEADER
        table = fh.PointerToSymbolTable + 18 * fh.NumberOfSymbols
        found, i = {}, 0
        while i < fh.NumberOfSymbols:
            entry = self.data[fh.PointerToSymbolTable + 18 * i:fh.PointerToSymbolTable + 18 * (i + 1)]
            name, value, section, _, _, aux = struct.unpack("<8sIhHBB", entry)
            if name[:4] == bytes(4):
                at = table + int.from_bytes(name[4:], "little")
                name = self.data[at:self.data.index(b"\0", at)]
            found[name.rstrip(b"\0").decode()] = (value, section)
            i += 1 + aux
        return found

    def test_the_entry_point_is_the_runtime_start_up_not_main(self):
        symbols = self.symbols()
        text = self.pe.sections[0]
        self.assertEqual(".text", name_of(text))
        for name in ("_mainCRTStartup", "_main"):
            with self.subTest(symbol=name):
                self.assertEqual(1, symbols[name][1])
        self.assertEqual(self.pe.OPTIONAL_HEADER.AddressOfEntryPoint,
                         text.VirtualAddress + symbols["_mainCRTStartup"][0])
        self.assertNotEqual(symbols["_main"][0], symbols["_mainCRTStartup"][0])

    def test_imports_in_a_section_of_their_own(self):
        imports = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[1]
        iat = self.pe.OPTIONAL_HEADER.DATA_DIRECTORY[12]
        home = [s for s in self.pe.sections if s.contains_rva(imports.VirtualAddress)]
        self.assertEqual([".idata"], [name_of(s) for s in home])
        self.assertTrue(home[0].contains_rva(iat.VirtualAddress))
        # The hand-laid files keep them in .rdata.
        for name in HAND_LAID:
            pe = pefile.PE(os.path.join(SAMPLE_DIR, name), fast_load=True)
            with self.subTest(file=name):
                self.assertNotIn(".idata", [name_of(s) for s in pe.sections])

    def test_larger_tables_than_the_hand_laid_files(self):
        counted = lambda pe: sum(len(d.imports) for d in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))
        biggest = max(counted(pefile.PE(os.path.join(SAMPLE_DIR, n))) for n in HAND_LAID)
        self.assertGreater(counted(self.pe), 3 * biggest)
        self.assertGreater(len(self.pe.sections), 3 * 5)
        self.assertGreater(len(self.pe.DIRECTORY_ENTRY_BASERELOC), 2)

    def test_characteristics_bits_the_hand_laid_files_do_not_use(self):
        extra = self.pe.FILE_HEADER.Characteristics & ~HAND_LAID_BITS
        self.assertEqual(0x0004, extra, "IMAGE_FILE_LINE_NUMS_STRIPPED alone")
        for s in self.pe.sections:
            if name_of(s) == ".text":
                # Code, and initialised data too: the linker's default.
                self.assertEqual(0x60000060, s.Characteristics)


if __name__ == "__main__":
    if len(sys.argv) != 7:
        sys.exit(__doc__)
    REAL, SOURCE, COMPILER = sys.argv[1:4]
    COMPILE, LINK = sys.argv[4].split(";"), sys.argv[5].split(";")
    SAMPLE_DIR = sys.argv[6]
    unittest.main(argv=sys.argv[:1], verbosity=2)
