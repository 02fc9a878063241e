#!/usr/bin/python3
"""pe_walk.exe (the 32-bit Windows front) under Wine, against the native
pe_walk on the same files: the same text, redirected in Big5 by default and
in UTF-8 with --utf8, every line of the exe's ended by CRLF and of the
native front's by LF alone, the same exit codes and error lines; and in a
console (a pseudo-terminal, which Wine gives a console), the Chinese through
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
from crlf_lines import lf_of_crlf, lf_only  # noqa: E402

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
                    self.assertEqual(lf_of_crlf(wine.stdout), lf_only(native.stdout))

    def test_big5_is_big5(self):
        path = os.path.join(SAMPLE_DIR, "sample.exe")
        big5 = lf_of_crlf(run_exe(wine_path(path)).stdout)
        utf8 = lf_of_crlf(run_exe("--utf8", wine_path(path)).stdout)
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
                err = lf_of_crlf(wine.stderr, "pe_walk.exe's standard error")
                self.assertTrue(err.endswith(b"\n"), err)
                text = err.decode("utf-8")
                self.assertTrue(text.startswith("錯誤：") or text.startswith("不是可以走讀的 PE 檔案："), text)
                if code == 1:
                    self.assertEqual(err, lf_only(native.stderr))

    def test_to_a_file(self):
        """Redirected to a file, as a learner does for Notepad: CRLF there too,
        the text otherwise the native front's."""
        path = os.path.join(SAMPLE_DIR, "sample.exe")
        out = os.path.join(WORK, "walk-to-a-file.txt")
        for options in ([], ["--all", "--utf8"], ["--map"], ["--offset", "0x610"]):
            with self.subTest(options=options):
                with open(out, "wb") as f:
                    code = subprocess.run(["wine", EXE, *options, wine_path(path)], stdin=subprocess.DEVNULL,
                                          stdout=f, stderr=subprocess.PIPE, timeout=60).returncode
                self.assertEqual(code, 0)
                with open(out, "rb") as f:
                    text = f.read()
                self.assertGreater(text.count(b"\r\n"), 3)
                self.assertEqual(lf_of_crlf(text), lf_only(run_native(*options, path).stdout))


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
