#!/usr/bin/python3
"""Checks the worked examples of the notes and of the learner's answer key
against the bytes of the sample.

    check_examples.py NOTES_TEXT_DIR SAMPLE_DIR [KIT_DIR]
    check_examples.py --walk WALK_OUTPUT PE_FILE

The second form checks the text pe_walk printed (with --utf8) about the PE
file it walked, by the same rules, that file being the subject from the
first line on.

Reads the UTF-8 originals (the notes, and with KIT_DIR its answers.txt and
workbook.txt) and sample.exe / sample.dll, and prints one line per claim that
the files contradict, naming the file, the line and the byte. Exit code 0
when every example holds, 1 when any does not, 2 when it cannot run. Every
note and the answer key must hold at least one checked example; the workbook
is checked for whatever it holds. pefile (Debian's python3-pefile) is the
independent parser of the structures; where it is lenient, the format's own
rule for RVAs is applied here (sample/pe_layout.py's rva_to_offset, which
the sample's map and pictures follow too).

How an example is written, so that a learner and this check read it alike:
  - a line that starts with 例 (example), 答 (answer) or with a file's name,
    and names sample.exe or sample.dll, makes the file it names first the
    subject of the lines from there on, up to the next such line;
  - a dump line starts with a file offset and two blanks, then the bytes
    found there, in file order:
        0x0080  50 45 00 00  Signature
    after the bytes (two blanks) it may claim what they hold:
        Field = value     the field of that name that lies in those bytes
                          (or, for one unnamed 1, 2 or 4-byte value, the
                          bytes read little-endian) has this value
        "text"            the bytes hold this ASCII text
  - 0x2040（偏移 0x0640）anywhere says that RVA 0x2040 lies at file offset
    0x0640, and 0x4000（不在檔案裡）that RVA 0x4000 has no bytes in the
    file; "RVA 0x..." is always written with one of these two. An RVA
    below SizeOfHeaders is its own file offset; from SizeOfHeaders up to
    the first section, and in a section at or past its SizeOfRawData (all
    of a .bss), there are no bytes in the file;
  - Field = value outside a dump line: a structure field of that name in
    the file has that value (names that are no field are prose, unchecked);
  - a zero-based entry of an array is a field of its own: INT[i] and IAT[i]
    (the thunks of an import descriptor, up to and with the 0 that ends
    them), AddressOfFunctions[j], AddressOfNames[i] and
    AddressOfNameOrdinals[i] (the export directory's three arrays), so
    AddressOfFunctions[2] = 0x101E claims the third address;
  - HIGHLOW 0x1017 says that the base relocation table has a HIGHLOW entry
    for RVA 0x1017; HIGHLOW 0x1017：0x10004000 → 0x20004000（基底 0x20000000）
    says too that the DWORD there is 0x10004000 in the file, and becomes
    0x20004000 when the file is loaded at base 0x20000000 (its value
    - ImageBase + the base); DIR64 0x1010：0x180004000 → ... says the same
    of a DIR64 entry and the 8 bytes (a PE32+ address) it fixes;
  - sums of numbers, such as 0x2024 - 0x2000 + 0x600 = 0x624, add up, in
    any file.
"""
import os
import re
import struct
import sys

import pefile

# The format's rule for RVAs, and the other readings the sample's map shares.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "sample"))
import pe_layout  # noqa: E402

SAMPLES = ("sample.exe", "sample.dll")
# The x64 twin and the sample of the other directories, which the kit's
# sheets are about.
MORE_SAMPLES = ("sample64.exe", "sample64.dll", "sample2.exe", "sample2.dll", "real.exe")
# The learner's kit: the answer keys and the sheets must hold checked
# examples, the workbook may.
KIT_FILES = (("answers.txt", True), ("workbook.txt", False), ("pe32plus.txt", True),
             ("pe32plus-answers.txt", True), ("directories.txt", True),
             ("directories-answers.txt", True), ("real-program.txt", True))

HEX = r"0x[0-9A-Fa-f]+"
HEX_NUMBER = re.compile(HEX)
NUMBER = r"(?:0x[0-9A-Fa-f]+|\d+)"
EXAMPLE_HEADING = re.compile(r"^(例|答|sample(64|2)?\.(exe|dll))")
DUMP_LINE = re.compile(r"^ *(" + HEX + r")  (.*)$")
# An offset and bytes with the wrong spacing: meant as a dump, read as none.
NEAR_DUMP_LINE = re.compile(r"^ *" + HEX + r"( | {3,})[0-9A-Fa-f]{2}( |$)")
DUMP_BYTE = re.compile(r"[0-9A-F]{2}$")
RVA_AT_OFFSET = re.compile(r"(" + HEX + r")（偏移 (" + HEX + r")）")
RVA_NOT_IN_FILE = re.compile(r"(" + HEX + r")（不在檔案裡）")
RVA_MENTION = re.compile(r"RVA (" + HEX + r")(（偏移|（不在檔案裡）)?")
FIELD_CLAIM = re.compile(
    r"(?<![\w.\]])([A-Za-z_]\w*(?:\[\d+\])?(?:\.[A-Za-z_]\w*(?:\[\d+\])?)*) = (" + HEX + r"|\d+)(?![\w.])")
QUOTED_TEXT = re.compile(r'"([^"]+)"')
SUM_EXPRESSION = re.compile(r"((?:\( *)*" + NUMBER + r"(?: *\)*(?: [-+×/|] )(?:\( *)*" + NUMBER
                            + r")+ *\)*) = (" + NUMBER + r")(?![\w.])")
# The relocation types a claim may name, with the bytes each one fixes.
RELOCATION_SIZES = {"HIGHLOW": 4, "DIR64": 8}
RELOCATION_CLAIM = re.compile(r"(HIGHLOW|DIR64) (" + HEX + r")(?:（偏移 " + HEX + r"）)?"
                           r"(?:：(" + HEX + r") → (" + HEX + r")（基底 (" + HEX + r")）)?")
# A field of one data directory entry: DataDirectory[5].Size.
DIRECTORY_FIELD = re.compile(r"DataDirectory\[(\d+)\]\.(\w+)$")
# A zero-based index at the end of a name: INT[3].
INDEX_SUFFIX = re.compile(r"\[\d+\]$")
# One item of a struct format string, "4s" or "H", with its count.
FORMAT_ITEM = re.compile(r"\d*[a-zA-Z]")


class Field:
    def __init__(self, structure, name, offset, size, value):
        self.structure, self.name, self.offset, self.size, self.value = (
            structure, name, offset, size, value)


def structure_fields(s, label):
    """The fields of one pefile structure, with their file offsets and sizes."""
    sizes = [struct.calcsize("<" + f) for f in FORMAT_ITEM.findall(s.__format_str__[1:])]
    fields = []
    for names, size in zip(s.__keys__, sizes):
        offset = s.get_field_absolute_offset(names[0])
        for name in names:
            fields.append(Field(label, name, offset, size, getattr(s, name)))
    return fields


class Sample:
    def __init__(self, path):
        self.name = os.path.basename(path)
        with open(path, "rb") as f:
            self.data = f.read()
        self.pe = pefile.PE(data=self.data)
        self.fields = []
        self.directories = {}
        pe = self.pe
        self._add(pe.DOS_HEADER, "IMAGE_DOS_HEADER")
        bits = "64" if pe_layout.pe32_plus(pe) else "32"
        self.thunk_size = 8 if pe_layout.pe32_plus(pe) else 4
        self._add(pe.NT_HEADERS, "IMAGE_NT_HEADERS" + bits)
        self._add(pe.FILE_HEADER, "IMAGE_FILE_HEADER")
        self._add(pe.OPTIONAL_HEADER, "IMAGE_OPTIONAL_HEADER" + bits)
        for i, d in enumerate(pe.OPTIONAL_HEADER.DATA_DIRECTORY):
            self.directories[i] = structure_fields(d, "DataDirectory[%d]" % i)
            self.fields += self.directories[i]
        for s in pe.sections:
            self._add(s, "section " + pe_layout.section_name(s))
        for d in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
            dll = d.dll.decode("ascii", "replace")
            self._add(d.struct, "import descriptor of " + dll)
            for imp in d.imports:
                for thunk in (imp.struct_table, imp.struct_iat):
                    if thunk is not None:
                        self._add(thunk, "IMAGE_THUNK_DATA" + bits)
                offset = self.offset_of_rva(imp.hint_name_table_rva) if imp.hint_name_table_rva else None
                if imp.name is not None and offset is not None:
                    self.fields.append(Field("IMAGE_IMPORT_BY_NAME", "Hint", offset, 2, imp.hint))
            self._add_thunks("INT", "INT of " + dll, d.struct.OriginalFirstThunk)
            self._add_thunks("IAT", "IAT of " + dll, d.struct.FirstThunk)
        if hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
            e = pe.DIRECTORY_ENTRY_EXPORT.struct
            self._add(e, "IMAGE_EXPORT_DIRECTORY")
            self._add_array("AddressOfFunctions", "address table", e.AddressOfFunctions, 4, e.NumberOfFunctions)
            self._add_array("AddressOfNames", "name pointer table", e.AddressOfNames, 4, e.NumberOfNames)
            self._add_array("AddressOfNameOrdinals", "ordinal table", e.AddressOfNameOrdinals, 2, e.NumberOfNames)
        # The RVAs of the relocation entries of each type a claim may name.
        self.relocations = {kind: set() for kind in RELOCATION_SIZES}
        for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []):
            self._add(block.struct, "relocation block")
            for kind, rvas in self.relocations.items():
                rvas |= {r.rva for r in block.entries
                         if r.type == pefile.RELOCATION_TYPE["IMAGE_REL_BASED_" + kind]}
        self._add_other_directories()
        self.field_names = {f.name for f in self.fields}

    def _add_other_directories(self):
        """The structures of the directories that only the x64 twin and
        sample2 have, under pefile's names."""
        pe = self.pe
        if hasattr(pe, "DIRECTORY_ENTRY_TLS"):
            self._add(pe.DIRECTORY_ENTRY_TLS.struct, "IMAGE_TLS_DIRECTORY")
        for d in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []):
            dll = d.dll.decode("ascii", "replace")
            self._add(d.struct, "delay-load descriptor of " + dll)
            # With grAttrs 1 its tables are named by RVA, like an import
            # descriptor's; the old form named them by VA.
            if d.struct.grAttrs & 1:
                self._add_thunks("INT", "delay-load INT of " + dll, d.struct.pINT)
                self._add_thunks("IAT", "delay-load IAT of " + dll, d.struct.pIAT)
        for d in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []):
            self._add(d.struct, "IMAGE_DEBUG_DIRECTORY")
            if d.entry is not None:
                self._add(d.entry, "CodeView record")
        for b in getattr(pe, "DIRECTORY_ENTRY_BOUND_IMPORT", []):
            self._add(b.struct, "IMAGE_BOUND_IMPORT_DESCRIPTOR")
        for f in getattr(pe, "DIRECTORY_ENTRY_EXCEPTION", []):
            self._add(f.struct, "RUNTIME_FUNCTION")
        levels = [getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)]
        while levels:
            level = levels.pop()
            if level is None:
                continue
            self._add(level.struct, "IMAGE_RESOURCE_DIRECTORY")
            for e in level.entries:
                self._add(e.struct, "IMAGE_RESOURCE_DIRECTORY_ENTRY")
                if hasattr(e, "directory"):
                    levels.append(e.directory)
                elif hasattr(e, "data"):
                    self._add(e.data.struct, "IMAGE_RESOURCE_DATA_ENTRY")

    def _add(self, s, label):
        self.fields += structure_fields(s, label)

    def _add_array(self, name, label, rva, size, count):
        offset = self.offset_of_rva(rva)
        for i in range(count if offset is not None else 0):
            at = offset + size * i
            value = int.from_bytes(self.data[at:at + size], "little")
            self.fields.append(Field(label, "%s[%d]" % (name, i), at, size, value))

    def _add_thunks(self, name, label, rva):
        """An INT or IAT: its thunks (4 bytes, 8 in PE32+) up to and with the
        0 that ends it."""
        size = self.thunk_size
        offset = self.offset_of_rva(rva) if rva else None
        i = 0
        while offset is not None and offset + size <= len(self.data):
            value = int.from_bytes(self.data[offset:offset + size], "little")
            self.fields.append(Field(label, "%s[%d]" % (name, i), offset, size, value))
            if value == 0:
                break
            offset, i = offset + size, i + 1

    def offset_of_rva(self, rva):
        """The file offset of an RVA by the format's rule, or None where the
        loaded image has no byte of the file. pefile takes any RVA below the
        first section for a file offset; the loader maps only SizeOfHeaders
        bytes of the file there, the rest of the gap is zero-filled."""
        return pe_layout.rva_to_offset(self.pe, rva)

    def where_not_in_file(self, rva):
        """Why an RVA without file bytes has none, for a message."""
        if rva >= self.pe.OPTIONAL_HEADER.SizeOfImage:
            return "past SizeOfImage 0x%X" % self.pe.OPTIONAL_HEADER.SizeOfImage
        first = min((s.VirtualAddress for s in self.pe.sections), default=self.pe.OPTIONAL_HEADER.SizeOfImage)
        if rva < first:
            return "between SizeOfHeaders 0x%X and the first section at 0x%X" % (
                self.pe.OPTIONAL_HEADER.SizeOfHeaders, first)
        section = pe_layout.section_of_rva(self.pe, rva)
        if section is None:
            return "in no section"
        return "in %s past its SizeOfRawData 0x%X" % (pe_layout.section_name(section), section.SizeOfRawData)

    def named(self, name):
        """Fields a note's name may stand for: FileHeader.Machine is Machine,
        u1.Ordinal is Ordinal, VirtualSize is Misc_VirtualSize; INT[3] is
        the entry of that index (see the top)."""
        m = DIRECTORY_FIELD.match(name)
        if m:
            return [f for f in self.directories.get(int(m.group(1)), []) if f.name == m.group(2)]
        last = name.split(".")[-1]
        if INDEX_SUFFIX.search(last):
            entries = [f for f in self.fields if f.name == last]
            if entries:
                return entries
        last = INDEX_SUFFIX.sub("", last)
        if name.startswith("Misc.") or last in ("VirtualSize", "PhysicalAddress"):
            last = "Misc_" + last
        last = {"Win32VersionValue": "Reserved1"}.get(last, last)
        return [f for f in self.fields if f.name == last]


def fmt_value(v):
    return "0x%X" % v if isinstance(v, int) else repr(v)


class Checker:
    def __init__(self, samples):
        self.samples = samples
        self.known_names = set().union(*(s.field_names for s in samples.values()))
        self.problems = []
        self.checked = 0

    def fail(self, note, line, text):
        self.problems.append("%s:%d: %s" % (note, line, text))

    def fail_no_bytes(self, note, line, sample, rva):
        self.fail(note, line, "%s: RVA 0x%X has no bytes in the file (%s)"
                  % (sample.name, rva, sample.where_not_in_file(rva)))

    def check_note(self, note, text, needs_example=True, sample=None):
        checked_before = self.checked
        for number, line in enumerate(text.split("\n"), 1):
            for m in SUM_EXPRESSION.finditer(line):
                self.check_sum(note, number, m.group(1), m.group(2))
            if EXAMPLE_HEADING.match(line):
                named = sorted((line.find(name), name) for name in self.samples if name in line)
                if named:
                    sample = self.samples[named[0][1]]
            dump = DUMP_LINE.match(line)
            if not dump and NEAR_DUMP_LINE.match(line):
                self.fail(note, number, "a dump line needs two blanks between its offset and its bytes")
            pairs = RVA_AT_OFFSET.findall(line)
            claims = [(m.group(1), m.group(2), m.start()) for m in FIELD_CLAIM.finditer(line)
                      if not m.group(1).startswith("IMAGE_")]
            relocations = RELOCATION_CLAIM.findall(line)
            if sample is None:
                if dump or pairs or relocations or RVA_NOT_IN_FILE.search(line):
                    self.fail(note, number, "an example before any example heading that names sample.exe or sample.dll")
                continue
            for m in RVA_MENTION.finditer(line):
                if not m.group(2):
                    self.fail(note, number, "RVA %s is given without its file offset" % m.group(1))
            for rva, offset in pairs:
                self.check_pair(note, number, sample, int(rva, 16), int(offset, 16))
            for rva in RVA_NOT_IN_FILE.findall(line):
                self.check_not_in_file(note, number, sample, int(rva, 16))
            for claim in relocations:
                self.check_relocation(note, number, sample, *claim)
            rest_at = len(line)
            if dump:
                rest_at = self.check_dump(note, number, sample, dump, claims)
            for name, value, at in claims:
                if at < rest_at or not dump:
                    self.check_free_claim(note, number, sample, name, int(value, 0))
        if needs_example and self.checked == checked_before:
            self.fail(note, 0, "no worked example on sample.exe or sample.dll")

    def check_sum(self, note, number, expression, result):
        self.checked += 1
        python = HEX_NUMBER.sub(lambda m: str(int(m.group(0), 16)), expression)
        python = python.replace("×", "*").replace("/", "//")
        try:
            value = eval(python, {"__builtins__": {}})
        except SyntaxError:
            self.fail(note, number, "cannot read the sum %s" % expression)
            return
        if value != int(result, 0):
            self.fail(note, number, "%s is 0x%X (%d), the note says %s" % (expression, value, value, result))

    def check_pair(self, note, number, sample, rva, offset):
        self.checked += 1
        actual = sample.offset_of_rva(rva)
        if actual is None:
            self.fail_no_bytes(note, number, sample, rva)
        elif actual != offset:
            self.fail(note, number, "%s: RVA 0x%X is at file offset 0x%X, the note says 0x%X"
                      % (sample.name, rva, actual, offset))

    def check_not_in_file(self, note, number, sample, rva):
        self.checked += 1
        actual = sample.offset_of_rva(rva)
        if actual is not None:
            self.fail(note, number, "%s: RVA 0x%X has bytes in the file (at offset 0x%X)"
                      % (sample.name, rva, actual))
        elif rva >= sample.pe.OPTIONAL_HEADER.SizeOfImage:
            self.fail(note, number, "%s: RVA 0x%X lies %s, in no part of the image"
                      % (sample.name, rva, sample.where_not_in_file(rva)))

    def check_relocation(self, note, number, sample, kind, rva, before, after, base):
        self.checked += 1
        rva = int(rva, 16)
        if rva not in sample.relocations[kind]:
            self.fail(note, number, "%s: no %s entry for RVA 0x%X in the base relocation table"
                      % (sample.name, kind, rva))
            return
        if not before:
            return
        offset = sample.offset_of_rva(rva)
        if offset is None:
            self.fail_no_bytes(note, number, sample, rva)
            return
        size = RELOCATION_SIZES[kind]
        what = {4: "DWORD", 8: "QWORD"}[size]
        value = int.from_bytes(sample.data[offset:offset + size], "little")
        if value != int(before, 16):
            self.fail(note, number, "%s: the %s at RVA 0x%X (offset 0x%04X) is 0x%0*X, the note says %s"
                      % (sample.name, what, rva, offset, 2 * size, value, before))
            return
        rebased = (value - sample.pe.OPTIONAL_HEADER.ImageBase + int(base, 16)) % (1 << (8 * size))
        if rebased != int(after, 16):
            self.fail(note, number, "%s: at base %s the %s at RVA 0x%X becomes 0x%0*X, the note says %s"
                      % (sample.name, base, what, rva, 2 * size, rebased, after))

    def check_dump(self, note, number, sample, dump, claims):
        """Checks the bytes of a dump line and what it claims of them; gives
        where the text after the bytes starts."""
        offset = int(dump.group(1), 16)
        tokens = dump.group(2).split(" ")
        dumped = []
        for t in tokens:
            if not DUMP_BYTE.match(t):
                break
            dumped.append(int(t, 16))
        rest_at = dump.start(2) + 3 * len(dumped)
        if not dumped:
            self.fail(note, number, "a dump line without bytes after its offset")
            return rest_at
        self.checked += 1
        for i, b in enumerate(dumped):
            at = offset + i
            if at >= len(sample.data):
                self.fail(note, number, "%s: offset 0x%04X (byte %d of the line) is past the end of the file"
                          % (sample.name, at, i + 1))
                break
            if sample.data[at] != b:
                self.fail(note, number, "%s: offset 0x%04X (byte %d of the line): the note has %02X, the file has %02X"
                          % (sample.name, at, i + 1, b, sample.data[at]))
        region = bytes(dumped)
        line_claims = [c for c in claims if c[2] >= rest_at]
        for name, value, _ in line_claims:
            value = int(value, 0)
            self.checked += 1
            inside = [f for f in sample.named(name) if offset <= f.offset < offset + len(dumped)]
            if inside:
                f = inside[0]
                if f.value != value:
                    self.fail(note, number, "%s: %s at offset 0x%04X (%s) is %s, the note says %s"
                              % (sample.name, name, f.offset, f.structure, fmt_value(f.value), fmt_value(value)))
            elif len(line_claims) == 1 and len(dumped) in (1, 2, 4, 8):
                actual = int.from_bytes(region, "little")
                if actual != value:
                    self.fail(note, number, "%s: the bytes at offset 0x%04X read 0x%X little-endian, the note says %s = 0x%X"
                              % (sample.name, offset, actual, name, value))
            elif name in self.known_names:
                self.fail(note, number, "%s: no field %s in the bytes at offset 0x%04X"
                          % (sample.name, name, offset))
        rest = dump.group(0)[rest_at:]
        for s in QUOTED_TEXT.findall(rest):
            self.checked += 1
            raw = s.replace("\\0", "\0").encode("ascii", "replace")
            if raw not in region:
                self.fail(note, number, '%s: the bytes at offset 0x%04X do not hold "%s"' % (sample.name, offset, s))
        return rest_at

    def check_free_claim(self, note, number, sample, name, value):
        fields = sample.named(name)
        if not fields:
            if name in self.known_names:
                self.fail(note, number, "%s has no %s" % (sample.name, name))
            return
        self.checked += 1
        if not any(f.value == value for f in fields):
            values = sorted({fmt_value(f.value) for f in fields})
            self.fail(note, number, "%s: %s is %s, the note says %s"
                      % (sample.name, name, " or ".join(values[:6]), fmt_value(value)))


def more_samples(sample_dir):
    """The other sample files, those of them that the folder holds."""
    paths = [os.path.join(sample_dir, name) for name in MORE_SAMPLES]
    return {os.path.basename(p): Sample(p) for p in paths if os.path.exists(p)}


def check_walk(output_path, pe_path):
    """The walk's lines about PE_PATH, checked against its bytes."""
    try:
        sample = Sample(pe_path)
        with open(output_path, encoding="utf-8") as f:
            text = f.read()
    except (OSError, UnicodeDecodeError, pefile.PEFormatError) as e:
        print("check_examples: cannot read: %s" % e, file=sys.stderr)
        return 2
    checker = Checker({sample.name: sample})
    checker.check_note(os.path.basename(output_path), text, True, sample)
    for p in checker.problems:
        print(p)
    if checker.problems:
        print("%d claims of the walk of %s do not hold." % (len(checker.problems), sample.name))
        return 1
    print("Every claim of the walk holds: %d claims on %s checked." % (checker.checked, sample.name))
    return 0


def main(argv):
    if len(argv) == 4 and argv[1] == "--walk":
        return check_walk(argv[2], argv[3])
    if len(argv) not in (3, 4):
        print("usage: check_examples.py NOTES_TEXT_DIR SAMPLE_DIR [KIT_DIR]\n"
              "       check_examples.py --walk WALK_OUTPUT PE_FILE", file=sys.stderr)
        return 2
    notes_dir, sample_dir = argv[1], argv[2]
    try:
        samples = {name: Sample(os.path.join(sample_dir, name)) for name in SAMPLES}
        samples.update(more_samples(sample_dir))
    except (OSError, pefile.PEFormatError) as e:
        print("check_examples: cannot read the sample: %s" % e, file=sys.stderr)
        return 2
    notes = sorted(n for n in os.listdir(notes_dir) if n.endswith(".txt"))
    if not notes:
        print("check_examples: no notes in %s" % notes_dir, file=sys.stderr)
        return 2
    texts = [(os.path.join(notes_dir, n), True) for n in notes]
    if len(argv) == 4:
        texts += [(os.path.join(argv[3], name), needs) for name, needs in KIT_FILES]
    checker = Checker(samples)
    for path, needs_example in texts:
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except OSError as e:
            print("check_examples: cannot read %s" % e, file=sys.stderr)
            return 2
        checker.check_note(os.path.basename(path), text, needs_example)
    for p in checker.problems:
        print(p)
    if checker.problems:
        print("%d example claims do not hold." % len(checker.problems))
        return 1
    print("Every example holds: %d claims in %d files on %s checked."
          % (checker.checked, len(texts), ", ".join(samples)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
