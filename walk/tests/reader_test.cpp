// The reader's facts of the samples, through its plain API, as the drills
// will ask them: the notes' address rule both ways, the export slots with
// their names and forwarder, the import thunks, and the bound of every read.
#include "pe_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> ReadSample(const char *name)
{
    std::string path = std::string(SAMPLE_DIR) + "/" + name;
    std::vector<uint8_t> bytes;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f)
        return bytes;
    int c;
    while ((c = std::fgetc(f)) != EOF)
        bytes.push_back(uint8_t(c));
    std::fclose(f);
    return bytes;
}

struct RvaCase {
    uint64_t rva;
    pe::Place place;
    uint64_t offset;
    int section;
};

TEST(Reader, AddressRuleOnSampleExe)
{
    std::vector<uint8_t> file = ReadSample("sample.exe");
    ASSERT_EQ(file.size(), 0xC00u);
    pe::Facts f = pe::read(file.data(), file.size());
    ASSERT_EQ(f.error, pe::Error::None);
    // The notes' examples (4.IMAGE_SECTION_HEADER.txt) and each edge.
    const RvaCase cases[] = {
        {0x80, pe::Place::Headers, 0x80, -1},      {0x3FF, pe::Place::Headers, 0x3FF, -1},
        {0x400, pe::Place::Gap, 0, -1},            {0x800, pe::Place::Gap, 0, -1},
        {0x1000, pe::Place::Section, 0x400, 0},    {0x2024, pe::Place::Section, 0x624, 1},
        {0x20F3, pe::Place::Section, 0x6F3, 1},    {0x20F4, pe::Place::NoSection, 0, -1},
        {0x4000, pe::Place::PastRawData, 0, 3},    {0x5000, pe::Place::Section, 0xA00, 4},
        {0x6000, pe::Place::OutsideImage, 0, -1},  {0xFFFFFFFF, pe::Place::OutsideImage, 0, -1},
    };
    for (const RvaCase &c : cases) {
        pe::Mapping m = pe::map_rva(f, c.rva);
        EXPECT_EQ(m.place, c.place) << std::hex << c.rva;
        EXPECT_EQ(m.section, c.section) << std::hex << c.rva;
        if (m.in_file()) {
            EXPECT_EQ(m.offset, c.offset) << std::hex << c.rva;
        }
    }
    uint64_t rva = 0;
    int section = -1;
    ASSERT_TRUE(pe::offset_to_rva(f, 0x624, rva, section));
    EXPECT_EQ(rva, 0x2024u);
    EXPECT_EQ(section, 1);
    EXPECT_FALSE(pe::offset_to_rva(f, 0xC00, rva, section));
}

TEST(Reader, ExportsOfSampleDll)
{
    std::vector<uint8_t> file = ReadSample("sample.dll");
    pe::Facts f = pe::read(file.data(), file.size());
    ASSERT_TRUE(f.exports.present);
    EXPECT_EQ(f.file.str(f.exports.dll_name), "sample.dll");
    EXPECT_EQ(f.exports.d.Base.value, 5u);
    EXPECT_EQ(f.exports.d.Base.at, 0x610u);
    ASSERT_EQ(f.exports.slots.size(), 5u);
    const pe::ExportEntry ordinal_only = pe::export_entry(f, 2);
    EXPECT_EQ(ordinal_only.rva.value, 0x101Eu);
    EXPECT_EQ(ordinal_only.name_count, 0u);
    const pe::ExportEntry forwarded = pe::export_entry(f, 3);
    EXPECT_TRUE(forwarded.forwarder);
    EXPECT_EQ(f.file.str(forwarded.forwarder_name), "KERNEL32.lstrlenA");
    ASSERT_EQ(forwarded.name_count, 1u);
    EXPECT_EQ(f.file.str(pe::export_name(f, pe::slot_name(f, forwarded.first_name))), "StringLength");
}

TEST(Reader, ImportsOfSampleExe)
{
    std::vector<uint8_t> file = ReadSample("sample.exe");
    pe::Facts f = pe::read(file.data(), file.size());
    ASSERT_EQ(f.imports.size(), 2u);
    const pe::ImportDll &dll = f.imports[1];
    EXPECT_EQ(f.file.str(dll.dll), "sample.dll");
    ASSERT_EQ(dll.thunk_count, 6u);  // five and the 0
    EXPECT_EQ(f.file.str(pe::thunk(f, dll, 0).name), "GetAnswer");
    EXPECT_EQ(pe::thunk(f, dll, 0).slot.at, 0x66Cu);
    EXPECT_TRUE(pe::thunk(f, dll, 2).by_ordinal);
    EXPECT_EQ(pe::thunk(f, dll, 2).ordinal, 7u);
    EXPECT_TRUE(dll.thunks_terminated);
}

TEST(Reader, EveryCutOfTheHeadersIsAnErrorOrAWalk)
{
    std::vector<uint8_t> file = ReadSample("sample.exe");
    const size_t magic_end = 0x9A, headers_end = 0x240;
    for (size_t n = 0; n < headers_end; ++n) {
        // A buffer of exactly n bytes: any read past it would go to the heap's neighbours.
        std::vector<uint8_t> cut(file.begin(), file.begin() + long(n));
        pe::Facts f = pe::read(cut.data(), cut.size());
        if (n < magic_end) {
            // No signature, or the optional header's Magic read as 0.
            EXPECT_NE(f.error, pe::Error::None) << n;
            EXPECT_LE(f.error_at, std::max<size_t>(n, 0x98)) << n;
            continue;
        }
        // The rest of the headers read as 0, as the loader maps a short file,
        // and said.
        ASSERT_EQ(f.error, pe::Error::None) << n;
        EXPECT_EQ(f.sections.size(), 5u) << n;
        bool said = false;
        for (const pe::Finding &x : f.findings)
            said = said || (x.kind == pe::Finding::HeadersZeroFilled && x.at == n && x.a == headers_end);
        EXPECT_TRUE(said) << n;
    }
    pe::Facts whole = pe::read(file.data(), headers_end);
    EXPECT_EQ(whole.error, pe::Error::None);
    EXPECT_EQ(whole.sections.size(), 5u);
    EXPECT_FALSE(whole.has(pe::Finding::HeadersZeroFilled));
}

}  // namespace

namespace {

// The checksum as it was first written: one word at a time, the carry folded
// at every word; the reader's sum must give the same on every file.
uint32_t ChecksumWordByWord(const std::vector<uint8_t> &b, uint64_t skip)
{
    uint64_t sum = 0;
    for (uint64_t i = 0; i < b.size(); i += 2) {
        if (i == skip || i == skip + 2)
            continue;
        uint64_t w = b[i];
        if (i + 1 < b.size())
            w |= uint64_t(b[i + 1]) << 8;
        sum += w;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return uint32_t(sum + b.size());
}

// The PE headers moved by `by` bytes (e_lfanew with them), so that the
// CheckSum field lies at an odd or another even offset.
std::vector<uint8_t> Shifted(std::vector<uint8_t> file, unsigned by)
{
    uint32_t lfanew = uint32_t(file[0x3C]) | uint32_t(file[0x3D]) << 8;
    file.insert(file.begin() + lfanew, by, uint8_t(0xA5));
    lfanew += by;
    file[0x3C] = uint8_t(lfanew);
    file[0x3D] = uint8_t(lfanew >> 8);
    return file;
}

}  // namespace

TEST(Reader, ChecksumEqualsTheWordByWordSum)
{
    struct Case {
        const char *sample;
        unsigned shift;     // bytes the PE headers move
        unsigned tail;      // bytes appended
        uint8_t tail_byte;  // what they are: 0xFF makes a carry of nearly every word
    };
    const Case cases[] = {
        {"sample.exe", 0, 0, 0},       {"sample.exe", 0, 1, 0xFF},      {"sample.exe", 0, 3, 0x7F},
        {"sample.exe", 1, 0, 0},       {"sample.exe", 1, 1, 0xFF},      {"sample.exe", 2, 0, 0},
        {"sample.exe", 3, 2, 0xFF},    {"sample.dll", 0, 0, 0},         {"sample64.dll", 1, 0, 0},
        {"sample64.exe", 0, 0, 0},     {"sample2.exe", 0, 200001, 0xFF}, {"sample2.dll", 1, 131072, 0xFF},
        {"sample64.exe", 2, 65537, 0xFE},
    };
    bool parities[2] = {false, false};
    for (const Case &c : cases) {
        std::vector<uint8_t> file = ReadSample(c.sample);
        ASSERT_FALSE(file.empty()) << c.sample;
        if (c.shift)
            file = Shifted(file, c.shift);
        file.insert(file.end(), c.tail, c.tail_byte);
        pe::Facts f = pe::read(file.data(), file.size());
        ASSERT_EQ(f.error, pe::Error::None) << c.sample << " shifted " << c.shift;
        ASSERT_TRUE(f.checksum_computed_valid);
        parities[f.opt.CheckSum.at % 2] = true;
        EXPECT_EQ(f.checksum_computed, ChecksumWordByWord(file, f.opt.CheckSum.at))
            << c.sample << " shifted " << c.shift << ", " << c.tail << " bytes appended, CheckSum at 0x" << std::hex
            << f.opt.CheckSum.at;
    }
    // The field at an even and at an odd offset, each at least once.
    EXPECT_TRUE(parities[0]);
    EXPECT_TRUE(parities[1]);
}
