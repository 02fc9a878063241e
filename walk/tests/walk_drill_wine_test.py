#!/usr/bin/python3
"""pe_walk.exe --drill under Wine against the native pe_walk --drill (whose
answers walk_drill_test.py checks against pefile): the same questions and
verdicts for the same answers through a pipe, in UTF-8 with --utf8 and in
Big5 without, the exe's lines ended by CRLF and the native's by LF; and in
a console (a pseudo-terminal), answers typed there.

    walk_drill_wine_test.py PE_WALK_EXE PE_WALK_NATIVE SAMPLE_DIR REAL_FILE...
"""
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "harness"))
from wine_paths import wine_path  # noqa: E402
from console import run_in_console  # noqa: E402
from crlf_lines import lf_of_crlf, lf_only  # noqa: E402

EXE = NATIVE = SAMPLE_DIR = None
REAL = []
KEY_LINE = re.compile(r"^Q(\d+) (\S+) (.*) answer (\S+)$")


def answers(path, seed):
    """The native drill's accepted answers, every third one replaced by ?
    (the method) and every fourth by a wrong one, so that all three
    verdicts are compared."""
    r = subprocess.run([NATIVE, "--drill", "--drill-key", "--seed", str(seed), "--utf8", path],
                       capture_output=True, timeout=60)
    assert r.returncode == 0, r.stderr
    out = []
    for i, line in enumerate(r.stdout.decode("utf-8").strip().split("\n")[1:]):
        answer = KEY_LINE.match(line).group(4)
        answer = "不在檔案裡" if answer == "none" else answer
        out.append("?" if i % 3 == 2 else "0x7" if i % 4 == 3 else answer)
    return out


class Redirected(unittest.TestCase):
    def test_same_drill_as_native(self):
        self.assertTrue(REAL, "no real PE file given")
        files = [os.path.join(SAMPLE_DIR, n) for n in ("sample.exe", "sample2.dll", "sample64.dll")] + REAL
        for path in files:
            for seed in (1, 5):
                given = answers(path, seed)
                for options, encoding in (([], "big5"), (["--utf8"], "utf-8")):
                    with self.subTest(file=os.path.basename(path), seed=seed, options=options):
                        stdin = "".join(a + "\n" for a in given).encode(encoding)
                        args = ["--drill", "--seed", str(seed), *options]
                        wine = subprocess.run(["wine", EXE, *args, wine_path(path)], input=stdin,
                                              capture_output=True, timeout=60)
                        native = subprocess.run([NATIVE, *args, path], input=stdin, capture_output=True, timeout=60)
                        self.assertEqual((wine.returncode, native.returncode), (0, 0), wine.stderr[:300])
                        self.assertEqual(lf_of_crlf(wine.stdout), lf_only(native.stdout))
                        text = wine.stdout.decode(encoding)
                        self.assertIn("答對了", text)
                        self.assertIn("做法：", text)
                        self.assertIn("得分：", text)


class Console(unittest.TestCase):
    def typed(self, given):
        """The drill in a console on a terminal, each answer typed at its
        prompt; the exit code and the text."""
        path = os.path.join(SAMPLE_DIR, "sample.exe")
        return run_in_console(["wine", EXE, "--drill", "--seed", "2", "--count", "6", wine_path(path)],
                              given, "你的答案：")

    def test_answers_typed_in_a_console(self):
        """Wine gives the program a console on a terminal: the answers come
        through ReadConsoleW, the text goes out through WriteConsoleW."""
        code, text = self.typed(answers(os.path.join(SAMPLE_DIR, "sample.exe"), 2))
        self.assertEqual(code, 0, text[-500:])
        self.assertIn("答對了", text)
        self.assertIn("得分：", text)
        self.assertNotIn("看不懂", text)

    def test_q_ends_the_drill_in_a_console(self):
        """q or 結束 typed alone, full width too, ends the drill with its score."""
        for word in ("q", "結束", "ｑｕｉｔ"):
            with self.subTest(word=word):
                code, text = self.typed(answers(os.path.join(SAMPLE_DIR, "sample.exe"), 2)[:1] + [word])
                self.assertEqual(code, 0, text[-500:])
                self.assertIn("（練習結束）", text)
                self.assertIn("（答了 1 題）", text)
                self.assertNotIn("看不懂", text)

    def test_ctrl_z_ends_the_drill_in_a_console(self):
        """Ctrl+Z and Enter, a console's end of input, ends the drill with its score."""
        code, text = self.typed(answers(os.path.join(SAMPLE_DIR, "sample.exe"), 2)[:1] + ["\x1a"])
        self.assertEqual(code, 0, text[-500:])
        self.assertIn("（答了 1 題）", text)
        self.assertNotIn("看不懂", text)


if __name__ == "__main__":
    EXE, NATIVE, SAMPLE_DIR = sys.argv[1:4]
    # Files, then (by hand) the names of tests to run.
    REAL = [a for a in sys.argv[4:] if os.path.exists(a)]
    unittest.main(argv=sys.argv[:1] + [a for a in sys.argv[4:] if not os.path.exists(a)])
