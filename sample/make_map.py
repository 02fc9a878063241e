"""Writes the map of the sample files: where each header, section and main
table lies, in the file and in memory, read from the files with pefile.

Usage: make_map.py OUTPUT SAMPLE_FILE...
The map is UTF-8 with LF line ends; the package makes the copy for Windows.
"""
import os
import sys

import pe_layout

HEADING = """\
PE 範例檔案配置表：{names}
每個標頭、區段與主要表格在檔案裡與記憶體裡的位置，由建置從檔案本身讀出
（Debian 的 pefile），不是手寫的。數字都是十六進位，大小以位元組計。
檔案偏移：從檔案第一個位元組算起（十六進位編輯器左邊的位址）。
RVA：載入後從映像開頭算起的位址。「-」：在檔案裡（或在記憶體裡）沒有位元組。
RVA 小於 SizeOfHeaders 時檔案偏移 = RVA；從 SizeOfHeaders 到第一個區段
之間的 RVA 在檔案裡沒有位元組；區段裡：檔案偏移 = RVA - VirtualAddress
+ PointerToRawData。
Where each structure of the files lies, in the file and in memory, read
from the files by the build; "-": no bytes there.
"""

COLUMNS = "檔案偏移  檔案大小  RVA       記憶體大小  結構名稱與說明"
COLUMN_NAMES = "(file offset, size in the file, RVA, size in memory, structure)"


def hex_or_dash(value, width):
    return "-" if value is None else "0x%0*X" % (width, value)


def file_lines(path):
    pe = pe_layout.load(path)
    oh = pe.OPTIONAL_HEADER
    name = os.path.basename(path)
    entry_rva, entry_offset = pe_layout.entry_point(pe)
    entry = "0x%04X（偏移 0x%04X）" % (entry_rva, entry_offset) if entry_offset is not None \
        else "0x%04X（不在檔案裡）" % entry_rva
    lines = [
        "",
        "== %s ==" % name,
        "檔案大小 0x%X，ImageBase 0x%08X，SizeOfHeaders 0x%X，SizeOfImage 0x%X，"
        % (len(pe.__data__), oh.ImageBase, oh.SizeOfHeaders, oh.SizeOfImage),
        "FileAlignment 0x%X，SectionAlignment 0x%X，進入點 AddressOfEntryPoint %s"
        % (oh.FileAlignment, oh.SectionAlignment, entry),
        "",
        COLUMNS,
        COLUMN_NAMES,
    ]
    for r in pe_layout.regions(pe):
        lines.append("%-8s  %-8s  %-8s  %-10s  %s%s  %s" % (
            hex_or_dash(r.offset, 4), hex_or_dash(r.file_size if r.offset is not None else None, 1),
            hex_or_dash(r.rva, 4), hex_or_dash(r.memory_size if r.rva is not None else None, 1),
            "  " * r.depth, r.name, r.label))
    return lines


def main():
    output, paths = sys.argv[1], sys.argv[2:]
    names = "、".join(os.path.basename(p) for p in paths)
    lines = HEADING.format(names=names).splitlines()
    for path in paths:
        lines.extend(file_lines(path))
    pe_layout.write_text(output, "\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
