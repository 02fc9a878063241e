#include "pe_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <unordered_set>

namespace pe {

bool Bytes::le(uint64_t at, unsigned n, uint64_t &value) const {
    if (!has(at, n)) return false;
    uint64_t v = 0;
    for (unsigned i = 0; i < n; ++i) v |= uint64_t(data[at + i]) << (8 * i);
    value = v;
    return true;
}

std::string Bytes::cstr(uint64_t at, uint64_t max, bool &terminated) const {
    terminated = false;
    if (at >= size) return std::string();
    size_t n = size_t(std::min(max, size - at));
    const char *start = reinterpret_cast<const char *>(data + at);
    // One search for the NUL, then one copy.
    const void *nul = std::memchr(start, 0, n);
    if (nul) {
        terminated = true;
        n = size_t(static_cast<const char *>(nul) - start);
    }
    return std::string(start, n);
}

namespace {

// Longest name, forwarder or path the reader keeps.
const uint64_t kMaxString = 4096;
// Levels of the resource tree: type, name, language.
const int kResourceLevels = 3;

// One reading: the facts being filled and the bound on the work left, so
// that overlapping or looping tables cost at most a multiple of the file.
struct Ctx {
    Facts &f;
    uint64_t budget;
    bool spend(uint64_t n = 1) {
        if (budget < n) {
            budget = 0;
            f.work_cut = true;
            return false;
        }
        budget -= n;
        return true;
    }
};

bool field(const Bytes &b, uint64_t at, unsigned n, Field &out) {
    out.at = at;
    out.size = n;
    out.value = 0;
    return b.le(at, n, out.value);
}

// Whether the N bytes at AT, which the caller has found in the file, are all
// 0: the descriptor that ends a table.
bool all_zero(const Bytes &b, uint64_t at, uint64_t n) {
    for (uint64_t k = 0; k < n; ++k)
        if (b.data[at + k]) return false;
    return true;
}

uint64_t align_up(uint64_t v, uint64_t a) {
    if (a == 0) return v;
    return (v + a - 1) / a * a;
}

Mapping map_in(Ctx &c, uint64_t rva) { return map_rva(c.f, rva); }

// The file offset of an RVA when the n bytes from there are in the file.
bool offset_of(Ctx &c, uint64_t rva, uint64_t n, uint64_t &offset) {
    Mapping m = map_in(c, rva);
    if (!m.in_file()) return false;
    offset = m.offset;
    return c.f.file.has(offset, n);
}

// The bytes after a mapped offset that still belong to the same run of the
// file (a section's raw data, or the headers), for bounding counts.
uint64_t room_at(const Facts &f, const Mapping &m) {
    uint64_t end = f.file.size;
    if (m.place == Place::Section) {
        const Section &s = f.sections[m.section];
        end = std::min(end, s.pointer_to_raw_data.value + s.size_of_raw_data.value);
    } else if (m.place == Place::Headers) {
        end = std::min(end, f.size_of_headers.value);
    }
    return m.offset < end ? end - m.offset : 0;
}

std::string read_name(Ctx &c, uint64_t rva, uint64_t &at, bool &in_file, bool &terminated) {
    Mapping m = map_in(c, rva);
    in_file = m.in_file() && m.offset < c.f.file.size;
    terminated = false;
    at = m.offset;
    if (!in_file) return std::string();
    std::string s = c.f.file.cstr(m.offset, kMaxString, terminated);
    c.spend(s.size() / 16 + 1);
    return s;
}

void read_section_table(Ctx &c) {
    Facts &f = c.f;
    const Bytes &b = f.file;
    uint64_t n = f.number_of_sections.value;
    f.sections.reserve(n);
    // The COFF string table follows the symbols (18 bytes each).
    uint64_t symbols = f.pointer_to_symbol_table.value;
    if (symbols) {
        f.string_table_at = symbols + 18 * f.number_of_symbols.value;
        uint64_t size = 0;
        if (b.le(f.string_table_at, 4, size)) {
            f.string_table_in_file = true;
            f.string_table_size = uint32_t(size);
        }
    }
    for (uint64_t i = 0; i < n; ++i) {
        uint64_t at = f.section_table_at + 40 * i;
        Section s;
        field(b, at, 8, s.name);
        for (int k = 0; k < 8 && b.data[at + k]; ++k) s.short_name.push_back(char(b.data[at + k]));
        field(b, at + 8, 4, s.virtual_size);
        field(b, at + 12, 4, s.virtual_address);
        field(b, at + 16, 4, s.size_of_raw_data);
        field(b, at + 20, 4, s.pointer_to_raw_data);
        field(b, at + 24, 4, s.pointer_to_relocations);
        field(b, at + 28, 4, s.pointer_to_linenumbers);
        field(b, at + 32, 2, s.number_of_relocations);
        field(b, at + 34, 2, s.number_of_linenumbers);
        field(b, at + 36, 4, s.characteristics);
        if (s.short_name.size() > 1 && s.short_name[0] == '/' && f.string_table_in_file) {
            uint64_t off = 0;
            bool digits = true;
            for (size_t k = 1; k < s.short_name.size(); ++k) {
                char ch = s.short_name[k];
                if (ch < '0' || ch > '9') digits = false;
                else off = off * 10 + uint64_t(ch - '0');
            }
            if (digits && off >= 4 && off < f.string_table_size) {
                bool term = false;
                s.long_name = b.cstr(f.string_table_at + off, std::min<uint64_t>(kMaxString, f.string_table_size - off), term);
                s.long_name_found = term;
            }
        }
        f.sections.push_back(s);
    }
}

// The elementary ranges of the section index (see Facts::index_at): a sweep
// over the sections' starts and ends, keeping the sections open at each
// point; the first of them in table order owns the range.
void build_section_index(Facts &f) {
    struct Event {
        uint64_t at;
        bool start;
        int section;
    };
    std::vector<Event> events;
    for (size_t i = 0; i < f.sections.size(); ++i) {
        const Section &s = f.sections[i];
        uint64_t va = s.virtual_address.value;
        uint64_t extent = s.virtual_size.value ? s.virtual_size.value : s.size_of_raw_data.value;
        f.first_va = std::min(f.first_va, va);
        if (!extent) continue;
        events.push_back({va, true, int(i)});
        events.push_back({va + extent, false, int(i)});
    }
    std::sort(events.begin(), events.end(), [](const Event &a, const Event &b) { return a.at < b.at; });
    std::set<int> open;
    for (size_t k = 0; k < events.size();) {
        uint64_t at = events[k].at;
        for (; k < events.size() && events[k].at == at; ++k) {
            if (events[k].start) open.insert(events[k].section);
            else open.erase(events[k].section);
        }
        int owner = open.empty() ? -1 : *open.begin();
        if (!f.index_owner.empty() && f.index_owner.back() == owner) continue;
        f.index_at.push_back(at);
        f.index_owner.push_back(owner);
    }
}

void read_thunks(Ctx &c, ImportDll &d) {
    Facts &f = c.f;
    unsigned size = f.pe32plus ? 8 : 4;
    uint64_t ordinal_bit = f.pe32plus ? (uint64_t(1) << 63) : 0x80000000u;
    uint64_t table = d.int_rva ? d.int_rva : d.iat_rva;
    d.int_from_iat = d.int_rva == 0;
    if (!table) return;
    Mapping m = map_in(c, table);
    if (!m.in_file()) return;
    Mapping mi = map_in(c, d.iat_rva);
    uint64_t room = room_at(f, m) / size;
    for (uint64_t i = 0; i < room; ++i) {
        if (!c.spend()) {
            d.thunks_cut = true;
            return;
        }
        Thunk t;
        field(f.file, m.offset + size * i, size, t.slot);
        if (!d.int_from_iat && mi.in_file()) {
            Field iat;
            if (field(f.file, mi.offset + size * i, size, iat)) d.iat.push_back(iat);
        }
        if (t.slot.value == 0) {
            d.thunks.push_back(t);
            d.thunks_terminated = true;
            return;
        }
        if (t.slot.value & ordinal_bit) {
            t.by_ordinal = true;
            t.ordinal = t.slot.value & 0xFFFF;
        } else {
            uint64_t rva = t.slot.value & 0x7FFFFFFF;
            t.name_place = map_in(c, rva);
            if (t.name_place.in_file() && field(f.file, t.name_place.offset, 2, t.hint)) {
                t.name_at = t.name_place.offset + 2;
                t.name = f.file.cstr(t.name_at, kMaxString, t.name_terminated);
                c.spend(t.name.size() / 16);
            } else {
                t.name_terminated = false;
            }
        }
        d.thunks.push_back(t);
    }
}

void read_imports(Ctx &c) {
    Facts &f = c.f;
    if (!is_directory_present(f, 1)) return;
    Mapping m = map_in(c, f.directories[1].rva.value);
    if (!m.in_file()) return;
    uint64_t count = room_at(f, m) / 20;
    f.imports_terminated = false;
    for (uint64_t i = 0; i < count && c.spend(); ++i) {
        ImportDll d;
        d.at = m.offset + 20 * i;
        field(f.file, d.at, 4, d.original_first_thunk);
        field(f.file, d.at + 4, 4, d.time_date_stamp);
        field(f.file, d.at + 8, 4, d.forwarder_chain);
        field(f.file, d.at + 12, 4, d.name);
        field(f.file, d.at + 16, 4, d.first_thunk);
        if (all_zero(f.file, d.at, 20)) {
            f.imports_terminated = true;
            return;
        }
        d.dll = read_name(c, d.name.value, d.name_at, d.name_in_file, d.dll_terminated);
        d.int_rva = d.original_first_thunk.value;
        d.iat_rva = d.first_thunk.value;
        read_thunks(c, d);
        f.imports.push_back(std::move(d));
    }
}

void read_delay_imports(Ctx &c) {
    Facts &f = c.f;
    if (!is_directory_present(f, 13)) return;
    Mapping m = map_in(c, f.directories[13].rva.value);
    if (!m.in_file()) return;
    uint64_t count = room_at(f, m) / 32;
    f.delay_terminated = false;
    for (uint64_t i = 0; i < count && c.spend(); ++i) {
        ImportDll d;
        d.delay = true;
        d.at = m.offset + 32 * i;
        field(f.file, d.at, 4, d.attributes);
        field(f.file, d.at + 4, 4, d.name);
        field(f.file, d.at + 8, 4, d.module_handle);
        field(f.file, d.at + 12, 4, d.first_thunk);
        field(f.file, d.at + 16, 4, d.original_first_thunk);
        field(f.file, d.at + 20, 4, d.bound_iat);
        field(f.file, d.at + 24, 4, d.unload_iat);
        field(f.file, d.at + 28, 4, d.time_date_stamp);
        if (all_zero(f.file, d.at, 32)) {
            f.delay_terminated = true;
            return;
        }
        d.uses_va = (d.attributes.value & 1) == 0;
        uint64_t name = d.name.value, iat = d.first_thunk.value, nt = d.original_first_thunk.value;
        bool name_ok = name != 0;
        if (d.uses_va) {
            // A VA below ImageBase names nothing of this image.
            name_ok = name_ok && va_to_rva(f, name, name);
            if (!va_to_rva(f, iat, iat)) iat = 0;
            if (!va_to_rva(f, nt, nt)) nt = 0;
        }
        if (name_ok) d.dll = read_name(c, name, d.name_at, d.name_in_file, d.dll_terminated);
        d.int_rva = nt;
        d.iat_rva = iat;
        read_thunks(c, d);
        f.delay_imports.push_back(std::move(d));
    }
}

void read_exports(Ctx &c) {
    Facts &f = c.f;
    Exports &e = f.exports;
    if (!is_directory_present(f, 0)) return;
    uint64_t at = 0;
    if (!offset_of(c, f.directories[0].rva.value, 40, at)) return;
    e.present = true;
    e.at = at;
    const Bytes &b = f.file;
    field(b, at, 4, e.characteristics);
    field(b, at + 4, 4, e.time_date_stamp);
    field(b, at + 8, 2, e.major_version);
    field(b, at + 10, 2, e.minor_version);
    field(b, at + 12, 4, e.name);
    field(b, at + 16, 4, e.base);
    field(b, at + 20, 4, e.number_of_functions);
    field(b, at + 24, 4, e.number_of_names);
    field(b, at + 28, 4, e.address_of_functions);
    field(b, at + 32, 4, e.address_of_names);
    field(b, at + 36, 4, e.address_of_name_ordinals);
    uint64_t name_at = 0;
    bool in_file = false, term = false;
    e.dll_name = read_name(c, e.name.value, name_at, in_file, term);

    Mapping mf = map_in(c, e.address_of_functions.value);
    e.functions_in_file = mf.in_file() && e.number_of_functions.value > 0;
    if (e.functions_in_file) {
        e.functions_at = mf.offset;
        e.functions_read = std::min(e.number_of_functions.value, room_at(f, mf) / 4);
        if (!c.spend(e.functions_read)) e.functions_read = 0;
        e.functions.resize(e.functions_read);
        for (uint64_t i = 0; i < e.functions_read; ++i) field(b, mf.offset + 4 * i, 4, e.functions[i]);
    }
    Mapping mn = map_in(c, e.address_of_names.value);
    Mapping mo = map_in(c, e.address_of_name_ordinals.value);
    e.names_in_file = mn.in_file() && e.number_of_names.value > 0;
    e.ordinals_in_file = mo.in_file() && e.number_of_names.value > 0;
    if (e.names_in_file && e.ordinals_in_file) {
        e.names_at = mn.offset;
        e.ordinals_at = mo.offset;
        e.names_read = std::min({e.number_of_names.value, room_at(f, mn) / 4, room_at(f, mo) / 2});
        if (!c.spend(e.names_read)) e.names_read = 0;
        e.name_pointers.resize(e.names_read);
        e.ordinals.resize(e.names_read);
        e.name_strings.resize(e.names_read);
        for (uint64_t i = 0; i < e.names_read; ++i) {
            field(b, mn.offset + 4 * i, 4, e.name_pointers[i]);
            field(b, mo.offset + 2 * i, 2, e.ordinals[i]);
            uint64_t nat = 0;
            bool nin = false, nterm = false;
            e.name_strings[i] = read_name(c, e.name_pointers[i].value, nat, nin, nterm);
        }
    }
    // Names per slot: a slot index -> entry index map, bounded by the slots read.
    std::vector<uint32_t> entry_of(e.functions_read, UINT32_MAX);
    uint64_t dir_lo = f.directories[0].rva.value, dir_hi = dir_lo + f.directories[0].size.value;
    for (uint64_t i = 0; i < e.functions_read; ++i) {
        if (e.functions[i].value == 0) continue;
        ExportEntry x;
        x.index = uint32_t(i);
        x.rva = e.functions[i];
        if (x.rva.value >= dir_lo && x.rva.value < dir_hi) {
            uint64_t fat = 0;
            bool fin = false, fterm = false;
            x.forwarder = true;
            x.forwarder_name = read_name(c, x.rva.value, fat, fin, fterm);
        }
        entry_of[i] = uint32_t(e.entries.size());
        e.entries.push_back(std::move(x));
    }
    for (uint64_t i = 0; i < e.names_read; ++i) {
        uint64_t index = e.ordinals[i].value;
        if (index >= e.functions_read || entry_of[index] == UINT32_MAX) {
            ++e.bad_ordinals;
            continue;
        }
        ExportEntry &x = e.entries[entry_of[index]];
        x.names.push_back(e.name_strings[i]);
        x.name_indexes.push_back(uint32_t(i));
    }
    for (ExportEntry &x : e.entries) std::sort(x.names.begin(), x.names.end());
}

void read_relocations(Ctx &c) {
    Facts &f = c.f;
    Relocations &r = f.relocations;
    if (!is_directory_present(f, 5)) return;
    Mapping m = map_in(c, f.directories[5].rva.value);
    if (!m.in_file()) return;
    r.present = true;
    uint64_t end = m.offset + std::min<uint64_t>(f.directories[5].size.value, room_at(f, m));
    uint64_t at = m.offset;
    while (at + 8 <= end && c.spend()) {
        RelocBlock blk;
        field(f.file, at, 4, blk.virtual_address);
        field(f.file, at + 4, 4, blk.size_of_block);
        uint64_t size = blk.size_of_block.value;
        if (size < 8 || size > end - at) {
            r.bad_block = true;
            r.bad_at = at;
            r.blocks.push_back(blk);
            return;
        }
        blk.entries_at = at + 8;
        blk.entry_count = (size - 8) / 2;
        if (!c.spend(blk.entry_count / 8)) return;
        blk.entries.resize(blk.entry_count);
        for (uint64_t i = 0; i < blk.entry_count; ++i) {
            field(f.file, blk.entries_at + 2 * i, 2, blk.entries[i]);
            r.by_type[blk.entries[i].value >> 12]++;
        }
        r.blocks.push_back(std::move(blk));
        at += size;
    }
}

void read_tls(Ctx &c) {
    Facts &f = c.f;
    Tls &t = f.tls;
    if (!is_directory_present(f, 9)) return;
    unsigned w = f.pe32plus ? 8 : 4;
    uint64_t at = 0;
    if (!offset_of(c, f.directories[9].rva.value, 4 * w + 8, at)) return;
    t.present = true;
    t.at = at;
    field(f.file, at, w, t.start_raw);
    field(f.file, at + w, w, t.end_raw);
    field(f.file, at + 2 * w, w, t.index);
    field(f.file, at + 3 * w, w, t.callbacks_va);
    field(f.file, at + 4 * w, 4, t.zero_fill);
    field(f.file, at + 4 * w + 4, 4, t.characteristics);
    uint64_t rva = 0;
    if (!t.callbacks_va.value || !va_to_rva(f, t.callbacks_va.value, rva)) return;
    Mapping m = map_in(c, rva);
    if (!m.in_file()) return;
    t.callbacks_in_file = true;
    t.callbacks_at = m.offset;
    uint64_t room = room_at(f, m) / w;
    for (uint64_t i = 0; i < room && c.spend(); ++i) {
        Field cb;
        field(f.file, m.offset + w * i, w, cb);
        if (cb.value == 0) {
            t.callbacks_terminated = true;
            return;
        }
        t.callbacks.push_back(cb);
    }
}

std::string guid_text(const Bytes &b, uint64_t at) {
    uint64_t d1 = 0, d2 = 0, d3 = 0;
    b.le(at, 4, d1);
    b.le(at + 4, 2, d2);
    b.le(at + 6, 2, d3);
    char buf[64];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(d1),
                  unsigned(d2), unsigned(d3), b.data[at + 8], b.data[at + 9], b.data[at + 10], b.data[at + 11],
                  b.data[at + 12], b.data[at + 13], b.data[at + 14], b.data[at + 15]);
    return buf;
}

void read_debug(Ctx &c) {
    Facts &f = c.f;
    if (!is_directory_present(f, 6)) return;
    Mapping m = map_in(c, f.directories[6].rva.value);
    if (!m.in_file()) return;
    uint64_t count = std::min<uint64_t>(f.directories[6].size.value, room_at(f, m)) / 28;
    const Bytes &b = f.file;
    for (uint64_t i = 0; i < count && c.spend(); ++i) {
        DebugEntry d;
        d.at = m.offset + 28 * i;
        field(b, d.at, 4, d.characteristics);
        field(b, d.at + 4, 4, d.time_date_stamp);
        field(b, d.at + 8, 2, d.major_version);
        field(b, d.at + 10, 2, d.minor_version);
        field(b, d.at + 12, 4, d.type);
        field(b, d.at + 16, 4, d.size_of_data);
        field(b, d.at + 20, 4, d.address_of_raw_data);
        field(b, d.at + 24, 4, d.pointer_to_raw_data);
        uint64_t p = d.pointer_to_raw_data.value;
        if (d.type.value == 2 && b.has(p, 4)) {
            std::string sig(reinterpret_cast<const char *>(b.data + p), 4);
            if (sig == "RSDS" && b.has(p, 24)) {
                d.codeview = true;
                d.cv_signature = sig;
                d.guid_at.at = p + 4;
                d.guid_at.size = 16;
                d.guid = guid_text(b, p + 4);
                field(b, p + 20, 4, d.age);
                d.path_at = p + 24;
            } else if (sig == "NB10" && b.has(p, 16)) {
                d.codeview = true;
                d.cv_signature = sig;
                field(b, p + 12, 4, d.age);
                d.path_at = p + 16;
            }
            if (d.codeview) {
                uint64_t max = d.size_of_data.value > d.path_at - p ? d.size_of_data.value - (d.path_at - p) : 0;
                d.path = b.cstr(d.path_at, std::min(max, kMaxString), d.path_terminated);
            }
        }
        f.debug.push_back(std::move(d));
    }
}

// Names of the resource tree: a WORD length and UTF-16 units, as UTF-8.
std::string resource_name(const Bytes &b, uint64_t at) {
    uint64_t len = 0;
    std::string out;
    if (!b.le(at, 2, len)) return out;
    for (uint64_t i = 0; i < len; ++i) {
        uint64_t u = 0;
        if (!b.le(at + 2 + 2 * i, 2, u)) break;
        if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;  // lone surrogate halves stay unread
        if (u < 0x80) out.push_back(char(u));
        else if (u < 0x800) {
            out.push_back(char(0xC0 | (u >> 6)));
            out.push_back(char(0x80 | (u & 0x3F)));
        } else {
            out.push_back(char(0xE0 | (u >> 12)));
            out.push_back(char(0x80 | ((u >> 6) & 0x3F)));
            out.push_back(char(0x80 | (u & 0x3F)));
        }
    }
    return out;
}

void read_resource_dir(Ctx &c, uint64_t rel, int level, ResourceLeaf path, std::unordered_set<uint64_t> &seen) {
    Facts &f = c.f;
    Resources &r = f.resources;
    const Bytes &b = f.file;
    uint64_t at = r.base_at + rel;
    if (!b.has(at, 16)) {
        r.cut = true;
        return;
    }
    if (!seen.insert(rel).second) {
        r.loop = true;
        r.loop_at = at;
        return;
    }
    ++r.directories;
    uint64_t named = 0, ids = 0;
    b.le(at + 12, 2, named);
    b.le(at + 14, 2, ids);
    if (level == 0) {
        r.root_named = named;
        r.root_ids = ids;
        field(b, at + 12, 2, r.root_named_field);
        field(b, at + 14, 2, r.root_ids_field);
    }
    for (uint64_t i = 0; i < named + ids; ++i) {
        uint64_t e = at + 16 + 8 * i;
        uint64_t name = 0, target = 0;
        if (!b.le(e, 4, name) || !b.le(e + 4, 4, target) || !c.spend()) {
            r.cut = true;
            return;
        }
        ResourceLeaf::Key key;
        if (name & 0x80000000u) {
            key.is_name = true;
            key.name = resource_name(b, r.base_at + (name & 0x7FFFFFFF));
            c.spend(key.name.size() / 16);
        } else {
            key.id = uint32_t(name & 0xFFFF);
        }
        ResourceLeaf next = path;
        if (level == 0) next.type = key;
        else if (level == 1) next.name = key;
        else next.language = key;
        if (target & 0x80000000u) {
            if (level + 1 >= kResourceLevels) {
                r.too_deep = true;
                continue;
            }
            read_resource_dir(c, target & 0x7FFFFFFF, level + 1, next, seen);
        } else {
            uint64_t d = r.base_at + target;
            next.data_entry_at = d;
            if (!field(b, d, 4, next.data_rva) || !field(b, d + 4, 4, next.size) || !field(b, d + 8, 4, next.code_page)) {
                r.cut = true;
                continue;
            }
            r.leaves.push_back(std::move(next));
        }
    }
}

void read_resources(Ctx &c) {
    Facts &f = c.f;
    if (!is_directory_present(f, 2)) return;
    Mapping m = map_in(c, f.directories[2].rva.value);
    if (!m.in_file()) return;
    f.resources.present = true;
    f.resources.base_at = m.offset;
    std::unordered_set<uint64_t> seen;
    read_resource_dir(c, 0, 0, ResourceLeaf(), seen);
}

void read_bound_imports(Ctx &c) {
    Facts &f = c.f;
    if (!is_directory_present(f, 11)) return;
    Mapping m = map_in(c, f.directories[11].rva.value);
    if (!m.in_file()) return;
    f.bound_in_file = true;
    uint64_t base = m.offset;
    uint64_t end = base + std::min<uint64_t>(f.directories[11].size.value, room_at(f, m));
    uint64_t at = base;
    while (at + 8 <= end && c.spend()) {
        BoundImport d;
        d.at = at;
        field(f.file, at, 4, d.time_date_stamp);
        field(f.file, at + 4, 2, d.offset_module_name);
        field(f.file, at + 6, 2, d.forwarder_refs);
        if (d.time_date_stamp.value == 0 && d.offset_module_name.value == 0 && d.forwarder_refs.value == 0) return;
        bool term = false;
        d.dll = f.file.cstr(base + d.offset_module_name.value, 256, term);
        f.bound_imports.push_back(d);
        at += 8 + 8 * d.forwarder_refs.value;
    }
}

void read_certificates(Ctx &c) {
    Facts &f = c.f;
    if (!is_directory_present(f, 4)) return;
    uint64_t at = f.directories[4].rva.value;  // a file offset
    uint64_t end = at + f.directories[4].size.value;
    if (end > f.file.size) {
        f.certificates_cut = true;
        end = f.file.size;
    }
    while (at + 8 <= end && c.spend()) {
        Certificate x;
        x.at = at;
        field(f.file, at, 4, x.length);
        field(f.file, at + 4, 2, x.revision);
        field(f.file, at + 6, 2, x.type);
        f.certificates.push_back(x);
        if (x.length.value < 8) {
            f.certificates_cut = true;
            return;
        }
        at += align_up(x.length.value, 8);
    }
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
    uint64_t skip = f.checksum.at;
    if (skip % 2 == 0) {
        if (skip < b.size) sum -= word(skip);
        if (skip + 2 < b.size) sum -= word(skip + 2);
    }
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return uint32_t(sum + b.size);
}

Facts &fail(Facts &f, Error e, uint64_t at, uint64_t value = 0) {
    f.error = e;
    f.error_at = at;
    f.error_value = value;
    return f;
}

bool read_headers(Facts &f) {
    const Bytes &b = f.file;
    if (b.size < 64) return fail(f, Error::TooSmall, 0, b.size), false;
    field(b, 0, 2, f.e_magic);
    if (f.e_magic.value != 0x5A4D) return fail(f, Error::NoMz, 0, f.e_magic.value), false;
    field(b, 0x3C, 4, f.e_lfanew);
    uint64_t nt = f.e_lfanew.value;
    if (!b.has(nt, 4)) return fail(f, Error::LfanewPastEnd, 0x3C, nt), false;
    field(b, nt, 4, f.signature);
    if (f.signature.value != 0x4550) return fail(f, Error::NoSignature, nt, f.signature.value), false;
    uint64_t fh = nt + 4;
    if (!b.has(fh, 20)) return fail(f, Error::FileHeaderCut, fh), false;
    field(b, fh, 2, f.machine);
    field(b, fh + 2, 2, f.number_of_sections);
    field(b, fh + 4, 4, f.time_date_stamp);
    field(b, fh + 8, 4, f.pointer_to_symbol_table);
    field(b, fh + 12, 4, f.number_of_symbols);
    field(b, fh + 16, 2, f.size_of_optional_header);
    field(b, fh + 18, 2, f.characteristics);
    uint64_t oh = fh + 20;
    f.optional_at = oh;
    if (!field(b, oh, 2, f.magic)) return fail(f, Error::OptionalHeaderCut, oh), false;
    if (f.magic.value != 0x10B && f.magic.value != 0x20B) return fail(f, Error::BadMagic, oh, f.magic.value), false;
    f.pe32plus = f.magic.value == 0x20B;
    uint64_t fixed = f.pe32plus ? 112 : 96;  // up to and with NumberOfRvaAndSizes
    if (f.size_of_optional_header.value < fixed)
        return fail(f, Error::SizeOfOptionalHeaderSmall, f.size_of_optional_header.at, f.size_of_optional_header.value), false;
    if (!b.has(oh, fixed)) return fail(f, Error::OptionalHeaderCut, oh), false;
    unsigned w = f.pe32plus ? 8 : 4;
    field(b, oh + 2, 1, f.major_linker);
    field(b, oh + 3, 1, f.minor_linker);
    field(b, oh + 4, 4, f.size_of_code);
    field(b, oh + 8, 4, f.size_of_initialized_data);
    field(b, oh + 12, 4, f.size_of_uninitialized_data);
    field(b, oh + 16, 4, f.address_of_entry_point);
    field(b, oh + 20, 4, f.base_of_code);
    if (f.pe32plus) {
        field(b, oh + 24, 8, f.image_base);
    } else {
        field(b, oh + 24, 4, f.base_of_data);
        field(b, oh + 28, 4, f.image_base);
    }
    field(b, oh + 32, 4, f.section_alignment);
    field(b, oh + 36, 4, f.file_alignment);
    field(b, oh + 40, 2, f.major_os);
    field(b, oh + 42, 2, f.minor_os);
    field(b, oh + 44, 2, f.major_image);
    field(b, oh + 46, 2, f.minor_image);
    field(b, oh + 48, 2, f.major_subsystem);
    field(b, oh + 50, 2, f.minor_subsystem);
    field(b, oh + 52, 4, f.win32_version);
    field(b, oh + 56, 4, f.size_of_image);
    field(b, oh + 60, 4, f.size_of_headers);
    field(b, oh + 64, 4, f.checksum);
    field(b, oh + 68, 2, f.subsystem);
    field(b, oh + 70, 2, f.dll_characteristics);
    field(b, oh + 72, w, f.stack_reserve);
    field(b, oh + 72 + w, w, f.stack_commit);
    field(b, oh + 72 + 2 * w, w, f.heap_reserve);
    field(b, oh + 72 + 3 * w, w, f.heap_commit);
    field(b, oh + 72 + 4 * w, 4, f.loader_flags);
    field(b, oh + 76 + 4 * w, 4, f.number_of_rva_and_sizes);
    f.directories_at = oh + fixed;
    uint64_t room = (f.size_of_optional_header.value - fixed) / 8;
    uint64_t n = std::min<uint64_t>(f.number_of_rva_and_sizes.value, 16);
    if (room < n) {
        n = room;
        f.directories_cut_by_optional = true;
    }
    for (uint64_t i = 0; i < n; ++i) {
        Directory d;
        if (!field(b, f.directories_at + 8 * i, 4, d.rva) || !field(b, f.directories_at + 8 * i + 4, 4, d.size))
            return fail(f, Error::OptionalHeaderCut, f.directories_at + 8 * i), false;
        f.directories.push_back(d);
    }
    f.directory_count = unsigned(n);
    f.section_table_at = oh + f.size_of_optional_header.value;
    uint64_t table_end = f.section_table_at + 40 * f.number_of_sections.value;
    if (table_end > b.size) return fail(f, Error::SectionTableCut, f.section_table_at, table_end), false;
    return true;
}

}  // namespace

bool is_directory_present(const Facts &f, unsigned index) {
    return index < f.directories.size() && f.directories[index].rva.value != 0;
}

bool va_to_rva(const Facts &f, uint64_t va, uint64_t &rva) {
    if (va < f.image_base.value) return false;
    rva = va - f.image_base.value;
    return true;
}

Mapping map_rva(const Facts &f, uint64_t rva) {
    Mapping m;
    if (rva < f.size_of_headers.value) {
        m.place = Place::Headers;
        m.offset = rva;
        return m;
    }
    auto it = std::upper_bound(f.index_at.begin(), f.index_at.end(), rva);
    int owner = it == f.index_at.begin() ? -1 : f.index_owner[size_t(it - f.index_at.begin() - 1)];
    if (owner >= 0) {
        const Section &s = f.sections[size_t(owner)];
        uint64_t va = s.virtual_address.value;
        m.section = owner;
        if (rva - va >= s.size_of_raw_data.value) {
            m.place = Place::PastRawData;
            return m;
        }
        m.place = Place::Section;
        m.offset = s.pointer_to_raw_data.value + (rva - va);
        return m;
    }
    if (rva >= f.size_of_image.value) m.place = Place::OutsideImage;
    else if (rva < f.first_va) m.place = Place::Gap;
    else m.place = Place::NoSection;
    return m;
}

bool offset_to_rva(const Facts &f, uint64_t offset, uint64_t &rva, int &section) {
    section = -1;
    if (offset < f.size_of_headers.value) {
        rva = offset;
        return true;
    }
    for (size_t i = 0; i < f.sections.size(); ++i) {
        const Section &s = f.sections[i];
        uint64_t p = s.pointer_to_raw_data.value, n = s.size_of_raw_data.value;
        if (n && p <= offset && offset < p + n) {
            rva = offset - p + s.virtual_address.value;
            section = int(i);
            return true;
        }
    }
    return false;
}

Facts read(const uint8_t *data, uint64_t size) {
    Facts f;
    f.file.data = data;
    f.file.size = size;
    if (!read_headers(f)) return f;
    // Work allowed: about one entry per byte of the file, so that any table that
    // overlaps others or loops still ends in time linear in the file.
    Ctx c{f, size + (uint64_t(1) << 16)};
    read_section_table(c);
    build_section_index(f);
    uint64_t image_end = 0, headers_end = f.section_table_at + 40 * f.sections.size();
    for (const Section &s : f.sections) {
        uint64_t extent = s.virtual_size.value ? s.virtual_size.value : s.size_of_raw_data.value;
        image_end = std::max(image_end, s.virtual_address.value + extent);
        if (s.size_of_raw_data.value) f.raw_end = std::max(f.raw_end, s.pointer_to_raw_data.value + s.size_of_raw_data.value);
    }
    f.size_of_image_computed = align_up(std::max(image_end, headers_end), f.section_alignment.value);
    f.size_of_headers_computed = align_up(headers_end, f.file_alignment.value);
    if (f.raw_end == 0) f.raw_end = std::min<uint64_t>(f.size_of_headers.value, size);
    read_imports(c);
    read_exports(c);
    read_relocations(c);
    read_tls(c);
    read_delay_imports(c);
    read_debug(c);
    read_resources(c);
    read_bound_imports(c);
    read_certificates(c);
    if (is_directory_present(f, 3)) {
        unsigned m = unsigned(f.machine.value);
        f.exception_entry_size = (m == 0x1C0 || m == 0x1C4 || m == 0xAA64) ? 8 : 12;
        f.exception_present = true;
        f.exception_entries = f.directories[3].size.value / f.exception_entry_size;
    }
    f.clr = is_directory_present(f, 14);
    // The checksum's sum is 32 bits wide: files of 4 GiB or more have none.
    if (size <= 0xFFFFFFFFu) {
        f.checksum_computed = checksum(f);
        f.checksum_computed_valid = true;
    }
    return f;
}

}  // namespace pe
