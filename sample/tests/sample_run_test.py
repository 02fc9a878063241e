#!/usr/bin/python3
"""The x64 twin and the directories sample under the real loader of Wine.

    sample_run_test.py sample64 SAMPLE_DIR LOAD64_EXE   (in a win64 prefix)
    sample_run_test.py sample2 SAMPLE_DIR               (in the 32-bit prefix)

Each program runs in a scratch folder with its DLLs beside it and must exit
with 0; then copies with one byte changed, found through the files' own
tables (read by Debian's pefile), must exit with the number of the check
that the change breaks. For sample64.dll, load64.exe loads it at its free
preferred base and again with that base taken, and writes both images:
every DIR64 address must hold its value in the file + base - ImageBase.
"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest

import pefile

MODE = SAMPLE_DIR = LOAD64 = None


def read(name):
    with open(os.path.join(SAMPLE_DIR, name), "rb") as f:
        return f.read()


# Wine's own words on a run: its errors and the DLLs it loads, kept with the
# run's folder when a check fails.
WINE_LOG = "wine.log"
WINE_LOG_CHANNELS = "-all,err+all,+loaddll"


def run(folder, exe, stdout=subprocess.DEVNULL):
    # Wine gives the program's exit code as its own. A hang guard: a run
    # takes about 0.3 s on two loaded cores.
    with open(os.path.join(folder, WINE_LOG), "ab") as log:
        return subprocess.run(["wine", exe], cwd=folder, stdin=subprocess.DEVNULL, stdout=stdout, stderr=log,
                              env=dict(os.environ, WINEDEBUG=WINE_LOG_CHANNELS), timeout=60)


def export_offset(pe, name, ordinal=None):
    for s in pe.DIRECTORY_ENTRY_EXPORT.symbols:
        if (name is not None and s.name == name.encode()) or (name is None and s.ordinal == ordinal):
            return pe.get_offset_from_rva(s.address)
    raise AssertionError("no export %s" % (name or ordinal))


# sample2.exe: where each check's data lies, through the directory that holds it.
def tls_callback(pe):
    callbacks = pe.DIRECTORY_ENTRY_TLS.struct.AddressOfCallBacks - pe.OPTIONAL_HEADER.ImageBase
    return pe.get_offset_from_rva(pe.get_dword_at_rva(callbacks) - pe.OPTIONAL_HEADER.ImageBase)


def delay_name(pe):
    imp = pe.DIRECTORY_ENTRY_DELAY_IMPORT[0].imports[0]
    return pe.get_offset_from_rva(imp.hint_name_table_rva) + 2


def helper_slot_write(pe):
    text = pe.sections[0]
    code = text.get_data()
    at = code.index(b"\x89\x01\xC2\x04\x00")     # mov [ecx], eax; ret 4: the slot written
    assert code.count(b"\x89\x01\xC2\x04\x00") == 1
    return text.PointerToRawData + at


def string_1(pe):
    types = [t for t in pe.DIRECTORY_ENTRY_RESOURCE.entries if t.id == pefile.RESOURCE_TYPE["RT_STRING"]]
    data = types[0].directory.entries[0].directory.entries[0].data.struct
    return pe.get_offset_from_rva(data.OffsetToData) + 2 + 2    # past string 0's count and 1's


def codeview(pe):
    return pe.DIRECTORY_ENTRY_DEBUG[0].struct.PointerToRawData


CHANGES = {
    # what, file, where (file offset from the parsed file) + distance, byte before, after, exit code
    "sample64": [
        ("GetAnswer returns 43", "sample64.dll", lambda pe: export_offset(pe, "GetAnswer") + 1, 0x2A, 0x2B, 1),
        ("AddNumbers adds rcx to itself", "sample64.dll", lambda pe: export_offset(pe, "AddNumbers") + 2, 0x11, 0x09, 2),
        ("ordinal 7 reads the zeros after the kept sum", "sample64.dll",
         lambda pe: export_offset(pe, None, 7) + 1, 0x00, 0x04, 3),
        ("GetGreeting reads the zeros after its pointer", "sample64.dll",
         lambda pe: export_offset(pe, "GetGreeting") + 2, 0x00, 0x08, 4),
        ("StringLength forwarded to lstrlenW", "sample64.dll",
         lambda pe: pe.get_offset_from_rva(pe.DIRECTORY_ENTRY_EXPORT.symbols[3].address) + 16, ord("A"), ord("W"), 5),
    ],
    "sample2": [
        ("the TLS callback waits for reason 2", "sample2.exe", lambda pe: tls_callback(pe) + 4, 0x01, 0x02, 1),
        ("the delay-load INT names GetAnswes", "sample2.exe", lambda pe: delay_name(pe) + 8, ord("r"), ord("s"), 2),
        ("the helper writes the slot's own address into it", "sample2.exe",
         lambda pe: helper_slot_write(pe) + 1, 0x01, 0x09, 3),
        ("string 1 says QE resources", "sample2.exe", string_1, ord("P"), ord("Q"), 4),
        ("the CodeView record starts RSDT", "sample2.exe", lambda pe: codeview(pe) + 3, ord("S"), ord("T"), 5),
        ("BoundValue returns its pointer", "sample2.dll",
         lambda pe: export_offset(pe, "BoundValue") + 12, 0x00, 0xC0, 6),
    ],
}
FILES = {"sample64": ["sample64.exe", "sample64.dll"], "sample2": ["sample2.exe", "sample2.dll", "sample.dll"]}


class Files(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix=MODE + "-run-")

    def tearDown(self):
        result = self._outcome.result
        if any(getattr(t, "test_case", t) is self for t, _ in result.failures + result.errors):
            print("\nkept for a look: %s (the changed copies, and %s in each run's folder)" % (self.work, WINE_LOG))
        else:
            shutil.rmtree(self.work)

    def folder(self, changed=None):
        """A scratch folder with the program and its DLLs, one of them changed."""
        folder = tempfile.mkdtemp(dir=self.work)
        for name in FILES[MODE]:
            data = changed[1] if changed and changed[0] == name else read(name)
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        return folder


class Run(Files):
    def test_exits_zero_as_built(self):
        self.assertEqual(0, run(self.folder(), FILES[MODE][0]).returncode)

    def test_each_changed_byte_fails_its_check(self):
        for what, name, where, before, after, code in CHANGES[MODE]:
            with self.subTest(change=what, file=name):
                data = bytearray(read(name))
                at = where(pefile.PE(data=bytes(data)))
                self.assertEqual(before, data[at], "%s: byte at file offset 0x%X" % (name, at))
                data[at] = after
                got = run(self.folder((name, bytes(data))), FILES[MODE][0]).returncode
                self.assertEqual(code, got, "%s with the byte at file offset 0x%X changed to %02X" % (name, at, after))


class Relocation(Files):
    """sample64 only: the loader test program is x64."""

    def test_moved_dll_has_every_dir64_address_fixed(self):
        folder = self.folder()
        shutil.copy(LOAD64, folder)
        result = run(folder, os.path.basename(LOAD64), stdout=subprocess.PIPE)
        self.assertEqual(0, result.returncode, "load64.exe failed at step %d" % result.returncode)
        pe = pefile.PE(data=read("sample64.dll"))
        size, image_base = pe.OPTIONAL_HEADER.SizeOfImage, pe.OPTIONAL_HEADER.ImageBase
        out = result.stdout
        self.assertEqual(2 * (8 + size), len(out))
        free, moved = out[:8 + size], out[8 + size:]
        free_base, moved_base = struct.unpack("<Q", free[:8])[0], struct.unpack("<Q", moved[:8])[0]
        self.assertEqual(image_base, free_base, "free load at 0x%X" % free_base)
        self.assertTrue(moved_base + size <= image_base or moved_base >= image_base + size,
                        "moved load at 0x%X" % moved_base)
        sites = [e.rva for b in pe.DIRECTORY_ENTRY_BASERELOC for e in b.entries
                 if e.type == pefile.RELOCATION_TYPE["IMAGE_REL_BASED_DIR64"]]
        self.assertEqual(4, len(sites))
        for image, base in ((free[8:], free_base), (moved[8:], moved_base)):
            for rva in sites:
                with self.subTest(base=hex(base), rva=hex(rva)):
                    in_memory = struct.unpack("<Q", image[rva:rva + 8])[0]
                    self.assertEqual(pe.get_qword_at_rva(rva) + base - image_base, in_memory,
                                     "8-byte address at RVA 0x%X" % rva)
        # The .data pointer, followed in the moved image, leads to "Hello".
        data = next(s for s in pe.sections if s.Name.startswith(b".data"))
        pointer = struct.unpack("<Q", moved[8 + data.VirtualAddress:16 + data.VirtualAddress])[0]
        self.assertEqual(b"Hello\0", moved[8 + pointer - moved_base:8 + pointer - moved_base + 6])


if __name__ == "__main__":
    if len(sys.argv) < 3 or sys.argv[1] not in CHANGES:
        sys.exit("usage: sample_run_test.py sample64|sample2 SAMPLE_DIR [LOAD64_EXE]")
    MODE, SAMPLE_DIR = sys.argv[1], sys.argv[2]
    LOAD64 = sys.argv[3] if len(sys.argv) > 3 else None
    prefix = os.environ.get("WINEPREFIX", "")
    if not os.path.exists(os.path.join(prefix, "system.reg")):
        # Wine would make one on the spot, with prompts a test cannot answer.
        sys.exit("no Wine prefix at %r: the test fixture wine_environment makes it" % prefix)
    cases = [Run] + ([Relocation] if MODE == "sample64" else [])
    suite = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(c) for c in cases)
    # Both test prefixes have a server kept up by the fixture until the end:
    # one that a program started would end a few seconds after the last of
    # them, and a program started meanwhile could meet it ending.
    ok = unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful()
    sys.exit(0 if ok else 1)
