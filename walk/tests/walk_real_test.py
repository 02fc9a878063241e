#!/usr/bin/python3
"""pe_walk --all --utf8 on real PE files nobody here made: every line about
bytes holds for the notes' example checker, and walk_facts.py reads every
key of the facts' schema from the text. Without --all the checker holds it
too, and each INT cut short counts its functions and its terminating 0 as
pefile does.

    walk_real_test.py PE_WALK CHECK_EXAMPLES WORK_DIR PE_FILE...
"""
import json
import os
import re
import subprocess
import sys
import unittest

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
PE_WALK = CHECKER = WORK = None
FILES = []
SCHEMA_KEYS = {
    "pe32plus", "machine", "number_of_sections", "time_date_stamp", "characteristics", "magic",
    "address_of_entry_point", "image_base", "section_alignment", "file_alignment", "size_of_image",
    "size_of_headers", "subsystem", "dll_characteristics", "number_of_rva_and_sizes", "checksum_stored",
    "checksum_computed", "sections", "directories", "imports", "delay_imports", "exports", "relocations",
    "tls", "debug", "resources", "bound_imports", "certificates", "exception_entries", "clr", "overlay"}


class RealFiles(unittest.TestCase):
    def test_checked_and_complete(self):
        self.assertTrue(FILES)
        for path in FILES:
            with self.subTest(file=path):
                out = os.path.join(WORK, os.path.basename(path) + ".walk.txt")
                r = subprocess.run([PE_WALK, "--all", "--utf8", path], capture_output=True, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr[:300])
                with open(out, "wb") as f:
                    f.write(r.stdout)
                # No table of these files is long enough to reach the bound on work.
                self.assertNotIn("達到上限", r.stdout.decode("utf-8"))
                c = subprocess.run([sys.executable, "-B", CHECKER, "--walk", out, path],
                                   capture_output=True, text=True, timeout=120)
                self.assertEqual(c.returncode, 0, c.stdout[-3000:] + c.stderr)
                w = subprocess.run([sys.executable, "-B", os.path.join(HERE, "walk_facts.py"), out],
                                   capture_output=True, text=True, timeout=60)
                self.assertEqual(w.returncode, 0, w.stderr)
                facts = json.loads(w.stdout)
                self.assertEqual(set(facts), SCHEMA_KEYS)
                self.assertEqual(len(facts["sections"]), facts["number_of_sections"])
                self.assertEqual(len(facts["directories"]), min(16, facts["number_of_rva_and_sizes"]))
                self.assertTrue(all(s["name"] and not s["name"].startswith("/") for s in facts["sections"]),
                                [s["name"] for s in facts["sections"]])
                self.assertTrue(facts["imports"] or facts["exports"])

    def test_shortened_int(self):
        """Without --all an INT shows its first 8 entries, then the count of
        the entries, its functions and its 0 apart (pefile's imports)."""
        cut = 0
        for path in FILES:
            with self.subTest(file=path):
                r = subprocess.run([PE_WALK, "--utf8", path], capture_output=True, timeout=60)
                self.assertEqual(r.returncode, 0, r.stderr[:300])
                out = os.path.join(WORK, os.path.basename(path) + ".short.txt")
                with open(out, "wb") as f:
                    f.write(r.stdout)
                c = subprocess.run([sys.executable, "-B", CHECKER, "--walk", out, path],
                                   capture_output=True, text=True, timeout=120)
                self.assertEqual(c.returncode, 0, c.stdout[-3000:] + c.stderr)
                # The first line after each DLL of the import table that says it is cut.
                said, dll = {}, None
                for line in r.stdout.decode("utf-8").split("\n"):
                    m = re.match(r"匯入 DLL #(\d+)「", line)
                    if m:
                        dll = int(m.group(1))
                    elif line.startswith("【筆記") and not line.startswith("【筆記 5"):
                        dll = None
                    elif dll is not None and line.startswith("……其餘") and dll not in said:
                        said[dll] = line
                pe = pefile.PE(path, fast_load=True)
                pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
                for i, d in enumerate(getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])[:8]):
                    n = len(d.imports)
                    want = ("……其餘 %d 項未列出（共 %d 項：%d 個函式＋結尾的 0；加 --all 列出全部）" % (n + 1 - 8, n + 1, n)
                            if n + 1 > 8 else None)
                    self.assertEqual(said.get(i), want, "DLL #%d %s" % (i, d.dll))
                    cut += want is not None
        self.assertGreater(cut, 0, "no INT of these files is cut short")


if __name__ == "__main__":
    PE_WALK, CHECKER, WORK = sys.argv[1:4]
    FILES = sys.argv[4:]
    os.makedirs(WORK, exist_ok=True)
    unittest.main(argv=sys.argv[:1])
