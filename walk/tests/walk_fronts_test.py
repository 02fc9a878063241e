#!/usr/bin/python3
"""What pe_walk's fronts do with the world around the walk: a file cut short
while it is walked or while it is read, output that cannot be written,
bytes from outside (FILE, an option, the drill's answers) on their way to a
terminal, and answer lines of any length. Each case through every front
named: exit code, the lines on each stream, and (natively) the peak memory.
Every stream's line ends are the front's own: CRLF from pe_walk.exe
redirected, LF from the native pe_walk; the cases read them as LF.

    walk_fronts_test.py SAMPLE_DIR WORK_DIR REAL_DLL FRONT...

FRONT is native:PATH (pe_walk, or its sanitized build) or wine:PATH
(pe_walk.exe under Wine). REAL_DLL is a file whose walk with --all is far
longer than a pipe holds.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "harness"))
from wine_paths import wine_path  # noqa: E402
from crlf_lines import lf_of_crlf, lf_only  # noqa: E402

SAMPLE_DIR = WORK = REAL = None
FRONTS = []
MIB = 1024 * 1024
# A hang guard: every run here takes well under a second on an idle machine.
TIMEOUT = 60
# The bytes a terminal acts on, which no line of pe_walk may carry raw.
CONTROLS = set(range(0x20)) - {0x0A, 0x0D} | {0x7F}


class Front:
    def __init__(self, given):
        self.kind, self.path = given.split(":", 1)

    def name(self):
        return "%s %s" % (self.kind, os.path.basename(self.path))

    def command(self, *args):
        if self.kind == "wine":
            return ["wine", self.path, *args]
        return [self.path, *args]

    def file(self, path):
        return wine_path(path) if self.kind == "wine" else path

    def lf(self, data, what="output"):
        """DATA as LF text, once its line ends are held to be this front's."""
        what = "%s's %s" % (self.name(), what)
        return lf_of_crlf(data, what) if self.kind == "wine" else lf_only(data, what)

    def run(self, *args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, close_stdout=False):
        """(exit code, stdout bytes, stderr bytes, peak resident bytes), the
        two streams as LF text."""
        with tempfile.TemporaryFile() as err:
            p = subprocess.Popen(self.command(*args), stdin=stdin, stdout=None if close_stdout else stdout,
                                 stderr=err, preexec_fn=(lambda: os.close(1)) if close_stdout else None)
            out = b""
            if stdout == subprocess.PIPE and not close_stdout:
                out = p.stdout.read()
                p.stdout.close()
            _, status, usage = os.wait4(p.pid, 0)
            p.returncode = os.waitstatus_to_exitcode(status)
            err.seek(0)
            return p.returncode, self.lf(out), self.lf(err.read(), "standard error"), usage.ru_maxrss * 1024


def sample(name):
    return os.path.join(SAMPLE_DIR, name)


def one_line(test, err, words):
    text = err.decode("utf-8", "replace")
    test.assertEqual(text.count("\n"), 1, text)
    test.assertTrue(text.endswith("\n"), text)
    test.assertIn(words, text)


def no_controls(test, data):
    raw = sorted({b for b in data if b in CONTROLS})
    test.assertEqual(raw, [], "raw control bytes %s reach the terminal" % raw)


class FileChanges(unittest.TestCase):
    def test_truncated_while_walked(self):
        """The file cut to 0x400 bytes while the walk is blocked on a full pipe,
        past its first block of output: the walk goes on with the bytes it
        read, the whole text as before, exit 0 (a walk of a mapping faults)."""
        path = os.path.join(WORK, "cut-while-walked.dll")
        for front in FRONTS:
            with self.subTest(front=front.name()):
                shutil.copyfile(REAL, path)
                code, whole, _, _ = front.run("--all", "--utf8", front.file(path))
                self.assertEqual(code, 0)
                self.assertGreater(len(whole), 4 * 64 * 1024)
                p = subprocess.Popen(front.command("--all", "--utf8", front.file(path)), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                first = os.read(p.stdout.fileno(), 1)  # the file is read: the text has begun
                # Let it fill the pipe and block, then cut the file under it.
                try:
                    p.wait(timeout=0.5)
                except subprocess.TimeoutExpired:
                    pass
                os.truncate(path, 0x400)
                rest, err = p.communicate(timeout=TIMEOUT)
                self.assertEqual(p.returncode, 0, err[:300])
                self.assertEqual(err, b"")
                self.assertEqual(front.lf(first + rest), whole)

    def test_shorter_than_its_size(self):
        """A file that gives fewer bytes than its size says (a sysfs file has
        4096 and gives a line): one line, exit 2, nothing on standard output."""
        path = "/sys/kernel/mm/transparent_hugepage/enabled"
        with open(path, "rb") if os.path.isfile(path) else open(os.devnull, "rb") as f:
            given = len(f.read())
        if not os.path.isfile(path) or os.path.getsize(path) <= given:
            self.skipTest("no sysfs file that reads shorter than its size")
        for front in FRONTS:
            with self.subTest(front=front.name()):
                code, out, err, _ = front.run("--utf8", front.file(path))
                self.assertEqual(code, 2)
                self.assertEqual(out, b"")
                one_line(self, err, "在讀的時候變短了")


    def test_windows_size_limit(self):
        """pe_walk.exe reads the file whole: 1.5 GiB is walked, a byte more
        refused in one line (walk/README.md states the limit)."""
        wine = [front for front in FRONTS if front.kind == "wine"]
        if not wine:
            self.skipTest("no Windows front named")
        path = os.path.join(WORK, "limit.exe")
        limit = 1536 * MIB
        try:
            for size, code, words in ((limit + 1, 2, "超過 1.5 GiB"), (limit, 0, "附加資料（overlay）")):
                with open(sample("sample.exe"), "rb") as s, open(path, "wb") as f:
                    f.write(s.read())
                    f.truncate(size)
                for front in wine:
                    with self.subTest(front=front.name(), size=size):
                        got, out, err, _ = front.run("--utf8", front.file(path))
                        self.assertEqual(got, code, err[:300])
                        if code:
                            one_line(self, err, words)
                        else:
                            self.assertIn(words, out.decode("utf-8"))
        finally:
            os.unlink(path)


class Output(unittest.TestCase):
    def test_unwritable(self):
        """Standard output full or closed: one line on standard error, exit 2,
        the walk's own code otherwise."""
        cases = [("full", {"stdout": "/dev/full"}), ("closed", {"close_stdout": True})]
        for front in FRONTS:
            for name, how in cases:
                for args in (["--all"], ["--rva", "0x1010"]):
                    with self.subTest(front=front.name(), stdout=name, args=args):
                        if "stdout" in how:
                            with open(how["stdout"], "wb") as full:
                                code, _, err, _ = front.run(*args, "--utf8", front.file(sample("sample.exe")),
                                                            stdout=full)
                        else:
                            code, _, err, _ = front.run(*args, "--utf8", front.file(sample("sample.exe")),
                                                        close_stdout=True)
                        self.assertEqual(code, 2, err[:300])
                        one_line(self, err, "錯誤：寫不出標準輸出")

    def test_writable_stays_0(self):
        """The same walk to a file that takes it: exit 0, nothing on standard
        error, the text of a pipe's with the front's line ends."""
        for front in FRONTS:
            with self.subTest(front=front.name()), tempfile.TemporaryFile() as f:
                code, _, err, _ = front.run("--all", front.file(sample("sample.exe")), stdout=f)
                self.assertEqual((code, err), (0, b""))
                self.assertGreater(f.tell(), 1000)
                f.seek(0)
                self.assertEqual(front.lf(f.read()), front.run("--all", front.file(sample("sample.exe")))[1])


class Terminal(unittest.TestCase):
    NASTY = "a\x1b[2J\x07\x08\rb\x7f\u009b"

    def test_file_name(self):
        """FILE in an error line: its control bytes as \\xNN, the rest as given."""
        missing = os.path.join(WORK, "無此" + self.NASTY)
        for front in FRONTS:
            for utf8 in (["--utf8"], []):
                with self.subTest(front=front.name(), utf8=utf8):
                    name = front.file(missing) if front.kind == "wine" else missing
                    code, out, err, _ = front.run(*utf8, name)
                    self.assertEqual((code, out), (2, b""))
                    no_controls(self, err)
                    text = err.decode("utf-8" if utf8 else "big5")
                    one_line(self, text.encode("utf-8"), "讀不到檔案")
                    self.assertIn("無此a\\x1B[2J\\x07\\x08\\x0Db\\x7F\\xC2\\x9B", text)

    def test_option(self):
        for front in FRONTS:
            with self.subTest(front=front.name()):
                code, _, err, _ = front.run("--utf8", "--" + self.NASTY, front.file(sample("sample.exe")))
                self.assertEqual(code, 2)
                no_controls(self, err)
                self.assertIn("錯誤：不認得的選項 --a\\x1B[2J", err.decode("utf-8"))


class Answers(unittest.TestCase):
    def drill(self, front, answers, *options, repeat=1):
        """The drill on sample.exe with the answers' bytes as its input, the
        first line repeated: written in pieces, so that this process stays
        small (a child's peak counts its parent's memory until its exec)."""
        with tempfile.TemporaryFile() as stdin:
            first, rest = answers.split(b"\n", 1)
            for _ in range(repeat):
                stdin.write(first)
            stdin.write(b"\n" + rest)
            stdin.seek(0)
            return front.run("--drill", "--seed", "1", "--count", "1", *options, front.file(sample("sample.exe")),
                             stdin=stdin)

    def test_unreadable_answer_escaped(self):
        for front in FRONTS:
            with self.subTest(front=front.name()):
                code, out, err, _ = self.drill(front, Terminal.NASTY.encode("utf-8") + b"\n?\n", "--utf8")
                self.assertEqual((code, err), (0, b""))
                no_controls(self, out)
                self.assertIn("看不懂「a\\x1B[2J\\x07\\x08\\x0Db\\x7F\\xC2\\x9B」", out.decode("utf-8"))

    def test_long_lines(self):
        """A line over 4 KiB refused in one line, none of it shown, the next
        line read as an answer; in time and memory of their own whatever the
        line's length (the 4 MiB of '(' took minutes, the 64 MiB line 5x its
        size): its peak memory within 4 MiB of a short answer's."""
        cases = [("4097 letters", b"x", 4097), ("4 MiB of (", b"(", 4 * MIB), ("64 MiB", b"7" * 1024, 64 * 1024)]
        for front in FRONTS:
            for name, piece, repeat in cases:
                line = piece * 64
                for options, encoding in ((["--utf8"], "utf-8"), ([], "big5")):
                    with self.subTest(front=front.name(), line=name, encoding=encoding):
                        _, _, _, short_peak = self.drill(front, b"?\n", *options)
                        code, out, err, peak = self.drill(front, piece + b"\n?\n", *options, repeat=repeat)
                        self.assertEqual((code, err), (0, b""))
                        text = out.decode(encoding)
                        refused = [l for l in text.split("\n") if "超過 4096 位元組" in l]
                        self.assertEqual(len(refused), 1, text[-2000:])
                        self.assertNotIn(line.decode("ascii"), text)
                        self.assertIn("（略過）", text)
                        if front.kind == "native":
                            self.assertLess(peak, short_peak + 4 * MIB)

    def test_just_under_the_bound(self):
        """4096 bytes are still read: an answer, though not one it knows."""
        for front in FRONTS:
            with self.subTest(front=front.name()):
                code, out, _, _ = self.drill(front, b"z\n?\n", "--utf8", repeat=4096)
                self.assertEqual(code, 0)
                text = out.decode("utf-8")
                self.assertNotIn("超過 4096 位元組", text)
                self.assertIn("看不懂「" + "z" * 4096 + "」", text)


def main():
    global SAMPLE_DIR, WORK, REAL, FRONTS
    if len(sys.argv) < 5:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    SAMPLE_DIR, WORK, REAL = sys.argv[1:4]
    FRONTS = [Front(given) for given in sys.argv[4:]]
    os.makedirs(WORK, exist_ok=True)
    unittest.main(argv=sys.argv[:1], verbosity=2)


if __name__ == "__main__":
    main()
