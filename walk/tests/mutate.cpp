// The mutation run: the walk of a file cut at every offset, then of copies
// with bytes changed in the headers and in the tables at fixed-seed places;
// a quarter of the changed copies drawn as pictures (--picture) instead.
// Built with AddressSanitizer and UndefinedBehaviorSanitizer: any read
// outside the bytes, overflow or leak ends the run with their report.
//   pe_walk_mutate FILE SEED CHANGES
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "walk.h"

static size_t walk_copy(const std::vector<uint8_t> &bytes, bool all, bool picture = false) {
    // A copy of exactly the bytes, so that the sanitizer sees any read past them.
    std::vector<uint8_t> copy(bytes);
    walk::Options o;
    o.all = all;
    o.picture = picture;
    std::string out;
    int code = walk::run(o, copy.empty() ? nullptr : copy.data(), copy.size(), out);
    if (code != walk::kWalked && code != walk::kNotWalkable) {
        std::fprintf(stderr, "exit code %d\n", code);
        std::exit(3);
    }
    return out.size();
}

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: pe_walk_mutate FILE SEED CHANGES\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < 0x400) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    size_t cuts = 0;
    for (size_t n = 0; n <= file.size(); ++n, ++cuts) walk_copy(std::vector<uint8_t>(file.begin(), file.begin() + long(n)), false);
    std::mt19937 rng(unsigned(std::strtoul(argv[2], nullptr, 0)));
    unsigned long changes = std::strtoul(argv[3], nullptr, 0);
    // Headers (0x000-0x23F) and the tables of .rdata and .reloc (0x600-0x7FF, 0xA00-0xBFF).
    const size_t ranges[][2] = {{0, 0x240}, {0x600, 0x800}, {0xA00, 0xC00}};
    static const uint8_t values[] = {0x00, 0xFF, 0x7F, 0x80, 0x01, 0xFE};
    for (unsigned long i = 0; i < changes; ++i) {
        std::vector<uint8_t> copy(file);
        unsigned k = 1 + rng() % 4;
        for (unsigned j = 0; j < k; ++j) {
            const size_t *r = ranges[rng() % 3];
            size_t at = r[0] + rng() % (r[1] - r[0]);
            if (at >= copy.size()) continue;
            copy[at] = rng() % 2 ? values[rng() % sizeof values] : uint8_t(rng());
        }
        walk_copy(copy, i % 4 == 0, i % 4 == 2);
    }
    std::printf("walked %zu truncations and %lu changed copies of %s\n", cuts, changes, argv[1]);
    return 0;
}
