"""Copies of the samples with what real programs add written into them: a
linker's Rich block in the DOS stub, a load configuration, an x64
exception table with its unwind data. Each gives the file's bytes; the
tests of the walk (walk_real_program_test.py) and the hostile table
(walk_hostile_test.py) craft from here."""
import os
import struct

DANS, RICH = 0x536E6144, 0x68636952
# Where sample.exe's and sample64.exe's headers put things (sample/README.md):
# the optional header at 0x98, the data directories after its fixed part.
DIRECTORIES = {"sample.exe": 0x98 + 96, "sample64.exe": 0x98 + 112}
# Free bytes of .rdata past its VirtualSize, in both: RVA 0x2000 is offset 0x600, its raw data ends at 0x800.
RDATA_RVA, RDATA_OFFSET, RDATA_END = 0x2000, 0x600, 0x800
# The section table's .rdata row: its VirtualSize, made 0x200 so that the
# bytes written there are inside the section.
RDATA_VIRTUAL_SIZE = {"sample.exe": 0x178 + 40 + 8, "sample64.exe": 0x188 + 40 + 8}


def read(sample_dir, name):
    with open(os.path.join(sample_dir, name), "rb") as f:
        return bytearray(f.read())


def rol(v, n):
    n &= 31
    return ((v << n) | (v >> (32 - n))) & 0xFFFFFFFF if n else v


def rich_checksum(data, at, entries):
    """The key a linker writes: DanS's offset, each byte before it but
    e_lfanew's rotated by its offset, each (id, count) id rotated by count."""
    s = at
    for i in range(at):
        if 0x3C <= i < 0x40:
            continue
        s = (s + rol(data[i], i)) & 0xFFFFFFFF
    for comp_id, count in entries:
        s = (s + rol(comp_id, count)) & 0xFFFFFFFF
    return s


def with_rich(sample_dir, entries, key=None):
    """sample.exe with its NT headers moved up and a Rich block at 0x80 (where
    the linker puts it and pefile looks), keyed with its checksum unless
    `key` is given. Gives the bytes and the key."""
    data = read(sample_dir, "sample.exe")
    old = struct.unpack_from("<I", data, 0x3C)[0]
    size = 16 + 8 * len(entries) + 8
    new = 0x80 + size
    headers = bytes(data[old:0x240])
    data[0x80:new + len(headers)] = bytes(new - 0x80) + headers
    struct.pack_into("<I", data, 0x3C, new)
    if key is None:
        key = rich_checksum(data, 0x80, entries)
    words = [DANS ^ key, key, key, key]
    for comp_id, count in entries:
        words += [comp_id ^ key, count ^ key]
    words += [RICH, key]
    struct.pack_into("<%dI" % len(words), data, 0x80, *words)
    return data, key


def directory(data, name, index, rva, size):
    struct.pack_into("<II", data, DIRECTORIES[name] + 8 * index, rva, size)
    struct.pack_into("<I", data, RDATA_VIRTUAL_SIZE[name], RDATA_END - RDATA_OFFSET)


def with_load_config(sample_dir, name, size, seh=(), cf=(), guard_flags=0, seh_count=None):
    """A sample with a load configuration of `size` bytes (its Size field) at
    .rdata + 0x100, a security cookie in .data, and SEH and CF tables after
    it: its bytes and the structure's file offset."""
    data = read(sample_dir, name)
    wide = name == "sample64.exe"
    base = struct.unpack_from("<Q" if wide else "<I", data, 0x98 + (24 if wide else 28))[0]
    rva, at = RDATA_RVA + 0x100, RDATA_OFFSET + 0x100
    data[at:RDATA_END] = bytes(RDATA_END - at)
    ptr = "Q" if wide else "I"
    # Offsets in the structure: SecurityCookie, SEHandlerTable, SEHandlerCount,
    # GuardCFFunctionTable, GuardCFFunctionCount, GuardFlags (Microsoft's <winnt.h>).
    o = (88, 96, 104, 128, 136, 144) if wide else (60, 64, 68, 80, 84, 88)
    struct.pack_into("<I", data, at, size)
    struct.pack_into("<" + ptr, data, at + o[0], base + 0x3000)
    tables = at + 0xC0
    if seh:
        struct.pack_into("<" + ptr, data, at + o[1], base + rva + 0xC0)
        struct.pack_into("<" + ptr, data, at + o[2], len(seh) if seh_count is None else seh_count)
        struct.pack_into("<%dI" % len(seh), data, tables, *seh)
        tables += 4 * len(seh)
    if cf:
        stride = 4 + (guard_flags >> 28)
        struct.pack_into("<" + ptr, data, at + o[3], base + rva + (tables - at))
        struct.pack_into("<" + ptr, data, at + o[4], len(cf))
        for i, target in enumerate(cf):
            struct.pack_into("<I", data, tables + stride * i, target)
    struct.pack_into("<I", data, at + o[5], guard_flags)
    directory(data, name, 10, rva, min(size, 0x100))
    return data, at


def with_unwind(sample_dir, unwind_info):
    """sample64.exe with an exception table of one RUNTIME_FUNCTION (its
    .text) at .rdata + 0x160, whose UNWIND_INFO is `unwind_info(rva)` (the
    bytes, given the RVA they are put at) at the end of .rdata's raw data."""
    data = read(sample_dir, "sample64.exe")
    table_rva, table_at = RDATA_RVA + 0x160, RDATA_OFFSET + 0x160
    info = unwind_info(None)
    info_at = RDATA_END - len(info)
    info_rva = RDATA_RVA + (info_at - RDATA_OFFSET)
    info = unwind_info(info_rva)
    data[table_at:RDATA_END] = bytes(RDATA_END - table_at)
    struct.pack_into("<III", data, table_at, 0x1000, 0x1010, info_rva)
    data[info_at:info_at + len(info)] = info
    directory(data, "sample64.exe", 3, table_rva, 12)
    return data
