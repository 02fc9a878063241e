// libFuzzer target: the whole walk (reader and text) of any bytes, with and
// without --all, and one conversion each way.
#include <cstddef>
#include <cstdint>
#include <string>

#include "walk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    walk::Options o;
    std::string out;
    walk::run(o, data, size, out);
    o.all = true;
    out.clear();
    walk::run(o, data, size, out);
    walk::Options r;
    r.has_rva = true;
    r.rva = size > 4 ? (uint64_t(data[size - 1]) << 12 | data[size - 2]) : 0x1000;
    out.clear();
    walk::run(r, data, size, out);
    walk::Options f;
    f.has_offset = true;
    f.offset = size / 2;
    out.clear();
    walk::run(f, data, size, out);
    return 0;
}
