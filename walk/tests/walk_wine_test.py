#!/usr/bin/python3
"""pe_walk.exe (the 32-bit Windows front) under Wine, against the native
pe_walk on the same files: the same bytes, redirected in Big5 by default and
in UTF-8 with --utf8, the same exit codes and error lines; and in a console
(a pseudo-terminal, which Wine gives a console), the Chinese through
WriteConsoleW whatever the code page.

    walk_wine_test.py PE_WALK_EXE PE_WALK_NATIVE SAMPLE_DIR WORK_DIR REAL_DLL...
"""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "harness"))
from wine_paths import wine_path  # noqa: E402
from console import run_in_console  # noqa: E402

EXE = NATIVE = SAMPLE_DIR = WORK = None
REAL = []


def run_exe(*args):
    return subprocess.run(["wine", EXE, *args], stdin=subprocess.DEVNULL, capture_output=True, timeout=60)


def run_native(*args):
    return subprocess.run([NATIVE, *args], capture_output=True, timeout=60)


class Redirected(unittest.TestCase):
    def files(self):
        return [os.path.join(SAMPLE_DIR, n) for n in ("sample.exe", "sample64.dll", "sample2.exe")] + REAL

    def test_same_text_as_native(self):
        self.assertTrue(REAL, "no real PE file given")
        for path in self.files():
            for options in ([], ["--utf8"], ["--all", "--utf8"], ["--rva", "0x1010"]):
                with self.subTest(file=os.path.basename(path), options=options):
                    wine = run_exe(*options, wine_path(path))
                    native = run_native(*options, path)
                    self.assertEqual(wine.returncode, 0, wine.stderr[:300])
                    self.assertEqual(native.returncode, 0)
                    self.assertGreater(len(wine.stdout), 100 if "--rva" not in options else 20)
                    self.assertEqual(wine.stdout, native.stdout)

    def test_big5_is_big5(self):
        path = os.path.join(SAMPLE_DIR, "sample.exe")
        big5 = run_exe(wine_path(path)).stdout
        utf8 = run_exe("--utf8", wine_path(path)).stdout
        self.assertEqual(big5.decode("big5"), utf8.decode("utf-8"))
        self.assertIn("【筆記 2-1】IMAGE_FILE_HEADER：檔案標頭", utf8.decode("utf-8"))

    def test_errors(self):
        listing = os.path.join(SAMPLE_DIR, "sample.exe.lst")
        cases = [
            ("not a PE file", [wine_path(listing)], [listing], 1),
            ("a folder", [wine_path(SAMPLE_DIR)], [SAMPLE_DIR], 2),
            ("no such file", [wine_path(os.path.join(WORK, "none.exe"))], [os.path.join(WORK, "none.exe")], 2),
            ("usage", ["--all"], ["--all"], 2),
        ]
        for name, wine_args, native_args, code in cases:
            with self.subTest(case=name):
                wine = run_exe("--utf8", *wine_args)
                native = run_native("--utf8", *native_args)
                self.assertEqual((wine.returncode, native.returncode), (code, code))
                self.assertEqual(wine.stdout, b"")
                err = wine.stderr.decode("utf-8")
                self.assertTrue(err.startswith("錯誤：") or err.startswith("不是可以走讀的 PE 檔案："), err)
                if code == 1:
                    self.assertEqual(wine.stderr, native.stderr)


class Console(unittest.TestCase):
    def test_chinese_in_a_console(self):
        """On a terminal Wine gives the program a console: WriteConsoleW's text
        arrives in the terminal's encoding (UTF-8 here), not Big5, though the
        program was not given --utf8."""
        path = os.path.join(SAMPLE_DIR, "sample.exe")
        code, text = run_in_console(["wine", EXE, "--rva", "0x2010", wine_path(path)])
        self.assertEqual(code, 0)
        self.assertIn("0x2010（偏移 0x0610）", text)
        self.assertIn("【筆記 4】RVA 換算成檔案偏移", text)


if __name__ == "__main__":
    EXE, NATIVE, SAMPLE_DIR, WORK = sys.argv[1:5]
    REAL = sys.argv[5:]
    os.makedirs(WORK, exist_ok=True)
    unittest.main(argv=sys.argv[:1])
