#!/usr/bin/python3
"""pe_walk on the project's six sample files.

    walk_samples_test.py PE_WALK CHECK_EXAMPLES SAMPLE_DIR WORK_DIR

- every line of `pe_walk --all --utf8` about bytes holds for the checker of
  the notes' examples (check_examples.py --walk), and a walk with one byte,
  one offset or one sum changed does not;
- the facts the walk states (walk_facts.py) equal the designed ones of
  sample.exe and sample.dll (sample/README.md) and pefile's for all six.
"""
import json
import os
import re
import subprocess
import sys
import unittest

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
SAMPLES = ("sample.exe", "sample.dll", "sample64.exe", "sample64.dll", "sample2.exe", "sample2.dll")
PE_WALK = CHECKER = SAMPLE_DIR = WORK = None

# sample/README.md's table: name, VirtualAddress, raw size, file offset,
# VirtualSize of the exe and of the dll, Characteristics.
DESIGNED_SECTIONS = [
    (".text", 0x1000, 0x200, 0x400, 0x75, 0x2A, 0x60000020),
    (".rdata", 0x2000, 0x200, 0x600, 0xF4, 0xA5, 0x40000040),
    (".data", 0x3000, 0x200, 0x800, 0x8, 0x4, 0xC0000040),
    (".bss", 0x4000, 0, 0, 0x4, 0x4, 0xC0000080),
    (".reloc", 0x5000, 0x200, 0xA00, 0x20, 0x1C, 0x42000040),
]
# The designed imports of sample.exe (sample/README.md: its IAT rows).
DESIGNED_EXE_IMPORTS = [("KERNEL32.dll", ["ExitProcess", "lstrcmpA"]),
                        ("sample.dll", ["GetAnswer", "AddNumbers", 7, "GetGreeting", "StringLength"])]


def run_walk(path, *options):
    return subprocess.run([PE_WALK, *options, path], capture_output=True, timeout=30)


def walk_file(name):
    out = os.path.join(WORK, name + ".walk.txt")
    r = run_walk(os.path.join(SAMPLE_DIR, name), "--all", "--utf8")
    if r.returncode != 0:
        raise AssertionError("%s: pe_walk exit %d: %s" % (name, r.returncode, r.stderr.decode("utf-8", "replace")))
    with open(out, "wb") as f:
        f.write(r.stdout)
    return out


def check(walk_output, name):
    return subprocess.run([sys.executable, "-B", CHECKER, "--walk", walk_output, os.path.join(SAMPLE_DIR, name)],
                          capture_output=True, text=True, timeout=60)


def walk_facts(walk_output):
    r = subprocess.run([sys.executable, "-B", os.path.join(HERE, "walk_facts.py"), walk_output],
                       capture_output=True, text=True, timeout=30)
    if r.returncode != 0:
        raise AssertionError("walk_facts: " + r.stderr)
    return json.loads(r.stdout)


def pefile_view(path):
    """The facts this test compares, from pefile (the full comparison on real
    files is walk/tests/pefile_facts.py's)."""
    pe = pefile.PE(path)
    view = {
        "sections": [(s.Name.rstrip(b"\0").decode("latin-1"), s.VirtualAddress, s.Misc_VirtualSize,
                      s.PointerToRawData, s.SizeOfRawData, s.Characteristics) for s in pe.sections],
        "directories": [(i, d.VirtualAddress, d.Size) for i, d in enumerate(pe.OPTIONAL_HEADER.DATA_DIRECTORY)],
        "imports": [(d.dll.decode("latin-1"), [i.name.decode("latin-1") if i.name else i.ordinal for i in d.imports])
                    for d in getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])],
        "delay_imports": [(d.dll.decode("latin-1"), [i.name.decode("latin-1") if i.name else i.ordinal for i in d.imports])
                          for d in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])],
        "exports": None, "tls": None,
        "relocations": {},
        "debug": [(d.struct.Type, d.struct.SizeOfData, d.struct.PointerToRawData)
                  for d in getattr(pe, "DIRECTORY_ENTRY_DEBUG", [])],
        "resources": [],
        "bound": [(b.name.decode("latin-1"), b.struct.TimeDateStamp) for b in getattr(pe, "DIRECTORY_ENTRY_BOUND_IMPORT", [])],
        "checksum": pe.generate_checksum(),
        "exception": len(pe.DIRECTORY_ENTRY_EXCEPTION) if hasattr(pe, "DIRECTORY_ENTRY_EXCEPTION") else None,
    }
    if hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
        e = pe.DIRECTORY_ENTRY_EXPORT
        view["exports"] = (e.struct.Base, sorted((s.ordinal, s.address, s.name.decode("latin-1") if s.name else None,
                                                   s.forwarder.decode("latin-1") if s.forwarder else None)
                                                  for s in e.symbols))
    for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []):
        for r in block.entries:
            view["relocations"][str(r.type)] = view["relocations"].get(str(r.type), 0) + 1
    if hasattr(pe, "DIRECTORY_ENTRY_TLS"):
        cb = pe.DIRECTORY_ENTRY_TLS.struct.AddressOfCallBacks
        values = []
        rva = cb - pe.OPTIONAL_HEADER.ImageBase
        while cb:
            v = pe.get_dword_at_rva(rva) if not pe.PE_TYPE == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS else pe.get_qword_at_rva(rva)
            if not v:
                break
            values.append(v)
            rva += 8 if pe.PE_TYPE == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS else 4
        view["tls"] = values
    resources = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for t in resources.entries if resources else []:
        for n in t.directory.entries:
            for lang in n.directory.entries:
                view["resources"].append((t.id, n.id, lang.id, lang.data.struct.OffsetToData, lang.data.struct.Size))
    return view


def walk_view(facts):
    exports = None
    if facts["exports"] is not None:
        e = facts["exports"]
        rows = []
        for x in e["entries"]:
            for n in x["names"] or [None]:
                rows.append((x["ordinal"], x["rva"], n, x["forwarder"]))
        exports = (e["base"], sorted(rows, key=lambda r: (r[0], r[2] or "")))
    return {
        "sections": [(s["name"], s["virtual_address"], s["virtual_size"], s["pointer_to_raw_data"],
                      s["size_of_raw_data"], s["characteristics"]) for s in facts["sections"]],
        "directories": [(d["index"], d["rva"], d["size"]) for d in facts["directories"]],
        "imports": [(d["dll"], [f["name"] if f["name"] is not None else f["ordinal"] for f in d["functions"]])
                    for d in facts["imports"]],
        "delay_imports": [(d["dll"], [f["name"] if f["name"] is not None else f["ordinal"] for f in d["functions"]])
                          for d in facts["delay_imports"]],
        "exports": exports,
        "tls": facts["tls"]["callbacks"] if facts["tls"] is not None else None,
        "relocations": facts["relocations"]["by_type"],
        "debug": [(d["type"], d["size_of_data"], d["pointer_to_raw_data"]) for d in facts["debug"]],
        "resources": [(r["type"], r["name"], r["language"], r["data_rva"], r["size"]) for r in facts["resources"]],
        "bound": [(b["dll"], b["time_date_stamp"]) for b in facts["bound_imports"]],
        "checksum": facts["checksum_computed"],
        "exception": facts["exception_entries"],
    }


class WalkChecked(unittest.TestCase):
    def test_every_line_holds(self):
        for name in SAMPLES:
            with self.subTest(sample=name):
                r = check(walk_file(name), name)
                self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
                checked = int(re.search(r"(\d+) claims", r.stdout).group(1))
                self.assertGreater(checked, 200, r.stdout)

    def test_a_changed_line_fails(self):
        """The checker reads the walk's lines: one wrong byte, offset or sum fails."""
        with open(walk_file("sample.exe"), encoding="utf-8") as f:
            text = f.read()
        changes = [
            ("byte", "0x0080  50 45 00 00", "0x0080  50 45 00 01"),
            ("offset", "0x2024（偏移 0x0624）", "0x2024（偏移 0x0628）"),
            ("sum", "0x2024 - 0x2000 + 0x600 = 0x624", "0x2024 - 0x2000 + 0x600 = 0x634"),
            ("field", "NumberOfSections = 0x5", "NumberOfSections = 0x6"),
            ("not in file", "0x2024（偏移 0x0624）", "0x2024（不在檔案裡）"),
        ]
        for label, old, new in changes:
            with self.subTest(change=label):
                self.assertIn(old, text)
                path = os.path.join(WORK, "changed-%s.txt" % label.replace(" ", "-"))
                with open(path, "w", encoding="utf-8") as f:
                    f.write(text.replace(old, new, 1))
                r = check(path, "sample.exe")
                self.assertEqual(r.returncode, 1, r.stdout)


class WalkFacts(unittest.TestCase):
    def test_designed_sections_and_imports(self):
        for name, column in (("sample.exe", 4), ("sample.dll", 5)):
            with self.subTest(sample=name):
                facts = walk_facts(walk_file(name))
                got = [(s["name"], s["virtual_address"], s["size_of_raw_data"], s["pointer_to_raw_data"],
                        s["virtual_size"], s["characteristics"]) for s in facts["sections"]]
                want = [(row[0], row[1], row[2], row[3], row[column], row[6]) for row in DESIGNED_SECTIONS]
                self.assertEqual(got, want)
                self.assertEqual((facts["size_of_image"], facts["size_of_headers"], facts["file_alignment"],
                                  facts["section_alignment"], facts["checksum_stored"]), (0x6000, 0x400, 0x200, 0x1000, 0))
                self.assertEqual(facts["characteristics"], 0x0102 if name == "sample.exe" else 0x2102)
                self.assertEqual(facts["image_base"], 0x400000 if name == "sample.exe" else 0x10000000)
        facts = walk_facts(walk_file("sample.exe"))
        got = [(d["dll"], [f["name"] or f["ordinal"] for f in d["functions"]]) for d in facts["imports"]]
        self.assertEqual(got, DESIGNED_EXE_IMPORTS)

    def test_facts_equal_pefile(self):
        for name in SAMPLES:
            facts = walk_facts(walk_file(name))
            want = pefile_view(os.path.join(SAMPLE_DIR, name))
            got = walk_view(facts)
            for key in want:
                with self.subTest(sample=name, fact=key):
                    self.assertEqual(got[key], want[key])


class Conversions(unittest.TestCase):
    """--rva ends in the notes' claim form; --offset gives the claim, then
    the way back as a check (驗算) that leads to the offset given. The
    checker checks both; numbers are read as the kit writes them."""
    CASES = [
        ("sample.exe", "--rva", "0x2010", "0x2010（偏移 0x0610）"),
        ("sample.exe", "--rva", "2010h", "0x2010（偏移 0x0610）"),
        ("sample.exe", "--rva", "０ｘ２０１０", "0x2010（偏移 0x0610）"),
        ("sample.exe", "--rva", "0x80", "0x80（偏移 0x0080）"),
        ("sample.exe", "--rva", "010", "0xA（偏移 0x000A）"),
        ("sample.exe", "--rva", "0x4000", "0x4000（不在檔案裡）"),
        ("sample.exe", "--rva", "0x800", "0x800（不在檔案裡）"),
        ("sample.exe", "--rva", "0x9000", "0x9000（在映像之外）"),
        ("sample.exe", "--offset", "0x610", "0x2010（偏移 0x0610）"),
        ("sample.exe", "--offset", "610H", "0x2010（偏移 0x0610）"),
        ("sample.exe", "--offset", "0x80", "0x80（偏移 0x0080）"),
        ("sample.dll", "--offset", "0xA04", "0x5004（偏移 0x0A04）"),
        ("sample64.exe", "--rva", "4132", "0x1024（偏移 0x0424）"),
    ]

    def test_claims(self):
        for name, option, value, claim in self.CASES:
            with self.subTest(sample=name, option=option, value=value):
                r = run_walk(os.path.join(SAMPLE_DIR, name), "--utf8", option, value)
                self.assertEqual(r.returncode, 0)
                lines = r.stdout.decode("utf-8").strip().split("\n")
                if option == "--rva":
                    self.assertEqual(lines[-1], claim)
                else:
                    checks = [i for i, line in enumerate(lines) if line.startswith("驗算")]
                    offset = int(claim.split("偏移 ")[1].rstrip("）"), 16)
                    below_headers = int(claim.split("（")[0], 16) == offset
                    # In a section: the answer, then one check; in the headers no check.
                    self.assertEqual(lines[-1 - len(checks)], claim)
                    self.assertEqual(len(checks), 0 if below_headers else 1, lines)
                    if checks:
                        self.assertEqual(checks[0], len(lines) - 1)
                        self.assertRegex(lines[-1], r" = 0x%X，回到所給的偏移$" % offset)
                path = os.path.join(WORK, "conversion.txt")
                with open(path, "wb") as f:
                    f.write(r.stdout)
                if "在映像之外" not in claim:
                    c = check(path, name)
                    self.assertEqual(c.returncode, 0, c.stdout)

    def test_numbers_it_refuses(self):
        """Bare digits with a letter are not taken as hex here (only the
        drill takes them, and names the slip), nor signs or 65 bits."""
        for value in ("2A10", "-16", "0x10000000000000000", "18446744073709551616", "0x", "h", "0x1G"):
            with self.subTest(value=value):
                r = run_walk(os.path.join(SAMPLE_DIR, "sample.exe"), "--utf8", "--rva", value)
                self.assertEqual(r.returncode, 2)
                self.assertIn("--rva 後面要一個數字", r.stderr.decode("utf-8"))

    def test_usage_names_the_spellings(self):
        """The usage names X's spellings, each of them the same RVA to --rva."""
        r = run_walk(os.path.join(SAMPLE_DIR, "sample.exe"), "--utf8", "--help")
        self.assertEqual(r.returncode, 2)
        lines = [l for l in r.stderr.decode("utf-8").split("\n") if l.startswith("  X：")]
        self.assertEqual(len(lines), 1, r.stderr.decode("utf-8"))
        spellings = re.findall(r"[0-9０-９][0-9A-Za-z０-９Ａ-Ｚａ-ｚ]*", lines[0])
        self.assertEqual(spellings, ["0x2010", "2010h", "8208", "０ｘ２０１０"])
        for value in spellings:
            with self.subTest(value=value):
                r = run_walk(os.path.join(SAMPLE_DIR, "sample.exe"), "--utf8", "--rva", value)
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertEqual(r.stdout.decode("utf-8").strip().split("\n")[-1], "0x2010（偏移 0x0610）")


if __name__ == "__main__":
    PE_WALK, CHECKER, SAMPLE_DIR, WORK = sys.argv[1:5]
    os.makedirs(WORK, exist_ok=True)
    unittest.main(argv=sys.argv[:1] + sys.argv[5:])
