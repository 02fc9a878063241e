"""Where each header, section and main table of a PE file lies, from pefile.

Shared by the map (make_map.py), the picture (make_picture.py) and the
listing (make_listing.py) of the sample files; the notes' example checker
takes its rule for RVAs from here too. Each region is a Region: its depth in the outline, its
Traditional Chinese label in the notes' terms, the structure's own name, its
file offset and size in the file (None when it has no bytes there), and its
RVA and size in memory (None when it is not mapped, as the overlay).

Runs under Debian's /usr/bin/python3, which has python3-pefile.
"""
import os
from collections import namedtuple

import pefile

Region = namedtuple("Region", "depth label name offset file_size rva memory_size")

DIRECTORY_LABELS = [  # DataDirectory[i]: the notes' name of the table
    "匯出表", "匯入表", "資源表", "例外處理表", "憑證表", "基底重定位表",
    "偵錯資料", "架構資料", "全域指標", "TLS 表", "載入設定表",
    "繫結匯入表", "匯入位址表（IAT）", "延遲載入描述元", "CLR 標頭", "保留",
]
DIRECTORY_SECURITY = 4  # its VirtualAddress is a file offset, not an RVA


def load(path):
    return pefile.PE(path, fast_load=False)


def rva_to_offset(pe, rva):
    """The file offset of an RVA, by the format's rule, or None.

    Below SizeOfHeaders the headers are mapped as they are: offset = RVA.
    From there up to the first section the image has no bytes of the file.
    In a section: RVA - VirtualAddress + PointerToRawData while that stays
    below SizeOfRawData."""
    if rva < pe.OPTIONAL_HEADER.SizeOfHeaders:
        return rva
    s = section_of_rva(pe, rva)
    if s is None or rva - s.VirtualAddress >= s.SizeOfRawData:
        return None
    return s.PointerToRawData + rva - s.VirtualAddress


def offset_to_rva(pe, offset):
    """The RVA a file offset is loaded at, by note 4's strict rule, or None
    for bytes that belong to no section: raw data past a section's
    VirtualSize is padding, whatever SizeOfRawData says."""
    if offset < pe.OPTIONAL_HEADER.SizeOfHeaders:
        return offset
    for s in pe.sections:
        if s.SizeOfRawData and s.PointerToRawData <= offset < s.PointerToRawData + s.SizeOfRawData:
            into = offset - s.PointerToRawData
            if s.Misc_VirtualSize and into >= s.Misc_VirtualSize:
                return None
            return into + s.VirtualAddress
    return None


def write_text(path, text):
    """UTF-8 with LF line ends, through a file beside it renamed over it, so
    that the build never leaves half a file."""
    partial = path + ".part"
    with open(partial, "w", encoding="utf-8", newline="\n") as out:
        out.write(text)
    os.replace(partial, path)


def section_of_rva(pe, rva):
    """The section whose image holds the RVA, or None."""
    for s in pe.sections:
        extent = s.Misc_VirtualSize or s.SizeOfRawData
        if s.VirtualAddress <= rva < s.VirtualAddress + extent:
            return s
    return None


def pe32_plus(pe):
    return pe.OPTIONAL_HEADER.Magic == pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS


def _table(depth, label, name, pe, rva, size):
    return Region(depth, label, name, rva_to_offset(pe, rva), size, rva, size)


def _c_string_size(pe, rva):
    """Bytes of the NUL-ended ASCII string at an RVA, the NUL included."""
    return len(pe.get_string_at_rva(rva, pefile.MAX_DLL_LENGTH)) + 1


def header_regions(pe, tables=()):
    """The headers' regions; tables that lie in the headers (sample2's bound
    import table) follow the section table, and the padding follows them."""
    dos = pe.DOS_HEADER
    fh = pe.FILE_HEADER
    oh = pe.OPTIONAL_HEADER
    bits = "64" if pe32_plus(pe) else "32"
    nt = dos.e_lfanew
    optional = nt + 4 + 20
    directories = optional + fh.SizeOfOptionalHeader - 8 * oh.NumberOfRvaAndSizes
    table = optional + fh.SizeOfOptionalHeader
    table_size = 40 * fh.NumberOfSections
    headers_end = oh.SizeOfHeaders
    first_section = min(s.VirtualAddress for s in pe.sections)

    def both(depth, label, name, offset, size):
        return Region(depth, label, name, offset, size, offset, size)

    regions = [
        both(0, "標頭", "SizeOfHeaders", 0, headers_end),
        both(1, "MS-DOS 標頭", "IMAGE_DOS_HEADER", 0, 64),
        both(1, "DOS 下執行的小程式", "DOS stub", 64, nt - 64),
        both(1, "PE 標頭", "IMAGE_NT_HEADERS" + bits, nt, table - nt),
        both(2, "簽章", 'Signature "PE\\0\\0"', nt, 4),
        both(2, "檔案標頭", "IMAGE_FILE_HEADER", nt + 4, 20),
        both(2, "選用標頭", "IMAGE_OPTIONAL_HEADER" + bits, optional, fh.SizeOfOptionalHeader),
        both(3, "資料目錄", "DataDirectory[%d]" % oh.NumberOfRvaAndSizes,
             directories, 8 * oh.NumberOfRvaAndSizes),
    ]
    for i, entry in enumerate(oh.DATA_DIRECTORY):
        if entry.VirtualAddress or entry.Size:
            label = DIRECTORY_LABELS[i]
            regions.append(both(4, label, "DataDirectory[%d]" % i, directories + 8 * i, 8))
    regions.append(both(1, "區段表", "IMAGE_SECTION_HEADER[%d]" % fh.NumberOfSections,
                        table, table_size))
    for i, s in enumerate(pe.sections):
        regions.append(both(2, "區段標頭 %s" % section_label(pe, s), "IMAGE_SECTION_HEADER",
                            table + 40 * i, 40))
    used_end = table + table_size
    for t in sorted(tables, key=lambda t: t.rva):
        regions.append(t._replace(depth=1))
        used_end = max(used_end, t.rva + t.memory_size)
    if used_end < headers_end:
        regions.append(both(1, "補 0 到 SizeOfHeaders", "padding",
                            used_end, headers_end - used_end))
    if headers_end < first_section:
        regions.append(Region(0, "標頭之後、第一個區段之前：不在檔案裡", "gap",
                              None, 0, headers_end, first_section - headers_end))
    return regions


def section_name(s):
    return s.Name.rstrip(b"\0").decode("ascii", "replace")


COFF_SYMBOL_SIZE = 18  # one IMAGE_SYMBOL


def string_table(pe):
    """(file offset, size) of the COFF string table, which follows the
    symbols and starts with its own size; None without symbols."""
    fh = pe.FILE_HEADER
    if not fh.PointerToSymbolTable:
        return None
    at = fh.PointerToSymbolTable + COFF_SYMBOL_SIZE * fh.NumberOfSymbols
    return at, int.from_bytes(pe.__data__[at:at + 4], "little")


def long_section_name(pe, s):
    """A name written "/4" is the string at offset 4 of the string table
    (the linker's way to keep names longer than 8 bytes); None otherwise."""
    name = section_name(s)
    table = string_table(pe)
    if table is None or not name.startswith("/") or not name[1:].isdigit():
        return None
    at = table[0] + int(name[1:])
    end = pe.__data__.find(b"\0", at)
    return pe.__data__[at:end].decode("ascii", "replace")


def section_label(pe, s):
    long_name = long_section_name(pe, s)
    return section_name(s) + ("（%s）" % long_name if long_name else "")


def symbol_regions(pe):
    """The COFF symbols and their string table, after the sections in the
    file; the loader maps neither."""
    table = string_table(pe)
    if table is None:
        return []
    fh = pe.FILE_HEADER
    return [
        Region(0, "COFF 符號表", "IMAGE_SYMBOL[%d]" % fh.NumberOfSymbols, fh.PointerToSymbolTable,
               COFF_SYMBOL_SIZE * fh.NumberOfSymbols, None, None),
        Region(0, "COFF 字串表（長名稱）", "string table", table[0], table[1], None, None),
    ]


def section_regions(pe):
    regions = []
    for s in pe.sections:
        raw = s.SizeOfRawData
        regions.append(Region(0, "區段 %s" % section_label(pe, s), section_name(s),
                              s.PointerToRawData if raw else None, raw,
                              s.VirtualAddress, s.Misc_VirtualSize))
    return regions


def import_regions(pe):
    regions = []
    thunk = 8 if pe32_plus(pe) else 4
    entries = getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])
    if not entries:
        return regions
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]]
    count = len(entries) + 1
    regions.append(_table(1, "匯入描述元陣列", "IMAGE_IMPORT_DESCRIPTOR[%d]" % count,
                          pe, directory.VirtualAddress, 20 * count))
    for i, entry in enumerate(entries):
        dll = entry.dll.decode("ascii", "replace")
        regions.append(_table(2, "匯入描述元 %s" % dll, "IMAGE_IMPORT_DESCRIPTOR",
                              pe, directory.VirtualAddress + 20 * i, 20))
    regions.append(_table(2, "全為 0 的描述元（結束）", "IMAGE_IMPORT_DESCRIPTOR",
                          pe, directory.VirtualAddress + 20 * len(entries), 20))
    for entry in entries:
        dll = entry.dll.decode("ascii", "replace")
        d = entry.struct
        slots = (len(entry.imports) + 1) * thunk
        thunk_name = "IMAGE_THUNK_DATA%d[%d]" % (thunk * 8, len(entry.imports) + 1)
        if d.OriginalFirstThunk:
            regions.append(_table(1, "INT（匯入名稱表）%s" % dll, thunk_name,
                                  pe, d.OriginalFirstThunk, slots))
        regions.append(_table(1, "IAT（匯入位址表）%s" % dll, thunk_name,
                              pe, d.FirstThunk, slots))
    for entry in entries:
        for imp in entry.imports:
            if imp.name is not None and imp.hint_name_table_rva:
                size = 2 + len(imp.name) + 1
                regions.append(_table(1, "Hint 與名稱 %s" % imp.name.decode("ascii", "replace"),
                                      "IMAGE_IMPORT_BY_NAME", pe, imp.hint_name_table_rva, size))
    for entry in entries:
        d = entry.struct
        regions.append(_table(1, "DLL 名稱", '"%s"' % entry.dll.decode("ascii", "replace"),
                              pe, d.Name, len(entry.dll) + 1))
    return regions


def export_regions(pe):
    regions = []
    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    if exports is None:
        return regions
    d = exports.struct
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]]
    regions.append(_table(1, "匯出目錄", "IMAGE_EXPORT_DIRECTORY", pe, directory.VirtualAddress, 40))
    regions.append(_table(1, "位址表", "AddressOfFunctions[%d]" % d.NumberOfFunctions,
                          pe, d.AddressOfFunctions, 4 * d.NumberOfFunctions))
    regions.append(_table(1, "名稱指標表", "AddressOfNames[%d]" % d.NumberOfNames,
                          pe, d.AddressOfNames, 4 * d.NumberOfNames))
    regions.append(_table(1, "序數表", "AddressOfNameOrdinals[%d]" % d.NumberOfNames,
                          pe, d.AddressOfNameOrdinals, 2 * d.NumberOfNames))
    regions.append(_table(1, "DLL 名稱", '"%s"' % exports.name.decode("ascii", "replace"),
                          pe, d.Name, _c_string_size(pe, d.Name)))
    names = pe.get_data(d.AddressOfNames, 4 * d.NumberOfNames)
    for i in range(d.NumberOfNames):
        rva = int.from_bytes(names[4 * i:4 * i + 4], "little")
        text = pe.get_string_at_rva(rva).decode("ascii", "replace")
        regions.append(_table(2, "匯出名稱", '"%s"' % text, pe, rva, _c_string_size(pe, rva)))
    low, high = directory.VirtualAddress, directory.VirtualAddress + directory.Size
    functions = pe.get_data(d.AddressOfFunctions, 4 * d.NumberOfFunctions)
    for i in range(d.NumberOfFunctions):
        rva = int.from_bytes(functions[4 * i:4 * i + 4], "little")
        if low <= rva < high:
            text = pe.get_string_at_rva(rva).decode("ascii", "replace")
            regions.append(_table(2, "轉送字串", '"%s"' % text, pe, rva, _c_string_size(pe, rva)))
    return regions


def relocation_regions(pe):
    regions = []
    for i, block in enumerate(getattr(pe, "DIRECTORY_ENTRY_BASERELOC", [])):
        b = block.struct
        regions.append(_table(1, "基底重定位第 %d 組（分頁 0x%X）" % (i + 1, b.VirtualAddress),
                              "IMAGE_BASE_RELOCATION", pe,
                              offset_to_rva(pe, b.get_file_offset()), b.SizeOfBlock))
    return regions


def _thunks(pe, rva):
    """How many thunks (4 bytes, 8 in PE32+) an INT or IAT has before its 0."""
    size = 8 if pe32_plus(pe) else 4
    count = 0
    while pe.get_data(rva + size * count, size) != bytes(size):
        count += 1
    return count


def tls_regions(pe):
    """Where the TLS directory's VAs lead: the callbacks' array (to its 0),
    the template of the initial data, the index's slot."""
    tls = getattr(pe, "DIRECTORY_ENTRY_TLS", None)
    if tls is None:
        return []
    t, base = tls.struct, pe.OPTIONAL_HEADER.ImageBase
    size = 8 if pe32_plus(pe) else 4
    regions = []
    if t.AddressOfCallBacks:
        count = _thunks(pe, t.AddressOfCallBacks - base)
        regions.append(_table(2, "TLS 回呼函式陣列", "AddressOfCallBacks[%d]" % (count + 1),
                              pe, t.AddressOfCallBacks - base, size * (count + 1)))
    if t.EndAddressOfRawData > t.StartAddressOfRawData:
        regions.append(_table(2, "TLS 初始資料範本", "TLS template", pe, t.StartAddressOfRawData - base,
                              t.EndAddressOfRawData - t.StartAddressOfRawData))
    if t.AddressOfIndex:
        regions.append(_table(2, "TLS 索引", "AddressOfIndex", pe, t.AddressOfIndex - base, 4))
    return regions


def delay_import_regions(pe):
    """Each delay-load descriptor (the form whose fields are RVAs) and the
    tables it names."""
    regions = []
    size = 8 if pe32_plus(pe) else 4
    bits = size * 8
    for entry in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []):
        d = entry.struct
        if not d.grAttrs & 1:
            continue
        dll = entry.dll.decode("ascii", "replace")
        regions.append(_table(2, "延遲載入描述元 %s" % dll, "ImgDelayDescr", pe,
                              offset_to_rva(pe, d.get_file_offset()), 32))
        count = _thunks(pe, d.pINT)
        name = "IMAGE_THUNK_DATA%d[%d]" % (bits, count + 1)
        regions.append(_table(2, "延遲載入 INT %s" % dll, name, pe, d.pINT, size * (count + 1)))
        regions.append(_table(2, "延遲載入 IAT %s" % dll, name, pe, d.pIAT, size * (count + 1)))
        for imp in entry.imports:
            if imp.name is not None and imp.hint_name_table_rva:
                regions.append(_table(2, "Hint 與名稱 %s" % imp.name.decode("ascii", "replace"),
                                      "IMAGE_IMPORT_BY_NAME", pe, imp.hint_name_table_rva, 2 + len(imp.name) + 1))
        regions.append(_table(2, "延遲載入的 DLL 名稱", '"%s"' % dll, pe, d.szName, len(entry.dll) + 1))
        regions.append(_table(2, "模組代碼（HMODULE）%s" % dll, "phmod", pe, d.phmod, size))
    return regions


def debug_regions(pe):
    regions = []
    for entry in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []):
        d = entry.struct
        regions.append(_table(2, "偵錯目錄項目", "IMAGE_DEBUG_DIRECTORY", pe,
                              offset_to_rva(pe, d.get_file_offset()), 28))
        if d.AddressOfRawData and d.SizeOfData:
            kind = pe.get_data(d.AddressOfRawData, 4)
            label = "CodeView 記錄（%s）" % kind.decode("ascii", "replace") if d.Type == 2 else "偵錯資料"
            regions.append(_table(2, label, "debug data", pe, d.AddressOfRawData, d.SizeOfData))
    return regions


def exception_regions(pe):
    """PE32+: each RUNTIME_FUNCTION and the UNWIND_INFO it names."""
    regions = []
    for entry in getattr(pe, "DIRECTORY_ENTRY_EXCEPTION", []):
        f = entry.struct
        regions.append(_table(2, "函式 0x%X 的例外處理項目" % f.BeginAddress, "RUNTIME_FUNCTION", pe,
                              offset_to_rva(pe, f.get_file_offset()), 12))
        if entry.unwindinfo is not None:
            regions.append(_table(2, "回溯資訊（函式 0x%X）" % f.BeginAddress, "UNWIND_INFO", pe,
                                  f.UnwindData, entry.unwindinfo.sizeof()))
    return regions


RESOURCE_LEVELS = ["類型", "名稱或 ID", "語言"]


def resource_regions(pe):
    """Every directory of the resource tree with its entries, each data
    entry and the data it points to."""
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    if root is None:
        return []
    regions = []
    pending = [(root, 0)]
    while pending:
        directory, level = pending.pop(0)
        d = directory.struct
        entries = d.NumberOfNamedEntries + d.NumberOfIdEntries
        kind = RESOURCE_LEVELS[level] if level < len(RESOURCE_LEVELS) else "第 %d 層" % (level + 1)
        regions.append(_table(2, "資源目錄第 %d 層（%s）" % (level + 1, kind),
                              "IMAGE_RESOURCE_DIRECTORY", pe, offset_to_rva(pe, d.get_file_offset()),
                              16 + 8 * entries))
        for e in directory.entries:
            if hasattr(e, "directory"):
                pending.append((e.directory, level + 1))
            elif hasattr(e, "data"):
                data = e.data.struct
                regions.append(_table(2, "資源資料項目", "IMAGE_RESOURCE_DATA_ENTRY", pe,
                                      offset_to_rva(pe, data.get_file_offset()), 16))
                regions.append(_table(2, "資源資料", "resource data", pe, data.OffsetToData, data.Size))
    return regions


DECODED_DIRECTORIES = {0, 1, 5}
# The IAT's directory entry spans the IATs of every DLL, which the map also
# lists one by one.
WHOLE_TABLE_LABELS = {12: "匯入位址表（IAT）全部"}


def other_directory_regions(pe):
    """Tables the map does not take apart: one region each."""
    regions = []
    for i, entry in enumerate(pe.OPTIONAL_HEADER.DATA_DIRECTORY):
        if i in DECODED_DIRECTORIES or not (entry.VirtualAddress or entry.Size):
            continue
        label = WHOLE_TABLE_LABELS.get(i, DIRECTORY_LABELS[i])
        name = "DataDirectory[%d]" % i
        if i == DIRECTORY_SECURITY:
            # Not mapped: the certificates follow the image in the file.
            regions.append(Region(1, label, name, entry.VirtualAddress, entry.Size, None, None))
        else:
            regions.append(_table(1, label, name, pe, entry.VirtualAddress, entry.Size))
    return regions


def regions(pe):
    """Every region of the file in outline order: headers, then each section
    with the tables that lie in it, by RVA."""
    tables = (import_regions(pe) + export_regions(pe) + relocation_regions(pe)
              + other_directory_regions(pe) + tls_regions(pe) + delay_import_regions(pe)
              + debug_regions(pe) + resource_regions(pe) + exception_regions(pe))
    in_headers = [t for t in tables if t.rva is not None and t.rva < pe.OPTIONAL_HEADER.SizeOfHeaders]
    out = header_regions(pe, in_headers)
    for section in section_regions(pe):
        out.append(section)
        inside = [t for t in tables if t.rva is not None
                  and section.rva <= t.rva < section.rva + max(section.memory_size, section.file_size)]
        inside.sort(key=lambda t: (t.rva, -t.memory_size, t.depth))
        # A directory's inner table lies under the directory's row when it
        # lies inside it, at the section's level when it lies elsewhere.
        parent = None
        for t in inside:
            if t.depth == 1:
                parent = t
            elif t.depth == 2 and not (parent and parent.rva <= t.rva < parent.rva + parent.memory_size):
                t = t._replace(depth=1)
            out.append(t)
    out.extend(t for t in tables if t.rva is None)
    out.extend(symbol_regions(pe))
    return out


def entry_point(pe):
    rva = pe.OPTIONAL_HEADER.AddressOfEntryPoint
    return rva, rva_to_offset(pe, rva)


# A pointer the pictures draw: the field at file offset `field` (of `size`
# bytes) leads to `target`, a file offset (column "file") or an RVA
# ("memory"). `how` says how the field's value gives it: "offset" or "rva"
# as it is, "va" less ImageBase, "resource" plus the resource table's RVA
# (its high bit dropped), "relocations" for a relocation block: its page,
# with `fixes` the RVAs its entries fix.
Pointer = namedtuple("Pointer", "column field size how target fixes")


def pointers(pe):
    out = [Pointer("file", pe.DOS_HEADER.get_field_absolute_offset("e_lfanew"), 4, "offset",
                   pe.DOS_HEADER.e_lfanew, ())]
    oh = pe.OPTIONAL_HEADER
    if oh.AddressOfEntryPoint:
        out.append(Pointer("memory", oh.get_field_absolute_offset("AddressOfEntryPoint"), 4, "rva",
                           oh.AddressOfEntryPoint, ()))
    for i, d in enumerate(oh.DATA_DIRECTORY):
        if d.VirtualAddress and i != DIRECTORY_SECURITY:
            out.append(Pointer("memory", d.get_file_offset(), 4, "rva", d.VirtualAddress, ()))
    ptr = 8 if pe32_plus(pe) else 4
    flag = 1 << (8 * ptr - 1)

    def rva_fields(struct, *names, how="rva"):
        for name in names:
            value = getattr(struct, name)
            if value:
                target = value - pe.OPTIONAL_HEADER.ImageBase if how == "va" else value
                out.append(Pointer("memory", struct.get_field_absolute_offset(name),
                                   ptr if how == "va" else 4, how, target, ()))

    def thunks_to_names(rva):
        offset = rva_to_offset(pe, rva)
        i = 0
        while offset is not None:
            value = int.from_bytes(pe.__data__[offset + ptr * i:offset + ptr * (i + 1)], "little")
            if not value:
                break
            if not value & flag:
                out.append(Pointer("memory", offset + ptr * i, ptr, "rva", value, ()))
            i += 1

    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        rva_fields(entry.struct, "OriginalFirstThunk", "Name", "FirstThunk")
        if entry.struct.OriginalFirstThunk:
            thunks_to_names(entry.struct.OriginalFirstThunk)
    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    if exports is not None:
        d = exports.struct
        rva_fields(d, "Name", "AddressOfFunctions", "AddressOfNames", "AddressOfNameOrdinals")
        # Each function's address (to its code, or to a forwarder's string)
        # and each name pointer.
        for table, count in ((d.AddressOfFunctions, d.NumberOfFunctions), (d.AddressOfNames, d.NumberOfNames)):
            at = rva_to_offset(pe, table)
            for i in range(count):
                value = int.from_bytes(pe.__data__[at + 4 * i:at + 4 * i + 4], "little")
                if value:
                    out.append(Pointer("memory", at + 4 * i, 4, "rva", value, ()))
    for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []):
        fixes = tuple(r.rva for r in block.entries if r.type != 0)
        out.append(Pointer("memory", block.struct.get_file_offset(), 4, "relocations",
                           block.struct.VirtualAddress, fixes))
    tls = getattr(pe, "DIRECTORY_ENTRY_TLS", None)
    if tls is not None:
        rva_fields(tls.struct, "StartAddressOfRawData", "AddressOfIndex", "AddressOfCallBacks", how="va")
        callbacks = rva_to_offset(pe, tls.struct.AddressOfCallBacks - oh.ImageBase) \
            if tls.struct.AddressOfCallBacks else None
        while callbacks is not None:
            value = int.from_bytes(pe.__data__[callbacks:callbacks + ptr], "little")
            if not value:
                break
            out.append(Pointer("memory", callbacks, ptr, "va", value - oh.ImageBase, ()))
            callbacks += ptr
    for entry in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []):
        if entry.struct.grAttrs & 1:
            rva_fields(entry.struct, "szName", "phmod", "pIAT", "pINT")
            thunks_to_names(entry.struct.pINT)
    for entry in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []):
        rva_fields(entry.struct, "AddressOfRawData")
    for entry in getattr(pe, "DIRECTORY_ENTRY_EXCEPTION", []):
        rva_fields(entry.struct, "BeginAddress", "UnwindData")
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    start = pe.OPTIONAL_HEADER.DATA_DIRECTORY[2].VirtualAddress
    pending = [root] if root is not None else []
    while pending:
        for e in pending.pop(0).entries:
            field = e.struct.get_field_absolute_offset("OffsetToData")
            out.append(Pointer("memory", field, 4, "resource", start + (e.struct.OffsetToData & 0x7FFFFFFF), ()))
            if hasattr(e, "directory"):
                pending.append(e.directory)
            elif hasattr(e, "data"):
                rva_fields(e.data.struct, "OffsetToData")
    return out
