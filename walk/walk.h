// The notes' method applied to one PE file: each step a function from the
// reader's facts to lines of text (UTF-8), in the notes' order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "pe_reader.h"

namespace walk {

enum Exit { kWalked = 0, kNotWalkable = 1, kUsage = 2 };

// The most text a walk without --all writes, whatever the file's tables
// hold: long tables show their first entries, long names their first bytes,
// and past this the walk stops with one line that says so.
const uint64_t kShortBound = 256 * 1024;

struct Options {
    bool all = false;
    bool utf8 = false;
    bool map = false;  // --map: the byte map instead of the walk
    // --picture FILE OUT: the SVG of walk/picture.h is the text, for the front to write to OUT
    bool picture = false;
    std::string picture_out;
    bool has_rva = false, has_offset = false;
    uint64_t rva = 0, offset = 0;
    std::string file;
};

// Options before FILE, in any order. On a usage error returns false with
// the message (Traditional Chinese first).
bool parse_options(int argc, const char *const *argv, Options &o, std::string &message);
std::string usage();

// Where the walk's text goes: its lines gathered in blocks of about
// kBlock bytes, each handed whole to the sink as soon as it is full (a
// block ends at a line's end, so no character is cut), the rest by flush().
// The memory is one block, whatever the output's size.
class Out {
public:
    static const size_t kBlock = 64 * 1024;
    using Sink = std::function<void(const char *, size_t)>;
    explicit Out(Sink sink) : sink_(std::move(sink)) { buf_.reserve(kBlock + 4096); }
    void line(const std::string &s) {
        buf_ += s;
        buf_ += '\n';
        if (buf_.size() >= kBlock) flush();
    }
    void flush() {
        if (!buf_.empty()) sink_(buf_.data(), buf_.size());
        buf_.clear();
    }

private:
    Sink sink_;
    std::string buf_;
};

// The walk (or one conversion) of the bytes; the text goes to out (the
// caller flushes it). Returns kWalked, or kNotWalkable with the line that
// says why in error.
int run(const Options &o, const uint8_t *data, uint64_t size, Out &out, std::string &error);
// The same, the text (or the error's line) appended to one string.
int run(const Options &o, const uint8_t *data, uint64_t size, std::string &out);

// The lines of `--rva X` on facts already read (the drill's method).
std::string rva_conversion(const pe::Facts &f, uint64_t rva);

}  // namespace walk
