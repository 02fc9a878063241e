#include "pe_map.h"

#include <algorithm>

namespace pe {

namespace {

struct Builder {
    Builder(const Facts &facts) : f(facts), inner(facts.sections.size()), left(facts.file.size / 16 + 4096) {
        // The sections' raw data by offset, for a logarithmic lookup where
        // no two of them overlap (else the table order decides, one by one).
        for (size_t i = 0; i < f.sections.size(); ++i)
            if (f.sections[i].raw_size) by_offset.push_back(int(i));
        std::sort(by_offset.begin(), by_offset.end(),
                  [&](int a, int b) { return f.sections[size_t(a)].raw_at < f.sections[size_t(b)].raw_at; });
        for (size_t k = 1; k < by_offset.size() && apart; ++k) {
            const Section &p = f.sections[size_t(by_offset[k - 1])], &q = f.sections[size_t(by_offset[k])];
            apart = p.raw_at + p.raw_size <= q.raw_at;
        }
    }
    const Facts &f;
    std::vector<Range> top;    // file offsets outside any section's raw data
    std::vector<std::vector<Range>> inner;  // per section
    std::vector<int> by_offset;
    bool apart = true;
    // Ranges the map may still keep: a file whose tables name far more
    // pieces than it has bytes for gets its first ones named, and says so.
    uint64_t left;
    bool cut = false;

    // The section whose raw data holds [at, at + size), or -1.
    int section_of(uint64_t at) const {
        if (apart) {
            auto it = std::upper_bound(by_offset.begin(), by_offset.end(), at,
                                       [&](uint64_t x, int i) { return x < f.sections[size_t(i)].raw_at; });
            if (it == by_offset.begin()) return -1;
            const Section &s = f.sections[size_t(*(it - 1))];
            return at < s.raw_at + s.raw_size ? *(it - 1) : -1;
        }
        for (size_t i = 0; i < f.sections.size(); ++i) {
            const Section &s = f.sections[i];
            uint64_t raw = s.raw_size;
            if (raw && s.raw_at <= at && at < s.raw_at + raw) return int(i);
        }
        return -1;
    }
    void add(Range::Kind k, uint64_t at, uint64_t size) {
        if (!size || at >= f.file.size) return;
        size = std::min(size, f.file.size - at);
        Range r;
        r.at = at;
        r.size = size;
        r.kind = k;
        r.section = section_of(at);
        std::vector<Range> &list = r.section < 0 ? top : inner[size_t(r.section)];
        r.depth = r.section < 0 ? 0 : 1;
        // The next of a run of one kind (a byte of alignment between them)
        // joins the one before, as the map shows them.
        if (!list.empty()) {
            Range &p = list.back();
            uint64_t end = p.at + p.size;
            if (p.kind == k && k != Range::SectionData && at >= end && at - end <= 1) {
                p.size = at + size - p.at;
                ++p.count;
                return;
            }
        }
        if (!left) {
            cut = true;
            return;
        }
        --left;
        list.push_back(r);
    }
    // A table given by its RVA: its bytes in the file, cut to its run.
    void add_rva(Range::Kind k, uint64_t rva, uint64_t size) {
        Mapping m = map_rva(f, rva);
        if (m.in_file()) add(k, m.offset, size);
    }
    void add_text(Range::Kind k, const Text &t) {
        if (t.in_file) add(k, t.at, t.length + (t.terminated ? 1 : 0));
    }
    uint64_t dir_size(unsigned i) const { return f.directories[i].Size.value; }
    uint64_t dir_rva(unsigned i) const { return f.directories[i].VirtualAddress.value; }
};

void add_imports(Builder &b, const std::vector<ImportDll> &list, bool delay) {
    const Facts &f = b.f;
    unsigned dir = delay ? kDirDelayImport : kDirImport;
    if (!is_directory_present(f, dir)) return;
    unsigned size = delay ? kDelayloadDescriptor32.size : kImportDescriptor32.size;
    b.add_rva(delay ? Range::DelayDescriptors : Range::ImportDescriptors, b.dir_rva(dir), size * (list.size() + 1));
    unsigned w = f.pe32plus ? 8 : 4;
    for (const ImportDll &d : list) {
        b.add_text(Range::DllName, d.dll);
        if (!d.thunk_count) continue;
        if (!d.int_from_iat) b.add(Range::ImportNameTable, d.table_at, w * d.thunk_count);
        if (d.iat_in_file) b.add(Range::ImportAddressTable, d.iat_at, w * d.thunk_count);
        for (uint64_t i = 0; i < d.thunk_count; ++i) {
            Thunk t = thunk(f, d, i);
            if (t.slot.value && !t.by_ordinal && t.name_place.in_file() && t.hint.size)
                b.add(Range::ImportByName, t.hint.at, 2 + t.name.length + (t.name.terminated ? 1 : 0));
        }
    }
}

void add_exports(Builder &b) {
    const Facts &f = b.f;
    const Exports &e = f.exports;
    if (!e.present) return;
    b.add(Range::ExportDirectory, e.d.at, kExportDirectory32.size);
    b.add_text(Range::DllName, e.dll_name);
    b.add(Range::ExportFunctions, e.functions_at, 4 * e.functions_read);
    b.add(Range::ExportNamePointers, e.names_at, 4 * e.names_read);
    b.add(Range::ExportOrdinals, e.ordinals_at, 2 * e.names_read);
    for (uint64_t i = 0; i < e.names_read; ++i) b.add_text(Range::ExportName, export_name(f, i));
    for (uint64_t k = 0; k < e.slots.size(); ++k) {
        ExportEntry x = export_entry(f, k);
        if (x.forwarder) b.add_text(Range::Forwarder, x.forwarder_name);
    }
}

// Every x64 UNWIND_INFO the exception table reaches, with its chain: each
// once (functions share them), those that touch joined into one range.
void add_unwind(Builder &b) {
    const Facts &f = b.f;
    if (!f.exception_present || f.fh.Machine.value != 0x8664) return;
    std::vector<std::pair<uint64_t, uint64_t>> spans;  // file offset, end
    for (uint64_t i = 0; i < f.exception_in_file; ++i) {
        uint64_t rva = runtime_function(f, i).UnwindData.value;
        for (unsigned depth = 0; depth <= kUnwindChainMax; ++depth) {
            UnwindInfo u = unwind_info(f, rva);
            if (!u.in_file) break;
            uint64_t at = u.version_flags.at, size = 4 + 2 * ((u.codes_in_file + 1) & ~uint64_t(1));
            if (u.chained && u.chain_in_file) size = u.chain.at + kRuntimeFunction64.size - at;
            else if (u.handler.size) size = u.handler.at + 4 - at;
            spans.push_back({at, at + size});
            if (!u.chained || !u.chain_in_file || u.chain.UnwindData.value == rva) break;
            rva = u.chain.UnwindData.value;
        }
    }
    std::sort(spans.begin(), spans.end());
    for (size_t k = 0; k < spans.size();) {
        uint64_t lo = spans[k].first, hi = spans[k].second;
        for (++k; k < spans.size() && spans[k].first <= hi; ++k) hi = std::max(hi, spans[k].second);
        b.add(Range::UnwindData, lo, hi - lo);
    }
}

void add_directories(Builder &b) {
    const Facts &f = b.f;
    add_imports(b, f.imports, false);
    add_imports(b, f.delay_imports, true);
    add_exports(b);
    if (f.relocations.present) b.add_rva(Range::Relocations, b.dir_rva(kDirBaseReloc), b.dir_size(kDirBaseReloc));
    if (f.resources.present) {
        b.add_rva(Range::Resources, b.dir_rva(kDirResource), b.dir_size(kDirResource));
        uint64_t lo = b.dir_rva(kDirResource), hi = lo + b.dir_size(kDirResource);
        for (const ResourceLeaf &l : f.resources.leaves) {
            ResourceDataEntry data = resource_data(f, l);
            uint64_t rva = data.OffsetToData.value;
            if (rva < lo || rva >= hi) b.add_rva(Range::ResourceData, rva, data.Size.value);
        }
    }
    if (!f.debug.empty()) {
        b.add_rva(Range::DebugDirectory, b.dir_rva(kDirDebug), kDebugDirectory32.size * f.debug.size());
        for (const DebugEntry &d : f.debug) b.add(Range::DebugData, d.d.PointerToRawData.value, d.d.SizeOfData.value);
    }
    if (f.tls.present) {
        const Table<TlsDirectory> &t = table_for(kTlsDirectory32, kTlsDirectory64, f.pe32plus);
        b.add(Range::TlsDirectory, f.tls.d.at, t.size);
        if (f.tls.callbacks_in_file)
            b.add(Range::TlsCallbacks, f.tls.callbacks_at,
                  (f.pe32plus ? 8 : 4) * (f.tls.callback_count + (f.tls.callbacks_terminated ? 1 : 0)));
    }
    struct Whole {
        unsigned dir;
        Range::Kind kind;
    };
    // The load configuration as far as its own Size and its section hold it,
    // and the tables it names.
    const LoadConfig &l = f.load_config;
    if (l.present) {
        b.add(Range::LoadConfig, l.d.at, l.held());
        if (l.seh_at) b.add(Range::LoadConfigTable, l.seh_at, 4 * l.seh_count);
        if (l.cf_at) b.add(Range::LoadConfigTable, l.cf_at, l.cf_stride * l.cf_count);
    }
    for (Whole x : {Whole{kDirException, Range::ExceptionTable},
                    Whole{kDirBoundImport, Range::BoundImports}, Whole{kDirComDescriptor, Range::ClrHeader}})
        if (is_directory_present(f, x.dir)) b.add_rva(x.kind, b.dir_rva(x.dir), b.dir_size(x.dir));
    add_unwind(b);
    // The IAT directory names the import address tables again: said only
    // where no import descriptor names them.
    if (is_directory_present(f, kDirIat) && f.imports.empty())
        b.add_rva(Range::IatDirectory, b.dir_rva(kDirIat), b.dir_size(kDirIat));
    if (is_directory_present(f, kDirSecurity)) b.add(Range::Certificates, b.dir_rva(kDirSecurity), b.dir_size(kDirSecurity));
    if (f.fh.PointerToSymbolTable.value) {
        b.add(Range::CoffSymbols, f.fh.PointerToSymbolTable.value, 18 * f.fh.NumberOfSymbols.value);
        if (f.string_table_in_file) b.add(Range::CoffStrings, f.string_table_at, f.string_table_size);
    }
}

// Sorts one level, joins runs of the same kind (what lies between two of
// them, up to 1 byte of alignment, goes with them), marks overlaps, and
// fills what is left between `from` and `to` with `hole`.
std::vector<Range> level(std::vector<Range> list, uint64_t from, uint64_t to, Range::Kind hole, int depth, int section,
                         uint64_t hole_split = UINT64_MAX, Range::Kind past = Range::Gap) {
    std::stable_sort(list.begin(), list.end(), [](const Range &a, const Range &b) { return a.at < b.at; });
    std::vector<Range> joined;
    for (const Range &r : list) {
        if (!joined.empty()) {
            Range &p = joined.back();
            uint64_t end = p.at + p.size;
            if (p.kind == r.kind && r.at >= end && r.at - end <= 1 && r.kind != Range::SectionData) {
                p.size = r.at + r.size - p.at;
                p.count += r.count;
                continue;
            }
        }
        joined.push_back(r);
    }
    std::vector<Range> out;
    uint64_t reach = from;
    auto fill = [&](uint64_t lo, uint64_t hi) {
        // A hole, split where a section's VirtualSize ends.
        uint64_t cut = std::min(std::max(hole_split, lo), hi);
        for (int part = 0; part < 2; ++part) {
            uint64_t a = part ? cut : lo, z = part ? hi : cut;
            if (a >= z) continue;
            Range g;
            g.at = a;
            g.size = z - a;
            g.kind = part ? past : hole;
            g.depth = depth;
            g.section = section;
            out.push_back(g);
        }
    };
    for (Range r : joined) {
        if (r.at > reach) fill(reach, r.at);
        if (r.at < reach) r.overlaps = true;
        out.push_back(r);
        reach = std::max(reach, r.at + r.size);
    }
    if (reach < to) fill(reach, to);
    return out;
}

}  // namespace

ByteMap byte_map(const Facts &f) {
    ByteMap map;
    map.file_size = f.file.size;
    Builder b(f);
    uint64_t lfanew = f.dos.e_lfanew.value;
    b.add(Range::DosHeader, 0, kDosHeader32.size);
    if (f.rich.present) {
        b.add(Range::DosStub, kDosHeader32.size, f.rich.at > kDosHeader32.size ? f.rich.at - kDosHeader32.size : 0);
        b.add(Range::RichHeader, f.rich.at, f.rich.end - f.rich.at);
        if (lfanew > f.rich.end) b.add(Range::DosStub, f.rich.end, lfanew - f.rich.end);
    } else if (lfanew > kDosHeader32.size) {
        b.add(Range::DosStub, kDosHeader32.size, lfanew - kDosHeader32.size);
    }
    b.add(Range::NtSignature, lfanew, 4);
    b.add(Range::FileHeader, f.fh.at, kFileHeader32.size);
    b.add(Range::OptionalHeader, f.opt.at, f.optional_table().size);
    b.add(Range::DataDirectories, f.directories_at, kDataDirectory32.size * f.directory_count);
    b.add(Range::SectionTable, f.section_table_at, kSectionHeader32.size * f.sections.size());
    add_directories(b);
    for (size_t i = 0; i < f.sections.size(); ++i) {
        const Section &s = f.sections[i];
        uint64_t raw = s.raw_size;
        if (!raw || s.raw_at >= f.file.size) continue;
        Range r;
        r.at = s.raw_at;
        r.size = std::min(raw, f.file.size - s.raw_at);
        r.kind = Range::SectionData;
        r.section = int(i);
        b.top.push_back(r);
    }
    // Below SizeOfHeaders (or the first section's data) the rest of the
    // headers is padding; past the last section's data, an overlay.
    uint64_t headers_end = std::min<uint64_t>(std::max(f.opt.SizeOfHeaders.value, lfanew), f.file.size);
    std::vector<Range> outer = level(b.top, 0, f.file.size, Range::HeaderPadding, 0, -1);
    for (Range &r : outer) {
        if (r.kind == Range::HeaderPadding && r.at >= headers_end) r.kind = r.at >= f.raw_end ? Range::Overlay : Range::Gap;
        if (r.kind == Range::HeaderPadding && r.at < headers_end && r.at + r.size > headers_end) {
            // A hole across the end of the headers: padding, then a gap or overlay.
            Range rest = r;
            rest.at = headers_end;
            rest.size = r.at + r.size - headers_end;
            rest.kind = rest.at >= f.raw_end ? Range::Overlay : Range::Gap;
            r.size = headers_end - r.at;
            map.ranges.push_back(r);
            map.ranges.push_back(rest);
            continue;
        }
        map.ranges.push_back(r);
        if (r.kind != Range::SectionData) continue;
        const Section &s = f.sections[size_t(r.section)];
        uint64_t vsize = s.virtual_size;
        uint64_t split = vsize && vsize < r.size ? r.at + vsize : UINT64_MAX;
        std::vector<Range> in = level(b.inner[size_t(r.section)], r.at, r.at + r.size, Range::SectionContent, 1, r.section,
                                      split, Range::PastVirtualSize);
        map.ranges.insert(map.ranges.end(), in.begin(), in.end());
    }
    // Named bytes: the union of the outer ranges.
    uint64_t reach = 0;
    for (const Range &r : outer) {
        uint64_t lo = std::max(r.at, reach), hi = r.at + r.size;
        if (hi > lo) map.named += hi - lo;
        reach = std::max(reach, hi);
    }
    map.cut = b.cut;
    return map;
}

}  // namespace pe
