/*
 * Turns the facts that pe::read gathers from a PE file into the Chinese walk-through text, or into
 * one smaller answer: an address conversion, the byte map or an SVG picture. parse_options fills
 * an Options from the command line, and run() reads the bytes, stops at a read error and picks the
 * output. The full walk calls the step functions in a set order, and they share one W, which holds
 * the facts, the options, the sink and two pieces of state: the sections whose address arithmetic
 * was already shown and the lines waiting to follow the current one. Steps build their text first,
 * often through W::at, and then pass it to W::line, which writes it, adds the waiting lines and
 * keeps a walk without --all within its size bound. Oddities come from the reader's sorted
 * findings, and a step prints its own kinds beside the structure they concern.
 */
#include "walk.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "pe_map.h"
#include "pe_reader.h"
#include "picture.h"
#include "wording.h"

namespace walk {

namespace {

// Entries of a long table shown without --all.
const uint64_t kShort = 8;

using pe::Facts;
using pe::Field;
using pe::Mapping;

// One flag of a bit field and the text printed for it. in_notes set to false makes bits() add a
// remark that the notes do not list the flag.
struct Bit {
    uint32_t mask;
    const char *name;
    const char *meaning;
    bool in_notes;
};

// Exactly sixteen rows, one for each bit of a 16-bit field: bits() reads sixteen rows without
// being told a length, so a removed row would make it read past the table.
const Bit kFileBits[] = {
    {0x0001, "IMAGE_FILE_RELOCS_STRIPPED", "沒有重定位資訊，只能載入在 ImageBase", true},
    {0x0002, "IMAGE_FILE_EXECUTABLE_IMAGE", "可執行的映像檔", true},
    {0x0004, "IMAGE_FILE_LINE_NUMS_STRIPPED", "COFF 行號已移除（已不用）", false},
    {0x0008, "IMAGE_FILE_LOCAL_SYMS_STRIPPED", "COFF 區域符號已移除（已不用）", false},
    {0x0010, "IMAGE_FILE_AGGRESSIVE_WS_TRIM", "積極修剪工作集（已不用）", false},
    {0x0020, "IMAGE_FILE_LARGE_ADDRESS_AWARE", "能使用 2 GB 以上的位址", true},
    {0x0040, "（保留）", "保留位元", false},
    {0x0080, "IMAGE_FILE_BYTES_REVERSED_LO", "小端序位元組反轉（已不用）", false},
    {0x0100, "IMAGE_FILE_32BIT_MACHINE", "32 位元機器", true},
    {0x0200, "IMAGE_FILE_DEBUG_STRIPPED", "偵錯資訊已移到別的檔案", false},
    {0x0400, "IMAGE_FILE_REMOVABLE_RUN_FROM_SWAP", "在可移除媒體上時先複製到分頁檔再執行", false},
    {0x0800, "IMAGE_FILE_NET_RUN_FROM_SWAP", "在網路上時先複製到分頁檔再執行", false},
    {0x1000, "IMAGE_FILE_SYSTEM", "系統檔案（例如驅動程式）", false},
    {0x2000, "IMAGE_FILE_DLL", "這是 DLL，不是 EXE", true},
    {0x4000, "IMAGE_FILE_UP_SYSTEM_ONLY", "只能在單處理器的機器上執行", false},
    {0x8000, "IMAGE_FILE_BYTES_REVERSED_HI", "大端序位元組反轉（已不用）", false},
};

// The reserved low bits have rows too, so that a file which sets one still gets a line and the
// table keeps the sixteen rows that bits() reads.
const Bit kDllBits[] = {
    {0x0001, "（保留）", "保留位元", false},
    {0x0002, "（保留）", "保留位元", false},
    {0x0004, "（保留）", "保留位元", false},
    {0x0008, "（保留）", "保留位元", false},
    {0x0010, "（保留）", "保留位元", false},
    {0x0020, "IMAGE_DLLCHARACTERISTICS_HIGH_ENTROPY_VA", "64 位元高熵 ASLR", false},
    {0x0040, "IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE", "ASLR：可載入在別的基底", true},
    {0x0080, "IMAGE_DLLCHARACTERISTICS_FORCE_INTEGRITY", "強制檢查程式碼簽章", false},
    {0x0100, "IMAGE_DLLCHARACTERISTICS_NX_COMPAT", "DEP：資料不可執行", true},
    {0x0200, "IMAGE_DLLCHARACTERISTICS_NO_ISOLATION", "不使用隔離（manifest）", false},
    {0x0400, "IMAGE_DLLCHARACTERISTICS_NO_SEH", "不使用結構化例外處理", false},
    {0x0800, "IMAGE_DLLCHARACTERISTICS_NO_BIND", "不可繫結", false},
    {0x1000, "IMAGE_DLLCHARACTERISTICS_APPCONTAINER", "必須在 AppContainer 裡執行", false},
    {0x2000, "IMAGE_DLLCHARACTERISTICS_WDM_DRIVER", "WDM 驅動程式", false},
    {0x4000, "IMAGE_DLLCHARACTERISTICS_GUARD_CF", "控制流程防護（CFG）", false},
    {0x8000, "IMAGE_DLLCHARACTERISTICS_TERMINAL_SERVER_AWARE", "終端機伺服器感知", false},
};

// Unknown values fall to a text of their own, while 0 has a separate answer because it means
// unspecified. The result is never null, so step_nt can put it straight into a std::string.
const char *machine_name(uint64_t m) {
    switch (m) {
    case 0x14C: return "x86（IMAGE_FILE_MACHINE_I386）";
    case 0x8664: return "x64（IMAGE_FILE_MACHINE_AMD64）";
    case 0x1C0: return "ARM";
    case 0x1C4: return "ARM Thumb-2（ARMNT）";
    case 0xAA64: return "ARM64";
    case 0x200: return "Intel Itanium（IA64）";
    case 0xEBC: return "EFI 位元組碼";
    case 0: return "未指定";
    default: return "筆記沒有列出的機器";
    }
}

// Unlisted values share one answer; the field's dump line, to which this text is attached, shows
// the number itself.
const char *subsystem_name(uint64_t s) {
    switch (s) {
    case 1: return "原生（驅動程式）";
    case 2: return "GUI";
    case 3: return "主控台";
    case 9: return "Windows CE";
    case 10: return "EFI 應用程式";
    case 11: return "EFI 開機服務驅動程式";
    case 12: return "EFI 執行階段驅動程式";
    case 13: return "EFI ROM";
    case 14: return "Xbox";
    case 16: return "Windows 開機應用程式";
    default: return "其他";
    }
}

// Returns a name for unlisted types too, never null, because step_relocations and its totals build
// strings from the result unchecked.
const char *reloc_type_name(uint64_t t) {
    switch (t) {
    case 0: return "ABSOLUTE";
    case 1: return "HIGH";
    case 2: return "LOW";
    case 3: return "HIGHLOW";
    case 4: return "HIGHADJ";
    case 10: return "DIR64";
    default: return "其他類型";
    }
}

// Returns null for an ID without a predefined name, unlike the other name functions here; key_text
// tests for that and then prints the bare number.
const char *resource_type_name(uint32_t id) {
    switch (id) {
    case 1: return "CURSOR";
    case 2: return "BITMAP";
    case 3: return "ICON";
    case 4: return "MENU";
    case 5: return "DIALOG";
    case 6: return "STRING";
    case 7: return "FONTDIR";
    case 8: return "FONT";
    case 9: return "ACCELERATOR";
    case 10: return "RCDATA";
    case 11: return "MESSAGETABLE";
    case 12: return "GROUP_CURSOR";
    case 14: return "GROUP_ICON";
    case 16: return "VERSION";
    case 17: return "DLGINCLUDE";
    case 19: return "PLUGPLAY";
    case 20: return "VXD";
    case 21: return "ANICURSOR";
    case 22: return "ANIICON";
    case 23: return "HTML";
    case 24: return "MANIFEST";
    default: return nullptr;
    }
}

// Gives a general answer for types it does not list, so step_debug can use the result without a
// null check.
const char *debug_type_name(uint64_t t) {
    switch (t) {
    case 1: return "COFF";
    case 2: return "CODEVIEW";
    case 3: return "FPO";
    case 4: return "MISC";
    case 5: return "EXCEPTION";
    case 6: return "FIXUP";
    case 9: return "BORLAND";
    case 12: return "VC_FEATURE";
    case 13: return "POGO";
    case 14: return "ILTCG";
    case 16: return "REPRO";
    case 20: return "EX_DLLCHARACTERISTICS";
    default: return "其他";
    }
}

// Decimal form of a number; the steps use hex() and hex4() for offsets and addresses, and this for
// counts, indexes and ordinals.
std::string num(uint64_t v) { return std::to_string(v); }

using pe::Finding;
using pe::Section;
using pe::Text;

// One walk: the facts, the options, the text, and which sections have had
// their arithmetic shown (once per section).
struct W {
    // The three references are not owned, so the facts, options and sink must outlive the W. Both
    // places that make a W use aggregate initialisation, so the order of these first five members
    // must match their braces.
    const Facts &f;
    const Options &o;
    Out &out;
    // Must hold one entry for each section of f.sections, as both creators of a W arrange: at()
    // indexes it by section number without a check.
    std::vector<bool> shown;
    // Arithmetic lines queued by at() while a line is still being put together; line() writes them
    // below it and empties the list.
    std::vector<std::string> pending;
    uint64_t written = 0;  // bytes of text so far
    bool full = false;     // the bound of a walk without --all was reached

    // The one gate through which the steps' text reaches the sink. Once full is set, later lines
    // are dropped, shorter ones too, so the text ends at the notice and does not go on with gaps.
    void put(const std::string &s) {
        if (full) return;
        // The line that says where the walk stopped fits within the bound too.
        static const std::string last = shortened_output(kShortBound);
        // Room for the closing notice is kept back at every line: a line passes only if it, its
        // line end and the notice with its own line end still fit. The notice can therefore always
        // be written after the last accepted line. With --all the bound is not tested.
        if (!o.all && written + s.size() + 1 + last.size() + 1 > kShortBound) {
            full = true;
            out.line(last);
            written += last.size() + 1;
            return;
        }
        out.line(s);
        written += s.size() + 1;
    }
    // Arguments are evaluated before the call, so an at() inside the text has queued its
    // arithmetic by now, and it lands just below the line that quotes the address.
    void line(const std::string &s) {
        put(s);
        for (const std::string &p : pending) put(p);
        pending.clear();
    }
    // The address claim of an RVA; the first one in each section also gets
    // its arithmetic, on the line after.
    std::string at(uint64_t rva) {
        // Has a side effect besides its result: the first address in a section queues a line in
        // pending. The returned text should go into the next line() call, or the arithmetic
        // appears under an unrelated line.
        Mapping m = pe::map_rva(f, rva);
        // Only an address with bytes in a section's raw data has a file offset to work out.
        // Headers, gaps and zero fill get the claim alone and do not use up the section's one
        // showing.
        if (m.place == pe::Place::Section && !shown[size_t(m.section)]) {
            shown[size_t(m.section)] = true;
            pending.push_back(arithmetic(f, rva, f.sections[size_t(m.section)], m.offset));
        }
        return claim(m, rva);
    }
    // The conversion's answer: its arithmetic first, the claim last.
    void answer(uint64_t rva) {
        // at() runs first because it fills pending. The list is then swapped out before printing:
        // line() itself writes and clears pending, so looping over the member would change it
        // during the loop and put the claim in the wrong place.
        std::string c = at(rva);
        std::vector<std::string> lines;
        lines.swap(pending);
        for (const std::string &p : lines) line(p);
        line(c);
    }
    // True for index 8 and up unless --all is given. Tested at the top of a loop body, it is
    // reached only when a ninth entry exists, so a table of exactly eight entries is shown whole
    // with no shortening line.
    bool limit(uint64_t i) const { return !o.all && i >= kShort; }
    // The file's bytes, which the dump helpers need beside a field's offset.
    const pe::Bytes &b() const { return f.file; }
    // The dump line of a name, and the line that says it was cut.
    void name(const Text &t) {
        // name_cut gives an empty string when there is nothing to say, and then no second line is
        // written.
        line(name_dump(b(), t));
        std::string cut = name_cut(t);
        if (!cut.empty()) line(cut);
    }
    // The oddity lines of the findings of one kind (and one entry).
    void said(Finding::Kind k, int64_t index = -1) {
        // Binary search, so f.findings must be sorted by kind and then by index. An index of -1,
        // the default, looks for findings stored under no entry; a finding stored with an entry's
        // index is not found that way.
        auto lo = std::lower_bound(f.findings.begin(), f.findings.end(), std::make_pair(k, index),
                                   [](const Finding &x, std::pair<Finding::Kind, int64_t> key) {
                                       return std::make_pair(x.kind, x.index) < key;
                                   });
        // Several findings may share a kind and an index; all of them are printed, in their stored
        // order, and none gives no line.
        for (; lo != f.findings.end() && lo->kind == k && lo->index == index; ++lo) line(oddity(finding_text(f, *lo)));
    }
    // The findings of one kind, whatever entry they belong to.
    std::pair<const Finding *, const Finding *> range(Finding::Kind k) const {
        // Needs the findings sorted by kind. The result is a half-open pair of pointers into
        // f.findings, equal when the kind does not occur, also for an empty list.
        const Finding *first = f.findings.data(), *last = first + f.findings.size();
        auto lo = std::lower_bound(first, last, k, [](const Finding &x, Finding::Kind key) { return x.kind < key; });
        auto hi = std::upper_bound(lo, last, k, [](Finding::Kind key, const Finding &x) { return key < x.kind; });
        return {lo, hi};
    }
    // Every field of a structure in its table's order, each dump line with
    // what `after` says of it; `then` may add lines below a field.
    template <class S, class After, class Then>
    void fields_then(const pe::Table<S> &t, const S &s, After after, Then then, unsigned from = 0, unsigned to = ~0u) {
        // from and to limit the rows by their position in the table, to being exclusive; the
        // default ~0u leaves only the table's own count as the end.
        for (unsigned i = from; i < t.count && i < to; ++i) {
            const pe::FieldDef<S> &def = t.fields[i];
            // A size of 0 marks a field that this form of the structure does not have, such as one
            // that only PE32 holds, so there is nothing to dump.
            if (!def.size) continue;
            // x refers to the member inside s itself, not to a copy. The callbacks depend on this:
            // they recognise a field by comparing addresses, as in &x == &h.Machine, so they must
            // capture the same object that is passed as s.
            const Field &x = s.*def.member;
            // after(x) is evaluated before the line is written, so addresses it quotes get their
            // arithmetic directly below; then(x) runs afterwards, and its lines follow both.
            line(field_dump(b(), x, def.name, after(x)));
            then(x);
        }
    }
    template <class S, class After>
    void fields(const pe::Table<S> &t, const S &s, After after, unsigned from = 0, unsigned to = ~0u) {
        // Passes a callback that adds nothing below the fields, so dumping and skipping stay in
        // one loop.
        fields_then(t, s, after, [](const Field &) {}, from, to);
    }
    template <class S>
    void fields(const pe::Table<S> &t, const S &s) {
        // Dumps the fields with no remark on any of them.
        fields(t, s, [](const Field &) { return std::string(); });
    }
};

// Where a field of a table lies among its fields, for printing a part.
template <class S>
unsigned index_of(const pe::Table<S> &t, Field S::*member) {
    // def_of must return a reference into t.fields itself, since the index is the distance between
    // two pointers of that array. step_resources and step_debug use it as from, to leave out a
    // structure's first fields.
    return unsigned(&pe::def_of(t, member) - t.fields);
}

// A resource entry's name or ID; a language ID in hex as the directories'
// walk-through writes it (0x0404), with its decimal.
std::string key_text(const pe::Bytes &b, const pe::ResourceLeaf::Key &k, bool type, bool language = false) {
    // A named entry returns here, so the type and language flags matter only for IDs. k.whole is
    // false when the name ran past the end of the file, and the text says so.
    if (k.is_name)
        return "「" + escaped(resource_name(b, k.name())) + "」" + (k.whole ? "" : "（名稱在檔案結尾被截斷）");
    // As a language, ID 1028 reads 0x0404（1028）; as a type, ID 16 reads 16（VERSION）; with neither
    // flag, only the decimal number is given.
    std::string s = language ? hex4(k.id) + "（" + num(k.id) + "）" : num(k.id);
    if (type && resource_type_name(k.id)) s += "（" + std::string(resource_type_name(k.id)) + "）";
    return s;
}

// Prints one line for each set bit of the low sixteen, lowest first: 0x0102 with kFileBits gives
// the lines of 0x0002 and 0x0100. The table must have at least sixteen rows, and what is put
// before the word for bit.
void bits(W &w, uint64_t value, const Bit *table, const char *what) {
    for (int i = 0; i < 16; ++i) {
        const Bit &bit = table[i];
        if (!(value & bit.mask)) continue;
        w.line(std::string("  ") + what + "位元 " + hex4(bit.mask) + " " + bit.name + "：" + bit.meaning
               + (bit.in_notes ? "" : "（筆記沒有列出）"));
    }
}

// Only two fields of the DOS header are dumped here; e_lfanew is the one that leads to the PE
// headers. step_stub uses e_cblp and e_cp later.
void step_dos(W &w) {
    const Facts &f = w.f;
    w.line(heading("1", "IMAGE_DOS_HEADER：MS-DOS 標頭"));
    w.line(field_dump(w.b(), f.dos.e_magic, "e_magic", "  \"MZ\""));
    w.line(field_dump(w.b(), f.dos.e_lfanew, "e_lfanew", "：PE 標頭從檔案偏移 " + hex4(f.dos.e_lfanew.value) + " 開始"));
}

// Steps 2 and 2-1 together: the signature, then the file header. The zero-fill finding is said
// right after the signature, before the fields that may have been read as 0.
void step_nt(W &w) {
    const Facts &f = w.f;
    const pe::FileHeader &h = f.fh;
    w.line(heading("2", "IMAGE_NT_HEADERS：PE 標頭"));
    w.line(field_dump(w.b(), w.f.signature, "Signature", "  \"PE\""));
    w.said(Finding::HeadersZeroFilled);
    w.line(heading("2-1", "IMAGE_FILE_HEADER：檔案標頭"));
    // The first callback writes the remark on the field's own line, the second the bit lines below
    // it; for Characteristics both have a part.
    w.fields_then(pe::kFileHeader32, h, [&](const Field &x) -> std::string {
        if (&x == &h.Machine) return "：" + std::string(machine_name(x.value));
        // The section table follows the optional header, and 0x18 is the 4-byte signature plus the
        // 20-byte file header. With e_lfanew 0x80 and a size of 0xE0 the sum is 0x178.
        if (&x == &h.SizeOfOptionalHeader)
            return "：區段表從 " + hex(f.dos.e_lfanew.value) + " + 0x18 + " + hex(x.value) + " = " + hex(f.section_table_at) + " 起";
        if (&x == &h.Characteristics) return "：逐位元如下";
        return "";
    }, [&](const Field &x) {
        if (&x == &h.Characteristics) bits(w, x.value, kFileBits, "");
    });
    w.said(Finding::OptionalHeaderSmall);
    w.said(Finding::TooManySections);
    // The string table starts where the symbols end, so its offset and size are quoted only when
    // the reader found it in the file; otherwise the finding below speaks for the symbols.
    if (h.PointerToSymbolTable.value && f.string_table_in_file)
        w.line("COFF 符號表從偏移 " + hex4(h.PointerToSymbolTable.value) + " 起，" + num(h.NumberOfSymbols.value)
               + " 個符號（每個 18 位元組）；其後的字串表從偏移 " + hex4(f.string_table_at) + " 起，共 "
               + num(f.string_table_size) + " 位元組");
    w.said(Finding::SymbolsNotInFile);
}

// PE32 and PE32+ share one OptionalHeader object, and optional_table() selects the layout, so
// fields that a form lacks are left out of the dump by their size of 0.
void step_optional(W &w) {
    const Facts &f = w.f;
    const pe::OptionalHeader &h = f.opt;
    w.line(heading("2-2", f.pe32plus ? "IMAGE_OPTIONAL_HEADER64：選用標頭（PE32+）" : "IMAGE_OPTIONAL_HEADER32：選用標頭（PE32）"));
    w.fields_then(f.optional_table(), h, [&](const Field &x) -> std::string {
        if (&x == &h.Magic) return f.pe32plus ? "：PE32+（64 位元）" : "：PE32（32 位元）";
        // An entry point of 0 means there is none, which a DLL may have. It is answered apart
        // because at(0) would describe the start of the headers instead.
        if (&x == &h.AddressOfEntryPoint) return x.value ? "：進入點 " + w.at(x.value) : "：沒有進入點";
        if (&x == &h.Subsystem) return "：" + std::string(subsystem_name(x.value));
        if (&x == &h.DllCharacteristics) return "：逐位元如下";
        return "";
    }, [&](const Field &x) {
        if (&x == &h.DllCharacteristics) bits(w, x.value, kDllBits, "");
    });
    // The recomputed size is set beside the stored one even when they agree, so the reader of the
    // text sees the check; the finding after it speaks only on a difference.
    std::string same = f.size_of_image_computed == h.SizeOfImage.value ? "，與檔案裡的相同" : "，與檔案裡的不同";
    w.line("由區段表重算：最後一個區段在記憶體中的結尾對齊到 SectionAlignment，得 " + hex(f.size_of_image_computed) + same);
    w.said(Finding::SizeOfImageDiffers);
    same = f.size_of_headers_computed == h.SizeOfHeaders.value ? "，與檔案裡的相同" : "，與檔案裡的不同";
    // The end of the section table is its start plus 40 bytes for each section read. Five sections
    // from 0x178 end at 0x240, and a FileAlignment of 0x200 rounds that up to 0x400.
    w.line("由區段表重算：區段表的結尾 " + hex(f.section_table_at + pe::kSectionHeader32.size * f.sections.size())
           + " 對齊到 FileAlignment，得 " + hex(f.size_of_headers_computed) + same);
    w.said(Finding::SmallSectionAlignment);
    w.said(Finding::FileAlignmentNotPowerOfTwo);
    w.said(Finding::TooManyDirectories);
    w.said(Finding::DirectoriesCut);
}

// Goes through all kDirCount slots, so an entry the file does not declare is named as missing and
// the numbering in the text stays complete.
void step_directories(W &w) {
    const Facts &f = w.f;
    w.line(heading("3", "IMAGE_DATA_DIRECTORY：資料目錄"));
    for (unsigned i = 0; i < pe::kDirCount; ++i) {
        std::string label = directory_label(i);
        // Must come before the entry is read: only slots below directory_count were declared by
        // the file.
        if (i >= f.directory_count) {
            w.line(label + "：在 NumberOfRvaAndSizes 之外，沒有這一項");
            continue;
        }
        const pe::DataDirectory &d = f.directories[i];
        uint64_t rva = d.VirtualAddress.value, size = d.Size.value;
        std::string text = label + "：VirtualAddress = " + hex(rva) + "，Size = " + hex(size);
        // Both values must be 0 for a table to count as absent. An RVA of 0 with a size matches
        // none of the branches and is shown by its numbers alone.
        if (rva == 0 && size == 0) {
            text += "：沒有這個表格";
        } else if (i == pe::kDirSecurity) {
            text += "：VirtualAddress 是檔案偏移 " + hex4(rva) + "，不是 RVA";
        } else if (rva) {
            text += "：表格在 " + w.at(rva);
        }
        // The dump covers the entry's two DWORDs together, which is why both values are in the
        // text and fields() is not used.
        w.line(dump(w.b(), d.at, pe::kDataDirectory32.size, text));
        // These findings are stored under the directory's index, so each is said below the entry
        // it belongs to. Kinds that do not apply to an entry are simply not found.
        for (Finding::Kind k : {Finding::DirectoryPast32Bits, Finding::DirectoryPastImage, Finding::CertificatesPastFile,
                                Finding::RelocationsOutsideFile})
            w.said(k, i);
    }
}

// For each section: its names, header fields, flags, then its extent in the file and in memory.
// Findings stored under the section's index are said within its own part.
void step_sections(W &w) {
    const Facts &f = w.f;
    const pe::Bytes &b = w.b();
    w.line(heading("4", "IMAGE_SECTION_HEADER：區段表"));
    w.line("區段表從偏移 " + hex4(f.section_table_at) + " 起，共 " + num(f.sections.size()) + " 項，每項 "
           + num(pe::kSectionHeader32.size) + " 位元組");
    w.said(Finding::SectionTableCut);
    for (size_t i = 0; i < f.sections.size(); ++i) {
        if (w.limit(i)) {
            w.line(shortened(i, f.sections.size()));
            break;
        }
        const Section &s = f.sections[i];
        // The header is fetched again by index, with each field's file position for the dump
        // lines; s holds the reader's own values, such as raw_at, the offset where the data really
        // starts.
        const pe::SectionHeader h = pe::section_header(f, i);
        std::string name = section_name(f, s);
        w.line("區段 #" + num(i) + "「" + name + "」：區段表第 " + num(i + 1) + " 項，從偏移 " + hex4(h.at) + " 起");
        const std::string short_name = pe::short_name(f, s);
        bool plain = !short_name.empty();
        // The quoted form is used only for a name of printable ASCII without a quote, backslash or
        // equals sign, which could be mistaken for the line's own punctuation. The escaped form
        // after it is always given.
        for (unsigned char c : short_name) plain = plain && c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '=';
        w.line(dump(b, h.Name.at, h.Name.size, std::string("Name") + (plain ? "  \"" + short_name + "\"" : "") + "  名稱「"
                                             + escaped(short_name) + "」"));
        // A long name is written in the header as a slash and a decimal offset into the string
        // table, so substr(1) drops the slash: /4 means offset 4.
        if (s.long_name.in_file) {
            w.line("  長名稱：字串表偏移 " + short_name.substr(1) + " 的字串「" + shown(b, s.long_name) + "」"
                   + (s.long_name.terminated ? "" : "（到字串表結尾或上限都沒有 NUL）"));
            std::string cut = name_cut(s.long_name);
            if (!cut.empty()) w.line(cut);
        }
        // Starts at row 1 because Name, row 0, was dumped above with its text.
        w.fields(pe::kSectionHeader32, h, [](const Field &) { return std::string(); }, 1);
        // Said directly below the fields because the lines that follow use the rounded raw_at,
        // which can differ from the PointerToRawData just dumped.
        w.said(Finding::RawDataRounded, int64_t(i));
        std::string flags;
        static const struct { uint32_t m; const char *n; } scn[] = {
            {0x20, "IMAGE_SCN_CNT_CODE"}, {0x40, "IMAGE_SCN_CNT_INITIALIZED_DATA"},
            {0x80, "IMAGE_SCN_CNT_UNINITIALIZED_DATA"}, {0x02000000, "IMAGE_SCN_MEM_DISCARDABLE"},
            {0x04000000, "IMAGE_SCN_MEM_NOT_CACHED"}, {0x08000000, "IMAGE_SCN_MEM_NOT_PAGED"},
            {0x10000000, "IMAGE_SCN_MEM_SHARED"}, {0x20000000, "IMAGE_SCN_MEM_EXECUTE"},
            {0x40000000, "IMAGE_SCN_MEM_READ"}, {0x80000000u, "IMAGE_SCN_MEM_WRITE"}};
        // Collects what the table does not name, so no set bit goes unmentioned. For 0x60500020
        // the names are CODE, EXECUTE and READ, and 0x500000 is left as other bits.
        uint64_t rest = h.Characteristics.value;
        for (const auto &x : scn) {
            if (!(h.Characteristics.value & x.m)) continue;
            flags += (flags.empty() ? "" : "、") + std::string(x.n);
            // The mask is widened before it is inverted; inverting it as 32 bits would clear the
            // upper half of rest as well.
            rest &= ~uint64_t(x.m);
        }
        if (rest) flags += (flags.empty() ? "" : "、") + std::string("其他位元 ") + hex(rest);
        if (!flags.empty()) w.line("  旗標：" + flags);
        // extent is the section's length in memory as the reader works it out, raw its length in
        // the file. The two are compared below, and either may be the larger.
        uint64_t va = h.VirtualAddress.value, extent = pe::extent(s), raw = h.SizeOfRawData.value;
        std::string file_part = raw
            ? "檔案裡 " + hex4(s.raw_at) + " 到 " + hex4(s.raw_at + raw) + "（不含），" + hex(raw) + " 位元組"
            : "檔案裡沒有資料（只在記憶體中，載入時補 0）";
        w.line("  " + file_part + "；記憶體裡從 " + hex(va) + " 到 " + hex(va + extent) + "（不含），" + hex(extent) + " 位元組");
        // Only a section with some raw data gets this line, as the one without was already said to
        // be zero-filled. A raw size of 0x200 and an extent of 0x1000 leave 0xE00 bytes filled
        // with 0.
        if (raw && extent > raw)
            w.line("  記憶體裡其餘 " + hex(extent - raw) + " 位元組（VirtualSize 超出 SizeOfRawData 的部分）在檔案裡沒有，載入時補 0（筆記 4）");
        w.said(Finding::RawDataPastEnd, int64_t(i));
        w.said(Finding::SectionMisaligned, int64_t(i));
    }
    // Overlaps concern pairs of sections, so they come after the loop over single ones. Without
    // --all at most eight are listed.
    for (size_t k = 0; k < f.overlaps.size() && !w.limit(k); ++k) w.line(oddity(overlap_text(f, f.overlaps[k])));
    if (w.limit(f.overlaps.size())) w.said(Finding::SectionsOverlap);
}

// An import descriptor's INT (or IAT), for the import table and the
// delay-load one alike.
void thunks(W &w, const pe::ImportDll &d, int64_t index) {
    const Facts &f = w.f;
    const pe::Bytes &b = w.b();
    // thunk_count includes the closing 0 when there is one: five imports and their terminator make
    // 6.
    uint64_t count = d.thunk_count;
    for (uint64_t i = 0; i < count; ++i) {
        // The shortening text is told whether the list was terminated, since the last counted
        // entry is then the 0 and not an import.
        if (w.limit(i)) {
            w.line(shortened_thunks(i, count, d.thunks_terminated));
            break;
        }
        const pe::Thunk t = pe::thunk(f, d, i);
        // Entries are labelled as IAT when the descriptor has no INT and the reader took them from
        // there.
        std::string name = std::string(d.int_from_iat ? "IAT" : "INT") + "[" + num(i) + "]";
        // The terminator has to be caught first; otherwise a value of 0 would be treated as a name
        // at RVA 0.
        if (t.slot.value == 0) {
            w.line(field_dump(b, t.slot, name.c_str(), "：結尾的 0"));
            continue;
        }
        // An import by ordinal has no name record, so the loop goes on before the value could be
        // mapped as an address.
        if (t.by_ordinal) {
            std::string bit = f.pe32plus ? "第 63 位元是 1" : "最高位元是 1";
            w.line(field_dump(b, t.slot, name.c_str(), "：" + bit + "，依序數匯入，序數 " + num(t.ordinal)));
            continue;
        }
        // The low 31 bits hold the RVA of the hint and name, in both widths of the entry; the bit
        // that marks an ordinal is higher up, 31 or 63.
        uint64_t rva = t.slot.value & 0x7FFFFFFF;
        w.line(field_dump(b, t.slot, name.c_str(), " 指向 " + w.at(rva) + "：依名稱匯入（筆記 5-2）"));
        // Both tests are needed: the RVA must lead into the file, and a hint of size 0 was not
        // read, which happens when the place has too few bytes left.
        if (t.name_place.in_file() && t.hint.size) {
            w.line(field_dump(b, t.hint, "Hint"));
            w.name(t.name);
        } else {
            w.line(oddity("這個 IMAGE_IMPORT_BY_NAME 不在檔案裡。"));
        }
    }
    w.said(Finding::ThunksUnended, index);
    w.said(Finding::ThunksCut, index);
    Field iat;
    // iat_differs_at is the first index where the two tables disagree, and a value of count or
    // more means no difference was met. Only that one entry is shown, as an example; iat is filled
    // by the call.
    if (d.iat_differs_at < count && pe::iat_entry(f, d, d.iat_differs_at, iat)) {
        // A delay-load IAT starts out pointing at the helper code that loads the DLL.
        w.line(d.delay ? "  延遲載入的 IAT 起初指向載入 DLL 的輔助程式碼（見筆記 5-3），與 INT 不同，例如："
                       : "  IAT 在檔案裡與 INT 不同（已繫結或已填入位址），例如：");
        w.line(field_dump(b, iat, ("IAT[" + num(d.iat_differs_at) + "]").c_str()));
    }
}

// The import table (DataDirectory[1]) or the delay-load one ([13]): the
// same steps, each descriptor's fields from its own table.
void step_import_list(W &w, bool delay) {
    // The delay flag selects the directory, the list, the descriptor table and the wording; the
    // thunks are printed by the same function for both.
    const Facts &f = w.f;
    const pe::Bytes &b = w.b();
    unsigned dir = delay ? pe::kDirDelayImport : pe::kDirImport;
    const std::vector<pe::ImportDll> &list = delay ? f.delay_imports : f.imports;
    if (delay) {
        // A file without delay-load imports gets no section at all, whereas a missing ordinary
        // import table is stated below.
        if (!pe::is_directory_present(f, dir)) return;
        w.line(heading("5", "DataDirectory[13]：延遲載入的匯入"));
    } else {
        w.line(heading("5", "IMAGE_IMPORT_DESCRIPTOR：匯入表"));
        if (!pe::is_directory_present(f, dir)) {
            w.line("沒有匯入表");
            return;
        }
    }
    const char *what = delay ? "延遲載入的匯入表" : "匯入表";
    uint64_t rva = f.directories[dir].VirtualAddress.value;
    // Descriptors can only be shown from bytes in the file; an address in a gap or in zero fill
    // ends the step here with an oddity line.
    if (!pe::map_rva(f, rva).in_file()) {
        w.line(oddity(std::string(what) + "在 " + w.at(rva) + "，沒有檔案裡的位元組。"));
        return;
    }
    w.line(std::string(what) + "在 " + w.at(rva) + "，每個描述元 "
           + num(delay ? pe::kDelayloadDescriptor32.size : pe::kImportDescriptor32.size) + " 位元組"
           + (delay ? "" : "，以全 0 的描述元結束"));
    for (size_t i = 0; i < list.size(); ++i) {
        if (w.limit(i)) {
            w.line(shortened(i, list.size()));
            break;
        }
        const pe::ImportDll &d = list[i];
        w.line(std::string(delay ? "延遲載入 DLL #" : "匯入 DLL #") + num(i) + "「" + shown(b, d.dll) + "」：描述元從偏移 "
               + hex4(d.at()) + " 起");
        if (delay) {
            const pe::DelayloadDescriptor &x = d.delayload;
            // x is a reference into the list and is also what fields() receives, so the address
            // comparisons in the callback hold. The IAT and INT remarks use iat_rva and int_rva,
            // already converted to RVAs, because old-style descriptors store VAs.
            w.fields(pe::kDelayloadDescriptor32, x, [&](const Field &v) -> std::string {
                if (&v == &x.Attributes) return d.uses_va ? "：舊式，表格用 VA 表示" : "：表格用 RVA 表示";
                if (&v == &x.ImportAddressTableRVA) return d.iat_rva ? "：IAT 在 " + w.at(d.iat_rva) : "";
                if (&v == &x.ImportNameTableRVA) return d.int_rva ? "：INT 在 " + w.at(d.int_rva) : "";
                return "";
            });
        } else {
            const pe::ImportDescriptor &x = d.import;
            w.fields(pe::kImportDescriptor32, x, [&](const Field &v) -> std::string {
                // An OriginalFirstThunk of 0 is allowed; the entries are then read from the IAT,
                // and the 5-1 heading and the entry labels change accordingly.
                if (&v == &x.OriginalFirstThunk) return v.value ? "：INT 在 " + w.at(v.value) : "：沒有 INT";
                if (&v == &x.Name) return "：DLL 名稱在 " + w.at(v.value);
                if (&v == &x.FirstThunk) return "：IAT 在 " + w.at(v.value);
                return "";
            });
        }
        if (d.dll.in_file) w.name(d.dll);
        // Both import lists number their DLLs from 0, so delay-load findings carry an extra bit in
        // their index. Without it, import #0 would print the findings of delay-load #0.
        int64_t index = int64_t(i) | (delay ? Finding::kDelayIndex : 0);
        w.said(Finding::DllNameNotInFile, index);
        if (!delay) w.line(heading("5-1", d.int_from_iat ? "IMAGE_THUNK_DATA：沒有 INT，從 IAT 讀" : "IMAGE_THUNK_DATA：INT 的各項"));
        thunks(w, d, index);
    }
    // What follows belongs to the ordinary table only: its own findings and the DLL total.
    if (delay) {
        w.said(Finding::DelayUnended);
        return;
    }
    // Uses range() and not said() because this finding is wanted whatever index it was stored
    // under.
    auto stopped = w.range(Finding::ImportsStopped);
    for (const Finding *x = stopped.first; x != stopped.second; ++x) w.line(oddity(finding_text(f, *x)));
    w.said(Finding::ImportsUnended);
    w.line("匯入總計：" + num(list.size()) + " 個 DLL");
}

// Shows the export table from both sides: first from the names through the ordinals to the
// functions, then from each function slot back to its names.
void step_exports(W &w) {
    const Facts &f = w.f;
    const pe::Bytes &b = w.b();
    const pe::Exports &e = f.exports;
    const pe::ExportDirectory &d = e.d;
    w.line(heading("6", "IMAGE_EXPORT_DIRECTORY：匯出表"));
    if (!pe::is_directory_present(f, pe::kDirExport)) {
        w.line("沒有匯出表");
        return;
    }
    // The directory's range is kept because it decides what a function's RVA means: one that falls
    // inside it points to a forwarder text, not to code or data. The presence test above has to
    // come first.
    uint64_t lo = f.directories[pe::kDirExport].VirtualAddress.value, hi = lo + f.directories[pe::kDirExport].Size.value;
    if (!e.present) {
        w.line(oddity("匯出表在 " + w.at(lo) + "，沒有檔案裡的 " + num(pe::kExportDirectory32.size) + " 位元組。"));
        return;
    }
    w.line("匯出表在 " + w.at(lo) + "，從偏移 " + hex4(d.at) + " 起");
    w.fields(pe::kExportDirectory32, d, [&](const Field &x) -> std::string {
        if (&x == &d.Name) return "：DLL 名稱在 " + w.at(x.value) + "「" + shown(b, e.dll_name) + "」";
        if (&x == &d.Base) return "：序數 = 索引 + Base";
        if (&x == &d.AddressOfFunctions) return "：位址表在 " + w.at(x.value);
        if (&x == &d.AddressOfNames) return "：名稱指標表在 " + w.at(x.value);
        if (&x == &d.AddressOfNameOrdinals) return "：序數表在 " + w.at(x.value);
        return "";
    });
    w.said(Finding::ExportFunctionsCut);
    w.said(Finding::ExportNamesCut);
    uint64_t base = d.Base.value;
    // names_read and functions_read are what the reader could take from the file, and may be less
    // than the counts in the directory; the findings above say when they were cut.
    for (uint64_t i = 0; i < e.names_read; ++i) {
        if (w.limit(i)) {
            w.line(shortened(i, e.names_read));
            break;
        }
        Field pointer = pe::export_name_pointer(f, i), ordinal = pe::export_ordinal(f, i);
        uint64_t index = ordinal.value;
        // This line is written before target is built, so arithmetic queued by the name's address
        // does not end up under the ordinal line.
        w.line(dump(b, pointer.at, pointer.size, "AddressOfNames[" + num(i) + "] = " + hex(pointer.value) + " 指向 "
                                                     + w.at(pointer.value) + "「" + shown(b, pe::export_name(f, i)) + "」"));
        // The ordinal table holds an index without Base. It is checked against functions_read
        // before the address table is touched, since a file can hold an index beyond it.
        std::string target = index < e.functions_read
            ? "，AddressOfFunctions[" + num(index) + "] 的 RVA 是 " + w.at(pe::export_function(f, index).value)
            : "，索引超出位址表";
        // Spells out the sum: index 2 with a Base of 5 is ordinal 7.
        w.line(dump(b, ordinal.at, ordinal.size, "AddressOfNameOrdinals[" + num(i) + "] = " + num(index) + "：序數 = " + num(index)
                                                     + " + " + num(base) + " = " + num(index + base) + target));
    }
    w.line("匯出項（AddressOfFunctions 中不為 0 的項；RVA 落在匯出表 " + hex(lo) + " 到 " + hex(hi) + " 之內的是轉送）：");
    // Slots are the non-zero functions only, so x.index, not k, is the position in
    // AddressOfFunctions that the ordinal is worked out from.
    for (size_t k = 0; k < e.slots.size(); ++k) {
        if (w.limit(k)) {
            w.line(shortened(k, e.slots.size()));
            break;
        }
        const pe::ExportEntry x = pe::export_entry(f, k);
        std::string names;
        // Several names may lead to one function. At most eight are joined without --all, and the
        // line after adds the full number when some were left out.
        for (uint64_t n = 0; n < x.name_count && (n < kShort || w.o.all); ++n)
            names += "「" + shown(b, pe::export_name(f, pe::slot_name(f, x.first_name + n))) + "」";
        if (x.name_count > kShort && !w.o.all) names += "……共 " + num(x.name_count) + " 個";
        std::string text = "AddressOfFunctions[" + num(x.index) + "] = " + w.at(x.rva.value) + "：序數 " + num(x.index) + " + "
            + num(base) + " = " + num(x.index + base) + "，";
        text += names.empty() ? std::string("只有序數，沒有名稱") : "名稱" + names;
        if (x.forwarder) text += "，轉送到「" + shown(b, x.forwarder_name) + "」";
        w.line(dump(b, x.rva.at, x.rva.size, text));
    }
    w.said(Finding::ExportOrdinalsBad);
    w.line("匯出總計：" + num(e.slots.size()) + " 項，其中 " + num(e.names_read) + " 個名稱");
}

// The table is a run of blocks, one for a page, each with a header and 2-byte entries. Only the
// entries that really relocate get lines; the padding is counted.
void step_relocations(W &w) {
    const Facts &f = w.f;
    const pe::Bytes &b = w.b();
    const pe::Relocations &r = f.relocations;
    w.line(heading("5-4", "基底重定位表（DataDirectory[5]）"));
    if (!pe::is_directory_present(f, pe::kDirBaseReloc)) {
        w.line("沒有基底重定位表");
        return;
    }
    uint64_t rva = f.directories[pe::kDirBaseReloc].VirtualAddress.value;
    if (!r.present) {
        w.line(oddity("基底重定位表在 " + w.at(rva) + "，指向檔案之外。"));
        return;
    }
    w.line("基底重定位表在 " + w.at(rva) + "，分成幾組：每組 8 位元組的標頭，之後每項 2 位元組（高 4 位元是類型，低 12 位元是頁內偏移）");
    for (size_t i = 0; i < r.blocks.size(); ++i) {
        if (w.limit(i)) {
            w.line(shortened(i, r.blocks.size()));
            break;
        }
        const pe::RelocBlock &blk = r.blocks[i];
        const pe::BaseRelocation &h = blk.h;
        w.line("重定位組 #" + num(i) + "：從偏移 " + hex4(h.at) + " 起");
        w.fields(pe::kBaseRelocation32, h, [&](const Field &x) -> std::string {
            // A SizeOfBlock of 0x14 gives (0x14 - 8) / 2 = 6 entries. The sum is left out when the
            // block has no entries.
            if (&x == &h.SizeOfBlock && blk.entry_count)
                return "：(" + hex(x.value) + " - 8) / 2 = " + hex(blk.entry_count) + " 項（" + num(blk.entry_count) + "）";
            return "";
        });
        // k is the position in the block, so a padding entry among the first eight uses up one of
        // the places shown without --all.
        for (uint64_t k = 0; k < blk.entry_count && !w.limit(k); ++k) {
            Field e = pe::reloc_entry(f, blk, k);
            // An entry of 0x3014 splits into type 3 and offset 0x014; in a block for page 0x1000
            // it relocates the address at 0x1014.
            uint64_t type = e.value >> 12, low = e.value & 0xFFF;
            // Type 0 only pads a block to a 4-byte boundary and has no target; the line after the
            // entries gives the number of them.
            if (type == 0) continue;
            uint64_t target = h.VirtualAddress.value + low;
            std::string what = (type == 3 || type == 10) ? std::string(reloc_type_name(type)) + " " + w.at(target)
                                                         : "類型 " + num(type) + "（" + reloc_type_name(type) + "）的目標 " + w.at(target);
            w.line(dump(b, e.at, e.size, what + "：" + hex(h.VirtualAddress.value) + " + " + hex(low) + " = " + hex(target)));
        }
        // The loop ends through its own condition and not through a break, so the shortening line
        // is written here, under the same bound of eight.
        if (blk.entry_count > kShort && !w.o.all) w.line(shortened(kShort, blk.entry_count));
        if (blk.absolute) w.line("  ABSOLUTE（類型 0）補齊 " + num(blk.absolute) + " 項，不重定位");
    }
    w.said(Finding::RelocBlockBad);
    std::string by;
    // Four bits hold the type, so sixteen counters cover every value an entry can have.
    for (int t = 0; t < 16; ++t)
        if (r.by_type[t]) by += "，類型 " + num(t) + "（" + reloc_type_name(t) + "）" + num(r.by_type[t]) + " 項";
    // A block found to be bad still stands in r.blocks, so that its header is shown, but it is not
    // counted in the total.
    w.line("重定位總計：" + num(r.blocks.size() - (r.bad_block ? 1 : 0)) + " 組" + by);
}

// The tree was already flattened by the reader: each leaf carries the three keys on its path, so
// no directory is descended here.
void step_resources(W &w) {
    const Facts &f = w.f;
    const pe::Bytes &b = w.b();
    const pe::Resources &r = f.resources;
    if (!pe::is_directory_present(f, pe::kDirResource)) return;
    w.line(heading("3", "DataDirectory[2]：資源樹"));
    uint64_t rva = f.directories[pe::kDirResource].VirtualAddress.value;
    if (!r.present) {
        w.line(oddity("資源在 " + w.at(rva) + "，沒有檔案裡的位元組。"));
        return;
    }
    w.line("資源樹的根目錄在 " + w.at(rva) + "：三層（類型、名稱、語言），葉是 IMAGE_RESOURCE_DATA_ENTRY");
    // A size of 0 means the root directory's counts were not read. When they were, the dump starts
    // at NumberOfNamedEntries and leaves out the fields before it.
    if (r.root.NumberOfNamedEntries.size)
        w.fields(pe::kResourceDirectory32, r.root, [](const Field &) { return std::string(); },
                 index_of(pe::kResourceDirectory32, &pe::ResourceDirectory::NumberOfNamedEntries));
    for (size_t i = 0; i < r.leaves.size(); ++i) {
        if (w.limit(i)) {
            w.line(shortened(i, r.leaves.size()));
            break;
        }
        const pe::ResourceLeaf &l = r.leaves[i];
        const pe::ResourceDataEntry data = pe::resource_data(f, l);
        w.line("資源 #" + num(i) + "：類型 " + key_text(b, l.type, true) + "，名稱 " + key_text(b, l.name, false) + "，語言 "
               + key_text(b, l.language, false, true) + "；資料項從偏移 " + hex4(data.at) + " 起");
        // In spite of its name, OffsetToData is an RVA, unlike the offsets inside the tree, which
        // count from the resource root; so it goes through at().
        w.line(dump(b, data.OffsetToData.at, data.OffsetToData.size, "OffsetToData = " + w.at(data.OffsetToData.value)));
        w.line(field_dump(b, data.Size, "Size"));
    }
    w.said(Finding::ResourceLoop);
    w.said(Finding::ResourceTooDeep);
    w.said(Finding::ResourceLeavesCut);
    w.said(Finding::ResourceCut);
    w.line("資源總計：" + num(r.leaves.size()) + " 個葉，" + num(r.directories) + " 個目錄");
}

// Gives only the size of the table; step_unwind, called right after, prints its entries. For a
// Size of 0x18 and 12-byte entries the line reads 0x18 / 0xC = 0x2.
void step_exception(W &w) {
    const Facts &f = w.f;
    if (!f.exception_present) return;
    const pe::DataDirectory &d = f.directories[pe::kDirException];
    w.line(heading("3", "DataDirectory[3]：例外處理表"));
    w.line("例外處理表在 " + w.at(d.VirtualAddress.value) + "：每項 RUNTIME_FUNCTION " + num(f.exception_entry_size)
           + " 位元組，" + hex(d.Size.value) + " / " + hex(f.exception_entry_size) + " = "
           + hex(f.exception_entries) + " 項（" + num(f.exception_entries) + "）");
    w.line("例外處理總計：" + num(f.exception_entries) + " 項");
}

// The DOS stub (the bytes between the DOS header and e_lfanew): its length,
// the DOS program's length by e_cblp and e_cp when that is another, and a
// linker's Rich block in it, each masked DWORD with its XOR.
void step_stub(W &w) {
    const Facts &f = w.f;
    const pe::Bytes &b = w.b();
    const pe::DosHeader &d = f.dos;
    const pe::Rich &r = f.rich;
    // Limited to the file's length, so that the range printed never ends past the last byte.
    uint64_t stub_end = std::min<uint64_t>(d.e_lfanew.value, b.size);
    uint64_t start = pe::kDosHeader32.size;
    w.line(heading("1", "DOS 虛設程式（DOS stub）與 Rich 區塊"));
    if (stub_end > start)
        w.line("DOS 虛設程式從偏移 " + hex4(start) + " 到 e_lfanew 所指的 " + hex4(stub_end) + "（不含），" + hex(stub_end - start)
               + " 位元組：在 MS-DOS 下執行時只印出一行訊息就結束");
    else
        w.line("e_lfanew 指到 DOS 標頭之內或緊接其後：沒有 DOS 虛設程式");
    uint64_t cp = d.e_cp.value, cblp = d.e_cblp.value;
    if (cp) {
        // The last page counts only e_cblp bytes, and 0 there means a full page. With e_cp 3 and
        // e_cblp 0x90 the length is 2 × 512 + 0x90 = 0x490. An e_cp of 0 is kept out above because
        // subtracting 1 from it would wrap around.
        uint64_t length = (cp - 1) * 512 + (cblp ? cblp : 512);
        // Nothing is said when the length equals e_lfanew, as the stub's range above has already
        // shown it.
        if (length != d.e_lfanew.value)
            w.line("e_cblp 與 e_cp 說 DOS 程式有 (" + num(cp) + " - 1) × 512 + " + (cblp ? hex(cblp) : std::string("512")) + " = "
                   + hex(length) + " 位元組（e_cp 是 512 位元組的頁數，e_cblp 是最後一頁用到的位元組，0 表示整頁）；"
                   + (length > d.e_lfanew.value ? "比 e_lfanew 所指的 " + hex4(d.e_lfanew.value) + " 長：MS-DOS 會連 PE 標頭一起載入，只是不執行它"
                                                : "比 e_lfanew 所指的 " + hex4(d.e_lfanew.value) + " 短：其後的虛設程式位元組 MS-DOS 不載入"));
    }
    // Said before the test for a block, because it concerns a file in which no complete block was
    // found.
    w.said(Finding::RichUnstarted);
    if (!r.present) {
        w.line("沒有 Rich 區塊（微軟的連結器才寫）");
        return;
    }
    uint64_t key = r.key.value;
    w.line("Rich 區塊從偏移 " + hex4(r.at) + " 到 " + hex4(r.end) + "（不含），" + hex(r.end - r.at)
           + " 位元組：微軟的連結器記下建置用到的工具，「Rich」與金鑰之前的每個 DWORD 都與金鑰 XOR 遮罩");
    // Reads one DWORD, prints it as stored together with its value after the XOR, and returns that
    // value cut to 32 bits for the caller to go on with.
    auto masked = [&](uint64_t at, const std::string &name, const std::string &after) {
        Field x;
        x.at = at;
        x.size = 4;
        b.le(at, 4, x.value);
        w.line(field_dump(b, x, name.c_str(), "：XOR 金鑰得 " + hex(x.value ^ key) + after));
        return (x.value ^ key) & 0xFFFFFFFFu;
    };
    masked(r.at, "DanS", "，即「DanS」，區塊的開頭");
    // Three DWORDs of padding follow the opening mark, which makes a 16-byte start before the
    // first entry.
    for (unsigned k = 1; k < 4; ++k) masked(r.at + 4 * k, "Padding" + num(k), "：填充");
    for (uint64_t i = 0; i < r.entry_count; ++i) {
        if (w.limit(i)) {
            w.line(shortened(i, r.entry_count));
            break;
        }
        uint64_t at = r.entries_at + 8 * i;
        Field id;
        id.at = at;
        id.size = 4;
        b.le(at, 4, id.value);
        // The entry's first DWORD is unmasked here as well, ahead of its dump line, so that the
        // summary can come first. An unmasked 0x01045A2B is product 0x104 (260), build 23083.
        uint64_t plain = (id.value ^ key) & 0xFFFFFFFFu;
        w.line("Rich 項 #" + num(i) + "：產品 ID " + hex(plain >> 16) + "（" + num(plain >> 16) + "），組建 " + num(plain & 0xFFFF));
        masked(at, "CompId[" + num(i) + "]", "：高 16 位元是產品 ID，低 16 位元是組建號碼");
        uint64_t count = masked(at + 4, "Count[" + num(i) + "]", "");
        w.line("  用了 " + num(count) + " 次（這個工具處理的目的檔數）");
    }
    // The block ends with the unmasked word Rich and then the key, 4 bytes each, so Rich lies 8
    // bytes before the end.
    w.line(dump(b, r.end - 8, 4, "\"Rich\"：遮罩的結尾，其後是金鑰"));
    w.line(field_dump(b, r.key, "Key", "：金鑰"));
    w.line("重算的檢查碼：DanS 的偏移 " + hex(r.at) + "，加上 DOS 標頭（e_lfanew 的 4 位元組除外）與虛設程式到 DanS 為止每個位元組"
           + "循環左移其偏移，再加上每項的 CompId 循環左移其次數，得 " + hex(r.checksum)
           + (r.checksum == key ? "，與金鑰相同" : "，與金鑰不同"));
    w.said(Finding::RichChecksumDiffers);
    w.line("Rich 區塊總計：" + num(r.entry_count) + " 項");
}

// Read by a range loop over its real length, not by bits(), so rows may be added freely. in_notes
// has no effect here, and a flag without a row gets no line.
const Bit kGuardBits[] = {
    {0x00000100, "IMAGE_GUARD_CF_INSTRUMENTED", "以控制流程防護（CFG）編譯", false},
    {0x00000200, "IMAGE_GUARD_CFW_INSTRUMENTED", "寫入也受 CFG 檢查", false},
    {0x00000400, "IMAGE_GUARD_CF_FUNCTION_TABLE_PRESENT", "有 CF 函式表（GuardCFFunctionTable）", false},
    {0x00000800, "IMAGE_GUARD_SECURITY_COOKIE_UNUSED", "不用安全 cookie", false},
    {0x00001000, "IMAGE_GUARD_PROTECT_DELAYLOAD_IAT", "延遲載入的 IAT 受保護", false},
    {0x00002000, "IMAGE_GUARD_DELAYLOAD_IAT_IN_ITS_OWN_SECTION", "延遲載入的 IAT 在自己的區段", false},
    {0x00004000, "IMAGE_GUARD_CF_EXPORT_SUPPRESSION_INFO_PRESENT", "有匯出抑制資訊", false},
    {0x00008000, "IMAGE_GUARD_CF_ENABLE_EXPORT_SUPPRESSION", "啟用匯出抑制", false},
    {0x00010000, "IMAGE_GUARD_CF_LONGJUMP_TABLE_PRESENT", "有 longjmp 目標表", false},
    {0x00020000, "IMAGE_GUARD_RF_INSTRUMENTED", "以返回流程防護編譯", false},
    {0x00040000, "IMAGE_GUARD_RF_ENABLE", "啟用返回流程防護", false},
    {0x00080000, "IMAGE_GUARD_RF_STRICT", "嚴格的返回流程防護", false},
    {0x00100000, "IMAGE_GUARD_RETPOLINE_PRESENT", "有 retpoline", false},
    {0x00400000, "IMAGE_GUARD_EH_CONTINUATION_TABLE_PRESENT", "有 EH 續行目標表", false},
    {0x00800000, "IMAGE_GUARD_XFG_ENABLED", "啟用 XFG", false},
    {0x01000000, "IMAGE_GUARD_CASTGUARD_PRESENT", "有 CastGuard", false},
};

// A VA field of the load configuration: its RVA by the arithmetic, and
// where that lies.
std::string va_text(W &w, const Field &x) {
    // Meant for address fields that hold a VA, ImageBase included. For 0x402000 with an ImageBase
    // of 0x400000 it shows the subtraction and then the claim for RVA 0x2000.
    uint64_t rva = 0;
    if (!x.value) return "：0，沒有";
    // rva is set only when the conversion succeeds; a VA below ImageBase would give a negative
    // RVA, so it gets a remark instead.
    if (!pe::va_to_rva(w.f, x.value, rva)) return "：這個 VA 小於 ImageBase，不在映像裡";
    return "：VA 減 ImageBase，" + hex(x.value) + " - " + hex(w.f.opt.ImageBase.value) + " = " + w.at(rva);
}

// The structure has grown over the years and says its own length, so each field is tested against
// that length before it is shown, and those beyond it are summed up in one line.
void step_load_config(W &w) {
    const Facts &f = w.f;
    const pe::Bytes &b = w.b();
    const pe::LoadConfig &l = f.load_config;
    if (!pe::is_directory_present(f, pe::kDirLoadConfig)) return;
    const pe::Table<pe::LoadConfigDirectory> &t = pe::table_for(pe::kLoadConfigDirectory32, pe::kLoadConfigDirectory64, f.pe32plus);
    const pe::Table<pe::LoadConfigGuard> &g = pe::table_for(pe::kLoadConfigGuard32, pe::kLoadConfigGuard64, f.pe32plus);
    std::string title = std::string("DataDirectory[10]：載入組態（") + t.name + "）";
    w.line(heading("3", title.c_str()));
    w.said(Finding::LoadConfigNotInFile);
    if (!l.present) return;
    uint64_t base = l.d.at;
    w.line("載入組態在 " + w.at(f.directories[pe::kDirLoadConfig].VirtualAddress.value) + "；結構的大小由它自己的 Size 欄位說（版本越新越長），"
           + "其中的位址是 VA（RVA + ImageBase）");
    w.said(Finding::LoadConfigCut);
    // The number of the structure's bytes that can be used: at most its declared Size, and less
    // when the section's data ends earlier.
    uint64_t held = l.held();
    std::vector<std::string> absent;
    auto show = [&](const char *name, const Field &x, const std::string &after) {
        // A field has to lie inside the held bytes as a whole; one that is cut by the end counts
        // as absent. The false result also keeps the caller from explaining a value that was not
        // there.
        if (x.at + x.size > base + held) {
            absent.push_back(name);
            return false;
        }
        w.line(field_dump(b, x, name, after));
        return true;
    };
    // In the file's order: the two forms place ProcessHeapFlags and
    // ProcessAffinityMask the other way round.
    std::vector<unsigned> order;
    for (unsigned i = 0; i < t.count; ++i)
        if (t.fields[i].size) order.push_back(i);
    // Sorted by file offset, so that the dump goes straight through the bytes and the absent names
    // collected by show() form one run at the end, which the summary gives by its first and last
    // name.
    std::stable_sort(order.begin(), order.end(), [&](unsigned a, unsigned c) { return t.fields[a].offset < t.fields[c].offset; });
    for (unsigned i : order) {
        const pe::FieldDef<pe::LoadConfigDirectory> &s = t.fields[i];
        const Field &x = l.d.*s.member;
        std::string after;
        // Only some fields get a remark. The SafeSEH table belongs to 32-bit x86 files, so its
        // remark is left empty for PE32+.
        if (&x == &l.d.Size) after = "：結構有 " + hex(x.value) + " 位元組";
        else if (&x == &l.d.SecurityCookie) after = va_text(w, x) + "：/GS 的安全 cookie，載入時換成隨機值";
        else if (&x == &l.d.SEHandlerTable) after = f.pe32plus ? "" : va_text(w, x) + "：SafeSEH 的處理常式表";
        else if (&x == &l.d.LockPrefixTable || &x == &l.d.EditList) after = x.value ? va_text(w, x) : "";
        show(s.name, x, after);
    }
    for (unsigned i = 0; i < g.count; ++i) {
        const pe::FieldDef<pe::LoadConfigGuard> &s = g.fields[i];
        if (!s.size) continue;
        const Field &x = l.g.*s.member;
        std::string after;
        std::string name = s.name;
        // Decides by name which fields hold a VA worth converting: those with Pointer, those with
        // Table but neither Offset nor Section, and one named routine. Counts, flags and sizes are
        // left as plain numbers. A new guard field must fit this rule or be added to it.
        bool pointer = name.find("Pointer") != std::string::npos || (name.find("Table") != std::string::npos
                                                                         && name.find("Offset") == std::string::npos
                                                                         && name.find("Section") == std::string::npos)
                       || name == "GuardRFFailureRoutine";
        if (&x == &l.g.GuardFlags) after = "：逐位元如下";
        else if (pointer && x.value) after = va_text(w, x);
        // The order matters: show() prints the field and tells whether it is in the file, and only
        // then are its bits listed.
        if (show(s.name, x, after) && &x == &l.g.GuardFlags) {
            for (const Bit &bit : kGuardBits)
                if (x.value & bit.mask) w.line(std::string("  位元 ") + hex(bit.mask) + " " + bit.name + "：" + bit.meaning);
            // The top four bits are a number, not flags: with GuardFlags 0x10000500 it is 1, so
            // each function table entry is a 4-byte RVA and 1 more byte.
            uint64_t extra = (x.value >> 28) & 0xF;
            w.line("  最高 4 位元（IMAGE_GUARD_CF_FUNCTION_TABLE_SIZE_MASK）是 " + num(extra) + "：CF 函式表每項是 4 位元組的 RVA 再加 "
                   + num(extra) + " 位元組");
        }
    }
    if (!absent.empty())
        w.line((held < l.size ? "區段裡讀得到的 " + hex(held) + " 位元組之外的欄位，不讀：" : "Size（" + hex(l.size) + "）之外的欄位，這個檔案沒有：")
               + absent.front() + (absent.size() > 1 ? " 到 " + absent.back() : "") + "，共 " + num(absent.size()) + " 個");
    // A table of RVAs it names: its first entries (all with --all) and its count.
    auto rvas = [&](uint64_t count, const char *name, Field (*entry)(const Facts &, uint64_t), const char *what,
                    Finding::Kind cut, const std::string &total) {
        // entry is the reader's function for one table, called by index with the facts. After the
        // entries come the finding of a cut table and the total, both also when the list was
        // shortened.
        for (uint64_t i = 0; i < count; ++i) {
            if (w.limit(i)) {
                w.line(shortened(i, count));
                break;
            }
            Field x = entry(f, i);
            w.line(field_dump(b, x, (std::string(name) + "[" + num(i) + "]").c_str(), what + w.at(x.value)));
        }
        w.said(cut);
        w.line(total);
    };
    // Needs a 32-bit file and a table that the reader located; an offset of 0 stands for none.
    if (!f.pe32plus && l.seh_at)
        rvas(l.seh_count, "SEHandlerTable", pe::seh_handler, "：例外處理常式在 ", Finding::SehTableCut,
             "SEH 處理常式總計：" + num(l.seh_count) + " 個");
    if (l.cf_at)
        rvas(l.cf_count, "GuardCFFunctionTable", pe::guard_cf_function, "：間接呼叫的合法目標在 ", Finding::GuardCfTableCut,
             "CF 函式表總計：" + num(l.cf_count) + " 項");
    // The other tables it names, by their counts.
    struct Other { const Field *table, *count; const char *what; };
    // Each row pairs a table's address with its count; these tables are only counted, their
    // entries are not listed.
    const Other others[] = {
        {&l.g.GuardAddressTakenIatEntryTable, &l.g.GuardAddressTakenIatEntryCount, "取址的 IAT 項表"},
        {&l.g.GuardLongJumpTargetTable, &l.g.GuardLongJumpTargetCount, "longjmp 目標表"},
        {&l.g.GuardEHContinuationTable, &l.g.GuardEHContinuationCount, "EH 續行目標表"},
    };
    for (const Other &o : others) {
        // The count directly follows its table's address in the structure, so if the count lies
        // within the held bytes the address does too. A table address of 0 means there is no such
        // table.
        if (o.count->at + o.count->size > base + held || !o.table->value) continue;
        w.line(std::string(o.what) + "：" + num(o.count->value) + " 項，從 VA " + hex(o.table->value) + " 起");
    }
}

// Ordered by the x64 register number, not by name. The indexes used are four bits wide, so sixteen
// entries cover all of them.
const char *kRegisters[16] = {"RAX", "RCX", "RDX", "RBX", "RSP", "RBP", "RSI", "RDI",
                              "R8",  "R9",  "R10", "R11", "R12", "R13", "R14", "R15"};

// Unwind codes of one UNWIND_INFO, each slot a dump line; the operations
// that take the next slots show them as their operand.
void unwind_codes(W &w, const pe::UnwindInfo &u) {
    const Facts &f = w.f;
    const pe::Bytes &b = w.b();
    // Used for version 2 only, where the first epilog code may take two slots and the later ones
    // take one.
    bool epilog_seen = false;
    uint64_t version = u.version_flags.value & 7;
    // The step is at the end of the loop, by the number of slots the operation used. Stepping by
    // one would read operands as if they were operations.
    for (uint64_t k = 0; k < u.codes_in_file;) {
        Field x = pe::unwind_code(f, u, k);
        // The low byte is the offset in the prolog, the next four bits the operation, the top four
        // its info. A slot of 0x4204 is offset 4, operation 2, info 4: an allocation of (4 + 1) ×
        // 8 = 40 bytes.
        unsigned offset = unsigned(x.value & 0xFF), op = unsigned(x.value >> 8) & 0xF, info = unsigned(x.value >> 12);
        unsigned slots = 1;
        std::string what;
        // Reads an operand slot after the current one; it does not check the bound, so the caller
        // must know that k + j is below codes_in_file.
        auto next = [&](unsigned j) { Field y = pe::unwind_code(f, u, k + j); return y.value; };
        switch (op) {
        case 0: what = "UWOP_PUSH_NONVOL：推入 " + std::string(kRegisters[info]); break;
        case 1:
            // With info 0 one operand holds the size divided by 8, so 0x20 means 0x100 bytes. With
            // info 1 two operands hold the size itself, low half first: 0x1000 and 0x0001 make
            // 0x11000.
            slots = info ? 3 : 2;
            // The codes may be cut by the end of the file, so the size is worked out only when all
            // its slots can be read; otherwise the name stands alone.
            if (k + slots <= u.codes_in_file)
                what = "UWOP_ALLOC_LARGE：配置 " + hex(info ? (next(1) | next(2) << 16) : next(1) * 8) + " 位元組堆疊";
            else what = "UWOP_ALLOC_LARGE";
            break;
        case 2: what = "UWOP_ALLOC_SMALL：配置 (" + num(info) + " + 1) × 8 = " + num((info + 1) * 8) + " 位元組堆疊"; break;
        case 3: what = "UWOP_SET_FPREG：設定框架暫存器"; break;
        case 4: slots = 2; what = "UWOP_SAVE_NONVOL：把 " + std::string(kRegisters[info]) + " 存到堆疊"; break;
        case 5: slots = 3; what = "UWOP_SAVE_NONVOL_FAR：把 " + std::string(kRegisters[info]) + " 存到堆疊"; break;
        case 6:
            // Operation 6 changed its meaning between versions, so the version decides both the
            // text and the number of slots.
            if (version >= 2) {
                slots = (!epilog_seen && !(info & 1)) ? 2 : 1;
                epilog_seen = true;
                what = "UWOP_EPILOG：結語的位置（第 2 版）";
            } else {
                slots = 2;
                what = "UWOP_SAVE_XMM128（舊）";
            }
            break;
        case 7: slots = 3; what = "UWOP_SPARE_CODE"; break;
        case 8: slots = 2; what = "UWOP_SAVE_XMM128：把 XMM" + num(info) + " 存到堆疊"; break;
        case 9: slots = 3; what = "UWOP_SAVE_XMM128_FAR：把 XMM" + num(info) + " 存到堆疊"; break;
        case 10: what = std::string("UWOP_PUSH_MACHFRAME：機器框架") + (info ? "（含錯誤碼）" : ""); break;
        default: what = "未知的展開碼"; break;
        }
        w.line(field_dump(b, x, ("UnwindCode[" + num(k) + "]").c_str(),
                          "：序言偏移 " + hex(offset) + "，操作 " + num(op) + "，資訊 " + num(info) + "：" + what));
        // Operand slots get their own dump lines, so that no byte of the codes is passed over; the
        // second condition stops at the last slot in the file.
        for (unsigned j = 1; j < slots && k + j < u.codes_in_file; ++j)
            w.line(field_dump(b, pe::unwind_code(f, u, k + j), ("UnwindCode[" + num(k + j) + "]").c_str(), "：前一個操作的運算元"));
        k += slots;
    }
}

// The x64 exception table's entries, each with its UNWIND_INFO and the
// chain from it; ARM64 and ARM entries are named and counted.
void step_unwind(W &w) {
    const Facts &f = w.f;
    const pe::Bytes &b = w.b();
    if (!f.exception_present || !f.exception_at) return;
    uint64_t machine = f.fh.Machine.value;
    // The entry layout and the unwind data differ between processors, so only x64 is read on from
    // here. The ARM kinds get a count, and other machines get nothing.
    if (machine != 0x8664) {
        if (machine == 0xAA64 || machine == 0x1C4 || machine == 0x1C0)
            w.line(std::string(machine == 0xAA64 ? "ARM64" : "ARM") + " 的例外處理表：每項 8 位元組（BeginAddress 與 UnwindData，"
                   + "UnwindData 的低 2 位元不是 0 時就是壓縮的展開資料），檔案裡有 " + num(f.exception_in_file) + " 項；筆記只走讀 x64 的格式");
        return;
    }
    for (uint64_t i = 0; i < f.exception_in_file; ++i) {
        if (w.limit(i)) {
            w.line(shortened(i, f.exception_in_file));
            break;
        }
        pe::RuntimeFunction r = pe::runtime_function(f, i);
        w.line("RUNTIME_FUNCTION #" + num(i) + "：從偏移 " + hex4(r.at) + " 起");
        w.fields(pe::kRuntimeFunction64, r, [&](const Field &x) -> std::string {
            if (&x == &r.BeginAddress) return "：函式從 " + w.at(x.value) + " 起";
            if (&x == &r.EndAddress && x.value >= r.BeginAddress.value)
                return "：到這裡為止（不含），" + hex(x.value) + " - " + hex(r.BeginAddress.value) + " = " + hex(x.value - r.BeginAddress.value) + " 位元組";
            if (&x == &r.EndAddress) return "：小於 BeginAddress";
            if (&x == &r.UnwindData) return "：UNWIND_INFO 在 " + w.at(x.value);
            return "";
        });
        uint64_t rva = r.UnwindData.value;
        // The UNWIND_INFO addresses already shown for this function, so that a chain leading back
        // to one of them ends.
        std::vector<uint64_t> seen;
        // Chained records are followed up to kUnwindChainMax links, which bounds the work even for
        // a long chain of different addresses.
        for (unsigned depth = 0; depth <= pe::kUnwindChainMax; ++depth) {
            pe::UnwindInfo u = pe::unwind_info(f, rva);
            if (!u.in_file) {
                w.line(oddity("UNWIND_INFO 在 " + w.at(rva) + "，沒有檔案裡的位元組。"));
                break;
            }
            // A first byte of 0x21 is version 1 with flags 4, which is UNW_FLAG_CHAININFO.
            uint64_t vf = u.version_flags.value, flags = vf >> 3;
            std::string names;
            if (flags & 1) names += "UNW_FLAG_EHANDLER";
            if (flags & 2) names += std::string(names.empty() ? "" : "、") + "UNW_FLAG_UHANDLER";
            if (flags & 4) names += std::string(names.empty() ? "" : "、") + "UNW_FLAG_CHAININFO";
            if (names.empty()) names = "UNW_FLAG_NHANDLER";
            w.line(std::string(depth ? "  鏈結的 UNWIND_INFO" : "  UNWIND_INFO") + "：從偏移 " + hex4(u.version_flags.at) + " 起");
            w.line(field_dump(b, u.version_flags, "VersionAndFlags",
                              "：低 3 位元是版本 " + num(vf & 7) + "，高 5 位元是旗標 " + hex(flags) + "（" + names + "）"));
            w.line(field_dump(b, u.prolog, "SizeOfProlog", "：序言 " + num(u.prolog.value) + " 位元組"));
            w.line(field_dump(b, u.count, "CountOfCodes", "：" + num(u.count.value) + " 個展開碼槽（每個 2 位元組）"));
            // The low four bits are the register, the high four its offset in units of 16 bytes:
            // 0x25 is RBP with an offset of 32. Register number 0 means that no frame register is
            // used, not RAX.
            uint64_t fr = u.frame.value;
            w.line(field_dump(b, u.frame, "FrameRegisterAndOffset",
                              fr & 0xF ? "：框架暫存器 " + std::string(kRegisters[fr & 0xF]) + "，位移 " + num(fr >> 4) + " × 16 = " + num((fr >> 4) * 16)
                                       : "：沒有框架暫存器"));
            unwind_codes(w, u);
            // A handler is present only with the matching flags; a size of 0 means there was none
            // to read.
            if (u.handler.size) w.line(field_dump(b, u.handler, "ExceptionHandler", "：例外處理常式在 " + w.at(u.handler.value)));
            if (!u.chained || !u.chain_in_file) break;
            w.line("  鏈結到前一個 RUNTIME_FUNCTION（從偏移 " + hex4(u.chain.at) + " 起）：");
            w.fields(pe::kRuntimeFunction64, u.chain);
            // The current address is stored before rva moves on, so a record that is chained to
            // itself is caught at once.
            seen.push_back(rva);
            rva = u.chain.UnwindData.value;
            if (std::find(seen.begin(), seen.end(), rva) != seen.end()) break;
        }
        w.said(Finding::UnwindCut, int64_t(i));
        w.said(Finding::UnwindChainLoop, int64_t(i));
    }
    w.line("RUNTIME_FUNCTION 總計：" + num(f.exception_in_file) + " 項");
}

// The certificate table is addressed by file offset and never loaded, so at() is not used here.
void step_certificates(W &w) {
    const Facts &f = w.f;
    if (!pe::is_directory_present(f, pe::kDirSecurity)) return;
    w.line(heading("3", "DataDirectory[4]：憑證表（WIN_CERTIFICATE）"));
    w.line("憑證表從檔案偏移 " + hex4(f.directories[pe::kDirSecurity].VirtualAddress.value) + " 起（這一項的 VirtualAddress 是檔案偏移），不載入記憶體");
    for (size_t i = 0; i < f.certificates.size(); ++i) {
        if (w.limit(i)) {
            w.line(shortened(i, f.certificates.size()));
            break;
        }
        const pe::WinCertificate &c = f.certificates[i];
        w.line("憑證 #" + num(i) + "：從偏移 " + hex4(c.at) + " 起");
        w.fields(pe::kWinCertificate32, c, [&](const Field &x) -> std::string {
            // Only the usual revision and type get a name; other values are shown as dumped, with
            // no remark.
            if (&x == &c.wRevision && x.value == 0x200) return "：WIN_CERT_REVISION_2_0";
            if (&x == &c.wCertificateType && x.value == 2) return "：WIN_CERT_TYPE_PKCS_SIGNED_DATA（Authenticode）";
            return "";
        });
    }
    w.said(Finding::CertificatesCut);
}

void step_debug(W &w) {
    const Facts &f = w.f;
    const pe::Bytes &b = w.b();
    if (!pe::is_directory_present(f, pe::kDirDebug)) return;
    w.line(heading("3", "DataDirectory[6]：偵錯目錄"));
    w.line("偵錯目錄在 " + w.at(f.directories[pe::kDirDebug].VirtualAddress.value) + "，每項 IMAGE_DEBUG_DIRECTORY "
           + num(pe::kDebugDirectory32.size) + " 位元組");
    for (size_t i = 0; i < f.debug.size(); ++i) {
        if (w.limit(i)) {
            w.line(shortened(i, f.debug.size()));
            break;
        }
        const pe::DebugEntry &e = f.debug[i];
        const pe::DebugDirectory &d = e.d;
        w.line("偵錯項 #" + num(i) + "：從偏移 " + hex4(d.at) + " 起");
        // Dumped from Type on, so the fields before it are left out. An AddressOfRawData of 0 gets
        // no claim, as such debug data is not mapped into memory.
        w.fields(pe::kDebugDirectory32, d, [&](const Field &x) -> std::string {
            if (&x == &d.Type) return "：" + std::string(debug_type_name(x.value));
            if (&x == &d.AddressOfRawData && x.value) return "：" + w.at(x.value);
            return "";
        }, index_of(pe::kDebugDirectory32, &pe::DebugDirectory::Type));
        if (!e.codeview) continue;
        // The record is found through PointerToRawData, a file offset, so it can be dumped even
        // when the data has no RVA.
        w.line(dump(b, d.PointerToRawData.value, 4, "CvSignature  \"" + e.cv_signature + "\"：CodeView 記錄"));
        // Not each CodeView form holds a GUID; a size of 0 in guid_at marks one that has none.
        if (e.guid_at.size) w.line(dump(b, e.guid_at.at, 16, "GUID " + guid(b, e.guid_at.at)));
        w.line(field_dump(b, e.age, "Age"));
        w.name(e.path);
    }
}

void step_tls(W &w) {
    const Facts &f = w.f;
    const pe::Bytes &b = w.b();
    const pe::Tls &t = f.tls;
    const pe::TlsDirectory &d = t.d;
    if (!pe::is_directory_present(f, pe::kDirTls)) return;
    uint64_t at = f.directories[pe::kDirTls].VirtualAddress.value;
    w.line(heading("3", "DataDirectory[9]：IMAGE_TLS_DIRECTORY"));
    if (!t.present) {
        w.line(oddity("TLS 目錄在 " + w.at(at) + "，沒有檔案裡的位元組。"));
        return;
    }
    w.line("TLS 目錄在 " + w.at(at) + "；其中的位址是 VA（RVA + ImageBase）");
    w.fields(pe::table_for(pe::kTlsDirectory32, pe::kTlsDirectory64, f.pe32plus), d, [&](const Field &x) -> std::string {
        uint64_t rva = 0;
        // The callback array is given as a VA, so it needs ImageBase taken off before at() can
        // place it. A value of 0, or one below ImageBase, gets no remark.
        if (&x == &d.AddressOfCallBacks && x.value && pe::va_to_rva(f, x.value, rva))
            return "：" + hex(x.value) + " - " + hex(f.opt.ImageBase.value) + " = " + w.at(rva);
        return "";
    });
    for (uint64_t i = 0; i < t.callback_count; ++i) {
        if (w.limit(i)) {
            w.line(shortened(i, t.callback_count));
            break;
        }
        w.line(field_dump(b, pe::tls_callback(f, i), ("TlsCallback[" + num(i) + "]").c_str()));
    }
    // Said after the callbacks because the array has no count of its own and ends with a 0; this
    // reports that the end was not met.
    w.said(Finding::TlsUnended);
    w.line("TLS 回呼總計：" + num(t.callback_count) + " 個");
}

void step_bound(W &w) {
    const Facts &f = w.f;
    const pe::Bytes &b = w.b();
    if (!pe::is_directory_present(f, pe::kDirBoundImport)) return;
    uint64_t rva = f.directories[pe::kDirBoundImport].VirtualAddress.value;
    w.line(heading("3", "DataDirectory[11]：繫結匯入"));
    // The directory can be declared and still have no bytes in the file, and only its address can
    // be given then.
    if (!f.bound_in_file) {
        w.line(oddity("繫結匯入在 " + w.at(rva) + "，沒有檔案裡的位元組。"));
        return;
    }
    w.line("繫結匯入在 " + w.at(rva) + "；名稱的位置從這裡算起（OffsetModuleName）");
    for (size_t i = 0; i < f.bound_imports.size(); ++i) {
        if (w.limit(i)) {
            w.line(shortened(i, f.bound_imports.size()));
            break;
        }
        const pe::BoundImport &d = f.bound_imports[i];
        w.line("繫結 DLL #" + num(i) + "「" + shown(b, d.dll) + "」：從偏移 " + hex4(d.d.at) + " 起");
        w.fields(pe::kBoundImportDescriptor32, d.d);
    }
}

void step_clr(W &w) {
    const Facts &f = w.f;
    // The reader decides whether there is a CLR header; without one the step writes nothing.
    if (!f.clr) return;
    w.line(heading("3", "DataDirectory[14]：.NET（CLR）標頭"));
    w.line(".NET（CLR）標頭在 " + w.at(f.directories[pe::kDirComDescriptor].VirtualAddress.value)
           + "：這是 .NET 組件，其中的中繼資料不在筆記範圍，不走讀");
}

void step_end(W &w) {
    const Facts &f = w.f;
    w.line(heading("4", "檔案結尾：附加資料與檢查碼（CheckSum，筆記 2-2）"));
    // Bytes after raw_end, the end of the last raw data, belong to no section. With raw_end 0xC00
    // and a file of 0xE00 bytes the overlay has 0x200.
    if (f.raw_end < f.file.size)
        w.line("附加資料（overlay）：最後一個區段的原始資料到偏移 " + hex4(f.raw_end) + " 為止，之後還有 " + hex(f.file.size - f.raw_end)
               + " 位元組，到檔案結尾 " + hex4(f.file.size));
    else
        w.line("沒有附加資料：檔案在最後一個區段的原始資料結尾 " + hex4(f.file.size) + " 結束");
    uint64_t stored = f.opt.CheckSum.value;
    // The checksum adds the file's length in 32 bits, so it has no value for a file of 4 GiB or
    // more, and the comparison is left out.
    if (!f.checksum_computed_valid) {
        w.line("檢查碼：檔案有 4 GiB 以上，32 位元的檢查碼算不出來");
    } else {
        std::string s = "檢查碼：檔案裡的是 " + hex(stored) + "，算得 " + hex(f.checksum_computed);
        // A stored 0 is explained first, since it means not computed and not wrong. When the two
        // values differ, the finding after this line says so.
        if (stored == 0) s += "；0 表示沒有計算，載入器只對驅動程式與部分系統 DLL 檢查";
        else if (stored == f.checksum_computed) s += "，相同";
        w.line(s);
        w.said(Finding::ChecksumDiffers);
    }
    w.said(Finding::WorkCut);
    w.said(Finding::StoreCut);
}

// The byte map: every range of the file in file order, each with what it
// is and the note that teaches it; inside a section's raw data one level
// deeper. Ranges of one kind that follow each other are one line.
void byte_map(W &w) {
    const Facts &f = w.f;
    pe::ByteMap map = pe::byte_map(f);
    w.line("【位元組地圖】檔案的每一段屬於哪個結構，依檔案的順序");
    if (map.cut) w.line(map_cut());
    for (const pe::Range &r : map.ranges)
        w.line(std::string(r.depth ? "  " : "") + hex4(r.at) + " 到 " + hex4(r.at + r.size) + "（不含），" + hex(r.size) + " 位元組："
               + range_name(f, r) + (r.overlaps ? "（與前一段重疊）" : ""));
    // Multiplied before dividing, so that the whole-number division does not lose the result: 2900
    // named bytes of 3072 give 94. An empty file counts as 100 to avoid dividing by 0.
    uint64_t percent = map.file_size ? map.named * 100 / map.file_size : 100;
    w.line("檔案的 " + hex(map.file_size) + " 位元組中，" + hex(map.named) + " 位元組有名稱（" + num(percent) + " %）");
}

// First says which rule of the mapping applied, with the numbers that decided it, then gives the
// answer. The switch has no default, so a Place added to the reader would get the heading and the
// answer but no reason.
void convert_rva(W &w, uint64_t rva) {
    const Facts &f = w.f;
    uint64_t headers = f.opt.SizeOfHeaders.value;
    w.line(heading("4", "RVA 換算成檔案偏移"));
    Mapping m = pe::map_rva(f, rva);
    switch (m.place) {
    case pe::Place::Headers:
        w.line(hex(rva) + " 小於 SizeOfHeaders（" + hex(headers) + "）：在標頭裡，檔案偏移就是 RVA");
        break;
    case pe::Place::Section: {
        const Section &s = f.sections[size_t(m.section)];
        w.line(hex(rva) + " 在區段「" + section_name(f, s) + "」裡（VirtualAddress " + hex(s.virtual_address)
               + "，SizeOfRawData " + hex(s.raw_size) + "，PointerToRawData " + hex(s.raw_at) + "）");
        break;
    }
    case pe::Place::PastFileEnd:
        // The place is used for two cases, told apart by the section: -1 means the address is in
        // the headers of a file shorter than SizeOfHeaders, otherwise it lies in raw data that the
        // file does not hold.
        if (m.section < 0)
            w.line(hex(rva) + " 小於 SizeOfHeaders（" + hex(headers) + "），但檔案只有 " + hex(f.file.size) + " 位元組：不在檔案裡");
        else
            w.line(hex(rva) + " 在區段「" + section_name(f, f.sections[size_t(m.section)]) + "」裡，照公式是偏移 " + hex(m.offset)
                   + "，但檔案只有 " + hex(f.file.size) + " 位元組：不在檔案裡");
        break;
    case pe::Place::Gap:
        w.line(hex(rva) + " 在 SizeOfHeaders（" + hex(headers) + "）與第一個區段之間：載入後是 0，檔案裡沒有");
        break;
    // For a section at 0x4000 without raw data, RVA 0x4010 gives 0x10, which is not below 0, so it
    // exists in memory only.
    case pe::Place::PastRawData: {
        const Section &s = f.sections[size_t(m.section)];
        uint64_t va = s.virtual_address;
        w.line(hex(rva) + " 在區段「" + section_name(f, s) + "」裡，但 " + hex(rva) + " - " + hex(va) + " = "
               + hex(rva - va) + "，不小於 SizeOfRawData（" + hex(s.raw_size) + "）：只在記憶體中，載入時補 0");
        break;
    }
    case pe::Place::NoSection:
        w.line(hex(rva) + " 不在任何區段裡");
        break;
    case pe::Place::OutsideImage:
        w.line(hex(rva) + " 不小於 SizeOfImage（" + hex(f.opt.SizeOfImage.value) + "），在映像之外");
        break;
    }
    // Comes last in all cases, so that the final line is always the claim, with any arithmetic
    // just above it.
    w.answer(rva);
}

void convert_offset(W &w, uint64_t offset) {
    const Facts &f = w.f;
    w.line(heading("4", "檔案偏移換算成 RVA"));
    uint64_t rva = 0;
    int section = -1;
    // Tested first, because an offset past the file's end is a different answer from one that is
    // in the file but not loaded.
    if (offset >= f.file.size) {
        w.line("偏移 " + hex4(offset) + " 在檔案結尾（" + hex(f.file.size) + "）之外");
        return;
    }
    // Covers bytes that lie in the file outside the headers and outside all raw data, such as an
    // overlay.
    if (!pe::offset_to_rva(f, offset, rva, section)) {
        w.line("偏移 " + hex4(offset) + " 不在標頭裡，也不在任何區段的原始資料裡：載入時不對應到記憶體");
        return;
    }
    if (section < 0) {
        w.line("偏移 " + hex4(offset) + " 小於 SizeOfHeaders（" + hex(f.opt.SizeOfHeaders.value) + "）：在標頭裡，RVA 就是偏移");
    } else {
        const Section &s = f.sections[size_t(section)];
        // A VirtualSize of 0 is no limit, so the padding test is skipped for it. With raw data at
        // 0x600, VirtualAddress 0x2000 and VirtualSize 0xF4, offset 0x6F3 is RVA 0x20F3, while
        // 0x6F4 is padding and has none.
        uint64_t into = offset - s.raw_at, vsize = s.virtual_size;
        if (vsize && into >= vsize) {
            // The section ends at VirtualAddress + VirtualSize (note 4): the
            // rest of its raw data is padding that belongs to no section.
            w.line("偏移 " + hex4(offset) + " 在區段「" + section_name(f, s) + "」的原始資料裡，但超出它的 VirtualSize（"
                   + hex(vsize) + "）：" + hex(offset) + " - " + hex(s.raw_at) + " = "
                   + hex(into) + "，不小於 " + hex(vsize) + "。這是補齊用的位元組，照筆記 4 不屬於任何區段，"
                   + "沒有對應的 RVA");
            return;
        }
        w.line("偏移 " + hex4(offset) + " 在區段「" + section_name(f, s) + "」的原始資料裡（PointerToRawData "
               + hex(s.raw_at) + "，VirtualAddress " + hex(s.virtual_address) + "）："
               + hex(offset) + " - " + hex(s.raw_at) + " + " + hex(s.virtual_address) + " = " + hex(rva));
    }
    // The answer first, then the way back from it as a check. An earlier
    // section may hold the same RVA: the claim and the check follow the rule.
    Mapping m = pe::map_rva(f, rva);
    // Uses claim() and not at(), because at() would queue the same arithmetic that the next line
    // prints as a check.
    w.line(claim(m, rva));
    if (m.place == pe::Place::Section) {
        const Section &t = f.sections[size_t(m.section)];
        w.line(arithmetic(f, rva, t, m.offset, "驗算")
               + (m.offset == offset ? "，回到所給的偏移"
                                     : "：照筆記 4，這個 RVA 先落在區段「" + section_name(f, t) + "」裡，換回的是另一個偏移"));
    }
}

// As the drill reads its answers: 0x2010 and 2010h hex, bare digits decimal.
bool parse_number(const char *s, uint64_t &v) { return s && read_number(s, false, v); }

}  // namespace

// Help text, in Chinese and then the bare forms in ASCII. The number of entries it gives for --all
// is written out, so it has to be changed together with kShort.
std::string usage() {
    return "用法：pe_walk [--all] [--utf8] [--rva X | --offset X | --map] [--] FILE\n"
           "  走讀 PE 檔案（PE32 或 PE32+），每一步依筆記的順序與寫法。\n"
           "  --all       長表格列出全部項目（預設只列前 8 項與總數）\n"
           "  --rva X     只把 RVA X 換算成檔案偏移\n"
           "  --offset X  只把檔案偏移 X 換算成 RVA\n"
           "  X：0x2010、2010h（十六進位）或 8208（十進位），全形的 ０ｘ２０１０ 也可以\n"
           "  --map       只列出位元組地圖：檔案的每一段屬於哪個結構，從偏移 0 到結尾\n"
           "  --picture FILE OUT.svg  把檔案與它在記憶體中的映像畫成 SVG 圖，寫到 OUT.svg\n"
           "  --utf8      輸出 UTF-8（預設：重新導向時輸出 Big5）\n"
           "  --drill     在這個檔案上出題練習（答案從標準輸入讀）；--seed N 固定題目，--count N 題數（預設 6）\n"
           "結束代碼：0 走讀完成，1 不是可以走讀的 PE 檔案，2 用法錯誤或讀不到檔案\n"
           "usage: pe_walk [--all] [--utf8] [--rva X | --offset X | --map] [--] FILE\n"
           "       pe_walk --drill [--seed N] [--count N] [--utf8] [--] FILE\n"
           "       pe_walk --picture [--utf8] [--] FILE OUT.svg\n";
}

// Options must stand before the file. Returns false with a text in message both for errors and for
// --help, so the caller cannot tell them apart by the result alone; o may be partly filled by
// then.
bool parse_options(int argc, const char *const *argv, Options &o, std::string &message) {
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        // Steps past the marker itself, so that i stands on FILE as it does after the other ways
        // out of the loop.
        if (a == "--") {  // a FILE whose name starts with '-'
            ++i;
            break;
        }
        if (a == "--all") o.all = true;
        else if (a == "--map") o.map = true;
        else if (a == "--picture") o.picture = true;
        else if (a == "--utf8") o.utf8 = true;
        else if (a == "--rva" || a == "--offset") {
            uint64_t v = 0;
            // The next argument is taken as the number whatever it looks like. The bound is tested
            // first, so a trailing --rva is an error and not a read past the list.
            if (i + 1 >= argc || !parse_number(argv[i + 1], v)) {
                message = "錯誤：" + a + " 後面要一個數字（例如 0x2010）\n" + usage();
                return false;
            }
            ++i;
            // Giving the same option twice keeps the last value.
            if (a == "--rva") o.has_rva = true, o.rva = v;
            else o.has_offset = true, o.offset = v;
        } else if (a == "--help" || a == "-h") {
            message = usage();
            return false;
        } else if (a.size() > 1 && a[0] == '-') {
            // A single dash is not an option and is taken as the file's name. The unknown text is
            // made fit for a terminal before it is shown, since it comes from the command line.
            message = "錯誤：不認得的選項 " + terminal_safe(a) + "\n" + usage();
            return false;
        } else {
            break;
        }
    }
    // The picture's FILE is followed by where to write it.
    int last = o.picture ? argc - 2 : argc - 1;
    // Exactly one path after --picture means that the output is missing; this is tested before the
    // general check to give the more useful message.
    if (o.picture && i == argc - 1) {
        message = "錯誤：--picture 的檔案之後要寫出圖的路徑（例如 out.svg）\n" + usage();
        return false;
    }
    // i at or past argc means no file was given; any other mismatch means there are arguments left
    // over after it.
    if (i != last) {
        message = std::string(i >= argc ? "錯誤：沒有指定檔案" : "錯誤：檔案之後不能再有參數（選項要寫在檔案之前）") + "\n" + usage();
        return false;
    }
    if (o.has_rva && o.has_offset) {
        message = "錯誤：--rva 與 --offset 一次只能用一個\n" + usage();
        return false;
    }
    if (o.picture && (o.has_rva || o.has_offset || o.map)) {
        message = "錯誤：--picture 不能與 --rva、--offset、--map 一起用\n" + usage();
        return false;
    }
    // The checks above guarantee that argv[i] exists, and argv[i + 1] too for a picture.
    o.file = argv[i];
    if (o.picture) o.picture_out = argv[i + 1];
    return true;
}

// The same text as --rva gives, for a caller that already holds the facts. These must have been
// read without error, as they are not checked here.
std::string rva_conversion(const pe::Facts &f, uint64_t rva) {
    Options o;
    std::string text;
    Out out([&text](const char *p, size_t n) { text.append(p, n); });
    W w{f, o, out, std::vector<bool>(f.sections.size(), false), {}};
    convert_rva(w, rva);
    // The sink may still hold text, so it is flushed before the string is returned.
    out.flush();
    return text;
}

// Writes to a sink as it goes. On a file that cannot be walked, nothing is written to out and only
// error is set; flushing out is left to the caller.
int run(const Options &o, const uint8_t *data, uint64_t size, Out &out, std::string &error) {
    Facts f = pe::read(data, size);
    // No step may run on facts with an error, as they take the headers as read.
    if (f.error != pe::Error::None) {
        error = error_line(f) + "\n";
        return kNotWalkable;
    }
    W w{f, o, out, std::vector<bool>(f.sections.size(), false), {}};
    // The tests are made in a fixed order and the first that holds decides, so a conversion goes
    // before --map when both are set.
    if (o.has_rva) {
        convert_rva(w, o.rva);
        return kWalked;
    }
    if (o.has_offset) {
        convert_offset(w, o.offset);
        return kWalked;
    }
    if (o.map) {
        byte_map(w);
        return kWalked;
    }
    // find_last_of gives npos when there is no folder, and npos + 1 is 0, so the whole name is
    // kept; dir/a.exe becomes a.exe. The SVG goes to the sink directly, because the size bound in
    // put() would cut it.
    if (o.picture) {
        // The file's name without its folders, in the picture's title.
        out.line(picture_svg(f, o.file.substr(o.file.find_last_of("/\\") + 1)));
        return kWalked;
    }
    // The order shapes the text in two ways: a section's arithmetic appears at the first address
    // quoted from it, and when the size bound is reached it is the later steps that are lost.
    step_dos(w);
    step_stub(w);
    step_nt(w);
    step_optional(w);
    step_directories(w);
    step_sections(w);
    step_import_list(w, false);
    step_relocations(w);
    step_exports(w);
    step_resources(w);
    // Must stay directly before step_unwind, which prints entries without a heading of its own and
    // relies on the one written here.
    step_exception(w);
    step_unwind(w);
    step_certificates(w);
    step_debug(w);
    step_tls(w);
    step_load_config(w);
    step_bound(w);
    step_import_list(w, true);
    step_clr(w);
    step_end(w);
    return kWalked;
}

// The same walk collected in a string. Text is added to what out already holds, and the sink is
// flushed before the error is appended, so that the two cannot change places.
int run(const Options &o, const uint8_t *data, uint64_t size, std::string &out) {
    Out sink([&out](const char *text, size_t n) { out.append(text, n); });
    std::string error;
    int code = run(o, data, size, sink, error);
    sink.flush();
    out += error;
    return code;
}

}  // namespace walk
