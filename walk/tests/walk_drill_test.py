#!/usr/bin/python3
"""pe_walk --drill on the six samples and on real files nobody here made.

    walk_drill_test.py PE_WALK CHECK_EXAMPLES SAMPLE_DIR WORK_DIR

`pe_walk --drill --drill-key` (a test aid: each question's kind, what it
asks and the answer it accepts, instead of asking) gives the questions of a
seed. Here every accepted answer is computed again from pefile and the
format's RVA rule (sample/pe_layout.py), never from pe_walk's output; the
typical wrong answers (the wrong section's base, the bytes read big-endian,
Base forgotten, ImageBase added, the relocation WORD as it is, an index
counted from 1) are made here the same way. Then the drill itself is fed:
the right answers in the spellings it promises get the "right" line, each
wrong one every step that gives its number, before the method, which holds
for the notes' example checker.
"""
import os
import random
import re
import subprocess
import sys
import unittest

import pefile

from console import run_in_console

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
COUNT = 12  # two rounds of six: every kind, where the file has it
KINDS = {"header", "rva-section", "rva-header", "rva-none", "export-rva", "export-ordinal",
         "import-name", "import-offset", "reloc-rva", "reloc-offset"}
KEY_LINE = re.compile(r"^Q(\d+) (\S+) (.*) answer (\S+)$")
QUESTION = re.compile(r"^第 \d+ 題（共 \d+ 題）：", re.M)
RIGHT = "答對了"
# The typical mistakes made here, and the step the drill must name.
DIAGNOSES = {
    "wrong section": "選錯了區段",
    "byte order": "位元組的順序",
    "Base forgotten": "忘了 Base",
    "ImageBase added": "加了 ImageBase",
    "relocation WORD as it is": "直接用了 WORD",
    "in-page offset alone": "忘了加頁面 RVA",
    "counted from 1": "從 1 數起",
}
# Seen on the samples, where the last ordinals are often asked: the ordinal
# taken as the index past the end of AddressOfFunctions.
PAST_THE_TABLE = "Base forgotten, past the table"
DIAGNOSES[PAST_THE_TABLE] = DIAGNOSES["Base forgotten"]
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
    hold it, and that section's name."""
    home = s.section(rva)
    for t in s.pe.sections:
        if home is not None and t.VirtualAddress == home.VirtualAddress:
            continue
        w = rva - t.VirtualAddress + t.PointerToRawData
        if t.SizeOfRawData and w >= 0 and w not in avoid:
            return w, t.Name.rstrip(b"\0").decode("latin-1")
    return None, None


def typical_wrongs(s, kind, what, right):
    """The typical wrong answers of one question: a list of (answer, slips),
    each slip (mistake, text its diagnosis names) that gives that answer."""
    args = what.split(" ")
    base = s.pe.OPTIONAL_HEADER.ImageBase
    rows = []  # (mistake, value, text the diagnosis names)

    def le(rva, size):
        at = s.offset(rva)
        return None if at is None or at + size > len(s.data) else int.from_bytes(s.data[at:at + size], "little")

    def as_asked(rva):
        return rva if kind == "reloc-rva" else s.offset(rva)

    if kind == "header":
        value, at, size = s.header_field(args[0])
        rows.append(("byte order", int.from_bytes(s.data[at:at + size], "big"), None))
        if args[0] == "AddressOfEntryPoint" and value:
            rows.append(("ImageBase added", base + value, None))
    if kind in ("rva-section", "import-offset", "reloc-offset") and right != "none":
        if kind == "rva-section":
            rva = int(args[0], 16)
        elif kind == "import-offset":
            rva = s.imports()[int(args[0])].imports[int(args[1])].hint_name_table_rva
        else:
            rva = s.blocks()[int(args[0])].entries[int(args[1])].rva
        r = int(right, 16)
        # Not the RVA itself (unconverted), nor the name after the Hint.
        w, name = wrong_section(s, rva, r, {r, rva, r + 2})
        rows.append(("wrong section", w, "區段「%s」" % name if name and not name.startswith("/") else None))
        if s.section(rva) is not None:
            rows.append(("ImageBase added", base + rva, None))
    if kind == "rva-header":
        rows.append(("ImageBase added", base + int(args[0], 16), None))
    if kind.startswith("import-"):
        d, ti = int(args[0]), int(args[1])
        # INT[ti] and descriptor #d taken as the ti-th and d-th, from 1.
        before = [(d, ti - 1, "INT[%d]" % (ti - 1))] if ti else []
        if d and ti < len(s.imports()[d - 1].imports):
            before.append((d - 1, ti, "描述元 #%d" % (d - 1)))
        for i, j, text in before:
            imp = s.imports()[i].imports[j]
            if imp.name is None:
                continue
            value = imp.name.decode("latin-1") if kind == "import-name" else s.offset(imp.hint_name_table_rva)
            rows.append(("counted from 1", value, text))
    if kind.startswith("reloc-"):
        block = s.blocks()[int(args[0])]
        ei = int(args[1])
        entry = block.entries[ei]
        word = entry.struct.Data
        swapped = ((word & 0xFF) << 8) | (word >> 8)
        rows.append(("byte order", as_asked(block.struct.VirtualAddress + (swapped & 0xFFF)), None))
        rows.append(("relocation WORD as it is", word, None))
        rows.append(("in-page offset alone", word & 0xFFF, None))
        if ei and block.entries[ei - 1].type:
            rows.append(("counted from 1", as_asked(block.entries[ei - 1].rva), "項 [%d]" % (ei - 1)))
        if kind == "reloc-rva":
            rows.append(("ImageBase added", base + entry.rva, None))
    if kind == "export-rva":
        e = s.pe.DIRECTORY_ENTRY_EXPORT.struct
        ordinal = int(args[0])
        rows.append(("byte order", int.from_bytes(s.data[s.export_table(ordinal - e.Base):][:4], "big"), None))
        rows.append(("ImageBase added", base + int(right, 16), None))
        if e.Base:
            # The ordinal as the index: the 4 bytes there, past the table for the last ordinals.
            past = ordinal >= e.NumberOfFunctions
            rows.append((PAST_THE_TABLE if past else "Base forgotten", le(e.AddressOfFunctions + 4 * ordinal, 4),
                         "表只有 %d 項" % e.NumberOfFunctions if past else None))
    if kind == "export-ordinal":
        base = s.pe.DIRECTORY_ENTRY_EXPORT.struct.Base
        if base:
            rows.append(("Base forgotten", int(right) - base, None))
    right_value = int(right, 0) if re.match(r"^(0x[0-9A-F]+|\d+)$", right) else right
    groups = {}
    for mistake, v, text in rows:
        if v is not None and v != right_value:
            groups.setdefault(v, []).append((mistake, text))
    return [(v if isinstance(v, str) else str(v) if kind == "export-ordinal" else hexa(v), slips)
            for v, slips in sorted(groups.items(), key=lambda x: str(x[0]))]


def diagnoses(part):
    """The lines of one question's text that name a step, before its method."""
    return [line.split("：", 1)[1] for line in part[:part.index("做法：")].split("\n")
            if line.startswith(("錯在：", "也可能錯在："))]


def drill(path, seed, answers=None, *options):
    stdin = "".join(a + "\n" for a in answers or [])
    return subprocess.run([PE_WALK, "--drill", "--seed", str(seed), "--count", str(COUNT), *options, "--utf8", path],
                          input=stdin.encode("utf-8"), capture_output=True, timeout=60)


def key(path, seed, count=COUNT):
    r = subprocess.run([PE_WALK, "--drill", "--drill-key", "--seed", str(seed), "--count", str(count), "--utf8", path],
                       capture_output=True, timeout=60)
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


def full_width(text):
    """As a Chinese input method types it: ０ｘ１Ｆ."""
    return "".join(chr(ord(c) + 0xFEE0) if "!" <= c <= "~" else c for c in text)


def spelling(answer, k):
    """The k-th way to write an answer the drill promises to take."""
    if answer == "none":
        return (NONE_SPELLINGS + (full_width("none"),))[k % (len(NONE_SPELLINGS) + 1)]
    if answer.startswith("0x"):
        digits = answer[2:]
        forms = [answer, digits + "h", answer.lower(), " " + digits.lower() + "H ", full_width(answer),
                 full_width(digits.lower() + "H")]
        # Bare digits are decimal, as in the kit; with a letter A to F they can only be hex.
        if any(c in "ABCDEF" for c in digits):
            forms += [digits, full_width(digits)]
        return forms[k % len(forms)]
    if answer.isdigit():
        return (answer, hexa(int(answer)), full_width(answer))[k % 3]
    return answer


def bare_hex(given):
    """Hex digits with a letter and without 0x or h, in ASCII or full width."""
    plain = "".join(chr(ord(c) - 0xFEE0) if "！" <= c <= "～" else c for c in given).strip()
    return re.match(r"^[0-9A-Fa-f]*[A-Fa-f][0-9A-Fa-f]*$", plain) is not None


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
                    # Taken, with a gentle word on the 0x, where only its letters made it hex.
                    self.assertEqual("（下次寫 0x：%s。" % q[3] in part, q[3].startswith("0x") and bare_hex(given),
                                     "%s answered %r" % (q, given))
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
        """Each wrong answer gets every slip that gives it named (each with
        the file's numbers), before the method."""
        seen = {"samples": set(), "real files": set(), "two slips at once": set()}
        for path, s, seed, questions in self.each():
            wrongs = [typical_wrongs(s, kind, what, answer) for _, kind, what, answer in questions]
            for round_ in range(max(len(w) for w in wrongs)):
                answers = [w[round_][0] if round_ < len(w) else q[3] for q, w in zip(questions, wrongs)]
                r = drill(path, seed, answers)
                parts = blocks(r.stdout.decode("utf-8"))
                self.assertEqual(len(parts), COUNT)
                for q, w, part in zip(questions, wrongs, parts):
                    if round_ >= len(w):
                        continue
                    given, slips = w[round_]
                    named = diagnoses(part)
                    for mistake, text in slips:
                        with self.subTest(file=s.name, seed=seed, question=q, mistake=mistake, answer=given):
                            self.assertIn("答錯了：正確的答案是", part)
                            step = DIAGNOSES[mistake] + "——"
                            self.assertTrue([n for n in named if n.startswith(step) and (text or "") in n],
                                            "%s%s not in %s" % (step, text or "", named))
                            seen["samples" if path.startswith(SAMPLE_DIR) else "real files"].add(mistake)
                    if len({m for m, _ in slips}) > 1:
                        seen["two slips at once"].add(q[1])
        with self.subTest(group="samples"):
            self.assertEqual(seen["samples"], set(DIAGNOSES))
        with self.subTest(group="real files"):
            self.assertEqual(seen["real files"], set(DIAGNOSES) - {PAST_THE_TABLE})
        with self.subTest(group="two slips at once"):
            self.assertTrue(seen["two slips at once"])

    def test_method_holds_for_the_checker(self):
        """The method (asked for with ?) and the diagnoses of the wrong
        answers are in the notes' example grammar, and hold."""
        for path, s in self.subjects.items():
            for seed in SEEDS[:2]:
                questions = key(path, seed)
                wrongs = [typical_wrongs(s, kind, what, answer) for _, kind, what, answer in questions]
                for label, answers in (("?", ["?"] * COUNT),
                                       ("wrong", [w[0][0] if w else "?" for w in wrongs])):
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
             [RIGHT, "下次寫 0x"] if not rva[3][2:].isdigit() else ["錯在：沒有 0x 的數字讀作十進位"]),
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
        """Without --utf8 the drill writes Big5 and reads the learner's
        Big5, full-width digits and letters as well."""
        path = self.sample("sample.exe")
        questions = key(path, 1)
        for label, form in (("ASCII", lambda a: a), ("full width", full_width)):
            with self.subTest(answers=label):
                answers = [("不在檔案裡" if q[3] == "none" else form(q[3])) for q in questions]
                r = subprocess.run([PE_WALK, "--drill", "--seed", "1", "--count", str(COUNT), path],
                                   input="".join(a + "\n" for a in answers).encode("big5"), capture_output=True, timeout=60)
                text = r.stdout.decode("big5")
                self.assertEqual(text.count(RIGHT), COUNT, text)

    def test_same_seed_same_first_questions(self):
        """The k-th question depends on the seed and k alone: a count asks
        the first questions of a larger one, each question once."""
        for path in [self.sample(n) for n in SAMPLES] + [REAL_FILES[0]]:
            for seed in SEEDS[:2]:
                longest = key(path, seed, 40)
                with self.subTest(file=path, seed=seed):
                    self.assertEqual(len({q[1:3] for q in longest}), len(longest))
                    for count in (1, 5, 6, 7, COUNT):
                        self.assertEqual(key(path, seed, count), longest[:count], count)

    def test_quit_ends_with_the_score(self):
        """q, quit or 結束 alone on its line (in any case, in full width,
        in 「」) ends the drill with the score, through a pipe and typed on
        a terminal; within a line they are an answer it cannot read."""
        path = self.sample("sample.exe")
        questions = key(path, 1)
        for word in ("q", "Q", "quit", "QUIT", "結束", "「結束」", "ｑ", " q "):
            with self.subTest(word=word):
                r = drill(path, 1, [questions[0][3], word, questions[2][3]])
                text = r.stdout.decode("utf-8")
                self.assertEqual(r.returncode, 0)
                self.assertIn("（練習結束）\n得分：1 / %d（答了 1 題）" % COUNT, text)
                self.assertEqual(len(blocks(text)), 2)
        r = drill(path, 1, ["q 0x10"])
        self.assertIn("看不懂「q 0x10」", r.stdout.decode("utf-8"))
        # A terminal, its lines ended by Enter (the end of input there is Ctrl+D).
        for word in ("q", "結束"):
            with self.subTest(terminal=word):
                code, text = run_in_console([PE_WALK, "--drill", "--seed", "1", "--utf8", path],
                                            [questions[0][3], word], "你的答案：", enter=b"\n")
                self.assertEqual(code, 0, text[-500:])
                self.assertIn("（練習結束）", text)
                self.assertIn("得分：1 / 6（答了 1 題）", text)


if __name__ == "__main__":
    PE_WALK, CHECKER, SAMPLE_DIR, WORK = sys.argv[1:5]
    SAMPLE_DIR = os.path.abspath(SAMPLE_DIR)
    os.makedirs(WORK, exist_ok=True)
    unittest.main(argv=sys.argv[:1] + sys.argv[5:])
