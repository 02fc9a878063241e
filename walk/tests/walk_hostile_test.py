#!/usr/bin/python3
"""pe_walk on crafted malformed files, each a named change to a sample, and
on what is no file at all: the expected line and exit code of each.

    walk_hostile_test.py PE_WALK SAMPLE_DIR WORK_DIR
    walk_hostile_test.py PE_WALK_UNBOUNDED SAMPLE_DIR WORK_DIR --unbounded

Exit 1 cases must print exactly one line (the reason and the offset) on
standard error; exit 0 cases must print the named lines, in bounded output
(the walk without --all: OUTPUT_BOUND bytes), claim no offset at or past the
end of the file, and peak at most the file's size + MEMORY_SLACK of memory,
with --all too (walk_bounds.py); exit 2 cases say why on standard error.
With --unbounded (the build whose budget always succeeds) only the heavy
cases run, and at least one of them must break its memory or output bound.
"""
import os
import stat
import struct
import subprocess
import sys
import unittest

import crafted
import walk_bounds

PE_WALK = SAMPLE_DIR = WORK = MEASURE_RUN = None
SANITIZED = UNBOUNDED = False
# Hang guard of one walk: a walk of the 2.5 GiB sparse file to its end took
# 4.6 s on two loaded cores (taskset -c 0,1 beside a CPU hog), natively and
# sanitized; the relocation block's entries may double that: about 4x.
WALK_TIMEOUT = 40
# How a walk ends when the memory guard of walk_bounds.py stops it: abort on
# std::bad_alloc, or the sanitizer's own exit at its RSS limit.
MEMORY_GUARD_ENDS = (134, walk_bounds.SANITIZER_EXIT)
# Lines of a walk without --all, whatever the file: the long tables are cut.
MAX_LINES = 1500


def sample(name):
    with open(os.path.join(SAMPLE_DIR, name), "rb") as f:
        return bytearray(f.read())


def put(data, at, fmt, value):
    struct.pack_into("<" + fmt, data, at, value)
    return data


def changed(name, *changes):
    """A sample with (offset, struct format, value) changes."""
    data = sample(name)
    for at, fmt, value in changes:
        put(data, at, fmt, value)
    return data


def cut(name, size):
    return sample(name)[:size]


def fill(name, start, end, pattern):
    data = sample(name)
    for at in range(start, end):
        data[at] = pattern[(at - start) % len(pattern)]
    return data


def many_sections():
    """NumberOfSections 65,535, and the file long enough to hold the table."""
    data = changed("sample.exe", (0x86, "H", 0xFFFF))
    data += bytes(0x178 + 40 * 0xFFFF - len(data))
    return data


def many_overlapping_sections():
    """65,535 copies of .text's header: every section over the same memory."""
    data = many_sections()
    header = bytes(data[0x178:0x1A0])
    for i in range(0xFFFF):
        data[0x178 + 40 * i:0x1A0 + 40 * i] = header
    return data


def unterminated_descriptors():
    """sample.exe's import descriptors repeated to the end of .rdata: no zero one."""
    data = sample("sample.exe")
    first = bytes(data[0x624:0x638])
    for at in range(0x638, 0x800 - 19, 20):
        data[at:at + 20] = first
    return data


def name_at_end_of_file():
    """sample.exe cut in the middle of "KERNEL32.dll": a string without its NUL at EOF."""
    return cut("sample.exe", 0x6DC)


def certificate_table():
    """sample.exe with one WIN_CERTIFICATE after its last section, named by DataDirectory[4]."""
    data = changed("sample.exe", (0x118, "I", 0xC00), (0x11C, "I", 0x10))
    return data + struct.pack("<IHH8x", 0x10, 0x200, 2)


# The heavy cases: tables whose entries refer to one long name or one shared
# table, and sparse files, each in sample.exe's last section (.reloc, RVA
# 0x5000, raw data from 0xA00), which is made to hold the table. Like every
# case, measured: peak memory at most the file's size + MEMORY_SLACK, output
# without --all at most OUTPUT_BOUND (walk_bounds.py).
LAST_SECTION = 0x218           # sample.exe's section header of .reloc
TABLE_RVA, TABLE_AT = 0x5000, 0xA00
LONG_NAME = 4095               # bytes of the one name many entries point at
LONGEST_RESOURCE_NAME = 0xFFFF  # UTF-16 units a counted resource name holds


class Sparse:
    """A file of size bytes whose first bytes are head, the rest a hole."""
    def __init__(self, head, size):
        self.head, self.size = head, size


def align(n, to):
    return (n + to - 1) // to * to


def in_last_section(payload, directory, raw_size=None):
    """sample.exe with payload as .reloc's raw data at RVA 0x5000, named by
    DataDirectory[directory] (the relocations' own entry cleared otherwise).
    raw_size: the section's raw size when it runs on past the payload (a
    sparse file)."""
    size = raw_size or align(len(payload), 0x200)
    data = sample("sample.exe")[:TABLE_AT]
    if directory != 5:
        put(data, 0xF8 + 8 * 5, "Q", 0)
    struct.pack_into("<II", data, 0xF8 + 8 * directory, TABLE_RVA, raw_size or len(payload))
    struct.pack_into("<II", data, LAST_SECTION + 8, size, TABLE_RVA)
    struct.pack_into("<II", data, LAST_SECTION + 16, size, TABLE_AT)
    put(data, 0xD0, "I", TABLE_RVA + align(size, 0x1000))
    if raw_size:
        return Sparse(bytes(data) + payload, TABLE_AT + raw_size)
    return data + payload + bytes(size - len(payload))


def resource_dir(named, ids):
    return struct.pack("<IIHHHH", 0, 0, 0, 0, named, ids)


def resource_entry(name, offset, directory):
    return struct.pack("<II", name, offset | (0x80000000 if directory else 0))


def counted_name(units):
    return struct.pack("<H", units) + "N".encode("utf-16-le") * units


def long_resource_names(languages):
    """One named type, one named name, and under them languages entries that
    share one data entry: every leaf's path holds the two longest names."""
    lang_dir = 16 + 8 + 16 + 8
    data_entry = lang_dir + 16 + 8 * languages
    names = data_entry + 16
    second = names + 2 + 2 * LONGEST_RESOURCE_NAME
    tree = (resource_dir(1, 0) + resource_entry(0x80000000 | names, 16 + 8, True)
            + resource_dir(1, 0) + resource_entry(0x80000000 | second, lang_dir, True)
            + resource_dir(0, languages)
            + b"".join(resource_entry(i, data_entry, False) for i in range(languages))
            + struct.pack("<IIII", TABLE_RVA, 16, 0, 0)
            + counted_name(LONGEST_RESOURCE_NAME) + counted_name(LONGEST_RESOURCE_NAME))
    return in_last_section(tree, 2)


def shared_resource_directory():
    """Types 1 and 2 both lead to one name directory: a DAG of 2 leaves, no loop."""
    names, languages, data_entry = 16 + 16, 16 + 16 + 24, 16 + 16 + 48
    tree = (resource_dir(0, 2) + resource_entry(1, names, True) + resource_entry(2, names, True)
            + resource_dir(0, 1) + resource_entry(7, languages, True)
            + resource_dir(0, 1) + resource_entry(0x409, data_entry, False)
            + struct.pack("<IIII", TABLE_RVA + data_entry, 16, 0, 0))
    return in_last_section(tree, 2)


def shared_resource_levels(n):
    """Each level of the tree one directory of n entries that all lead to the
    next level's: n ** 3 leaves through directories that are shared, not
    loops. Only the bound on work keeps a walk of it short."""
    level = 16 + 8 * n
    data_entry = 3 * level
    tree = b""
    for depth in range(3):
        target, directory = ((depth + 1) * level, True) if depth < 2 else (data_entry, False)
        tree += resource_dir(0, n) + b"".join(resource_entry(i + 1, target, directory) for i in range(n))
    tree += struct.pack("<IIII", TABLE_RVA + data_entry, 16, 0, 0)
    return in_last_section(tree, 2)


def resource_loop():
    """The name directory's entry leads back to the root: a real loop."""
    tree = (resource_dir(0, 1) + resource_entry(1, 24, True)
            + resource_dir(0, 1) + resource_entry(7, 0, True))
    return in_last_section(tree, 2)


def export_directory(functions, names, name_count, payload_at):
    """IMAGE_EXPORT_DIRECTORY of DLL "x.dll": functions and names tables (RVAs)."""
    return struct.pack("<IIHHIIIIIII", 0, 0, 0, 0, TABLE_RVA + payload_at, 1, functions[0], name_count,
                       functions[1], names[0], names[1])


def many_forwarders(slots):
    """slots export slots, each forwarding to one LONG_NAME-byte string."""
    name_at = 40
    text_at = name_at + 8
    slots_at = align(text_at + LONG_NAME + 1, 4)
    forwarder = b"K" * (LONG_NAME - 2) + b".F\0"
    table = (export_directory((slots, TABLE_RVA + slots_at), (0, 0), 0, name_at) + b"x.dll\0\0\0" + forwarder
             + bytes(slots_at - text_at - len(forwarder)) + struct.pack("<I", TABLE_RVA + text_at) * slots)
    return in_last_section(table, 0)


def many_export_names(names):
    """One export slot and names names, all pointing at one LONG_NAME-byte name."""
    name_at = 40
    text_at = name_at + 8
    slot_at = align(text_at + LONG_NAME + 1, 4)
    names_at = slot_at + 4
    ordinals_at = names_at + 4 * names
    table = (export_directory((1, TABLE_RVA + slot_at), (TABLE_RVA + names_at, TABLE_RVA + ordinals_at), names,
                              name_at)
             + b"x.dll\0\0\0" + b"E" * LONG_NAME + b"\0" + bytes(slot_at - text_at - LONG_NAME - 1)
             + struct.pack("<I", 0x1000) + struct.pack("<I", TABLE_RVA + text_at) * names + bytes(2 * names))
    return in_last_section(table, 0)


def many_descriptors_one_lookup_table(descriptors, thunks):
    """descriptors import descriptors sharing one lookup table of thunks
    entries (corkami's manyimportsW7.exe, larger)."""
    dll_at = 20 * (descriptors + 1)
    hint_at = dll_at + 16
    int_at = hint_at + 8
    int_rva = TABLE_RVA + int_at
    descriptor = struct.pack("<IIIII", int_rva, 0, 0, TABLE_RVA + dll_at, int_rva)
    table = (descriptor * descriptors + bytes(20) + b"kernel32.dll\0\0\0\0" + b"\0\0Sleep\0"
             + struct.pack("<I", TABLE_RVA + hint_at) * thunks + bytes(4))
    return in_last_section(table, 1)


def one_relocation_block(raw_size):
    """A sparse file: .reloc's raw data raw_size bytes (all but its head a
    hole) and one relocation block whose SizeOfBlock covers it."""
    return in_last_section(struct.pack("<II", 0x1000, raw_size - 0x10), 5, raw_size=raw_size)


# Row options (a fifth element): HEAVY marks the cases that BudgetNoticed
# runs on the build without a bound on work; they skip the --all walk
# (linear in files of millions of entries) and their file is removed after
# it. A list is options for the walk, as in --rva.
HEAVY = "heavy"

# name, the file's bytes, exit code, the line (exit 1: the whole line; exit 0: a part of one line,
# or a tuple of such parts, each in some line), and a row option (HEAVY or the walk's options)
CASES = [
    ("truncated in the DOS header", lambda: cut("sample.exe", 0x30), 1,
     "不是可以走讀的 PE 檔案：檔案只有 48 位元組，放不下 64 位元組的 IMAGE_DOS_HEADER（偏移 0x0000）"),
    ("no MZ", lambda: changed("sample.exe", (0, "H", 0x4D5B)), 1,
     "不是可以走讀的 PE 檔案：開頭不是 \"MZ\"（e_magic 是 0x4D5B，應為 0x5A4D）（偏移 0x0000）"),
    ("e_lfanew past the end", lambda: changed("sample.exe", (0x3C, "I", 0xFFFFFFF0)), 1,
     "不是可以走讀的 PE 檔案：e_lfanew 是 0xFFFFFFF0，指到檔案結尾（0xC00）之外，沒有 PE 簽章（偏移 0x003C）"),
    ("e_lfanew 0", lambda: changed("sample.exe", (0x3C, "I", 0)), 1,
     "不是可以走讀的 PE 檔案：e_lfanew 指的地方不是 \"PE\\0\\0\" 簽章（讀到 0x805A4D）（偏移 0x0000）"),
    # Past the end of a file shorter than a page the headers read as 0, as
    # the loader maps them: a zero Magic is what refuses this one.
    ("truncated in the file header", lambda: cut("sample.exe", 0x90), 1,
     "不是可以走讀的 PE 檔案：選用標頭的 Magic 是 0x0，既不是 PE32 的 0x10B，也不是 PE32+ 的 0x20B（偏移 0x0098）"),
    ("truncated in the optional header", lambda: cut("sample.exe", 0xC0), 0,
     "注意：檔案只有 0xC0 位元組，標頭要讀到 0x240：檔案之後的位元組，載入器映射時補 0，這裡也讀作 0。"),
    ("truncated in the section table", lambda: cut("sample.exe", 0x200), 0,
     "注意：檔案只有 0x200 位元組，標頭要讀到 0x240：檔案之後的位元組，載入器映射時補 0，這裡也讀作 0。"),
    ("bad Magic", lambda: changed("sample.exe", (0x98, "H", 0x107)), 1,
     "不是可以走讀的 PE 檔案：選用標頭的 Magic 是 0x107，既不是 PE32 的 0x10B，也不是 PE32+ 的 0x20B（偏移 0x0098）"),
    # SizeOfOptionalHeader only places the section table; the loader reads
    # the optional header and its directories whatever it says.
    ("SizeOfOptionalHeader 0", lambda: changed("sample.exe", (0x94, "H", 0)), 0,
     "注意：SizeOfOptionalHeader 是 0x0，小於選用標頭固定部分的 0x60 位元組：載入器照樣讀整個選用標頭，"
     "區段表則從 e_lfanew + 0x18 + SizeOfOptionalHeader 起，與選用標頭重疊。"),
    ("SizeOfOptionalHeader 0xFFFF", lambda: changed("sample.exe", (0x94, "H", 0xFFFF)), 0,
     "注意：區段表要到 0x1015F，超出讀得到的標頭：只讀放得下的 0 項。"),
    ("NumberOfSections 0xFFFF without room", lambda: changed("sample.exe", (0x86, "H", 0xFFFF)), 0,
     "注意：區段表要到 0x280150，超出讀得到的標頭：只讀放得下的 93 項。"),
    ("empty file", lambda: b"", 1,
     "不是可以走讀的 PE 檔案：檔案只有 0 位元組，放不下 64 位元組的 IMAGE_DOS_HEADER（偏移 0x0000）"),
    ("SizeOfOptionalHeader 0x60: no directories", lambda: changed("sample.exe", (0x94, "H", 0x60)), 0,
     "注意：SizeOfOptionalHeader 只放得下 0 項資料目錄；載入器照 NumberOfRvaAndSizes 讀 16 項，"
     "其餘的在 SizeOfOptionalHeader 之外（與區段表重疊）。"),
    ("NumberOfSections 0", lambda: changed("sample.exe", (0x86, "H", 0)), 0,
     "區段表從偏移 0x0178 起，共 0 項，每項 40 位元組"),
    ("65,535 sections", many_sections, 0, "……其餘 65527 項未列出（共 65535 項；加 --all 列出全部）"),
    ("65,535 overlapping sections", many_overlapping_sections, 0, "注意：在記憶體中重疊的區段共 65534 對。"),
    ("NumberOfRvaAndSizes 0", lambda: changed("sample.exe", (0xF4, "I", 0)), 0,
     "DataDirectory[1] 匯入表：在 NumberOfRvaAndSizes 之外，沒有這一項"),
    ("NumberOfRvaAndSizes 0xFFFFFFFF", lambda: changed("sample.exe", (0xF4, "I", 0xFFFFFFFF)), 0,
     "注意：NumberOfRvaAndSizes 超過 16，只讀前 16 項。"),
    ("import RVA + size past 32 bits", lambda: changed("sample.exe", (0x104, "I", 0xFFFFFFFF)), 0,
     "注意：DataDirectory[1] 匯入表 的 VirtualAddress 加 Size 超過 32 位元（0x2024 + 0xFFFFFFFF = 0x100002023）。"),
    ("import descriptors without a terminator", unterminated_descriptors, 0,
     "注意：匯入描述元到區段或檔案結尾都沒有全 0 的結尾。"),
    # 0x1A0 bytes to the end of .rdata: 104 entries, none of them the 0.
    ("INT without a terminating 0", lambda: fill("sample.exe", 0x660, 0x800, b"\x01\x00\x00\x80"), 0,
     ("注意：這個表格到區段或檔案結尾都沒有結尾的 0。", "……其餘 96 項未列出（共 104 項；加 --all 列出全部）")),
    ("INT pointing at the descriptors themselves", lambda: changed("sample.exe", (0x624, "I", 0x2024), (0x638, "I", 0x2024)), 0,
     "0x0624  24 20 00 00  INT[0] = 0x2024 指向 0x2024（偏移 0x0624）：依名稱匯入（筆記 5-2）"),
    ("a DLL name without NUL at the end of the file", name_at_end_of_file, 0,
     "0x06D6  4B 45 52 4E 45 4C  \"KERNEL\"  名稱「KERNEL」（到檔案結尾或上限都沒有 NUL）"),
    ("NumberOfFunctions 0xFFFFFFFF", lambda: changed("sample.dll", (0x614, "I", 0xFFFFFFFF)), 0,
     "注意：NumberOfFunctions 說有 4294967295 項，檔案裡只放得下 118 項。"),
    ("NumberOfNames 0xFFFFFFFF", lambda: changed("sample.dll", (0x618, "I", 0xFFFFFFFF)), 0,
     "注意：NumberOfNames 說有 4294967295 項，檔案裡只放得下 113 項。"),
    ("export name ordinal past the table", lambda: changed("sample.dll", (0x64C, "H", 0xFFFF)), 0,
     "注意：1 個名稱的序數表索引超出位址表或指向 0 的項。"),
    ("export tables pointing at the directory", lambda: changed("sample.dll", (0x61C, "I", 0x2000), (0x620, "I", 0x2000)), 0,
     "匯出總計："),
    ("relocation SizeOfBlock 0", lambda: changed("sample.exe", (0xA04, "I", 0)), 0,
     "注意：偏移 0x0A00 的那一組 SizeOfBlock 小於 8 或超出目錄，之後不再讀。"),
    ("relocation SizeOfBlock past the directory", lambda: changed("sample.exe", (0xA04, "I", 0xFFFFFFF8)), 0,
     "注意：偏移 0x0A00 的那一組 SizeOfBlock 小於 8 或超出目錄，之後不再讀。"),
    ("relocation directory past the file", lambda: changed("sample.exe", (0x120, "I", 0x4000)), 0,
     "注意：基底重定位表指向檔案之外。"),
    ("resource directory pointing to itself", lambda: changed("sample2.exe", (0x804, "I", 0x80000000)), 0,
     "注意：資源樹的目錄在偏移 0x07F0 指回它上層的目錄（迴圈），不再走。"),
    ("TLS callbacks without a terminator", lambda: fill("sample2.exe", 0x7A8, 0xA00, b"\xAE\x10\x40\x00"), 0,
     "注意：回呼陣列到區段或檔案結尾都沒有結尾的 0。"),
    ("delay-load descriptor in the old VA form", lambda: changed("sample2.exe", (0x730, "I", 0)), 0,
     "注意：DLL 名稱不在檔案裡（舊式描述元的 VA 小於 ImageBase，或不在檔案裡）。"),
    ("checksum stored wrong", lambda: changed("sample.exe", (0xD8, "I", 0x1234)), 0,
     "注意：檔案裡的檢查碼與算得的不同。"),
    ("SectionAlignment below a page", lambda: changed("sample.exe", (0xB8, "I", 0x200)), 0,
     "注意：SectionAlignment 小於一頁（0x1000）：載入器要求此時 FileAlignment 與它相同。"),
    ("a certificate table", certificate_table, 0, "0x0C04  00 02  wRevision = 0x200：WIN_CERT_REVISION_2_0"),
    ("a CLR header", lambda: changed("sample.exe", (0x168, "I", 0x2000), (0x16C, "I", 0x48)), 0,
     ".NET（CLR）標頭在 0x2000（偏移 0x0600）：這是 .NET 組件，其中的中繼資料不在筆記範圍，不走讀"),
    ("overlapping sections", lambda: changed("sample.exe", (0x1AC, "I", 0x1000)), 0,
     "注意：區段「.text」與「.rdata」在記憶體中重疊。"),
    # Tables that refer many times to one long name or one shared table, sparse
    # files, shared and looping resource directories, a file cut short: what a
    # walk keeps in memory and prints must stay bounded by the file itself.
    ("16,000 resource leaves under two names of 65,535 units", lambda: long_resource_names(16000), 0,
     "資源總計：16000 個葉，", HEAVY),
    ("400,000 export slots forwarding to one long string", lambda: many_forwarders(400000), 0,
     "匯出總計：400000 項，其中 0 個名稱", HEAVY),
    ("64,000 export names pointing at one long name", lambda: many_export_names(64000), 0,
     "匯出總計：1 項，其中 64000 個名稱", HEAVY),
    ("64 import descriptors sharing one lookup table of 1,000,000 entries",
     lambda: many_descriptors_one_lookup_table(64, 1000000), 0,
     # The shared table is read once, for all 64 descriptors; its 0 is no function.
     ("匯入 DLL #0「kernel32.dll」", "匯入總計：64 個 DLL",
      "……其餘 999993 項未列出（共 1000001 項：1000000 個函式＋結尾的 0；加 --all 列出全部）"), HEAVY),
    ("512 MiB sparse file with one relocation block over it", lambda: one_relocation_block(512 << 20), 0,
     "重定位總計：1 組", HEAVY),
    ("2.5 GiB sparse file with one relocation block over it", lambda: one_relocation_block(0xA0000000), 0,
     "重定位總計：1 組", HEAVY),
    # .data's VirtualSize past its raw data: the rest of its memory is the loader's zero fill.
    ("a section longer in memory than in the file", lambda: changed("sample.exe", (0x1D0, "I", 0x1000)), 0,
     "  記憶體裡其餘 0xE00 位元組（VirtualSize 超出 SizeOfRawData 的部分）在檔案裡沒有，載入時補 0（筆記 4）"),
    ("a resource directory shared by two types", shared_resource_directory, 0, "資源總計：2 個葉，"),
    # 1,000 ** 3 leaves in a 24 KB file: the walk stops reading where its bound says.
    ("three resource levels of 1,000 entries, each shared by all above", lambda: shared_resource_levels(1000), 0,
     ("資源總計：", "注意：有些表格重疊或太長，讀取的項目達到上限"), HEAVY),
    ("a resource directory leading back to the root", resource_loop, 0,
     "注意：資源樹的目錄在偏移 0x0A00 指回它上層的目錄（迴圈），不再走。"),
    ("a Rich without DanS", lambda: changed("sample.exe", (0x70, "I", crafted.RICH), (0x74, "I", 0x12345678)), 0,
     ("注意：偏移 0x0070 有「Rich」，但它之前沒有以其後的金鑰遮罩的「DanS」：不當作 Rich 區塊。", "沒有 Rich 區塊")),
    ("a load configuration whose Size runs past its section",
     lambda: crafted.with_load_config(SAMPLE_DIR, "sample.exe", 0xFFFFFFF0)[0], 0,
     "注意：載入組態的 Size 是 0xFFFFFFF0，它的區段（或檔案）只放得下 0x100 位元組：只讀這 0x100 位元組。"),
    ("SEHandlerCount 0xFFFFFFFF", lambda: crafted.with_load_config(SAMPLE_DIR, "sample.exe", 0x48, seh=(0x1000,),
                                                                     seh_count=0xFFFFFFFF)[0], 0,
     "注意：SEHandlerCount 說有 4294967295 項，區段裡只放得下 16 項。"),
    ("unwind codes past their block", lambda: crafted.with_unwind(SAMPLE_DIR, lambda rva: bytes([1, 0, 0xFF, 0])), 0,
     "注意：RUNTIME_FUNCTION #0 的 UNWIND_INFO（0x21FC）的展開碼或鏈結項超出它的區段：只讀區段裡的部分。"),
    ("chained unwind info looping to itself",
     lambda: crafted.with_unwind(SAMPLE_DIR, lambda rva: bytes([0x21, 0, 0, 0]) + struct.pack("<III", 0x1000, 0x1010, rva or 0)), 0,
     "注意：RUNTIME_FUNCTION #0 的鏈結展開資訊又回到 0x21F0"),
    ("sample.exe cut inside .text: --rva of a byte past the end", lambda: cut("sample.exe", 0x420), 0,
     "0x1050（不在檔案裡）", ["--rva", "0x1050"]),
    ("sample.exe cut inside .text", lambda: cut("sample.exe", 0x420), 0, "區段 #0「.text」"),
]


def run(path, *options):
    return subprocess.run([PE_WALK, "--utf8", *options, path], capture_output=True, timeout=60)


def write_case(name, make):
    path = os.path.join(WORK, name.replace(" ", "_").replace(",", "").replace(":", "") + ".bin")
    made = make()
    with open(path, "wb") as f:
        if isinstance(made, Sparse):
            f.write(made.head)
            f.truncate(made.size)
        else:
            f.write(made)
    return path


def walk_measured(path, *options):
    return walk_bounds.measured([PE_WALK, "--utf8", *options, path], MEASURE_RUN, WALK_TIMEOUT,
                                size=os.path.getsize(path), sanitized=SANITIZED)


def rows(heavy_only=False):
    for name, make, code, line, *more in CASES:
        extra = more[0] if more else None
        if heavy_only and extra != HEAVY:
            continue
        yield name, make, code, (line,) if isinstance(line, str) else line, extra


class Crafted(unittest.TestCase):
    def assert_bounded(self, r, size, what):
        self.assertLessEqual(r.peak, walk_bounds.memory_bound(size, SANITIZED),
                             "%s: peak memory %d KiB for a file of %d KiB" % (what, r.peak >> 10, size >> 10))

    def test_table(self):
        for name, make, code, lines, extra in rows():
            with self.subTest(case=name):
                path = write_case(name, make)
                size = os.path.getsize(path)
                options = extra if isinstance(extra, list) else []
                try:
                    r = walk_measured(path, *options)
                    out, err = r.out.decode("utf-8", "replace"), r.err.decode("utf-8", "replace")
                    self.assertEqual(r.code, code, err[:500])
                    if code == 1:
                        self.assertEqual(out, "")
                        self.assertEqual(err, lines[0] + "\n")
                        continue
                    found = out.split("\n")
                    for line in lines:
                        self.assertTrue(any(line in l for l in found), "no line with %r" % line)
                    self.assertLess(len(found), MAX_LINES)
                    self.assertLessEqual(len(r.out), walk_bounds.OUTPUT_BOUND, "output without --all")
                    self.assertEqual(walk_bounds.claims_past_end(out, size), [],
                                     "offsets claimed at or past the end of the file (0x%X)" % size)
                    self.assert_bounded(r, size, "without --all")
                    if options:
                        continue
                    self.assertTrue(any(l.startswith("檢查碼：") for l in found[-4:]), found[-4:])
                    if extra == HEAVY:
                        continue
                    # --all also ends, walks every entry, and in as little memory.
                    r = walk_measured(path, "--all")
                    self.assertEqual(r.code, 0)
                    self.assert_bounded(r, size, "with --all")
                finally:
                    if extra == HEAVY:
                        os.unlink(path)


class BudgetNoticed(unittest.TestCase):
    """Run on pe_walk_unbounded, the build whose budget always succeeds:
    some heavy case must then break a bound, or the bounds prove nothing."""

    def test_a_heavy_case_breaks_a_bound(self):
        if not UNBOUNDED:
            self.skipTest("only on the build without a bound on work (--unbounded)")
        broken = []
        for name, make, code, lines, extra in rows(heavy_only=True):
            path = write_case(name, make)
            size = os.path.getsize(path)
            try:
                r = walk_measured(path)
            finally:
                os.unlink(path)
            found = r.out.decode("utf-8", "replace").split("\n")
            missing = [line for line in lines if not any(line in l for l in found)]
            if missing:
                # Among them the line that says where the bound on work stopped the reading.
                broken.append("%s: no line with %r" % (name, missing[0]))
            elif r.peak > walk_bounds.memory_bound(size, SANITIZED) or r.code in MEMORY_GUARD_ENDS:
                broken.append("%s: peak %d KiB, exit %d" % (name, r.peak >> 10, r.code))
            elif len(r.out) > walk_bounds.OUTPUT_BOUND:
                broken.append("%s: %d bytes of output" % (name, len(r.out)))
        self.assertTrue(broken, "every heavy case kept its bounds without a bound on work")
        print("bounds broken without a bound on work: " + "; ".join(broken), file=sys.stderr)


class NoFile(unittest.TestCase):
    def expect_unreadable(self, path, words):
        r = run(path)
        self.assertEqual(r.returncode, 2)
        self.assertEqual(r.stdout, b"")
        self.assertIn(words, r.stderr.decode("utf-8"))

    def test_folder(self):
        self.expect_unreadable(WORK, "不是一般檔案")

    def test_fifo(self):
        path = os.path.join(WORK, "fifo")
        if os.path.exists(path):
            os.unlink(path)
        os.mkfifo(path)
        self.assertTrue(stat.S_ISFIFO(os.stat(path).st_mode))
        self.expect_unreadable(path, "不是一般檔案")

    def test_device(self):
        self.expect_unreadable("/dev/zero", "不是一般檔案")

    def test_missing(self):
        self.expect_unreadable(os.path.join(WORK, "no-such-file"), "讀不到檔案")

    def test_sparse_4_gib(self):
        """sample.exe with a 4 GiB hole after it: walked, the tail an overlay, no checksum."""
        path = os.path.join(WORK, "sparse-4gib.exe")
        with open(path, "wb") as f:
            f.write(sample("sample.exe"))
            f.truncate(1 << 32)
        try:
            r = run(path)
            self.assertEqual(r.returncode, 0)
            out = r.stdout.decode("utf-8")
            self.assertIn("附加資料（overlay）：最後一個區段的原始資料到偏移 0x0C00 為止，之後還有 0xFFFFF400 位元組", out)
            self.assertIn("檢查碼：檔案有 4 GiB 以上，32 位元的檢查碼算不出來", out)
        finally:
            os.unlink(path)


class Usage(unittest.TestCase):
    CASES = [
        ("no file", [], "錯誤：沒有指定檔案"),
        ("an option after the file", ["FILE", "--all"], "錯誤：檔案之後不能再有參數"),
        ("unknown option", ["--fast", "FILE"], "錯誤：不認得的選項 --fast"),
        ("--rva without a number", ["--rva", "FILE"], "錯誤：--rva 後面要一個數字"),
        ("--rva with a bad number", ["--rva", "0xZZ", "FILE"], "錯誤：--rva 後面要一個數字"),
        ("both conversions", ["--rva", "1", "--offset", "2", "FILE"], "錯誤：--rva 與 --offset 一次只能用一個"),
    ]

    def test_usage(self):
        exe = os.path.join(SAMPLE_DIR, "sample.exe")
        for name, args, words in self.CASES:
            with self.subTest(case=name):
                args = [exe if a == "FILE" else a for a in args]
                r = subprocess.run([PE_WALK, "--utf8", *args], capture_output=True, timeout=10)
                self.assertEqual(r.returncode, 2)
                err = r.stderr.decode("utf-8")
                self.assertTrue(err.startswith(words), err)
                self.assertIn("用法：pe_walk", err)

    def test_options_in_any_order(self):
        exe = os.path.join(SAMPLE_DIR, "sample2.exe")
        runs = [subprocess.run([PE_WALK, *args, exe], capture_output=True, timeout=10).stdout
                for args in (["--all", "--utf8"], ["--utf8", "--all"])]
        self.assertEqual(runs[0], runs[1])
        r = subprocess.run([PE_WALK, "--rva", "0x2010", "--utf8", exe], capture_output=True, timeout=10)
        self.assertEqual(r.stdout.decode("utf-8").split("\n")[-2], "0x2010（偏移 0x0610）")

    def test_a_file_named_like_an_option(self):
        path = os.path.join(WORK, "-sample.exe")
        with open(path, "wb") as f:
            f.write(sample("sample.exe"))
        os.chdir(WORK)
        r = subprocess.run([PE_WALK, "--utf8", "--", "-sample.exe"], capture_output=True, timeout=10)
        self.assertEqual(r.returncode, 0, r.stderr)
        r = subprocess.run([PE_WALK, "--utf8", "-sample.exe"], capture_output=True, timeout=10)
        self.assertEqual(r.returncode, 2)
        self.assertTrue(r.stderr.decode("utf-8").startswith("錯誤：不認得的選項 -sample.exe"))

    def test_big5_by_default(self):
        exe = os.path.join(SAMPLE_DIR, "sample2.exe")
        utf8 = subprocess.run([PE_WALK, "--utf8", exe], capture_output=True, timeout=10).stdout
        big5 = subprocess.run([PE_WALK, exe], capture_output=True, timeout=10).stdout
        self.assertNotEqual(utf8, big5)
        self.assertEqual(big5.decode("big5"), utf8.decode("utf-8"))


if __name__ == "__main__":
    PE_WALK, SAMPLE_DIR, WORK = sys.argv[1:4]
    UNBOUNDED = sys.argv[4:5] == ["--unbounded"]
    # The measure of a walk's peak memory is built beside the native pe_walk.
    MEASURE_RUN = os.path.join(os.path.dirname(os.path.abspath(PE_WALK)), "measure_run")
    SANITIZED = walk_bounds.is_sanitized(PE_WALK)
    os.makedirs(WORK, exist_ok=True)
    unittest.main(argv=sys.argv[:1] + sys.argv[4 + UNBOUNDED:], defaultTest="BudgetNoticed" if UNBOUNDED else None)
