#!/usr/bin/python3
"""pe_walk --map on the six samples and the real files of the tests.

    walk_map_test.py PE_WALK SAMPLE_DIR WORK_DIR

The real files are real_files.py's, but mshtml.dll, whose full parse takes
pefile several seconds.

- the ranges at the top level run from offset 0 to the file's end with no
  gap and no overlap that is not said, and those inside a section's raw
  data cover it the same way; the last line names 100 % of the bytes;
- the structures pefile locates lie where the map puts them: the headers,
  each section's raw data (PointerToRawData as the loader rounds it), the
  import and export tables, the relocations, the certificate table and the
  COFF symbol table.
"""
import os
import re
import subprocess
import sys
import unittest

import pefile

SAMPLES = ("sample.exe", "sample.dll", "sample64.exe", "sample64.dll", "sample2.exe", "sample2.dll")
PE_WALK = SAMPLE_DIR = WORK = None
REAL = []
LINE = re.compile(r"^(  )?0x([0-9A-F]+) 到 0x([0-9A-F]+)（不含），0x([0-9A-F]+) 位元組：(.*)$")
# The map's words for the structures checked against pefile, by the start of the line's name.
KINDS = {
    "IMAGE_DOS_HEADER：": "dos", "PE 簽章": "signature", "IMAGE_FILE_HEADER：": "file header",
    "IMAGE_SECTION_HEADER": "section table", "IMAGE_IMPORT_DESCRIPTOR：": "imports",
    "IMAGE_EXPORT_DIRECTORY：": "exports", "AddressOfFunctions：": "functions", "基底重定位表": "relocations",
    "憑證表": "certificates", "COFF 符號表": "symbols",
}


def ranges(path):
    out = subprocess.run([PE_WALK, "--utf8", "--map", "--all", path], capture_output=True, timeout=60)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.decode("utf-8").splitlines()
    found = []
    for line in lines[1:-1]:
        m = LINE.match(line)
        assert m, line
        inner, lo, hi, size, name = m.group(1) is not None, int(m.group(2), 16), int(m.group(3), 16), int(m.group(4), 16), m.group(5)
        assert hi - lo == size, line
        found.append((inner, lo, hi, name))
    return found, lines[-1]


def kind(name):
    for prefix, k in KINDS.items():
        if name.startswith(prefix):
            return k
    return "section data" if "的原始資料（筆記 4）" in name else None


class Map(unittest.TestCase):
    def files(self):
        return [os.path.join(SAMPLE_DIR, s) for s in SAMPLES] + REAL

    def test_every_byte_once(self):
        for path in self.files():
            with self.subTest(file=path):
                size = os.path.getsize(path)
                found, last = ranges(path)
                self.assertEqual(last, "檔案的 0x%X 位元組中，0x%X 位元組有名稱（100 %%）" % (size, size))
                at, section_end, inside = 0, None, None
                for inner, lo, hi, name in found:
                    if inner:
                        self.assertIsNotNone(section_end, name)
                        self.assertEqual(lo, inside, "a hole or an unsaid overlap inside a section at 0x%X" % lo)
                        inside = hi
                        continue
                    if section_end is not None:
                        self.assertEqual(inside, section_end, "the section's ranges end at its end")
                    if "（與前一段重疊）" not in name:
                        self.assertEqual(lo, at, "a hole or an unsaid overlap at 0x%X" % lo)
                    at = max(at, hi)
                    section_end, inside = (hi, lo) if kind(name) == "section data" else (None, None)
                self.assertEqual(at, size)

    def test_where_pefile_puts_them(self):
        for path in self.files():
            with self.subTest(file=path):
                pe = pefile.PE(path, fast_load=False)
                found, _ = ranges(path)
                starts = {}
                for inner, lo, hi, name in found:
                    starts.setdefault(kind(name), []).append((lo, hi))
                expect = {"dos": [(0, 64)], "signature": [(pe.DOS_HEADER.e_lfanew, pe.DOS_HEADER.e_lfanew + 4)],
                          "file header": [(pe.FILE_HEADER.get_file_offset(), pe.FILE_HEADER.get_file_offset() + 20)]}
                if pe.sections:
                    first = pe.sections[0].get_file_offset()
                    expect["section table"] = [(first, first + 40 * len(pe.sections))]
                expect["section data"] = sorted(
                    (s.get_PointerToRawData_adj(), min(s.get_PointerToRawData_adj() + s.SizeOfRawData, len(pe.__data__)))
                    for s in pe.sections if s.SizeOfRawData and s.get_PointerToRawData_adj() < len(pe.__data__))
                dirs = pe.OPTIONAL_HEADER.DATA_DIRECTORY
                if hasattr(pe, "DIRECTORY_ENTRY_IMPORT"):
                    at = pe.get_offset_from_rva(dirs[1].VirtualAddress)
                    expect["imports"] = [(at, at + 20 * (len(pe.DIRECTORY_ENTRY_IMPORT) + 1))]
                if hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
                    e = pe.DIRECTORY_ENTRY_EXPORT.struct
                    expect["exports"] = [(e.get_file_offset(), e.get_file_offset() + 40)]
                    if e.NumberOfFunctions:
                        at = pe.get_offset_from_rva(e.AddressOfFunctions)
                        expect["functions"] = [(at, at + 4 * e.NumberOfFunctions)]
                if hasattr(pe, "DIRECTORY_ENTRY_BASERELOC"):
                    at = pe.get_offset_from_rva(dirs[5].VirtualAddress)
                    expect["relocations"] = [(at, at + dirs[5].Size)]
                if dirs[4].VirtualAddress:
                    expect["certificates"] = [(dirs[4].VirtualAddress, dirs[4].VirtualAddress + dirs[4].Size)]
                if pe.FILE_HEADER.PointerToSymbolTable and pe.FILE_HEADER.NumberOfSymbols:
                    at = pe.FILE_HEADER.PointerToSymbolTable
                    expect["symbols"] = [(at, at + 18 * pe.FILE_HEADER.NumberOfSymbols)]
                for k, want in expect.items():
                    self.assertEqual(sorted(starts.get(k, [])), want, k)

    def test_more_pieces_than_it_keeps(self):
        """64,000 export names over one another: the map keeps its first
        pieces, says so before them, and stays within the walk's bound."""
        import walk_hostile_test
        walk_hostile_test.SAMPLE_DIR = SAMPLE_DIR
        path = os.path.join(WORK, "overlapping-names.exe")
        with open(path, "wb") as f:
            f.write(bytes(walk_hostile_test.many_export_names(64000)))
        out = subprocess.run([PE_WALK, "--utf8", "--map", path], capture_output=True, timeout=60)
        self.assertEqual(out.returncode, 0, out.stderr)
        lines = out.stdout.decode("utf-8").splitlines()
        self.assertTrue(lines[1].startswith("注意：檔案的表格指出的結構多於地圖記得下的"), lines[1])
        self.assertLessEqual(len(out.stdout), 256 * 1024)

if __name__ == "__main__":
    PE_WALK, SAMPLE_DIR, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
    os.makedirs(WORK, exist_ok=True)
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import real_files
    REAL = [path for path, _, _ in real_files.REAL_FILES if not path.endswith("mshtml.dll")]
    del sys.argv[1:]
    unittest.main(verbosity=1)
