#!/usr/bin/python3
"""pe_walk --picture FILE OUT.svg on the six samples, real.exe, a few real
files and a file of 65,535 sections.

    walk_picture_test.py PE_WALK SAMPLE_DIR WORK_DIR
    walk_picture_test.py PE_WALK SAMPLE_DIR WORK_DIR --wine PE_WALK_EXE

- the SVG parses (xml.etree) and stays within the bounds of walk/picture.h
  (sections drawn, ranges drawn, bytes);
- every box says in its visible text the offset or RVA and size of its data
  attributes, and those are pefile's: each section's raw data at
  PointerToRawData as the loader rounds it, each section in memory at its
  VirtualAddress with its VirtualSize, the zero fill after SizeOfRawData,
  each data directory entry at its field's offset;
- each present data directory entry has its line, from its own box to a box
  that holds its target (an RVA in memory, the certificate table's offset in
  the file), the line's ends on those boxes' edges, its label naming the
  field's offset and the target as pefile reads them;
- hostile: 65,535 sections give a bounded picture that says what it left out;
  names with XML's special characters are escaped;
- Debian's Chromium renders sample.exe's picture (file:// only, no network)
  into a PNG of many colours;
- with --wine, pe_walk.exe under Wine writes the same SVG bytes as the
  native front (a file of its own, with LF line ends), and says so in the
  same line, ended by CRLF on its redirected standard output and error.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ET

import pefile

import walk_hostile_test

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "harness"))
from wine_paths import wine_path  # noqa: E402
from crlf_lines import lf_of_crlf  # noqa: E402

SAMPLES = ("sample.exe", "sample.dll", "sample64.exe", "sample64.dll", "sample2.exe", "sample2.dll", "real.exe")
WINE32 = "/usr/lib/i386-linux-gnu/wine/i386-windows/"
WINE64 = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/"
# Real files with what they add: long section names and COFF tables, 15
# sections, PE32+ with an exception directory, a certificate table, a CLR header.
REAL = (WINE32 + "kernel32.dll", WINE32 + "notepad.exe", WINE64 + "notepad.exe",
        "/usr/lib/shim/fbx64.efi.signed", "/usr/lib/mono/4.5/mscorlib.dll")
PE_WALK = SAMPLE_DIR = WORK = WINE_EXE = None
SVG = "{http://www.w3.org/2000/svg}"
HERE = os.path.dirname(os.path.abspath(__file__))
# The picture's bounds, from their one home.
with open(os.path.join(HERE, "..", "picture.h"), encoding="utf-8") as _f:
    _header = _f.read()
MAX_SECTIONS = int(re.search(r"kPictureSections = (\d+);", _header).group(1))
MAX_RANGES = int(re.search(r"kPictureRanges = (\d+);", _header).group(1))
MAX_SECTION_RANGES = int(re.search(r"kPictureSectionRanges = (\d+);", _header).group(1))
# Bytes of one picture: the boxes of MAX_SECTIONS sections and MAX_RANGES
# ranges in both columns, with the headers' rows and 16 pointers, at about
# 1 KiB a box (the samples' are about 0.8 KiB).
MAX_BYTES = 1024 * 2 * (MAX_SECTIONS + MAX_RANGES + 48) + 64 * 1024
# A walk of the 65,535-section file took 0.2 s; a hang guard.
TIMEOUT = 60


def picture(path, name):
    out = os.path.join(WORK, name + ".svg")
    if os.path.exists(out):
        os.remove(out)
    run = subprocess.run([PE_WALK, "--utf8", "--picture", path, out], capture_output=True, timeout=TIMEOUT)
    assert run.returncode == 0, run.stderr.decode("utf-8", "replace")
    assert run.stdout.decode("utf-8") == "圖已寫到 %s\n" % out, run.stdout
    with open(out, "rb") as f:
        data = f.read()
    return out, data, ET.fromstring(data)


def texts(g, cls):
    return [t.text for t in g.iter(SVG + "text") if t.get("class") == cls]


def boxes(root):
    found = {}
    for g in root.iter(SVG + "g"):
        if "box" not in g.get("class", "").split():
            continue
        rect = g.find(SVG + "rect")
        memory = "memory" in g.get("class").split()
        where = int(g.get("data-rva" if memory else "data-offset"), 16)
        found[g.get("id")] = {
            "memory": memory, "where": where, "size": int(g.get("data-size"), 16), "kind": g.get("data-kind"),
            "depth": int(g.get("data-depth")), "directory": g.get("data-directory"),
            "x": int(rect.get("x")), "y": int(rect.get("y")), "w": int(rect.get("width")), "h": int(rect.get("height")),
            "where_text": texts(g, "where"), "size_text": texts(g, "size"), "label": texts(g, "label"),
        }
    return found


def extent(s):
    return s.Misc_VirtualSize or s.SizeOfRawData


def present_directories(pe):
    count = min(pe.OPTIONAL_HEADER.NumberOfRvaAndSizes, 16, len(pe.OPTIONAL_HEADER.DATA_DIRECTORY))
    return [i for i in range(count) if pe.OPTIONAL_HEADER.DATA_DIRECTORY[i].VirtualAddress]


def holds(box, where):
    return box["where"] <= where < box["where"] + max(box["size"], 1)


class Picture(unittest.TestCase):
    def check(self, path, name):
        out, data, root = picture(path, name)
        pe = pefile.PE(path, fast_load=True)
        size = len(pe.__data__)
        self.assertLessEqual(len(data), MAX_BYTES)
        self.assertEqual(next(root.iter(SVG + "text")).text, os.path.basename(path) + " 的配置：檔案（左）與載入後的記憶體（右）")
        found = boxes(root)
        # Every box's visible offset or RVA and size are its data's.
        for b in found.values():
            self.assertEqual(b["where_text"], ["0x%04X" % b["where"]], b)
            self.assertEqual(b["size_text"], ["大小 0x%X" % b["size"]], b)
        in_file = [b for b in found.values() if b["kind"] == "section" and not b["memory"]]
        in_memory = [b for b in found.values() if b["kind"] == "section" and b["memory"]]
        self.assertLessEqual(len(in_memory), MAX_SECTIONS)
        ranges = [b for b in found.values() if b["kind"] == "range" and not b["memory"]]
        self.assertLessEqual(len(ranges), MAX_RANGES)
        sections = pe.sections[:MAX_SECTIONS]
        expected_file = sorted((s.get_PointerToRawData_adj(), min(s.SizeOfRawData, size - s.get_PointerToRawData_adj()))
                               for s in sections if s.SizeOfRawData and s.get_PointerToRawData_adj() < size)
        self.assertEqual(sorted((b["where"], b["size"]) for b in in_file), expected_file, name)
        self.assertEqual(sorted((b["where"], b["size"]) for b in in_memory),
                         sorted((s.VirtualAddress, extent(s)) for s in sections), name)
        # The zero fill: from SizeOfRawData to VirtualSize, in memory only.
        zeros = sorted((b["where"], b["size"]) for b in found.values()
                       if b["memory"] and b["label"] and b["label"][0].startswith("補 0"))
        self.assertEqual(zeros, sorted((s.VirtualAddress + s.SizeOfRawData, extent(s) - s.SizeOfRawData)
                                       for s in sections if s.SizeOfRawData and extent(s) > s.SizeOfRawData
                                       and s.get_PointerToRawData_adj() < size), name)
        # The byte map's rows inside their section's raw data, a bounded
        # number in each.
        for r in ranges:
            if r["depth"] == 1 and r["where"] >= pe.OPTIONAL_HEADER.SizeOfHeaders:
                self.assertTrue(any(holds(s, r["where"]) and r["where"] + r["size"] <= s["where"] + s["size"]
                                    for s in in_file), r)
        for s in in_file:
            inside = [r for r in ranges if s["x"] < r["x"] and s["y"] < r["y"] < s["y"] + s["h"]]
            self.assertLessEqual(len(inside), MAX_SECTION_RANGES, name)
            self.assertTrue(all(holds(s, r["where"]) for r in inside), name)
        # What is left out, said: the byte map's ranges drawn and those the
        # line under the title counts are all of --map's.
        if len(pe.sections) <= MAX_SECTIONS:
            walked = subprocess.run([PE_WALK, "--utf8", "--map", "--all", path], capture_output=True, timeout=TIMEOUT)
            rows = len(walked.stdout.decode("utf-8").splitlines()) - 2
            drawn = len([b for b in found.values() if not b["memory"] and b["kind"] in ("range", "part", "section")])
            left_out = texts(root, "left-out")
            cut = sum(int(n) for n in re.findall(r"其餘 (\d+) 段", left_out[0])) if left_out else 0
            self.assertEqual(drawn + cut, rows, (name, left_out))
        # The data directory entries' boxes at their fields.
        present = present_directories(pe)
        entries = {}
        for b in found.values():
            if b["directory"] is not None:
                i = int(b["directory"])
                field = pe.OPTIONAL_HEADER.DATA_DIRECTORY[i].get_field_absolute_offset("VirtualAddress")
                self.assertEqual(b["where"], field, b)
                self.assertIn("= 0x%X" % pe.OPTIONAL_HEADER.DATA_DIRECTORY[i].VirtualAddress, b["label"][0])
                if b["memory"] != (i != 4):
                    continue
                entries[i] = b
        self.assertEqual(sorted(entries), present, name)
        # The lines: from the entry's box to the box of its table.
        lines = {}
        for g in root.iter(SVG + "g"):
            if g.get("class") != "pointer":
                continue
            i = int(g.get("data-directory"))
            d = pe.OPTIONAL_HEADER.DATA_DIRECTORY[i]
            field = d.get_field_absolute_offset("VirtualAddress")
            self.assertEqual(int(g.get("data-field"), 16), field)
            self.assertEqual(int(g.get("data-target"), 16), d.VirtualAddress)
            source, target = found[g.get("data-from")], found[g.get("data-to")]
            self.assertIs(source, entries[i])
            self.assertEqual(target["memory"], i != 4)
            self.assertIsNone(target["directory"])
            self.assertTrue(holds(target, d.VirtualAddress), (name, i, target))
            path = g.find(SVG + "path").get("d")
            m = re.fullmatch(r"M(\d+),(\d+) H(\d+) V(\d+) H(\d+)", path)
            self.assertTrue(m, path)
            xs, ys, _, yt, xt = map(int, m.groups())
            edge = (lambda b: b["x"] + b["w"]) if target["memory"] else (lambda b: b["x"])
            self.assertEqual(xs, edge(source))
            self.assertTrue(source["y"] <= ys <= source["y"] + source["h"])
            self.assertEqual(xt, edge(target))
            self.assertTrue(target["y"] <= yt <= target["y"] + target["h"], (name, i, yt, target))
            label = "".join(texts(g, "pointer-label"))
            self.assertIn("DataDirectory[%d]" % i, label)
            self.assertIn("（0x%04X）" % field, label)
            if i != 4:
                claimed = re.search(r"→ 0x([0-9A-F]+)（偏移 0x([0-9A-F]+)）", label)
                if claimed:
                    self.assertEqual(int(claimed.group(1), 16), d.VirtualAddress)
                    self.assertEqual(int(claimed.group(2), 16), pe.get_offset_from_rva(d.VirtualAddress), label)
            lines[i] = label
        # Each entry drawn has its line, or its legend row says it could not be.
        legend = texts(root, "legend-pointer")
        self.assertEqual(len(legend), len(present))
        for i, row in zip(present, legend):
            field = pe.OPTIONAL_HEADER.DATA_DIRECTORY[i].get_field_absolute_offset("VirtualAddress")
            self.assertTrue(row.startswith("DataDirectory[%d] " % i), row)
            self.assertIn("欄位在偏移 0x%04X" % field, row)
            self.assertEqual(i in lines, "沒有畫出" not in row, row)
        if 1 in lines:
            pe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"]])
            dlls = "：%d 個 DLL" % len(getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))
            self.assertIn(dlls, legend[present.index(1)])
            self.assertIn(dlls, lines[1])

    def test_samples(self):
        for name in SAMPLES:
            with self.subTest(name):
                self.check(os.path.join(SAMPLE_DIR, name), name)

    def test_real_files(self):
        for path in REAL:
            with self.subTest(path):
                self.assertTrue(os.path.exists(path), path + " is missing: scripts/setup.sh installs it")
                self.check(path, os.path.basename(os.path.dirname(path)) + "-" + os.path.basename(path))

    def test_zero_fill(self):
        # .data's VirtualSize (section 2's, at 0x1D0) past its SizeOfRawData
        # of 0x200: raw part and zero fill, as no sample has them.
        path = os.path.join(WORK, "zero-fill.exe")
        with open(path, "wb") as f:
            f.write(walk_hostile_test.changed("sample.exe", (0x1D0, "I", 0x900)))
        self.check(path, "zero-fill")

    def test_many_sections(self):
        path = os.path.join(WORK, "many-sections.exe")
        with open(path, "wb") as f:
            f.write(walk_hostile_test.many_sections())
        out, data, root = picture(path, "many-sections")
        self.assertLessEqual(len(data), MAX_BYTES)
        found = boxes(root)
        self.assertLessEqual(len([b for b in found.values() if b["kind"] == "section" and b["memory"]]), MAX_SECTIONS)
        left_out = texts(root, "left-out")
        self.assertEqual(len(left_out), 1)
        self.assertIn("區段只畫出前 %d 個，其餘 %d 個沒有畫出" % (MAX_SECTIONS, 0xFFFF - MAX_SECTIONS), left_out[0])

    def test_escaped(self):
        # A section named <&"'>: XML's special characters in the labels.
        data = walk_hostile_test.changed("sample.exe")
        data[0x178:0x180] = b"<&\"'>\x01\xff\0"
        path = os.path.join(WORK, "<&'\x01>.exe")
        with open(path, "wb") as f:
            f.write(data)
        out, svg, root = picture(path, "escaped")
        labels = [t.text or "" for t in root.iter(SVG + "text")]
        self.assertEqual(labels[0], "<&'\\x01>.exe 的配置：檔案（左）與載入後的記憶體（右）")
        self.assertTrue(any("區段「<&\"'>\\x01\\xFF」" in t for t in labels), labels[:40])
        svg.decode("utf-8")

    def test_errors(self):
        sample = os.path.join(SAMPLE_DIR, "sample.exe")
        not_pe = os.path.join(WORK, "not-pe.bin")
        with open(not_pe, "wb") as f:
            f.write(b"MZ" + bytes(10))
        cases = [  # arguments, exit code, start of standard error
            ([sample], 2, "錯誤：--picture 的檔案之後要寫出圖的路徑"),
            ([sample, os.path.join(WORK, "no-such-folder", "x.svg")], 2, "錯誤：寫不出 "),
            ([not_pe, os.path.join(WORK, "not-pe.svg")], 1, "不是可以走讀的 PE 檔案："),
            (["--map", sample, os.path.join(WORK, "x.svg")], 2, "錯誤：--picture 不能與"),
        ]
        for args, code, line in cases:
            with self.subTest(args):
                run = subprocess.run([PE_WALK, "--utf8", "--picture"] + args, capture_output=True, timeout=TIMEOUT)
                self.assertEqual(run.returncode, code, run.stderr)
                self.assertTrue(run.stderr.decode("utf-8").startswith(line), run.stderr.decode("utf-8"))
                self.assertEqual(run.stdout, b"")
        self.assertFalse(os.path.exists(os.path.join(WORK, "not-pe.svg")))

    def test_screenshot(self):
        chromium = shutil.which("chromium")
        self.assertIsNotNone(chromium, "Debian's chromium is missing: scripts/setup.sh installs it")
        out, data, root = picture(os.path.join(SAMPLE_DIR, "sample.exe"), "screenshot-sample.exe")
        png = os.path.join(WORK, "sample.exe-picture.png")
        if os.path.exists(png):
            os.remove(png)
        profile = os.path.join(WORK, "chromium-profile")
        run = subprocess.run(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-extensions",
             "--user-data-dir=" + profile, "--proxy-server=127.0.0.1:9", "--hide-scrollbars",
             "--window-size=%s,%s" % (root.get("width"), root.get("height")), "--screenshot=" + png,
             "file://" + out],
            capture_output=True, timeout=120, env=dict(os.environ, HOME=WORK))
        self.assertTrue(os.path.exists(png), run.stderr.decode("utf-8", "replace")[-2000:])
        with open(png, "rb") as f:
            head = f.read(24)
        self.assertEqual(head[:8], b"\x89PNG\r\n\x1a\n")
        self.assertEqual(struct.unpack(">II", head[16:24]), (int(root.get("width")), int(root.get("height"))))
        colours = subprocess.run(["identify", "-format", "%k", png], capture_output=True, timeout=60, check=True)
        # Boxes of many shades, sixteen pointer colours, anti-aliased text: a
        # blank or half-drawn page has a handful.
        self.assertGreater(int(colours.stdout), 500)


class WineFront(unittest.TestCase):
    """pe_walk.exe under Wine: the same SVG bytes as the native front, the
    same line (in Big5 when redirected), an OUT that cannot be written."""

    def test_same_picture(self):
        for path in (os.path.join(SAMPLE_DIR, "sample.exe"), os.path.join(SAMPLE_DIR, "sample64.dll"), REAL[0]):
            with self.subTest(path):
                native, _, _ = picture(path, "native-" + os.path.basename(path))
                out = os.path.join(WORK, "wine-" + os.path.basename(path) + ".svg")
                if os.path.exists(out):
                    os.remove(out)
                run = subprocess.run(["wine", WINE_EXE, "--picture", wine_path(path), wine_path(out)],
                                     stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
                self.assertEqual(run.returncode, 0, run.stderr[-500:])
                self.assertEqual(lf_of_crlf(run.stdout).decode("big5"), "圖已寫到 %s\n" % wine_path(out))
                with open(native, "rb") as a, open(out, "rb") as b:
                    self.assertEqual(a.read(), b.read())

    def test_unwritable(self):
        out = wine_path(os.path.join(WORK, "no-such-folder", "x.svg"))
        run = subprocess.run(["wine", WINE_EXE, "--utf8", "--picture", wine_path(os.path.join(SAMPLE_DIR, "sample.exe")), out],
                             stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT)
        self.assertEqual(run.returncode, 2)
        err = lf_of_crlf(run.stderr, "pe_walk.exe's standard error").decode("utf-8")
        self.assertTrue(err.startswith("錯誤：寫不出 %s（" % out), err)
        self.assertTrue(err.endswith("）\n"), err)
        self.assertEqual(run.stdout, b"")


if __name__ == "__main__":
    # walk_picture_test.py PE_WALK SAMPLE_DIR WORK_DIR [--wine PE_WALK_EXE]
    PE_WALK, SAMPLE_DIR, WORK = sys.argv[1:4]
    WINE_EXE = sys.argv[5] if sys.argv[4:5] == ["--wine"] else None
    walk_hostile_test.SAMPLE_DIR = SAMPLE_DIR
    os.makedirs(WORK, exist_ok=True)
    del sys.argv[1:6 if WINE_EXE else 4]
    unittest.main(defaultTest="WineFront" if WINE_EXE else "Picture")
