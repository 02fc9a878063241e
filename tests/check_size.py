"""The viewer executable stays within its size: at most 4,096 bytes, with
ASLR and DEP (DllCharacteristics 0x140) and its relocations kept. The one
home of that goal: the benchmark's report judges the size by it too."""
import sys

import pefile

LIMIT = 4096
DLL_CHARACTERISTICS = 0x0140  # DYNAMIC_BASE | NX_COMPAT


def relocation_entries(pe):
    """Entries of the base relocation directory, or None without one."""
    relocs = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    if relocs.VirtualAddress == 0 or relocs.Size == 0:
        return None
    pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]])
    return sum(len(block.entries) for block in getattr(pe, "DIRECTORY_ENTRY_BASERELOC", []))


def failures_of(size, pe):
    """What keeps an image of SIZE bytes, parsed as PE, from the goal."""
    failures = []
    if size > LIMIT:
        failures.append("the exe is %d bytes, %d bytes over the limit of %d" % (size, size - LIMIT, LIMIT))
    if pe.OPTIONAL_HEADER.DllCharacteristics != DLL_CHARACTERISTICS:
        failures.append("DllCharacteristics %#06x, expected %#06x" % (pe.OPTIONAL_HEADER.DllCharacteristics,
                                                                      DLL_CHARACTERISTICS))
    if pe.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_RELOCS_STRIPPED"]:
        failures.append("relocations stripped (IMAGE_FILE_RELOCS_STRIPPED set)")
    entries = relocation_entries(pe)
    if entries is None:
        failures.append("no base relocation directory")
    elif entries == 0:
        failures.append("the base relocation directory holds no entries")
    return failures


def main(exe):
    data = open(exe, "rb").read()
    pe = pefile.PE(data=data)
    size = len(data)
    print("%s: %d bytes (limit %d), DllCharacteristics %#06x" % (exe, size, LIMIT, pe.OPTIONAL_HEADER.DllCharacteristics))
    entries = relocation_entries(pe)
    if entries is not None:
        relocs = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
        print("base relocations: %d entries in %d bytes" % (entries, relocs.Size))
    failures = failures_of(size, pe)
    for f in failures:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
