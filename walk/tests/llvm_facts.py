#!/usr/bin/python3
"""A second, independent reading of a PE file's facts: LLVM's COFF reader
(llvm-readobj), for a check of pefile_facts.py's conventions.

    /usr/bin/python3 llvm_facts.py PE_FILE

Prints the keys of the facts that llvm-readobj shows, in the same shapes as
pefile_facts.py; the keys it cannot give are left out (see KEYS), and so are
the parts of an entry it does not print (see comparable). It shows one name per export
slot and no forwarders, the TLS directory but not its callbacks, no
checksum, no certificates nor bound imports."""
import json
import re
import shutil
import subprocess
import sys

KEYS = ("pe32plus", "machine", "number_of_sections", "time_date_stamp", "characteristics", "magic",
        "address_of_entry_point", "image_base", "section_alignment", "file_alignment", "size_of_image",
        "size_of_headers", "subsystem", "dll_characteristics", "number_of_rva_and_sizes", "sections",
        "directories", "imports", "delay_imports", "exports", "relocations", "debug", "resources")

RELOCATION_TYPES = {"ABSOLUTE": 0, "HIGH": 1, "LOW": 2, "HIGHLOW": 3, "HIGHADJ": 4, "ARM_MOV32": 5,
                    "THUMB_MOV32": 7, "DIR64": 10}
OPENERS = {"{": "}", "[": "]", "(": ")"}


def comparable(facts):
    """pefile_facts.py's facts cut to what this reading has: its KEYS, the
    exports' entries without forwarders, the relocations' counts by type
    without the block count, no resources outside a section named .rsrc."""
    out = {key: facts[key] for key in KEYS}
    if out["exports"] is not None:
        out["exports"] = {"entries": [{k: v for k, v in entry.items() if k != "forwarder"}
                                      for entry in out["exports"]["entries"]]}
    out["relocations"] = {"by_type": out["relocations"]["by_type"]}
    # llvm-readobj finds the resources by the section name .rsrc, not by
    # the directory as the loader (and pefile) do: sample2.exe keeps them
    # in .rdata.
    if not any(section["name"] == ".rsrc" for section in facts["sections"]):
        out["resources"] = []
    return out


def readobj():
    for name in ("llvm-readobj-14", "llvm-readobj"):
        found = shutil.which(name)
        if found:
            return found
    raise SystemExit("llvm_facts: llvm-readobj not found (Debian package llvm-14)")


class Node:
    def __init__(self, key, value):
        self.key, self.value, self.children = key, value, []

    def all(self, key):
        return [child for child in self.children if child.key == key]

    def one(self, key):
        found = self.all(key)
        return found[0] if found else None

    def get(self, key):
        found = self.one(key)
        return None if found is None else found.value


def parse(lines):
    """llvm-readobj's nested "Key: value" / "Key: value {" ... "}" output as a tree."""
    root = Node("", "")
    stack = [(root, None)]
    for line in lines:
        stripped = line.strip()
        top, closer = stack[-1]
        if closer == ")":
            # A hex dump of data: its lines are not facts.
            if stripped == ")":
                stack.pop()
            continue
        if not stripped:
            continue
        if stripped in ("}", "]") and len(stack) > 1:
            stack.pop()
            continue
        opener = None
        for mark in OPENERS:
            if stripped.endswith(" " + mark) or stripped == mark:
                opener = mark
            elif mark in "{[" and (" %s (" % mark) in stripped and stripped.endswith(")"):
                # "Characteristics [ (0x102)"
                opener = mark
        body = stripped
        value_tail = ""
        if opener:
            head, _, value_tail = stripped.partition(" " + opener)
            body = head if head != opener else ""
        key, _, value = body.partition(":")
        value = value.strip()
        if value_tail.strip():
            value = (value + " " + value_tail.strip()).strip()
        node = Node(key.strip(), value)
        top.children.append(node)
        if opener:
            stack.append((node, OPENERS[opener]))
    return root


def number(value):
    """The number in "0x1A", "512", "NAME (0x14C)" or "1970-01-01 00:00:00 (0x0)"."""
    found = re.search(r"\((0x[0-9A-Fa-f]+|\d+)\)\s*$", value)
    text = found.group(1) if found else value.split()[0]
    return int(text, 0)


def resource_id(value):
    """"(ID 3)", "ICON (ID 3)" or, for a type it has no name for, "ID 40";
    else the entry's name."""
    found = re.search(r"(?:^|\()ID (\d+)\)?$", value)
    return int(found.group(1)) if found else value


def guid_text(value):
    raw = bytes(int(x, 16) for x in value.strip("()").split())
    return "{%08X-%04X-%04X-%s-%s}" % (int.from_bytes(raw[0:4], "little"), int.from_bytes(raw[4:6], "little"),
                                       int.from_bytes(raw[6:8], "little"), raw[8:10].hex().upper(),
                                       raw[10:16].hex().upper())


def symbol(value):
    """"Name (hint)" for an import by name, " (ordinal)" for one by ordinal."""
    found = re.match(r"^(.*?)\s*\((\d+)\)$", value)
    name, figure = found.group(1), int(found.group(2))
    if not name:
        return {"name": None, "hint": None, "ordinal": figure}
    return {"name": name, "hint": figure, "ordinal": None}


def read(path, options):
    return subprocess.run([readobj()] + options + [path], check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, encoding="latin-1").stdout


def facts(path):
    """The facts llvm-readobj shows; "unread" lists the keys it refused to
    read (LLVM 14 stops on an export table whose only slot is empty, as in
    Wine's vga.dll), which are then left out."""
    options = ["--file-headers", "--sections", "--coff-imports", "--coff-basereloc", "--coff-debug-directory",
               "--coff-resources"]
    output = read(path, options)
    unread = []
    try:
        output += read(path, ["--coff-exports"])
    except subprocess.CalledProcessError as error:
        unread.append("exports: " + error.stderr.strip())
    root = parse(output.splitlines())
    header, optional = root.one("ImageFileHeader"), root.one("ImageOptionalHeader")
    magic = number(optional.get("Magic"))
    image_base = number(optional.get("ImageBase"))
    pairs = [number(child.value) for child in optional.one("DataDirectory").children]
    result = {
        "pe32plus": magic == 0x20B, "machine": number(header.get("Machine")),
        "number_of_sections": number(header.get("SectionCount")),
        "time_date_stamp": number(header.get("TimeDateStamp")),
        "characteristics": number(header.get("Characteristics")), "magic": magic,
        "address_of_entry_point": number(optional.get("AddressOfEntryPoint")), "image_base": image_base,
        "section_alignment": number(optional.get("SectionAlignment")),
        "file_alignment": number(optional.get("FileAlignment")),
        "size_of_image": number(optional.get("SizeOfImage")), "size_of_headers": number(optional.get("SizeOfHeaders")),
        "subsystem": number(optional.get("Subsystem")),
        "dll_characteristics": number(optional.get("Characteristics")),
        "number_of_rva_and_sizes": number(optional.get("NumberOfRvaAndSize")),
        "directories": [{"index": i // 2, "rva": pairs[i], "size": pairs[i + 1]} for i in range(0, len(pairs) - 1, 2)],
    }
    result["sections"] = [
        {"name": section.get("Name").rsplit(" (", 1)[0], "virtual_address": number(section.get("VirtualAddress")),
         "virtual_size": number(section.get("VirtualSize")),
         "pointer_to_raw_data": number(section.get("PointerToRawData")),
         "size_of_raw_data": number(section.get("RawDataSize")),
         "characteristics": number(section.get("Characteristics"))}
        for section in root.one("Sections").all("Section")]
    result["imports"] = [
        {"dll": entry.get("Name"), "original_first_thunk": number(entry.get("ImportLookupTableRVA")),
         "first_thunk": number(entry.get("ImportAddressTableRVA")),
         "functions": [symbol(s.value) for s in entry.all("Symbol")]}
        for entry in root.all("Import")]
    delay = []
    for entry in root.all("DelayImport"):
        bias = 0 if number(entry.get("Attributes")) & 1 else image_base
        table, names = number(entry.get("ImportAddressTable")), number(entry.get("ImportNameTable"))
        delay.append({"dll": entry.get("Name"), "original_first_thunk": names - bias if names else 0,
                      "first_thunk": table - bias if table else 0,
                      "functions": [symbol(item.get("Symbol")) for item in entry.all("Import")]})
    result["delay_imports"] = delay
    exports = sorted(({"ordinal": number(e.get("Ordinal")), "rva": number(e.get("RVA")),
                       "names": [e.get("Name")] if e.get("Name") else []}
                      for e in root.all("Export")), key=lambda e: e["ordinal"])
    # llvm-readobj lists every slot, also those whose RVA is 0.
    result["exports"] = {"entries": [e for e in exports if e["rva"]]} if exports else None
    by_type = {}
    relocations = root.one("BaseReloc")
    for entry in relocations.all("Entry") if relocations else []:
        kind = str(RELOCATION_TYPES[entry.get("Type")])
        by_type[kind] = by_type.get(kind, 0) + 1
    result["relocations"] = {"by_type": by_type}
    debug = []
    table = root.one("DebugDirectory")
    for entry in table.all("DebugEntry") if table else []:
        fact = {"type": number(entry.get("Type")), "size_of_data": number(entry.get("SizeOfData")),
                "pointer_to_raw_data": number(entry.get("PointerToRawData")),
                "codeview_path": None, "guid": None, "age": None}
        info = entry.one("PDBInfo")
        if info is not None:
            fact["guid"] = guid_text(info.get("PDBGUID")) if info.get("PDBGUID") else None
            fact["age"] = number(info.get("PDBAge"))
            fact["codeview_path"] = info.get("PDBFileName")
        debug.append(fact)
    result["debug"] = debug
    leaves = []

    def walk(node, path, level):
        for child in node.children:
            if child.key in ("Type", "Name", "Language"):
                walk(child, path + [resource_id(child.value)], level + 1)
            elif child.key == "Data":
                here = path + [None] * (3 - len(path))
                leaves.append({"type": here[0], "name": here[1], "language": here[2],
                               "data_rva": number(child.get("DataRVA")), "size": number(child.get("DataSize"))})

    tree = root.one("Resources")
    if tree is not None:
        walk(tree, [], 0)
    result["resources"] = leaves
    for entry in unread:
        del result[entry.split(":")[0]]
    result["unread"] = unread
    return result


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: llvm_facts.py PE_FILE")
    json.dump(facts(sys.argv[1]), sys.stdout, indent=1, sort_keys=True)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
