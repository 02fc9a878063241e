#!/usr/bin/python3
"""Checks the worked examples of the notes against the bytes of the sample.

    check_examples.py NOTES_TEXT_DIR SAMPLE_DIR

Reads the UTF-8 originals and sample.exe / sample.dll, and prints one line
per claim that the files contradict, naming the note, the line and the byte.
Exit code 0 when every example holds, 1 when any does not, 2 when it cannot
run. pefile (Debian's python3-pefile) is the independent parser: it turns
RVAs into file offsets and names the structure field at each offset.

How an example is written, so that a learner and this check read it alike:
  - a line that starts with 例 (example) or with a file's name, and names
    sample.exe or sample.dll, makes the file it names first the subject of
    the lines from there on, up to the next such line;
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
    file (it lies in a section past its raw data); "RVA 0x..." is always
    written with one of these two;
  - Field = value outside a dump line: a structure field of that name in
    the file has that value (names that are no field are prose, unchecked);
  - sums of numbers, such as 0x2024 - 0x2000 + 0x600 = 0x624, add up, in
    any note.
"""
import os
import re
import struct
import sys

import pefile

SAMPLES = ("sample.exe", "sample.dll")
# The x64 twin and the sample of the other directories, which the kit's
# sheets are about.
MORE_SAMPLES = ("sample64.exe", "sample64.dll", "sample2.exe", "sample2.dll")

HEX = r"0x[0-9A-Fa-f]+"
HEADING = re.compile(r"^(例|sample(64|2)?\.(exe|dll))")
DUMP = re.compile(r"^ *(" + HEX + r")  (.*)$")
# An offset and bytes with the wrong spacing: meant as a dump, read as none.
NEAR_DUMP = re.compile(r"^ *" + HEX + r"( | {3,})[0-9A-Fa-f]{2}( |$)")
BYTE = re.compile(r"[0-9A-F]{2}$")
PAIR = re.compile(r"(" + HEX + r")（偏移 (" + HEX + r")）")
NOT_IN_FILE = re.compile(r"(" + HEX + r")（不在檔案裡）")
RVA_WORD = re.compile(r"RVA (" + HEX + r")(（偏移|（不在檔案裡）)?")
CLAIM = re.compile(
    r"(?<![\w.\]])([A-Za-z_]\w*(?:\[\d+\])?(?:\.[A-Za-z_]\w*(?:\[\d+\])?)*) = (" + HEX + r"|\d+)(?![\w.])")
QUOTED = re.compile(r'"([^"]+)"')
NUMBER = r"(?:0x[0-9A-Fa-f]+|\d+)"
SUM = re.compile(r"((?:\( *)*" + NUMBER + r"(?: *\)*(?: [-+×/|] )(?:\( *)*" + NUMBER + r")+ *\)*) = (" + NUMBER + r")(?![\w.])")


class Field:
    def __init__(self, structure, name, offset, size, value):
        self.structure, self.name, self.offset, self.size, self.value = (
            structure, name, offset, size, value)


def structure_fields(s, label):
    """The fields of one pefile structure, with their file offsets and sizes."""
    sizes = [struct.calcsize("<" + f) for f in re.findall(r"\d*[a-zA-Z]", s.__format_str__[1:])]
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
        self._add(pe.NT_HEADERS, "IMAGE_NT_HEADERS32")
        self._add(pe.FILE_HEADER, "IMAGE_FILE_HEADER")
        self._add(pe.OPTIONAL_HEADER, pe.OPTIONAL_HEADER.name)  # IMAGE_OPTIONAL_HEADER or 64
        for i, d in enumerate(pe.OPTIONAL_HEADER.DATA_DIRECTORY):
            self.directories[i] = structure_fields(d, "DataDirectory[%d]" % i)
            self.fields += self.directories[i]
        for s in pe.sections:
            self._add(s, "section " + s.Name.rstrip(b"\0").decode("ascii", "replace"))
        for d in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
            self._add(d.struct, "import descriptor of " + d.dll.decode("ascii", "replace"))
            for imp in d.imports:
                for thunk in (imp.struct_table, imp.struct_iat):
                    if thunk is not None:
                        self._add(thunk, thunk.name)  # IMAGE_THUNK_DATA32 or 64
                if imp.name is not None and imp.hint_name_table_rva:
                    offset = pe.get_offset_from_rva(imp.hint_name_table_rva)
                    self.fields.append(Field("IMAGE_IMPORT_BY_NAME", "Hint", offset, 2, imp.hint))
        if hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
            self._add(pe.DIRECTORY_ENTRY_EXPORT.struct, "IMAGE_EXPORT_DIRECTORY")
        for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []):
            self._add(block.struct, "relocation block")
        self._add_other_directories()
        self.field_names = {f.name for f in self.fields}

    def _add_other_directories(self):
        """The structures of the directories that only the x64 twin and
        sample2 have, under pefile's names."""
        pe = self.pe
        if hasattr(pe, "DIRECTORY_ENTRY_TLS"):
            self._add(pe.DIRECTORY_ENTRY_TLS.struct, "IMAGE_TLS_DIRECTORY")
        for d in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []):
            self._add(d.struct, "delay-load descriptor of " + d.dll.decode("ascii", "replace"))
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

    def offset_of_rva(self, rva):
        try:
            return self.pe.get_offset_from_rva(rva)
        except pefile.PEFormatError:
            return None

    def named(self, name):
        """Fields a note's name may stand for: FileHeader.Machine is Machine,
        u1.Ordinal is Ordinal, VirtualSize is Misc_VirtualSize."""
        m = re.match(r"DataDirectory\[(\d+)\]\.(\w+)$", name)
        if m:
            return [f for f in self.directories.get(int(m.group(1)), []) if f.name == m.group(2)]
        last = re.sub(r"\[\d+\]$", "", name.split(".")[-1])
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

    def check_note(self, note, text):
        sample = None
        checked_before = self.checked
        for number, line in enumerate(text.split("\n"), 1):
            for m in SUM.finditer(line):
                self.check_sum(note, number, m.group(1), m.group(2))
            if HEADING.match(line):
                named = sorted((line.find(name), name) for name in self.samples if name in line)
                if named:
                    sample = self.samples[named[0][1]]
            dump = DUMP.match(line)
            if not dump and NEAR_DUMP.match(line):
                self.fail(note, number, "a dump line needs two blanks between its offset and its bytes")
            pairs = PAIR.findall(line)
            claims = [(m.group(1), m.group(2), m.start()) for m in CLAIM.finditer(line)
                      if not m.group(1).startswith("IMAGE_")]
            if sample is None:
                if dump or pairs or NOT_IN_FILE.search(line):
                    self.fail(note, number, "an example before any example heading that names sample.exe or sample.dll")
                continue
            for m in RVA_WORD.finditer(line):
                if not m.group(2):
                    self.fail(note, number, "RVA %s is given without its file offset" % m.group(1))
            for rva, offset in pairs:
                self.check_pair(note, number, sample, int(rva, 16), int(offset, 16))
            for rva in NOT_IN_FILE.findall(line):
                self.check_not_in_file(note, number, sample, int(rva, 16))
            rest_at = len(line)
            if dump:
                rest_at = self.check_dump(note, number, sample, dump, claims)
            for name, value, at in claims:
                if at < rest_at or not dump:
                    self.check_free_claim(note, number, sample, name, int(value, 0))
        if self.checked == checked_before:
            self.fail(note, 0, "no worked example on sample.exe or sample.dll")

    def check_sum(self, note, number, expression, result):
        self.checked += 1
        python = re.sub(r"0x[0-9A-Fa-f]+", lambda m: str(int(m.group(0), 16)), expression)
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
            self.fail(note, number, "%s: RVA 0x%X lies in no part of the file" % (sample.name, rva))
        elif actual != offset:
            self.fail(note, number, "%s: RVA 0x%X is at file offset 0x%X, the note says 0x%X"
                      % (sample.name, rva, actual, offset))

    def check_not_in_file(self, note, number, sample, rva):
        self.checked += 1
        section = sample.pe.get_section_by_rva(rva)
        if section is None or rva - section.VirtualAddress < section.SizeOfRawData:
            self.fail(note, number, "%s: RVA 0x%X has bytes in the file (at offset 0x%X)"
                      % (sample.name, rva, sample.offset_of_rva(rva) or 0))

    def check_dump(self, note, number, sample, dump, claims):
        """Checks the bytes of a dump line and what it claims of them; gives
        where the text after the bytes starts."""
        offset = int(dump.group(1), 16)
        tokens = dump.group(2).split(" ")
        dumped = []
        for t in tokens:
            if not BYTE.match(t):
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
        for s in QUOTED.findall(rest):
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


def main(argv):
    if len(argv) != 3:
        print("usage: check_examples.py NOTES_TEXT_DIR SAMPLE_DIR", file=sys.stderr)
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
    checker = Checker(samples)
    for note in notes:
        with open(os.path.join(notes_dir, note), encoding="utf-8") as f:
            checker.check_note(note, f.read())
    for p in checker.problems:
        print(p)
    if checker.problems:
        print("%d example claims do not hold." % len(checker.problems))
        return 1
    print("Every example holds: %d claims on %s checked." % (checker.checked, ", ".join(samples)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
