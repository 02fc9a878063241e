/*
 * Converts text between UTF-8 and Big5 through lookup tables, appending the result to the caller's
 * string. Towards Big5, a character is decoded to a code point, whose high byte picks a page and
 * whose low byte picks the pair in it. The way back joins lead and trail byte into one index. In
 * both tables 0 means no mapping and becomes '?', and each pass moves forward by at least one
 * byte, so malformed input still ends.
 */
#include "big5.h"

#include <cstring>

namespace walk {
namespace big5 {

namespace {

bool continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The index of a trail byte among kTrails, or -1.
int trail_index(unsigned char t) {
    if (t >= 0x40 && t <= 0x7E) return t - 0x40;
    // The second range continues the first without a hole: 0x7E gives 62, 0xA1 gives 63 and 0xFE
    // gives 156.
    if (t >= 0xA1 && t <= 0xFE) return 0x7F - 0x40 + (t - 0xA1);
    return -1;
}

void put_utf8(uint32_t cp, std::string &out) {
    if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
    } else {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    }
    out.push_back(char(0x80 | (cp & 0x3F)));
}

}  // namespace

void from_utf8(const char *text, size_t n, std::string &out) {
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    // Big5 is never longer than the UTF-8 it comes from: written in place.
    size_t start = out.size();
    out.resize(start + n);
    char *o = &out[start];
    size_t i = 0;
    while (i < n) {
        // ASCII, most of the walk's text, eight bytes at a time.
        while (i + 8 <= n) {
            uint64_t eight;
            std::memcpy(&eight, s + i, 8);
            if (eight & 0x8080808080808080ull) break;
            std::memcpy(o, s + i, 8);
            o += 8;
            i += 8;
        }
        while (i < n && s[i] < 0x80) *o++ = char(s[i++]);
        if (i >= n) break;
        unsigned char c = s[i];
        size_t len = c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        bool whole = len != 0 && i + len <= n;
        for (size_t k = 1; whole && k < len; ++k) whole = continuation(s[i + k]);
        uint16_t pair = 0;
        if (whole && len < 4) {
            uint32_t cp = len == 2 ? (uint32_t(c & 0x1F) << 6) | (s[i + 1] & 0x3F)
                                   : (uint32_t(c & 0x0F) << 12) | (uint32_t(s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
            // Overlong forms and surrogates are no characters.
            if (cp >= 0x80 && (len == 2 || cp >= 0x800) && !(cp >= 0xD800 && cp < 0xE000))
                pair = kPages[kPageOf[cp >> 8]][cp & 0xFF];
        }
        if (pair) {
            *o++ = char(pair >> 8);
            *o++ = char(pair & 0xFF);
        } else {
            *o++ = '?';
        }
        // The lead byte goes, then whatever continuation bytes follow it, so F0 9F 98 80 leaves a
        // single '?', and so does a stray run of continuation bytes.
        ++i;
        while (i < n && continuation(s[i])) ++i;
    }
    out.resize(size_t(o - out.data()));
}

void to_utf8(const char *text, size_t n, std::string &out) {
    const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
    for (size_t i = 0; i < n;) {
        unsigned char c = s[i];
        if (c < 0x80) {
            out.push_back(char(c));
            ++i;
            continue;
        }
        int t = i + 1 < n ? trail_index(s[i + 1]) : -1;
        uint16_t cp = c >= kLeadFirst && c <= kLeadLast && t >= 0 ? kUnicode[(c - kLeadFirst) * kTrails + unsigned(t)] : 0;
        if (cp) {
            put_utf8(cp, out);
            i += 2;
        } else {
            // Only the lead is dropped here. If the next byte is ASCII it is read again by itself,
            // so a bad lead before 'A' gives "?A".
            out.push_back('?');
            ++i;
        }
    }
}

}  // namespace big5
}  // namespace walk
