"""The x64 twin and the directories sample as Debian's pefile reads them.

Usage: more_samples_pefile_test.py sample64 SAMPLE64_EXE SAMPLE64_DLL
       more_samples_pefile_test.py sample2 SAMPLE2_EXE SAMPLE2_DLL
Prints one line per difference from the design and exits 1 if there is any.
The checks of the headers, sections and relocations are the pair's own
(sample_pefile_test.py), with the figures of each format.
"""
import re
import struct
import sys

import pefile

import sample_pefile_test as pair
from sample_pefile_test import check, failures

# pefile's hint on a program that imports LoadLibraryA and GetProcAddress, as
# every delay-load helper must; it reports a guess, not structure.
PACKER_HINT = re.compile(r"^Imported symbols contain entries typical of packed executables\.")

SAMPLE2_SECTIONS = [  # .rdata takes two file blocks
    (".text", 0x1000, 0x400, 0x60000020),
    (".rdata", 0x2000, 0x600, 0x40000040),
    (".data", 0x3000, 0xA00, 0xC0000040),
    (".bss", 0x4000, 0, 0xC0000080),
    (".reloc", 0x5000, 0xC00, 0x42000040),
]


def pe32plus_headers(pe, name, image_base, characteristics, subsystem):
    pair.check_headers(pe, name, image_base, characteristics, subsystem,
                       machine=0x8664, magic=0x20B, optional_size=0xF0)
    oh = pe.OPTIONAL_HEADER
    check(not hasattr(oh, "BaseOfData"), f"{name}: the optional header has a BaseOfData")
    # ImageBase and the four stack and heap sizes are 8 bytes each, from +0x18 and +0x48.
    start = oh.get_file_offset()
    data = pe.__data__
    check(struct.unpack_from("<Q", data, start + 0x18)[0] == oh.ImageBase, f"{name}: ImageBase not 8 bytes at +0x18")
    sizes = struct.unpack_from("<4Q", data, start + 0x48)
    check(sizes == (oh.SizeOfStackReserve, oh.SizeOfStackCommit, oh.SizeOfHeapReserve, oh.SizeOfHeapCommit),
          f"{name}: stack and heap sizes at +0x48 read {sizes}")
    check(oh.NumberOfRvaAndSizes == 16 and pe.OPTIONAL_HEADER.DATA_DIRECTORY[0].get_file_offset() == start + 0x70,
          f"{name}: data directory not at +0x70")
    pair.check_sections(pe, name)


def check_sample64_exe(pe):
    name = "sample64.exe"
    pe32plus_headers(pe, name, 0x140000000, 0x0022, 3)
    sites = pair.check_relocations(pe, name, "IMAGE_REL_BASED_DIR64")
    check(len(sites) == 3, f"{name}: {len(sites)} DIR64 sites")
    text = pe.sections[0]
    code = text.get_data()[:text.Misc_VirtualSize]
    got = {}
    for entry in pe.DIRECTORY_ENTRY_IMPORT:
        desc = entry.struct
        got[entry.dll] = [(i.name, i.ordinal if i.import_by_ordinal else None, i.hint) for i in entry.imports]
        for i in entry.imports:
            label = f"{name} import {entry.dll.decode()} {i.name or i.ordinal}"
            slot = i.address - pe.OPTIONAL_HEADER.ImageBase
            int_rva = desc.OriginalFirstThunk + (slot - desc.FirstThunk)
            check(pe.get_qword_at_rva(int_rva) == pe.get_qword_at_rva(slot), f"{label}: INT and IAT differ")
            if i.import_by_ordinal:
                check(pe.get_qword_at_rva(int_rva) == 0x8000000000000000 | i.ordinal,
                      f"{label}: thunk 0x{pe.get_qword_at_rva(int_rva):X}, not bit 63 and the ordinal")
            # Called once, FF 15 and the distance from the next instruction to the slot.
            calls = [at for at in range(len(code) - 5) if code[at:at + 2] == b"\xff\x15"
                     and text.VirtualAddress + at + 6 + struct.unpack_from("<i", code, at + 2)[0] == slot]
            check(len(calls) == 1, f"{label}: {len(calls)} RIP-relative calls through slot 0x{slot:X}")
    expected = dict(pair.EXE_IMPORTS)
    expected[b"sample64.dll"] = expected.pop(b"sample.dll")
    check(got == expected, f"{name} imports {got}")

    # The exception directory: the entry point calls others, so it has its entry.
    functions = getattr(pe, "DIRECTORY_ENTRY_EXCEPTION", [])
    check(len(functions) == 1, f"{name}: {len(functions)} RUNTIME_FUNCTION entries")
    for f in functions:
        ep = pe.OPTIONAL_HEADER.AddressOfEntryPoint
        check(f.struct.BeginAddress == ep and f.struct.EndAddress <= text.VirtualAddress + text.Misc_VirtualSize,
              f"{name}: RUNTIME_FUNCTION 0x{f.struct.BeginAddress:X}-0x{f.struct.EndAddress:X}")
        u = f.unwindinfo
        check(u is not None and u.Version == 1 and u.SizeOfProlog == 4 and u.CountOfCodes == 1,
              f"{name}: UNWIND_INFO {u}")
        codes = [str(c) for c in (u.UnwindCodes if u else [])]
        check(codes == [".ALLOCSTACK 0x28"], f"{name}: unwind codes {codes}")
        check(pe.get_data(ep, 4) == b"\x48\x83\xec\x28", f"{name}: prologue {pe.get_data(ep, 4).hex()}")


def check_sample64_dll(pe):
    name = "sample64.dll"
    pe32plus_headers(pe, name, 0x180000000, 0x2022, 2)
    sites = pair.check_relocations(pe, name, "IMAGE_REL_BASED_DIR64")
    check(len(sites) == 4, f"{name}: {len(sites)} DIR64 sites")
    got = {s.ordinal: (s.name, s.forwarder) for s in pe.DIRECTORY_ENTRY_EXPORT.symbols}
    check(got == pair.DLL_EXPORTS, f"{name} exports {got}")
    check(pe.OPTIONAL_HEADER.DATA_DIRECTORY[3].VirtualAddress == 0, f"{name}: an exception directory for leaf functions")
    check(not hasattr(pe, "DIRECTORY_ENTRY_IMPORT"), f"{name} imports something")


def in_image(pe, va):
    oh = pe.OPTIONAL_HEADER
    return oh.ImageBase <= va < oh.ImageBase + oh.SizeOfImage


def check_sample2_exe(pe, dll):
    name = "sample2.exe"
    pair.check_headers(pe, name, 0x400000, 0x0102, 3, file_size=0xE00, hints=(pair.ZERO_SHARE_HINT, PACKER_HINT))
    pair.check_sections(pe, name, SAMPLE2_SECTIONS)
    sites = pair.check_relocations(pe, name)
    base = pe.OPTIONAL_HEADER.ImageBase
    text = pe.sections[0]

    # TLS: VAs, each relocated; one callback in .text, then 0.
    tls = getattr(pe, "DIRECTORY_ENTRY_TLS", None)
    check(tls is not None, f"{name}: no TLS directory")
    if tls:
        t = tls.struct
        for field in ("StartAddressOfRawData", "EndAddressOfRawData", "AddressOfIndex", "AddressOfCallBacks"):
            va = getattr(t, field)
            check(in_image(pe, va), f"{name}: TLS {field} 0x{va:X} outside the image")
            check(t.get_field_absolute_offset(field) - pe.sections[1].PointerToRawData + pe.sections[1].VirtualAddress
                  in sites, f"{name}: TLS {field} not relocated")
        check(t.StartAddressOfRawData < t.EndAddressOfRawData, f"{name}: empty TLS template")
        callbacks = t.AddressOfCallBacks - base
        first, second = pe.get_dword_at_rva(callbacks), pe.get_dword_at_rva(callbacks + 4)
        check(text.contains_rva(first - base) and second == 0, f"{name}: TLS callbacks 0x{first:X}, 0x{second:X}")
        check(callbacks in sites, f"{name}: TLS callback's VA not relocated")

    # Delay-load: sample.dll's GetAnswer, RVA-based, its slot first pointing into .text.
    delay = getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])
    got = [(d.dll, [(i.name, i.hint) for i in d.imports]) for d in delay]
    check(got == [(b"sample.dll", [(b"GetAnswer", 1)])], f"{name}: delay imports {got}")
    for d in delay:
        s = d.struct
        check(s.grAttrs == 1, f"{name}: delay descriptor Attributes {s.grAttrs}")
        check(pe.get_section_by_rva(s.phmod).Name.startswith(b".data"), f"{name}: module handle not in .data")
        slot = s.pIAT
        check(pe.get_section_by_rva(slot).Name.startswith(b".data"), f"{name}: delay IAT not writable")
        first = pe.get_dword_at_rva(slot)
        check(text.contains_rva(first - base) and slot in sites, f"{name}: delay slot 0x{first:X} not a relocated thunk")
    end = pe.OPTIONAL_HEADER.DATA_DIRECTORY[13]
    check(pe.get_data(end.VirtualAddress + end.Size - 32, 32) == bytes(32), f"{name}: delay descriptors not ended by zeros")

    # Resources: RT_STRING, block 1, Chinese (Taiwan), string 1.
    res = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    check(res is not None, f"{name}: no resources")
    if res:
        tree = [(t.id, [(n.id, [l.id for l in n.directory.entries]) for n in t.directory.entries]) for t in res.entries]
        check(tree == [(6, [(1, [0x0404])])], f"{name}: resource tree {tree}")
        strings = res.entries[0].directory.entries[0].directory.strings
        check(strings == {1: "PE resources"}, f"{name}: string table {strings}")
        data = res.entries[0].directory.entries[0].directory.entries[0].data.struct
        check(pe.get_section_by_rva(data.OffsetToData) is pe.sections[1], f"{name}: string block outside .rdata")

    # Debug: one CodeView entry, its RVA and file offset naming the same bytes.
    debug = getattr(pe, "DIRECTORY_ENTRY_DEBUG", [])
    check(len(debug) == 1, f"{name}: {len(debug)} debug entries")
    for e in debug:
        s = e.struct
        check(s.Type == 2, f"{name}: debug type {s.Type}")
        check(pe.get_offset_from_rva(s.AddressOfRawData) == s.PointerToRawData,
              f"{name}: debug data RVA 0x{s.AddressOfRawData:X}, file offset 0x{s.PointerToRawData:X}")
        cv = e.entry
        check(cv is not None and cv.CvSignature == b"RSDS" and cv.PdbFileName.rstrip(b"\0") == b"sample2.pdb"
              and cv.Age == 1, f"{name}: CodeView {cv}")
        check(s.SizeOfData == 24 + len(b"sample2.pdb") + 1, f"{name}: SizeOfData {s.SizeOfData}")

    # Bound imports: sample2.dll's, with its time stamp; its descriptor says -1,
    # its IAT holds the addresses at the DLL's preferred base.
    bound = getattr(pe, "DIRECTORY_ENTRY_BOUND_IMPORT", [])
    got = [(b.name, b.struct.TimeDateStamp) for b in bound]
    check(got == [(b"sample2.dll", dll.FILE_HEADER.TimeDateStamp)], f"{name}: bound imports {got}")
    table = pe.OPTIONAL_HEADER.DATA_DIRECTORY[11]
    headers_end = pe.sections[-1].get_file_offset() + 40
    check(headers_end <= table.VirtualAddress and table.VirtualAddress + table.Size <= pe.OPTIONAL_HEADER.SizeOfHeaders,
          f"{name}: bound import table at 0x{table.VirtualAddress:X}, not in the headers after the section table")
    dll_exports = {s.name: s.address for s in dll.DIRECTORY_ENTRY_EXPORT.symbols}
    stamps = {}
    for entry in pe.DIRECTORY_ENTRY_IMPORT:
        stamps[entry.dll] = entry.struct.TimeDateStamp
        for i in entry.imports:
            iat = pe.get_dword_at_rva(i.address - base)
            if entry.dll == b"sample2.dll":
                expected = dll.OPTIONAL_HEADER.ImageBase + dll_exports.get(i.name, 0)
                check(iat == expected, f"{name}: bound IAT slot of {i.name} 0x{iat:X}, the DLL gives 0x{expected:X}")
            else:
                check(iat == pe.get_dword_at_rva(entry.struct.OriginalFirstThunk + i.address - base - entry.struct.FirstThunk),
                      f"{name}: unbound slot of {i.name} differs from its INT entry")
    check(stamps == {b"KERNEL32.dll": 0, b"USER32.dll": 0, b"sample2.dll": 0xFFFFFFFF}, f"{name}: import time stamps {stamps}")


def check_sample2_dll(pe):
    name = "sample2.dll"
    # The time stamp that sample2.exe's bound import table names.
    pair.check_headers(pe, name, 0x11000000, 0x2102, 2, time_stamp=0x676A0000)
    pair.check_sections(pe, name)
    pair.check_relocations(pe, name)
    got = {s.ordinal: (s.name, s.forwarder) for s in pe.DIRECTORY_ENTRY_EXPORT.symbols}
    check(got == {1: (b"BoundValue", None)}, f"{name} exports {got}")


def main(kind, exe_path, dll_path):
    exe, dll = pefile.PE(exe_path), pefile.PE(dll_path)
    if kind == "sample64":
        check_sample64_exe(exe)
        check_sample64_dll(dll)
    else:
        check_sample2_exe(exe, dll)
        check_sample2_dll(dll)
    for f in failures:
        print(f)
    print(f"{len(failures)} differences from the design")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 4 or sys.argv[1] not in ("sample64", "sample2"):
        sys.exit(__doc__)
    sys.exit(main(*sys.argv[1:]))
