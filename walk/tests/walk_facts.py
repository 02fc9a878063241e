#!/usr/bin/python3
"""The facts that a walk states, as the JSON of the facts' schema.

    walk_facts.py WALK_OUTPUT     (the text of `pe_walk --all --utf8 FILE`)

Reads only the walk's own lines (walk/wording.cpp has the wording of each
kind), never the PE file. Prints the JSON on standard output; exit code 1
when the text is no complete walk (an error line, or a table shortened
without --all).
"""
import json
import re
import sys

HEADING = re.compile(r"^【筆記 ([\d-]+)】(.*)$")
DUMP = re.compile(r"^(0x[0-9A-F]+)  ((?:[0-9A-F]{2} )*[0-9A-F]{2})(?: ……)?  (.*)$")
CLAIM = re.compile(r"^([A-Za-z_][\w\[\]]*) = (0x[0-9A-F]+|\d+)")
NAME = re.compile(r"名稱「([^」]*)」")
NUMBER = r"(0x[0-9A-F]+|\d+)"
ESCAPE = re.compile(r"\\x([0-9A-F]{2})")

HEADER_FIELDS = {
    "Machine": "machine", "NumberOfSections": "number_of_sections", "Magic": "magic",
    "AddressOfEntryPoint": "address_of_entry_point", "ImageBase": "image_base",
    "SectionAlignment": "section_alignment", "FileAlignment": "file_alignment",
    "SizeOfImage": "size_of_image", "SizeOfHeaders": "size_of_headers", "Subsystem": "subsystem",
    "DllCharacteristics": "dll_characteristics", "NumberOfRvaAndSizes": "number_of_rva_and_sizes",
    "CheckSum": "checksum_stored",
}
FILE_HEADER_FIELDS = {"TimeDateStamp": "time_date_stamp", "Characteristics": "characteristics"}
SECTION_FIELDS = {"VirtualSize": "virtual_size", "VirtualAddress": "virtual_address",
                  "SizeOfRawData": "size_of_raw_data", "PointerToRawData": "pointer_to_raw_data",
                  "Characteristics": "characteristics"}


def latin1(text):
    """A name as the walk escaped it (\\xNN for any byte not printable ASCII)."""
    return ESCAPE.sub(lambda m: chr(int(m.group(1), 16)), text)


def utf8(text):
    """A resource name: the walk printed its UTF-8 bytes escaped."""
    return latin1(text).encode("latin-1").decode("utf-8", "replace")


def number(text):
    return int(text, 0)


def resource_key(text):
    if text.startswith("「"):
        return utf8(text[1:-1])
    return int(re.match(r"0x[0-9A-F]+|\d+", text).group(0), 0)


class Parser:
    def __init__(self):
        self.facts = {
            "pe32plus": False, "machine": None, "number_of_sections": None, "time_date_stamp": None,
            "characteristics": None, "magic": None, "address_of_entry_point": None, "image_base": None,
            "section_alignment": None, "file_alignment": None, "size_of_image": None, "size_of_headers": None,
            "subsystem": None, "dll_characteristics": None, "number_of_rva_and_sizes": None,
            "checksum_stored": None, "checksum_computed": None,
            "sections": [], "directories": [], "imports": [], "delay_imports": [], "exports": None,
            "relocations": {"blocks": 0, "by_type": {}}, "tls": None, "debug": [], "resources": [],
            "bound_imports": [], "certificates": [], "exception_entries": None, "clr": False, "overlay": None,
        }
        self.step = None
        self.title = ""
        self.item = None         # the section, DLL, entry ... the next dumps belong to
        self.function = None     # an import by name waiting for its Hint and name
        self.skip_dump = False   # the IAT example after "IAT ... 與 INT 不同"
        self.exports_entries = False
        self.tls_callbacks = []
        self.tls_seen = False
        self.problems = []

    def parse(self, text):
        for line in text.split("\n"):
            self.line(line)
        f = self.facts
        f["pe32plus"] = f["magic"] == 0x20B
        if self.tls_seen:
            f["tls"] = {"callbacks": self.tls_callbacks}
        return f

    def line(self, line):
        f = self.facts
        if line.startswith("不是可以走讀的 PE 檔案"):
            self.problems.append("the walk ended: " + line)
            return
        if line.startswith("……其餘"):
            self.problems.append("a table shortened (walk without --all): " + line)
            return
        m = HEADING.match(line)
        if m:
            self.step, self.title = m.group(1), m.group(2)
            if self.step == "5-1":  # the thunks of the DLL just read
                return
            self.item = None
            self.exports_entries = False
            return
        dump = DUMP.match(line)
        if dump:
            self.dump_line(dump.group(3))
            return
        self.sentence(line.strip())

    def sentence(self, s):
        f = self.facts
        m = re.match(r"區段 #\d+「([^」]*)」", s)
        if m:
            self.item = {"name": latin1(m.group(1)), "virtual_address": None, "virtual_size": None,
                         "pointer_to_raw_data": None, "size_of_raw_data": None, "characteristics": None}
            f["sections"].append(self.item)
            return
        m = re.match(r"(匯入|延遲載入) DLL #\d+「([^」]*)」", s)
        if m:
            self.item = {"dll": latin1(m.group(2)), "original_first_thunk": 0, "first_thunk": 0, "functions": []}
            f["imports" if m.group(1) == "匯入" else "delay_imports"].append(self.item)
            self.function = None
            return
        if s.startswith(("IAT 在檔案裡與 INT 不同", "延遲載入的 IAT 起初指向")):
            self.skip_dump = True
            return
        if s.startswith("注意：這個 IMAGE_IMPORT_BY_NAME 不在檔案裡") and self.function is not None:
            self.function = None
            return
        if s.startswith("匯出表在"):
            f["exports"] = {"dll_name": "", "base": None, "number_of_functions": None, "number_of_names": None,
                            "entries": []}
            self.item = f["exports"]
            return
        if s.startswith("匯出項（"):
            self.exports_entries = True
            return
        m = re.match(r"重定位總計：(\d+) 組(.*)$", s)
        if m:
            by_type = {t: int(c) for t, c in re.findall(r"類型 (\d+)（[^）]*）(\d+) 項", m.group(2))}
            f["relocations"] = {"blocks": int(m.group(1)), "by_type": by_type}
            return
        m = re.match(r"資源 #\d+：類型 (.*)，名稱 (.*)，語言 (.*)；資料項從偏移", s)
        if m:
            self.item = {"type": resource_key(m.group(1)), "name": resource_key(m.group(2)),
                         "language": resource_key(m.group(3)), "data_rva": None, "size": None}
            f["resources"].append(self.item)
            return
        if s.startswith("偵錯項 #"):
            self.item = {"type": None, "size_of_data": None, "pointer_to_raw_data": None,
                         "codeview_path": None, "guid": None, "age": None}
            f["debug"].append(self.item)
            return
        if s.startswith("TLS 目錄在"):
            self.tls_seen = True
            return
        m = re.match(r"繫結 DLL #\d+「([^」]*)」", s)
        if m:
            self.item = {"dll": latin1(m.group(1)), "time_date_stamp": None, "forwarder_refs": None}
            f["bound_imports"].append(self.item)
            return
        if s.startswith("憑證 #"):
            self.item = {"length": None, "revision": None, "type": None}
            f["certificates"].append(self.item)
            return
        m = re.match(r"例外處理總計：(\d+) 項", s)
        if m:
            f["exception_entries"] = int(m.group(1))
            return
        if s.startswith(".NET（CLR）標頭在"):
            f["clr"] = True
            return
        m = re.match(r"附加資料（overlay）：最後一個區段的原始資料到偏移 (0x[0-9A-F]+) 為止，之後還有 (0x[0-9A-F]+) 位元組", s)
        if m:
            f["overlay"] = {"offset": number(m.group(1)), "size": number(m.group(2))}
            return
        m = re.match(r"檢查碼：檔案裡的是 (0x[0-9A-F]+)，算得 (0x[0-9A-F]+)", s)
        if m:
            f["checksum_computed"] = number(m.group(2))

    def dump_line(self, text):
        f = self.facts
        if self.skip_dump:
            self.skip_dump = False
            return
        claim = CLAIM.match(text)
        name, value = (claim.group(1), number(claim.group(2))) if claim else (None, None)
        step = self.step
        if step == "2-1" and name in FILE_HEADER_FIELDS:
            f[FILE_HEADER_FIELDS[name]] = value
        if step in ("2-1", "2-2") and name in HEADER_FIELDS:
            f[HEADER_FIELDS[name]] = value
            return
        if step == "3" and self.title.startswith("IMAGE_DATA_DIRECTORY"):
            m = re.match(r"DataDirectory\[(\d+)\] [^：]*：VirtualAddress = " + NUMBER + "，Size = " + NUMBER, text)
            if m:
                f["directories"].append({"index": int(m.group(1)), "rva": number(m.group(2)),
                                         "size": number(m.group(3))})
            return
        if step == "4" and self.item is not None and name in SECTION_FIELDS:
            self.item[SECTION_FIELDS[name]] = value
            return
        if step in ("5", "5-1") and self.item is not None and "functions" in self.item:
            self.import_dump(name, value, text)
            return
        if step == "6" and f["exports"] is not None:
            self.export_dump(name, value, text)
            return
        if self.item is None and name is None:
            return
        if "data_rva" in (self.item or {}):
            if name == "OffsetToData":
                self.item["data_rva"] = value
            elif name == "Size":
                self.item["size"] = value
        elif "codeview_path" in (self.item or {}):
            key = {"Type": "type", "SizeOfData": "size_of_data", "PointerToRawData": "pointer_to_raw_data",
                   "Age": "age"}.get(name)
            if key:
                self.item[key] = value
            elif text.startswith("GUID "):
                self.item["guid"] = text[5:].strip()
            else:
                m = NAME.search(text)
                if m and name is None:
                    self.item["codeview_path"] = latin1(m.group(1))
        elif "forwarder_refs" in (self.item or {}):
            if name == "TimeDateStamp":
                self.item["time_date_stamp"] = value
            elif name == "NumberOfModuleForwarderRefs":
                self.item["forwarder_refs"] = value
        elif "revision" in (self.item or {}):
            key = {"dwLength": "length", "wRevision": "revision", "wCertificateType": "type"}.get(name)
            if key:
                self.item[key] = value
        if name and name.startswith("TlsCallback["):
            self.tls_callbacks.append(value)

    def import_dump(self, name, value, text):
        d = self.item
        if name in ("OriginalFirstThunk", "FirstThunk"):
            d["original_first_thunk" if name == "OriginalFirstThunk" else "first_thunk"] = value
            return
        if name in ("ImportNameTableRVA", "ImportAddressTableRVA"):
            # Delay-load tables as RVAs: the walk converts the old VA form.
            m = re.search(r"：(?:INT|IAT) 在 (0x[0-9A-F]+)", text)
            key = "original_first_thunk" if name == "ImportNameTableRVA" else "first_thunk"
            d[key] = number(m.group(1)) if m else value
            return
        if name and re.match(r"(INT|IAT)\[\d+\]$", name):
            self.function = None
            if "結尾的 0" in text:
                return
            m = re.search(r"依序數匯入，序數 (\d+)", text)
            if m:
                d["functions"].append({"name": None, "hint": None, "ordinal": int(m.group(1))})
                return
            self.function = {"name": None, "hint": None, "ordinal": None}
            d["functions"].append(self.function)
            return
        if self.function is not None:
            if name == "Hint":
                self.function["hint"] = value
                return
            m = NAME.search(text)
            if m and name is None:
                self.function["name"] = latin1(m.group(1))
                self.function = None

    def export_dump(self, name, value, text):
        e = self.facts["exports"]
        if not self.exports_entries:
            if name == "Name":
                m = re.search(r"「([^」]*)」$", text)
                e["dll_name"] = latin1(m.group(1)) if m else ""
            elif name == "Base":
                e["base"] = value
            elif name == "NumberOfFunctions":
                e["number_of_functions"] = value
            elif name == "NumberOfNames":
                e["number_of_names"] = value
            return
        m = re.match(r"AddressOfFunctions\[\d+\] = (0x[0-9A-F]+).*?：序數 \d+ \+ \d+ = (\d+)，(.*)$", text)
        if not m:
            return
        rest = m.group(3)
        forwarder = re.search(r"，轉送到「([^」]*)」$", rest)
        if forwarder:
            rest = rest[:forwarder.start()]
        names = [latin1(n) for n in re.findall(r"「([^」]*)」", rest)] if rest.startswith("名稱") else []
        e["entries"].append({"ordinal": int(m.group(2)), "rva": number(m.group(1)), "names": sorted(names),
                             "forwarder": latin1(forwarder.group(1)) if forwarder else None})


def main(argv):
    if len(argv) != 2:
        print("usage: walk_facts.py WALK_OUTPUT", file=sys.stderr)
        return 2
    try:
        with open(argv[1], encoding="utf-8") as f:
            text = f.read()
    except (OSError, UnicodeDecodeError) as e:
        print("walk_facts: cannot read %s" % e, file=sys.stderr)
        return 2
    parser = Parser()
    facts = parser.parse(text)
    if parser.problems:
        for p in parser.problems:
            print("walk_facts: " + p, file=sys.stderr)
        return 1
    json.dump(facts, sys.stdout, indent=1, sort_keys=True)
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
