#include "wording.h"

#include <algorithm>
#include <cstdio>

namespace walk {

namespace {
const uint64_t kDumpMax = 48;
const char kDigits[] = "0123456789ABCDEF";

// "0x" and v in upper-case hex, at least `least` digits, appended: the
// walk's most frequent piece of text, so written straight into the string.
void append_hex(std::string &s, uint64_t v, unsigned least) {
    char buf[18];
    char *end = buf + sizeof buf, *p = end;
    do {
        *--p = kDigits[v & 0xF];
        v >>= 4;
    } while (v);
    while (unsigned(end - p) < least) *--p = '0';
    *--p = 'x';
    *--p = '0';
    s.append(p, size_t(end - p));
}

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

std::string hex4(uint64_t v) {
    std::string s;
    append_hex(s, v, 4);
    return s;
}

std::string heading(const char *note, const char *title) {
    return std::string("【筆記 ") + note + "】" + title;
}

std::string dump(const pe::Bytes &b, uint64_t at, uint64_t n, const std::string &text) {
    std::string s;
    s.reserve(24 + 3 * std::min(n, kDumpMax) + text.size());
    append_hex(s, at, 4);
    s += ' ';
    uint64_t shown = 0;
    // The bytes made in one piece, then appended once.
    char bytes[3 * kDumpMax];
    char *p = bytes;
    for (; shown < n && shown < kDumpMax && b.has(at + shown, 1); ++shown) {
        unsigned char c = b.data[at + shown];
        *p++ = ' ';
        *p++ = kDigits[c >> 4];
        *p++ = kDigits[c & 0xF];
    }
    s.append(bytes, size_t(p - bytes));
    if (shown < n) s += " ……";
    s += "  ";
    s += text;
    return s;
}

std::string field_dump(const pe::Bytes &b, const pe::Field &f, const char *name, const std::string &after) {
    return dump(b, f.at, f.size, std::string(name) + " = " + hex(f.value) + after);
}

std::string claim(const pe::Mapping &m, uint64_t rva) {
    if (m.in_file()) return hex(rva) + "（偏移 " + hex4(m.offset) + "）";
    if (m.place == pe::Place::OutsideImage) return hex(rva) + "（在映像之外）";
    // PastFileEnd too: the table places it past the file's last byte.
    return hex(rva) + "（不在檔案裡）";
}

std::string section_name(const pe::Bytes &b, const pe::Section &s) {
    return s.long_name.in_file ? shown(b, s.long_name) : escaped(s.short_name);
}

std::string arithmetic(const pe::Bytes &b, uint64_t rva, const pe::Section &s, uint64_t offset) {
    return "換算（筆記 4）：" + section_name(b, s) + " 區段，偏移 = RVA - VirtualAddress + PointerToRawData："
        + hex(rva) + " - " + hex(s.h.VirtualAddress.value) + " + " + hex(s.raw_at) + " = "
        + hex(offset);
}

std::string oddity(const std::string &sentence) { return "注意：" + sentence; }

std::string shortened(uint64_t shown, uint64_t total) {
    return "……其餘 " + std::to_string(total - shown) + " 項未列出（共 " + std::to_string(total)
        + " 項；加 --all 列出全部）";
}

std::string escaped(const std::string &s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        // Runs of plain bytes, nearly every name, appended whole.
        size_t run = i;
        while (run < s.size() && s[run] >= 0x20 && s[run] < 0x7F && s[run] != '\\') ++run;
        out.append(s, i, run - i);
        if (run < s.size()) append_byte(out, "\\x", static_cast<unsigned char>(s[run++]));
        i = run;
    }
    return out;
}

std::string terminal_safe(const std::string &s) {
    std::string out;
    out.reserve(s.size());
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s.data());
    size_t n = s.size();
    for (size_t i = 0; i < n;) {
        unsigned char c = p[i];
        size_t len = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        bool whole = len != 0 && i + len <= n;
        for (size_t k = 1; whole && k < len; ++k) whole = (p[i + k] & 0xC0) == 0x80;
        // Overlong forms, surrogates and code points past U+10FFFF are no
        // characters; C0 and C1 controls and DEL move a terminal.
        if (whole && len == 3) whole = (c != 0xE0 || p[i + 1] >= 0xA0) && (c != 0xED || p[i + 1] < 0xA0);
        if (whole && len == 4) whole = (c != 0xF0 || p[i + 1] >= 0x90) && (c != 0xF4 || p[i + 1] < 0x90);
        bool control = c < 0x20 || c == 0x7F || (c == 0xC2 && whole && p[i + 1] < 0xA0);
        if (!whole || control) {
            append_byte(out, "\\x", c);
            ++i;
        } else {
            out.append(s, i, len);
            i += len;
        }
    }
    return out;
}

std::string name_dump(const pe::Bytes &b, uint64_t at, const std::string &s, bool terminated) {
    uint64_t n = s.size() + (terminated ? 1 : 0);
    bool plain = s.size() < kDumpMax && !s.empty();
    for (unsigned char c : s) plain = plain && c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '=';
    std::string text = "名稱「" + escaped(s) + "」";
    if (plain) text = "\"" + s + "\"  " + text;
    if (!terminated) text += "（到檔案結尾或上限都沒有 NUL）";
    return dump(b, at, n ? n : 1, text);
}

std::string shown(const pe::Bytes &b, const pe::Text &t) {
    std::string s = escaped(b.str(t, kNameShown));
    return t.length > kNameShown ? s + "……" : s;
}

std::string name_dump(const pe::Bytes &b, const pe::Text &t) {
    std::string s = b.str(t, kNameShown);
    uint64_t n = t.length + (t.terminated ? 1 : 0);
    bool plain = t.length < kDumpMax && !s.empty();
    for (unsigned char c : s) plain = plain && c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '=';
    std::string text = "名稱「" + shown(b, t) + "」";
    if (plain) text = "\"" + s + "\"  " + text;
    if (!t.terminated) text += "（到檔案結尾或上限都沒有 NUL）";
    return dump(b, t.at, n ? n : 1, text);
}

std::string resource_name(const pe::Bytes &b, const pe::Text &t) {
    std::string out;
    uint64_t n = std::min<uint64_t>(t.length, kNameShown);
    for (uint64_t i = 0; i < n; ++i) {
        uint64_t u = 0;
        if (!b.le(t.at + 2 + 2 * i, 2, u)) break;
        if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;  // lone surrogate halves stay unread
        if (u < 0x80) {
            out.push_back(char(u));
        } else if (u < 0x800) {
            out.push_back(char(0xC0 | (u >> 6)));
            out.push_back(char(0x80 | (u & 0x3F)));
        } else {
            out.push_back(char(0xE0 | (u >> 12)));
            out.push_back(char(0x80 | ((u >> 6) & 0x3F)));
            out.push_back(char(0x80 | (u & 0x3F)));
        }
    }
    return t.length > kNameShown ? out + "……" : out;
}

std::string name_cut(const pe::Text &t) {
    if (t.length <= kNameShown) return std::string();
    return oddity("這個名稱" + std::string(t.terminated ? "共 " : "到上限都沒有 NUL，至少 ") + std::to_string(t.length)
                  + " 位元組，只列出前 " + std::to_string(kNameShown) + " 位元組。");
}

std::string guid(const pe::Bytes &b, uint64_t at) {
    if (!b.has(at, 16)) return std::string();
    uint64_t d1 = 0, d2 = 0, d3 = 0;
    b.le(at, 4, d1);
    b.le(at + 4, 2, d2);
    b.le(at + 6, 2, d3);
    const uint8_t *p = b.data + at;
    char buf[64];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(d1), unsigned(d2),
                  unsigned(d3), p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15]);
    return buf;
}

std::string finding_text(const pe::Facts &f, const pe::Finding &x) {
    using K = pe::Finding;
    switch (x.kind) {
    case K::WorkCut:
        return "有些表格重疊或太長，讀取的項目達到上限（約為檔案的位元組數），從偏移 " + hex4(x.at) + " 起未讀。";
    case K::StoreCut:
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
    case K::ResourceTooDeep:
        return "資源樹在第三層之下還有目錄，不再走。";
    case K::ResourceCut:
        return "資源樹有項目不在檔案裡。";
    case K::CertificatesCut:
        return "憑證表超出檔案結尾，或有 dwLength 小於 8 的項。";
    case K::TlsUnended:
        return "回呼陣列到區段或檔案結尾都沒有結尾的 0。";
    }
    (void)f;
    return std::string();
}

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

std::string unreadable(const std::string &file, const std::string &why) {
    return "錯誤：讀不到檔案 " + terminal_safe(file) + "（" + why + "）\n";
}

std::string cut_while_read(const std::string &file, uint64_t size) {
    return "錯誤：檔案 " + terminal_safe(file) + " 在讀的時候變短了（原有 " + std::to_string(size) + " 位元組），無法走讀\n";
}

std::string unwritable(const std::string &why) { return "錯誤：寫不出標準輸出（" + why + "）\n"; }

}  // namespace walk
