// libFuzzer target: the whole walk (reader and text) of any bytes, with and
// without --all, and its picture (--picture); conversions each way, of addresses taken from the input
// (up to 64 bits, where an RVA has 32); and a drill on the bytes: its
// questions for a seed from the input (--drill-key), then the same drill
// answered (right answers, lines cut from the input, "?").
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "drill.h"
#include "walk.h"

namespace {

uint64_t le64(const uint8_t *data, size_t size, size_t at) {
    uint64_t v = 0;
    for (size_t i = 0; i < 8 && at + i < size; ++i) v |= uint64_t(data[at + i]) << (8 * i);
    return v;
}

void convert(const uint8_t *data, size_t size, bool rva, uint64_t value) {
    walk::Options o;
    (rva ? o.has_rva : o.has_offset) = true;
    (rva ? o.rva : o.offset) = value;
    std::string out;
    walk::run(o, data, size, out);
}

// The right answers of the drill's key, one a question ("Q<k> ... answer A").
std::deque<std::string> key_answers(const std::string &key) {
    std::deque<std::string> answers;
    size_t at = 0;
    while (at < key.size()) {
        size_t end = key.find('\n', at);
        if (end == std::string::npos) end = key.size();
        std::string line = key.substr(at, end - at);
        size_t mark = line.rfind(" answer ");
        if (line.compare(0, 1, "Q") == 0 && mark != std::string::npos) answers.push_back(line.substr(mark + 8));
        at = end + 1;
    }
    return answers;
}

// Lines of the input's last bytes (where a mutation lands as often as
// anywhere): the learner's answers, any bytes at all.
std::deque<std::string> input_lines(const uint8_t *data, size_t size) {
    const size_t tail = size < 512 ? size : 512;
    std::string text(reinterpret_cast<const char *>(data + size - tail), tail);
    std::deque<std::string> lines;
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

void drill_on(const uint8_t *data, size_t size) {
    drill::Options d;
    d.on = true;
    d.has_seed = true;
    d.seed = le64(data, size, size > 24 ? size - 24 : 0);
    // Each question may walk the file again: a few keep the runs fast.
    d.count = 1 + (size ? data[size - 1] % 3 : 0);
    std::string text;
    drill::Io io;
    io.write = [&](const std::string &s) { text += s; };
    io.error = [&](const std::string &s) { text += s; };
    io.read_line = [](std::string &) { return false; };
    d.key = true;
    drill::run(d, data, size, io);
    std::deque<std::string> right = key_answers(text), mine = input_lines(data, size), answers;
    // In turn from a place the input picks: the right answer, a line of the
    // input (any bytes at all), "?" (which skips to the method).
    for (size_t k = size > 1 ? data[size - 2] % 3 : 0; !right.empty(); ++k) {
        if (k % 3 == 1 && !mine.empty()) {
            answers.push_back(mine.front());
            mine.pop_front();
        }
        answers.push_back(k % 3 == 2 ? "?" : right.front());
        right.pop_front();
    }
    d.key = false;
    text.clear();
    io.read_line = [&](std::string &line) {
        if (answers.empty()) return false;
        line = answers.front();
        answers.pop_front();
        return true;
    };
    drill::run(d, data, size, io);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    walk::Options o;
    std::string out;
    walk::run(o, data, size, out);
    o.all = true;
    out.clear();
    walk::run(o, data, size, out);
    o.all = false;
    o.picture = true;
    out.clear();
    walk::run(o, data, size, out);
    // One address near the start of an image, one of any 64 bits, each way.
    convert(data, size, true, size > 4 ? (uint64_t(data[size - 1]) << 12 | data[size - 2]) : 0x1000);
    convert(data, size, true, le64(data, size, size > 16 ? size - 16 : 0));
    convert(data, size, false, size / 2);
    convert(data, size, false, le64(data, size, size > 8 ? size - 8 : 0));
    drill_on(data, size);
    return 0;
}
