#include "walk.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "pe_reader.h"
#include "wording.h"

namespace walk {

namespace {

// Entries of a long table shown without --all.
const uint64_t kShort = 8;

using pe::Facts;
using pe::Field;
using pe::Mapping;

struct Bit {
    uint32_t mask;
    const char *name;
    const char *meaning;
    bool in_notes;
};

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

const char *const kDirectoryNames[16] = {
    "匯出表", "匯入表", "資源", "例外處理表", "憑證", "基底重定位表", "偵錯資訊", "保留（架構）",
    "全域指標", "執行緒區域儲存區（TLS）", "載入組態", "繫結匯入", "匯入位址表（IAT）", "延遲載入的匯入",
    ".NET（CLR）標頭", "保留"};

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

std::string num(uint64_t v) { return std::to_string(v); }

// One walk: the facts, the options, the text, and which sections have had
// their arithmetic shown (once per section).
struct W {
    const Facts &f;
    const Options &o;
    Out &out;
    std::vector<bool> shown;
    std::vector<std::string> pending;

    void line(const std::string &s) {
        out.line(s);
        for (const std::string &p : pending) out.line(p);
        pending.clear();
    }
    // The address claim of an RVA; the first one in each section also gets
    // its arithmetic, on the line after.
    std::string at(uint64_t rva) {
        Mapping m = pe::map_rva(f, rva);
        if (m.place == pe::Place::Section && !shown[size_t(m.section)]) {
            shown[size_t(m.section)] = true;
            pending.push_back(arithmetic(rva, f.sections[size_t(m.section)], m.offset));
        }
        return claim(m, rva);
    }
    // The conversion's answer: its arithmetic first, the claim last.
    void answer(uint64_t rva) {
        std::string c = at(rva);
        std::vector<std::string> lines;
        lines.swap(pending);
        for (const std::string &p : lines) line(p);
        line(c);
    }
    bool limit(uint64_t i) const { return !o.all && i >= kShort; }
    const pe::Bytes &b() const { return f.file; }
};

// A resource entry's name or ID; a language ID in hex as the directories'
// walk-through writes it (0x404), with its decimal.
std::string key_text(const pe::ResourceLeaf::Key &k, bool type, bool language = false) {
    if (k.is_name) return "「" + escaped(k.name) + "」";
    std::string s = language ? hex(k.id) + "（" + num(k.id) + "）" : num(k.id);
    if (type && resource_type_name(k.id)) s += "（" + std::string(resource_type_name(k.id)) + "）";
    return s;
}

void bits(W &w, uint64_t value, const Bit *table, const char *what) {
    for (int i = 0; i < 16; ++i) {
        const Bit &bit = table[i];
        if (!(value & bit.mask)) continue;
        w.line(std::string("  ") + what + "位元 " + hex4(bit.mask) + " " + bit.name + "：" + bit.meaning
               + (bit.in_notes ? "" : "（筆記沒有列出）"));
    }
}

void step_dos(W &w) {
    const Facts &f = w.f;
    w.line(heading("1", "IMAGE_DOS_HEADER：MS-DOS 標頭"));
    w.line(field_dump(w.b(), f.e_magic, "e_magic", "  \"MZ\""));
    w.line(field_dump(w.b(), f.e_lfanew, "e_lfanew", "：PE 標頭從檔案偏移 " + hex4(f.e_lfanew.value) + " 開始"));
}

void step_nt(W &w) {
    const Facts &f = w.f;
    w.line(heading("2", "IMAGE_NT_HEADERS：PE 標頭"));
    w.line(field_dump(w.b(), w.f.signature, "Signature", "  \"PE\""));
    w.line(heading("2-1", "IMAGE_FILE_HEADER：檔案標頭"));
    w.line(field_dump(w.b(), f.machine, "Machine", "：" + std::string(machine_name(f.machine.value))));
    w.line(field_dump(w.b(), f.number_of_sections, "NumberOfSections"));
    w.line(field_dump(w.b(), f.time_date_stamp, "TimeDateStamp"));
    w.line(field_dump(w.b(), f.pointer_to_symbol_table, "PointerToSymbolTable"));
    w.line(field_dump(w.b(), f.number_of_symbols, "NumberOfSymbols"));
    w.line(field_dump(w.b(), f.size_of_optional_header, "SizeOfOptionalHeader",
                      "：區段表從 " + hex(f.e_lfanew.value) + " + 0x18 + " + hex(f.size_of_optional_header.value) + " = "
                          + hex(f.section_table_at) + " 起"));
    w.line(field_dump(w.b(), f.characteristics, "Characteristics", "：逐位元如下"));
    bits(w, f.characteristics.value, kFileBits, "");
    if (f.number_of_sections.value > 96)
        w.line(oddity("NumberOfSections 超過 96，Windows 的載入器不接受這麼多區段。"));
    if (f.pointer_to_symbol_table.value) {
        if (f.string_table_in_file)
            w.line("COFF 符號表從偏移 " + hex4(f.pointer_to_symbol_table.value) + " 起，" + num(f.number_of_symbols.value)
                   + " 個符號（每個 18 位元組）；其後的字串表從偏移 " + hex4(f.string_table_at) + " 起，共 "
                   + num(f.string_table_size) + " 位元組");
        else
            w.line(oddity("PointerToSymbolTable 指的符號表與字串表不在檔案裡。"));
    }
}

void step_optional(W &w) {
    const Facts &f = w.f;
    const pe::Bytes &b = w.b();
    w.line(heading("2-2", f.pe32plus ? "IMAGE_OPTIONAL_HEADER64：選用標頭（PE32+）" : "IMAGE_OPTIONAL_HEADER32：選用標頭（PE32）"));
    w.line(field_dump(b, f.magic, "Magic", f.pe32plus ? "：PE32+（64 位元）" : "：PE32（32 位元）"));
    w.line(field_dump(b, f.major_linker, "MajorLinkerVersion"));
    w.line(field_dump(b, f.minor_linker, "MinorLinkerVersion"));
    w.line(field_dump(b, f.size_of_code, "SizeOfCode"));
    w.line(field_dump(b, f.size_of_initialized_data, "SizeOfInitializedData"));
    w.line(field_dump(b, f.size_of_uninitialized_data, "SizeOfUninitializedData"));
    std::string entry = f.address_of_entry_point.value ? "：進入點 " + w.at(f.address_of_entry_point.value) : "：沒有進入點";
    w.line(field_dump(b, f.address_of_entry_point, "AddressOfEntryPoint", entry));
    w.line(field_dump(b, f.base_of_code, "BaseOfCode"));
    if (!f.pe32plus) w.line(field_dump(b, f.base_of_data, "BaseOfData"));
    w.line(field_dump(b, f.image_base, "ImageBase"));
    w.line(field_dump(b, f.section_alignment, "SectionAlignment"));
    w.line(field_dump(b, f.file_alignment, "FileAlignment"));
    w.line(field_dump(b, f.major_os, "MajorOperatingSystemVersion"));
    w.line(field_dump(b, f.minor_os, "MinorOperatingSystemVersion"));
    w.line(field_dump(b, f.major_image, "MajorImageVersion"));
    w.line(field_dump(b, f.minor_image, "MinorImageVersion"));
    w.line(field_dump(b, f.major_subsystem, "MajorSubsystemVersion"));
    w.line(field_dump(b, f.minor_subsystem, "MinorSubsystemVersion"));
    w.line(field_dump(b, f.win32_version, "Win32VersionValue"));
    w.line(field_dump(b, f.size_of_image, "SizeOfImage"));
    w.line(field_dump(b, f.size_of_headers, "SizeOfHeaders"));
    w.line(field_dump(b, f.checksum, "CheckSum"));
    w.line(field_dump(b, f.subsystem, "Subsystem", "：" + std::string(subsystem_name(f.subsystem.value))));
    w.line(field_dump(b, f.dll_characteristics, "DllCharacteristics", "：逐位元如下"));
    bits(w, f.dll_characteristics.value, kDllBits, "");
    w.line(field_dump(b, f.stack_reserve, "SizeOfStackReserve"));
    w.line(field_dump(b, f.stack_commit, "SizeOfStackCommit"));
    w.line(field_dump(b, f.heap_reserve, "SizeOfHeapReserve"));
    w.line(field_dump(b, f.heap_commit, "SizeOfHeapCommit"));
    w.line(field_dump(b, f.loader_flags, "LoaderFlags"));
    w.line(field_dump(b, f.number_of_rva_and_sizes, "NumberOfRvaAndSizes"));
    std::string same = f.size_of_image_computed == f.size_of_image.value ? "，與檔案裡的相同" : "，與檔案裡的不同";
    w.line("由區段表重算：最後一個區段在記憶體中的結尾對齊到 SectionAlignment，得 " + hex(f.size_of_image_computed) + same);
    if (f.size_of_image_computed != f.size_of_image.value)
        w.line(oddity("檔案裡的映像大小 " + hex(f.size_of_image.value) + " 與重算的 " + hex(f.size_of_image_computed) + " 不同。"));
    same = f.size_of_headers_computed == f.size_of_headers.value ? "，與檔案裡的相同" : "，與檔案裡的不同";
    w.line("由區段表重算：區段表的結尾 " + hex(f.section_table_at + 40 * f.sections.size()) + " 對齊到 FileAlignment，得 "
           + hex(f.size_of_headers_computed) + same);
    if (f.section_alignment.value < 0x1000)
        w.line(oddity("SectionAlignment 小於一頁（0x1000）：載入器要求此時 FileAlignment 與它相同。"));
    if (f.file_alignment.value && (f.file_alignment.value & (f.file_alignment.value - 1)))
        w.line(oddity("FileAlignment 不是 2 的乘冪。"));
    if (f.number_of_rva_and_sizes.value > 16)
        w.line(oddity("NumberOfRvaAndSizes 超過 16，只讀前 16 項。"));
    if (f.directories_cut_by_optional)
        w.line(oddity("SizeOfOptionalHeader 放不下 NumberOfRvaAndSizes 說的項數，只讀放得下的 " + num(f.directory_count) + " 項。"));
}

void step_directories(W &w) {
    const Facts &f = w.f;
    w.line(heading("3", "IMAGE_DATA_DIRECTORY：資料目錄"));
    for (unsigned i = 0; i < 16; ++i) {
        std::string label = "DataDirectory[" + num(i) + "] " + kDirectoryNames[i];
        if (i >= f.directory_count) {
            w.line(label + "：在 NumberOfRvaAndSizes 之外，沒有這一項");
            continue;
        }
        const pe::Directory &d = f.directories[i];
        std::string text = label + "：VirtualAddress = " + hex(d.rva.value) + "，Size = " + hex(d.size.value);
        if (d.rva.value == 0 && d.size.value == 0) {
            text += "：沒有這個表格";
        } else if (i == 4) {
            text += "：VirtualAddress 是檔案偏移 " + hex4(d.rva.value) + "，不是 RVA";
        } else if (d.rva.value) {
            text += "：表格在 " + w.at(d.rva.value);
        }
        w.line(dump(w.b(), d.rva.at, 8, text));
        uint64_t end = d.rva.value + d.size.value;
        if (end > 0xFFFFFFFFu)
            w.line(oddity(label + " 的 VirtualAddress 加 Size 超過 32 位元（" + hex(d.rva.value) + " + " + hex(d.size.value)
                          + " = " + hex(end) + "）。"));
        else if (i != 4 && d.rva.value && end > f.size_of_image.value)
            w.line(oddity(label + " 超出映像（SizeOfImage 是 " + hex(f.size_of_image.value) + "）。"));
        else if (i == 4 && d.rva.value && end > f.file.size)
            w.line(oddity("憑證表超出檔案結尾。"));
        if (i == 5 && d.rva.value && !pe::map_rva(f, d.rva.value).in_file())
            w.line(oddity("基底重定位表指向檔案之外。"));
    }
}

void step_sections(W &w) {
    const Facts &f = w.f;
    const pe::Bytes &b = w.b();
    w.line(heading("4", "IMAGE_SECTION_HEADER：區段表"));
    w.line("區段表從偏移 " + hex4(f.section_table_at) + " 起，共 " + num(f.sections.size()) + " 項，每項 40 位元組");
    for (size_t i = 0; i < f.sections.size(); ++i) {
        if (w.limit(i)) {
            w.line(shortened(i, f.sections.size()));
            break;
        }
        const pe::Section &s = f.sections[i];
        w.line("區段 #" + num(i) + "「" + escaped(s.display_name()) + "」：區段表第 " + num(i + 1) + " 項，從偏移 "
               + hex4(s.name.at) + " 起");
        bool plain = !s.short_name.empty();
        for (unsigned char c : s.short_name) plain = plain && c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '=';
        w.line(dump(b, s.name.at, 8, std::string("Name") + (plain ? "  \"" + s.short_name + "\"" : "") + "  名稱「"
                                         + escaped(s.short_name) + "」"));
        if (s.long_name_found)
            w.line("  長名稱：字串表偏移 " + s.short_name.substr(1) + " 的字串「" + escaped(s.long_name) + "」");
        w.line(field_dump(b, s.virtual_size, "VirtualSize"));
        w.line(field_dump(b, s.virtual_address, "VirtualAddress"));
        w.line(field_dump(b, s.size_of_raw_data, "SizeOfRawData"));
        w.line(field_dump(b, s.pointer_to_raw_data, "PointerToRawData"));
        w.line(field_dump(b, s.pointer_to_relocations, "PointerToRelocations"));
        w.line(field_dump(b, s.pointer_to_linenumbers, "PointerToLinenumbers"));
        w.line(field_dump(b, s.number_of_relocations, "NumberOfRelocations"));
        w.line(field_dump(b, s.number_of_linenumbers, "NumberOfLinenumbers"));
        w.line(field_dump(b, s.characteristics, "Characteristics"));
        std::string flags;
        static const struct { uint32_t m; const char *n; } scn[] = {
            {0x20, "IMAGE_SCN_CNT_CODE"}, {0x40, "IMAGE_SCN_CNT_INITIALIZED_DATA"},
            {0x80, "IMAGE_SCN_CNT_UNINITIALIZED_DATA"}, {0x02000000, "IMAGE_SCN_MEM_DISCARDABLE"},
            {0x04000000, "IMAGE_SCN_MEM_NOT_CACHED"}, {0x08000000, "IMAGE_SCN_MEM_NOT_PAGED"},
            {0x10000000, "IMAGE_SCN_MEM_SHARED"}, {0x20000000, "IMAGE_SCN_MEM_EXECUTE"},
            {0x40000000, "IMAGE_SCN_MEM_READ"}, {0x80000000u, "IMAGE_SCN_MEM_WRITE"}};
        uint64_t rest = s.characteristics.value;
        for (const auto &x : scn) {
            if (!(s.characteristics.value & x.m)) continue;
            flags += (flags.empty() ? "" : "、") + std::string(x.n);
            rest &= ~uint64_t(x.m);
        }
        if (rest) flags += (flags.empty() ? "" : "、") + std::string("其他位元 ") + hex(rest);
        if (!flags.empty()) w.line("  旗標：" + flags);
        uint64_t va = s.virtual_address.value, extent = s.virtual_size.value ? s.virtual_size.value : s.size_of_raw_data.value;
        std::string file_part = s.size_of_raw_data.value
            ? "檔案裡 " + hex4(s.pointer_to_raw_data.value) + " 到 " + hex4(s.pointer_to_raw_data.value + s.size_of_raw_data.value)
                + "（不含），" + hex(s.size_of_raw_data.value) + " 位元組"
            : "檔案裡沒有資料（只在記憶體中，載入時補 0）";
        w.line("  " + file_part + "；記憶體裡從 " + hex(va) + " 到 " + hex(va + extent) + "（不含），" + hex(extent) + " 位元組");
        if (s.size_of_raw_data.value && s.pointer_to_raw_data.value + s.size_of_raw_data.value > f.file.size)
            w.line(oddity("區段「" + escaped(s.display_name()) + "」的原始資料超出檔案結尾（" + hex(f.file.size) + "）。"));
        if (f.section_alignment.value && va % f.section_alignment.value)
            w.line(oddity("區段「" + escaped(s.display_name()) + "」的 VirtualAddress 不是 SectionAlignment 的倍數。"));
    }
    // Overlaps, found in order of address so that many sections stay quick.
    std::vector<size_t> order(f.sections.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto extent = [&](size_t i) {
        const pe::Section &s = f.sections[i];
        return s.virtual_size.value ? s.virtual_size.value : s.size_of_raw_data.value;
    };
    std::sort(order.begin(), order.end(), [&](size_t a, size_t c) {
        return f.sections[a].virtual_address.value < f.sections[c].virtual_address.value;
    });
    uint64_t overlaps = 0;
    for (size_t k = 1; k < order.size(); ++k) {
        const pe::Section &p = f.sections[order[k - 1]], &q = f.sections[order[k]];
        if (p.virtual_address.value + extent(order[k - 1]) > q.virtual_address.value && extent(order[k])) {
            if (overlaps++ < kShort || w.o.all)
                w.line(oddity("區段「" + escaped(p.display_name()) + "」與「" + escaped(q.display_name()) + "」在記憶體中重疊。"));
        }
    }
    if (overlaps > kShort && !w.o.all) w.line(oddity("在記憶體中重疊的區段共 " + num(overlaps) + " 對。"));
}

void thunks(W &w, const pe::ImportDll &d, const char *table, bool delayed = false) {
    const pe::Bytes &b = w.b();
    uint64_t count = d.thunks.size();
    for (uint64_t i = 0; i < count; ++i) {
        if (w.limit(i)) {
            w.line(shortened(i, count));
            break;
        }
        const pe::Thunk &t = d.thunks[i];
        std::string name = std::string(d.int_from_iat ? "IAT" : table) + "[" + num(i) + "]";
        if (t.slot.value == 0) {
            w.line(field_dump(b, t.slot, name.c_str(), "：結尾的 0"));
            continue;
        }
        if (t.by_ordinal) {
            std::string bit = w.f.pe32plus ? "第 63 位元是 1" : "最高位元是 1";
            w.line(field_dump(b, t.slot, name.c_str(), "：" + bit + "，依序數匯入，序數 " + num(t.ordinal)));
            continue;
        }
        uint64_t rva = t.slot.value & 0x7FFFFFFF;
        w.line(field_dump(b, t.slot, name.c_str(), " 指向 " + w.at(rva) + "：依名稱匯入（筆記 5-2）"));
        if (t.name_place.in_file() && t.hint.size) {
            w.line(field_dump(b, t.hint, "Hint"));
            w.line(name_dump(b, t.name_at, t.name, t.name_terminated));
        } else {
            w.line(oddity("這個 IMAGE_IMPORT_BY_NAME 不在檔案裡。"));
        }
    }
    if (!d.thunks_terminated && !d.thunks_cut && !d.thunks.empty()) w.line(oddity("這個表格到區段或檔案結尾都沒有結尾的 0。"));
    if (d.thunks_cut) w.line(oddity("讀取的項目達到上限（表格重疊或太長），之後未讀。"));
    if (!d.int_from_iat) {
        for (size_t i = 0; i < d.iat.size() && i < d.thunks.size(); ++i) {
            if (d.iat[i].value != d.thunks[i].slot.value) {
                // A delay-load IAT starts out pointing at the helper code that loads the DLL.
                w.line(delayed ? "  延遲載入的 IAT 起初指向載入 DLL 的輔助程式碼（見筆記 5-3），與 INT 不同，例如："
                               : "  IAT 在檔案裡與 INT 不同（已繫結或已填入位址），例如：");
                w.line(field_dump(b, d.iat[i], ("IAT[" + num(i) + "]").c_str()));
                break;
            }
        }
    }
}

void step_imports(W &w) {
    const Facts &f = w.f;
    const pe::Bytes &b = w.b();
    w.line(heading("5", "IMAGE_IMPORT_DESCRIPTOR：匯入表"));
    if (!pe::is_directory_present(f, 1)) {
        w.line("沒有匯入表");
        return;
    }
    Mapping m = pe::map_rva(f, f.directories[1].rva.value);
    if (!m.in_file()) {
        w.line(oddity("匯入表在 " + w.at(f.directories[1].rva.value) + "，沒有檔案裡的位元組。"));
        return;
    }
    w.line("匯入表在 " + w.at(f.directories[1].rva.value) + "，每個描述元 20 位元組，以全 0 的描述元結束");
    for (size_t i = 0; i < f.imports.size(); ++i) {
        if (w.limit(i)) {
            w.line(shortened(i, f.imports.size()));
            break;
        }
        const pe::ImportDll &d = f.imports[i];
        w.line("匯入 DLL #" + num(i) + "「" + escaped(d.dll) + "」：描述元從偏移 " + hex4(d.at) + " 起");
        w.line(field_dump(b, d.original_first_thunk, "OriginalFirstThunk",
                          d.original_first_thunk.value ? "：INT 在 " + w.at(d.original_first_thunk.value) : "：沒有 INT"));
        w.line(field_dump(b, d.time_date_stamp, "TimeDateStamp"));
        w.line(field_dump(b, d.forwarder_chain, "ForwarderChain"));
        w.line(field_dump(b, d.name, "Name", "：DLL 名稱在 " + w.at(d.name.value)));
        w.line(field_dump(b, d.first_thunk, "FirstThunk", "：IAT 在 " + w.at(d.first_thunk.value)));
        if (d.name_in_file) w.line(name_dump(b, d.name_at, d.dll, d.dll_terminated));
        else w.line(oddity("DLL 名稱不在檔案裡。"));
        w.line(heading("5-1", d.int_from_iat ? "IMAGE_THUNK_DATA：沒有 INT，從 IAT 讀" : "IMAGE_THUNK_DATA：INT 的各項"));
        thunks(w, d, "INT");
    }
    if (!f.imports_terminated) w.line(oddity("匯入描述元到區段或檔案結尾都沒有全 0 的結尾。"));
    w.line("匯入總計：" + num(f.imports.size()) + " 個 DLL");
}

void step_exports(W &w) {
    const Facts &f = w.f;
    const pe::Bytes &b = w.b();
    const pe::Exports &e = f.exports;
    w.line(heading("6", "IMAGE_EXPORT_DIRECTORY：匯出表"));
    if (!pe::is_directory_present(f, 0)) {
        w.line("沒有匯出表");
        return;
    }
    if (!e.present) {
        w.line(oddity("匯出表在 " + w.at(f.directories[0].rva.value) + "，沒有檔案裡的 40 位元組。"));
        return;
    }
    w.line("匯出表在 " + w.at(f.directories[0].rva.value) + "，從偏移 " + hex4(e.at) + " 起");
    w.line(field_dump(b, e.characteristics, "Characteristics"));
    w.line(field_dump(b, e.time_date_stamp, "TimeDateStamp"));
    w.line(field_dump(b, e.major_version, "MajorVersion"));
    w.line(field_dump(b, e.minor_version, "MinorVersion"));
    w.line(field_dump(b, e.name, "Name", "：DLL 名稱在 " + w.at(e.name.value) + "「" + escaped(e.dll_name) + "」"));
    w.line(field_dump(b, e.base, "Base", "：序數 = 索引 + Base"));
    w.line(field_dump(b, e.number_of_functions, "NumberOfFunctions"));
    w.line(field_dump(b, e.number_of_names, "NumberOfNames"));
    w.line(field_dump(b, e.address_of_functions, "AddressOfFunctions", "：位址表在 " + w.at(e.address_of_functions.value)));
    w.line(field_dump(b, e.address_of_names, "AddressOfNames", "：名稱指標表在 " + w.at(e.address_of_names.value)));
    w.line(field_dump(b, e.address_of_name_ordinals, "AddressOfNameOrdinals", "：序數表在 " + w.at(e.address_of_name_ordinals.value)));
    if (e.functions_read < e.number_of_functions.value)
        w.line(oddity("NumberOfFunctions 說有 " + num(e.number_of_functions.value) + " 項，檔案裡只放得下 " + num(e.functions_read) + " 項。"));
    if (e.names_read < e.number_of_names.value)
        w.line(oddity("NumberOfNames 說有 " + num(e.number_of_names.value) + " 項，檔案裡只放得下 " + num(e.names_read) + " 項。"));
    for (uint64_t i = 0; i < e.names_read; ++i) {
        if (w.limit(i)) {
            w.line(shortened(i, e.names_read));
            break;
        }
        uint64_t index = e.ordinals[i].value;
        w.line(dump(b, e.name_pointers[i].at, 4, "AddressOfNames[" + num(i) + "] = " + hex(e.name_pointers[i].value)
                                                   + " 指向 " + w.at(e.name_pointers[i].value) + "「" + escaped(e.name_strings[i]) + "」"));
        std::string target = index < e.functions_read
            ? "，AddressOfFunctions[" + num(index) + "] 的 RVA 是 " + w.at(e.functions[index].value)
            : "，索引超出位址表";
        w.line(dump(b, e.ordinals[i].at, 2, "AddressOfNameOrdinals[" + num(i) + "] = " + num(index) + "：序數 = " + num(index)
                                              + " + " + num(e.base.value) + " = " + num(index + e.base.value) + target));
    }
    uint64_t lo = f.directories[0].rva.value, hi = lo + f.directories[0].size.value;
    w.line("匯出項（AddressOfFunctions 中不為 0 的項；RVA 落在匯出表 " + hex(lo) + " 到 " + hex(hi) + " 之內的是轉送）：");
    for (size_t k = 0; k < e.entries.size(); ++k) {
        if (w.limit(k)) {
            w.line(shortened(k, e.entries.size()));
            break;
        }
        const pe::ExportEntry &x = e.entries[k];
        std::string names;
        for (const std::string &n : x.names) names += "「" + escaped(n) + "」";
        std::string text = "AddressOfFunctions[" + num(x.index) + "] = " + w.at(x.rva.value) + "：序數 " + num(x.index) + " + "
            + num(e.base.value) + " = " + num(x.index + e.base.value) + "，";
        text += names.empty() ? std::string("只有序數，沒有名稱") : "名稱" + names;
        if (x.forwarder) text += "，轉送到「" + escaped(x.forwarder_name) + "」";
        w.line(dump(b, x.rva.at, 4, text));
    }
    if (e.bad_ordinals) w.line(oddity(num(e.bad_ordinals) + " 個名稱的序數表索引超出位址表或指向 0 的項。"));
    w.line("匯出總計：" + num(e.entries.size()) + " 項，其中 " + num(e.names_read) + " 個名稱");
}

void step_relocations(W &w) {
    const Facts &f = w.f;
    const pe::Bytes &b = w.b();
    const pe::Relocations &r = f.relocations;
    w.line(heading("5-4", "基底重定位表（DataDirectory[5]）"));
    if (!pe::is_directory_present(f, 5)) {
        w.line("沒有基底重定位表");
        return;
    }
    if (!r.present) {
        w.line(oddity("基底重定位表在 " + w.at(f.directories[5].rva.value) + "，指向檔案之外。"));
        return;
    }
    w.line("基底重定位表在 " + w.at(f.directories[5].rva.value) + "，分成幾組：每組 8 位元組的標頭，之後每項 2 位元組（高 4 位元是類型，低 12 位元是頁內偏移）");
    for (size_t i = 0; i < r.blocks.size(); ++i) {
        const pe::RelocBlock &blk = r.blocks[i];
        bool show = !w.limit(i);
        if (i == kShort && !w.o.all) w.line(shortened(i, r.blocks.size()));
        if (show) {
            w.line("重定位組 #" + num(i) + "：從偏移 " + hex4(blk.virtual_address.at) + " 起");
            w.line(field_dump(b, blk.virtual_address, "VirtualAddress"));
            w.line(field_dump(b, blk.size_of_block, "SizeOfBlock",
                              blk.entry_count ? "：(" + hex(blk.size_of_block.value) + " - 8) / 2 = " + hex(blk.entry_count) + " 項（"
                                                                 + num(blk.entry_count) + "）" : ""));
        }
        uint64_t absolute = 0;
        for (uint64_t k = 0; k < blk.entries.size(); ++k) {
            uint64_t v = blk.entries[k].value, type = v >> 12, low = v & 0xFFF;
            if (type == 0) {
                ++absolute;
                continue;
            }
            if (!show || w.limit(k)) continue;
            uint64_t target = blk.virtual_address.value + low;
            std::string what = (type == 3 || type == 10) ? std::string(reloc_type_name(type)) + " " + w.at(target)
                                                         : "類型 " + num(type) + "（" + reloc_type_name(type) + "）的目標 " + w.at(target);
            w.line(dump(b, blk.entries[k].at, 2, what + "：" + hex(blk.virtual_address.value) + " + " + hex(low) + " = " + hex(target)));
        }
        if (show && blk.entries.size() > kShort && !w.o.all) w.line(shortened(kShort, blk.entries.size()));
        if (show && absolute) w.line("  ABSOLUTE（類型 0）補齊 " + num(absolute) + " 項，不重定位");
    }
    if (r.bad_block) w.line(oddity("偏移 " + hex4(r.bad_at) + " 的那一組 SizeOfBlock 小於 8 或超出目錄，之後不再讀。"));
    std::string by;
    for (int t = 0; t < 16; ++t)
        if (r.by_type[t]) by += "，類型 " + num(t) + "（" + reloc_type_name(t) + "）" + num(r.by_type[t]) + " 項";
    w.line("重定位總計：" + num(r.blocks.size() - (r.bad_block ? 1 : 0)) + " 組" + by);
}

void step_resources(W &w) {
    const Facts &f = w.f;
    const pe::Resources &r = f.resources;
    if (!pe::is_directory_present(f, 2)) return;
    w.line(heading("3", "DataDirectory[2]：資源樹"));
    if (!r.present) {
        w.line(oddity("資源在 " + w.at(f.directories[2].rva.value) + "，沒有檔案裡的位元組。"));
        return;
    }
    w.line("資源樹的根目錄在 " + w.at(f.directories[2].rva.value) + "：三層（類型、名稱、語言），葉是 IMAGE_RESOURCE_DATA_ENTRY");
    if (r.root_named_field.size) {
        w.line(field_dump(w.b(), r.root_named_field, "NumberOfNamedEntries"));
        w.line(field_dump(w.b(), r.root_ids_field, "NumberOfIdEntries"));
    }
    for (size_t i = 0; i < r.leaves.size(); ++i) {
        if (w.limit(i)) {
            w.line(shortened(i, r.leaves.size()));
            break;
        }
        const pe::ResourceLeaf &l = r.leaves[i];
        w.line("資源 #" + num(i) + "：類型 " + key_text(l.type, true) + "，名稱 " + key_text(l.name, false) + "，語言 "
               + key_text(l.language, false) + "；資料項從偏移 " + hex4(l.data_entry_at) + " 起");
        w.line(dump(w.b(), l.data_rva.at, 4, "OffsetToData = " + w.at(l.data_rva.value)));
        w.line(field_dump(w.b(), l.size, "Size"));
    }
    if (r.loop) w.line(oddity("資源樹的目錄在偏移 " + hex4(r.loop_at) + " 指回已走過的目錄（迴圈），不再走。"));
    if (r.too_deep) w.line(oddity("資源樹在第三層之下還有目錄，不再走。"));
    if (r.cut) w.line(oddity("資源樹有項目不在檔案裡。"));
    w.line("資源總計：" + num(r.leaves.size()) + " 個葉，" + num(r.directories) + " 個目錄");
}

void step_exception(W &w) {
    const Facts &f = w.f;
    if (!f.exception_present) return;
    w.line(heading("3", "DataDirectory[3]：例外處理表"));
    w.line("例外處理表在 " + w.at(f.directories[3].rva.value) + "：每項 RUNTIME_FUNCTION " + num(f.exception_entry_size)
           + " 位元組，" + hex(f.directories[3].size.value) + " / " + hex(f.exception_entry_size) + " = "
           + hex(f.exception_entries) + " 項（" + num(f.exception_entries) + "）");
    w.line("例外處理總計：" + num(f.exception_entries) + " 項");
}

void step_certificates(W &w) {
    const Facts &f = w.f;
    if (!pe::is_directory_present(f, 4)) return;
    w.line(heading("3", "DataDirectory[4]：憑證表（WIN_CERTIFICATE）"));
    w.line("憑證表從檔案偏移 " + hex4(f.directories[4].rva.value) + " 起（這一項的 VirtualAddress 是檔案偏移），不載入記憶體");
    for (size_t i = 0; i < f.certificates.size(); ++i) {
        if (w.limit(i)) {
            w.line(shortened(i, f.certificates.size()));
            break;
        }
        const pe::Certificate &c = f.certificates[i];
        w.line("憑證 #" + num(i) + "：從偏移 " + hex4(c.at) + " 起");
        w.line(field_dump(w.b(), c.length, "dwLength"));
        w.line(field_dump(w.b(), c.revision, "wRevision", c.revision.value == 0x200 ? "：WIN_CERT_REVISION_2_0" : ""));
        w.line(field_dump(w.b(), c.type, "wCertificateType", c.type.value == 2 ? "：WIN_CERT_TYPE_PKCS_SIGNED_DATA（Authenticode）" : ""));
    }
    if (f.certificates_cut) w.line(oddity("憑證表超出檔案結尾，或有 dwLength 小於 8 的項。"));
}

void step_debug(W &w) {
    const Facts &f = w.f;
    const pe::Bytes &b = w.b();
    if (!pe::is_directory_present(f, 6)) return;
    w.line(heading("3", "DataDirectory[6]：偵錯目錄"));
    w.line("偵錯目錄在 " + w.at(f.directories[6].rva.value) + "，每項 IMAGE_DEBUG_DIRECTORY 28 位元組");
    for (size_t i = 0; i < f.debug.size(); ++i) {
        if (w.limit(i)) {
            w.line(shortened(i, f.debug.size()));
            break;
        }
        const pe::DebugEntry &d = f.debug[i];
        w.line("偵錯項 #" + num(i) + "：從偏移 " + hex4(d.at) + " 起");
        w.line(field_dump(b, d.type, "Type", "：" + std::string(debug_type_name(d.type.value))));
        w.line(field_dump(b, d.size_of_data, "SizeOfData"));
        w.line(field_dump(b, d.address_of_raw_data, "AddressOfRawData", d.address_of_raw_data.value ? "：" + w.at(d.address_of_raw_data.value) : ""));
        w.line(field_dump(b, d.pointer_to_raw_data, "PointerToRawData"));
        if (!d.codeview) continue;
        w.line(dump(b, d.pointer_to_raw_data.value, 4, "CvSignature  \"" + d.cv_signature + "\"：CodeView 記錄"));
        if (!d.guid.empty()) w.line(dump(b, d.guid_at.at, 16, "GUID " + d.guid));
        w.line(field_dump(b, d.age, "Age"));
        w.line(name_dump(b, d.path_at, d.path, d.path_terminated));
    }
}

void step_tls(W &w) {
    const Facts &f = w.f;
    const pe::Bytes &b = w.b();
    const pe::Tls &t = f.tls;
    if (!pe::is_directory_present(f, 9)) return;
    w.line(heading("3", "DataDirectory[9]：IMAGE_TLS_DIRECTORY"));
    if (!t.present) {
        w.line(oddity("TLS 目錄在 " + w.at(f.directories[9].rva.value) + "，沒有檔案裡的位元組。"));
        return;
    }
    w.line("TLS 目錄在 " + w.at(f.directories[9].rva.value) + "；其中的位址是 VA（RVA + ImageBase）");
    w.line(field_dump(b, t.start_raw, "StartAddressOfRawData"));
    w.line(field_dump(b, t.end_raw, "EndAddressOfRawData"));
    w.line(field_dump(b, t.index, "AddressOfIndex"));
    std::string where;
    uint64_t rva = 0;
    if (t.callbacks_va.value && pe::va_to_rva(f, t.callbacks_va.value, rva))
        where = "：" + hex(t.callbacks_va.value) + " - " + hex(f.image_base.value) + " = " + w.at(rva);
    w.line(field_dump(b, t.callbacks_va, "AddressOfCallBacks", where));
    w.line(field_dump(b, t.zero_fill, "SizeOfZeroFill"));
    w.line(field_dump(b, t.characteristics, "Characteristics"));
    for (size_t i = 0; i < t.callbacks.size(); ++i) {
        if (w.limit(i)) {
            w.line(shortened(i, t.callbacks.size()));
            break;
        }
        w.line(field_dump(b, t.callbacks[i], ("TlsCallback[" + num(i) + "]").c_str()));
    }
    if (t.callbacks_in_file && !t.callbacks_terminated) w.line(oddity("回呼陣列到區段或檔案結尾都沒有結尾的 0。"));
    w.line("TLS 回呼總計：" + num(t.callbacks.size()) + " 個");
}

void step_bound(W &w) {
    const Facts &f = w.f;
    const pe::Bytes &b = w.b();
    if (!pe::is_directory_present(f, 11)) return;
    w.line(heading("3", "DataDirectory[11]：繫結匯入"));
    if (!f.bound_in_file) {
        w.line(oddity("繫結匯入在 " + w.at(f.directories[11].rva.value) + "，沒有檔案裡的位元組。"));
        return;
    }
    w.line("繫結匯入在 " + w.at(f.directories[11].rva.value) + "；名稱的位置從這裡算起（OffsetModuleName）");
    for (size_t i = 0; i < f.bound_imports.size(); ++i) {
        if (w.limit(i)) {
            w.line(shortened(i, f.bound_imports.size()));
            break;
        }
        const pe::BoundImport &d = f.bound_imports[i];
        w.line("繫結 DLL #" + num(i) + "「" + escaped(d.dll) + "」：從偏移 " + hex4(d.at) + " 起");
        w.line(field_dump(b, d.time_date_stamp, "TimeDateStamp"));
        w.line(field_dump(b, d.offset_module_name, "OffsetModuleName"));
        w.line(field_dump(b, d.forwarder_refs, "NumberOfModuleForwarderRefs"));
    }
}

void step_delay(W &w) {
    const Facts &f = w.f;
    const pe::Bytes &b = w.b();
    if (!pe::is_directory_present(f, 13)) return;
    w.line(heading("5", "DataDirectory[13]：延遲載入的匯入"));
    Mapping m = pe::map_rva(f, f.directories[13].rva.value);
    if (!m.in_file()) {
        w.line(oddity("延遲載入的匯入表在 " + w.at(f.directories[13].rva.value) + "，沒有檔案裡的位元組。"));
        return;
    }
    w.line("延遲載入的匯入表在 " + w.at(f.directories[13].rva.value) + "，每個描述元 32 位元組");
    for (size_t i = 0; i < f.delay_imports.size(); ++i) {
        if (w.limit(i)) {
            w.line(shortened(i, f.delay_imports.size()));
            break;
        }
        const pe::ImportDll &d = f.delay_imports[i];
        w.line("延遲載入 DLL #" + num(i) + "「" + escaped(d.dll) + "」：描述元從偏移 " + hex4(d.at) + " 起");
        w.line(field_dump(b, d.attributes, "Attributes", d.uses_va ? "：舊式，表格用 VA 表示" : "：表格用 RVA 表示"));
        w.line(field_dump(b, d.name, "DllNameRVA"));
        w.line(field_dump(b, d.module_handle, "ModuleHandleRVA"));
        w.line(field_dump(b, d.first_thunk, "ImportAddressTableRVA", d.iat_rva ? "：IAT 在 " + w.at(d.iat_rva) : ""));
        w.line(field_dump(b, d.original_first_thunk, "ImportNameTableRVA", d.int_rva ? "：INT 在 " + w.at(d.int_rva) : ""));
        w.line(field_dump(b, d.bound_iat, "BoundImportAddressTableRVA"));
        w.line(field_dump(b, d.unload_iat, "UnloadInformationTableRVA"));
        w.line(field_dump(b, d.time_date_stamp, "TimeDateStamp"));
        if (d.name_in_file) w.line(name_dump(b, d.name_at, d.dll, d.dll_terminated));
        else w.line(oddity("DLL 名稱不在檔案裡" + std::string(d.uses_va ? "（舊式描述元的 VA 小於 ImageBase，或不在檔案裡）。" : "。")));
        thunks(w, d, "INT", true);
    }
    if (!f.delay_terminated) w.line(oddity("延遲載入描述元到區段或檔案結尾都沒有全 0 的結尾。"));
}

void step_clr(W &w) {
    const Facts &f = w.f;
    if (!f.clr) return;
    w.line(heading("3", "DataDirectory[14]：.NET（CLR）標頭"));
    w.line(".NET（CLR）標頭在 " + w.at(f.directories[14].rva.value) + "：這是 .NET 組件，其中的中繼資料不在筆記範圍，不走讀");
}

void step_end(W &w) {
    const Facts &f = w.f;
    w.line(heading("4", "檔案結尾：附加資料與檢查碼（CheckSum，筆記 2-2）"));
    if (f.raw_end < f.file.size)
        w.line("附加資料（overlay）：最後一個區段的原始資料到偏移 " + hex4(f.raw_end) + " 為止，之後還有 " + hex(f.file.size - f.raw_end)
               + " 位元組，到檔案結尾 " + hex4(f.file.size));
    else
        w.line("沒有附加資料：檔案在最後一個區段的原始資料結尾 " + hex4(f.file.size) + " 結束");
    if (!f.checksum_computed_valid) {
        w.line("檢查碼：檔案有 4 GiB 以上，32 位元的檢查碼算不出來");
    } else {
        std::string s = "檢查碼：檔案裡的是 " + hex(f.checksum.value) + "，算得 " + hex(f.checksum_computed);
        if (f.checksum.value == 0) s += "；0 表示沒有計算，載入器只對驅動程式與部分系統 DLL 檢查";
        else if (f.checksum.value == f.checksum_computed) s += "，相同";
        w.line(s);
        if (f.checksum.value && f.checksum.value != f.checksum_computed) w.line(oddity("檔案裡的檢查碼與算得的不同。"));
    }
    if (f.work_cut) w.line(oddity("有些表格重疊或太長，讀取的項目達到上限（約為檔案的位元組數），之後未讀。"));
}

void convert_rva(W &w, uint64_t rva) {
    const Facts &f = w.f;
    w.line(heading("4", "RVA 換算成檔案偏移"));
    Mapping m = pe::map_rva(f, rva);
    switch (m.place) {
    case pe::Place::Headers:
        w.line(hex(rva) + " 小於 SizeOfHeaders（" + hex(f.size_of_headers.value) + "）：在標頭裡，檔案偏移就是 RVA");
        break;
    case pe::Place::Section: {
        const pe::Section &s = f.sections[size_t(m.section)];
        w.line(hex(rva) + " 在區段「" + escaped(s.display_name()) + "」裡（VirtualAddress " + hex(s.virtual_address.value)
               + "，SizeOfRawData " + hex(s.size_of_raw_data.value) + "，PointerToRawData " + hex(s.pointer_to_raw_data.value) + "）");
        break;
    }
    case pe::Place::Gap:
        w.line(hex(rva) + " 在 SizeOfHeaders（" + hex(f.size_of_headers.value) + "）與第一個區段之間：載入後是 0，檔案裡沒有");
        break;
    case pe::Place::PastRawData: {
        const pe::Section &s = f.sections[size_t(m.section)];
        w.line(hex(rva) + " 在區段「" + escaped(s.display_name()) + "」裡，但 " + hex(rva) + " - " + hex(s.virtual_address.value) + " = "
               + hex(rva - s.virtual_address.value) + "，不小於 SizeOfRawData（" + hex(s.size_of_raw_data.value) + "）：只在記憶體中，載入時補 0");
        break;
    }
    case pe::Place::NoSection:
        w.line(hex(rva) + " 不在任何區段裡");
        break;
    case pe::Place::OutsideImage:
        w.line(hex(rva) + " 不小於 SizeOfImage（" + hex(f.size_of_image.value) + "），在映像之外");
        break;
    }
    w.answer(rva);
}

void convert_offset(W &w, uint64_t offset) {
    const Facts &f = w.f;
    w.line(heading("4", "檔案偏移換算成 RVA"));
    uint64_t rva = 0;
    int section = -1;
    if (offset >= f.file.size) {
        w.line("偏移 " + hex4(offset) + " 在檔案結尾（" + hex(f.file.size) + "）之外");
        return;
    }
    if (!pe::offset_to_rva(f, offset, rva, section)) {
        w.line("偏移 " + hex4(offset) + " 不在標頭裡，也不在任何區段的原始資料裡：載入時不對應到記憶體");
        return;
    }
    if (section < 0) {
        w.line("偏移 " + hex4(offset) + " 小於 SizeOfHeaders（" + hex(f.size_of_headers.value) + "）：在標頭裡，RVA 就是偏移");
    } else {
        const pe::Section &s = f.sections[size_t(section)];
        uint64_t into = offset - s.pointer_to_raw_data.value;
        if (s.virtual_size.value && into >= s.virtual_size.value) {
            // The section ends at VirtualAddress + VirtualSize (note 4): the
            // rest of its raw data is padding that belongs to no section.
            w.line("偏移 " + hex4(offset) + " 在區段「" + escaped(s.display_name()) + "」的原始資料裡，但超出它的 VirtualSize（"
                   + hex(s.virtual_size.value) + "）：" + hex(offset) + " - " + hex(s.pointer_to_raw_data.value) + " = "
                   + hex(into) + "，不小於 " + hex(s.virtual_size.value) + "。這是補齊用的位元組，照筆記 4 不屬於任何區段，"
                   + "沒有對應的 RVA");
            return;
        }
        w.line("偏移 " + hex4(offset) + " 在區段「" + escaped(s.display_name()) + "」的原始資料裡（PointerToRawData "
               + hex(s.pointer_to_raw_data.value) + "，VirtualAddress " + hex(s.virtual_address.value) + "）："
               + hex(offset) + " - " + hex(s.pointer_to_raw_data.value) + " + " + hex(s.virtual_address.value) + " = " + hex(rva));
    }
    // An earlier section may hold the same RVA; the claim follows the rule.
    w.answer(rva);
}

bool parse_number(const char *s, uint64_t &v) {
    if (!s || !*s) return false;
    char *end = nullptr;
    errno = 0;
    unsigned long long x = std::strtoull(s, &end, 0);
    if (errno || *end || s[0] == '-') return false;
    v = x;
    return true;
}

}  // namespace

std::string usage() {
    return "用法：pe_walk [--all] [--utf8] [--rva X | --offset X] [--] FILE\n"
           "  走讀 PE 檔案（PE32 或 PE32+），每一步依筆記的順序與寫法。\n"
           "  --all       長表格列出全部項目（預設只列前 8 項與總數）\n"
           "  --rva X     只把 RVA X 換算成檔案偏移（X 可寫 0x2010 或十進位）\n"
           "  --offset X  只把檔案偏移 X 換算成 RVA\n"
           "  --utf8      輸出 UTF-8（預設：重新導向時輸出 Big5）\n"
           "  --drill     在這個檔案上出題練習（答案從標準輸入讀）；--seed N 固定題目，--count N 題數（預設 6）\n"
           "結束代碼：0 走讀完成，1 不是可以走讀的 PE 檔案，2 用法錯誤或讀不到檔案\n"
           "usage: pe_walk [--all] [--utf8] [--rva X | --offset X] [--] FILE\n"
           "       pe_walk --drill [--seed N] [--count N] [--utf8] [--] FILE\n";
}

bool parse_options(int argc, const char *const *argv, Options &o, std::string &message) {
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {  // a FILE whose name starts with '-'
            ++i;
            break;
        }
        if (a == "--all") o.all = true;
        else if (a == "--utf8") o.utf8 = true;
        else if (a == "--rva" || a == "--offset") {
            uint64_t v = 0;
            if (i + 1 >= argc || !parse_number(argv[i + 1], v)) {
                message = "錯誤：" + a + " 後面要一個數字（例如 0x2010）\n" + usage();
                return false;
            }
            ++i;
            if (a == "--rva") o.has_rva = true, o.rva = v;
            else o.has_offset = true, o.offset = v;
        } else if (a == "--help" || a == "-h") {
            message = usage();
            return false;
        } else if (a.size() > 1 && a[0] == '-') {
            message = "錯誤：不認得的選項 " + terminal_safe(a) + "\n" + usage();
            return false;
        } else {
            break;
        }
    }
    if (i != argc - 1) {
        message = std::string(i >= argc ? "錯誤：沒有指定檔案" : "錯誤：檔案之後不能再有參數（選項要寫在檔案之前）") + "\n" + usage();
        return false;
    }
    if (o.has_rva && o.has_offset) {
        message = "錯誤：--rva 與 --offset 一次只能用一個\n" + usage();
        return false;
    }
    o.file = argv[i];
    return true;
}

int run(const Options &o, const uint8_t *data, uint64_t size, Out &out, std::string &error) {
    Facts f = pe::read(data, size);
    if (f.error != pe::Error::None) {
        error = error_line(f) + "\n";
        return kNotWalkable;
    }
    W w{f, o, out, std::vector<bool>(f.sections.size(), false), {}};
    if (o.has_rva) {
        convert_rva(w, o.rva);
        return kWalked;
    }
    if (o.has_offset) {
        convert_offset(w, o.offset);
        return kWalked;
    }
    step_dos(w);
    step_nt(w);
    step_optional(w);
    step_directories(w);
    step_sections(w);
    step_imports(w);
    step_relocations(w);
    step_exports(w);
    step_resources(w);
    step_exception(w);
    step_certificates(w);
    step_debug(w);
    step_tls(w);
    step_bound(w);
    step_delay(w);
    step_clr(w);
    step_end(w);
    return kWalked;
}

int run(const Options &o, const uint8_t *data, uint64_t size, std::string &out) {
    Out sink([&out](const char *text, size_t n) { out.append(text, n); });
    std::string error;
    int code = run(o, data, size, sink, error);
    sink.flush();
    out += error;
    return code;
}

}  // namespace walk
