"""The sample pair as an independent parser (Debian's python3-pefile) reads it.

Usage: sample_pefile_test.py SAMPLE_EXE SAMPLE_DLL
Prints one line per difference from the design and exits 1 if there is any.
"""
import re
import struct
import sys

import pefile

# pefile's byte-frequency hint (zeros over half the file) fires on any PE this
# small laid out in 512-byte file blocks; it reports statistics, not structure.
ZERO_SHARE_HINT = re.compile(r"^Byte 0x00 makes up [0-9.]+% of the file's contents\.")

SECTIONS = [  # name, RVA, file offset (0: no bytes in the file), flags
    (".text", 0x1000, 0x400, 0x60000020),
    (".rdata", 0x2000, 0x600, 0x40000040),
    (".data", 0x3000, 0x800, 0xC0000040),
    (".bss", 0x4000, 0, 0xC0000080),
    (".reloc", 0x5000, 0xA00, 0x42000040),
]

EXE_IMPORTS = {  # DLL: [(name or None, ordinal or None, hint)]
    b"KERNEL32.dll": [(b"ExitProcess", None, 0), (b"lstrcmpA", None, 0)],
    b"sample.dll": [(b"GetAnswer", None, 1), (b"AddNumbers", None, 0), (None, 7, None),
                    (b"GetGreeting", None, 2), (b"StringLength", None, 3)],
}

DLL_EXPORTS = {  # ordinal: (name or None, forwarder or None)
    5: (b"GetAnswer", None),
    6: (b"AddNumbers", None),
    7: (None, None),
    8: (b"StringLength", b"KERNEL32.lstrlenA"),
    9: (b"GetGreeting", None),
}

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def check_headers(pe, name, image_base, characteristics, subsystem,
                  machine=0x14C, magic=0x10B, optional_size=0xE0, file_size=0xC00, hints=(ZERO_SHARE_HINT,), time_stamp=0):
    fh, oh = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    warnings = [w for w in pe.get_warnings() if not any(h.match(w) for h in hints)]
    check(warnings == [], f"{name}: pefile warns: {warnings}")
    check(pe.DOS_HEADER.e_lfanew == 0x80, f"{name}: e_lfanew 0x{pe.DOS_HEADER.e_lfanew:X}")
    check(b"This program cannot be run in DOS mode." in pe.__data__[0x40:0x80], f"{name}: no DOS stub text")
    check(fh.Machine == machine, f"{name}: Machine 0x{fh.Machine:X}")
    check(fh.TimeDateStamp == time_stamp, f"{name}: TimeDateStamp 0x{fh.TimeDateStamp:X}")
    check(fh.SizeOfOptionalHeader == optional_size, f"{name}: SizeOfOptionalHeader 0x{fh.SizeOfOptionalHeader:X}")
    check(fh.Characteristics == characteristics, f"{name}: Characteristics 0x{fh.Characteristics:04X}")
    check(oh.Magic == magic, f"{name}: Magic 0x{oh.Magic:X}")
    check(oh.ImageBase == image_base, f"{name}: ImageBase 0x{oh.ImageBase:X}")
    check((oh.SectionAlignment, oh.FileAlignment) == (0x1000, 0x200),
          f"{name}: alignments 0x{oh.SectionAlignment:X} 0x{oh.FileAlignment:X}")
    check(oh.Subsystem == subsystem, f"{name}: Subsystem {oh.Subsystem}")
    check(oh.DllCharacteristics == 0x140, f"{name}: DllCharacteristics 0x{oh.DllCharacteristics:X}")
    check(oh.NumberOfRvaAndSizes == 16, f"{name}: NumberOfRvaAndSizes {oh.NumberOfRvaAndSizes}")
    check(oh.CheckSum == 0, f"{name}: CheckSum 0x{oh.CheckSum:X}")

    # The sizes the optional header states, against the section table.
    last = max(pe.sections, key=lambda s: s.VirtualAddress)
    end = last.VirtualAddress + last.Misc_VirtualSize
    check(oh.SizeOfImage == (end + 0xFFF) & ~0xFFF, f"{name}: SizeOfImage 0x{oh.SizeOfImage:X}, sections end 0x{end:X}")
    headers_end = pe.sections[0].get_file_offset() + 40 * len(pe.sections)
    check(oh.SizeOfHeaders == (headers_end + 0x1FF) & ~0x1FF, f"{name}: SizeOfHeaders 0x{oh.SizeOfHeaders:X}")
    code = sum(s.SizeOfRawData for s in pe.sections if s.Characteristics & 0x20)
    init = sum(s.SizeOfRawData for s in pe.sections if s.Characteristics & 0x40)
    uninit = sum((s.Misc_VirtualSize + 0x1FF) & ~0x1FF for s in pe.sections if s.Characteristics & 0x80)
    check((oh.SizeOfCode, oh.SizeOfInitializedData, oh.SizeOfUninitializedData) == (code, init, uninit),
          f"{name}: SizeOf code/data/bss 0x{oh.SizeOfCode:X} 0x{oh.SizeOfInitializedData:X} "
          f"0x{oh.SizeOfUninitializedData:X}, sections give 0x{code:X} 0x{init:X} 0x{uninit:X}")
    text = pe.sections[0]
    check(oh.BaseOfCode == text.VirtualAddress, f"{name}: BaseOfCode 0x{oh.BaseOfCode:X}")
    ep = oh.AddressOfEntryPoint
    check(text.VirtualAddress <= ep < text.VirtualAddress + text.Misc_VirtualSize,
          f"{name}: entry point 0x{ep:X} outside .text")
    check(len(pe.__data__) == file_size, f"{name}: {len(pe.__data__)} bytes")


def check_sections(pe, name, sections=SECTIONS):
    got = [(s.Name.rstrip(b"\0").decode(), s.VirtualAddress, s.PointerToRawData, s.Characteristics)
           for s in pe.sections]
    check(got == sections, f"{name}: sections {got}")
    for s in pe.sections:
        label = name + " " + s.Name.rstrip(b"\0").decode()
        if s.PointerToRawData == 0:
            check(s.SizeOfRawData == 0 and s.Misc_VirtualSize > 0,
                  f"{label}: raw size 0x{s.SizeOfRawData:X}, virtual size 0x{s.Misc_VirtualSize:X}")
        else:
            check(s.SizeOfRawData == (s.Misc_VirtualSize + 0x1FF) & ~0x1FF,
                  f"{label}: raw size 0x{s.SizeOfRawData:X} for virtual size 0x{s.Misc_VirtualSize:X}")
            tail = s.get_data()[s.Misc_VirtualSize:]
            check(tail.count(0) == len(tail), f"{label}: bytes after VirtualSize are not zero")


def check_relocations(pe, name, kind="IMAGE_REL_BASED_HIGHLOW"):
    """The relocated addresses, all of type kind (HIGHLOW: 4 bytes, DIR64: 8)."""
    oh = pe.OPTIONAL_HEADER
    address_type = pefile.RELOCATION_TYPE[kind]
    value_at = pe.get_qword_at_rva if kind == "IMAGE_REL_BASED_DIR64" else pe.get_dword_at_rva
    check(hasattr(pe, "DIRECTORY_ENTRY_BASERELOC"), f"{name}: no base relocations")
    sites = []
    for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []):
        types = {e.type for e in block.entries}
        check(types <= {address_type, pefile.RELOCATION_TYPE["IMAGE_REL_BASED_ABSOLUTE"]},
              f"{name}: relocation types {types} in block 0x{block.struct.VirtualAddress:X}")
        check(block.struct.SizeOfBlock % 4 == 0, f"{name}: block 0x{block.struct.VirtualAddress:X} size not a multiple of 4")
        sites += [e.rva for e in block.entries if e.type == address_type]
    for rva in sites:
        value = value_at(rva)
        check(oh.ImageBase <= value < oh.ImageBase + oh.SizeOfImage,
              f"{name}: relocated address at RVA 0x{rva:X} is 0x{value:X}, outside the image")
    return sites


def check_exe(pe):
    check_headers(pe, "sample.exe", 0x00400000, 0x0102, 3)
    check_sections(pe, "sample.exe")
    sites = check_relocations(pe, "sample.exe")
    iat_dir = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IAT"]]
    got = {}
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        desc = entry.struct
        check(desc.OriginalFirstThunk != 0 and desc.OriginalFirstThunk != desc.FirstThunk,
              f"sample.exe {entry.dll}: INT 0x{desc.OriginalFirstThunk:X}, IAT 0x{desc.FirstThunk:X}")
        check(desc.TimeDateStamp == 0 and desc.ForwarderChain == 0, f"sample.exe {entry.dll}: bound or chained")
        got[entry.dll] = [(i.name, i.ordinal if i.import_by_ordinal else None, i.hint) for i in entry.imports]
        for i in entry.imports:
            label = f"sample.exe import {entry.dll.decode()} {i.name or i.ordinal}"
            slot = i.address - pe.OPTIONAL_HEADER.ImageBase
            check(iat_dir.VirtualAddress <= slot < iat_dir.VirtualAddress + iat_dir.Size,
                  f"{label}: IAT slot 0x{slot:X} outside DataDirectory[12]")
            # The INT entry and the IAT slot hold the same before loading.
            int_rva = desc.OriginalFirstThunk + (slot - desc.FirstThunk)
            check(pe.get_dword_at_rva(int_rva) == pe.get_dword_at_rva(slot), f"{label}: INT and IAT differ")
            # Called exactly once, through the slot, and the slot's address relocated.
            call = b"\xff\x15" + struct.pack("<I", i.address)
            text = pe.sections[0]
            code = text.get_data()[:text.Misc_VirtualSize]
            check(code.count(call) == 1, f"{label}: {code.count(call)} calls FF 15 [0x{i.address:X}]")
            if call in code:
                check(text.VirtualAddress + code.index(call) + 2 in sites, f"{label}: call's address not relocated")
    check(got == EXE_IMPORTS, f"sample.exe imports {got}")


def check_dll(pe):
    check_headers(pe, "sample.dll", 0x10000000, 0x2102, 2)
    check_sections(pe, "sample.dll")
    sites = check_relocations(pe, "sample.dll")
    data = next(s for s in pe.sections if s.Name.startswith(b".data"))
    check(any(data.VirtualAddress <= rva < data.VirtualAddress + data.Misc_VirtualSize for rva in sites),
          "sample.dll: no relocated address in .data")
    check(not hasattr(pe, "DIRECTORY_ENTRY_IMPORT"), "sample.dll imports something")
    exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    check(exports is not None, "sample.dll: no exports")
    if exports is None:
        return
    d = exports.struct
    check(d.Base == 5, f"sample.dll: export Base {d.Base}")
    check(pe.get_string_at_rva(d.Name) == b"sample.dll", f"sample.dll: export Name {pe.get_string_at_rva(d.Name)}")
    names = [pe.get_string_at_rva(pe.get_dword_at_rva(d.AddressOfNames + 4 * i)) for i in range(d.NumberOfNames)]
    check(names == sorted(names), f"sample.dll: names not in ASCII order: {names}")
    got = {s.ordinal: (s.name, s.forwarder) for s in exports.symbols}
    check(got == DLL_EXPORTS, f"sample.dll exports {got}")
    directory = pe.OPTIONAL_HEADER.DATA_DIRECTORY[0]
    for s in exports.symbols:
        inside = directory.VirtualAddress <= s.address < directory.VirtualAddress + directory.Size
        check(inside == (s.forwarder is not None),
              f"sample.dll export {s.ordinal}: RVA 0x{s.address:X} inside the export range: {inside}")


def main(exe_path, dll_path):
    check_exe(pefile.PE(exe_path))
    check_dll(pefile.PE(dll_path))
    for f in failures:
        print(f)
    print(f"{len(failures)} differences from the design")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
