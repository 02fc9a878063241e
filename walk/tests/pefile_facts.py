#!/usr/bin/python3
"""The facts of one PE file as JSON, read with Debian's pefile.

    /usr/bin/python3 pefile_facts.py PE_FILE

Prints the same JSON that walk_facts.py makes of the walk's output, so the
two can be compared key by key. Numbers are integers; names from the file
are latin-1, so every byte survives; absent things are null or [], never a
missing key. pefile's warnings go to standard error, one a line; any but
the harmless ones (HARMLESS_WARNINGS) end it with exit code 1, as pefile's
reading is then no measure.

The conventions, written once here. Where pefile reads a thing otherwise,
or not at all, the comment says which reading is taken and why:

- Section names: pefile gives the 8 raw bytes. A name is taken up to its
  first NUL; "/N" is resolved through the COFF string table (which pefile
  does not do): N decimal is an offset into the table that starts right after
  the symbol table (PointerToSymbolTable + 18 * NumberOfSymbols), whose first
  4 bytes are its size. Out of the table or without a symbol table the raw
  "/N" stays, as a loader would keep it.
- Directories: one entry per slot NumberOfRvaAndSizes covers, at most 16.
  The tables read here (resources' base, relocations, certificates,
  exceptions, the CLR header) are present when both RVA and size are
  non-zero; the others are pefile's, which reads a table whose RVA is
  non-zero. Every real file here has both or neither.
- Imports: pefile's list, ended where the loader ends it: at the first
  descriptor whose Name or FirstThunk is 0 (pefile reads on to an all-zero
  one; corkami's imports_badterm.exe hides its end so). Functions from the
  lookup table (OriginalFirstThunk) or from FirstThunk when that is 0, as
  the loader does. Section offsets are pefile's, which rounds
  PointerToRawData down to a multiple of 0x200 as the loader does. By name: the hint and
  the name, ordinal null; by ordinal (bit 31, bit 63 in PE32+): the ordinal,
  hint and name null. A chain without its terminator (descriptors or thunks
  that run to the end of the data): pefile stops where its reading fails,
  or at 8,192 symbols, and warns; the walk stops at its own bound and says
  so. Neither count is the file's, so such a file is no measure: pefile's
  warning ends this script (see HARMLESS_WARNINGS). No real file here has
  one. pefile also drops a DLL's functions without a word when its thunks
  repeat one value 15 times or spread over 128 MiB; llvm-readobj reads the
  same function lists as pefile on every real file (walk_pefile_llvm), so
  none here is cut that way.
- Delay imports: pefile's descriptors. Attributes bit 0 set means the fields
  are RVAs; clear (the old form) means they are VAs, and ImageBase is taken
  off (by pefile itself on i386 with attributes 0, see delay_rva), so
  original_first_thunk and first_thunk are RVAs either way.
- Exports: read whole, past pefile's own limit of 8,192 names (see
  EXPORT_NAMES_READ). pefile lists one symbol per name and one per
  ordinal-only slot; here they are grouped by slot: every slot with a
  non-zero RVA once, with all the names that map to it, sorted. Ordinals
  are biased (Base + index).
  A forwarder is an RVA inside the export directory's own range, as pefile
  and the loader decide it; its RVA is kept as stored.
- Relocations: counted here, block by block as the loader goes through
  them: every (SizeOfBlock - 8) / 2 entries of a block, up to the directory's
  end; a block header whose SizeOfBlock is below 8 (it cannot hold itself)
  ends the table and is no block. pefile stops reading a block at an
  (offset, type) pair it has seen in it ("Overlapping offsets"), so it
  counts one of GRUB's several ABSOLUTE paddings per block, and it lists a
  final block of size 0; its block count is checked against this one and a
  difference said on standard error. Type 0 (ABSOLUTE, the padding that keeps
  a block's size a multiple of 4) is counted under "0" like any other type.
- TLS: pefile reads the directory but not the callbacks. They are read here
  from the image as the loader maps it (a section's bytes past its
  SizeOfRawData up to its VirtualSize are zeros), pointer-sized VAs from
  AddressOfCallBacks - ImageBase up to the first 0.
- Debug: pefile's directory entries; the CodeView record is read from the
  entry's PointerToRawData, a file offset (AddressOfRawData is 0 for records
  not mapped). RSDS gives path, GUID and age; NB10 path and age, GUID null.
- Resources: leaves in the order the tree stores them (named entries first,
  then IDs, as in the file), depth first. A name is a counted UTF-16LE
  string (IMAGE_RESOURCE_DIR_STRING_U), read here by its count; pefile cuts
  it at a NUL and returns it re-encoded.
- Bound imports: pefile's descriptors (their offsets are from the table's
  start, which lies in the headers); forwarder_refs is each descriptor's
  NumberOfModuleForwarderRefs.
- Certificates: pefile does not list them. The security directory's "RVA" is
  a file offset; WIN_CERTIFICATE entries follow each other at 8-byte aligned
  lengths up to the directory's end.
- Exceptions: Size / 12 RUNTIME_FUNCTION entries on x64 (pefile counts the
  same there), Size / 8 on ARM and ARM64, null without the directory. Other
  machines have no such table format; for them the count is Size / 12 too.
- Checksum: the computed one is pefile's (16-bit sum with the stored field
  left out, plus the file's length, the certificate table included as
  Windows' CheckSumMappedFile does). pefile skips the aligned dword at the
  field, which is the field only when e_lfanew is a multiple of 4; for any
  other file this script stops rather than give a wrong number.
- Overlay: the bytes after the end of the last section's raw data
  (max PointerToRawData + SizeOfRawData over sections with raw data, within
  the file). A certificate table there is part of it: it is not mapped and
  Authenticode appends it after the image. pefile's own overlay start also
  counts directory ranges past the sections (except the certificates); no
  file here has any, and only sections are mapped.
"""
import json
import struct
import sys

import pefile

DIRECTORY_COUNT = 16
RESOURCE, EXCEPTION, SECURITY, BASERELOC, CLR = 2, 3, 4, 5, 14
SYMBOL_SIZE = 18
# pefile takes an export table of more than 8,192 names for a corrupt one
# and stops there; GNAT's runtime (libgnat-12.dll) has 13,644. Every name a
# real table holds is read: the bound only guards against a runaway table.
EXPORT_NAMES_READ = 1 << 20
DEBUG_TYPE_CODEVIEW = 2
MACHINE_I386 = 0x14C
MACHINES_WITH_8_BYTE_PDATA = (0x1C0, 0x1C2, 0x1C4, 0xAA64)


def text(raw):
    return None if raw is None else bytes(raw).decode("latin-1")


def directory(pe, index):
    """(rva, size) of a present directory, or None."""
    count = min(pe.OPTIONAL_HEADER.NumberOfRvaAndSizes, DIRECTORY_COUNT, len(pe.OPTIONAL_HEADER.DATA_DIRECTORY))
    if index >= count:
        return None
    entry = pe.OPTIONAL_HEADER.DATA_DIRECTORY[index]
    if entry.VirtualAddress == 0 or entry.Size == 0:
        return None
    return entry.VirtualAddress, entry.Size


def mapped(pe, rva, length):
    """length bytes at rva as the loader maps them (a section's tail past its
    raw data reads as zeros), or None where the image has nothing."""
    if rva + length <= pe.OPTIONAL_HEADER.SizeOfHeaders:
        return pe.__data__[rva:rva + length]
    for section in pe.sections:
        memory = section.Misc_VirtualSize or section.SizeOfRawData
        if section.VirtualAddress <= rva and rva + length <= section.VirtualAddress + memory:
            start = section.PointerToRawData + rva - section.VirtualAddress
            raw_end = section.PointerToRawData + section.SizeOfRawData
            got = pe.__data__[start:min(start + length, raw_end)] if start < raw_end else b""
            return got + b"\0" * (length - len(got))
    return None


def c_string(data, start, end=None):
    end = len(data) if end is None else min(end, len(data))
    stop = data.find(b"\0", start, end)
    return data[start:end if stop < 0 else stop]


def section_name(pe, raw):
    name = raw.split(b"\0", 1)[0]
    if not name.startswith(b"/") or not name[1:].isdigit():
        return text(name)
    header = pe.FILE_HEADER
    if header.PointerToSymbolTable == 0:
        return text(name)
    table = header.PointerToSymbolTable + SYMBOL_SIZE * header.NumberOfSymbols
    if table + 4 > len(pe.__data__):
        return text(name)
    table_size = struct.unpack_from("<I", pe.__data__, table)[0]
    offset = int(name[1:])
    if offset < 4 or offset >= table_size:
        return text(name)
    return text(c_string(pe.__data__, table + offset, table + table_size))


def sections(pe):
    return [{"name": section_name(pe, s.Name), "virtual_address": s.VirtualAddress,
             "virtual_size": s.Misc_VirtualSize, "pointer_to_raw_data": s.PointerToRawData,
             "size_of_raw_data": s.SizeOfRawData, "characteristics": s.Characteristics}
            for s in pe.sections]


def functions(imported):
    out = []
    for function in imported:
        if function.import_by_ordinal:
            out.append({"name": None, "hint": None, "ordinal": function.ordinal})
        else:
            out.append({"name": text(function.name), "hint": function.hint, "ordinal": None})
    return out


def imports(pe):
    out = []
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        if entry.struct.Name == 0 or entry.struct.FirstThunk == 0:
            break
        out.append({"dll": text(entry.dll), "original_first_thunk": entry.struct.OriginalFirstThunk,
                    "first_thunk": entry.struct.FirstThunk, "functions": functions(entry.imports)})
    return out


def delay_rva(pe, attributes, value):
    """A delay descriptor's table address as an RVA. pefile has already taken
    ImageBase off the VA form in place when the attributes are 0 on i386
    (the only machine whose compilers made that form); any other VA form is
    taken off here the same way (only a VA inside the image)."""
    if attributes & 1 or (attributes == 0 and pe.FILE_HEADER.Machine == MACHINE_I386):
        return value
    return pe.normalize_import_va(value)


def delay_imports(pe):
    return [{"dll": text(entry.dll),
             "original_first_thunk": delay_rva(pe, entry.struct.grAttrs, entry.struct.pINT),
             "first_thunk": delay_rva(pe, entry.struct.grAttrs, entry.struct.pIAT),
             "functions": functions(entry.imports)}
            for entry in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", [])]


def exports(pe):
    found = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
    if found is None:
        return None
    slots = {}
    for symbol in found.symbols:
        slot = slots.setdefault(symbol.ordinal, {"ordinal": symbol.ordinal, "rva": symbol.address,
                                                 "names": [], "forwarder": text(symbol.forwarder)})
        if symbol.name is not None:
            slot["names"].append(text(symbol.name))
    for slot in slots.values():
        slot["names"].sort()
    return {"dll_name": text(found.name), "base": found.struct.Base,
            "number_of_functions": found.struct.NumberOfFunctions, "number_of_names": found.struct.NumberOfNames,
            "entries": [slots[ordinal] for ordinal in sorted(slots) if slots[ordinal]["rva"]]}


def relocations(pe):
    """Blocks and entries by type, every entry of a block counted."""
    found = directory(pe, BASERELOC)
    by_type = {}
    blocks = 0
    if found is None:
        return {"blocks": 0, "by_type": by_type}
    rva, end = found[0], found[0] + found[1]
    while rva + 8 <= end:
        head = mapped(pe, rva, 8)
        if head is None:
            break
        size = struct.unpack_from("<I", head, 4)[0]
        if size < 8:
            break
        count = (min(rva + size, end) - rva - 8) // 2
        words = mapped(pe, rva + 8, 2 * count)
        if words is None:
            break
        blocks += 1
        for word in struct.unpack("<%dH" % count, words):
            by_type[str(word >> 12)] = by_type.get(str(word >> 12), 0) + 1
        rva += size
    if blocks != len(getattr(pe, "DIRECTORY_ENTRY_BASERELOC", [])):
        print("pefile_facts: %d relocation blocks here, %d in pefile's list"
              % (blocks, len(getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []))), file=sys.stderr)
    return {"blocks": blocks, "by_type": by_type}


def tls(pe):
    found = getattr(pe, "DIRECTORY_ENTRY_TLS", None)
    if found is None:
        return None
    pointer, form = (8, "<Q") if pe.OPTIONAL_HEADER.Magic == 0x20B else (4, "<I")
    callbacks = []
    va = found.struct.AddressOfCallBacks
    if va:
        rva = va - pe.OPTIONAL_HEADER.ImageBase
        while True:
            raw = mapped(pe, rva + pointer * len(callbacks), pointer) if rva >= 0 else None
            if raw is None:
                print("pefile_facts: TLS callbacks run out of the image without a 0", file=sys.stderr)
                break
            value = struct.unpack(form, raw)[0]
            if value == 0:
                break
            callbacks.append(value)
    return {"callbacks": callbacks}


def guid_text(raw):
    first, second, third = struct.unpack_from("<IHH", raw)
    rest = raw[8:16]
    return "{%08X-%04X-%04X-%s-%s}" % (first, second, third, rest[:2].hex().upper(), rest[2:].hex().upper())


def debug(pe):
    out = []
    data = pe.__data__
    for entry in getattr(pe, "DIRECTORY_ENTRY_DEBUG", []):
        s = entry.struct
        fact = {"type": s.Type, "size_of_data": s.SizeOfData, "pointer_to_raw_data": s.PointerToRawData,
                "codeview_path": None, "guid": None, "age": None}
        start, end = s.PointerToRawData, s.PointerToRawData + s.SizeOfData
        if s.Type == DEBUG_TYPE_CODEVIEW and end <= len(data):
            magic = data[start:start + 4]
            if magic == b"RSDS" and s.SizeOfData >= 24:
                fact["guid"] = guid_text(data[start + 4:start + 20])
                fact["age"] = struct.unpack_from("<I", data, start + 20)[0]
                fact["codeview_path"] = text(c_string(data, start + 24, end))
            elif magic == b"NB10" and s.SizeOfData >= 16:
                fact["age"] = struct.unpack_from("<I", data, start + 12)[0]
                fact["codeview_path"] = text(c_string(data, start + 16, end))
        out.append(fact)
    return out


def resource_name(pe, base, entry):
    if not entry.struct.Name & 0x80000000:
        return entry.struct.Name & 0xFFFF
    rva = base + (entry.struct.Name & 0x7FFFFFFF)
    head = mapped(pe, rva, 2)
    if head is None:
        return None
    count = struct.unpack("<H", head)[0]
    chars = mapped(pe, rva + 2, 2 * count)
    return None if chars is None else chars.decode("utf-16-le", "surrogatepass")


def resources(pe):
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    found = directory(pe, RESOURCE)
    if root is None or found is None:
        return []
    base = found[0]
    leaves = []

    def walk(node, path):
        for entry in node.entries:
            here = path + [resource_name(pe, base, entry)]
            if hasattr(entry, "directory"):
                walk(entry.directory, here)
            elif hasattr(entry, "data"):
                here += [None] * (3 - len(here))
                leaves.append({"type": here[0], "name": here[1], "language": here[2],
                               "data_rva": entry.data.struct.OffsetToData, "size": entry.data.struct.Size})

    walk(root, [])
    return leaves


def bound_imports(pe):
    return [{"dll": text(entry.name), "time_date_stamp": entry.struct.TimeDateStamp,
             "forwarder_refs": entry.struct.NumberOfModuleForwarderRefs}
            for entry in getattr(pe, "DIRECTORY_ENTRY_BOUND_IMPORT", [])]


def certificates(pe):
    found = directory(pe, SECURITY)
    if found is None:
        return []
    data = pe.__data__
    offset, end = found[0], min(found[0] + found[1], len(data))
    out = []
    while offset + 8 <= end:
        length, revision, kind = struct.unpack_from("<IHH", data, offset)
        out.append({"length": length, "revision": revision, "type": kind})
        if length < 8:
            break
        offset += (length + 7) & ~7
    return out


def exception_entries(pe):
    found = directory(pe, EXCEPTION)
    if found is None:
        return None
    return found[1] // (8 if pe.FILE_HEADER.Machine in MACHINES_WITH_8_BYTE_PDATA else 12)


def overlay(pe):
    size = len(pe.__data__)
    ends = [s.PointerToRawData + s.SizeOfRawData for s in pe.sections if s.SizeOfRawData]
    end = max(ends, default=pe.OPTIONAL_HEADER.SizeOfHeaders)
    if end >= size:
        return None
    return {"offset": end, "size": size - end}


def checksum(pe):
    if pe.DOS_HEADER.e_lfanew % 4:
        raise SystemExit("pefile_facts: e_lfanew %#x is not a multiple of 4: pefile's checksum would skip the "
                         "wrong dword" % pe.DOS_HEADER.e_lfanew)
    return pe.generate_checksum()


def facts(path):
    pe = pefile.PE(path, fast_load=True, max_symbol_exports=EXPORT_NAMES_READ)
    pe.full_load()
    header, optional = pe.FILE_HEADER, pe.OPTIONAL_HEADER
    count = min(optional.NumberOfRvaAndSizes, DIRECTORY_COUNT, len(optional.DATA_DIRECTORY))
    result = {
        "pe32plus": optional.Magic == 0x20B,
        "machine": header.Machine, "number_of_sections": header.NumberOfSections,
        "time_date_stamp": header.TimeDateStamp, "characteristics": header.Characteristics,
        "magic": optional.Magic, "address_of_entry_point": optional.AddressOfEntryPoint,
        "image_base": optional.ImageBase, "section_alignment": optional.SectionAlignment,
        "file_alignment": optional.FileAlignment, "size_of_image": optional.SizeOfImage,
        "size_of_headers": optional.SizeOfHeaders, "subsystem": optional.Subsystem,
        "dll_characteristics": optional.DllCharacteristics,
        "number_of_rva_and_sizes": optional.NumberOfRvaAndSizes,
        "checksum_stored": optional.CheckSum, "checksum_computed": checksum(pe),
        "sections": sections(pe),
        "directories": [{"index": i, "rva": optional.DATA_DIRECTORY[i].VirtualAddress,
                         "size": optional.DATA_DIRECTORY[i].Size} for i in range(count)],
        "imports": imports(pe),
        "delay_imports": delay_imports(pe),
        "exports": exports(pe),
        "relocations": relocations(pe),
        "tls": tls(pe),
        "debug": debug(pe),
        "resources": resources(pe),
        "bound_imports": bound_imports(pe),
        "certificates": certificates(pe),
        "exception_entries": exception_entries(pe),
        "clr": directory(pe, CLR) is not None,
        "overlay": overlay(pe),
    }
    return result, pe.get_warnings()


# pefile's warnings that say nothing about what it read: a guess that the
# file is packed (from the names it imports; Wine's DLLs import
# GetProcAddress and LoadLibrary), and two about the entry point of an image
# without code (Wine's type libraries: entry point 0, no section holds it). Any other warning means pefile gave up on part of a table or
# read it otherwise, and then its facts cannot be the measure.
HARMLESS_WARNINGS = ("Imported symbols contain entries typical of packed executables",
                     "SizeOfHeaders is smaller than AddressOfEntryPoint",
                     "AddressOfEntryPoint lies outside the sections' boundaries",
                     # Relocations are counted here, not from pefile's entries.
                     "Overlapping offsets in relocation data")


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: pefile_facts.py PE_FILE")
    result, warnings = facts(sys.argv[1])
    for warning in warnings:
        print("pefile: " + warning, file=sys.stderr)
    others = [w for w in warnings if not w.startswith(HARMLESS_WARNINGS)]
    if others:
        raise SystemExit("pefile_facts: pefile warned about %s: %s" % (sys.argv[1], others[0]))
    json.dump(result, sys.stdout, indent=1, sort_keys=True)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
