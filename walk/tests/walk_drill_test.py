#!/usr/bin/python3
"""pe_walk --drill on the six samples and on real files nobody here made.

    walk_drill_test.py PE_WALK CHECK_EXAMPLES SAMPLE_DIR WORK_DIR

`pe_walk --drill --drill-key` (a test aid: each question's kind, what it
asks and the answer it accepts, instead of asking) gives the questions of a
seed. Here every accepted answer is computed again from pefile and the
format's RVA rule (sample/pe_layout.py), never from pe_walk's output; the
typical wrong answers (the wrong section's base, the bytes read big-endian,
Base forgotten) are made here the same way. Then the drill itself is fed:
the right answers in the spellings it promises get the "right" line, each
wrong one the named step, and the method it prints holds for the notes'
example checker.
"""
import os
import random
import re
import subprocess
import sys
import unittest

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "sample"))
import pe_layout  # noqa: E402

SAMPLES = ("sample.exe", "sample.dll", "sample64.exe", "sample64.dll", "sample2.exe", "sample2.dll")
REAL_FILES = (
    "/usr/lib/i386-linux-gnu/wine/i386-windows/kernel32.dll",
    "/usr/lib/i386-linux-gnu/wine/i386-windows/notepad.exe",
    "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/kernel32.dll",
    "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/notepad.exe",
)
SEEDS = (1, 2, 3, 17, 2026)
COUNT = 10  # every kind once, where the file has it
KINDS = {"header", "rva-section", "rva-header", "rva-none", "export-rva", "export-ordinal",
         "import-name", "import-offset", "reloc-rva", "reloc-offset"}
KEY_LINE = re.compile(r"^Q(\d+) (\S+) (.*) answer (\S+)$")
QUESTION = re.compile(r"^第 \d+ 題（共 \d+ 題）：", re.M)
RIGHT = "答對了"
# The typical mistakes made here, and the step the drill must name.
DIAGNOSES = {
    "wrong section": "錯在：選錯了區段",
    "byte order": "錯在：位元組的順序",
    "Base forgotten": "錯在：忘了 Base",
}
# Header fields that pefile names otherwise than <winnt.h>.
PEFILE_NAMES = {"Win32VersionValue": "Reserved1"}
NONE_SPELLINGS = ("none", "不在檔案裡", "「不在檔案裡」", "NONE", "不在檔案中")
PE_WALK = CHECKER = SAMPLE_DIR = WORK = None


class Subject:
    """A PE file as pefile reads it."""

    def __init__(self, path):
        self.path = path
        self.name = os.path.basename(os.path.dirname(path)) + "/" + os.path.basename(path)
        with open(path, "rb") as f:
            self.data = f.read()
        self.pe = pefile.PE(data=self.data)
        self.plus = self.pe.OPTIONAL_HEADER.Magic == 0x20B

    def offset(self, rva):
        return pe_layout.rva_to_offset(self.pe, rva)

    def section(self, rva):
        return pe_layout.section_of_rva(self.pe, rva)

    def imports(self):
        return getattr(self.pe, "DIRECTORY_ENTRY_IMPORT", [])

    def symbols(self):
        e = getattr(self.pe, "DIRECTORY_ENTRY_EXPORT", None)
        return e.symbols if e else []

    def blocks(self):
        return getattr(self.pe, "DIRECTORY_ENTRY_BASERELOC", [])

    def kinds(self):
        """The kinds of question this file has, by pefile."""
        kinds = {"header", "rva-section", "rva-header", "rva-none"}
        if any(imp.name for d in self.imports() for imp in d.imports):
            kinds |= {"import-name", "import-offset"}
        if any(s.address and not s.forwarder for s in self.symbols()):
            kinds.add("export-rva")
        if any(s.name for s in self.symbols()):
            kinds.add("export-ordinal")
        if any(e.type for b in self.blocks() for e in b.entries):
            kinds |= {"reloc-rva", "reloc-offset"}
        return kinds

    def header_field(self, name):
        """(value, file offset, size) of a header field."""
        name = PEFILE_NAMES.get(name, name)
        s = self.pe.DOS_HEADER if name == "e_lfanew" else \
            self.pe.FILE_HEADER if hasattr(self.pe.FILE_HEADER, name) else self.pe.OPTIONAL_HEADER
        # A field's size: up to the next field in pefile's layout of the structure.
        offsets = sorted(s.get_field_relative_offset(k) for keys in s.__keys__ for k in keys[:1])
        here = s.get_field_relative_offset(name)
        following = [o for o in offsets if o > here]
        size = (following[0] if following else s.sizeof()) - here
        return getattr(s, name), s.get_field_absolute_offset(name), size

    def export_table(self, index):
        """File offset of AddressOfFunctions[index]."""
        e = self.pe.DIRECTORY_ENTRY_EXPORT.struct
        return self.offset(e.AddressOfFunctions + 4 * index)


def hexa(v):
    return "0x%X" % v


def expected(s, kind, what):
    """The answer to a question, from pefile: "0x..", a decimal ordinal, a
    name, or "none"."""
    args = what.split(" ")
    if kind == "header":
        return hexa(s.header_field(args[0])[0])
    if kind.startswith("rva-"):
        rva = int(args[0], 16)
        off = s.offset(rva)
        below_headers = rva < s.pe.OPTIONAL_HEADER.SizeOfHeaders
        # The kind says where the RVA lies: the answer's place is checked too.
        assert (kind == "rva-header") == (below_headers and off is not None), (kind, what)
        assert (kind == "rva-none") == (off is None), (kind, what)
        return "none" if off is None else hexa(off)
    if kind.startswith("import-"):
        imp = s.imports()[int(args[0])].imports[int(args[1])]
        if kind == "import-name":
            return imp.name.decode("latin-1")
        off = s.offset(imp.hint_name_table_rva)
        return "none" if off is None else hexa(off)
    if kind == "export-rva":
        found = [x.address for x in s.symbols() if x.ordinal == int(args[0])]
        assert len(found) == 1, (what, found)
        return hexa(found[0])
    if kind == "export-ordinal":
        found = [x.ordinal for x in s.symbols() if x.name == args[0].encode("latin-1")]
        assert len(found) == 1, (what, found)
        return str(found[0])
    if kind.startswith("reloc-"):
        rva = s.blocks()[int(args[0])].entries[int(args[1])].rva
        if kind == "reloc-rva":
            return hexa(rva)
        off = s.offset(rva)
        return "none" if off is None else hexa(off)
    raise AssertionError("unknown kind " + kind)


def wrong_section(s, rva, right, avoid):
    """rva - VirtualAddress + PointerToRawData of a section that does not
    hold it."""
    home = s.section(rva)
    for t in s.pe.sections:
        if home is not None and t.VirtualAddress == home.VirtualAddress:
            continue
        w = rva - t.VirtualAddress + t.PointerToRawData
        if t.SizeOfRawData and w >= 0 and w not in avoid:
            return w
    return None


def typical_wrongs(s, kind, what, right):
    """(mistake, answer) pairs for one question, each one only where it is
    no other mistake's answer too."""
    args = what.split(" ")
    out = {}
    if kind == "header":
        value, at, size = s.header_field(args[0])
        out["byte order"] = int.from_bytes(s.data[at:at + size], "big")
    elif kind in ("rva-section", "import-offset", "reloc-offset") and right != "none":
        if kind == "rva-section":
            rva = int(args[0], 16)
        elif kind == "import-offset":
            rva = s.imports()[int(args[0])].imports[int(args[1])].hint_name_table_rva
        else:
            rva = s.blocks()[int(args[0])].entries[int(args[1])].rva
        r = int(right, 16)
        # Not the RVA itself (unconverted), nor the name after the Hint.
        out["wrong section"] = wrong_section(s, rva, r, {r, rva, r + 2})
    elif kind == "reloc-rva":
        block = s.blocks()[int(args[0])]
        word = block.entries[int(args[1])].struct.Data
        swapped = ((word & 0xFF) << 8) | (word >> 8)
        out["byte order"] = block.struct.VirtualAddress + (swapped & 0xFFF)
    elif kind == "export-rva":
        base = s.pe.DIRECTORY_ENTRY_EXPORT.struct.Base
        n = s.pe.DIRECTORY_ENTRY_EXPORT.struct.NumberOfFunctions
        ordinal = int(args[0])
        at = s.export_table(ordinal - base)
        out["byte order"] = int.from_bytes(s.data[at:at + 4], "big")
        if base and ordinal < n:
            at = s.export_table(ordinal)
            out["Base forgotten"] = int.from_bytes(s.data[at:at + 4], "little")
    elif kind == "export-ordinal":
        base = s.pe.DIRECTORY_ENTRY_EXPORT.struct.Base
        if base:
            out["Base forgotten"] = int(right) - base
    right_value = int(right, 0) if re.match(r"^(0x[0-9A-F]+|\d+)$", right) else None
    values = [v for v in out.values() if v is not None]
    pairs = []
    for mistake, v in sorted(out.items()):
        if v is None or v == right_value or values.count(v) > 1:
            continue
        pairs.append((mistake, str(v) if kind == "export-ordinal" else hexa(v)))
    return pairs


def drill(path, seed, answers=None, *options):
    stdin = "".join(a + "\n" for a in answers or [])
    return subprocess.run([PE_WALK, "--drill", "--seed", str(seed), "--count", str(COUNT), *options, "--utf8", path],
                          input=stdin.encode("utf-8"), capture_output=True, timeout=60)


def key(path, seed):
    r = drill(path, seed, None, "--drill-key")
    assert r.returncode == 0, r.stderr.decode("utf-8", "replace")
    lines = r.stdout.decode("utf-8").strip().split("\n")
    assert lines[0] == "seed %d" % seed, lines[0]
    questions = []
    for line in lines[1:]:
        m = KEY_LINE.match(line)
        assert m, line
        questions.append((int(m.group(1)), m.group(2), m.group(3), m.group(4)))
    return questions


def blocks(text):
    """The drill's text after each question, one per question."""
    return QUESTION.split(text)[1:]


def spelling(answer, k):
    """The k-th way to write an answer the drill promises to take."""
    if answer == "none":
        return NONE_SPELLINGS[k % len(NONE_SPELLINGS)]
    if answer.startswith("0x"):
        digits = answer[2:]
        forms = [answer, digits + "h", answer.lower(), " " + digits.lower() + "H "]
        # Bare digits are decimal, as in the kit; with a letter A to F they can only be hex.
        if any(c in "ABCDEF" for c in digits):
            forms.append(digits)
        return forms[k % len(forms)]
    if answer.isdigit():
        return (answer, hexa(int(answer)))[k % 2]
    return answer


class Drill(unittest.TestCase):
    subjects = {}

    @classmethod
    def setUpClass(cls):
        missing = [p for p in REAL_FILES if not os.path.exists(p)]
        if missing:
            raise AssertionError("the real files are not installed (scripts/setup.sh): %s" % missing)
        for p in [os.path.join(SAMPLE_DIR, n) for n in SAMPLES] + list(REAL_FILES):
            cls.subjects[p] = Subject(p)

    def each(self):
        for path, s in self.subjects.items():
            for seed in SEEDS:
                yield path, s, seed, key(path, seed)

    def test_every_accepted_answer_is_pefiles(self):
        for path, s, seed, questions in self.each():
            kinds = {q[1] for q in questions}
            with self.subTest(file=s.name, seed=seed, check="kinds"):
                # Ten questions try every kind: those the file lacks are skipped.
                self.assertEqual(len(questions), COUNT)
                self.assertEqual(kinds, s.kinds())
            for k, kind, what, answer in questions:
                with self.subTest(file=s.name, seed=seed, question=k, kind=kind, what=what):
                    self.assertEqual(answer, expected(s, kind, what))

    def test_right_answers_in_every_spelling(self):
        for path, s, seed, questions in self.each():
            answers = [spelling(q[3], seed + q[0]) for q in questions]
            r = drill(path, seed, answers)
            text = r.stdout.decode("utf-8")
            with self.subTest(file=s.name, seed=seed):
                self.assertEqual(r.returncode, 0)
                parts = blocks(text)
                self.assertEqual(len(parts), COUNT)
                for q, part, given in zip(questions, parts, answers):
                    self.assertIn(RIGHT, part, "%s answered %r" % (q, given))
                self.assertIn("得分：%d / %d" % (COUNT, COUNT), text)

    def test_bare_decimal_digits_for_a_hex_answer_are_named(self):
        for path, s, seed, questions in self.each():
            hexes = [q for q in questions if q[3].startswith("0x") and q[3][2:].isdigit() and int(q[3], 16) > 9]
            if not hexes:
                continue
            answers = [q[3][2:] if q in hexes else q[3] for q in questions]
            parts = blocks(drill(path, seed, answers).stdout.decode("utf-8"))
            for q, part in zip(questions, parts):
                if q in hexes:
                    with self.subTest(file=s.name, seed=seed, question=q):
                        self.assertIn("答錯了：正確的答案是", part)
                        self.assertIn("錯在：沒有 0x 的數字讀作十進位", part)

    def test_typical_mistakes_are_named(self):
        seen = {"samples": set(), "real files": set()}
        for path, s, seed, questions in self.each():
            wrongs = [typical_wrongs(s, kind, what, answer) for _, kind, what, answer in questions]
            for round_ in range(max(len(w) for w in wrongs)):
                answers = [w[round_][1] if round_ < len(w) else q[3] for q, w in zip(questions, wrongs)]
                r = drill(path, seed, answers)
                parts = blocks(r.stdout.decode("utf-8"))
                self.assertEqual(len(parts), COUNT)
                for q, w, part in zip(questions, wrongs, parts):
                    if round_ >= len(w):
                        continue
                    mistake, given = w[round_]
                    with self.subTest(file=s.name, seed=seed, question=q, mistake=mistake, answer=given):
                        self.assertIn("答錯了：正確的答案是", part)
                        self.assertIn(DIAGNOSES[mistake], part)
                        # The step first, then the method.
                        self.assertLess(part.index(DIAGNOSES[mistake]), part.index("做法："))
                        seen["samples" if path.startswith(SAMPLE_DIR) else "real files"].add(mistake)
        for group, mistakes in seen.items():
            with self.subTest(group=group):
                self.assertEqual(mistakes, set(DIAGNOSES))

    def test_method_holds_for_the_checker(self):
        """The method (asked for with ?) and the diagnoses of the wrong
        answers are in the notes' example grammar, and hold."""
        for path, s in self.subjects.items():
            for seed in SEEDS[:2]:
                questions = key(path, seed)
                wrongs = [typical_wrongs(s, kind, what, answer) for _, kind, what, answer in questions]
                for label, answers in (("?", ["?"] * COUNT),
                                       ("wrong", [w[0][1] if w else "?" for w in wrongs])):
                    with self.subTest(file=s.name, seed=seed, answers=label):
                        r = drill(path, seed, answers)
                        self.assertEqual(r.returncode, 0)
                        out = os.path.join(WORK, "drill-%s-%d-%s.txt" % (s.name.replace("/", "-"), seed, label == "?"))
                        with open(out, "wb") as f:
                            f.write(r.stdout)
                        c = subprocess.run([sys.executable, "-B", CHECKER, "--walk", out, path],
                                           capture_output=True, text=True, timeout=120)
                        self.assertEqual(c.returncode, 0, c.stdout + c.stderr)
                        checked = int(re.search(r"(\d+) claims", c.stdout).group(1))
                        self.assertGreater(checked, 20, c.stdout)


class ChangedFiles(unittest.TestCase):
    """Truncated and changed copies of the samples: a drill (every method
    shown) or the one-line error, never a crash, a sanitizer's report or a
    hang (each run has a timeout)."""

    def test_changed_copies(self):
        rng = random.Random(22)
        for name in ("sample2.exe", "sample64.dll", "sample.dll"):
            with open(os.path.join(SAMPLE_DIR, name), "rb") as f:
                data = f.read()
            copies = [("cut at 0x%X" % n, data[:n]) for n in range(0, len(data), max(1, len(data) // 40))]
            for _ in range(40):
                at = rng.randrange(len(data))
                changed = bytearray(data)
                changed[at] = rng.choice((0x00, 0xFF, 0x7F, 0x80, rng.randrange(256)))
                copies.append(("byte 0x%X = 0x%02X" % (at, changed[at]), bytes(changed)))
            path = os.path.join(WORK, "changed-" + name)
            for label, content in copies:
                with self.subTest(sample=name, change=label):
                    with open(path, "wb") as f:
                        f.write(content)
                    r = drill(path, 3, ["?"] * COUNT)
                    err = r.stderr.decode("utf-8", "replace")
                    self.assertIn(r.returncode, (0, 1), err[-2000:])
                    self.assertNotIn("Sanitizer", err)
                    self.assertNotIn("runtime error", err)
                    if r.returncode == 0:
                        self.assertIn("得分：0 / ", r.stdout.decode("utf-8"))
                    else:
                        self.assertTrue(err.startswith("不是可以走讀的 PE 檔案："), err)


class Command(unittest.TestCase):
    def sample(self, name="sample.exe"):
        return os.path.join(SAMPLE_DIR, name)

    def run_walk(self, args, stdin=b""):
        return subprocess.run([PE_WALK, *args], input=stdin, capture_output=True, timeout=60)

    def test_exit_codes_and_messages(self):
        not_pe = os.path.join(WORK, "not-pe.txt")
        with open(not_pe, "wb") as f:
            f.write(b"plain text, no MZ here\n" * 8)
        cases = [
            ("input ends at once", ["--drill", "--seed", "5", "--utf8", self.sample()], 0, "stdout",
             "（輸入結束）\n得分：0 / 6（答了 0 題）"),
            ("not a PE file", ["--drill", "--seed", "5", "--utf8", not_pe], 1, "stderr", "不是可以走讀的 PE 檔案"),
            ("no such file", ["--drill", "--utf8", not_pe + ".missing"], 2, "stderr", "讀不到檔案"),
            ("seed without --drill", ["--seed", "5", "--utf8", self.sample()], 2, "stderr", "要與 --drill 一起用"),
            ("drill with --rva", ["--drill", "--rva", "0x10", "--utf8", self.sample()], 2, "stderr", "不能與 --rva"),
            ("count 0", ["--drill", "--count", "0", "--utf8", self.sample()], 2, "stderr", "1 到 100"),
            ("seed not a number", ["--drill", "--seed", "x", "--utf8", self.sample()], 2, "stderr", "後面要一個數字"),
        ]
        for label, args, code, stream, text in cases:
            with self.subTest(case=label):
                r = self.run_walk(args)
                self.assertEqual(r.returncode, code)
                self.assertIn(text, getattr(r, stream).decode("utf-8"))

    def test_count_and_default(self):
        for args, n in ((["--seed", "9"], 6), (["--seed", "9", "--count", "3"], 3), (["--count", "1", "--seed", "4"], 1)):
            with self.subTest(args=args):
                r = self.run_walk(["--drill", "--drill-key", *args, "--utf8", self.sample("sample2.exe")])
                self.assertEqual(r.returncode, 0)
                lines = r.stdout.decode("utf-8").strip().split("\n")
                self.assertEqual(len(lines), 1 + n)

    def test_seed_from_the_time_replays(self):
        r = self.run_walk(["--drill", "--utf8", self.sample("sample.dll")])
        text = r.stdout.decode("utf-8")
        seed = re.search(r"用 --seed (\d+) 可以再做同一組題目", text)
        self.assertIsNotNone(seed, text)
        again = self.run_walk(["--drill", "--seed", seed.group(1), "--utf8", self.sample("sample.dll")])
        self.assertEqual(again.stdout.decode("utf-8"), text)

    def test_answers_it_cannot_read_and_other_mistakes(self):
        """Unreadable answers are asked again; a hex answer written in
        decimal and a none for bytes that are there are named."""
        path = self.sample("sample.exe")
        questions = key(path, 1)
        rva = [q for q in questions if q[1] == "rva-section" and int(q[3], 16) >= 10][0]
        header = [q for q in questions if q[1] == "rva-header"][0]
        cases = [
            ("unreadable, then right", rva, ["0xZZ", "", rva[3]], ["看不懂「0xZZ」", RIGHT]),
            # Bare digits are decimal, as in the kit: the value in decimal is right,
            # the hex digits without 0x are named.
            ("decimal for hex", rva, [str(int(rva[3], 16))], [RIGHT]),
            ("hex digits without 0x", rva, [rva[3][2:]],
             [RIGHT] if not rva[3][2:].isdigit() else ["錯在：沒有 0x 的數字讀作十進位"]),
            ("none for the headers", header, ["不在檔案裡"], ["錯在：標頭在檔案裡"]),
            ("the method on ?", rva, ["?"], ["做法：", "（偏移 "]),
        ]
        for label, q, given, wanted in cases:
            with self.subTest(case=label):
                answers = [x[3] for x in questions[:q[0] - 1]] + given
                r = drill(path, 1, answers)
                part = blocks(r.stdout.decode("utf-8"))[q[0] - 1]
                for w in wanted:
                    self.assertIn(w, part)

    def test_big5_answers(self):
        """Without --utf8 the drill writes Big5 and reads the learner's Big5."""
        path = self.sample("sample.exe")
        questions = key(path, 1)
        answers = [("不在檔案裡" if q[3] == "none" else q[3]) for q in questions]
        r = subprocess.run([PE_WALK, "--drill", "--seed", "1", "--count", str(COUNT), path],
                           input="".join(a + "\n" for a in answers).encode("big5"), capture_output=True, timeout=60)
        text = r.stdout.decode("big5")
        self.assertEqual(text.count(RIGHT), COUNT, text)


if __name__ == "__main__":
    PE_WALK, CHECKER, SAMPLE_DIR, WORK = sys.argv[1:5]
    SAMPLE_DIR = os.path.abspath(SAMPLE_DIR)
    os.makedirs(WORK, exist_ok=True)
    unittest.main(argv=sys.argv[:1] + sys.argv[5:])
