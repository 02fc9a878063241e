"""The build's conversion of a note, run as the build runs it, on a table of
originals: what it writes, what it says, and that a refused original leaves
the output file as it was.

    to_big5_test.py PYTHON TO_BIG5_SCRIPT
"""
import os
import subprocess
import sys
import tempfile
import unittest

PYTHON, SCRIPT = sys.argv[1], sys.argv[2]

# name, original (UTF-8 bytes), expected Big5 bytes or None, expected messages
# (each "LINE:COLUMN: rest" or "LINE: rest", after the original's path).
CASES = [
    ("good note", "IMAGE_DOS_HEADER 結構\n  e_magic\t魔術數字 \"MZ\"\n\n".encode(),
     b"IMAGE_DOS_HEADER \xb5\xb2\xba\x63\r\n  e_magic\t\xc5\x5d\xb3\x4e\xbc\xc6\xa6\x72 \"MZ\"\r\n\r\n", []),
    ("empty note", b"", b"", []),
    ("euro, a reserved pair", "第一行\n價格 12 €\n".encode(), None,
     ["2:7: '€' (U+20AC) has no Big5 form"]),
    ("character outside code page 950", "a\nb 😀 c\n".encode(), None,
     ["2:3: '😀' (U+1F600) has no Big5 form"]),
    ("user-defined area U+E000", "前\ue000後\n".encode(), None,
     ["1:2: '\ue000' (U+E000) has no Big5 form"]),
    ("private use U+F6B1, C6A1 to iconv", "x\ny\n\uf6b1\n".encode(), None,
     ["3:1: '\uf6b1' (U+F6B1) has no Big5 form"]),
    ("one message per fault", "€\n\n  \ue000€\n".encode(), None,
     ["1:1: '€' (U+20AC) has no Big5 form", "3:3: '\ue000' (U+E000) has no Big5 form",
      "3:4: '€' (U+20AC) has no Big5 form"]),
    ("CR in the original", "一\r\n二\r\n".encode(), None,
     ["1: keep LF line ends in the original; the build makes them CRLF"]),
    ("no final line end", "一\n二".encode(), None, ["2: the last line has no line end"]),
    ("not UTF-8", b"ok\nab\xa4\x40\n", None, ["2:3: byte 0xA4 is not UTF-8"]),
    # The ETEN pairs F9D6-F9FE belong to the less frequent area.
    ("ETEN pair F9D6", "\u7881\n".encode(), b"\xf9\xd6\r\n", []),
]

OLD_OUTPUT = b"old Big5 note\r\n"


class ToBig5(unittest.TestCase):
    def test_table(self):
        for name, original, expected, messages in CASES:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                source = os.path.join(folder, "note.txt")
                target = os.path.join(folder, "out", "note.txt")
                os.mkdir(os.path.dirname(target))
                with open(source, "wb") as f:
                    f.write(original)
                with open(target, "wb") as f:
                    f.write(OLD_OUTPUT)
                run = subprocess.run([PYTHON, SCRIPT, source, target], capture_output=True)
                said = run.stderr.decode("utf-8").splitlines()
                with open(target, "rb") as f:
                    written = f.read()
                self.assertEqual(said, [source + ":" + m for m in messages])
                if expected is None:
                    self.assertEqual(run.returncode, 1)
                    self.assertEqual(written, OLD_OUTPUT)
                else:
                    self.assertEqual(run.returncode, 0)
                    self.assertEqual(written, expected)
                # No temporary file is left beside the output.
                self.assertEqual(os.listdir(os.path.dirname(target)), ["note.txt"])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
