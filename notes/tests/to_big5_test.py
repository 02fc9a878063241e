"""The build's conversion of a note, run as the build runs it, on a table of
originals: what it writes, what it says, and that a refused original leaves
the output file as it was; on the files it cannot read or write; and on the
table of Big5 edge pairs that the notes' check is tested on too.

    to_big5_test.py PYTHON TO_BIG5_SCRIPT
"""
import os
import subprocess
import sys
import tempfile
import unittest

PYTHON, SCRIPT = sys.argv[1], sys.argv[2]
EDGES = os.path.join(os.path.dirname(os.path.abspath(SCRIPT)), "big5_edges.txt")

# name, original (UTF-8 bytes), expected Big5 bytes or None, expected messages
# (each "LINE:COLUMN: rest", "LINE: rest" or " rest", after the original's
# path).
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
    ("tab kept", "a\tb\n".encode(), b"a\tb\r\n", []),
    ("NUL", b"ab\ncd\x00e\n", None,
     ["2:3: control character U+0000; a note holds no control characters but tab and line ends"]),
    ("C0 controls, one line each", "\x01一\x1b[0m\x1f\n".encode(), None,
     ["1:1: control character U+0001; a note holds no control characters but tab and line ends",
      "1:3: control character U+001B; a note holds no control characters but tab and line ends",
      "1:7: control character U+001F; a note holds no control characters but tab and line ends"]),
    ("form feed", b"page\n\x0c\n", None,
     ["2:1: control character U+000C; a note holds no control characters but tab and line ends"]),
    ("byte order mark", "\ufeff一\n".encode(), None,
     ["1:1: a byte order mark (U+FEFF); save the original as UTF-8 without one"]),
    ("byte order mark inside", "一\n二\ufeff\n".encode(), None,
     ["2:2: a byte order mark (U+FEFF); save the original as UTF-8 without one"]),
    # Written all the same: the viewer shows its first 3072 bytes.
    ("longer than the viewer shows", ("一" * 1600 + "\n").encode(), b"\xa4\x40" * 1600 + b"\r\n",
     [" warning: 3202 bytes in Big5; the viewer shows the first 3072"]),
    ("exactly what the viewer shows", ("一" * 1535 + "\n").encode(), b"\xa4\x40" * 1535 + b"\r\n", []),
    ("far too long", b"x" * (1 << 20) + b"\n", None,
     [" more than 1048576 bytes, far more than the 3072 bytes of a note the viewer shows; not converted"]),
]

OLD_OUTPUT = b"old Big5 note\r\n"


def run(source, target):
    done = subprocess.run([PYTHON, SCRIPT, source, target], capture_output=True)
    return done.returncode, done.stderr.decode("utf-8").splitlines()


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
                code, said = run(source, target)
                with open(target, "rb") as f:
                    written = f.read()
                self.assertEqual(said, [source + ":" + m for m in messages])
                if expected is None:
                    self.assertEqual(code, 1)
                    self.assertEqual(written, OLD_OUTPUT)
                else:
                    self.assertEqual(code, 0)
                    self.assertEqual(written, expected)
                # No temporary file is left beside the output.
                self.assertEqual(os.listdir(os.path.dirname(target)), ["note.txt"])

    def test_files_that_cannot_be_read_or_written(self):
        # Each: (name, where the input is, where the output goes); paths in
        # a fresh folder holding "note.txt" (a good original), "old.txt" (an
        # old Big5 note) and "folder" (a folder).
        cases = [
            ("missing input", "missing.txt", "old.txt", "cannot read {input}: No such file or directory"),
            ("input a folder", "folder", "old.txt", "cannot read {input}: Is a directory"),
            ("output in a missing folder", "note.txt", "none/old.txt",
             "cannot write {output}: No such file or directory"),
            ("output a folder", "note.txt", "folder", "cannot write {output}: Is a directory"),
        ]
        for name, source, target, message in cases:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                with open(os.path.join(folder, "note.txt"), "wb") as f:
                    f.write("一\n".encode())
                with open(os.path.join(folder, "old.txt"), "wb") as f:
                    f.write(OLD_OUTPUT)
                os.mkdir(os.path.join(folder, "folder"))
                before = sorted(os.listdir(folder))
                source, target = os.path.join(folder, source), os.path.join(folder, target)
                code, said = run(source, target)
                self.assertEqual(code, 1)
                self.assertEqual(said, ["to_big5: " + message.format(input=source, output=target)])
                with open(os.path.join(folder, "old.txt"), "rb") as f:
                    self.assertEqual(f.read(), OLD_OUTPUT)
                self.assertEqual(sorted(os.listdir(folder)), before)
                self.assertEqual(os.listdir(os.path.join(folder, "folder")), [])

    def test_shared_edge_pairs(self):
        """Every "ok" pair is what its character is written as; no refused
        pair is ever written, whichever character it reads as."""
        verdicts = {}
        with open(EDGES, encoding="utf-8") as f:
            for line in f:
                if line.strip() and not line.startswith("#"):
                    pair, verdict = line.split()[:2]
                    self.assertIn(verdict, ("ok", "refused"), line)
                    verdicts[bytes.fromhex(pair)] = verdict
        self.assertGreaterEqual(list(verdicts.values()).count("ok"), 10)
        self.assertGreaterEqual(list(verdicts.values()).count("refused"), 10)
        for pair, verdict in verdicts.items():
            with self.subTest(pair.hex().upper()), tempfile.TemporaryDirectory() as folder:
                try:
                    char = pair.decode("cp950")
                except UnicodeDecodeError:
                    # No character reads as it: nothing can be written as it.
                    self.assertEqual(verdict, "refused")
                    continue
                source, target = os.path.join(folder, "note.txt"), os.path.join(folder, "out.txt")
                with open(source, "wb") as f:
                    f.write(("a" + char + "\n").encode())
                code, _ = run(source, target)
                written = open(target, "rb").read() if code == 0 else None
                if verdict == "ok":
                    self.assertEqual(written, b"a" + pair + b"\r\n")
                else:
                    self.assertNotIn(pair, written or b"")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
