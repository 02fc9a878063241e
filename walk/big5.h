// Big5 both ways by table lookup, for the fronts: the tables are made at
// build time by walk/big5_tables.py from the notes' Big5 rule, so both
// fronts write and read the same bytes without a converter of the system's.
// ASCII passes as it is; a character without a Big5 form, or bytes that are
// no character, become '?'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace walk {
namespace big5 {

// The tables (made by walk/big5_tables.py).
extern const unsigned kLeadFirst, kLeadLast, kTrails;
extern const uint8_t kPageOf[256];
extern const uint16_t kPages[][256];
extern const uint16_t kUnicode[];

// UTF-8 to Big5, appended to out. A UTF-8 character is skipped whole.
void from_utf8(const char *text, size_t n, std::string &out);
// Big5 to UTF-8, appended to out. A byte that starts no pair is skipped alone.
void to_utf8(const char *text, size_t n, std::string &out);

}  // namespace big5
}  // namespace walk
