"""Turns NASM's listing of a sample file into one a learner can trace.

Usage: make_listing.py NASM_LISTING SAMPLE_FILE MAIN_SOURCE OUTPUT

NASM's own listing (`-l` with `-f bin`) gives each line's address and bytes,
and with no `org` and no sections the address is the file offset. But a line
that a macro of pe.inc expands shows the line number in pe.inc without
naming the file and without its comment (where the field's name is), and
the `.bss` lines laid out with `absolute` show an RVA in the same column as
the file offsets. So each line here gets: its file offset ("-" when it has
no bytes in the file), its RVA, its bytes, the source file and line, and
that line as written, comment and all.

A byte that a macro's body writes with its arguments alone (FIELD's `%2`,
PAD_TO's `times`) is given the line that called the macro, which names the
field (`FIELD 0x08, dd %2 ; Misc.VirtualSize`); the macro call that wrote
a line, and gives it its arguments, is shown once above the bytes it wrote
(`SECTION_HEADER ".text", ...`). Lines that put no byte in the file or in
.bss (comments, labels, constants, the checks of FIELD) are left out.

UTF-8 with LF line ends; the package makes the copy for Windows.
"""
import os
import re
import sys

import pe_layout

# NASM 2.16: line number, address, bytes (a "-" after them when they go on in
# the next row), the macro or include depth as <n>, the text.
LINE = re.compile(r"^ *(\d+) (?: {8}|([0-9A-F]{8})) ([0-9A-F?]*(?:<(?:rep|res) [0-9A-F]+h>)?)(-?) *(?:<(\d+)>)? ?(.*)$")
REPEAT = re.compile(r"^([0-9A-F]*)<rep ([0-9A-F]+)h>$")
RESERVE = re.compile(r"^(?:\?+|<res ([0-9A-F]+)h>)$")
INCLUDE = re.compile(r'^\s*%include\s+"([^"]+)"', re.I)
# A macro's argument or local label in a line: %1, %{10}, %%at.
MACRO_ARGUMENT = re.compile(r"%(?:\d|\{|%)")

BYTES_PER_ROW = 8

HEADING = """\
{name} 的組譯清單：每一個位元組來自哪一個原始檔的哪一行
由 NASM 的清單（-l）在建置時產生。檔案偏移與 RVA 是十六進位；偏移欄的「-」：
在檔案裡沒有位元組（如 .bss）；RVA 欄的「-」：超出區段 VirtualSize 的補齊，
照筆記 4 不屬於任何區段，沒有 RVA。位元組後的「(x N)」表示這些位元組重複 N 次。
每一行位元組都標出寫出它的欄位那一行（多半是 pe.inc 的 FIELD，註解是欄位
名稱）；前面沒有偏移的一行是巨集呼叫：下面幾行是它寫的，值（%1、%2 ……）
來自它。
沒有位元組的原始行（註解、標籤、常數）不列出。
The assembler listing of {name}: file offset, RVA, bytes, source file:line;
a row without an offset is the macro call that wrote the next rows.

檔案偏移  RVA       位元組                       原始檔:行          原始行
(file offset, RVA, bytes, source:line, source line)
"""


def strip_comment(text):
    """The line without its comment: the first ';' outside quotes."""
    quote = None
    for i, c in enumerate(text):
        if quote:
            if c == quote:
                quote = None
        elif c in "\"'`":
            quote = c
        elif c == ";":
            return text[:i]
    return text


def normalized(text):
    return " ".join(strip_comment(text).split())


class Source:
    def __init__(self, path):
        self.path = path
        self.name = os.path.basename(path)
        with open(path, encoding="ascii") as f:
            self.lines = f.read().split("\n")

    def logical(self, number):
        """Line `number` (from 1) joined with the lines it continues on (a
        trailing backslash), as NASM reads it; and as written."""
        i = number - 1
        if not 0 <= i < len(self.lines):
            return None, None
        written = [self.lines[i]]
        joined = self.lines[i]
        while joined.rstrip().endswith("\\") and i + 1 < len(self.lines):
            i += 1
            joined = joined.rstrip()[:-1] + self.lines[i]
            written.append(self.lines[i].strip())
        return joined, " ".join(w.rstrip() for w in written)


def sources_of(main_path):
    """The main source and every file it includes, found beside it."""
    found = [Source(main_path)]
    folder = os.path.dirname(main_path)
    i = 0
    while i < len(found):
        for line in found[i].lines:
            m = INCLUDE.match(line)
            if m:
                path = os.path.join(folder, m.group(1))
                if all(s.path != path for s in found):
                    found.append(Source(path))
        i += 1
    return found


def attribute(sources, number, depth, text):
    """The source and the line as written that a listing line comes from.
    Depth 0 is the main file; deeper lines come from an included file or a
    macro's definition, found by their text at that line number."""
    if depth == 0:
        candidates = sources[:1]
    else:
        candidates = sources[1:] + sources[:1]
    want = normalized(text)
    for source in candidates:
        joined, written = source.logical(number)
        if joined is not None and normalized(joined) == want:
            return source, written
    raise SystemExit("make_listing: line %d (%r) matches no source line" % (number, text))


def rows_of_listing(path):
    """Yields (number, address, bytes text, depth, text), a row that NASM
    continued (a "-" after its bytes) joined with the rows that go on with it."""
    pending = None
    with open(path, encoding="ascii") as f:
        for raw in f.read().split("\n"):
            if not raw.strip():
                continue
            m = LINE.match(raw)
            if not m:
                raise SystemExit("make_listing: cannot read listing line %r" % raw)
            number, address, data, more, depth, text = m.groups()
            if pending is not None and int(number) == pending[0] and address is not None and not text:
                pending[2] += data
            else:
                if pending is not None:
                    yield tuple(pending)
                pending = [int(number), None if address is None else int(address, 16), data,
                           int(depth or 0), text]
            if not more:
                yield tuple(pending)
                pending = None
    if pending is not None:
        yield tuple(pending)


def hex_bytes(data):
    return " ".join(data[i:i + 2] for i in range(0, len(data), 2))


def takes_arguments(joined):
    return MACRO_ARGUMENT.search(strip_comment(joined)) is not None


def names_nothing(joined):
    """A macro body's line made of its arguments, without a comment of its
    own: what it writes is named by the line that called the macro."""
    return takes_arguments(joined) and strip_comment(joined).strip() == joined.strip()


def naming_line(chain):
    """Of a byte row's chain of lines (the outermost call first, the row's
    own line last): the index of the line that names its bytes, and of the
    macro call it was written by, whose arguments it may take (None for a
    line of a source file itself)."""
    i = len(chain) - 1
    while i > 0 and names_nothing(chain[i].joined):
        i -= 1
    for j in range(i - 1, -1, -1):
        if INCLUDE.match(chain[j].joined):
            break
        if not takes_arguments(chain[j].joined):
            return i, j
    return i, None


class Line:
    """One listing row's source line, and which expansion it was met in."""
    def __init__(self, serial, source, number, joined, written):
        self.serial, self.source, self.number = serial, source, number
        self.joined, self.written = joined, written.strip()

    def where(self):
        return "%s:%d" % (self.source.name, self.number)


def main():
    listing_path, sample_path, main_source, output = sys.argv[1:5]
    sources = sources_of(main_source)
    pe = pe_layout.load(sample_path)
    name = os.path.basename(sample_path)
    out = HEADING.format(name=name).splitlines()

    def emit(offset, rva, shown, where, written, blank=False):
        out.append(("%-8s  %-8s  %-27s  %-17s  %s" % (
            "" if blank else "-" if offset is None else "0x%04X" % offset,
            "" if blank else "-" if rva is None else "0x%04X" % rva,
            shown, where, written)).rstrip())

    chain = []       # the rows' lines by depth: the macro calls and includes around this row
    shown_caller = None
    for serial, (number, address, data, depth, text) in enumerate(rows_of_listing(listing_path)):
        source, written = attribute(sources, number, depth, text)
        joined, _ = source.logical(number)
        del chain[depth:]
        chain.append(Line(serial, source, number, joined, written))
        if address is None or not data:
            continue
        at, caller = naming_line(chain)
        line = chain[at]
        if caller is not None and chain[caller].serial != shown_caller:
            shown_caller = chain[caller].serial
            emit(None, None, "", chain[caller].where(), chain[caller].written, blank=True)
        where, written = line.where(), line.written
        reserve = RESERVE.match(data)
        if reserve:
            # Laid out with `absolute`: the address is an RVA, nothing is in the file.
            count = int(reserve.group(1), 16) if reserve.group(1) else len(data) // 2
            emit(None, address, "(0x%X bytes)" % count, where, written)
            continue
        repeat = REPEAT.match(data)
        if repeat:
            emit(address, pe_layout.offset_to_rva(pe, address), "%s (x 0x%X)" % (hex_bytes(repeat.group(1)),
                 int(repeat.group(2), 16)), where, written)
            continue
        for i in range(0, len(data), 2 * BYTES_PER_ROW):
            offset = address + i // 2
            emit(offset, pe_layout.offset_to_rva(pe, offset), hex_bytes(data[i:i + 2 * BYTES_PER_ROW]),
                 where, written if i == 0 else "")
    pe_layout.write_text(output, "\n".join(out) + "\n")


if __name__ == "__main__":
    main()
