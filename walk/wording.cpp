#include "wording.h"

#include <algorithm>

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
    for (; shown < n && shown < kDumpMax && b.has(at + shown, 1); ++shown) append_byte(s, " ", b.data[at + shown]);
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
    return hex(rva) + "（不在檔案裡）";
}

std::string arithmetic(uint64_t rva, const pe::Section &s, uint64_t offset) {
    return "換算（筆記 4）：" + escaped(s.display_name()) + " 區段，偏移 = RVA - VirtualAddress + PointerToRawData："
        + hex(rva) + " - " + hex(s.virtual_address.value) + " + " + hex(s.pointer_to_raw_data.value) + " = "
        + hex(offset);
}

std::string oddity(const std::string &sentence) { return "注意：" + sentence; }

std::string shortened(uint64_t shown, uint64_t total) {
    return "……其餘 " + std::to_string(total - shown) + " 項未列出（共 " + std::to_string(total)
        + " 項；加 --all 列出全部）";
}

std::string escaped(const std::string &s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(char(c));
        } else {
            append_byte(out, "\\x", c);
        }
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
    case pe::Error::SizeOfOptionalHeaderSmall:
        why = "SizeOfOptionalHeader 是 " + hex(f.error_value) + "，放不下選用標頭到 NumberOfRvaAndSizes 的欄位";
        break;
    case pe::Error::BadMagic:
        why = "選用標頭的 Magic 是 " + hex(f.error_value) + "，既不是 PE32 的 0x10B，也不是 PE32+ 的 0x20B";
        break;
    case pe::Error::SectionTableCut:
        why = "區段表要到 " + hex(f.error_value) + "，超出檔案結尾（" + hex(f.file.size) + "）";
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
