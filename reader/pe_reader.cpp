#include "pe_reader.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <tuple>
#include <unordered_map>

namespace pe {

bool Bytes::le(uint64_t at, unsigned n, uint64_t &value) const {
    if (!has(at, n)) return false;
    uint64_t v = 0;
    for (unsigned i = 0; i < n && i < 8; ++i) v |= uint64_t(data[at + i]) << (8 * i);
    value = v;
    return true;
}

Text Bytes::text(uint64_t at, uint64_t max) const {
    Text t;
    t.at = at;
    if (at >= size) return t;
    t.in_file = true;
    uint64_t room = std::min(max, size - at);
    const void *nul = std::memchr(data + at, 0, size_t(room));
    t.terminated = nul != nullptr;
    t.length = nul ? uint64_t(static_cast<const uint8_t *>(nul) - (data + at)) : room;
    return t;
}

std::string Bytes::str(const Text &t, uint64_t cap) const {
    if (!t.in_file) return std::string();
    uint64_t n = cap && cap < t.length ? cap : t.length;
    n = std::min(n, size - std::min(size, t.at));
    return std::string(reinterpret_cast<const char *>(data + t.at), size_t(n));
}

bool Facts::has(Finding::Kind k) const {
    for (const Finding &x : findings)
        if (x.kind == k) return true;
    return false;
}

namespace {

// Longest name, forwarder or path the reader measures: past it a name is
// said to be unended.
const uint64_t kMaxString = 0x10000;
// Levels of the resource tree: type, name, language.
const int kResourceLevels = 3;

// The bound on work: about one entry per byte of the file, so that tables
// that overlap, share their parts or loop still end in time linear in the
// file. Its answer must be looked at.
class Budget {
public:
    explicit Budget(uint64_t units) : left_(units) {}
    // As much of n as is left (0 when nothing is).
    [[nodiscard]] uint64_t take(uint64_t n) {
#ifdef PE_WALK_UNBOUNDED_BUDGET
        return n;
#else
        uint64_t granted = n < left_ ? n : left_;
        left_ -= granted;
        return granted;
#endif
    }
    // What a take did not use.
    void refund(uint64_t n) {
#ifndef PE_WALK_UNBOUNDED_BUDGET
        left_ += n;
#else
        (void)n;
#endif
    }
    [[nodiscard]] bool spend(uint64_t n = 1) {
#ifdef PE_WALK_UNBOUNDED_BUDGET
        (void)n;
        return true;
#else
        if (left_ < n) {
            left_ = 0;
            return false;
        }
        left_ -= n;
        return true;
#endif
    }

private:
    [[maybe_unused]] uint64_t left_;  // unused where the budget is built to always say yes
};

// One reading: the facts being filled, the bound on work, and the bound on
// what the facts keep.
struct Ctx {
    Ctx(Facts &facts, uint64_t work_units, uint64_t store_bytes) : f(facts), work(work_units), store(store_bytes) {}
    Facts &f;
    Budget work;
    Budget store;
    bool said[Finding::KindCount] = {};
    // INTs already counted, by file offset: (entries, whether the 0 was
    // found). A table shared by many descriptors is read once.
    std::unordered_map<uint64_t, std::pair<uint64_t, bool>> thunk_tables;
    // The same for an INT beside its IAT: where they first differ.
    std::unordered_map<uint64_t, uint64_t> iat_compared;

    // Part of n units of work, at least 1 unless none is left.
    [[nodiscard]] uint64_t take(uint64_t n, uint64_t at) {
        uint64_t granted = work.take(n);
        if (granted || !n) return granted;
        find_once(Finding::WorkCut, at);
        return 0;
    }
    [[nodiscard]] bool spend(uint64_t n, uint64_t at) {
        if (work.spend(n)) return true;
        find_once(Finding::WorkCut, at);
        return false;
    }
    // Room for one more kept item of `bytes`.
    [[nodiscard]] bool keep(uint64_t bytes, uint64_t at) {
        if (store.spend(bytes)) return true;
        find_once(Finding::StoreCut, at);
        return false;
    }
    void find(Finding::Kind k, uint64_t at, uint64_t a = 0, uint64_t b = 0, int64_t index = -1) {
        f.findings.push_back({k, uint32_t(f.findings.size()), at, a, b, index});
    }
    // A finding said once for the whole file, at its first place.
    void find_once(Finding::Kind k, uint64_t at, uint64_t a = 0) {
        if (said[k]) return;
        said[k] = true;
        find(k, at, a);
    }
};

// Position and size are recorded even when the bytes are not in the file; the value is then 0.
// Many callers ignore the result because they have already checked the range.
bool field(const Bytes &b, uint64_t at, unsigned n, Field &out) {
    out.at = at;
    out.size = n;
    out.value = 0;
    return b.le(at, n, out.value);
}

// Every field of one structure from its table; false when any of them lies
// past the end of the file.
template <class S>
bool record(const Bytes &b, const Table<S> &t, uint64_t at, S &out) {
    out.at = at;
    bool all = true;
    for (unsigned i = 0; i < t.count; ++i) {
        const FieldDef<S> &def = t.fields[i];
        if (!def.size) continue;
        all = field(b, at + def.offset, def.size, out.*def.member) && all;
    }
    return all;
}

// Whether the N bytes at AT, which the caller has found in the file, are all
// 0: the descriptor that ends a table.
bool all_zero(const Bytes &b, uint64_t at, uint64_t n) {
    for (uint64_t k = 0; k < n; ++k)
        if (b.data[at + k]) return false;
    return true;
}

// Rounds up by division, so a need not be a power of two: 0x1234 with 0x200 gives 0x1400. An
// alignment of 0 returns v unchanged, which also avoids dividing by zero.
uint64_t align_up(uint64_t v, uint64_t a) {
    if (a == 0) return v;
    return (v + a - 1) / a * a;
}

// The file offset of an RVA when the n bytes from there are in the file.
bool offset_of(const Facts &f, uint64_t rva, uint64_t n, uint64_t &offset) {
    Mapping m = map_rva(f, rva);
    if (!m.in_file()) return false;
    offset = m.offset;
    return f.file.has(offset, n);
}

// The bytes after a mapped offset that still belong to the same run of the
// file (a section's raw data, or the headers), for bounding counts.
uint64_t room_at(const Facts &f, const Mapping &m) {
    uint64_t end = f.file.size;
    if (m.place == Place::Section) {
        const Section &s = f.sections[size_t(m.section)];
        end = std::min(end, s.raw_at + s.raw_size);
    } else if (m.place == Place::Headers) {
        end = std::min(end, f.opt.SizeOfHeaders.value);
    }
    return m.offset < end ? end - m.offset : 0;
}

Text name_at_rva(const Facts &f, uint64_t rva) {
    Mapping m = map_rva(f, rva);
    if (!m.in_file()) return Text();
    return f.file.text(m.offset, kMaxString);
}

// The loader reads a section's raw data from PointerToRawData rounded down
// to 0x200 when FileAlignment is at least that.
uint64_t loader_raw_at(const Facts &f, uint64_t pointer) {
    return f.opt.FileAlignment.value >= 0x200 ? pointer & ~uint64_t(0x1FF) : pointer;
}

void read_section_table(Ctx &c, const Bytes &b) {
    Facts &f = c.f;
    uint64_t n = f.fh.NumberOfSections.value;
    uint64_t table_end = f.section_table_at + kSectionHeader32.size * n;
    if (table_end > b.size) {
        n = f.section_table_at < b.size ? (b.size - f.section_table_at) / kSectionHeader32.size : 0;
        c.find(Finding::SectionTableCut, f.section_table_at, table_end, n);
    }
    f.sections.reserve(n);
    // The COFF string table follows the symbols (18 bytes each).
    uint64_t symbols = f.fh.PointerToSymbolTable.value;
    if (symbols) {
        f.string_table_at = symbols + 18 * f.fh.NumberOfSymbols.value;
        uint64_t size = 0;
        if (f.file.le(f.string_table_at, 4, size)) {
            f.string_table_in_file = true;
            f.string_table_size = uint32_t(size);
        }
    }
    // What the address rule needs of each row, read straight from its place.
    const FieldDef<SectionHeader> &vsize = def_of(kSectionHeader32, &SectionHeader::VirtualSize),
                                   &va = def_of(kSectionHeader32, &SectionHeader::VirtualAddress),
                                   &raw = def_of(kSectionHeader32, &SectionHeader::SizeOfRawData),
                                   &pointer = def_of(kSectionHeader32, &SectionHeader::PointerToRawData);
    for (uint64_t i = 0; i < n; ++i) {
        uint64_t at = f.section_table_at + kSectionHeader32.size * i;
        Section s;
        s.at = at;
        b.le(at + vsize.offset, vsize.size, s.virtual_size);
        b.le(at + va.offset, va.size, s.virtual_address);
        b.le(at + raw.offset, raw.size, s.raw_size);
        b.le(at + pointer.offset, pointer.size, s.pointer);
        s.raw_at = loader_raw_at(f, s.pointer);
        if (s.raw_at != s.pointer && s.raw_size)
            c.find(Finding::RawDataRounded, at + pointer.offset, s.pointer, s.raw_at, int64_t(i));
        // A long name ("/4") is looked for only where the Name says so.
        if (b.data[at] == '/' && f.string_table_in_file) {
            std::string name;
            for (int k = 0; k < 8 && b.data[at + k]; ++k) name.push_back(char(b.data[at + k]));
            uint64_t off = 0;
            bool digits = name.size() <= 8;
            for (size_t k = 1; k < name.size(); ++k) {
                char ch = name[k];
                if (ch < '0' || ch > '9') digits = false;
                else off = off * 10 + uint64_t(ch - '0');
            }
            if (name.size() > 1 && digits && off >= 4 && off < f.string_table_size) {
                s.long_name = f.file.text(f.string_table_at + off, std::min<uint64_t>(kMaxString, f.string_table_size - off));
            }
        }
        f.sections.push_back(s);
    }
}

// The elementary ranges of the section index (see Facts::index_at): a sweep
// over the sections' starts and ends, keeping the sections open at each
// point; the first of them in table order owns the range.
void build_section_index(Facts &f) {
    // The usual table: sections in order of address, none over the next.
    // Each owns its own range, with the gaps between them owned by none.
    bool ordered = true;
    uint64_t reach = 0;
    for (const Section &s : f.sections) {
        if (!extent(s)) continue;
        ordered = ordered && s.virtual_address >= reach;
        reach = s.virtual_address + extent(s);
    }
    if (ordered) {
        for (size_t i = 0; i < f.sections.size(); ++i) {
            const Section &s = f.sections[i];
            f.first_va = std::min(f.first_va, s.virtual_address);
            if (!extent(s)) continue;
            if (!f.index_at.empty() && f.index_at.back() == s.virtual_address) {
                f.index_owner.back() = int(i);
            } else {
                f.index_at.push_back(s.virtual_address);
                f.index_owner.push_back(int(i));
            }
            f.index_at.push_back(s.virtual_address + extent(s));
            f.index_owner.push_back(-1);
        }
        return;
    }
    struct Event {
        uint64_t at;
        bool start;
        int section;
    };
    std::vector<Event> events;
    for (size_t i = 0; i < f.sections.size(); ++i) {
        uint64_t va = f.sections[i].virtual_address;
        uint64_t size = extent(f.sections[i]);
        f.first_va = std::min(f.first_va, va);
        if (!size) continue;
        events.push_back({va, true, int(i)});
        events.push_back({va + size, false, int(i)});
    }
    std::sort(events.begin(), events.end(), [](const Event &a, const Event &b) { return a.at < b.at; });
    // The open sections as a min-heap of their indexes; a closed one leaves
    // the heap when it comes to the top.
    std::vector<int> open;
    std::vector<bool> closed(f.sections.size(), false);
    for (size_t k = 0; k < events.size();) {
        uint64_t at = events[k].at;
        for (; k < events.size() && events[k].at == at; ++k) {
            int i = events[k].section;
            if (events[k].start) {
                closed[size_t(i)] = false;
                open.push_back(i);
                std::push_heap(open.begin(), open.end(), std::greater<int>());
            } else {
                closed[size_t(i)] = true;
            }
        }
        while (!open.empty() && closed[size_t(open.front())]) {
            std::pop_heap(open.begin(), open.end(), std::greater<int>());
            open.pop_back();
        }
        int owner = open.empty() ? -1 : open.front();
        if (!f.index_owner.empty() && f.index_owner.back() == owner) continue;
        f.index_at.push_back(at);
        f.index_owner.push_back(owner);
    }
}

unsigned thunk_size(const Facts &f) { return f.pe32plus ? 8 : 4; }

// Counts an import descriptor's INT (or IAT) up to its 0; the entries
// themselves are read when they are shown (pe::thunk).
void count_thunks(Ctx &c, ImportDll &d, int64_t index) {
    Facts &f = c.f;
    unsigned size = thunk_size(f);
    uint64_t table = d.int_rva ? d.int_rva : d.iat_rva;
    d.int_from_iat = d.int_rva == 0;
    Mapping mi = map_rva(f, d.iat_rva);
    d.iat_in_file = d.iat_rva && mi.in_file();
    d.iat_at = mi.offset;
    if (!table) return;
    Mapping m = map_rva(f, table);
    if (!m.in_file()) return;
    d.table_at = m.offset;
    auto seen = c.thunk_tables.find(m.offset);
    if (seen != c.thunk_tables.end()) {
        d.thunk_count = seen->second.first;
        d.thunks_terminated = seen->second.second;
        if (!d.thunks_terminated && d.thunk_count) c.find(Finding::ThunksUnended, m.offset, 0, d.delay, index);
        return;
    }
    uint64_t room = room_at(f, m) / size;
    const uint8_t *p = f.file.data + m.offset;  // room entries lie in the file
    for (uint64_t i = 0; i < room && !d.thunks_terminated;) {
        uint64_t n = c.take(std::min<uint64_t>(room - i, 4096), m.offset + size * i);
        if (!n) {
            d.thunks_cut = true;
            c.find(Finding::ThunksCut, m.offset + size * i, 0, d.delay, index);
            return;
        }
        uint64_t end = i + n;
        // The 0 that ends the table, a word at a time (of a fixed size, so
        // that the compiler reads it in one load).
        auto zero_at = [&](auto word) {
            for (; i < end; ++i) {
                decltype(word) v;
                std::memcpy(&v, p + sizeof v * i, sizeof v);
                if (v == 0) return true;
            }
            return false;
        };
        if (size == 8 ? zero_at(uint64_t()) : zero_at(uint32_t())) {
            d.thunks_terminated = true;
            ++i;
        }
        c.work.refund(end - i);
        d.thunk_count = i;
    }
    if (c.keep(64, m.offset)) c.thunk_tables[m.offset] = {d.thunk_count, d.thunks_terminated};
    if (!d.thunks_terminated && d.thunk_count) c.find(Finding::ThunksUnended, m.offset, 0, d.delay, index);
}

// Where an INT and the IAT beside it first differ in the file (a bound or
// already filled IAT; a delay-load IAT pointing at its helper), read once
// for a pair that many descriptors share.
void compare_iat(Ctx &c, ImportDll &d) {
    Facts &f = c.f;
    if (d.int_from_iat || !d.iat_in_file || !d.thunk_count) return;
    uint64_t key = d.table_at * 0x9E3779B97F4A7C15ull ^ d.iat_at;
    auto seen = c.iat_compared.find(key);
    if (seen != c.iat_compared.end()) {
        d.iat_differs_at = seen->second;
        return;
    }
    unsigned size = thunk_size(f);
    uint64_t room = f.file.size > d.iat_at ? (f.file.size - d.iat_at) / size : 0;
    uint64_t n = c.take(std::min(d.thunk_count, room), d.iat_at);
    const uint8_t *a = f.file.data + d.table_at, *b = f.file.data + d.iat_at;
    // Most often the two are alike all along: one comparison of the whole.
    if (std::memcmp(a, b, size_t(size * n)) == 0) n = 0;
    for (uint64_t i = 0; i < n; ++i) {
        if (std::memcmp(a + size * i, b + size * i, size)) {
            d.iat_differs_at = i;
            c.work.refund(n - i - 1);
            break;
        }
    }
    if (c.keep(32, d.iat_at)) c.iat_compared[key] = d.iat_differs_at;
}

// The import table and the delay-load one: descriptors one after another,
// up to the one that ends the list.
void read_import_list(Ctx &c, bool delay) {
    Facts &f = c.f;
    unsigned dir = delay ? kDirDelayImport : kDirImport;
    if (!is_directory_present(f, dir)) return;
    Mapping m = map_rva(f, f.directories[dir].VirtualAddress.value);
    if (!m.in_file()) return;
    std::vector<ImportDll> &list = delay ? f.delay_imports : f.imports;
    unsigned size = delay ? kDelayloadDescriptor32.size : kImportDescriptor32.size;
    uint64_t count = room_at(f, m) / size;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t at = m.offset + size * i;
        if (!c.spend(1, at) || !c.keep(sizeof(ImportDll), at)) return;
        ImportDll d;
        d.delay = delay;
        if (all_zero(f.file, at, size)) return;
        uint64_t name = 0;
        if (delay) {
            record(f.file, kDelayloadDescriptor32, at, d.delayload);
            const DelayloadDescriptor &x = d.delayload;
            d.uses_va = (x.Attributes.value & 1) == 0;
            name = x.DllNameRVA.value;
            uint64_t iat = x.ImportAddressTableRVA.value, nt = x.ImportNameTableRVA.value;
            bool name_ok = name != 0;
            if (d.uses_va) {
                // A VA below ImageBase names nothing of this image.
                name_ok = name_ok && va_to_rva(f, name, name);
                if (!va_to_rva(f, iat, iat)) iat = 0;
                if (!va_to_rva(f, nt, nt)) nt = 0;
            }
            if (!name_ok) name = 0;
            d.int_rva = nt;
            d.iat_rva = iat;
        } else {
            record(f.file, kImportDescriptor32, at, d.import);
            // The loader takes descriptors while Name and FirstThunk are both set.
            if (d.import.Name.value == 0 || d.import.FirstThunk.value == 0) {
                c.find(Finding::ImportsStopped, at, i, 0, int64_t(i));
                return;
            }
            name = d.import.Name.value;
            d.int_rva = d.import.OriginalFirstThunk.value;
            d.iat_rva = d.import.FirstThunk.value;
        }
        if (name) d.dll = name_at_rva(f, name);
        int64_t index = int64_t(i) | (delay ? Finding::kDelayIndex : 0);
        if (!d.dll.in_file) c.find(Finding::DllNameNotInFile, at, d.uses_va, delay, index);
        count_thunks(c, d, index);
        compare_iat(c, d);
        list.push_back(std::move(d));
    }
    c.find(delay ? Finding::DelayUnended : Finding::ImportsUnended, m.offset);
}

void read_exports(Ctx &c) {
    Facts &f = c.f;
    Exports &e = f.exports;
    if (!is_directory_present(f, kDirExport)) return;
    uint64_t at = 0;
    if (!offset_of(f, f.directories[kDirExport].VirtualAddress.value, kExportDirectory32.size, at)) return;
    e.present = true;
    const Bytes &b = f.file;
    record(b, kExportDirectory32, at, e.d);
    e.dll_name = name_at_rva(f, e.d.Name.value);

    Mapping mf = map_rva(f, e.d.AddressOfFunctions.value);
    if (mf.in_file() && e.d.NumberOfFunctions.value > 0) {
        e.functions_at = mf.offset;
        e.functions_read = std::min(e.d.NumberOfFunctions.value, room_at(f, mf) / 4);
        if (!c.spend(e.functions_read, mf.offset)) e.functions_read = 0;
    }
    if (e.functions_read < e.d.NumberOfFunctions.value)
        c.find(Finding::ExportFunctionsCut, e.d.NumberOfFunctions.at, e.d.NumberOfFunctions.value, e.functions_read);
    Mapping mn = map_rva(f, e.d.AddressOfNames.value);
    Mapping mo = map_rva(f, e.d.AddressOfNameOrdinals.value);
    if (mn.in_file() && mo.in_file() && e.d.NumberOfNames.value > 0) {
        e.names_at = mn.offset;
        e.ordinals_at = mo.offset;
        e.names_read = std::min({e.d.NumberOfNames.value, room_at(f, mn) / 4, room_at(f, mo) / 2});
        if (!c.spend(e.names_read, mn.offset)) e.names_read = 0;
    }
    if (e.names_read < e.d.NumberOfNames.value)
        c.find(Finding::ExportNamesCut, e.d.NumberOfNames.at, e.d.NumberOfNames.value, e.names_read);
    // The non-zero slots, and the names that lead to them sorted to their
    // slots; each entry is built when it is shown (export_entry).
    std::vector<bool> live(size_t(e.functions_read), false);
    const uint8_t *slots = f.file.data + e.functions_at;  // functions_read slots lie in the file
    for (uint64_t i = 0; i < e.functions_read; ++i) {
        uint32_t rva;
        std::memcpy(&rva, slots + 4 * i, 4);
        if (rva == 0) continue;
        if (!c.keep(sizeof(uint32_t), e.functions_at + 4 * i)) break;
        live[size_t(i)] = true;
        e.slots.push_back(uint32_t(i));
    }
    uint64_t bad = 0;
    for (uint64_t i = 0; i < e.names_read; ++i) {
        uint64_t index = export_ordinal(f, i).value;
        if (index >= e.functions_read || !live[size_t(index)]) {
            ++bad;
            continue;
        }
        if (!c.keep(sizeof(uint64_t), e.names_at + 4 * i)) break;
        e.names_by_slot.push_back(index << 32 | i);
    }
    if (bad) c.find(Finding::ExportOrdinalsBad, e.ordinals_at, bad);
    // By slot, then in AddressOfNames' order, which the loader's binary
    // search needs sorted by name.
    std::sort(e.names_by_slot.begin(), e.names_by_slot.end());
}

void read_relocations(Ctx &c) {
    Facts &f = c.f;
    Relocations &r = f.relocations;
    if (!is_directory_present(f, kDirBaseReloc)) return;
    Mapping m = map_rva(f, f.directories[kDirBaseReloc].VirtualAddress.value);
    if (!m.in_file()) return;
    r.present = true;
    uint64_t end = m.offset + std::min<uint64_t>(f.directories[kDirBaseReloc].Size.value, room_at(f, m));
    uint64_t at = m.offset;
    while (at + 8 <= end && c.spend(1, at) && c.keep(sizeof(RelocBlock), at)) {
        RelocBlock blk;
        record(f.file, kBaseRelocation32, at, blk.h);
        uint64_t size = blk.h.SizeOfBlock.value;
        if (size < 8 || size > end - at) {
            r.bad_block = true;
            c.find(Finding::RelocBlockBad, at);
            r.blocks.push_back(blk);
            return;
        }
        blk.entries_at = at + 8;
        blk.entry_count = (size - 8) / 2;
        if (!c.spend(blk.entry_count / 8, at)) return;
        uint64_t counts[16] = {};
        for (uint64_t i = 0; i < blk.entry_count; ++i) counts[f.file.data[blk.entries_at + 2 * i + 1] >> 4]++;
        for (int t = 0; t < 16; ++t) r.by_type[t] += counts[t];
        blk.absolute = counts[0];
        r.blocks.push_back(blk);
        at += size;
    }
}

void read_tls(Ctx &c) {
    Facts &f = c.f;
    Tls &t = f.tls;
    if (!is_directory_present(f, kDirTls)) return;
    const Table<TlsDirectory> &table = table_for(kTlsDirectory32, kTlsDirectory64, f.pe32plus);
    uint64_t at = 0;
    if (!offset_of(f, f.directories[kDirTls].VirtualAddress.value, table.size, at)) return;
    t.present = true;
    record(f.file, table, at, t.d);
    uint64_t rva = 0;
    if (!t.d.AddressOfCallBacks.value || !va_to_rva(f, t.d.AddressOfCallBacks.value, rva)) return;
    Mapping m = map_rva(f, rva);
    if (!m.in_file()) return;
    unsigned w = thunk_size(f);
    t.callbacks_in_file = true;
    t.callbacks_at = m.offset;
    uint64_t room = room_at(f, m) / w;
    for (uint64_t i = 0; i < room && c.spend(1, m.offset + w * i); ++i) {
        uint64_t v = 0;
        f.file.le(m.offset + w * i, w, v);
        if (v == 0) {
            t.callbacks_terminated = true;
            return;
        }
        t.callback_count = i + 1;
    }
    if (!t.callbacks_terminated) c.find(Finding::TlsUnended, m.offset);
}

void read_debug(Ctx &c) {
    Facts &f = c.f;
    if (!is_directory_present(f, kDirDebug)) return;
    Mapping m = map_rva(f, f.directories[kDirDebug].VirtualAddress.value);
    if (!m.in_file()) return;
    unsigned size = kDebugDirectory32.size;
    uint64_t count = std::min<uint64_t>(f.directories[kDirDebug].Size.value, room_at(f, m)) / size;
    const Bytes &b = f.file;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t at = m.offset + size * i;
        if (!c.spend(1, at) || !c.keep(sizeof(DebugEntry), at)) return;
        DebugEntry d;
        record(b, kDebugDirectory32, at, d.d);
        uint64_t p = d.d.PointerToRawData.value;
        if (d.d.Type.value == 2 && b.has(p, 4)) {
            std::string sig(reinterpret_cast<const char *>(b.data + p), 4);
            uint64_t path_at = 0;
            if (sig == "RSDS" && b.has(p, 24)) {
                d.codeview = true;
                d.guid_at.at = p + 4;
                d.guid_at.size = 16;
                field(b, p + 20, 4, d.age);
                path_at = p + 24;
            } else if (sig == "NB10" && b.has(p, 16)) {
                d.codeview = true;
                field(b, p + 12, 4, d.age);
                path_at = p + 16;
            }
            if (d.codeview) {
                d.cv_signature = sig;
                uint64_t data = d.d.SizeOfData.value;
                uint64_t max = data > path_at - p ? data - (path_at - p) : 0;
                d.path = b.text(path_at, std::min(max, kMaxString));
            }
        }
        f.debug.push_back(std::move(d));
    }
}

// A resource name: a WORD count, then that many UTF-16 units. Its place and
// count; the walk reads the units when it shows them.
ResourceLeaf::Key resource_name(const Bytes &b, uint64_t at) {
    ResourceLeaf::Key k;
    k.is_name = true;
    k.name_at = at;
    uint64_t len = 0;
    if (!b.le(at, 2, len)) return k;
    uint64_t units = std::min(len, (b.size - at - 2) / 2);
    k.id = uint32_t(units);
    k.whole = units == len;  // all its units are in the file
    return k;
}

// One directory of the tree and all below it. A directory reached again
// through another entry is walked again (the tree may share its parts, as
// the loader allows); one that is its own ancestor is a loop.
void read_resource_dir(Ctx &c, uint64_t rel, int level, const ResourceLeaf &path, std::vector<uint64_t> &ancestors) {
    Facts &f = c.f;
    Resources &r = f.resources;
    const Bytes &b = f.file;
    uint64_t at = r.base_at + rel;
    if (!b.has(at, kResourceDirectory32.size)) {
        c.find_once(Finding::ResourceCut, at);
        return;
    }
    if (std::find(ancestors.begin(), ancestors.end(), rel) != ancestors.end()) {
        c.find_once(Finding::ResourceLoop, at);
        return;
    }
    if (!c.spend(1, at)) return;
    ++r.directories;
    ResourceDirectory dir;
    record(b, kResourceDirectory32, at, dir);
    if (level == 0) r.root = dir;
    ancestors.push_back(rel);
    uint64_t entries = dir.NumberOfNamedEntries.value + dir.NumberOfIdEntries.value;
    for (uint64_t i = 0; i < entries; ++i) {
        ResourceDirectoryEntry e;
        uint64_t eat = at + kResourceDirectory32.size + kResourceDirectoryEntry32.size * i;
        if (!record(b, kResourceDirectoryEntry32, eat, e)) {
            c.find_once(Finding::ResourceCut, eat);
            break;
        }
        if (!c.spend(1, eat)) break;
        uint64_t name = e.Name.value, target = e.OffsetToData.value;
        ResourceLeaf::Key key;
        if (name & 0x80000000u) key = resource_name(b, r.base_at + (name & 0x7FFFFFFF));
        else key.id = uint32_t(name & 0xFFFF);
        ResourceLeaf next = path;
        if (level == 0) next.type = key;
        else if (level == 1) next.name = key;
        else next.language = key;
        if (target & 0x80000000u) {
            if (level + 1 >= kResourceLevels) {
                c.find_once(Finding::ResourceTooDeep, eat);
                continue;
            }
            read_resource_dir(c, target & 0x7FFFFFFF, level + 1, next, ancestors);
        } else {
            next.data_at = r.base_at + target;
            if (!b.has(next.data_at, kResourceDataEntry32.size)) {
                c.find_once(Finding::ResourceCut, next.data_at);
                continue;
            }
            // A tree of its own needs 24 bytes of the file for each leaf;
            // one whose directories are shared may reach far more.
            if (r.leaves.size() >= f.file.size / 8 + 1024) {
                c.find_once(Finding::ResourceLeavesCut, eat, r.leaves.size());
                break;
            }
            if (!c.keep(sizeof(ResourceLeaf), eat)) break;
            r.leaves.push_back(next);
        }
    }
    ancestors.pop_back();
}

void read_resources(Ctx &c) {
    Facts &f = c.f;
    if (!is_directory_present(f, kDirResource)) return;
    Mapping m = map_rva(f, f.directories[kDirResource].VirtualAddress.value);
    if (!m.in_file()) return;
    f.resources.present = true;
    f.resources.base_at = m.offset;
    std::vector<uint64_t> ancestors;
    read_resource_dir(c, 0, 0, ResourceLeaf(), ancestors);
}

void read_bound_imports(Ctx &c) {
    Facts &f = c.f;
    if (!is_directory_present(f, kDirBoundImport)) return;
    Mapping m = map_rva(f, f.directories[kDirBoundImport].VirtualAddress.value);
    if (!m.in_file()) return;
    f.bound_in_file = true;
    uint64_t base = m.offset;
    uint64_t end = base + std::min<uint64_t>(f.directories[kDirBoundImport].Size.value, room_at(f, m));
    uint64_t at = base;
    unsigned size = kBoundImportDescriptor32.size;
    while (at + size <= end && c.spend(1, at) && c.keep(sizeof(BoundImport), at)) {
        BoundImport d;
        record(f.file, kBoundImportDescriptor32, at, d.d);
        if (all_zero(f.file, at, size)) return;
        d.dll = f.file.text(base + d.d.OffsetModuleName.value, kMaxString);
        f.bound_imports.push_back(d);
        at += size + uint64_t(size) * d.d.NumberOfModuleForwarderRefs.value;
    }
}

void read_certificates(Ctx &c) {
    Facts &f = c.f;
    if (!is_directory_present(f, kDirSecurity)) return;
    uint64_t at = f.directories[kDirSecurity].VirtualAddress.value;  // a file offset
    uint64_t end = at + f.directories[kDirSecurity].Size.value;
    if (end > f.file.size) {
        c.find_once(Finding::CertificatesCut, at);
        end = f.file.size;
    }
    unsigned size = kWinCertificate32.size;
    while (at + size <= end && c.spend(1, at) && c.keep(sizeof(WinCertificate), at)) {
        WinCertificate x;
        record(f.file, kWinCertificate32, at, x);
        f.certificates.push_back(x);
        if (x.dwLength.value < size) {
            c.find_once(Finding::CertificatesCut, at);
            return;
        }
        at += align_up(x.dwLength.value, 8);
    }
}

uint32_t rotl(uint32_t v, unsigned n) { n &= 31; return n ? (v << n) | (v >> (32 - n)) : v; }

// Between the DOS header and e_lfanew: "Rich" and the key after it, then
// back to the DWORD that the key turns into "DanS".
void read_rich(Ctx &c) {
    Facts &f = c.f;
    const Bytes &b = f.file;
    uint64_t end = std::min<uint64_t>(f.dos.e_lfanew.value, b.size);
    const uint64_t start = kDosHeader32.size;
    for (uint64_t p = start; p + 8 <= end; p += 4) {
        uint64_t v = 0;
        b.le(p, 4, v);
        if (v != 0x68636952) continue;  // "Rich"
        Rich &r = f.rich;
        field(b, p + 4, 4, r.key);
        for (uint64_t q = p; q >= start + 4;) {
            q -= 4;
            uint64_t w = 0;
            b.le(q, 4, w);
            if ((w ^ r.key.value) != 0x536E6144) continue;  // "DanS"
            r.present = true;
            r.at = q;
            r.end = p + 8;
            r.entries_at = q + 16;
            r.entry_count = r.entries_at < p ? (p - r.entries_at) / 8 : 0;
            // The key is its own check: the offset of DanS, each byte of the
            // DOS header (e_lfanew's left out) rotated by its offset, and
            // each entry's id rotated by its count.
            uint32_t sum = uint32_t(q);
            for (uint64_t i = 0; i < q; ++i) {
                if (i >= 0x3C && i < 0x40) continue;
                sum += rotl(b.data[i], unsigned(i));
            }
            for (uint64_t k = 0; k < r.entry_count; ++k) {
                uint64_t id = 0, count = 0;
                b.le(r.entries_at + 8 * k, 4, id);
                b.le(r.entries_at + 8 * k + 4, 4, count);
                id ^= r.key.value;
                count ^= r.key.value;
                sum += rotl(uint32_t(id), unsigned(count));
            }
            r.checksum = sum;
            if (r.checksum != r.key.value) c.find(Finding::RichChecksumDiffers, r.key.at, r.key.value, r.checksum);
            return;
        }
        c.find(Finding::RichUnstarted, p);
        return;
    }
}

// The load configuration: as many of its fields as its own Size says and
// its section holds; the SEH and CF tables it names, counted within the file.
void read_load_config(Ctx &c) {
    Facts &f = c.f;
    if (!is_directory_present(f, kDirLoadConfig)) return;
    LoadConfig &l = f.load_config;
    const DataDirectory &d = f.directories[kDirLoadConfig];
    Mapping m = map_rva(f, d.VirtualAddress.value);
    if (!m.in_file() || !f.file.has(m.offset, 4)) {
        c.find(Finding::LoadConfigNotInFile, d.at);
        return;
    }
    l.present = true;
    l.room = room_at(f, m);
    const Table<LoadConfigDirectory> &t = table_for(kLoadConfigDirectory32, kLoadConfigDirectory64, f.pe32plus);
    const Table<LoadConfigGuard> &g = table_for(kLoadConfigGuard32, kLoadConfigGuard64, f.pe32plus);
    // Fields past the file's end read as 0; the walk shows only those within held().
    record(f.file, t, m.offset, l.d);
    record(f.file, g, m.offset, l.g);
    l.g.at = m.offset;
    l.size = l.d.Size.value;
    if (l.size > l.room) c.find(Finding::LoadConfigCut, l.d.Size.at, l.size, l.room);
    auto held = [&](const Field &x) { return x.size && x.at + x.size <= m.offset + l.held(); };
    // A table of 4-byte RVAs (or wider, `stride`) at a VA: where it lies and
    // how many of `count` entries the file holds there.
    auto table = [&](const Field &va, const Field &count, unsigned stride, uint64_t &at, uint64_t &n, Finding::Kind cut) {
        uint64_t rva = 0;
        if (!held(va) || !held(count) || !va.value || !va_to_rva(f, va.value, rva)) return;
        Mapping p = map_rva(f, rva);
        if (!p.in_file()) return;
        at = p.offset;
        uint64_t room = room_at(f, p) / stride;
        n = std::min(count.value, room);
        if (n < count.value) c.find(cut, count.at, count.value, n);
    };
    if (!f.pe32plus) table(l.d.SEHandlerTable, l.d.SEHandlerCount, 4, l.seh_at, l.seh_count, Finding::SehTableCut);
    // GuardFlags' top four bits: extra bytes after each RVA of the CF table.
    if (held(l.g.GuardFlags)) l.cf_stride = 4 + ((l.g.GuardFlags.value >> 28) & 0xF);
    table(l.g.GuardCFFunctionTable, l.g.GuardCFFunctionCount, unsigned(l.cf_stride), l.cf_at, l.cf_count,
          Finding::GuardCfTableCut);
}

// The 16-bit words at even offsets summed with end-around carry, the two
// words of the CheckSum field left out (when it lies at an even offset:
// the words are taken at even offsets only), plus the file's size. The
// carry is folded once at the end, which gives the same sum, and the
// words are added in blocks of 32-bit sums that cannot overflow, which a
// compiler can vectorise.
uint32_t checksum(const Facts &f) {
    const Bytes &b = f.file;
    auto word = [&b](uint64_t i) { return uint64_t(b.data[i]) | (i + 1 < b.size ? uint64_t(b.data[i + 1]) << 8 : 0); };
    uint64_t sum = 0;
    uint64_t even = b.size & ~uint64_t(1);
    const uint64_t kBlock = 2 * 32768;
    for (uint64_t start = 0; start < even; start += kBlock) {
        uint64_t end = std::min(even, start + kBlock);
        const uint8_t *p = b.data;
        uint32_t part = 0;
        for (uint64_t i = start; i < end; i += 2) part += uint32_t(p[i]) | uint32_t(p[i + 1]) << 8;
        sum += part;
    }
    if (b.size & 1) sum += word(b.size - 1);
    uint64_t skip = f.opt.CheckSum.at;
    if (skip % 2 == 0) {
        if (skip < b.size) sum -= word(skip);
        if (skip + 2 < b.size) sum -= word(skip + 2);
    }
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint32_t(sum + b.size);
}

// Returns the record only so that a caller can write the failure and its false in one return
// statement.
Facts &fail(Facts &f, Error e, uint64_t at, uint64_t value = 0) {
    f.error = e;
    f.error_at = at;
    f.error_value = value;
    return f;
}

// What the headers and the section table say that the loader would not
// take as it stands.
void check_headers(Ctx &c) {
    Facts &f = c.f;
    const FileHeader &h = f.fh;
    const OptionalHeader &o = f.opt;
    if (h.NumberOfSections.value > 96) c.find(Finding::TooManySections, h.NumberOfSections.at, h.NumberOfSections.value);
    if (h.PointerToSymbolTable.value && !f.string_table_in_file) c.find(Finding::SymbolsNotInFile, h.PointerToSymbolTable.at);
    if (f.size_of_image_computed != o.SizeOfImage.value)
        c.find(Finding::SizeOfImageDiffers, o.SizeOfImage.at, o.SizeOfImage.value, f.size_of_image_computed);
    if (o.SectionAlignment.value < 0x1000) c.find(Finding::SmallSectionAlignment, o.SectionAlignment.at);
    uint64_t fa = o.FileAlignment.value;
    if (fa && (fa & (fa - 1))) c.find(Finding::FileAlignmentNotPowerOfTwo, o.FileAlignment.at);
    if (o.NumberOfRvaAndSizes.value > kDirCount) c.find(Finding::TooManyDirectories, o.NumberOfRvaAndSizes.at);
    for (unsigned i = 0; i < f.directory_count; ++i) {
        const DataDirectory &d = f.directories[i];
        uint64_t rva = d.VirtualAddress.value, end = rva + d.Size.value;
        if (end > 0xFFFFFFFFu)
            c.find(Finding::DirectoryPast32Bits, d.at, rva, d.Size.value, i);
        else if (i != kDirSecurity && rva && end > o.SizeOfImage.value)
            c.find(Finding::DirectoryPastImage, d.at, o.SizeOfImage.value, 0, i);
        else if (i == kDirSecurity && rva && end > f.file.size)
            c.find(Finding::CertificatesPastFile, d.at, 0, 0, i);
        if (i == kDirBaseReloc && rva && !map_rva(f, rva).in_file()) c.find(Finding::RelocationsOutsideFile, d.at, 0, 0, i);
    }
    for (size_t i = 0; i < f.sections.size(); ++i) {
        const Section &s = f.sections[i];
        uint64_t raw = s.raw_size;
        if (raw && s.raw_at + raw > f.file.size) c.find(Finding::RawDataPastEnd, s.at, f.file.size, 0, int64_t(i));
        if (o.SectionAlignment.value && s.virtual_address % o.SectionAlignment.value)
            c.find(Finding::SectionMisaligned, s.at, 0, 0, int64_t(i));
    }
    // Overlaps, found in order of address so that many sections stay quick.
    std::vector<size_t> order(f.sections.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    auto by_address = [&](size_t a, size_t b) { return f.sections[a].virtual_address < f.sections[b].virtual_address; };
    if (!std::is_sorted(order.begin(), order.end(), by_address)) std::stable_sort(order.begin(), order.end(), by_address);
    for (size_t k = 1; k < order.size(); ++k) {
        const Section &p = f.sections[order[k - 1]], &q = f.sections[order[k]];
        if (p.virtual_address + extent(p) > q.virtual_address && extent(q))
            f.overlaps.push_back({uint32_t(order[k - 1]), uint32_t(order[k])});
    }
    if (!f.overlaps.empty())
        c.find(Finding::SectionsOverlap, f.sections[f.overlaps[0].second].at, f.overlaps.size());
}

// The headers, from `b`: the file, or the page the loader maps it into.
bool read_headers(Ctx &c, const Bytes &b) {
    Facts &f = c.f;
    if (f.file.size < kDosHeader32.size) return fail(f, Error::TooSmall, 0, f.file.size), false;
    record(b, kDosHeader32, 0, f.dos);
    if (f.dos.e_magic.value != 0x5A4D) return fail(f, Error::NoMz, 0, f.dos.e_magic.value), false;
    uint64_t nt = f.dos.e_lfanew.value;
    if (!f.file.has(nt, 4)) return fail(f, Error::LfanewPastEnd, f.dos.e_lfanew.at, nt), false;
    field(b, nt, 4, f.signature);
    if (f.signature.value != 0x4550) return fail(f, Error::NoSignature, nt, f.signature.value), false;
    uint64_t fh = nt + 4;
    if (!record(b, kFileHeader32, fh, f.fh)) return fail(f, Error::FileHeaderCut, fh), false;
    uint64_t oh = fh + kFileHeader32.size;
    if (!field(b, oh, 2, f.opt.Magic)) return fail(f, Error::OptionalHeaderCut, oh), false;
    if (f.opt.Magic.value != 0x10B && f.opt.Magic.value != 0x20B) return fail(f, Error::BadMagic, oh, f.opt.Magic.value), false;
    f.pe32plus = f.opt.Magic.value == 0x20B;
    const Table<OptionalHeader> &table = f.optional_table();
    uint64_t fixed = table.size;  // up to and with NumberOfRvaAndSizes
    // The loader reads the optional header and NumberOfRvaAndSizes
    // directories whatever SizeOfOptionalHeader says; it only places the
    // section table.
    uint64_t declared = f.fh.SizeOfOptionalHeader.value;
    if (declared < fixed) c.find(Finding::OptionalHeaderSmall, f.fh.SizeOfOptionalHeader.at, declared, fixed);
    if (!record(b, table, oh, f.opt)) return fail(f, Error::OptionalHeaderCut, oh), false;
    f.directories_at = oh + fixed;
    uint64_t n = std::min<uint64_t>(f.opt.NumberOfRvaAndSizes.value, kDirCount);
    uint64_t room = declared > fixed ? (declared - fixed) / kDataDirectory32.size : 0;
    if (room < n) c.find(Finding::DirectoriesCut, f.fh.SizeOfOptionalHeader.at, room, n);
    for (uint64_t i = 0; i < n; ++i) {
        DataDirectory d;
        uint64_t at = f.directories_at + kDataDirectory32.size * i;
        if (!record(b, kDataDirectory32, at, d)) return fail(f, Error::OptionalHeaderCut, at), false;
        f.directories.push_back(d);
    }
    f.directory_count = unsigned(n);
    f.section_table_at = oh + declared;
    return true;
}

}  // namespace

// The headers as read: the page a short file is mapped into, or the file.
Bytes headers_of(const Facts &f) {
    return f.header_page.empty() ? f.file : Bytes{f.header_page.data(), f.header_page.size()};
}

std::string short_name(const Facts &f, const Section &s) {
    Bytes headers = headers_of(f);
    std::string name;
    for (uint64_t k = 0; k < 8 && headers.has(s.at + k, 1) && headers.data[s.at + k]; ++k) name.push_back(char(headers.data[s.at + k]));
    return name;
}

SectionHeader section_header(const Facts &f, size_t i) {
    Bytes headers = headers_of(f);
    SectionHeader h;
    record(headers, kSectionHeader32, f.sections[i].at, h);
    return h;
}

uint64_t extent(const Section &s) { return s.virtual_size ? s.virtual_size : s.raw_size; }

bool is_directory_present(const Facts &f, unsigned index) {
    return index < f.directories.size() && f.directories[index].VirtualAddress.value != 0;
}

bool va_to_rva(const Facts &f, uint64_t va, uint64_t &rva) {
    if (va < f.opt.ImageBase.value || va - f.opt.ImageBase.value > 0xFFFFFFFFu) return false;
    rva = va - f.opt.ImageBase.value;
    return true;
}

Mapping map_rva(const Facts &f, uint64_t rva) {
    Mapping m;
    if (rva > 0xFFFFFFFFu) return m;  // RVAs are 32 bits
    if (rva < f.opt.SizeOfHeaders.value) {
        m.place = rva < f.file.size ? Place::Headers : Place::PastFileEnd;
        m.offset = rva;
        return m;
    }
    auto it = std::upper_bound(f.index_at.begin(), f.index_at.end(), rva);
    int owner = it == f.index_at.begin() ? -1 : f.index_owner[size_t(it - f.index_at.begin() - 1)];
    if (owner >= 0) {
        const Section &s = f.sections[size_t(owner)];
        uint64_t va = s.virtual_address;
        m.section = owner;
        if (rva - va >= s.raw_size) {
            m.place = Place::PastRawData;
            return m;
        }
        m.offset = s.raw_at + (rva - va);
        m.place = m.offset < f.file.size ? Place::Section : Place::PastFileEnd;
        return m;
    }
    if (rva >= f.opt.SizeOfImage.value) m.place = Place::OutsideImage;
    else if (rva < f.first_va) m.place = Place::Gap;
    else m.place = Place::NoSection;
    return m;
}

bool offset_to_rva(const Facts &f, uint64_t offset, uint64_t &rva, int &section) {
    section = -1;
    if (offset >= f.file.size) return false;
    if (offset < f.opt.SizeOfHeaders.value) {
        rva = offset;
        return true;
    }
    for (size_t i = 0; i < f.sections.size(); ++i) {
        const Section &s = f.sections[i];
        uint64_t p = s.raw_at, n = s.raw_size;
        if (n && p <= offset && offset < p + n && offset - p + s.virtual_address <= 0xFFFFFFFFu) {
            rva = offset - p + s.virtual_address;
            section = int(i);
            return true;
        }
    }
    return false;
}

Field thunk_slot(const Facts &f, const ImportDll &d, uint64_t i) {
    Field x;
    unsigned size = thunk_size(f);
    field(f.file, d.table_at + size * i, size, x);
    return x;
}

Thunk thunk(const Facts &f, const ImportDll &d, uint64_t i) {
    Thunk t;
    t.slot = thunk_slot(f, d, i);
    if (t.slot.value == 0) return t;
    uint64_t ordinal_bit = f.pe32plus ? (uint64_t(1) << 63) : 0x80000000u;
    if (t.slot.value & ordinal_bit) {
        t.by_ordinal = true;
        t.ordinal = t.slot.value & 0xFFFF;
        return t;
    }
    t.name_place = map_rva(f, t.slot.value & 0x7FFFFFFF);
    if (t.name_place.in_file() && field(f.file, t.name_place.offset, 2, t.hint))
        t.name = f.file.text(t.name_place.offset + 2, kMaxString);
    return t;
}

bool iat_entry(const Facts &f, const ImportDll &d, uint64_t i, Field &out) {
    unsigned size = thunk_size(f);
    return d.iat_in_file && !d.int_from_iat && field(f.file, d.iat_at + size * i, size, out);
}

Field export_function(const Facts &f, uint64_t i) {
    Field x;
    field(f.file, f.exports.functions_at + 4 * i, 4, x);
    return x;
}

Field export_name_pointer(const Facts &f, uint64_t i) {
    Field x;
    field(f.file, f.exports.names_at + 4 * i, 4, x);
    return x;
}

Field export_ordinal(const Facts &f, uint64_t i) {
    Field x;
    field(f.file, f.exports.ordinals_at + 2 * i, 2, x);
    return x;
}

Text export_name(const Facts &f, uint64_t i) { return name_at_rva(f, export_name_pointer(f, i).value); }

ExportEntry export_entry(const Facts &f, uint64_t k) {
    const Exports &e = f.exports;
    ExportEntry x;
    x.index = e.slots[size_t(k)];
    x.rva = export_function(f, x.index);
    uint64_t lo = f.directories[kDirExport].VirtualAddress.value, hi = lo + f.directories[kDirExport].Size.value;
    if (x.rva.value >= lo && x.rva.value < hi) {
        x.forwarder = true;
        x.forwarder_name = name_at_rva(f, x.rva.value);
    }
    uint64_t key = uint64_t(x.index) << 32;
    auto first = std::lower_bound(e.names_by_slot.begin(), e.names_by_slot.end(), key);
    auto last = std::lower_bound(first, e.names_by_slot.end(), key + (uint64_t(1) << 32));
    x.first_name = uint64_t(first - e.names_by_slot.begin());
    x.name_count = uint64_t(last - first);
    return x;
}

Field reloc_entry(const Facts &f, const RelocBlock &b, uint64_t k) {
    Field x;
    field(f.file, b.entries_at + 2 * k, 2, x);
    return x;
}

ResourceDataEntry resource_data(const Facts &f, const ResourceLeaf &leaf) {
    ResourceDataEntry d;
    record(f.file, kResourceDataEntry32, leaf.data_at, d);
    return d;
}

// The field at `at`: 0 where it lies past the end of the file.
static Field field_at(const Bytes &b, uint64_t at, unsigned n) {
    Field x;
    field(b, at, n, x);
    return x;
}

Field seh_handler(const Facts &f, uint64_t i) { return field_at(f.file, f.load_config.seh_at + 4 * i, 4); }

Field guard_cf_function(const Facts &f, uint64_t i) {
    return field_at(f.file, f.load_config.cf_at + f.load_config.cf_stride * i, 4);
}

RuntimeFunction runtime_function(const Facts &f, uint64_t i) {
    RuntimeFunction r;
    record(f.file, kRuntimeFunction64, f.exception_at + kRuntimeFunction64.size * i, r);
    return r;
}

UnwindInfo unwind_info(const Facts &f, uint64_t rva) {
    UnwindInfo u;
    u.rva = rva;
    Mapping m = map_rva(f, rva);
    if (!m.in_file() || room_at(f, m) < 4) return u;
    u.in_file = true;
    field(f.file, m.offset, 1, u.version_flags);
    field(f.file, m.offset + 1, 1, u.prolog);
    field(f.file, m.offset + 2, 1, u.count);
    field(f.file, m.offset + 3, 1, u.frame);
    u.codes_at = m.offset + 4;
    uint64_t room = room_at(f, m) - 4;
    u.codes_in_file = std::min<uint64_t>(u.count.value, room / 2);
    // The codes take an even number of slots; what follows is 4-aligned.
    uint64_t after = 4 + 2 * ((u.count.value + 1) & ~uint64_t(1));
    unsigned flags = unsigned(u.version_flags.value >> 3);
    if (flags & 4) {  // UNW_FLAG_CHAININFO
        u.chained = true;
        u.chain_in_file = room_at(f, m) >= after + kRuntimeFunction64.size;
        if (u.chain_in_file) record(f.file, kRuntimeFunction64, m.offset + after, u.chain);
    } else if (flags & 3) {  // UNW_FLAG_EHANDLER, UNW_FLAG_UHANDLER
        if (room_at(f, m) >= after + 4) field(f.file, m.offset + after, 4, u.handler);
    }
    return u;
}

Field unwind_code(const Facts &f, const UnwindInfo &u, uint64_t k) { return field_at(f.file, u.codes_at + 2 * k, 2); }

Field tls_callback(const Facts &f, uint64_t i) {
    Field x;
    unsigned w = thunk_size(f);
    field(f.file, f.tls.callbacks_at + w * i, w, x);
    return x;
}

// Each x64 RUNTIME_FUNCTION's UNWIND_INFO and the chain from it, followed
// to its end: a chain longer than kUnwindChainMax, or that comes back to an
// UNWIND_INFO it passed, is a loop; codes or a chain entry past the
// section's end are cut.
static void read_unwind_chains(Ctx &c) {
    Facts &f = c.f;
    if (!f.exception_present || f.fh.Machine.value != 0x8664) return;
    for (uint64_t i = 0; i < f.exception_in_file; ++i) {
        RuntimeFunction r = runtime_function(f, i);
        uint64_t rva = r.UnwindData.value, seen[kUnwindChainMax + 1];
        for (unsigned depth = 0;; ++depth) {
            if (!c.spend(1, r.at)) return;
            UnwindInfo u = unwind_info(f, rva);
            if (!u.in_file) break;
            if (u.codes_in_file < u.count.value || (u.chained && !u.chain_in_file)) {
                c.find(Finding::UnwindCut, u.codes_at - 4, rva, 0, int64_t(i));
                break;
            }
            seen[depth] = rva;
            if (!u.chained) break;
            rva = u.chain.UnwindData.value;
            bool again = depth >= kUnwindChainMax;
            for (unsigned k = 0; k <= depth && !again; ++k) again = seen[k] == rva;
            if (again) {
                c.find(Finding::UnwindChainLoop, u.chain.at, rva, 0, int64_t(i));
                break;
            }
        }
    }
}

Facts read(const uint8_t *data, uint64_t size) {
    Facts f;
    f.file.data = data;
    f.file.size = size;
    // About one unit of work for every two bytes of the file: no table's
    // entries are shorter, so only tables that overlap or share their parts
    // reach it.
    Ctx c(f, size / 2 + (uint64_t(1) << 12), kStoreLimit);
    // A file shorter than a page is mapped into one: past its end the
    // headers read as 0, as the loader sees them.
    Bytes headers = f.file;
    const uint64_t page = 0x1000;
    if (size < page) {
        f.header_page.assign(page, 0);
        if (size) std::memcpy(f.header_page.data(), data, size_t(size));
        headers = Bytes{f.header_page.data(), page};
    }
    if (!read_headers(c, headers)) return f;
    read_rich(c);
    read_section_table(c, headers);
    uint64_t read_to = f.directories_at + kDataDirectory32.size * f.directory_count;
    if (!f.sections.empty()) read_to = std::max(read_to, f.section_table_at + kSectionHeader32.size * f.sections.size());
    if (read_to > size) c.find(Finding::HeadersZeroFilled, size, read_to);
    build_section_index(f);
    uint64_t image_end = 0, headers_end = f.section_table_at + kSectionHeader32.size * f.sections.size();
    for (const Section &s : f.sections) {
        image_end = std::max(image_end, s.virtual_address + extent(s));
        if (s.raw_size) f.raw_end = std::max(f.raw_end, s.raw_at + s.raw_size);
    }
    f.size_of_image_computed = align_up(std::max(image_end, headers_end), f.opt.SectionAlignment.value);
    f.size_of_headers_computed = align_up(headers_end, f.opt.FileAlignment.value);
    if (f.raw_end == 0) f.raw_end = std::min<uint64_t>(f.opt.SizeOfHeaders.value, size);
    check_headers(c);
    read_import_list(c, false);
    read_exports(c);
    read_relocations(c);
    read_tls(c);
    read_import_list(c, true);
    read_debug(c);
    read_resources(c);
    read_bound_imports(c);
    read_certificates(c);
    if (is_directory_present(f, kDirException)) {
        unsigned m = unsigned(f.fh.Machine.value);
        f.exception_entry_size = (m == 0x1C0 || m == 0x1C4 || m == 0xAA64) ? 8 : 12;
        f.exception_present = true;
        f.exception_entries = f.directories[kDirException].Size.value / f.exception_entry_size;
        Mapping at = map_rva(f, f.directories[kDirException].VirtualAddress.value);
        if (at.in_file()) {
            f.exception_at = at.offset;
            f.exception_in_file = std::min(f.exception_entries, room_at(f, at) / f.exception_entry_size);
        }
    }
    read_load_config(c);
    read_unwind_chains(c);
    f.clr = is_directory_present(f, kDirComDescriptor);
    // The checksum's sum is 32 bits wide: files of 4 GiB or more have none.
    if (size <= 0xFFFFFFFFu) {
        f.checksum_computed = checksum(f);
        f.checksum_computed_valid = true;
        if (f.opt.CheckSum.value && f.opt.CheckSum.value != f.checksum_computed)
            c.find(Finding::ChecksumDiffers, f.opt.CheckSum.at, f.opt.CheckSum.value, f.checksum_computed);
    }
    // Sorted so that each step finds its own in logarithmic time; in place,
    // as a file may have a finding for each of 65,535 sections.
    std::sort(f.findings.begin(), f.findings.end(), [](const Finding &a, const Finding &b) {
        return std::make_tuple(a.kind, a.index, a.seq) < std::make_tuple(b.kind, b.index, b.seq);
    });
    return f;
}

}  // namespace pe
