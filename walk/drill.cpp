/*
 * Builds a quiz from a parsed PE file and marks what the learner types. run parses the bytes, draw
 * picks questions from seeded generators, and ask reads lines until one can be judged. A maker
 * fills a fresh Question from the shared Facts, with its answer, its worked method and the wrong
 * values that known slips would give, or returns false so that draw tries again or turns to
 * another kind. Diagnosis is then mere comparison: ask looks a wrong answer up among the stored
 * mistakes, whose sums were done when the question was made.
 */
#include "drill.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>

#include "lines.h"
#include "pe_reader.h"
#include "walk.h"
#include "wording.h"

namespace drill {

namespace {

using pe::Facts;
using pe::Field;
using pe::Mapping;
using walk::hex;
using walk::hex4;

// splitmix64: small, fully determined by the seed on every platform, so a
// seed replays the same questions anywhere.
struct Rng {
    uint64_t state;
};

// The state moves by an odd constant, so it passes through all 2^64 values before one repeats, and
// a seed of 0 works like any other. The mixing is done on the copy z and is not written back.
uint64_t next(Rng &r) {
    uint64_t z = (r.state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// Gives 0 to n - 1. For n of 0 it returns 0 and leaves the generator where it was, so an empty
// range does no division by zero; a caller that indexes a list with the result must still check
// that the list is not empty.
uint64_t below(Rng &r, uint64_t n) { return n ? next(r) % n : 0; }

// In the order of the drill: one field first, the longest walks last.
enum class Kind { Header, RvaSection, RvaHeader, RvaNone, ExportRva, ExportOrdinal, ImportName, ImportOffset, RelocRva, RelocOffset };

// Selects where a Question keeps its answer: value for Number, name for Name, and for None there
// is only the reason in none_why. ask compares an answer only with mistakes of the same sort.
enum class Answer { Number, Name, None };

// A usual mistake: the answer it gives and the step it names.
struct Mistake {
    Answer what = Answer::Number;
    uint64_t value = 0;
    std::string name;
    std::string step;    // the step's name, as the learner's report shows it
    std::string detail;  // what went astray, with the file's numbers
};

struct Question {
    Kind kind = Kind::Header;
    // draw also knows a repeat by this key. The three RVA kinds therefore share the form "rva "
    // plus the number, so one RVA is not asked twice under two kinds. The key listing prints what
    // follows the first blank.
    std::string key;        // "header NumberOfSections": the kind and what is asked
    std::string text;
    bool decimal = false;   // bare digits read as decimal (ordinals)
    Answer what = Answer::Number;
    uint64_t value = 0;
    std::string name;
    bool outside = false;   // not in the file because outside the image
    std::string none_why;   // why the RVA has no bytes in the file
    std::vector<Mistake> mistakes;
    std::vector<std::string> method;
};

// How a number answer is read, said in every question that asks for one.
std::string hex_rule(bool none) {
    // The conversion questions pass true even when their RVA does have an offset, so the wording
    // does not give away which case the learner faces.
    return std::string("答案寫十六進位：0x1F 或 1Fh（和練習簿一樣，沒有 0x、只有數字的讀作十進位）")
        + (none ? "；在檔案裡沒有位元組的，答「不在檔案裡」（或 none）" : "") + "。";
}

std::string num(uint64_t v) { return std::to_string(v); }
// An index or count in a sum: the same in hex and decimal below 10, so that
// a calculator in Hex mode gives the printed result.
std::string small(uint64_t v) { return v < 10 ? num(v) : hex(v); }

// Reads the bytes in the order they stand, as a learner who forgets little-endian would: 03 00
// gives 0x300 instead of 3. It stops at the end of the file, and the value then covers the bytes
// read so far.
uint64_t big_endian(const pe::Bytes &b, uint64_t at, unsigned n) {
    uint64_t v = 0;
    for (unsigned i = 0; i < n && b.has(at + i, 1); ++i) v = (v << 8) | b.data[at + i];
    return v;
}

// Reverses the low n bytes of a value already read, so 0x1234 with n 2 becomes 0x3412. Bytes above
// n are dropped.
uint64_t swapped(uint64_t v, unsigned n) {
    uint64_t out = 0;
    for (unsigned i = 0; i < n; ++i) out = (out << 8) | ((v >> (8 * i)) & 0xFF);
    return out;
}

Mistake number_mistake(uint64_t value, const std::string &step, const std::string &detail) {
    Mistake m;
    m.value = value;
    m.step = step;
    m.detail = detail;
    return m;
}

Mistake name_mistake(const std::string &name, const std::string &step, const std::string &detail) {
    Mistake m;
    m.what = Answer::Name;
    m.name = name;
    m.step = step;
    m.detail = detail;
    return m;
}

// i must be a valid section index. The inner call needs its walk:: because the plain name finds
// this function first.
std::string section_name(const Facts &f, int i) { return "「" + walk::section_name(f, f.sections[size_t(i)]) + "」"; }

// A section without raw data has no file bytes to convert to, so it is neither asked about nor
// offered as the wrongly chosen section.
bool has_raw(const pe::Section &s) { return s.raw_size != 0; }

// A line that names an RVA with its claim; in a section, the arithmetic
// follows on the next line, as in the walk.
void with_rva(const Facts &f, std::vector<std::string> &lines, const std::string &before, uint64_t rva,
              const std::string &after = "") {
    // Only an RVA in a section has a subtraction and an addition to show. In the headers the
    // offset is the RVA itself, and elsewhere there is no offset, so the claim stands alone.
    Mapping m = pe::map_rva(f, rva);
    lines.push_back(before + walk::claim(m, rva) + after);
    if (m.place == pe::Place::Section)
        lines.push_back(walk::arithmetic(f, rva, f.sections[size_t(m.section)], m.offset));
}

// The walk's own conversion of one RVA (pe_walk --rva), as the method.
void rva_steps(const Facts &f, std::vector<std::string> &lines, uint64_t rva) {
    // The conversion comes as one text and is cut at its newlines, because write_lines puts a
    // newline after each line itself. A newline at the very end adds no empty line: "a\nb\n" gives
    // two lines.
    std::string out = walk::rva_conversion(f, rva);
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        lines.push_back(out.substr(start, end - start));
        start = end + 1;
    }
}

// The VA for an RVA: ImageBase added, where the question asks for an RVA or
// for the file offset the RVA converts to.
void va_mistake(const Facts &f, Question &q, uint64_t rva, bool offset_asked) {
    uint64_t base = f.opt.ImageBase.value;
    // With an ImageBase of 0 the VA equals the RVA, so there is no slip to tell apart. Otherwise
    // an ImageBase of 0x400000 and an RVA of 0x1000 store 0x401000 as the mistake.
    if (!base) return;
    q.mistakes.push_back(number_mistake(
        base + rva, "加了 ImageBase",
        "你把 ImageBase 加了上去：" + hex(base) + " + " + hex(rva) + " = " + hex(base + rva) + "，那是載入後的位址（VA）；"
            + (offset_asked ? "檔案偏移要從 RVA 換算，不加 ImageBase。" : "RVA 從映像的開頭算起，不加 ImageBase。")));
}

// The usual mistakes of an RVA converted to an offset in section `in`.
void conversion_mistakes(const Facts &f, Question &q, uint64_t rva, int in) {
    // in must be the section that map_rva chose for rva. A value stored here may happen to equal
    // the right offset, as rva does when VirtualAddress and PointerToRawData are the same; ask
    // tests for the right answer before it looks at mistakes, so such an entry does no harm.
    q.mistakes.push_back(number_mistake(rva, "RVA 沒有換算",
                                        "你把 RVA 直接當成檔案偏移；只有 SizeOfHeaders（" + hex(f.opt.SizeOfHeaders.value)
                                            + "）以下的 RVA 才等於偏移。"));
    const pe::Section &s = f.sections[size_t(in)];
    // The loader's limit of sections bounds the mistakes a hostile table makes.
    for (size_t t = 0; t < f.sections.size() && t < 96; ++t) {
        const pe::Section &o = f.sections[t];
        if (int(t) == in || !has_raw(o)) continue;
        // Signed, because a section that starts after the RVA can take the sum below zero. A
        // negative offset is no answer anyone can give, so it is left out rather than wrapped to a
        // huge number.
        int64_t whole = int64_t(rva) - int64_t(o.virtual_address) + int64_t(o.raw_at);
        if (whole >= 0)
            q.mistakes.push_back(number_mistake(
                uint64_t(whole), "選錯了區段",
                "你用了區段" + section_name(f, int(t)) + "的 VirtualAddress（" + hex(o.virtual_address)
                    + "）與 PointerToRawData（" + hex(o.raw_at) + "）；這個 RVA 在區段" + section_name(f, in)
                    + "裡（VirtualAddress " + hex(s.virtual_address) + " 起）。"));
        // Say the RVA 0x1010 lies in a section at 0x1000 with raw data at 0x400, so the answer is
        // 0x410. Another section at 0x3000 with raw data at 0x1200 gives 0x10 + 0x1200 = 0x1210
        // here, while whole is negative and dropped.
        int64_t mixed = int64_t(rva) - int64_t(s.virtual_address) + int64_t(o.raw_at);
        if (mixed >= 0)
            q.mistakes.push_back(number_mistake(
                uint64_t(mixed), "選錯了區段",
                "你減的是區段" + section_name(f, in) + "的 VirtualAddress，加的卻是區段" + section_name(f, int(t))
                    + "的 PointerToRawData（" + hex(o.raw_at) + "）；兩個數要取自同一列。"));
    }
    // The same RVA 0x1010 put through the formula backwards gives 0x1010 - 0x400 + 0x1000 =
    // 0x1C10.
    int64_t back = int64_t(rva) - int64_t(s.raw_at) + int64_t(s.virtual_address);
    if (back >= 0)
        q.mistakes.push_back(number_mistake(uint64_t(back), "換算的方向反了",
                                            "你減了 PointerToRawData、加了 VirtualAddress，那是把偏移換成 RVA 的方向。"));
    va_mistake(f, q, rva, true);
}

// The step of an index counted as if the first entry were number 1, which
// lands on the entry before the one asked: first names entry 0, asked the
// entry of the question, used what the answer is of.
const char kFromOne[] = "從 1 數起";
// i is the zero-based index that was asked. For 5 the text calls the asked entry the sixth, while
// the learner took the fifth, which is entry 4. Callers make sure that i is above 0, since entry 0
// has none before it.
std::string from_one(const std::string &first, const std::string &asked, uint64_t i, const std::string &used) {
    // A blank before a Latin name amid the Chinese, as the notes write it.
    return "你從 1 數起了：" + first + " 是第一個，" + asked + " 是第 " + num(i + 1) + " 個；你答的是" + (used[0] & 0x80 ? "" : " ")
        + used + "。";
}

// field points into the Facts, which must outlive the list. A base_at of 0 is the DOS header at
// the start of the file, and make_header takes it to mean that no step through e_lfanew is needed.
struct HeaderField {
    const char *name;
    const Field *field;
    const char *base;  // the structure it is in
    uint64_t base_at;
};

bool make_header(const Facts &f, Rng &r, Question &q) {
    // e_lfanew, then every field of the file header and the optional header
    // as their tables list them, where its bytes are in the file.
    std::vector<HeaderField> fields;
    // The address of x is kept, so x has to be a member of f and not a temporary. A field with
    // size 0, or with bytes beyond the end of the file, is left out because the method has to dump
    // those bytes.
    auto add = [&](const char *name, const Field &x, const char *base, uint64_t base_at) {
        if (x.size && f.file.has(x.at, x.size)) fields.push_back({name, &x, base, base_at});
    };
    add(pe::def_of(pe::kDosHeader32, &pe::DosHeader::e_lfanew).name, f.dos.e_lfanew, pe::kDosHeader32.name, 0);
    for (unsigned i = 0; i < pe::kFileHeader32.count; ++i) {
        const pe::FieldDef<pe::FileHeader> &def = pe::kFileHeader32.fields[i];
        add(def.name, f.fh.*def.member, pe::kFileHeader32.name, f.fh.at);
    }
    const pe::Table<pe::OptionalHeader> &opt = f.optional_table();
    for (unsigned i = 0; i < opt.count; ++i)
        if (opt.fields[i].size) add(opt.fields[i].name, f.opt.*opt.fields[i].member, "選用標頭", f.opt.at);
    if (fields.empty()) return false;
    const HeaderField &h = fields[below(r, fields.size())];
    const Field &field = *h.field;
    // With e_lfanew 0x80 the file header is at 0x84 and NumberOfSections at 0x86, so the question
    // says +0x2 in a structure that starts at e_lfanew + 0x4.
    uint64_t rel = field.at - h.base_at;
    q.key = std::string("header ") + h.name;
    // Blanks around a Latin name amid the Chinese, as the notes write it.
    std::string base = h.base[0] & 0x80 ? std::string(h.base) : " " + std::string(h.base) + " ";
    q.text = std::string(h.name) + " 的值是多少？它在" + base + "的 +" + hex(rel) + "，" + num(field.size) + " 個位元組"
        + (h.base_at ? "（" + base + "從 e_lfanew + " + hex(h.base_at - f.dos.e_lfanew.value) + " 起）" : "")
        + "。" + hex_rule(false);
    q.value = field.value;
    const pe::Bytes &b = f.file;
    uint64_t be = big_endian(b, field.at, field.size);
    // A one-byte field, or a value such as 0 whose bytes read the same both ways, gives no such
    // mistake.
    if (be != field.value)
        q.mistakes.push_back(number_mistake(be, "位元組的順序",
                                            "你把位元組當成大端序讀了；PE 檔案是小端序，最前面的位元組是最低位，要從最後一個位元組讀起。"));
    // Only when the upper half holds something does reading 4 bytes change the value: an ImageBase
    // of 0x140000000 would be read as 0x40000000.
    if (field.size == 8 && (field.value & 0xFFFFFFFFu) != field.value)
        q.mistakes.push_back(number_mistake(field.value & 0xFFFFFFFFu, "欄位的大小",
                                            std::string("你只讀了 4 個位元組；PE32+ 的 ") + h.name + " 有 8 個位元組。"));
    q.mistakes.push_back(number_mistake(field.at, "欄位的位置不是它的值", "你答的是欄位所在的檔案偏移，問的是那裡的位元組讀出的值。"));
    // The entry point is an RVA, which the walk shows as the address it is.
    if (h.field == &f.opt.AddressOfEntryPoint && field.value) va_mistake(f, q, field.value, false);
    if (h.base_at) {
        q.method.push_back(walk::field_dump(b, f.dos.e_lfanew, "e_lfanew"));
        q.method.push_back(base + "從 " + hex(f.dos.e_lfanew.value) + " + " + hex(h.base_at - f.dos.e_lfanew.value)
                           + " = " + hex(h.base_at) + " 起；" + h.name + " 在 " + hex(h.base_at) + " + " + hex(rel) + " = "
                           + hex(field.at));
    }
    q.method.push_back(walk::field_dump(b, field, h.name, "（小端序：從最後一個位元組讀起）"));
    return true;
}

bool make_rva_section(const Facts &f, Rng &r, Question &q) {
    std::vector<int> with_raw;
    for (size_t i = 0; i < f.sections.size(); ++i)
        if (has_raw(f.sections[i])) with_raw.push_back(int(i));
    for (int attempt = 0; attempt < 8 && !with_raw.empty(); ++attempt) {
        int s = with_raw[below(r, with_raw.size())];
        const pe::Section &sec = f.sections[size_t(s)];
        uint64_t extent = sec.raw_size;
        // Stays within both sizes. With 0x200 raw bytes and a virtual size of 0x1A4 the RVA is
        // drawn from the first 0x1A4 bytes, clear of the padding. A virtual size of 0 sets no
        // limit, and the raw size alone counts.
        if (sec.virtual_size && sec.virtual_size < extent) extent = sec.virtual_size;
        uint64_t rva = sec.virtual_address + below(r, extent);
        Mapping m = pe::map_rva(f, rva);
        // Sections of an odd file may overlap one another or the headers, and map_rva then settles
        // on one place. An RVA that does not map to the section drawn is given up, because the
        // mistakes below are worked out for section s.
        if (m.place != pe::Place::Section || m.section != s) continue;
        q.key = "rva " + hex(rva);
        q.text = "把這個 RVA 換算成檔案偏移：" + hex(rva) + "。" + hex_rule(true);
        q.value = m.offset;
        conversion_mistakes(f, q, rva, s);
        rva_steps(f, q.method, rva);
        return true;
    }
    return false;
}

bool make_rva_header(const Facts &f, Rng &r, Question &q) {
    // SizeOfHeaders may claim more than the file holds, so the draw is limited to bytes that
    // exist.
    uint64_t limit = std::min<uint64_t>(f.opt.SizeOfHeaders.value, f.file.size);
    if (limit == 0) return false;
    uint64_t rva = below(r, limit);
    if (pe::map_rva(f, rva).place != pe::Place::Headers) return false;
    q.key = "rva " + hex(rva);
    q.text = "把這個 RVA 換算成檔案偏移：" + hex(rva) + "。" + hex_rule(true);
    q.value = rva;
    for (size_t t = 0; t < f.sections.size() && t < 96; ++t) {
        const pe::Section &o = f.sections[t];
        // No section formula applies to a header RVA, so each one is a slip. With RVA 0x200,
        // VirtualAddress 0x1000 and raw data at 0x400 the result is negative and nothing is
        // stored.
        int64_t v = int64_t(rva) - int64_t(o.virtual_address) + int64_t(o.raw_at);
        if (has_raw(o) && v >= 0)
            q.mistakes.push_back(number_mistake(uint64_t(v), "標頭區不必換算",
                                                "這個 RVA 小於 SizeOfHeaders（" + hex(f.opt.SizeOfHeaders.value) + "），在標頭裡，偏移就是 RVA；你卻用了區段"
                                                    + section_name(f, int(t)) + "的公式。"));
    }
    // Here "not in the file" is itself the wrong answer. ask matches mistakes of this sort when
    // the learner answers in words instead of a number.
    Mistake none;
    none.what = Answer::None;
    none.step = "標頭在檔案裡";
    none.detail = "小於 SizeOfHeaders（" + hex(f.opt.SizeOfHeaders.value) + "）的 RVA 都在檔案開頭的標頭裡，偏移就是 RVA。";
    q.mistakes.push_back(none);
    va_mistake(f, q, rva, true);
    rva_steps(f, q.method, rva);
    return true;
}

bool make_rva_none(const Facts &f, Rng &r, Question &q) {
    // Past a section's raw data (a .bss), else between the headers and the
    // first section, else past SizeOfImage.
    std::vector<uint64_t> candidates;
    // Runs parallel to candidates and holds the section of each RVA, or -1 for one in the gap.
    // Both lists must be pushed together. The index is used below only for an RVA past the raw
    // data, which has a section.
    std::vector<int> of;
    for (size_t i = 0; i < f.sections.size(); ++i) {
        const pe::Section &s = f.sections[i];
        if (s.virtual_size <= s.raw_size) continue;
        // Draws from the tail that exists in memory alone. A section at 0x3000 with raw size 0x200
        // and virtual size 0x1000 gives an RVA from 0x3200 to 0x3FFF.
        uint64_t rva = s.virtual_address + s.raw_size
            + below(r, s.virtual_size - s.raw_size);
        if (pe::map_rva(f, rva).place == pe::Place::PastRawData) candidates.push_back(rva), of.push_back(int(i));
    }
    uint64_t first = ~0ull;
    for (const pe::Section &s : f.sections) first = std::min(first, s.virtual_address);
    // Tried only when no section has such a tail. first keeps its starting value when there are no
    // sections, which must not pass for an address. With SizeOfHeaders 0x400 and the first section
    // at 0x1000 the draw is from 0x400 to 0xFFF.
    if (candidates.empty() && first != ~0ull && first > f.opt.SizeOfHeaders.value) {
        uint64_t rva = f.opt.SizeOfHeaders.value + below(r, first - f.opt.SizeOfHeaders.value);
        if (pe::map_rva(f, rva).place == pe::Place::Gap) candidates.push_back(rva), of.push_back(-1);
    }
    uint64_t rva = 0;
    int in = -1;
    if (!candidates.empty()) {
        size_t k = below(r, candidates.size());
        rva = candidates[k];
        in = of[k];
    } else {
        // The last resort takes an RVA in the 0x1000 bytes from SizeOfImage on. outside then lets
        // ask accept the words for "outside the image" as well.
        rva = f.opt.SizeOfImage.value + below(r, 0x1000);
        if (pe::map_rva(f, rva).place != pe::Place::OutsideImage) return false;
        q.outside = true;
    }
    Mapping m = pe::map_rva(f, rva);
    q.key = "rva " + hex(rva);
    q.text = "把這個 RVA 換算成檔案偏移：" + hex(rva) + "。" + hex_rule(true);
    q.what = Answer::None;
    if (m.place == pe::Place::PastRawData) {
        const pe::Section &s = f.sections[size_t(in)];
        // Must be set before the mistake below, whose text quotes it.
        q.none_why = "它在區段" + section_name(f, in) + "裡，但 " + hex(rva) + " - " + hex(s.virtual_address) + " = "
            + hex(rva - s.virtual_address) + "，不小於 SizeOfRawData（" + hex(s.raw_size)
            + "）：這一段只在記憶體中，載入時補 0。";
        // The formula still yields a number past the raw data. With the section at 0x3000 and its
        // raw data at 0x800, RVA 0x3250 gives 0xA50, although only 0x200 bytes from 0x800 belong
        // to the section.
        q.mistakes.push_back(number_mistake(rva - s.virtual_address + s.raw_at, "不在檔案裡",
                                            "公式只在 SizeOfRawData 之內成立；" + q.none_why));
    } else if (m.place == pe::Place::Gap) {
        q.none_why = "它不小於 SizeOfHeaders（" + hex(f.opt.SizeOfHeaders.value) + "），又在第一個區段（VirtualAddress "
            + hex(first) + "）之前：載入後是 0，檔案裡沒有。";
        q.mistakes.push_back(number_mistake(rva, "不在檔案裡", "只有 SizeOfHeaders 以下的 RVA 才等於偏移；" + q.none_why));
    } else {
        q.none_why = "它不小於 SizeOfImage（" + hex(f.opt.SizeOfImage.value) + "），在映像之外。";
    }
    rva_steps(f, q.method, rva);
    return true;
}

// An import by name whose IMAGE_IMPORT_BY_NAME is in the file, found
// through the INT.
bool pick_import(const Facts &f, Rng &r, size_t &di, size_t &ti) {
    // The usable entries are collected first and one is drawn afterwards, so a DLL with many
    // imports is picked more often than one with few. At most 64 entries of each DLL are looked
    // at, which bounds the work on a large table.
    std::vector<std::pair<size_t, size_t>> all;
    for (size_t i = 0; i < f.imports.size(); ++i) {
        const pe::ImportDll &d = f.imports[i];
        // The question and its method go through OriginalFirstThunk, so a descriptor whose INT was
        // taken from the IAT will not do. The DLL name must be readable because the question
        // quotes it.
        if (!d.import.OriginalFirstThunk.value || d.int_from_iat || !d.dll.in_file) continue;
        for (size_t j = 0; j < d.thunk_count && j < 64; ++j) {
            const pe::Thunk t = pe::thunk(f, d, j);
            std::string name = f.file.str(t.name);
            bool plain = !name.empty() && t.name.terminated && t.name.length <= walk::kNameShown;
            // Only visible ASCII without blanks, 0x21 to 0x7E. The learner has to type the name
            // byte for byte, and ask trims blanks from the ends of the line.
            for (unsigned char c : name) plain = plain && c > 0x20 && c < 0x7F;
            if (t.slot.value && !t.by_ordinal && t.name_place.in_file() && t.hint.size && plain) all.push_back({i, j});
        }
    }
    if (all.empty()) return false;
    std::pair<size_t, size_t> p = all[below(r, all.size())];
    di = p.first;
    ti = p.second;
    return true;
}

void import_method(const Facts &f, Question &q, size_t di, size_t ti) {
    // The lines follow the pointers in the order a reader must: the directory's RVA, descriptor
    // di, its OriginalFirstThunk, entry ti of the INT, then the Hint and the name. Each RVA is
    // converted to an offset before the next step adds an index to it.
    const pe::Bytes &b = f.file;
    const pe::ImportDll &d = f.imports[di];
    const pe::Thunk t = pe::thunk(f, d, ti);
    unsigned size = f.pe32plus ? 8 : 4;
    with_rva(f, q.method, "匯入表（DataDirectory[1]）在 ", f.directories[pe::kDirImport].VirtualAddress.value, "，每個描述元 20（0x14）位元組");
    Mapping dir = pe::map_rva(f, f.directories[pe::kDirImport].VirtualAddress.value);
    // With the table at offset 0x600, descriptor 2 is at 0x600 + 2 × 0x14 = 0x628.
    q.method.push_back("描述元 #" + num(di) + " 在 " + hex(dir.offset) + " + " + small(di) + " × 0x14 = " + hex(d.at()));
    with_rva(f, q.method, walk::field_dump(b, d.import.OriginalFirstThunk, "OriginalFirstThunk", "：INT 在 "),
             d.import.OriginalFirstThunk.value);
    Mapping in = pe::map_rva(f, d.import.OriginalFirstThunk.value);
    q.method.push_back("INT[" + num(ti) + "] 在 " + hex(in.offset) + " + " + small(ti) + " × " + num(size) + " = " + hex(t.slot.at)
                       + "（每項 " + num(size) + " 位元組）");
    // pick_import accepts no thunk by ordinal, so the flag is known to be clear: bit 63 of an
    // 8-byte entry or bit 31 of a 4-byte one. The RVA is in the low 31 bits, hence the mask below.
    std::string bit = f.pe32plus ? "第 63 位元是 0" : "最高位元是 0";
    with_rva(f, q.method, walk::field_dump(b, t.slot, ("INT[" + num(ti) + "]").c_str(), "：" + bit + "，依名稱匯入；IMAGE_IMPORT_BY_NAME 在 "),
             t.slot.value & 0x7FFFFFFF);
    q.method.push_back(walk::field_dump(b, t.hint, "Hint", "（2 位元組，名稱在它之後）"));
    q.method.push_back(walk::name_dump(b, t.name));
}

// The usual slips in finding INT[ti] of descriptor di: the next entry, the
// entry or descriptor before it (counted from 1), another descriptor. of(x,
// j, m) makes m the answer that entry j of descriptor x gives, false when
// it gives none; what names that answer ("名稱").
template <class Of>
void import_index_mistakes(const Facts &f, Question &q, size_t di, size_t ti, const std::string &what, Of of) {
    const pe::ImportDll &d = f.imports[di];
    std::string size = num(f.pe32plus ? 8 : 4), dll = "描述元 #" + num(di);
    // One Mistake serves all the calls. When of returns true it has replaced m whole, so the step
    // and detail of the previous slip do not linger; when it returns false m must not be used.
    Mistake m;
    if (ti > 0 && of(d, ti - 1, m)) {
        m.step = kFromOne;
        m.detail = from_one("INT[0]", "INT[" + num(ti) + "]", ti, "INT[" + num(ti - 1) + "] 的" + what);
        q.mistakes.push_back(m);
    }
    // ti + 1 may lie past the last entry. The bound is of's to check, and both callers compare j
    // with thunk_count first.
    if (of(d, ti + 1, m)) {
        m.step = "INT 的項數錯了";
        m.detail = "那是 INT[" + num(ti + 1) + "] 的" + what + "；INT[" + num(ti) + "] 在 INT 起點之後 " + small(ti) + " × " + size + " 個位元組。";
        q.mistakes.push_back(m);
    }
    for (size_t i = 0; i < f.imports.size() && i < 256; ++i) {
        if (i == di || !of(f.imports[i], ti, m)) continue;
        std::string used = "描述元 #" + num(i) + "（「" + walk::shown(f.file, f.imports[i].dll) + "」）的 INT[" + num(ti) + "] 的" + what;
        // For descriptor 2, an answer from descriptor 1 is put down to counting from 1, and one
        // from 0 or 3 to picking the wrong descriptor. The loop stops after 256 descriptors so
        // that a huge table does not fill the list.
        if (i + 1 == di) {
            m.step = kFromOne;
            m.detail = from_one("描述元 #0", dll, di, used);
        } else {
            m.step = "選錯了描述元";
            m.detail = "那是" + used + "；" + dll + " 在匯入表起點之後 " + small(di) + " × 0x14 個位元組。";
        }
        q.mistakes.push_back(m);
    }
}

bool make_import_name(const Facts &f, Rng &r, Question &q) {
    size_t di = 0, ti = 0;
    if (!pick_import(f, r, di, ti)) return false;
    const pe::ImportDll &d = f.imports[di];
    q.key = "import-name " + num(di) + " " + num(ti);
    q.text = "匯入描述元 #" + num(di) + "（DLL「" + walk::shown(f.file, d.dll) + "」，#0 是第一個）的 INT[" + num(ti)
        + "] 匯入哪個函式？（答案寫函式名稱，大小寫照檔案裡的位元組）";
    q.what = Answer::Name;
    q.name = f.file.str(pe::thunk(f, d, ti).name);
    import_index_mistakes(f, q, di, ti, "名稱", [&](const pe::ImportDll &x, size_t j, Mistake &m) {
        if (j >= x.thunk_count) return false;
        pe::Thunk t = pe::thunk(f, x, j);
        // An import by ordinal has no name, so it gets an empty one, and an empty name is reported
        // as no answer. Step and detail stay blank for import_index_mistakes to fill in.
        m = name_mistake(t.by_ordinal ? std::string() : f.file.str(t.name, walk::kNameShown), "", "");
        return !m.name.empty();
    });
    q.mistakes.push_back(name_mistake(f.file.str(d.dll, walk::kNameShown), "DLL 名稱不是函式名稱", "你答的是描述元的 Name 指的 DLL 名稱；函式名稱要經過 OriginalFirstThunk 的 INT。"));
    import_method(f, q, di, ti);
    return true;
}

bool make_import_offset(const Facts &f, Rng &r, Question &q) {
    size_t di = 0, ti = 0;
    if (!pick_import(f, r, di, ti)) return false;
    const pe::ImportDll &d = f.imports[di];
    const pe::Thunk t = pe::thunk(f, d, ti);
    uint64_t rva = t.slot.value & 0x7FFFFFFF;
    q.key = "import-offset " + num(di) + " " + num(ti);
    q.text = "匯入描述元 #" + num(di) + "（DLL「" + walk::shown(f.file, d.dll) + "」，#0 是第一個）的 INT[" + num(ti)
        + "] 指的 IMAGE_IMPORT_BY_NAME（Hint 與名稱）從哪個檔案偏移開始？" + hex_rule(true);
    // The answer is where the 2-byte Hint begins. The name's own offset, 2 further on, is stored
    // as the first mistake.
    q.value = t.hint.at;
    q.mistakes.push_back(number_mistake(t.name.at, "Hint 在名稱之前",
                                        "你答的是名稱的偏移；IMAGE_IMPORT_BY_NAME 從 2 位元組的 Hint 開始，名稱在它之後。"));
    import_index_mistakes(f, q, di, ti, " IMAGE_IMPORT_BY_NAME", [&](const pe::ImportDll &x, size_t j, Mistake &m) {
        if (j >= x.thunk_count) return false;
        pe::Thunk other = pe::thunk(f, x, j);
        m = number_mistake(other.hint.at, "", "");
        // m is filled before this test, which is harmless because a false result makes the caller
        // ignore it.
        return other.slot.value && !other.by_ordinal && other.hint.size;
    });
    Mapping m = pe::map_rva(f, rva);
    // A structure in the headers has an offset equal to its RVA, so there is no conversion to get
    // wrong, and m.section would name no section.
    if (m.place == pe::Place::Section) conversion_mistakes(f, q, rva, m.section);
    import_method(f, q, di, ti);
    return true;
}

bool make_export_rva(const Facts &f, Rng &r, Question &q) {
    const pe::Exports &e = f.exports;
    std::vector<size_t> plain;
    // A forwarder's RVA leads to a string and not to a function, so it is passed over. Collecting
    // stops at 4096 entries to keep a huge table cheap.
    for (size_t k = 0; k < e.slots.size() && plain.size() < 4096; ++k)
        if (!pe::export_entry(f, k).forwarder) plain.push_back(k);
    if (!e.present || plain.empty()) return false;
    const pe::ExportEntry x = pe::export_entry(f, plain[below(r, plain.size())]);
    // x.index counts from 0 and the ordinal from Base: with Base 1, index 2 is ordinal 3. The
    // question gives the ordinal, and the learner has to go back to the index.
    uint64_t base = e.d.Base.value, ordinal = x.index + base;
    q.key = "export-rva " + num(ordinal);
    q.text = "序數 " + num(ordinal) + "（十進位）的匯出函式，它的 RVA（AddressOfFunctions 裡的值）是多少？" + hex_rule(false);
    q.value = x.rva.value;
    // The ordinal taken as the index reads the 4 bytes at that place, in
    // the table or, for the last ordinals, past its end.
    Mapping past = pe::map_rva(f, e.d.AddressOfFunctions.value + 4 * ordinal);
    uint64_t read = 0;
    // With Base 0 the ordinal is the index and there is no slip. With Base 1, ordinal 3 used as an
    // index reads 12 bytes into the table instead of 8, which is the next entry. le supplies those
    // 4 bytes in read, and the mistake is stored only if it succeeds.
    if (base && past.in_file() && f.file.le(past.offset, 4, read)) {
        bool outside = ordinal >= e.d.NumberOfFunctions.value;
        q.mistakes.push_back(number_mistake(
            read, "忘了 Base",
            "你把序數直接當成 AddressOfFunctions 的索引" + std::string(outside ? "，讀的是表外的 4 個位元組（表只有 " + num(e.d.NumberOfFunctions.value)
                                                                                  + " 項，索引 " + num(ordinal) + " 在偏移 " + hex4(past.offset) + "）"
                                                                            : "")
                + "；索引 = 序數 - Base：" + num(ordinal) + " - " + num(base) + " = " + num(x.index) + "。"));
    }
    // Base 1 and ordinal 5 mean index 4, and taking Base off again reads entry 3. The comparison
    // with base comes first so that the unsigned subtraction cannot wrap.
    if (x.index >= base && x.index - base < e.functions_read && base)
        q.mistakes.push_back(number_mistake(pe::export_function(f, x.index - base).value, "Base 減了兩次",
                                            "索引 = 序數 - Base 只減一次 Base。"));
    uint64_t be = big_endian(f.file, x.rva.at, 4);
    if (be != x.rva.value)
        q.mistakes.push_back(number_mistake(be, "位元組的順序", "你把 AddressOfFunctions 那一項的 4 個位元組當成大端序讀了；要從最後一個位元組讀起。"));
    Mapping m = pe::map_rva(f, x.rva.value);
    // Stored only if the RVA has bytes in the file; without them there is no offset to confuse it
    // with.
    if (m.in_file())
        q.mistakes.push_back(number_mistake(m.offset, "問的是 RVA", "你把 RVA 換成了檔案偏移；這題問 AddressOfFunctions 裡的 RVA 本身。"));
    va_mistake(f, q, x.rva.value, false);
    q.mistakes.push_back(number_mistake(x.rva.at, "欄位的位置不是它的值", "你答的是 AddressOfFunctions 那一項所在的偏移，不是它的值。"));
    q.method.push_back(walk::field_dump(f.file, e.d.Base, "Base", "：索引 = 序數 - Base"));
    q.method.push_back("索引：" + num(ordinal) + " - " + num(base) + " = " + num(x.index));
    with_rva(f, q.method, walk::field_dump(f.file, e.d.AddressOfFunctions, "AddressOfFunctions", "：位址表在 "),
             e.d.AddressOfFunctions.value);
    q.method.push_back("AddressOfFunctions[" + num(x.index) + "] 在 " + hex(e.functions_at) + " + " + small(x.index) + " × 4 = "
                       + hex(x.rva.at));
    q.method.push_back(walk::dump(f.file, x.rva.at, 4, "AddressOfFunctions[" + num(x.index) + "] = " + hex(x.rva.value)));
    return true;
}

bool make_export_ordinal(const Facts &f, Rng &r, Question &q) {
    const pe::Exports &e = f.exports;
    if (!e.present) return false;
    // A name that occurs once, so that the question has one answer.
    // Among the first names only, so that a drill costs its questions, not the table.
    uint64_t names = std::min<uint64_t>(e.names_read, 4096);
    std::vector<std::string> name(names);
    std::map<std::string, unsigned> times;
    for (size_t i = 0; i < names; ++i) {
        pe::Text t = pe::export_name(f, i);
        // A name that is not terminated or is too long keeps its empty string, and the choice
        // below refuses empty names. The two passes are needed because a name's count is final
        // only after all of them have been seen.
        if (t.terminated && t.length <= walk::kNameShown) name[i] = f.file.str(t);
        ++times[name[i]];
    }
    std::vector<size_t> ok;
    for (size_t i = 0; i < names; ++i) {
        const std::string &n = name[i];
        // The index read from the ordinal table must fall inside the functions that were read,
        // since a file can hold any 16-bit number there.
        bool plain = !n.empty() && pe::export_ordinal(f, i).value < e.functions_read && times[n] == 1;
        for (unsigned char c : n) plain = plain && c > 0x20 && c < 0x7F;
        if (plain) ok.push_back(i);
    }
    if (ok.empty()) return false;
    size_t i = ok[below(r, ok.size())];
    uint64_t base = e.d.Base.value, index = pe::export_ordinal(f, i).value;
    Field pointer = pe::export_name_pointer(f, i), ordinal = pe::export_ordinal(f, i);
    q.key = "export-ordinal " + name[i];
    q.text = "名稱「" + name[i] + "」的匯出函式，序數是多少？（答案寫十進位，像筆記寫序數那樣；0x 開頭的也讀作十六進位）";
    q.decimal = true;
    // Suppose the name is at position 3, AddressOfNameOrdinals[3] holds 7 and Base is 1: the
    // answer is 8. The slips below then give 7 without Base, 6 with Base subtracted, 0x700 + 1 =
    // 1793 with the bytes swapped, and 4 with the position taken for the index.
    q.value = index + base;
    if (base) {
        q.mistakes.push_back(number_mistake(index, "忘了 Base",
                                            "AddressOfNameOrdinals 裡的值是 AddressOfFunctions 的索引，序數 = 索引 + Base：" + num(index)
                                                + " + " + num(base) + " = " + num(index + base) + "。"));
        if (index >= base)
            q.mistakes.push_back(number_mistake(index - base, "Base 的加減反了",
                                                "序數表裡的值已經是索引，不要再減 Base；序數 = 索引 + Base。"));
    }
    uint64_t swapped_index = swapped(index, 2);
    if (swapped_index != index)
        q.mistakes.push_back(number_mistake(swapped_index + base, "位元組的順序", "你把序數表那一項的 2 個位元組當成大端序讀了。"));
    // The position and the index are often the same number, and then this slip gives the right
    // answer and is not stored.
    if (i + base != index + base)
        q.mistakes.push_back(number_mistake(i + base, "名稱的位置不是索引",
                                            "你用了名稱在 AddressOfNames 裡的位置 " + num(i) + "；索引要從 AddressOfNameOrdinals[" + num(i) + "] 讀。"));
    with_rva(f, q.method, walk::field_dump(f.file, e.d.AddressOfNames, "AddressOfNames", "：名稱指標表在 "), e.d.AddressOfNames.value);
    q.method.push_back("AddressOfNames[" + num(i) + "] 在 " + hex(e.names_at) + " + " + small(i) + " × 4 = " + hex(pointer.at));
    with_rva(f, q.method, walk::dump(f.file, pointer.at, 4, "AddressOfNames[" + num(i) + "] = " + hex(pointer.value) + " 指向 "),
             pointer.value, "「" + walk::escaped(name[i]) + "」");
    with_rva(f, q.method, walk::field_dump(f.file, e.d.AddressOfNameOrdinals, "AddressOfNameOrdinals", "：序數表在 "),
             e.d.AddressOfNameOrdinals.value);
    q.method.push_back("AddressOfNameOrdinals[" + num(i) + "] 在 " + hex(e.ordinals_at) + " + " + small(i) + " × 2 = " + hex(ordinal.at));
    q.method.push_back(walk::dump(f.file, ordinal.at, 2, "AddressOfNameOrdinals[" + num(i) + "] = " + num(index)));
    q.method.push_back(walk::field_dump(f.file, e.d.Base, "Base", "：序數 = 索引 + Base：" + num(index) + " + " + num(base) + " = " + num(index + base)));
    return true;
}

bool pick_relocation(const Facts &f, Rng &r, size_t &bi, size_t &ei) {
    std::vector<std::pair<size_t, size_t>> all;
    for (size_t i = 0; i < f.relocations.blocks.size() && i < 64; ++i) {
        const pe::RelocBlock &blk = f.relocations.blocks[i];
        // The top 4 bits are the type. Type 0 is padding that fixes no address, so it makes no
        // question. The limits of 64 blocks and 256 entries keep the search short on a large
        // table.
        for (size_t k = 0; k < blk.entry_count && k < 256; ++k)
            if (pe::reloc_entry(f, blk, k).value >> 12) all.push_back({i, k});
    }
    if (!f.relocations.present || all.empty()) return false;
    std::pair<size_t, size_t> p = all[below(r, all.size())];
    bi = p.first;
    ei = p.second;
    return true;
}

void relocation_method(const Facts &f, Question &q, size_t bi, size_t ei) {
    const pe::RelocBlock &blk = f.relocations.blocks[bi];
    const Field e = pe::reloc_entry(f, blk, ei);
    // On page 0x2000 the WORD 0x3124 splits into type 3 and offset 0x124, so the address to fix is
    // 0x2124.
    uint64_t low = e.value & 0xFFF, target = blk.h.VirtualAddress.value + low;
    q.method.push_back(walk::field_dump(f.file, blk.h.VirtualAddress, "VirtualAddress", "：這一組的頁面 RVA"));
    q.method.push_back(walk::field_dump(f.file, blk.h.SizeOfBlock, "SizeOfBlock"));
    q.method.push_back("項 [" + num(ei) + "] 在 " + hex(blk.entries_at) + " + " + small(ei) + " × 2 = " + hex(e.at)
                       + "（組的 8 位元組標頭之後，每項 2 位元組）");
    q.method.push_back(walk::dump(f.file, e.at, 2, "小端序讀作 " + hex(e.value) + "：高 4 位元是類型 " + num(e.value >> 12)
                                                      + "，低 12 位元是頁內偏移 " + hex(low)));
    // A HIGHLOW one in the notes' claim form, which the example checker
    // reads too.
    with_rva(f, q.method, "修正的 RVA：" + hex(blk.h.VirtualAddress.value) + " + " + hex(low) + " = " + hex(target)
                              + (e.value >> 12 == 3 ? "；HIGHLOW " : e.value >> 12 == 10 ? "；DIR64 " : "；目標 "), target);
}

void relocation_mistakes(const Facts &f, Question &q, size_t bi, size_t ei, bool as_offset) {
    const pe::RelocBlock &blk = f.relocations.blocks[bi];
    uint64_t v = pe::reloc_entry(f, blk, ei).value, page = blk.h.VirtualAddress.value, low = v & 0xFFF;
    // An RVA the learner reached, as this question asks it: itself, or the
    // file offset it converts to.
    auto add = [&](uint64_t rva, const std::string &step, const std::string &detail) {
        // When the question asks for an offset, a wrong RVA without bytes in the file leads to no
        // number, and the slip is dropped.
        Mapping m = pe::map_rva(f, rva);
        if (!as_offset) q.mistakes.push_back(number_mistake(rva, step, detail));
        else if (m.in_file()) q.mistakes.push_back(number_mistake(m.offset, step, detail));
    };
    std::string entry = "項 [" + num(ei) + "]";
    // The numbers of the entry itself, given as they were read.
    q.mistakes.push_back(number_mistake(v, "直接用了 WORD",
                                        "你答的是" + entry + " 的 WORD 本身（" + hex(v) + "）：高 4 位元的類型 " + num(v >> 12)
                                            + " 沒有去掉，也沒有加上這一組的頁面 RVA（" + hex(page) + "）。"));
    std::string in_page = "你答的是頁內偏移 " + hex(low) + " 本身；要加上這一組的 VirtualAddress（" + hex(page) + "）。";
    q.mistakes.push_back(number_mistake(low, "忘了加頁面 RVA", in_page));
    if (as_offset) add(low, "忘了加頁面 RVA", in_page);
    // With page 0x2000 and WORD 0x3124, keeping the type gives 0x2000 + 0x3124 = 0x5124. Swapping
    // the bytes gives 0x2431, whose low 12 bits on the same page make 0x2431, against the right
    // 0x2124.
    add(page + v, "類型沒有去掉", "你把整個 WORD " + hex(v) + " 當成頁內偏移；高 4 位元是類型，頁內偏移只有低 12 位元 " + hex(low) + "。");
    add(page + (swapped(v, 2) & 0xFFF), "位元組的順序", "你把這一項的 2 個位元組當成大端序讀了（讀成 " + hex(swapped(v, 2)) + "）；要從後一個位元組讀起。");
    auto other_entry = [&](const pe::RelocBlock &b, size_t k, uint64_t &rva) {
        // An index past the block reads as 0, the same as padding, and both return false. Callers
        // can therefore ask for ei + 1, or for ei in a shorter block, without checking the count;
        // rva is meaningful only after true.
        uint64_t w = k < b.entry_count ? pe::reloc_entry(f, b, k).value : 0;
        rva = b.h.VirtualAddress.value + (w & 0xFFF);
        return (w >> 12) != 0;
    };
    uint64_t rva = 0;
    if (ei > 0 && other_entry(blk, ei - 1, rva)) add(rva, kFromOne, from_one("項 [0]", entry, ei, "項 [" + num(ei - 1) + "] 修正的位址"));
    if (other_entry(blk, ei + 1, rva))
        add(rva, "項數錯了", "那是項 [" + num(ei + 1) + "]；" + entry + " 在組標頭之後 " + small(ei) + " × 2 個位元組。");
    if (bi > 0 && other_entry(f.relocations.blocks[bi - 1], ei, rva))
        add(rva, kFromOne, from_one("組 #0", "組 #" + num(bi), bi, "組 #" + num(bi - 1) + " 的" + entry + " 修正的位址"));
    uint64_t target = page + low;
    // The last step differs with the question. For an offset the target still has to be converted,
    // with all that can go wrong there; for an RVA the slip is to have converted it or to have
    // added ImageBase.
    if (as_offset) {
        Mapping m = pe::map_rva(f, target);
        if (m.place == pe::Place::Section) conversion_mistakes(f, q, target, m.section);
    } else {
        Mapping m = pe::map_rva(f, target);
        if (m.in_file()) q.mistakes.push_back(number_mistake(m.offset, "問的是 RVA", "你再把 RVA 換成了檔案偏移；這題問的是 RVA。"));
        va_mistake(f, q, target, false);
    }
}

bool make_reloc_rva(const Facts &f, Rng &r, Question &q) {
    size_t bi = 0, ei = 0;
    if (!pick_relocation(f, r, bi, ei)) return false;
    const pe::RelocBlock &blk = f.relocations.blocks[bi];
    q.key = "reloc-rva " + num(bi) + " " + num(ei);
    q.text = "重定位組 #" + num(bi) + "（從偏移 " + hex4(blk.h.VirtualAddress.at) + " 起，#0 是第一個）的項 [" + num(ei)
        + "]（[0] 緊接在 8 位元組的組標頭之後）修正哪個 RVA？" + hex_rule(false);
    q.value = blk.h.VirtualAddress.value + (pe::reloc_entry(f, blk, ei).value & 0xFFF);
    relocation_mistakes(f, q, bi, ei, false);
    relocation_method(f, q, bi, ei);
    return true;
}

bool make_reloc_offset(const Facts &f, Rng &r, Question &q) {
    size_t bi = 0, ei = 0;
    if (!pick_relocation(f, r, bi, ei)) return false;
    const pe::RelocBlock &blk = f.relocations.blocks[bi];
    uint64_t target = blk.h.VirtualAddress.value + (pe::reloc_entry(f, blk, ei).value & 0xFFF);
    Mapping m = pe::map_rva(f, target);
    q.key = "reloc-offset " + num(bi) + " " + num(ei);
    q.text = "重定位組 #" + num(bi) + "（從偏移 " + hex4(blk.h.VirtualAddress.at) + " 起，#0 是第一個）的項 [" + num(ei)
        + "]（[0] 緊接在 8 位元組的組標頭之後）修正的位元組在哪個檔案偏移？" + hex_rule(true);
    // An entry can point at memory without file bytes, such as a section's zero-filled tail. The
    // question is kept and its answer becomes "not in the file", which is why its text explains
    // that reply.
    if (m.in_file()) {
        q.value = m.offset;
    } else {
        q.what = Answer::None;
        q.outside = m.place == pe::Place::OutsideImage;
        q.none_why = "它修正的位址 " + walk::claim(m, target) + " 在檔案裡沒有位元組。";
    }
    relocation_mistakes(f, q, bi, ei, true);
    relocation_method(f, q, bi, ei);
    return true;
}

// A false result means that this file or this draw gave no such question, and q must not be used.
// A new Kind needs a case here, a name in kind_name and a place in kSteps to be asked.
bool make(Kind k, const Facts &f, Rng &r, Question &q) {
    q.kind = k;
    switch (k) {
    case Kind::Header: return make_header(f, r, q);
    case Kind::RvaSection: return make_rva_section(f, r, q);
    case Kind::RvaHeader: return make_rva_header(f, r, q);
    case Kind::RvaNone: return make_rva_none(f, r, q);
    case Kind::ExportRva: return make_export_rva(f, r, q);
    case Kind::ExportOrdinal: return make_export_ordinal(f, r, q);
    case Kind::ImportName: return make_import_name(f, r, q);
    case Kind::ImportOffset: return make_import_offset(f, r, q);
    case Kind::RelocRva: return make_reloc_rva(f, r, q);
    case Kind::RelocOffset: return make_reloc_offset(f, r, q);
    }
    return false;
}

// The drill's steps in the walk's order, each with its kinds and how many
// of its questions a round asks: a header field, two RVA conversions, an
// export, an import, a relocation (six, the default count).
struct Step {
    std::vector<Kind> kinds;
    unsigned per_round;
};
const Step kSteps[] = {{{Kind::Header}, 1},
                       {{Kind::RvaSection, Kind::RvaHeader, Kind::RvaNone}, 2},
                       {{Kind::ExportRva, Kind::ExportOrdinal}, 1},
                       {{Kind::ImportName, Kind::ImportOffset}, 1},
                       {{Kind::RelocRva, Kind::RelocOffset}, 1}};

// A generator of its own for each part of the draw, from the seed and the
// part's number alone.
Rng stream(uint64_t seed, uint64_t part) {
    // The part is multiplied by an odd constant, which keeps different parts different, and the
    // result is mixed once more, so neighbouring parts do not start from neighbouring states. draw
    // uses part 0 for the order of kinds and parts from 1 on for the questions.
    Rng r{seed};
    Rng mixed{next(r) ^ (part * 0xD1B54A32D192ED03ull)};
    return Rng{next(mixed)};
}

// count questions, from one field to the longest walk in every round. Each
// question depends on the seed and its place alone (and the ones before it,
// which it must not repeat): a larger count asks the same questions first.
// Within a step the kinds take turns from round to round, in an order drawn
// from the seed; a kind the file lacks gives its turn to the next.
std::vector<Question> draw(const Facts &f, uint64_t seed, unsigned count) {
    std::vector<std::vector<Kind>> turns;
    Rng order = stream(seed, 0);
    for (const Step &st : kSteps) {
        std::vector<Kind> k = st.kinds;
        // A shuffle from the back: with three kinds, the last place swaps with one of 0 to 2, then
        // the middle with one of 0 to 1. All steps draw from the same generator in turn, so
        // changing the order of kSteps changes what a seed gives.
        for (size_t i = k.size(); i > 1; --i) std::swap(k[i - 1], k[below(order, i)]);
        turns.push_back(k);
    }
    std::vector<Question> out;
    uint64_t slot = 0;
    // A kind that could not be made is one the file lacks: not tried again.
    bool lacking[int(Kind::RelocOffset) + 1] = {};
    // A small file may hold fewer distinct questions than asked for: stop
    // after a round that found no new one.
    for (uint64_t round = 0; out.size() < count; ++round) {
        size_t before = out.size();
        for (size_t s = 0; s < turns.size() && out.size() < count; ++s) {
            for (unsigned t = 0; t < kSteps[s].per_round && out.size() < count; ++t) {
                // slot goes up even when the turn then yields no question, so the generator of a
                // later place does not depend on how earlier turns went.
                Rng r = stream(seed, ++slot);
                const std::vector<Kind> &kinds = turns[s];
                // The RVA step has three kinds and two turns a round: round 0 takes turns 0 and 1,
                // round 1 takes 2 and 3, and 3 wraps to the first kind. Adding j moves on to the
                // next kind when one yields nothing new.
                uint64_t turn = round * kSteps[s].per_round + t;
                bool made = false;
                for (size_t j = 0; j < kinds.size() && !made; ++j) {
                    Kind k = kinds[(turn + j) % kinds.size()];
                    bool any = false;
                    // r carries on between attempts, so each one draws other numbers. A second try
                    // helps when the first repeats a question or lands on an unusable place; q is
                    // new each time so nothing is left over from a failed maker.
                    for (int attempt = 0; attempt < 4 && !made && !lacking[int(k)]; ++attempt) {
                        Question q;
                        if (!make(k, f, r, q)) continue;
                        // A repeated question still proves that the file has this kind. Only a
                        // kind whose attempts all failed is marked as lacking below; one that
                        // merely ran into repeats may be tried again in a later round.
                        any = true;
                        bool seen = false;
                        for (const Question &o : out) seen = seen || o.key == q.key;
                        if (!seen) out.push_back(q), made = true;
                    }
                    if (!any) lacking[int(k)] = true;
                }
            }
        }
        if (out.size() == before) break;
    }
    return out;
}

const char *kind_name(Kind k) {
    switch (k) {
    case Kind::Header: return "header";
    case Kind::RvaSection: return "rva-section";
    case Kind::RvaHeader: return "rva-header";
    case Kind::RvaNone: return "rva-none";
    case Kind::ExportRva: return "export-rva";
    case Kind::ExportOrdinal: return "export-ordinal";
    case Kind::ImportName: return "import-name";
    case Kind::ImportOffset: return "import-offset";
    case Kind::RelocRva: return "reloc-rva";
    case Kind::RelocOffset: return "reloc-offset";
    }
    return "";
}

// The plain form for the key listing, where a missing offset is the word none. ask writes its own
// wording for that case.
std::string answer_text(const Question &q) {
    if (q.what == Answer::Name) return q.name;
    if (q.what == Answer::None) return "none";
    return q.decimal ? num(q.value) : hex(q.value);
}

// What the learner typed: trimmed (ASCII and ideographic blanks), without
// the 「」 or （） a claim is written with, ASCII letters in lower case for
// the words and numbers (names keep theirs).
std::string trimmed(const std::string &s) {
    size_t a = 0, b = s.size();
    auto blank_at = [&](size_t i) { return s[i] == ' ' || s[i] == '\t' || s[i] == '\r' || s[i] == '\n'; };
    const std::string wide = "\xE3\x80\x80";  // U+3000
    // An ideographic blank is three bytes and is compared as a whole, with b - a >= 3 keeping the
    // comparison inside what is left. Mixed blanks come off in any order. In a line of nothing but
    // blanks a reaches b and the result is empty.
    for (;;) {
        if (a < b && blank_at(a)) ++a;
        else if (b - a >= 3 && s.compare(a, 3, wide) == 0) a += 3;
        else break;
    }
    for (;;) {
        if (b > a && blank_at(b - 1)) --b;
        else if (b - a >= 3 && s.compare(b - 3, 3, wide) == 0) b -= 3;
        else break;
    }
    return s.substr(a, b - a);
}

std::string word(const std::string &s) {
    std::string in = trimmed(s);
    // One pass over the answer, each mark dropped where it stands: the
    // answer's length, not its marks, sets the time.
    static const char *const kMarks[] = {"「", "」", "（", "）", "。", "(", ")", "\"", "."};
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size();) {
        size_t mark = 0;
        // The marks differ in length, three bytes for the wide ones and one for the ASCII ones, so
        // the length that matched is kept in mark, and 0 means that this byte is to be copied.
        for (const char *m : kMarks) {
            size_t n = std::char_traits<char>::length(m);
            if (in.compare(i, n, m) == 0) {
                mark = n;
                break;
            }
        }
        if (mark) {
            i += mark;
            continue;
        }
        // Only A to Z change. The bytes of a Chinese character are all above 0x7F and pass through
        // one at a time.
        char c = in[i++];
        out.push_back(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c);
    }
    // Trimmed again because a dropped mark can uncover blanks: "( none )" becomes " none " and
    // then "none".
    return trimmed(out);
}

// w has to come from word, as the lists are in lower case and free of the marks it drops. The
// words for outside the image count only where the RVA really is outside; for another question
// they go on to be read as a number.
bool is_none(const std::string &w, bool outside) {
    static const char *const kNone[] = {"不在檔案裡", "不在檔案中", "不在檔案內", "不在檔案", "不在文件裡", "不在文件中",
                                        "檔案裡沒有", "沒有", "無", "none", "no", "not in file", "not in the file",
                                        "n/a", "na", "-"};
    static const char *const kOutside[] = {"在映像之外", "映像之外", "不在映像裡", "outside", "outside the image"};
    for (const char *n : kNone)
        if (w == n) return true;
    if (outside)
        for (const char *n : kOutside)
            if (w == n) return true;
    return false;
}

void write_lines(const Io &io, const std::vector<std::string> &lines) {
    std::string s;
    for (const std::string &l : lines) s += l + "\n";
    io.write(s);
}

// Ended is the end of the input and Quit the learner's own wish. run stops at both and counts
// neither as an answered question. Asking for the method with ? counts as Wrong.
enum class Verdict { Right, Wrong, Ended, Quit };

// The words that end the drill, alone on their line.
bool is_quit(const std::string &w) { return w == "q" || w == "quit" || w == "結束"; }

// A wrong answer names every step that gives its number, up to this many
// (a hostile section table can give dozens).
const size_t kDiagnosesShown = 6;

Verdict ask(const Io &io, const Question &q, unsigned k, unsigned total) {
    io.write("第 " + num(k) + " 題（共 " + num(total) + " 題）：" + q.text + "\n");
    // A line that is too long, empty or not understood comes round again without costing the
    // question. The other ways through return a Verdict.
    for (;;) {
        io.write("你的答案：");
        std::string line;
        if (!io.read_line(line)) return Verdict::Ended;
        if (line.size() > kAnswerMax) {
            io.write("這一行超過 " + num(kAnswerMax) + " 位元組，沒有讀；請再寫一次。\n");
            continue;
        }
        // ０ｘ１Ｆ from a Chinese input method reads as 0x1F.
        line = walk::ascii_forms(line);
        // Two readings of one line: w, lowered and without marks, for commands, phrases and
        // numbers, and said, only trimmed, for names, where case matters.
        std::string w = word(line);
        std::string said = trimmed(line);
        if (w.empty()) continue;
        if (is_quit(w)) return Verdict::Quit;
        // Every usual mistake that gives this answer, each step once.
        std::vector<const Mistake *> found;
        // Several sections may lead to the same number by the same words, and the learner should
        // read them once. The pointers refer to q.mistakes, which does not change while the
        // question is asked.
        auto matches = [&](const Mistake &m) {
            for (const Mistake *o : found)
                if (o->step == m.step && o->detail == m.detail) return;
            found.push_back(&m);
        };
        bool right = false, known = true, bare = false;
        std::string wrong_note;
        if (w == "?") {
            io.write("（略過）\n做法：\n");
            write_lines(io, q.method);
            return Verdict::Wrong;
        }
        if (q.what == Answer::Name) {
            right = said == q.name;
            for (const Mistake &m : q.mistakes)
                if (!right && m.what == Answer::Name && said == m.name) matches(m);
            // Reached when the bytes differ and no mistake fits, but the two agree once lowered.
            // The answer stays wrong, and the learner is told about the case.
            if (!right && found.empty() && word(said) == word(q.name)) wrong_note = "大小寫不同：名稱要照檔案裡的位元組。";
        } else if (is_none(w, q.outside)) {
            right = q.what == Answer::None;
            for (const Mistake &m : q.mistakes)
                if (!right && m.what == Answer::None) matches(m);
            if (!right && found.empty()) wrong_note = "這個位置在檔案裡有位元組。";
        } else {
            // other takes the same digits read as hex. If the answer is 0x400 and the learner
            // writes 400, v is 0x190 and matches nothing, but 0x400 equals the answer, so the note
            // asks for the prefix instead of calling the sum wrong.
            uint64_t v = 0, other = 0;
            if (!walk::read_number(w, !q.decimal, v, &bare)) {
                known = false;
            } else {
                right = q.what == Answer::Number && v == q.value;
                for (const Mistake &m : q.mistakes)
                    if (!right && m.what == Answer::Number && m.value == v) matches(m);
                // The same digits read in the other base: bare digits that
                // were meant as hex.
                if (!right && found.empty() && bare && q.what == Answer::Number
                    && w.find_first_not_of("0123456789") == std::string::npos && walk::read_number("0x" + w, false, other)
                    && other == q.value)
                    wrong_note = q.decimal ? "十進位與十六進位：這題的數字寫十進位（十六進位要寫 0x）。"
                                           : "沒有 0x 的數字讀作十進位；這個數字當作十六進位才對，要寫成 0x" + w + "。";
                // A number was given where there is none. A known slip is reported first, and only
                // without one does the general reason appear.
                if (!right && found.empty() && wrong_note.empty() && q.what == Answer::None)
                    wrong_note = "不在檔案裡：" + q.none_why;
            }
        }
        if (!known) {
            io.write(std::string("看不懂「") + walk::terminal_safe(said) + "」。" + (q.what == Answer::Name ? "請寫函式名稱" : q.decimal ? "請寫十進位數字" : "請寫十六進位數字")
                     + (q.what == Answer::Name ? "" : "，或「不在檔案裡」") + "；寫 ? 看做法，寫 q 結束。\n");
            continue;
        }
        if (right) {
            std::string note;
            // Accepted for its letters A to F, which only hex has; the kit
            // reads bare digits as decimal.
            if (bare && q.what == Answer::Number && !q.decimal && w.find_first_of("abcdef") != std::string::npos)
                note = "（下次寫 0x：" + hex(q.value) + "。沒有 0x 的數字在練習簿裡讀作十進位，這裡是因為有 A 到 F 的字母才讀成十六進位。）";
            io.write("答對了：" + (q.what == Answer::None ? std::string(q.outside ? "在映像之外，不在檔案裡" : "不在檔案裡") : answer_text(q)) + note + "\n");
            return Verdict::Right;
        }
        std::string right_text = q.what == Answer::None ? std::string("不在檔案裡") : answer_text(q);
        io.write("答錯了：正確的答案是 " + right_text + "。\n");
        // The mistakes come in the order the maker stored them, and the first is named as the
        // cause while the rest are only possible ones. A maker that lists a likelier slip later
        // changes what the learner is told first.
        for (size_t i = 0; i < found.size() && i < kDiagnosesShown; ++i)
            io.write(std::string(i ? "也可能錯在：" : "錯在：") + found[i]->step + "——" + found[i]->detail + "\n");
        if (found.size() > kDiagnosesShown)
            io.write("……還有 " + num(found.size() - kDiagnosesShown) + " 種算法也得到這個數。\n");
        if (found.empty()) {
            if (!wrong_note.empty()) io.write("錯在：" + wrong_note + "\n");
            else io.write("這個答案不像常見的錯誤；照下面的做法一步一步對。\n");
        }
        io.write("做法：\n");
        write_lines(io, q.method);
        return Verdict::Wrong;
    }
}

}  // namespace

bool take_options(int argc, const char *const *argv, Options &d, std::vector<const char *> &rest, std::string &message) {
    // rest is a new argument list for the options that are not the drill's. It keeps argv[0] at
    // the front and stays empty when argc is 0.
    rest.assign(argv, argv + (argc > 0 ? 1 : 0));
    bool counted = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            // The marker and all after it are passed on unread, so a file named --drill can still
            // be given after it.
            rest.insert(rest.end(), argv + i, argv + argc);
            break;
        }
        if (a == "--drill") {
            d.on = true;
        } else if (a == "--drill-key") {
            d.key = true;
        } else if (a == "--seed" || a == "--count") {
            uint64_t v = 0;
            // The short-circuit order matters: argv[i + 1] is touched only when it exists, and v
            // is compared only after it was read. A seed may be any number that can be read, while
            // a count must be from 1 to 100.
            if (i + 1 >= argc || !walk::read_number(argv[i + 1], false, v) || (a == "--count" && (v < 1 || v > 100))) {
                message = "錯誤：" + a + (a == "--seed" ? " 後面要一個數字（例如 --seed 42）\n" : " 後面要 1 到 100 的題數\n") + walk::usage();
                return false;
            }
            ++i;
            if (a == "--seed") d.has_seed = true, d.seed = v;
            else d.count = unsigned(v), counted = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    // Tested after the loop so that the options may come in any order, as in --seed 42 --drill.
    if (!d.on && (d.key || d.has_seed || counted)) {
        message = "錯誤：--seed、--count 與 --drill-key 要與 --drill 一起用\n" + walk::usage();
        return false;
    }
    for (const char *a : rest) {
        // What follows the marker is not an option, so a file named --rva does not clash with the
        // drill.
        if (std::string(a) == "--") break;
        if (d.on && (std::string(a) == "--rva" || std::string(a) == "--offset")) {
            message = "錯誤：--drill 不能與 --rva 或 --offset 一起用\n" + walk::usage();
            return false;
        }
    }
    return true;
}

int run(const Options &d, const uint8_t *data, uint64_t size, const Io &io) {
    Facts f = pe::read(data, size);
    if (f.error != pe::Error::None) {
        io.error(walk::error_line(f) + "\n");
        return walk::kNotWalkable;
    }
    uint64_t seed = d.seed;
    // The remainder keeps a seed taken from the clock to nine digits at most, short enough to type
    // again. It is printed in the heading and the score, since without it the same questions could
    // not be asked again.
    if (!d.has_seed)
        seed = uint64_t(std::chrono::system_clock::now().time_since_epoch().count()) % 1000000000u;
    std::vector<Question> qs = draw(f, seed, d.count);
    if (d.key) {
        // The listing asks nothing and reads no input. A line has the question's number, kind,
        // subject and answer, for example "Q4 export-ordinal Foo answer 8".
        std::string s = "seed " + num(seed) + "\n";
        for (size_t k = 0; k < qs.size(); ++k)
            s += "Q" + num(k + 1) + " " + kind_name(qs[k].kind) + " " + qs[k].key.substr(qs[k].key.find(' ') + 1) + " answer "
                + answer_text(qs[k]) + "\n";
        io.write(s);
        return walk::kWalked;
    }
    io.write("練習：在你選的檔案上走一遍筆記的方法（種子 " + num(seed) + "，共 " + num(qs.size())
             + " 題；用 --seed " + num(seed) + " 可以再做同一組題目）。寫 ? 看做法，寫 q（或 quit、結束）就停。\n");
    unsigned right = 0, asked = 0;
    bool ended = false;
    for (size_t k = 0; k < qs.size() && !ended; ++k) {
        Verdict v = ask(io, qs[k], unsigned(k + 1), unsigned(qs.size()));
        if (v == Verdict::Ended || v == Verdict::Quit) {
            ended = true;
            io.write(v == Verdict::Ended ? "\n（輸入結束）\n" : "（練習結束）\n");
            break;
        }
        // Counted only after a verdict of Right or Wrong, since the loop has already been left
        // when the learner stops.
        ++asked;
        if (v == Verdict::Right) ++right;
    }
    // The score is out of all the questions drawn, even after an early stop: two right out of
    // three answered in a drill of six shows 2 / 6, with the three answered in brackets.
    io.write("得分：" + num(right) + " / " + num(qs.size()) + (ended ? "（答了 " + num(asked) + " 題）" : "") + "；種子 " + num(seed)
             + "\n");
    // The result tells that the file could be read, not how well the learner did.
    return walk::kWalked;
}

}  // namespace drill
