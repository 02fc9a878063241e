// The wording of every kind of line the walk prints, in one place, in the
// grammar of the notes' checked examples (notes/check/check_examples.py):
//   dump line      0x0080  50 45 00 00  Signature = 0x4550
//   address claim  0x2040（偏移 0x0640） / 0x4000（不在檔案裡） / 0x9000（在映像之外）
//   arithmetic     0x2024 - 0x2000 + 0x0600 = 0x0624
//   heading        【筆記 4】IMAGE_SECTION_HEADER：區段表
//   oddity         注意：...
//   shortened      ……其餘 N 項未列出（共 M 項；加 --all 列出全部）
//                  an INT or IAT: ……（共 M 項：M-1 個函式＋結尾的 0；加 --all 列出全部）
#pragma once

#include <cstdint>
#include <string>

#include "pe_map.h"
#include "pe_reader.h"

namespace walk {

std::string hex(uint64_t v);          // 0x1F
std::string hex4(uint64_t v);         // 0x001F: offsets, as the notes write them
std::string heading(const char *note, const char *title);
// Offset, the n bytes found there (at most 48 shown), then the text.
std::string dump(const pe::Bytes &b, uint64_t at, uint64_t n, const std::string &text);
std::string field_dump(const pe::Bytes &b, const pe::Field &f, const char *name, const std::string &after = "");
std::string claim(const pe::Mapping &m, uint64_t rva);
// "DataDirectory[i] 名稱" of a data directory.
std::string directory_label(unsigned i);
// A section's name: its long name from the COFF string table when it has one.
std::string section_name(const pe::Facts &f, const pe::Section &s);
// 換算（筆記 4）：... = offset; a check of a conversion the other way says 驗算.
std::string arithmetic(const pe::Facts &f, uint64_t rva, const pe::Section &s, uint64_t offset, const char *label = "換算");
std::string oddity(const std::string &sentence);
std::string shortened(uint64_t shown, uint64_t total);
// The same for an INT or IAT of TOTAL entries, the terminating 0 among them
// when TERMINATED.
std::string shortened_thunks(uint64_t shown, uint64_t total, bool terminated);
// The last line of a walk without --all that reached its bound of text.
std::string shortened_output(uint64_t bound);
// A name from the file: printable ASCII as it is, other bytes as \xNN.
std::string escaped(const std::string &s);
// Text from outside the project that a terminal may get (a file name, an
// answer, an option): UTF-8 characters as they are, control bytes (C0, DEL,
// C1) and bytes that are no UTF-8 as \xNN.
std::string terminal_safe(const std::string &s);
// Names of the file as the walk shows them: at most kNameShown bytes (or
// UTF-16 units), escaped, "……" where more follows.
const uint64_t kNameShown = 256;
std::string shown(const pe::Bytes &b, const pe::Text &t);
std::string name_dump(const pe::Bytes &b, const pe::Text &t);
// A resource name's UTF-16 units as UTF-8 (lone surrogate halves as U+FFFD).
std::string resource_name(const pe::Bytes &b, const pe::Text &t);
// The oddity line of a name longer than is shown, or "".
std::string name_cut(const pe::Text &t);
// The 16 bytes of a GUID at `at` as {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
std::string guid(const pe::Bytes &b, uint64_t at);
// The structure a range of the byte map belongs to, with the note that
// teaches it.
std::string range_name(const pe::Facts &f, const pe::Range &r);
// The sentence of one pair of sections that overlap in memory.
std::string overlap_text(const pe::Facts &f, const std::pair<uint32_t, uint32_t> &pair);
// The line of a byte map whose file names more pieces than it keeps.
std::string map_cut();
// The sentence of each finding of the reader.
std::string finding_text(const pe::Facts &f, const pe::Finding &x);
std::string error_line(const pe::Facts &f);
// The fronts' lines (exit 2) of a FILE that cannot be read, one that gave
// fewer bytes than its size while read, and output that cannot be written.
// FILE as given: made safe for the terminal here.
std::string unreadable(const std::string &file, const std::string &why);
std::string cut_while_read(const std::string &file, uint64_t size);
std::string unwritable(const std::string &why);

// What a learner types, with the full-width forms of a Chinese input method
// (U+FF01 to U+FF5E: ０ｘ１Ｆ, Ｈ, ？) as their ASCII ones.
std::string ascii_forms(const std::string &s);
// A number as the kit writes one, for --rva, --offset and the drill alike:
// 0x1F or 1Fh hex (either case), bare digits decimal, full-width forms as
// ASCII. Bare digits with a letter A to F are hex only where bare_hex (the
// drill's hex answers, which name that slip); *bare says the number had
// neither 0x nor h. False for anything else, a sign or more than 64 bits.
bool read_number(const std::string &text, bool bare_hex, uint64_t &v, bool *bare = nullptr);

}  // namespace walk
