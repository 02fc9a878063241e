#!/usr/bin/python3
"""The workbook's "change one byte" exercises against the real loader of Wine.

    break_it_test.py WORKBOOK ANSWERS SAMPLE_DIR

Each exercise names one byte of sample.exe or sample.dll, as the learner
reads it:

    練習 B.1　sample.dll 0x0409：2A → 2B

and its answer in the answer key ends with the exit code that sample.exe
then gives:

    答：練習 B.1，sample.dll
    ...
    結束代碼：1

For each one, a scratch folder gets copies of the pair with that byte
changed (the byte there must be the one the exercise names), sample.exe runs
in it under Wine, and its exit code must be the answer's.
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

WORKBOOK = ANSWERS = SAMPLE_DIR = None
PAIR = ("sample.exe", "sample.dll")
CHANGE = re.compile(r"^練習 (B\.\d+)　(sample\.(?:exe|dll)) 0x([0-9A-F]+)：([0-9A-F]{2}) → ([0-9A-F]{2})$")
EXERCISE = re.compile(r"^練習 (B\.\d+)")
ANSWER = re.compile(r"^答：練習 (B\.\d+)")
EXIT_CODE = re.compile(r"^結束代碼：(\d+)$")


def read_lines(path):
    with open(path, encoding="utf-8") as f:
        return f.read().split("\n")


def changes(workbook_lines):
    """Exercise number -> (file, offset, byte before, byte after). Every B
    exercise must be written in the form above."""
    found = {}
    for line in workbook_lines:
        if not EXERCISE.match(line):
            continue
        m = CHANGE.match(line)
        if not m:
            raise AssertionError("an exercise not in the form 練習 B.n　FILE 0xOFFSET：HH → HH: " + line)
        found[m.group(1)] = (m.group(2), int(m.group(3), 16), int(m.group(4), 16), int(m.group(5), 16))
    return found


def exit_codes(answer_lines):
    """Exercise number -> the exit code its answer gives: the first
    結束代碼 line after its 答 line, before the next 答."""
    found, current = {}, None
    for line in answer_lines:
        m = ANSWER.match(line)
        if m:
            current = m.group(1)
            continue
        if line.startswith("答："):
            current = None
        m = EXIT_CODE.match(line)
        if m and current is not None and current not in found:
            found[current] = int(m.group(1))
    return found


def run_changed(name, offset, before, after):
    """sample.exe's exit code with one byte of the pair changed, in a scratch
    folder."""
    folder = tempfile.mkdtemp(prefix="break-it-")
    try:
        for f in PAIR:
            shutil.copy(os.path.join(SAMPLE_DIR, f), folder)
        if name is not None:
            path = os.path.join(folder, name)
            with open(path, "rb") as f:
                data = bytearray(f.read())
            if data[offset] != before:
                raise AssertionError("%s 0x%04X holds %02X, the exercise says %02X"
                                     % (name, offset, data[offset], before))
            data[offset] = after
            with open(path, "wb") as f:
                f.write(data)
        # Wine gives the program's exit code as its own.
        return subprocess.run(["wine", "sample.exe"], cwd=folder, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60).returncode
    finally:
        shutil.rmtree(folder)


class BreakIt(unittest.TestCase):
    def test_the_unchanged_pair_exits_with_0(self):
        self.assertEqual(0, run_changed(None, 0, 0, 0))

    def test_every_exercise_has_one_answer(self):
        asked = changes(read_lines(WORKBOOK))
        answered = exit_codes(read_lines(ANSWERS))
        self.assertGreaterEqual(len(asked), 5)
        self.assertEqual(sorted(asked), sorted(answered))

    def test_each_changed_copy_exits_as_the_answer_says(self):
        asked = changes(read_lines(WORKBOOK))
        answered = exit_codes(read_lines(ANSWERS))
        for number, (name, offset, before, after) in sorted(asked.items()):
            with self.subTest(exercise=number, file=name, offset="0x%04X" % offset):
                self.assertEqual(answered.get(number), run_changed(name, offset, before, after))

    def test_the_readers_take_what_they_are_given(self):
        # The two readers on small texts: a wrong form is named, the first
        # exit code of each answer counts, another 答 ends an answer.
        self.assertEqual({"B.1": ("sample.dll", 0x409, 0x2A, 0x2B)},
                         changes(["練習 B.1　sample.dll 0x0409：2A → 2B", "　　　　　問題"]))
        with self.assertRaises(AssertionError):
            changes(["練習 B.2　sample.dll 0x0409 2A → 2B"])
        self.assertEqual({"B.1": 1, "B.3": 4},
                         exit_codes(["答：練習 B.1，sample.dll", "結束代碼：1", "結束代碼：2",
                                     "答：練習 6.1，sample.dll", "結束代碼：3",
                                     "答：練習 B.3，sample.dll", "結束代碼：4"]))


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit("usage: break_it_test.py WORKBOOK ANSWERS SAMPLE_DIR")
    WORKBOOK, ANSWERS, SAMPLE_DIR = sys.argv[1:4]
    unittest.main(argv=sys.argv[:1], verbosity=2)
