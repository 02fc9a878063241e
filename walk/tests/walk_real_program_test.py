#!/usr/bin/python3
"""What real programs add, walked: the Rich block, the load configuration
and the x64 exception table with its unwind data.

    walk_real_program_test.py PE_WALK CHECK_EXAMPLES SAMPLE_DIR WORK_DIR

- a Rich block written into a copy of sample.exe: the walk's key, entries
  and checksum equal pefile's RICH_HEADER and a recomputation here, the
  masked "DanS" is found where it was put; a changed byte of the DOS header
  makes the checksum "different";
- a load configuration in copies of sample.exe (PE32) and sample64.exe
  (PE32+): every field the walk shows equals pefile's, at pefile's offset;
  the fields past Size are said absent; the security cookie's VA, the SEH
  and CF tables' entries are the ones written;
- the exception tables of real x64 files: every RUNTIME_FUNCTION and its
  UNWIND_INFO (version, flags, prolog, codes with their offsets and
  operations, frame register and offset) equal pefile's
  DIRECTORY_ENTRY_EXCEPTION;
- the byte map names each UNWIND_INFO pefile finds as unwind data;
- every line of these walks holds for the notes' example checker.
"""
import os
import re
import struct
import subprocess
import sys
import unittest

import pefile

import crafted
import real_files

PE_WALK = CHECKER = SAMPLE_DIR = WORK = None
DUMP = re.compile(r"^ *0x([0-9A-F]+)  (?:[0-9A-F]{2} )+ *(\w+(?:\[\d+\])?) = (0x[0-9A-F]+)")
# x64 files whose exception tables pefile parses in a few seconds.
UNWIND_FILES = [p for p in real_files.paths()
                if os.path.basename(p) in ("notepad.exe", "zlib1.dll", "libgcc_s_seh-1.dll") and "x86_64" in p
                or p.endswith("libgcc_s_seh-1.dll")]
# pefile's IMAGE_LOAD_CONFIG_DIRECTORY lacks a comma after
# GuardRFVerifyStackPointerFunctionPointer: from there on its names are off.
PEFILE_LOAD_CONFIG_LAST = ("DynamicValueRelocTableSection", "DynamicValueRelocTableOffset")


def walk(path, *options):
    r = subprocess.run([PE_WALK, "--utf8", "--all", *options, path], capture_output=True, timeout=120)
    if r.returncode != 0:
        raise AssertionError("pe_walk exit %d: %s" % (r.returncode, r.stderr.decode("utf-8", "replace")))
    return r.stdout.decode("utf-8")


def write(name, data):
    path = os.path.join(WORK, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


def dumps(text):
    """(offset, name, value) of every dump line with one claim."""
    out = []
    for line in text.split("\n"):
        m = DUMP.match(line)
        if m:
            out.append((int(m.group(1), 16), m.group(2), int(m.group(3), 16)))
    return out


class Case(unittest.TestCase):
    def assert_checked(self, text, path):
        out = path + ".walk.txt"
        with open(out, "w", encoding="utf-8") as f:
            f.write(text)
        r = subprocess.run([sys.executable, "-B", CHECKER, "--walk", out, path], capture_output=True, text=True,
                           timeout=120)
        self.assertEqual(r.returncode, 0, r.stdout[-3000:] + r.stderr)

    def step(self, text, start):
        lines = text.split("\n")
        first = next(i for i, l in enumerate(lines) if l.startswith(start))
        end = next((i for i in range(first + 1, len(lines)) if lines[i].startswith("【筆記")), len(lines))
        return "\n".join(lines[first:end])


class Rich(Case):
    ENTRIES = [(0x00FF7809, 12), (0x01047A46, 1), (0x00010000, 0x95)]

    def test_rich_block(self):
        data, key = crafted.with_rich(SAMPLE_DIR, self.ENTRIES)
        path = write("rich.exe", data)
        pe = pefile.PE(path)
        rich = pe.RICH_HEADER
        self.assertIsNotNone(rich)
        text = walk(path)
        step = self.step(text, "【筆記 1】DOS 虛設程式")
        found = dumps(step)
        names = {n: (at, v) for at, n, v in found}
        # DanS, masked, where it was put; its XOR with the key.
        self.assertEqual(names["DanS"], (0x80, crafted.DANS ^ key))
        self.assertIn("XOR 金鑰得 0x536E6144", step)
        self.assertEqual(names["Key"][1], int.from_bytes(rich.key, "little"))
        plain = []
        for i in range(len(self.ENTRIES)):
            plain += [names["CompId[%d]" % i][1] ^ key, names["Count[%d]" % i][1] ^ key]
        self.assertEqual(plain, list(rich.values))
        for i, (comp_id, count) in enumerate(self.ENTRIES):
            self.assertIn("Rich 項 #%d：產品 ID 0x%X（%d），組建 %d" % (i, comp_id >> 16, comp_id >> 16, comp_id & 0xFFFF), step)
            self.assertIn("  用了 %d 次" % count, step)
        checksum = crafted.rich_checksum(data, 0x80, self.ENTRIES)
        self.assertEqual(checksum, key)
        self.assertIn("得 0x%X，與金鑰相同" % checksum, step)
        self.assertIn("Rich 區塊總計：3 項", step)
        self.assertNotIn("注意：", step)
        self.assert_checked(text, path)

    def test_checksum_different(self):
        data, key = crafted.with_rich(SAMPLE_DIR, self.ENTRIES)
        data[0x20] ^= 1  # e_res: covered by the checksum
        path = write("rich-changed.exe", data)
        step = self.step(walk(path), "【筆記 1】DOS 虛設程式")
        checksum = crafted.rich_checksum(data, 0x80, self.ENTRIES)
        self.assertNotEqual(checksum, key)
        self.assertIn("得 0x%X，與金鑰不同" % checksum, step)
        self.assertIn("注意：Rich 區塊的金鑰 0x%X 與重算的檢查碼 0x%X 不同" % (key, checksum), step)

    def test_dos_program_length(self):
        # sample.exe: e_cp 0 says nothing; the lengths of a table of e_cblp / e_cp.
        for cblp, cp, length in ((0x90, 3, 0x490), (0, 2, 0x400), (0x80, 1, None)):
            with self.subTest(cblp=cblp, cp=cp):
                data = crafted.read(SAMPLE_DIR, "sample.exe")
                data[2:6] = cblp.to_bytes(2, "little") + cp.to_bytes(2, "little")
                path = write("stub-%x-%d.exe" % (cblp, cp), data)
                step = self.step(walk(path), "【筆記 1】DOS 虛設程式")
                said = [l for l in step.split("\n") if l.startswith("e_cblp 與 e_cp")]
                if length is None:  # 0x80 = e_lfanew: the stub's own length
                    self.assertEqual(said, [])
                    continue
                self.assertEqual(len(said), 1)
                self.assertIn("(%d - 1) × 512 + %s = 0x%X" % (cp, "0x%X" % cblp if cblp else "512", length), said[0])


class LoadConfig(Case):
    def check_against_pefile(self, path, text, at):
        pe = pefile.PE(path)
        s = pe.DIRECTORY_ENTRY_LOAD_CONFIG.struct
        names = [k[0] for k in s.__keys__]
        expected = {}
        last = next((names.index(n) + 1 for n in PEFILE_LOAD_CONFIG_LAST if n in names), len(names))
        for n in names[:last]:
            expected[n] = (s.get_field_absolute_offset(n), getattr(s, n))
        shown = {n: (o, v) for o, n, v in dumps(self.step(text, "【筆記 3】DataDirectory[10]")) if n in expected}
        held = s.Size
        for n, (offset, value) in expected.items():
            if offset - at + 1 <= held and n in shown:
                self.assertEqual(shown[n], (offset, value), n)
        # Every field inside Size shown, none past it.
        inside = {n for n, (o, _) in expected.items() if o - at < held}
        self.assertTrue(inside <= set(shown) | {"Reserved1"} and inside - {"Reserved1"} <= set(shown),
                        sorted(inside - set(shown)))
        self.assertFalse({n for n in shown if expected[n][0] - at >= held}, "a field past Size shown")
        return pe

    def test_pe32_and_pe32_plus(self):
        for name, size in (("sample.exe", 0x5C), ("sample64.exe", 0x94), ("sample.exe", 0x40), ("sample64.exe", 0x70)):
            with self.subTest(name=name, size=size):
                data, at = crafted.with_load_config(SAMPLE_DIR, name, size, seh=(0x1000, 0x1010, 0x1020),
                                                    cf=(0x1000, 0x1040), guard_flags=0x10000500)
                path = write("lc-%x-%s" % (size, name), data)
                text = walk(path)
                step = self.step(text, "【筆記 3】DataDirectory[10]")
                pe = self.check_against_pefile(path, text, at)
                base = pe.OPTIONAL_HEADER.ImageBase
                self.assertIn("SecurityCookie = 0x%X：VA 減 ImageBase，0x%X - 0x%X = 0x3000（偏移 0x0800）" % (base + 0x3000, base + 0x3000, base),
                              step)
                wide = name == "sample64.exe"
                has_guard = size > (0x90 if wide else 0x58)
                if not wide and size >= 0x48:
                    for i, target in enumerate((0x1000, 0x1010, 0x1020)):
                        self.assertIn("SEHandlerTable[%d] = 0x%X：例外處理常式在 0x%X（偏移 0x%04X）" % (i, target, target, target - 0xC00), step)
                    self.assertIn("SEH 處理常式總計：3 個", step)
                if has_guard:
                    self.assertIn("IMAGE_GUARD_CF_FUNCTION_TABLE_PRESENT", step)
                    self.assertIn("每項是 4 位元組的 RVA 再加 1 位元組", step)
                    self.assertIn("GuardCFFunctionTable[1] = 0x1040", step)
                    self.assertIn("CF 函式表總計：2 項", step)
                    self.assertIn("Size（0x%X）之外的欄位，這個檔案沒有：CodeIntegrityFlags 到 GuardEHContinuationCount" % size, step)
                else:
                    self.assertNotIn("GuardFlags = ", step)
                    self.assertIn("Size（0x%X）之外的欄位，這個檔案沒有：" % size, step)
                self.assert_checked(text, path)
                # The map names the structure as far as Size goes, and the tables after it.
                lines = walk(path, "--map").rstrip("\n").split("\n")
                self.assertIn("  0x%04X 到 0x%04X（不含），0x%X 位元組：載入組態" % (at, at + size, size), "\n".join(lines))
                tables = [l for l in lines if "載入組態所指的表格" in l]
                self.assertEqual(len(tables), 1 if not wide and size >= 0x48 or has_guard else 0, tables)
                self.assertTrue(lines[-1].endswith("（100 %）"), lines[-1])

    def test_size_past_its_section(self):
        # Size 0x400 at 0x40 bytes before the end of .rdata's raw data.
        data = crafted.read(SAMPLE_DIR, "sample.exe")
        struct.pack_into("<I", data, crafted.RDATA_END - 0x40, 0x400)
        crafted.directory(data, "sample.exe", 10, crafted.RDATA_RVA + crafted.RDATA_END - crafted.RDATA_OFFSET - 0x40, 0x40)
        path = write("lc-past.exe", data)
        text = walk(path)
        step = self.step(text, "【筆記 3】DataDirectory[10]")
        self.assertIn("注意：載入組態的 Size 是 0x400，它的區段（或檔案）只放得下 0x40 位元組", step)
        self.assertIn("SecurityCookie = 0x0", step)  # at 0x3C, the last field inside
        self.assertNotIn("SEHandlerTable = ", step)
        self.assertIn("區段裡讀得到的 0x40 位元組之外的欄位，不讀：SEHandlerTable 到 GuardEHContinuationCount", step)
        self.assert_checked(text, path)


class Unwind(Case):
    def test_real_files(self):
        self.assertTrue(UNWIND_FILES)
        for path in UNWIND_FILES:
            with self.subTest(path=path):
                pe = pefile.PE(path)
                text = walk(path)
                blocks = text.split("\nRUNTIME_FUNCTION #")[1:]
                entries = pe.DIRECTORY_ENTRY_EXCEPTION
                self.assertEqual(len(blocks), len(entries))
                for i, (block, e) in enumerate(zip(blocks, entries)):
                    found = dumps(block.split("\n  鏈結的")[0])
                    names = {n: (o, v) for o, n, v in found}
                    for n in ("BeginAddress", "EndAddress", "UnwindData"):
                        self.assertEqual(names[n], (e.struct.get_field_absolute_offset(n), getattr(e.struct, n)), (i, n))
                    u = e.unwindinfo
                    if u is None:
                        continue
                    vf, frame = names["VersionAndFlags"][1], names["FrameRegisterAndOffset"][1]
                    self.assertEqual((vf & 7, vf >> 3), (u.Version, u.Flags), i)
                    self.assertEqual(names["SizeOfProlog"][1], u.SizeOfProlog, i)
                    self.assertEqual(names["CountOfCodes"][1], u.CountOfCodes, i)
                    self.assertEqual((frame & 15, frame >> 4), (u.FrameRegister, u.FrameOffset), i)
                    self.assertEqual(names["VersionAndFlags"][0], u.get_file_offset(), i)
                    codes = [(o, v) for o, n, v in found if n.startswith("UnwindCode[")]
                    # Each of pefile's codes starts at a slot the walk named by its operation.
                    ops = {o: v for o, v in codes}
                    heads = [l for l in block.split("\n") if "：序言偏移 " in l]
                    self.assertEqual(len(heads), len(u.UnwindCodes), i)
                    for c in u.UnwindCodes:
                        o = c.struct.get_file_offset()
                        self.assertIn(o, ops, (i, hex(o)))
                        self.assertEqual((ops[o] & 0xFF, (ops[o] >> 8) & 0xF), (c.struct.CodeOffset, c.struct.UnwindOp), (i, hex(o)))
                self.assertIn("RUNTIME_FUNCTION 總計：%d 項" % len(entries), text)
                self.assert_checked(text, path)
                # The map names the unwind data where pefile finds it.
                spans = [(int(a, 16), int(b, 16)) for a, b in re.findall(
                    r"^  0x([0-9A-F]+) 到 0x([0-9A-F]+)（不含），0x[0-9A-F]+ 位元組：展開資訊", walk(path, "--map"), re.M)]
                for e in entries:
                    if e.unwindinfo is not None:
                        o = e.unwindinfo.get_file_offset()
                        end = o + 4 + 2 * ((e.unwindinfo.CountOfCodes + 1) & ~1)
                        self.assertTrue(any(a <= o and end <= b for a, b in spans), hex(o))

    def test_arm64_counted(self):
        data = crafted.with_unwind(SAMPLE_DIR, lambda rva: bytes([1, 0, 0, 0]))
        struct.pack_into("<H", data, 0x84, 0xAA64)  # Machine
        text = walk(write("arm64.exe", data))
        self.assertTrue("ARM64 的例外處理表：每項 8 位元組" in text and "檔案裡有 1 項" in text)
        self.assertFalse("RUNTIME_FUNCTION #0" in text)

    def test_chain_loop_and_codes_cut(self):
        def loop(rva):
            return bytes([0x21, 0, 0, 0]) + (rva or 0).to_bytes(4, "little") * 0 + \
                (0x1000).to_bytes(4, "little") + (0x1010).to_bytes(4, "little") + (rva or 0).to_bytes(4, "little")

        def cut(rva):
            return bytes([0x01, 0, 0xFF, 0])

        cases = (("unwind-loop.exe", loop, "注意：RUNTIME_FUNCTION #0 的鏈結展開資訊又回到 0x21F0"),
                 ("unwind-cut.exe", cut, "注意：RUNTIME_FUNCTION #0 的 UNWIND_INFO（0x21FC）的展開碼或鏈結項超出它的區段"))
        for name, info, line in cases:
            with self.subTest(name=name):
                text = walk(write(name, crafted.with_unwind(SAMPLE_DIR, info)))
                self.assertTrue(line in text, line)
                self.assertTrue("RUNTIME_FUNCTION 總計：1 項" in text)


if __name__ == "__main__":
    PE_WALK, CHECKER, SAMPLE_DIR, WORK = sys.argv[1:5]
    os.makedirs(WORK, exist_ok=True)
    unittest.main(argv=sys.argv[:1], verbosity=2)
