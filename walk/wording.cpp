/*
 * Turns what was read from a PE file into the Traditional Chinese text of the walk, and parses
 * numbers typed by the user. Small formatters for hex, byte dumps and names feed the longer
 * sentences, and three switches map a range kind, a finding or a read error to its wording.
 * Nothing is kept between calls but constant tables, so calls may come in any order. Section
 * indexes inside ranges, findings and pairs are used unchecked, so they must belong to the same
 * Facts that is passed along with them.
 */
#include "wording.h"

#include <algorithm>
#include <cstdio>

namespace walk {

namespace {
// The most bytes one dump line shows. It also sizes the stack buffer in dump() and decides in
// name_dump() which names may be quoted, so the three change together.
const uint64_t kDumpMax = 48;
const char kDigits[] = "0123456789ABCDEF";

// "0x" and v in upper-case hex, at least `least` digits, appended: the
// walk's most frequent piece of text, so written straight into the string.
void append_hex(std::string &s, uint64_t v, unsigned least) {
    // Exactly "0x" plus the 16 digits of a full 64-bit value, with no terminating NUL. A `least`
    // above 16 would write in front of the buffer.
    char buf[18];
    char *end = buf + sizeof buf, *p = end;
    // The digits are made from the lowest up, filling the buffer backwards. Testing v after the
    // first digit gives 0 one digit, "0x0", instead of none.
    do {
        *--p = kDigits[v & 0xF];
        v >>= 4;
    } while (v);
    while (unsigned(end - p) < least) *--p = '0';
    *--p = 'x';
    *--p = '0';
    s.append(p, size_t(end - p));
}

// Exactly two digits follow the prefix, so 0x09 becomes "09". The parameter is unsigned so that c
// >> 4 stays in 0..15 as an index into kDigits; a negative char would index outside it.
void append_byte(std::string &s, const char *before, unsigned char c) {
    s += before;
    s.push_back(kDigits[c >> 4]);
    s.push_back(kDigits[c & 0xF]);
}
}  // namespace

std::string hex(uint64_t v) {
    std::string s;
    append_hex(s, v, 1);
    return s;
}

// Four digits is a minimum, not a width: 0x3C gives "0x003C", while 0x12345 keeps all five digits.
std::string hex4(uint64_t v) {
    std::string s;
    append_hex(s, v, 4);
    return s;
}

std::string heading(const char *note, const char *title) {
    return std::string("【筆記 ") + note + "】" + title;
}

// One line: the offset, up to kDumpMax bytes, then the text. Showing stops at the first of n
// bytes, 48 bytes or the end of the file, so an n taken from a damaged file is harmless to the
// loop.
std::string dump(const pe::Bytes &b, uint64_t at, uint64_t n, const std::string &text) {
    std::string s;
    // n is capped before it is multiplied; a huge size field would otherwise ask for a huge
    // allocation or wrap around.
    s.reserve(24 + 3 * std::min(n, kDumpMax) + text.size());
    append_hex(s, at, 4);
    s += ' ';
    uint64_t shown = 0;
    // The bytes made in one piece, then appended once.
    char bytes[3 * kDumpMax];
    char *p = bytes;
    // b.has() is asked for every byte before b.data is read, so a range that begins in the file
    // and runs past its end still shows its first part.
    for (; shown < n && shown < kDumpMax && b.has(at + shown, 1); ++shown) {
        unsigned char c = b.data[at + shown];
        *p++ = ' ';
        *p++ = kDigits[c >> 4];
        *p++ = kDigits[c & 0xF];
    }
    s.append(bytes, size_t(p - bytes));
    // The mark covers both ways of stopping early: n = 60 shows 48 bytes and the mark, and n = 4
    // with two bytes left in the file shows two and the mark.
    if (shown < n) s += " ……";
    s += "  ";
    s += text;
    return s;
}

// The bytes come from the file again while the number comes from the field already read, so the
// reader can compare the two on one line.
std::string field_dump(const pe::Bytes &b, const pe::Field &f, const char *name, const std::string &after) {
    return dump(b, f.at, f.size, std::string(name) + " = " + hex(f.value) + after);
}

// The offset is printed only when the mapping is in the file. The order of the tests matters:
// every place other than OutsideImage falls through to the last wording.
std::string claim(const pe::Mapping &m, uint64_t rva) {
    if (m.in_file()) return hex(rva) + "（偏移 " + hex4(m.offset) + "）";
    if (m.place == pe::Place::OutsideImage) return hex(rva) + "（在映像之外）";
    // PastFileEnd too: the table places it past the file's last byte.
    return hex(rva) + "（不在檔案裡）";
}

namespace {
// Indexed by data directory number, so the order of the entries is fixed by the PE format and must
// not be rearranged.
const char *const kDirectoryNames[pe::kDirCount] = {
    "匯出表", "匯入表", "資源", "例外處理表", "憑證", "基底重定位表", "偵錯資訊", "保留（架構）",
    "全域指標", "執行緒區域儲存區（TLS）", "載入組態", "繫結匯入", "匯入位址表（IAT）", "延遲載入的匯入",
    ".NET（CLR）標頭", "保留"};
}

// An index past the table still prints its number and leaves the name empty, so the lookup never
// leaves the array.
std::string directory_label(unsigned i) {
    return "DataDirectory[" + std::to_string(i) + "] " + (i < pe::kDirCount ? kDirectoryNames[i] : "");
}

// A long name is used when its bytes are in the file, otherwise the short name from the section
// header. Both routes end in escaped(), so control bytes in a name never reach the line.
std::string section_name(const pe::Facts &f, const pe::Section &s) {
    return s.long_name.in_file ? shown(f.file, s.long_name) : escaped(pe::short_name(f, s));
}

// Only writes the sum out; it does not calculate it. The caller passes the offset, which has to
// agree with the terms: 0x1234 - 0x1000 + 0x400 = 0x634.
std::string arithmetic(const pe::Facts &f, uint64_t rva, const pe::Section &s, uint64_t offset, const char *label) {
    return std::string(label) + "（筆記 4）：" + section_name(f, s) + " 區段，偏移 = RVA - VirtualAddress + PointerToRawData："
        + hex(rva) + " - " + hex(s.virtual_address) + " + " + hex(s.raw_at) + " = "
        + hex(offset);
}

std::string oddity(const std::string &sentence) { return "注意：" + sentence; }

namespace {
// PARTS: what the M entries are, after 共 M 項.
std::string shortened_parts(uint64_t shown, uint64_t total, const std::string &parts) {
    // The subtraction is unsigned, so shown must not exceed total. With 20 shown of 100 the line
    // speaks of 80 remaining.
    return "……其餘 " + std::to_string(total - shown) + " 項未列出（共 " + std::to_string(total) + " 項" + parts
        + "；加 --all 列出全部）";
}
}  // namespace

std::string shortened(uint64_t shown, uint64_t total) { return shortened_parts(shown, total, ""); }

// With total = 5 and a terminator the line says 4 functions plus the final 0. Testing total as
// well keeps total - 1 from wrapping when the table is empty.
std::string shortened_thunks(uint64_t shown, uint64_t total, bool terminated) {
    // The terminating 0 is an entry of the table but no function.
    return shortened_parts(shown, total, terminated && total ? "：" + std::to_string(total - 1) + " 個函式＋結尾的 0" : "");
}

// The bound is in bytes and is printed in whole KiB: 262144 gives 256.
std::string shortened_output(uint64_t bound) {
    return oddity("輸出已達 " + std::to_string(bound / 1024) + " KiB 的上限，其餘未列出（加 --all 列出全部）。");
}

// Keeps printable ASCII and writes each other byte as \x and two digits, so a tab between a and b
// gives a\x09b. The backslash is escaped too, as \x5C; otherwise a name that literally contains
// \x09 would look the same as one holding a tab.
std::string escaped(const std::string &s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        // Runs of plain bytes, nearly every name, appended whole.
        size_t run = i;
        while (run < s.size() && s[run] >= 0x20 && s[run] < 0x7F && s[run] != '\\') ++run;
        out.append(s, i, run - i);
        // After a run, at most one byte is escaped. Each pass therefore consumes at least one
        // byte, which is what ends the loop.
        if (run < s.size()) append_byte(out, "\\x", static_cast<unsigned char>(s[run++]));
        i = run;
    }
    return out;
}

// Unlike escaped(), this keeps well-formed UTF-8, so a file path in Chinese stays readable. Only
// malformed bytes and control characters become \x escapes; a backslash is left alone.
std::string terminal_safe(const std::string &s) {
    std::string out;
    out.reserve(s.size());
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data());
    size_t n = s.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        // The sequence length follows from the lead byte. 0 marks bytes that cannot start a
        // character: continuation bytes, 0xC0 and 0xC1 (which could only begin overlong forms),
        // and 0xF5 and above.
        size_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        // This must come before the checks on the following bytes: once whole is false, none of
        // them reads p past the end of a truncated sequence.
        bool whole = len != 0 && i + len <= n;
        for (size_t k = 1; whole && k < len; ++k) whole = (p[i + k] & 0xC0) == 0x80;
        // Overlong forms, surrogates and code points past U+10FFFF are no
        // characters; C0 and C1 controls and DEL move a terminal.
        if (whole && len == 3) whole = (c != 0xE0 || p[i + 1] >= 0xA0) && (c != 0xED || p[i + 1] < 0xA0);
        if (whole && len == 4) whole = (c != 0xF0 || p[i + 1] >= 0x90) && (c != 0xF4 || p[i + 1] < 0x90);
        // C1 controls are two bytes in UTF-8, C2 80 to C2 9F. Testing whole before p[i + 1] makes
        // sure that the second byte exists.
        bool control = c < 0x20 || c == 0x7F || (c == 0xC2 && whole && p[i + 1] < 0xA0);
        if (!whole || control) {
            // Only one byte is escaped, and decoding starts afresh at the next. For C2 9B the
            // second pass meets 9B, which cannot start a character, so the result is \xC2\x9B.
            append_byte(out, "\\x", c);
            ++i;
        } else {
            out.append(s, i, len);
            i += len;
        }
    }
    return out;
}

// The mark is added only when the name is longer than kNameShown; a name of exactly that length
// appears whole without it.
std::string shown(const pe::Bytes &b, const pe::Text &t) {
    std::string s = escaped(b.str(t, kNameShown));
    return t.length > kNameShown ? s + "……" : s;
}

// Dumps a name's bytes with the name beside them, quoted first when it is short and plain, then in
// its escaped form.
std::string name_dump(const pe::Bytes &b, const pe::Text &t) {
    std::string s = b.str(t, kNameShown);
    // The terminating NUL counts as part of the dumped bytes, so the reader sees where the name
    // ends.
    uint64_t n = t.length + (t.terminated ? 1 : 0);
    // The strict comparison leaves room for the NUL: 47 characters and the NUL fill the 48 bytes
    // of a dump, so a quoted name is never cut in the bytes beside it.
    bool plain = t.length < kDumpMax && !s.empty();
    for (unsigned char c : s) plain = plain && c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '=';
    std::string text = "名稱「" + shown(b, t) + "」";
    if (plain) text = "\"" + s + "\"  " + text;
    if (!t.terminated) text += "（到檔案結尾或上限都沒有 NUL）";
    // An empty name without a terminator has n = 0. Asking for one byte then shows the byte that
    // stands there, or the "cut" mark if the file has ended.
    return dump(b, t.at, n ? n : 1, text);
}

// Converts a UTF-16 resource name to UTF-8. t.at points at the 16-bit count in front of the
// characters, hence the + 2 below, and t.length counts 16-bit units, not bytes.
std::string resource_name(const pe::Bytes &b, const pe::Text &t) {
    std::string out;
    uint64_t n = std::min<uint64_t>(t.length, kNameShown);
    for (uint64_t i = 0; i < n; ++i) {
        uint64_t u = 0;
        // If the file ends inside the name, the part converted so far is kept.
        if (!b.le(t.at + 2 + 2 * i, 2, u)) break;
        if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;  // lone surrogate halves stay unread
        if (u < 0x80) {
            out.push_back(char(u));
        } else if (u < 0x800) {
            // Two bytes carry 5 and 6 bits: U+00E9 becomes C3 A9.
            out.push_back(char(0xC0 | (u >> 6)));
            out.push_back(char(0x80 | (u & 0x3F)));
        } else {
            // Three bytes carry 4, 6 and 6 bits: U+4E2D becomes E4 B8 AD. A single 16-bit unit
            // never needs a fourth byte.
            out.push_back(char(0xE0 | (u >> 12)));
            out.push_back(char(0x80 | ((u >> 6) & 0x3F)));
            out.push_back(char(0x80 | (u & 0x3F)));
        }
    }
    return t.length > kNameShown ? out + "……" : out;
}

// Returns an empty string when the name was shown whole. Without a terminator the length is only
// how far the reading went, so the wording changes from a total to "at least".
std::string name_cut(const pe::Text &t) {
    if (t.length <= kNameShown) return std::string();
    return oddity("這個名稱" + std::string(t.terminated ? "共 " : "到上限都沒有 NUL，至少 ") + std::to_string(t.length)
                  + " 位元組，只列出前 " + std::to_string(kNameShown) + " 位元組。");
}

// The one check for 16 bytes covers the three le() calls, whose results are ignored, and the
// direct reads through p. An empty string means that the bytes are not all in the file.
std::string guid(const pe::Bytes &b, uint64_t at) {
    if (!b.has(at, 16)) return std::string();
    uint64_t d1 = 0, d2 = 0, d3 = 0;
    b.le(at, 4, d1);
    b.le(at + 4, 2, d2);
    b.le(at + 6, 2, d3);
    const uint8_t *p = b.data + at;
    char buf[64];
    // The first three parts are little-endian numbers, the last eight bytes are printed in file
    // order. A GUID starting with bytes 78 56 34 12 therefore prints as {12345678-...
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(d1), unsigned(d2),
                  unsigned(d3), p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]);
    return buf;
}

// There is no default case: a kind without a wording of its own reaches the empty string at the
// end.
std::string range_name(const pe::Facts &f, const pe::Range &r) {
    using R = pe::Range;
    // A negative section means that the range belongs to none, so this test has to come before the
    // index is used.
    std::string in = r.section >= 0 ? "區段「" + section_name(f, f.sections[size_t(r.section)]) + "」" : "";
    // The number appears only when several items were merged into one range; a count of 0 or 1
    // adds nothing.
    std::string many = r.count > 1 ? "，" + std::to_string(r.count) + " 個" : "";
    switch (r.kind) {
    case R::DosHeader: return "IMAGE_DOS_HEADER：MS-DOS 標頭（筆記 1）";
    case R::DosStub: return "DOS stub：在 MS-DOS 下執行的小程式與它的訊息（筆記 1）";
    case R::RichHeader: return "Rich 區塊：微軟連結器記下的工具版本，以金鑰遮罩（筆記 1 之後）";
    case R::NtSignature: return "PE 簽章 \"PE\\0\\0\"（筆記 2）";
    case R::FileHeader: return "IMAGE_FILE_HEADER：檔案標頭（筆記 2-1）";
    case R::OptionalHeader: return std::string(f.pe32plus ? "IMAGE_OPTIONAL_HEADER64" : "IMAGE_OPTIONAL_HEADER32") + "：選用標頭（筆記 2-2）";
    case R::DataDirectories: return "IMAGE_DATA_DIRECTORY × " + std::to_string(f.directory_count) + "：資料目錄（筆記 3）";
    case R::SectionTable: return "IMAGE_SECTION_HEADER × " + std::to_string(f.sections.size()) + "：區段表（筆記 4）";
    case R::HeaderPadding: return "標頭的補齊：到 SizeOfHeaders 或第一個區段的原始資料為止（筆記 2-2）";
    case R::SectionData: return in + "的原始資料（筆記 4）";
    case R::SectionContent: return "程式碼或資料：區段本身的內容";
    case R::PastVirtualSize: return "補齊：超出 VirtualSize，照筆記 4 不屬於區段，載入時不對應（筆記 4）";
    case R::ImportDescriptors: return "IMAGE_IMPORT_DESCRIPTOR：匯入表，含結尾的全 0 描述元（筆記 5）";
    case R::ImportNameTable: return "INT：匯入名稱表（IMAGE_THUNK_DATA，筆記 5-1）" + many;
    case R::ImportAddressTable: return "IAT：匯入位址表（IMAGE_THUNK_DATA，筆記 5-1）" + many;
    case R::ImportByName: return "IMAGE_IMPORT_BY_NAME：Hint 與函式名稱（筆記 5-2）" + many;
    case R::DllName: return "DLL 名稱（筆記 5、6）" + many;
    case R::DelayDescriptors: return "IMAGE_DELAYLOAD_DESCRIPTOR：延遲載入的匯入表（筆記 5-3）";
    case R::ExportDirectory: return "IMAGE_EXPORT_DIRECTORY：匯出表（筆記 6）";
    case R::ExportFunctions: return "AddressOfFunctions：匯出位址表（筆記 6）";
    case R::ExportNamePointers: return "AddressOfNames：名稱指標表（筆記 6）";
    case R::ExportOrdinals: return "AddressOfNameOrdinals：序數表（筆記 6）";
    case R::ExportName: return "匯出的函式名稱（筆記 6）" + many;
    case R::Forwarder: return "轉送的名稱（筆記 6）" + many;
    case R::Relocations: return "基底重定位表（筆記 5-4）";
    case R::Resources: return "資源樹：目錄、項目、名稱與資料（DataDirectory[2]）";
    case R::ResourceData: return "資源的資料（在資源目錄之外）" + many;
    case R::DebugDirectory: return "IMAGE_DEBUG_DIRECTORY：偵錯目錄（DataDirectory[6]）";
    case R::DebugData: return "偵錯資料（例如 CodeView 記錄）" + many;
    case R::TlsDirectory: return std::string(f.pe32plus ? "IMAGE_TLS_DIRECTORY64" : "IMAGE_TLS_DIRECTORY32") + "（DataDirectory[9]）";
    case R::TlsCallbacks: return "TLS 回呼陣列（DataDirectory[9]）";
    case R::LoadConfig: return "載入組態（IMAGE_LOAD_CONFIG_DIRECTORY，DataDirectory[10]）";
    case R::LoadConfigTable: return "載入組態所指的表格：SEH 處理常式表或 CF 函式表";
    case R::ExceptionTable: return "例外處理表（RUNTIME_FUNCTION，DataDirectory[3]）";
    case R::UnwindData: return "展開資訊（UNWIND_INFO，常在 .xdata）：標頭、展開碼、處理常式或鏈結項";
    case R::BoundImports: return "繫結匯入（IMAGE_BOUND_IMPORT_DESCRIPTOR，DataDirectory[11]）";
    case R::IatDirectory: return "匯入位址表（DataDirectory[12]）";
    case R::ClrHeader: return ".NET（CLR）標頭與中繼資料（DataDirectory[14]）";
    case R::Certificates: return "憑證表（WIN_CERTIFICATE，DataDirectory[4]）：不載入記憶體";
    case R::CoffSymbols: return "COFF 符號表（每個 18 位元組，IMAGE_FILE_HEADER 的 PointerToSymbolTable）";
    case R::CoffStrings: return "COFF 字串表（長的區段名稱與符號名稱）";
    case R::Gap: return "間隙：不在任何區段的原始資料裡，載入時不對應";
    case R::Overlay: return "附加資料（overlay）：標頭沒有提到的位元組";
    }
    return std::string();
}

// Both numbers are indexes into f.sections, counted from 0.
std::string overlap_text(const pe::Facts &f, const std::pair<uint32_t, uint32_t> &pair) {
    return "區段「" + section_name(f, f.sections[pair.first]) + "」與「" + section_name(f, f.sections[pair.second])
        + "」在記憶體中重疊。";
}

// The limit is spelled out in the sentence itself, so it must be changed together with the limit
// the map is built with. For a 1 MiB file it comes to 65536 + 4096 = 69632 ranges.
std::string map_cut() {
    return oddity("檔案的表格指出的結構多於地圖記得下的（檔案的位元組數 / 16 + 4096 段）：之後的結構沒有自己的一段，算在所在區段的內容或間隙裡。");
}

// What at, a, b and index hold depends on the kind, so each case must match the code that records
// that finding. The sentence comes back without the prefix that oddity() adds.
std::string finding_text(const pe::Facts &f, const pe::Finding &x) {
    using K = pe::Finding;
    switch (x.kind) {
    case K::WorkCut:
        return "有些表格重疊或太長，讀取的項目達到上限（約為檔案位元組數的一半），從偏移 " + hex4(x.at) + " 起未讀。";
    case K::StoreCut:
        // The shift by 20 turns the limit from bytes into whole MiB.
        return "表格的項目太多，記下的項目達到上限（" + std::to_string(pe::kStoreLimit >> 20) + " MiB），從偏移 " + hex4(x.at) + " 起未記。";
    case K::DirectoriesCut:
        return "SizeOfOptionalHeader 只放得下 " + std::to_string(x.a) + " 項資料目錄；載入器照 NumberOfRvaAndSizes 讀 "
            + std::to_string(x.b) + " 項，其餘的在 SizeOfOptionalHeader 之外（與區段表重疊）。";
    case K::OptionalHeaderSmall:
        return "SizeOfOptionalHeader 是 " + hex(x.a) + "，小於選用標頭固定部分的 " + hex(x.b)
            + " 位元組：載入器照樣讀整個選用標頭，區段表則從 e_lfanew + 0x18 + SizeOfOptionalHeader 起，與選用標頭重疊。";
    case K::HeadersZeroFilled:
        return "檔案只有 " + hex(x.at) + " 位元組，標頭要讀到 " + hex(x.a) + "：檔案之後的位元組，載入器映射時補 0，這裡也讀作 0。";
    case K::SectionTableCut:
        return "區段表要到 " + hex(x.a) + "，超出讀得到的標頭：只讀放得下的 " + std::to_string(x.b) + " 項。";
    case K::RawDataRounded:
        // a is the value in the header and b the rounded one that is really used: 0x210 becomes
        // 0x200.
        return "區段 #" + std::to_string(x.index) + " 的 PointerToRawData 是 " + hex(x.a) + "，FileAlignment 不小於 0x200 時載入器把它往下捨入到 0x200 的倍數，從 "
            + hex(x.b) + " 讀起；這裡的換算也照載入器用 " + hex(x.b) + "。";
    case K::ImportsUnended:
        return "匯入描述元到區段或檔案結尾都沒有全 0 的結尾。";
    case K::ImportsStopped:
        return "描述元 #" + std::to_string(x.a) + "（偏移 " + hex4(x.at) + "）的 Name 或 FirstThunk 是 0：載入器讀到這裡就停，之後的描述元不算。";
    case K::DelayUnended:
        return "延遲載入描述元到區段或檔案結尾都沒有全 0 的結尾。";
    case K::ThunksUnended:
        return "這個表格到區段或檔案結尾都沒有結尾的 0。";
    case K::ThunksCut:
        return "讀取的項目達到上限（表格重疊或太長），之後未讀。";
    case K::ExportOrdinalsBad:
        return std::to_string(x.a) + " 個名稱的序數表索引超出位址表或指向 0 的項。";
    case K::RelocBlockBad:
        return "偏移 " + hex4(x.at) + " 的那一組 SizeOfBlock 小於 8 或超出目錄，之後不再讀。";
    case K::ResourceLoop:
        return "資源樹的目錄在偏移 " + hex4(x.at) + " 指回它上層的目錄（迴圈），不再走。";
    case K::ResourceLeavesCut:
        return "資源樹的目錄彼此共用，葉超過 " + std::to_string(x.a) + " 個（檔案的位元組數 / 8 + 1024），之後未記。";
    case K::ResourceTooDeep:
        return "資源樹在第三層之下還有目錄，不再走。";
    case K::ResourceCut:
        return "資源樹有項目不在檔案裡。";
    case K::CertificatesCut:
        return "憑證表超出檔案結尾，或有 dwLength 小於 8 的項。";
    case K::TlsUnended:
        return "回呼陣列到區段或檔案結尾都沒有結尾的 0。";
    case K::TooManySections:
        return "NumberOfSections 超過 96，Windows 的載入器不接受這麼多區段。";
    case K::SymbolsNotInFile:
        return "PointerToSymbolTable 指的符號表與字串表不在檔案裡。";
    case K::SizeOfImageDiffers:
        return "檔案裡的映像大小 " + hex(x.a) + " 與重算的 " + hex(x.b) + " 不同。";
    case K::SmallSectionAlignment:
        return "SectionAlignment 小於一頁（0x1000）：載入器要求此時 FileAlignment 與它相同。";
    case K::FileAlignmentNotPowerOfTwo:
        return "FileAlignment 不是 2 的乘冪。";
    case K::TooManyDirectories:
        return "NumberOfRvaAndSizes 超過 16，只讀前 16 項。";
    case K::DirectoryPast32Bits:
        // The sum is printed with its carry, for example 0xFFFFF000 + 0x2000 = 0x100001000, which
        // shows why it does not fit in 32 bits.
        return directory_label(unsigned(x.index)) + " 的 VirtualAddress 加 Size 超過 32 位元（" + hex(x.a) + " + " + hex(x.b)
            + " = " + hex(x.a + x.b) + "）。";
    case K::DirectoryPastImage:
        return directory_label(unsigned(x.index)) + " 超出映像（SizeOfImage 是 " + hex(x.a) + "）。";
    case K::CertificatesPastFile:
        return "憑證表超出檔案結尾。";
    case K::RelocationsOutsideFile:
        return "基底重定位表指向檔案之外。";
    case K::RawDataPastEnd:
        return "區段「" + section_name(f, f.sections[size_t(x.index)]) + "」的原始資料超出檔案結尾（" + hex(x.a) + "）。";
    case K::SectionMisaligned:
        return "區段「" + section_name(f, f.sections[size_t(x.index)]) + "」的 VirtualAddress 不是 SectionAlignment 的倍數。";
    case K::SectionsOverlap:
        return "在記憶體中重疊的區段共 " + std::to_string(x.a) + " 對。";
    case K::DllNameNotInFile:
        // Here a is a flag rather than a number: nonzero selects the wording for old-style
        // descriptors that hold VAs.
        return "DLL 名稱不在檔案裡" + std::string(x.a ? "（舊式描述元的 VA 小於 ImageBase，或不在檔案裡）。" : "。");
    case K::ExportFunctionsCut:
        // In the findings about cut tables, a is the count the file claims and b the number of
        // entries that fit.
        return "NumberOfFunctions 說有 " + std::to_string(x.a) + " 項，檔案裡只放得下 " + std::to_string(x.b) + " 項。";
    case K::ExportNamesCut:
        return "NumberOfNames 說有 " + std::to_string(x.a) + " 項，檔案裡只放得下 " + std::to_string(x.b) + " 項。";
    case K::ChecksumDiffers:
        return "檔案裡的檢查碼與算得的不同。";
    case K::RichUnstarted:
        return "偏移 " + hex4(x.at) + " 有「Rich」，但它之前沒有以其後的金鑰遮罩的「DanS」：不當作 Rich 區塊。";
    case K::RichChecksumDiffers:
        return "Rich 區塊的金鑰 " + hex(x.a) + " 與重算的檢查碼 " + hex(x.b) + " 不同：區塊或 DOS 標頭在連結之後被改過。";
    case K::LoadConfigNotInFile:
        return "載入組態的 RVA 沒有檔案裡的位元組。";
    case K::LoadConfigCut:
        return "載入組態的 Size 是 " + hex(x.a) + "，它的區段（或檔案）只放得下 " + hex(x.b) + " 位元組：只讀這 " + hex(x.b) + " 位元組。";
    case K::SehTableCut:
        return "SEHandlerCount 說有 " + std::to_string(x.a) + " 項，區段裡只放得下 " + std::to_string(x.b) + " 項。";
    case K::GuardCfTableCut:
        return "GuardCFFunctionCount 說有 " + std::to_string(x.a) + " 項，區段裡只放得下 " + std::to_string(x.b) + " 項。";
    case K::UnwindCut:
        return "RUNTIME_FUNCTION #" + std::to_string(x.index) + " 的 UNWIND_INFO（" + hex(x.a) + "）的展開碼或鏈結項超出它的區段：只讀區段裡的部分。";
    case K::UnwindChainLoop:
        return "RUNTIME_FUNCTION #" + std::to_string(x.index) + " 的鏈結展開資訊又回到 " + hex(x.a) + "（或超過 "
            + std::to_string(pe::kUnwindChainMax) + " 層）：是迴圈，不再往下走。";
    // Names no finding; it is listed so that the switch covers the whole enum, and it ends in the
    // empty string.
    case K::KindCount:
        break;
    }
    return std::string();
}

// Meant for facts whose reading failed. With Error::None the reason stays empty but the sentence
// is still built, so test f.error first. error_value changes its meaning with the error: a file
// size, a magic number, an offset or a signature.
std::string error_line(const pe::Facts &f) {
    std::string why;
    switch (f.error) {
    case pe::Error::TooSmall:
        why = "檔案只有 " + std::to_string(f.error_value) + " 位元組，放不下 64 位元組的 IMAGE_DOS_HEADER";
        break;
    case pe::Error::NoMz:
        why = "開頭不是 \"MZ\"（e_magic 是 " + hex(f.error_value) + "，應為 0x5A4D）";
        break;
    case pe::Error::LfanewPastEnd:
        why = "e_lfanew 是 " + hex(f.error_value) + "，指到檔案結尾（" + hex(f.file.size) + "）之外，沒有 PE 簽章";
        break;
    case pe::Error::NoSignature:
        why = "e_lfanew 指的地方不是 \"PE\\0\\0\" 簽章（讀到 " + hex(f.error_value) + "）";
        break;
    case pe::Error::FileHeaderCut:
        why = "檔案在 IMAGE_FILE_HEADER 中途結束";
        break;
    case pe::Error::OptionalHeaderCut:
        why = "檔案在選用標頭中途結束";
        break;
    case pe::Error::BadMagic:
        why = "選用標頭的 Magic 是 " + hex(f.error_value) + "，既不是 PE32 的 0x10B，也不是 PE32+ 的 0x20B";
        break;
    case pe::Error::None:
        break;
    }
    return "不是可以走讀的 PE 檔案：" + why + "（偏移 " + hex4(f.error_at) + "）";
}

// This message and the two below end with their own newline, unlike the lines meant for
// Out::line(), which adds one.
std::string unreadable(const std::string &file, const std::string &why) {
    return "錯誤：讀不到檔案 " + terminal_safe(file) + "（" + why + "）\n";
}

std::string cut_while_read(const std::string &file, uint64_t size) {
    return "錯誤：檔案 " + terminal_safe(file) + " 在讀的時候變短了（原有 " + std::to_string(size) + " 位元組），無法走讀\n";
}

std::string unwritable(const std::string &why) { return "錯誤：寫不出標準輸出（" + why + "）\n"; }

// Turns full-width forms, as typed with a Chinese input method, into the ASCII characters they
// stand for and copies everything else. Bytes missing at the end read as 0, so a truncated
// sequence matches neither range and is kept as it is.
std::string ascii_forms(const std::string &s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // U+FF01..U+FF3F are EF BC 81..BF, U+FF40..U+FF5E are EF BD 80..9E.
        unsigned char a = s[i], b = i + 1 < s.size() ? s[i + 1] : 0, c = i + 2 < s.size() ? s[i + 2] : 0;
        if (a == 0xEF && b == 0xBC && c >= 0x81 && c <= 0xBF) {
            // Full-width A is EF BC A1, and A1 - 60 = 41, the ASCII A. The second range starts
            // again at 80 for the ASCII value 60, hence the different subtraction there.
            out.push_back(char(c - 0x60));
            // Two here and one from the loop step over the three bytes.
            i += 2;
        } else if (a == 0xEF && b == 0xBD && c >= 0x80 && c <= 0x9E) {
            out.push_back(char(c - 0x20));
            i += 2;
        } else {
            out.push_back(char(a));
        }
    }
    return out;
}

// Reads decimal, or hex marked by 0x in front or h behind, in either case and also in full-width
// characters. v and *bare are written only on success; bare may be null, and otherwise tells
// whether the number had no hex mark.
bool read_number(const std::string &text, bool bare_hex, uint64_t &v, bool *bare) {
    std::string s = ascii_forms(text);
    for (char &c : s) c = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    bool marked = false;
    unsigned base = 10;
    // The size tests demand something besides the mark, so "0x" and "h" alone keep their letters
    // and fail as digits. Only one mark is removed: "0x10h" fails at the h.
    if (s.size() > 2 && s[0] == '0' && s[1] == 'x') s.erase(0, 2), marked = true;
    else if (s.size() > 1 && s.back() == 'h') s.pop_back(), marked = true;
    if (s.empty()) return false;
    // Without a mark, only a letter a to f makes the number hex, and only if bare_hex allows it:
    // "1F" is 31, but "10" stays ten. The caller can use *bare to notice that ambiguity.
    if (marked || (bare_hex && s.find_first_of("abcdef") != std::string::npos)) base = 16;
    uint64_t x = 0;
    for (char c : s) {
        // 99 is above both bases, so any other character is refused by the test below, as are a to
        // f in a decimal number.
        unsigned d = c >= '0' && c <= '9' ? unsigned(c - '0') : c >= 'a' && c <= 'f' ? unsigned(c - 'a' + 10) : 99;
        // Checks for overflow before multiplying. In decimal, 18446744073709551615 is accepted;
        // with a last digit of 6 the limit for x drops to 1844674407370955160, one less than x,
        // and the number is refused instead of wrapping to 0.
        if (d >= base || x > (~0ull - d) / base) return false;
        x = x * base + d;
    }
    v = x;
    if (bare) *bare = !marked;
    return true;
}

}  // namespace walk
