"""The map and the pictures of the sample files against the files themselves.

Usage: layout_facts_test.py MAP SAMPLE_FILE...
(each SAMPLE_FILE's picture is SAMPLE_FILE-layout.svg beside it)

What each row of the map and each box of a picture states (structure,
file offset, size in the file, RVA, size in memory) must be what pefile reads
from the file, worked out here on its own rather than by the generators'
code; the map must hold every structure, each picture the headers, every
section and the main tables; the number a box shows must be the one its data
attribute holds. Each pointer a picture draws (e_lfanew, the data directory, the import,
export, relocation, TLS, delay-load, debug and resource chains) must be one
the file has, its field's bytes must give its target, and its line must join
the boxes that hold both; every pointer of the file must be drawn. Then the
same checks on copies with one number changed, one row or pointer missing or
one pointer moved, which must fail naming it. Prints one line per fault and
exits 1 if there is any.
"""
import os
import re
import sys
import xml.etree.ElementTree as ET

import pefile

from sample_checks import number, read_map, report

SVG_NS = "{http://www.w3.org/2000/svg}"


def expected_facts(pe):
    """(name, offset, size in the file, RVA, size in memory) of every
    structure the map names, from pefile's own reading of the file."""
    oh, fh = pe.OPTIONAL_HEADER, pe.FILE_HEADER
    soh = oh.SizeOfHeaders
    bits = "64" if oh.Magic == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS else "32"
    thunk = 8 if bits == "64" else 4

    def offset_of(rva):
        if rva < soh:
            return rva
        s = pe.get_section_by_rva(rva)
        if s is None or rva - s.VirtualAddress >= s.SizeOfRawData:
            return None  # in .bss, or past a section's bytes in the file
        return pe.get_offset_from_rva(rva)

    def at_rva(name, rva, size):
        offset = offset_of(rva)
        return (name, offset, None if offset is None else size, rva, size)

    def at_offset(name, offset, size):
        return (name, offset, size, offset, size)

    facts = [
        at_offset("SizeOfHeaders", 0, soh),
        at_offset("IMAGE_DOS_HEADER", 0, pe.DOS_HEADER.sizeof()),
        at_offset("DOS stub", pe.DOS_HEADER.sizeof(), pe.DOS_HEADER.e_lfanew - pe.DOS_HEADER.sizeof()),
        at_offset("IMAGE_NT_HEADERS" + bits, pe.NT_HEADERS.get_file_offset(),
                  4 + fh.sizeof() + fh.SizeOfOptionalHeader),
        at_offset('Signature "PE\\0\\0"', pe.NT_HEADERS.get_file_offset(), 4),
        at_offset("IMAGE_FILE_HEADER", fh.get_file_offset(), fh.sizeof()),
        at_offset("IMAGE_OPTIONAL_HEADER" + bits, oh.get_file_offset(), fh.SizeOfOptionalHeader),
        at_offset("DataDirectory[%d]" % len(oh.DATA_DIRECTORY), oh.DATA_DIRECTORY[0].get_file_offset(),
                  8 * len(oh.DATA_DIRECTORY)),
        at_offset("IMAGE_SECTION_HEADER[%d]" % len(pe.sections), pe.sections[0].get_file_offset(),
                  40 * len(pe.sections)),
    ]
    for i, d in enumerate(oh.DATA_DIRECTORY):
        if d.VirtualAddress or d.Size:
            facts.append(at_offset("DataDirectory[%d]" % i, d.get_file_offset(), 8))
            if i == 4:
                facts.append(("DataDirectory[4]", d.VirtualAddress, d.Size, None, None))
            elif i not in (0, 1, 5):
                facts.append(at_rva("DataDirectory[%d]" % i, d.VirtualAddress, d.Size))
    table_end = pe.sections[-1].get_file_offset() + 40
    # A directory's table may lie in the headers too (a bound import table
    # does): the padding starts after it.
    for i, d in enumerate(oh.DATA_DIRECTORY):
        if i != 4 and d.VirtualAddress and d.VirtualAddress < soh:
            table_end = max(table_end, d.VirtualAddress + d.Size)
    if table_end < soh:
        facts.append(at_offset("padding", table_end, soh - table_end))
    first = min(s.VirtualAddress for s in pe.sections)
    if soh < first:
        facts.append(("gap", None, None, soh, first - soh))
    for s in pe.sections:
        raw = s.SizeOfRawData
        facts.append(at_offset("IMAGE_SECTION_HEADER", s.get_file_offset(), 40))
        facts.append((s.Name.rstrip(b"\0").decode(), s.PointerToRawData if raw else None,
                      raw if raw else None, s.VirtualAddress, s.Misc_VirtualSize))
    imports = getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])
    if imports:
        start = imports[0].struct.get_file_offset()
        descriptor = imports[0].struct.sizeof()
        facts.append(at_rva("IMAGE_IMPORT_DESCRIPTOR[%d]" % (len(imports) + 1),
                            pe.get_rva_from_offset(start), descriptor * (len(imports) + 1)))
        for i in range(len(imports) + 1):
            facts.append(at_rva("IMAGE_IMPORT_DESCRIPTOR", pe.get_rva_from_offset(start + descriptor * i),
                                descriptor))
    for entry in imports:
        d = entry.struct
        slots = "IMAGE_THUNK_DATA%d[%d]" % (8 * thunk, len(entry.imports) + 1)
        for table in (d.OriginalFirstThunk, d.FirstThunk):
            if table:
                facts.append(at_rva(slots, table, thunk * (len(entry.imports) + 1)))
        facts.append(at_rva('"%s"' % entry.dll.decode(), d.Name, len(entry.dll) + 1))
        for imp in entry.imports:
            if imp.name:
                facts.append(at_rva("IMAGE_IMPORT_BY_NAME", imp.hint_name_table_rva, 2 + len(imp.name) + 1))
    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    if exports:
        d = exports.struct
        facts.append(at_rva("IMAGE_EXPORT_DIRECTORY", pe.get_rva_from_offset(d.get_file_offset()), d.sizeof()))
        facts.append(at_rva("AddressOfFunctions[%d]" % d.NumberOfFunctions, d.AddressOfFunctions,
                            4 * d.NumberOfFunctions))
        facts.append(at_rva("AddressOfNames[%d]" % d.NumberOfNames, d.AddressOfNames, 4 * d.NumberOfNames))
        facts.append(at_rva("AddressOfNameOrdinals[%d]" % d.NumberOfNames, d.AddressOfNameOrdinals,
                            2 * d.NumberOfNames))
        facts.append(at_rva('"%s"' % exports.name.decode(), d.Name, len(exports.name) + 1))
        for sym in exports.symbols:
            if sym.name:
                facts.append(at_rva('"%s"' % sym.name.decode(), sym.name_offset and
                                    pe.get_rva_from_offset(sym.name_offset), len(sym.name) + 1))
            if sym.forwarder:
                facts.append(at_rva('"%s"' % sym.forwarder.decode(), sym.address, len(sym.forwarder) + 1))
    for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []):
        offset = block.struct.get_file_offset()
        facts.append((block.struct.name, offset, block.struct.SizeOfBlock,
                      pe.get_rva_from_offset(offset), block.struct.SizeOfBlock))
    iat = oh.DATA_DIRECTORY[12]
    if iat.VirtualAddress:
        facts.append(at_rva("DataDirectory[12]", iat.VirtualAddress, iat.Size))
    facts += inner_table_facts(pe, at_rva)
    if fh.PointerToSymbolTable:
        # COFF symbols of 18 bytes each, then the string table, which starts
        # with its size; neither is loaded.
        symbols = 18 * fh.NumberOfSymbols
        strings = fh.PointerToSymbolTable + symbols
        facts.append(("IMAGE_SYMBOL[%d]" % fh.NumberOfSymbols, fh.PointerToSymbolTable, symbols, None, None))
        facts.append(("string table", strings, pe.get_dword_from_offset(strings), None, None))
    return facts


def inner_table_facts(pe, at_rva):
    """The tables inside TLS, delay-load, debug, resources and exceptions,
    each followed from its directory by pefile's fields."""
    facts = []
    base = pe.OPTIONAL_HEADER.ImageBase
    ptr = 8 if pe.OPTIONAL_HEADER.Magic == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS else 4
    read = pe.get_qword_at_rva if ptr == 8 else pe.get_dword_at_rva

    def until_zero(rva):
        n = 0
        while read(rva + ptr * n):
            n += 1
        return n + 1

    tls = getattr(pe, "DIRECTORY_ENTRY_TLS", None)
    if tls:
        t = tls.struct
        if t.AddressOfCallBacks:
            n = until_zero(t.AddressOfCallBacks - base)
            facts.append(at_rva("AddressOfCallBacks[%d]" % n, t.AddressOfCallBacks - base, ptr * n))
        if t.EndAddressOfRawData > t.StartAddressOfRawData:
            facts.append(at_rva("TLS template", t.StartAddressOfRawData - base,
                                t.EndAddressOfRawData - t.StartAddressOfRawData))
        if t.AddressOfIndex:
            facts.append(at_rva("AddressOfIndex", t.AddressOfIndex - base, 4))
    for entry in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []):
        d = entry.struct
        facts.append(at_rva("ImgDelayDescr", pe.get_rva_from_offset(d.get_file_offset()), d.sizeof()))
        n = len(entry.imports) + 1
        for table in (d.pINT, d.pIAT):
            facts.append(at_rva("IMAGE_THUNK_DATA%d[%d]" % (8 * ptr, n), table, ptr * n))
        for imp in entry.imports:
            if imp.name:
                facts.append(at_rva("IMAGE_IMPORT_BY_NAME", imp.hint_name_table_rva, 2 + len(imp.name) + 1))
        facts.append(at_rva('"%s"' % entry.dll.decode(), d.szName, len(entry.dll) + 1))
        facts.append(at_rva("phmod", d.phmod, ptr))
    for entry in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []):
        d = entry.struct
        facts.append(at_rva("IMAGE_DEBUG_DIRECTORY", pe.get_rva_from_offset(d.get_file_offset()), d.sizeof()))
        if d.SizeOfData:
            facts.append(at_rva("debug data", d.AddressOfRawData, d.SizeOfData))
    for entry in getattr(pe, "DIRECTORY_ENTRY_EXCEPTION", []):
        f = entry.struct
        facts.append(at_rva("RUNTIME_FUNCTION", pe.get_rva_from_offset(f.get_file_offset()), f.sizeof()))
        if entry.unwindinfo:
            facts.append(at_rva("UNWIND_INFO", f.UnwindData, entry.unwindinfo.sizeof()))
    directories = [getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)]
    while directories:
        r = directories.pop()
        if r is None:
            continue
        facts.append(at_rva("IMAGE_RESOURCE_DIRECTORY", pe.get_rva_from_offset(r.struct.get_file_offset()),
                            r.struct.sizeof() + 8 * len(r.entries)))
        for e in r.entries:
            directories.append(getattr(e, "directory", None))
            if hasattr(e, "data"):
                s = e.data.struct
                facts.append(at_rva("IMAGE_RESOURCE_DATA_ENTRY", pe.get_rva_from_offset(s.get_file_offset()),
                                    s.sizeof()))
                facts.append(at_rva("resource data", s.OffsetToData, s.Size))
    return facts


# What every picture must show, in the file and in memory where it has bytes.
PICTURE_MUST_SHOW = re.compile(r"^(SizeOfHeaders|gap|\.[a-z]+|IMAGE_DOS_HEADER|IMAGE_NT_HEADERS\d\d|"
                               r"IMAGE_FILE_HEADER|IMAGE_OPTIONAL_HEADER\d\d|IMAGE_SECTION_HEADER\[\d+\]|"
                               r"IMAGE_IMPORT_DESCRIPTOR\[\d+\]|IMAGE_THUNK_DATA\d\d\[\d+\]|"
                               r"IMAGE_EXPORT_DIRECTORY|AddressOf\w+\[\d+\]|IMAGE_BASE_RELOCATION|"
                               r"IMAGE_SYMBOL\[\d+\]|string table|AddressOfCallBacks\[\d+\]|TLS template|AddressOfIndex|"
                               r"ImgDelayDescr|phmod|IMAGE_DEBUG_DIRECTORY|debug data|IMAGE_RESOURCE_\w+|"
                               r"resource data|RUNTIME_FUNCTION|UNWIND_INFO)$")


def check_map(name, facts, rows, faults):
    if not rows:
        faults.append("map: no rows for %s" % name)
        return
    for row in rows:
        if row not in facts:
            faults.append("map: %s: %s at offset %s, RVA %s, sizes %s / %s is not what the file holds"
                          % (name, row[0], *(("-" if v is None else "0x%X" % v)
                                             for v in (row[1], row[3], row[2], row[4]))))
    for fact in facts:
        if fact not in rows:
            faults.append("map: %s: no row for %s at offset %s, RVA %s"
                          % (name, fact[0], *(("-" if v is None else "0x%X" % v) for v in (fact[1], fact[3]))))


def picture_boxes(svg_text):
    """[(column, name, where, size, where shown, size shown)]"""
    root = ET.fromstring(svg_text)
    boxes = []
    for g in root.iter(SVG_NS + "g"):
        classes = g.get("class", "").split()
        if "box" not in classes:
            continue
        column = "file" if "file" in classes else "memory"
        where = g.get("data-offset" if column == "file" else "data-rva")
        shown = {t.get("class"): (t.text or "") for t in g.iter(SVG_NS + "text") if t.get("class")}
        boxes.append((column, g.get("data-name"), number(where), number(g.get("data-size")),
                      shown.get("where"), shown.get("size")))
    return root.get("data-file"), boxes


def check_picture(name, facts, svg_text, faults):
    shown_file, boxes = picture_boxes(svg_text)
    if shown_file != name:
        faults.append("picture of %s: says it is of %s" % (name, shown_file))
    by_file = {(f[0], f[1], f[2]) for f in facts if f[1] is not None}
    by_memory = {(f[0], f[3], f[4]) for f in facts if f[3] is not None}
    for column, box_name, where, size, where_shown, size_shown in boxes:
        known = by_file if column == "file" else by_memory
        if (box_name, where, size) not in known:
            faults.append("picture of %s: %s box %s at %s, size %s is not what the file holds"
                          % (name, column, box_name, "-" if where is None else "0x%X" % where,
                             "-" if size is None else "0x%X" % size))
        if where is None or where_shown is None or int(where_shown, 16) != where:
            faults.append("picture of %s: %s box %s shows %s for 0x%X"
                          % (name, column, box_name, where_shown, where or 0))
        if size is None or size_shown is None or int(size_shown.split()[-1], 16) != size:
            faults.append("picture of %s: %s box %s shows size %s for 0x%X"
                          % (name, column, box_name, size_shown, size or 0))
    drawn = {(b[0], b[1], b[2], b[3]) for b in boxes}
    for fact in facts:
        if not PICTURE_MUST_SHOW.match(fact[0]):
            continue
        if fact[1] is not None and ("file", fact[0], fact[1], fact[2]) not in drawn:
            faults.append("picture of %s: no file box for %s at 0x%X" % (name, fact[0], fact[1]))
        if fact[3] is not None and ("memory", fact[0], fact[3], fact[4]) not in drawn:
            faults.append("picture of %s: no memory box for %s at RVA 0x%X" % (name, fact[0], fact[3]))


def expected_pointers(pe):
    """{(column, field offset, target, fixes)}: each pointer the picture
    must draw, from pefile's reading: e_lfanew to the NT headers; the entry
    point to its code; each data directory entry to its table; each import descriptor to its INT, name
    and IAT, each INT entry to its hint/name; the export directory to its
    name and three tables, each function's address to its code or
    forwarder, each name pointer to its name; each relocation
    block to its page, with the RVAs it fixes; TLS's (its callbacks too),
    delay-load's, debug's, the resource tree's and each RUNTIME_FUNCTION's
    fields to what they name."""
    base = pe.OPTIONAL_HEADER.ImageBase
    out = {("file", pe.DOS_HEADER.get_field_absolute_offset("e_lfanew"), pe.DOS_HEADER.e_lfanew, ())}

    def fields(struct, names, less=0):
        for n in names:
            if getattr(struct, n):
                out.add(("memory", struct.get_field_absolute_offset(n), getattr(struct, n) - less, ()))

    oh = pe.OPTIONAL_HEADER
    if oh.AddressOfEntryPoint:
        out.add(("memory", oh.get_field_absolute_offset("AddressOfEntryPoint"), oh.AddressOfEntryPoint, ()))
    for i, d in enumerate(oh.DATA_DIRECTORY):
        if d.VirtualAddress and i != 4:
            out.add(("memory", d.get_file_offset(), d.VirtualAddress, ()))
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []) + getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []):
        if hasattr(entry.struct, "grAttrs"):
            fields(entry.struct, ("szName", "phmod", "pIAT", "pINT"))
        else:
            fields(entry.struct, ("OriginalFirstThunk", "Name", "FirstThunk"))
        for imp in entry.imports:
            if imp.name and imp.struct_table is not None:
                out.add(("memory", imp.struct_table.get_file_offset(), imp.hint_name_table_rva, ()))
    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    if exports:
        d = exports.struct
        fields(d, ("Name", "AddressOfFunctions", "AddressOfNames", "AddressOfNameOrdinals"))
        for i in range(d.NumberOfNames):
            out.add(("memory", pe.get_offset_from_rva(d.AddressOfNames + 4 * i),
                     pe.get_dword_at_rva(d.AddressOfNames + 4 * i), ()))
        for sym in exports.symbols:
            # Its slot by ordinal: AddressOfFunctions[ordinal - Base].
            out.add(("memory", pe.get_offset_from_rva(d.AddressOfFunctions + 4 * (sym.ordinal - d.Base)),
                     sym.address, ()))
    for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []):
        out.add(("memory", block.struct.get_file_offset(), block.struct.VirtualAddress,
                 tuple(r.rva for r in block.entries if r.type)))
    tls = getattr(pe, "DIRECTORY_ENTRY_TLS", None)
    if tls:
        fields(tls.struct, ("StartAddressOfRawData", "AddressOfIndex", "AddressOfCallBacks"), base)
        slot = tls.struct.AddressOfCallBacks - base
        read = pe.get_qword_at_rva if oh.Magic == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS else pe.get_dword_at_rva
        while tls.struct.AddressOfCallBacks and read(slot):
            out.add(("memory", pe.get_offset_from_rva(slot), read(slot) - base, ()))
            slot += 8 if oh.Magic == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS else 4
    for entry in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []):
        fields(entry.struct, ("AddressOfRawData",))
    for entry in getattr(pe, "DIRECTORY_ENTRY_EXCEPTION", []):
        fields(entry.struct, ("BeginAddress", "UnwindData"))
    start = pe.OPTIONAL_HEADER.DATA_DIRECTORY[2].VirtualAddress
    directories = [getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)]
    while directories:
        r = directories.pop()
        for e in (r.entries if r else []):
            out.add(("memory", e.struct.get_field_absolute_offset("OffsetToData"),
                     start + (e.struct.OffsetToData & 0x7FFFFFFF), ()))
            directories.append(getattr(e, "directory", None))
            if hasattr(e, "data"):
                fields(e.data.struct, ("OffsetToData",))
    return out


def picture_pointers(svg_text):
    root = ET.fromstring(svg_text)
    return [g for g in root.iter(SVG_NS + "g") if "pointer" in g.get("class", "").split()]


def check_pointers(name, pe, data, svg_text, faults):
    """The pointers drawn are those the file has; each field's bytes give its
    target; each line joins the box that holds the field to the one that
    holds the target."""
    _, boxes = picture_boxes(svg_text)
    drawn = set()
    for g in picture_pointers(svg_text):
        column, field, target = g.get("data-column"), number(g.get("data-field")), number(g.get("data-target"))
        fixes = tuple(int(f, 16) for f in g.get("data-fixes").split())
        drawn.add((column, field, target, fixes))
        size, how = int(g.get("data-field-size")), g.get("data-how")
        value = int.from_bytes(data[field:field + size], "little")
        gives = {"va": value - pe.OPTIONAL_HEADER.ImageBase,
                 "resource": pe.OPTIONAL_HEADER.DATA_DIRECTORY[2].VirtualAddress + (value & 0x7FFFFFFF)
                 }.get(how, value)
        if gives != target:
            faults.append("picture of %s: the pointer at 0x%X holds 0x%X (%s), not 0x%X" % (name, field, value, how, target))
        where = field if column == "file" else pe.get_rva_from_offset(field) if field >= pe.OPTIONAL_HEADER.SizeOfHeaders else field
        ends = [("from", [where]), ("to", list(fixes) or [target])]
        for end, places in ends:
            box_name, at = g.get("data-" + end), number(g.get("data-%s-where" % end))
            sizes = [b[3] for b in boxes if b[0] == column and b[1] == box_name and b[2] == at]
            if not sizes or not all(at <= p < at + max(sizes[0], 1) for p in places):
                faults.append("picture of %s: the pointer at 0x%X does not %s box %s at 0x%X"
                              % (name, field, "start in" if end == "from" else "end in", box_name, at or 0))
    expected = expected_pointers(pe)
    for p in sorted(expected - drawn):
        faults.append("picture of %s: no pointer from the field at 0x%X to 0x%X" % (name, p[1], p[2]))
    for p in sorted(drawn - expected):
        faults.append("picture of %s: a pointer from the field at 0x%X to 0x%X that the file does not have"
                      % (name, p[1], p[2]))


def check_all(map_text, pictures, facts_by_file, files=None):
    faults = []
    rows = read_map(map_text)
    for name, facts in facts_by_file.items():
        check_map(name, facts, rows.get(name, []), faults)
        check_picture(name, facts, pictures[name], faults)
        if files:
            check_pointers(name, files[name][0], files[name][1], pictures[name], faults)
    extra = set(rows) - set(facts_by_file)
    if extra:
        faults.append("map: files that are not in the sample: %s" % sorted(extra))
    return faults


def main():
    map_path, paths = sys.argv[1], sys.argv[2:]
    with open(map_path, encoding="utf-8") as f:
        map_text = f.read()
    facts_by_file, pictures, files = {}, {}, {}
    for path in paths:
        name = os.path.basename(path)
        with open(path, "rb") as f:
            data = f.read()
        pe = pefile.PE(data=data)
        files[name] = (pe, data)
        facts_by_file[name] = expected_facts(pe)
        with open(path + "-layout.svg", encoding="utf-8") as f:
            pictures[name] = f.read()

    faults = check_all(map_text, pictures, facts_by_file, files)

    # The pointers' check itself: a target moved, a pointer dropped, on
    # sample2.exe, whose picture has every kind.
    chains = os.path.basename(next(p for p in paths if p.endswith("sample2.exe")))
    svg2 = pictures[chains]
    first = re.search(r'<g class="pointer"[^>]*data-field="0x0100"[^>]*>\n<path[^>]*>\n</g>\n', svg2)
    pointer_cases = [
        ("a pointer's target moved", svg2.replace(first.group(0), first.group(0).replace(
            'data-target="0x2028"', 'data-target="0x202C"', 1), 1), "holds 0x2028 (rva), not 0x202C"),
        ("a pointer dropped", svg2.replace(first.group(0), "", 1), "no pointer from the field at 0x100 to 0x2028"),
    ]
    for what, changed_svg, expected in pointer_cases:
        found = []
        check_pointers(chains, files[chains][0], files[chains][1], changed_svg, found)
        if changed_svg == svg2 or not any(expected in f for f in found):
            faults.append("self-check (%s): expected a fault with %r, got %s" % (what, expected, found))

    # The check itself: one number changed in each place, one row dropped.
    first = os.path.basename(paths[0])
    svg = pictures[first]
    rdata_row = next(line for line in map_text.split("\n") if re.search(r"\s\.rdata  ", line))
    cases = [
        ("a box's data offset", "map", map_text, first,
         svg.replace('data-name=".rdata" data-label="區段 .rdata" data-offset="0x0600"',
                     'data-name=".rdata" data-label="區段 .rdata" data-offset="0x0601"', 1),
         "file box .rdata at 0x601"),
        ("a box's shown RVA", "map", map_text, first,
         svg.replace('fill="#000" class="where">0x2000<', 'fill="#000" class="where">0x2001<', 1),
         "memory box .rdata shows 0x2001"),
        ("a map row's size", "map", map_text.replace(rdata_row, rdata_row.replace("0x200 ", "0x201 ", 1), 1),
         first, svg, ".rdata at offset 0x600, RVA 0x2000, sizes 0x201"),
        ("a map row dropped", "map", map_text.replace(rdata_row + "\n", "", 1), first, svg,
         "no row for .rdata at offset 0x600"),
    ]
    for what, _kind, changed_map, changed_file, changed_svg, expected in cases:
        changed = dict(pictures)
        changed[changed_file] = changed_svg
        if changed_svg == svg and changed_map == map_text:
            faults.append("self-check (%s): the change did not apply" % what)
            continue
        found = check_all(changed_map, changed, facts_by_file)
        if not any(expected in f for f in found):
            faults.append("self-check (%s): expected a fault with %r, got %s" % (what, expected, found))

    report(faults, "map and %d pictures match the files" % len(paths))


if __name__ == "__main__":
    main()
