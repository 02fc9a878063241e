/*
 * Turns the facts of a PE image into one SVG text: the file's layout on the left, the loaded image
 * on the right, and lines from the data directory entries to their tables. The byte map is first
 * gathered into parts with rows, then zero fill and foot lines are added, then each part gets its
 * place, and drawing comes last. That order matters because a part's height depends on its rows
 * and feet. Drawing goes through Picture, which also records the boxes, and the pointers are
 * matched against that record once all the columns are drawn.
 */
#include "picture.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "pe_map.h"
#include "wording.h"

namespace walk {

namespace {

using pe::Facts;
using pe::Range;

// The samples' pictures' measures, widened on the right for the pointers'
// lanes and labels. Boxes are not to scale: each gives its offset or RVA
// and its size instead.
const int kRow = 24, kGap = 14, kTop = 130;
const int kFileX = 340, kBoxW = 520, kMemoryX = kFileX + kBoxW + 130;
// Lanes start at x 1600 and labels at 1760, which makes the picture 2520 wide. The 16 is the
// number of lanes, one per data directory, as the lane is picked by the directory's index.
const int kLaneX = kMemoryX + kBoxW + 90, kLaneStep = 9, kLabelX = kLaneX + 16 * kLaneStep + 16;
const int kWidth = kLabelX + 760;
const char kFont[] = "AR PL UKai TW, DejaVu Sans";
const char kMono[] = "DejaVu Sans Mono";
// Names shown in a label: their first bytes.
const uint64_t kLabelName = 24;

// One shade per data directory, told apart in the legend too.
const char *const kPointerColours[pe::kDirCount] = {
    "#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#8c564b", "#e377c2", "#17becf",
    "#bcbd22", "#7f7f7f", "#393b79", "#637939", "#8c6d31", "#843c39", "#7b4173", "#3182bd"};
// Sections take these by index modulo a literal 6 in two places, so section 6 has the colour of
// section 0, and a colour added here needs both places changed.
const char *const kSectionColours[] = {"#fde2c8", "#dff0d8", "#fff3c4", "#f4dff0", "#e4e0f4", "#d8eef0"};

// XML text: the five special characters as entities, control bytes
// (which XML 1.0 does not allow) as U+FFFD.
std::string xml(const std::string &s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default:
            // Without the cast, the bytes of UTF-8 text would be negative where char is signed and
            // would all be taken for control bytes. Line ends are replaced too; a tab stays.
            if (static_cast<unsigned char>(c) < 0x20 && c != '\t') out += "\xEF\xBF\xBD";
            else out += c;
        }
    }
    return out;
}

// Callers cast their ints to uint64_t for this, so a negative coordinate would come out as a
// number near 2^64; coordinates have to stay at zero or above.
std::string num(uint64_t v) { return std::to_string(v); }

// What a range of a section is shaded with, by the family of its table.
struct Shade {
    const char *fill;
    const char *what;
};
// The order is fixed by its users: shade_of returns indexes into this table, used_shades has one
// bit per index, and zero fill is marked as index 1 by hand.
const Shade kShades[] = {
    {"#ffffff", "區段本身的內容"}, {"url(#hatch)", "補齊（超出 VirtualSize）或補 0"},
    {"#cfe2f3", "匯入的表格"},     {"#d9ead3", "匯出的表格"},
    {"#e4dcf4", "基底重定位"},     {"#fce5cd", "資源"},
    {"#f4cccc", "偵錯"},           {"#fff2cc", "TLS、載入組態、例外處理、CLR"},
    {"#eeeeee", "其他"},
};

// Kinds not named here fall to index 8, the last entry of kShades, so a new kind is drawn as "其他"
// until it is given a case.
unsigned shade_of(Range::Kind k) {
    switch (k) {
    case Range::SectionContent: return 0;
    case Range::PastVirtualSize: return 1;
    case Range::ImportDescriptors: case Range::ImportNameTable: case Range::ImportAddressTable:
    case Range::ImportByName: case Range::DllName: case Range::DelayDescriptors: case Range::IatDirectory:
    case Range::BoundImports: return 2;
    case Range::ExportDirectory: case Range::ExportFunctions: case Range::ExportNamePointers:
    case Range::ExportOrdinals: case Range::ExportName: case Range::Forwarder: return 3;
    case Range::Relocations: return 4;
    case Range::Resources: case Range::ResourceData: return 5;
    case Range::DebugDirectory: case Range::DebugData: return 6;
    case Range::TlsDirectory: case Range::TlsCallbacks: case Range::LoadConfig: case Range::ExceptionTable:
    case Range::ClrHeader: return 7;
    default: return 8;
    }
}

// Depends on the order of the enumerators: every kind up to HeaderPadding counts as a header, so
// one inserted before it would have its ranges drawn in the headers' part.
bool header_kind(Range::Kind k) { return k <= Range::HeaderPadding; }

// A rectangle as drawn, kept so that pointers can look for their two ends after the columns are
// finished. Its index in Picture::boxes is also the number in its SVG id.
struct Box {
    bool memory;
    // An RVA when memory is true, else a file offset; compare two boxes by it only within one
    // column.
    uint64_t where, size;
    int x, y, w, h;
    int depth;      // 0 a part of the file or image, 1 a row in it, 2 a directory entry
    int directory;  // the data directory entry it shows, or -1
};

// A row of a part: a range of the byte map or a directory entry, with where
// it lies in the file and in memory.
struct Row {
    std::string label;
    const char *fill;
    uint64_t offset, rva, size;
    // A row may be in one column alone: padding past VirtualSize is in the file, zero fill is in
    // memory.
    bool in_file, in_memory;
    int depth, directory;
};

// A block of the picture, drawn in the file column, the memory column or both. One list of rows
// serves both columns, and each column passes over the rows that are not in it.
struct Part {
    std::string title;
    const char *fill;
    bool hatched_memory = false;
    bool in_file = false, in_memory = false;
    uint64_t offset = 0, file_size = 0, rva = 0, memory_size = 0;
    std::vector<Row> rows;
    // Ranges of the section that were not drawn; the count ends up in the part's file foot.
    uint64_t rows_cut = 0;
    std::string file_foot, memory_foot;
    // Index into the facts' sections; the headers and the parts that belong to no section keep -1.
    int section = -1;
    int file_y = 0, memory_y = 0;
    // One line for the title, one per row, and 26 for a foot or 8 without: three rows and a foot
    // give 24 * 4 + 26 = 122. Rows of both columns are counted, so the part is equally high in
    // each and a column that passes over a row has spare room at its bottom. Not to be used for
    // placing until rows and feet are final.
    int height() const { return kRow * int(rows.size() + 1) + (file_foot.empty() && memory_foot.empty() ? 8 : 26); }
};

// Collects the SVG in drawing order, which is also the stacking order: what is added later lies on
// top. It holds the facts by reference, so they must outlive it.
struct Picture {
    const Facts &f;
    std::string svg;
    std::vector<Box> boxes;
    // Bit k stands for kShades[k]; the legend shows the shades whose bit is set.
    unsigned used_shades = 0;

    void add(const std::string &s) {
        svg += s;
        svg += '\n';
    }
    // Escapes content itself, so callers hand over plain text; escaping it beforehand would show
    // the entities. The family, weight, fill and class go into the attributes as they are.
    void text(int x, int y, const std::string &content, int size, const char *anchor = "start",
              const char *family = kFont, const char *weight = "normal", const char *fill = "#000",
              const char *cls = nullptr) {
        add("<text x=\"" + num(uint64_t(x)) + "\" y=\"" + num(uint64_t(y)) + "\" font-family=\"" + family
            + "\" font-size=\"" + num(uint64_t(size)) + "\" text-anchor=\"" + anchor + "\" font-weight=\"" + weight
            + "\" fill=\"" + fill + "\"" + (cls ? std::string(" class=\"") + cls + "\"" : "") + ">" + xml(content)
            + "</text>");
    }
    // One box, its data attributes (what the tests read back) and its
    // offset or RVA beside its column; returns its index.
    int box(bool memory, uint64_t where, uint64_t size, int x, int y, int w, int h, const char *fill,
            const std::string &label, int depth, int directory, const std::string &kind) {
        // Taken before the push, so the id equals the box's index; the pointers' data-from and
        // data-to name boxes by it.
        int id = int(boxes.size());
        boxes.push_back(Box{memory, where, size, x, y, w, h, depth, directory});
        add("<g class=\"box " + std::string(memory ? "memory" : "file") + "\" id=\"b" + num(uint64_t(id))
            + "\" data-kind=\"" + xml(kind) + "\" data-" + (memory ? "rva" : "offset") + "=\"" + hex4(where)
            + "\" data-size=\"" + hex(size) + "\" data-depth=\"" + num(uint64_t(depth)) + "\""
            + (directory >= 0 ? " data-directory=\"" + num(uint64_t(directory)) + "\"" : std::string()) + ">");
        add("<rect x=\"" + num(uint64_t(x)) + "\" y=\"" + num(uint64_t(y)) + "\" width=\"" + num(uint64_t(w))
            + "\" height=\"" + num(uint64_t(h)) + "\" fill=\"" + fill + "\" stroke=\"#445\" stroke-width=\"1\"/>");
        int size_text = depth ? 12 : 14;
        text(x + 8, y + 16, label, size_text, "start", kFont, "normal", "#000", "label");
        text(x + w - 8, y + 16, "大小 " + hex(size), 12, "end", kMono, "normal", "#333", "size");
        const char *weight = depth ? "normal" : "bold";
        const char *colour = depth ? "#555" : "#000";
        // The number is placed from the column's edge and not from the box's x, so that those of
        // indented rows line up with the others.
        if (memory)
            text(kMemoryX + kBoxW + 8, y + 16, hex4(where), 13, "start", kMono, weight, colour, "where");
        else
            text(kFileX - 8, y + 16, hex4(where), 13, "end", kMono, weight, colour, "where");
        add("</g>");
        return id;
    }
};

// The "…" goes by the length of the name itself, not of the escaped text: 24 bytes get none, 25
// do.
std::string cut_name(const pe::Bytes &b, const pe::Text &t) {
    if (!t.in_file) return "？";
    std::string s = escaped(b.str(t, kLabelName));
    return t.length > kLabelName ? s + "…" : s;
}

// A long table's first entries and its count, for the pointer's label.
std::string entries(const Facts &f, unsigned i) {
    // With five DLLs the text is the count, "：", three names joined by "、", then "……"; with three
    // or fewer the mark is left out.
    auto dlls = [&](const std::vector<pe::ImportDll> &list) {
        std::string s = num(list.size()) + " 個 DLL";
        for (size_t k = 0; k < list.size() && k < 3; ++k) s += (k ? "、" : "：") + cut_name(f.file, list[k].dll);
        return list.size() > 3 ? s + "……" : s;
    };
    switch (i) {
    case pe::kDirExport: {
        // An empty text means there is nothing to add; the callers then leave out the "：" before
        // it as well.
        if (!f.exports.present) return "";
        // Both counts are the directory's own fields, but the names listed and the "……" go by
        // names_read, so the index never passes the names that were read.
        std::string s = num(f.exports.d.NumberOfFunctions.value) + " 個位址、" + num(f.exports.d.NumberOfNames.value) + " 個名稱";
        for (uint64_t k = 0; k < f.exports.names_read && k < 3; ++k)
            s += (k ? "、" : "：") + cut_name(f.file, pe::export_name(f, k));
        return f.exports.names_read > 3 ? s + "……" : s;
    }
    case pe::kDirImport: return dlls(f.imports);
    case pe::kDirDelayImport: return dlls(f.delay_imports);
    case pe::kDirResource: return f.resources.present ? num(f.resources.leaves.size()) + " 個資源（葉節點）" : "";
    case pe::kDirException: return f.exception_present ? num(f.exception_entries) + " 項" : "";
    case pe::kDirSecurity: return num(f.certificates.size()) + " 個 WIN_CERTIFICATE";
    case pe::kDirBaseReloc: {
        const std::vector<pe::RelocBlock> &b = f.relocations.blocks;
        std::string s = num(b.size()) + " 組";
        for (size_t k = 0; k < b.size() && k < 3; ++k) s += (k ? "、" : "：分頁 ") + hex(b[k].h.VirtualAddress.value);
        return b.size() > 3 ? s + "……" : s;
    }
    case pe::kDirDebug: return num(f.debug.size()) + " 項";
    case pe::kDirTls: return f.tls.present ? num(f.tls.callback_count) + " 個回呼" : "";
    case pe::kDirBoundImport: return num(f.bound_imports.size()) + " 個";
    default: return "";
    }
}

}  // namespace

// Parts are referred to by index all through, since the vector moves its elements as it grows. The
// name is used for the title alone; everything else comes from the facts.
std::string picture_svg(const Facts &f, const std::string &name) {
    Picture p{f, {}, {}, 0};
    pe::ByteMap map = pe::byte_map(f);
    uint64_t headers = f.opt.SizeOfHeaders.value;
    // The file column cannot show more than the file has, while memory keeps the stated size:
    // SizeOfHeaders 0x400 in a file of 0x300 bytes gives a box of 0x300 on the left and 0x400 on
    // the right.
    uint64_t headers_end = std::min<uint64_t>(headers, f.file.size);
    // One budget shared by the header ranges and the ranges inside sections. Parts and data
    // directory rows do not draw on it.
    unsigned ranges_left = kPictureRanges;
    uint64_t ranges_cut = 0, sections_cut = 0, section_rows_cut = 0;
    // Gaps, certificates, COFF tables and overlay: a few in any real file.
    const unsigned kOtherParts = 24;
    unsigned other_parts = 0;

    // The parts of the file, in file order; the headers' ranges (and any
    // table in them) as rows of one part, each present data directory entry
    // a row after the directory's.
    std::vector<Part> parts;
    // The headers have to be the first part: rows are added through parts[0], and the drawing
    // tells the "headers" kind by that place. Offset and RVA both stay 0.
    Part head;
    head.title = "標頭（SizeOfHeaders）";
    head.fill = "#dbe8f6";
    head.in_file = headers_end > 0;
    head.in_memory = true;
    head.file_size = headers_end;
    head.memory_size = headers;
    parts.push_back(head);
    // From a section's index to its part's index, -1 while it has none.
    std::vector<int> section_part(f.sections.size(), -1);
    for (const Range &r : map.ranges) {
        // A table lying inside the headers becomes a row there instead of a part of its own.
        // Section data is excepted, so a section whose raw data starts within the headers still
        // gets its part.
        bool in_headers = r.depth == 0 && r.at < headers_end && r.kind != Range::SectionData;
        if (in_headers || header_kind(r.kind)) {
            if (!ranges_left) {
                ++ranges_cut;
                continue;
            }
            --ranges_left;
            // The headers are loaded at RVA 0, so offset and RVA are the same number. A range
            // starting at or past SizeOfHeaders is shown in the file column alone.
            Row row{range_name(f, r), kShades[shade_of(r.kind)].fill, r.at, r.at, r.size, true, r.at < headers, 1, -1};
            if (r.kind == Range::HeaderPadding) row.fill = "url(#hatch)";
            parts[0].rows.push_back(row);
            if (r.kind != Range::DataDirectories) continue;
            // Both bounds are needed: directory_count says how many entries the image has, and the
            // size of the array keeps the index inside it.
            for (unsigned i = 0; i < f.directory_count && i < f.directories.size(); ++i) {
                if (!pe::is_directory_present(f, i)) continue;
                const pe::DataDirectory &d = f.directories[i];
                // The row's place is that of the entry itself, 8 bytes for an RVA and a size of 4
                // each; the table it points to shows up in the label and later as the end of a
                // line.
                parts[0].rows.push_back(Row{directory_label(i) + " = " + hex(d.VirtualAddress.value), "#ffffff",
                                            d.VirtualAddress.at, d.VirtualAddress.at, 8, true,
                                            d.VirtualAddress.at < headers, 2, int(i)});
            }
            continue;
        }
        if (r.depth == 1) {
            // Needs the byte map to give a section's data before the ranges within it: until that
            // part exists the lookup gives -1 and the range is passed over.
            int k = r.section >= 0 && size_t(r.section) < section_part.size() ? section_part[size_t(r.section)] : -1;
            if (k < 0) continue;  // a section left out
            if (!ranges_left || parts[size_t(k)].rows.size() >= kPictureSectionRanges) {
                // Counted against the limit that was hit: the whole picture's when the budget is
                // used up, else the one per section.
                ++(ranges_left ? section_rows_cut : ranges_cut);
                ++parts[size_t(k)].rows_cut;
                continue;
            }
            --ranges_left;
            const pe::Section &s = f.sections[size_t(r.section)];
            // Distance into the raw data, which carries over to memory: with raw data at 0x400 and
            // VirtualAddress 0x1000, a range at 0x450 is 0x50 in and has RVA 0x1050.
            uint64_t into = r.at - s.raw_at;
            // Judged by where the range starts: one that begins inside the section's extent is
            // shown in memory with its full size, even if it runs past the end.
            bool mapped = r.kind != Range::PastVirtualSize && into < pe::extent(s);
            parts[size_t(k)].rows.push_back(Row{range_name(f, r), kShades[shade_of(r.kind)].fill, r.at,
                                                s.virtual_address + into, r.size, true, mapped, 1, -1});
            p.used_shades |= 1u << shade_of(r.kind);
            continue;
        }
        if (r.kind == Range::SectionData && size_t(r.section) >= kPictureSections) {
            ++sections_cut;
            continue;
        }
        if (r.kind != Range::SectionData && other_parts >= kOtherParts) {
            ++ranges_cut;
            continue;
        }
        Part part;
        part.in_file = true;
        part.offset = r.at;
        part.file_size = r.size;
        if (r.kind == Range::SectionData) {
            const pe::Section &s = f.sections[size_t(r.section)];
            part.section = r.section;
            part.title = range_name(f, r);
            part.fill = kSectionColours[size_t(r.section) % 6];
            part.in_memory = true;
            part.rva = s.virtual_address;
            part.memory_size = pe::extent(s);
            // The padding note needs a VirtualSize that is not 0 and is below SizeOfRawData:
            // 0x1234 against 0x1400 gets it, 0 against 0x1400 does not.
            part.file_foot = "SizeOfRawData " + hex(s.raw_size) + "：到 " + hex4(s.raw_at + s.raw_size)
                + (s.virtual_size && s.virtual_size < s.raw_size ? "，超過 VirtualSize 的是補齊" : "");
            // Set before the push, when the size of parts is still the index this part is about to
            // get.
            section_part[size_t(r.section)] = int(parts.size());
        } else {
            // Such a part leaves in_memory false, so it gets neither a box on the right nor a
            // band.
            ++other_parts;
            part.title = range_name(f, r);
            part.file_foot = "只在檔案裡：載入時不對應到記憶體";
            part.fill = r.kind == Range::Certificates ? "#f9d5e5" : "#eeeeee";
        }
        parts.push_back(part);
    }
    // The sections with no raw data: in memory only.
    for (size_t i = 0; i < f.sections.size(); ++i) {
        if (section_part[i] >= 0) continue;
        if (i >= kPictureSections) {
            ++sections_cut;
            continue;
        }
        const pe::Section &s = f.sections[i];
        Part part;
        part.section = int(i);
        part.title = "區段「" + section_name(f, s) + "」：只在記憶體裡（不在檔案裡）";
        part.fill = kSectionColours[i % 6];
        // The whole memory box is hatched, as none of it comes from the file; no separate zero
        // fill row is added for it below.
        part.hatched_memory = true;
        part.in_memory = true;
        part.rva = s.virtual_address;
        part.memory_size = pe::extent(s);
        section_part[i] = int(parts.size());
        parts.push_back(part);
    }
    // In memory: what the loader fills with zeros after the raw data.
    for (Part &part : parts) {
        // Runs after all ranges are dealt out, when rows_cut has its final value, and before any
        // place is given, since the rows and feet added here change the heights.
        if (part.section < 0) continue;
        const pe::Section &s = f.sections[size_t(part.section)];
        if (part.rows_cut) part.file_foot = "其餘 " + num(part.rows_cut) + " 段沒有畫出；" + part.file_foot;
        // How much of the memory comes from the file. Raw data beyond the extent does not count,
        // which also keeps the subtraction below from wrapping.
        uint64_t raw = part.in_file ? std::min(s.raw_size, part.memory_size) : 0;
        // With SizeOfRawData 0x200 and an extent of 0x1000, the row starts 0x200 into the section
        // and is 0xE00 long. Its offset of 0 is a filler, as the row is not in the file.
        if (part.memory_size > raw && part.in_file)
            part.rows.push_back(Row{"補 0：SizeOfRawData 之後到 VirtualSize，不在檔案裡", "url(#hatch)", 0,
                                    s.virtual_address + raw, part.memory_size - raw, false, true, 1, -1});
        // Marked for memory-only sections too: they have no such row, but their box is hatched and
        // the legend has to explain it.
        if (part.memory_size > raw) p.used_shades |= 1u << 1;
        part.memory_foot = "VirtualSize " + hex(s.virtual_size) + "：到 " + hex4(s.virtual_address + part.memory_size)
            + "；其後補 0 到下一頁";
    }

    // Places: the file in file order, memory in RVA order.
    int file_y = kTop, memory_y = kTop;
    for (Part &part : parts) {
        if (!part.in_file) continue;
        part.file_y = file_y;
        file_y += part.height() + kGap;
    }
    std::vector<size_t> by_rva;
    for (size_t k = 0; k < parts.size(); ++k)
        if (parts[k].in_memory) by_rva.push_back(k);
    // The headers have RVA 0 and come first in parts, so a stable sort keeps them on top even if a
    // section also claims RVA 0. Other ties stay in the order of parts.
    std::stable_sort(by_rva.begin(), by_rva.end(), [&](size_t a, size_t b) { return parts[a].rva < parts[b].rva; });
    // UINT64_MAX has to be ruled out by itself: it would pass the second test and draw a gap of
    // nearly 2^64 bytes.
    bool gap = f.first_va != UINT64_MAX && f.first_va > headers;
    int gap_y = 0;
    for (size_t k : by_rva) {
        // The gap goes above the first section in RVA order, once; clearing the flag stops a
        // second one.
        if (gap && parts[k].section >= 0) {
            gap_y = memory_y;
            memory_y += 2 * kRow + kGap;
            gap = false;
        }
        parts[k].memory_y = memory_y;
        memory_y += parts[k].height() + kGap;
    }
    // The columns may end at different heights, so the legend goes below the longer one.
    int legend_y = std::max(file_y, memory_y) + 40;

    // The height is known once the legend is drawn: a mark, replaced then.
    const std::string kHeightMark = "@HEIGHT@";
    p.add("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    // The mark stands twice in this element, as height and in the viewBox. data-sections is the
    // number of sections in the facts, whether or not all are drawn.
    p.add("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(uint64_t(kWidth)) + "\" height=\"" + kHeightMark
          + "\" viewBox=\"0 0 " + num(uint64_t(kWidth)) + " " + kHeightMark + "\" data-sections=\""
          + num(f.sections.size()) + "\">");
    // The fills written as url(#hatch) refer to this pattern by its id.
    p.add("<defs><pattern id=\"hatch\" width=\"8\" height=\"8\" patternUnits=\"userSpaceOnUse\" "
          "patternTransform=\"rotate(45)\"><rect width=\"8\" height=\"8\" fill=\"#f7f7f7\"/>"
          "<line x1=\"0\" y1=\"0\" x2=\"0\" y2=\"8\" stroke=\"#d4d4d4\" stroke-width=\"2\"/></pattern>");
    // One arrowhead per directory, because a marker has its own fill and does not take the colour
    // of the line that uses it.
    for (unsigned i = 0; i < pe::kDirCount; ++i)
        p.add("<marker id=\"arrow" + num(i) + "\" viewBox=\"0 0 8 8\" refX=\"8\" refY=\"4\" markerWidth=\"7\" "
              "markerHeight=\"7\" orient=\"auto\"><path d=\"M0,0 L8,4 L0,8 z\" fill=\"" + kPointerColours[i] + "\"/></marker>");
    p.add("</defs>");
    p.add("<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>");
    p.text(kWidth / 2, 36, terminal_safe(name) + " 的配置：檔案（左）與載入後的記憶體（右）", 24, "middle", kFont, "bold");
    p.text(kWidth / 2, 62, std::string(f.pe32plus ? "PE32+" : "PE32") + "　ImageBase " + hex(f.opt.ImageBase.value)
               + "　SizeOfHeaders " + hex(headers) + "　FileAlignment " + hex(f.opt.FileAlignment.value)
               + "　SectionAlignment " + hex(f.opt.SectionAlignment.value) + "　SizeOfImage " + hex(f.opt.SizeOfImage.value)
               + "　NumberOfSections " + num(f.sections.size()) + "　檔案大小 " + hex(f.file.size),
           14, "middle", kMono);
    std::string left_out;
    if (sections_cut) left_out += "區段只畫出前 " + num(kPictureSections) + " 個，其餘 " + num(sections_cut) + " 個沒有畫出";
    if (ranges_cut)
        left_out += std::string(left_out.empty() ? "" : "；") + "位元組地圖只畫出前 " + num(kPictureRanges) + " 段，其餘 "
            + num(ranges_cut) + " 段沒有畫出";
    if (section_rows_cut)
        left_out += std::string(left_out.empty() ? "" : "；") + "一個區段裡最多畫出 " + num(kPictureSectionRanges)
            + " 段，其餘 " + num(section_rows_cut) + " 段沒有畫出";
    if (!left_out.empty())
        p.text(kWidth / 2, 86, "沒有畫出的部分：" + left_out + "（pe_walk --map 與 --all 列出全部）", 15, "middle", kFont,
               "bold", "#b03a2e", "left-out");
    p.text(kFileX + kBoxW / 2, kTop - 14, "檔案（左邊是檔案偏移）", 18, "middle", kFont, "bold");
    p.text(kMemoryX + kBoxW / 2, kTop - 14, "記憶體（右邊是 RVA）", 18, "middle", kFont, "bold");

    // The bands joining a part of the file to its place in memory, under the boxes.
    for (const Part &part : parts) {
        if (!part.in_file || !part.in_memory) continue;
        int h = part.height();
        // The corners go from the file box's upper right to the memory box's upper left, down its
        // side and back, so a part that moved up or down gives a slanted band.
        p.add("<polygon points=\"" + num(uint64_t(kFileX + kBoxW)) + "," + num(uint64_t(part.file_y)) + " "
              + num(uint64_t(kMemoryX)) + "," + num(uint64_t(part.memory_y)) + " " + num(uint64_t(kMemoryX)) + ","
              + num(uint64_t(part.memory_y + h)) + " " + num(uint64_t(kFileX + kBoxW)) + "," + num(uint64_t(part.file_y + h))
              + "\" fill=\"" + part.fill + "\" fill-opacity=\"0.55\" stroke=\"#889\" stroke-dasharray=\"4 3\"/>");
    }
    // 0 means no gap was placed; a real one lies at kTop or below. Its box is recorded like the
    // rest, so a directory whose RVA falls between the headers and the first section has something
    // to point at.
    if (gap_y) {
        p.box(true, headers, f.first_va - headers, kMemoryX, gap_y, kBoxW, 2 * kRow, "url(#hatch)",
              "SizeOfHeaders 到第一個區段：不在檔案裡", 0, -1, "gap");
    }
    // For each directory, the box its line starts from; -1 if its row was not drawn in the column
    // that counts.
    std::vector<int> directory_box(pe::kDirCount, -1);
    for (const Part &part : parts) {
        for (int column = 0; column < 2; ++column) {
            bool memory = column == 1;
            if (memory ? !part.in_memory : !part.in_file) continue;
            int x = memory ? kMemoryX : kFileX, y = memory ? part.memory_y : part.file_y;
            std::string title = part.title;
            // The part's title describes the range in the file, so on the right a section with raw
            // data goes by its name. A memory-only section already has a title made for this side.
            if (memory && part.section >= 0 && part.in_file)
                title = "區段「" + section_name(f, f.sections[size_t(part.section)]) + "」";
            p.box(memory, memory ? part.rva : part.offset, memory ? part.memory_size : part.file_size, x, y, kBoxW,
                  part.height(), memory && part.hatched_memory ? "url(#hatch)" : part.fill, title, 0, -1,
                  &part == &parts[0] ? "headers" : part.section >= 0 ? "section" : "part");
            // Leaves the first line of the part to its title.
            int row_y = y + kRow + 4;
            for (const Row &row : part.rows) {
                if (memory ? !row.in_memory : !row.in_file) continue;
                // Depth 1 is indented by 10 and depth 2 by 24, and the width shrinks by as much,
                // so the right edges stay aligned.
                int indent = 10 + 14 * (row.depth - 1);
                int id = p.box(memory, memory ? row.rva : row.offset, row.size, x + indent, row_y, kBoxW - indent - 10,
                               kRow - 2, row.fill, row.label, row.depth, row.directory, row.directory >= 0 ? "directory" : "range");
                // An entry may be drawn in both columns, but its line starts in one: the file for
                // the certificate table, memory for the others.
                if (row.directory >= 0 && memory == (row.directory != pe::kDirSecurity)) directory_box[size_t(row.directory)] = id;
                row_y += kRow;
            }
            const std::string &foot = memory ? part.memory_foot : part.file_foot;
            if (!foot.empty()) p.text(x + 18, y + part.height() - 10, foot, 13, "start", kFont, "normal", "#444");
        }
    }
    uint64_t file_end = f.file.size;
    // file_y already includes the gap after the last part; taking kGap off gives that part's lower
    // edge, and the 4 centres the number on it.
    p.text(kFileX - 8, file_y - kGap + 4, hex4(file_end), 13, "end", kMono);
    p.text(kFileX, file_y + 8, "檔案結尾（檔案大小 " + hex(file_end) + "）", 14);
    p.text(kMemoryX + kBoxW + 8, memory_y - kGap + 4, hex4(f.opt.SizeOfImage.value), 13, "start", kMono);
    p.text(kMemoryX, memory_y + 8, "映像結尾（SizeOfImage " + hex(f.opt.SizeOfImage.value) + "）", 14);

    // The pointers: from each present data directory entry to the box of
    // its table (the largest that starts there, else the smallest that
    // holds it), in the column of its value: RVAs in memory, the
    // certificate table's file offset in the file.
    struct Line {
        // Both ends are indexes into the picture's boxes, and lines are made only when both are
        // known.
        unsigned dir;
        int from, to;
    };
    std::vector<Line> lines;
    std::vector<std::string> legend;
    for (unsigned i = 0; i < f.directory_count && i < f.directories.size(); ++i) {
        if (!pe::is_directory_present(f, i)) continue;
        const pe::DataDirectory &d = f.directories[i];
        uint64_t target = d.VirtualAddress.value;
        bool memory = i != pe::kDirSecurity;
        int to = -1;
        for (size_t k = 0; k < p.boxes.size(); ++k) {
            const Box &b = p.boxes[k];
            // Entry rows are skipped, so that no line ends on another entry. Testing target <
            // b.where first keeps the subtraction from wrapping, and a box of size 0 counts as 1
            // so that it can be hit at its own start.
            if (b.memory != memory || b.directory >= 0 || target < b.where || target - b.where >= std::max<uint64_t>(b.size, 1))
                continue;
            if (to < 0) {
                to = int(k);
                continue;
            }
            const Box &c = p.boxes[size_t(to)];
            // A whole section starting at the target does not count as starting there, since depth
            // must be above 0; otherwise its size would beat the table inside it.
            bool starts = b.where == target && b.depth > 0, c_starts = c.where == target && c.depth > 0;
            // For target 0x2000, take a section box there of 0x1000 and rows there of 0x28 and
            // 0x200. The section is taken first, the 0x28 row replaces it because it starts there,
            // and the 0x200 row wins as the larger. If no row starts there, the smallest box
            // around the target is kept; on equal sizes the earlier stays.
            if (starts != c_starts ? starts : starts ? b.size > c.size : b.size < c.size) to = int(k);
        }
        std::string where = memory ? claim(pe::map_rva(f, target), target) : hex(target) + "（檔案偏移）";
        std::string label = directory_label(i) + "（欄位在偏移 " + hex4(d.VirtualAddress.at) + "）→ " + where;
        std::string more = entries(f, i);
        if (!more.empty()) label += "：" + more;
        // With an end missing there is no line, but the legend still lists the entry and says so.
        if (directory_box[i] < 0 || to < 0) label += "（指到的地方沒有畫出）";
        else lines.push_back(Line{i, directory_box[i], to});
        // Colour and label are joined by a tab and split again at the first one when the legend is
        // drawn; the colour itself has none.
        legend.push_back(std::string(kPointerColours[i]) + "\t" + label);
    }
    // Going down the page by target lets each label be pushed below the one before it while the
    // labels keep the order of their arrows.
    std::stable_sort(lines.begin(), lines.end(), [&](const Line &a, const Line &b) {
        return p.boxes[size_t(a.to)].y < p.boxes[size_t(b.to)].y;
    });
    int last_label = 0, last_file_label = 0;
    for (size_t n = 0; n < lines.size(); ++n) {
        const Line &l = lines[n];
        const Box &from = p.boxes[size_t(l.from)], &to = p.boxes[size_t(l.to)];
        const pe::DataDirectory &d = f.directories[l.dir];
        const char *colour = kPointerColours[l.dir];
        // The arrow ends near the top of its box, at the title's height even in a tall one. The
        // last term is -2, 0 or 2 in turn, so neighbouring lines to the same box do not coincide:
        // in a row 22 high they end at 9, 11 and 13.
        int ys = from.y + from.h / 2, yt = to.y + std::min(to.h / 2, 11) + int(n % 3) * 2 - 2;
        int xs, xt, lane;
        if (from.memory) {
            xs = from.x + from.w;
            xt = to.x + to.w;
            // A lane of its own for each directory keeps the vertical stretches apart, whatever
            // the order of the lines.
            lane = kLaneX + kLaneStep * int(l.dir);
        } else {
            xs = from.x;
            xt = to.x;
            // Reached by the certificate table alone, as the other entries start in memory. The
            // lane lies between x 237 and 264, left of the offsets.
            lane = kFileX - 76 - kLaneStep * int(n % 4);
        }
        std::string label = directory_label(l.dir) + "（" + hex4(d.VirtualAddress.at) + "）→ "
            + (from.memory ? claim(pe::map_rva(f, d.VirtualAddress.value), d.VirtualAddress.value) : hex(d.VirtualAddress.value));
        p.add("<g class=\"pointer\" data-directory=\"" + num(l.dir) + "\" data-field=\"" + hex4(d.VirtualAddress.at)
              + "\" data-target=\"" + hex(d.VirtualAddress.value) + "\" data-column=\"" + (from.memory ? "memory" : "file")
              + "\" data-from=\"b" + num(uint64_t(l.from)) + "\" data-to=\"b" + num(uint64_t(l.to)) + "\">");
        // Sideways to the lane, along it to the target's height, then back to the box, where the
        // arrowhead sits.
        p.add("<path d=\"M" + num(uint64_t(xs)) + "," + num(uint64_t(ys)) + " H" + num(uint64_t(lane)) + " V"
              + num(uint64_t(yt)) + " H" + num(uint64_t(xt)) + "\" fill=\"none\" stroke=\"" + colour
              + "\" stroke-width=\"1.6\" marker-end=\"url(#arrow" + num(l.dir) + ")\"/>");
        std::string more = entries(f, l.dir);
        if (!more.empty()) label += "：" + more;
        if (from.memory) {
            // At least 16 below the label before: arrows at 209 and 213 would put the labels at
            // 213 and 217, so the second moves to 229. Starting from 0 leaves the first at its
            // arrow.
            int ly = std::max(yt + 4, last_label + 16);
            last_label = ly;
            p.text(kLabelX, ly, label, 13, "start", kFont, "normal", colour, "pointer-label");
        } else {
            int ly = std::max(yt + 4, last_file_label + 16);
            last_file_label = ly;
            // Space on the left is short and the text runs towards the edge, so just the entry and
            // its field are named; the legend has the whole label.
            p.text(lane - 6, ly, directory_label(l.dir) + "（" + hex4(d.VirtualAddress.at) + "）", 12, "end", kFont,
                   "normal", colour, "pointer-label");
        }
        p.add("</g>");
    }

    // The legend: each pointer's shade and its whole label, the shades of
    // the ranges, how to read the boxes.
    int y = legend_y;
    p.text(40, y, "指標（資料目錄的每一項指到它的表格；顏色對應下列各項）：", 15, "start", kFont, "bold");
    for (const std::string &entry : legend) {
        y += 22;
        std::string colour = entry.substr(0, entry.find('\t')), label = entry.substr(entry.find('\t') + 1);
        p.add("<line x1=\"40\" y1=\"" + num(uint64_t(y - 5)) + "\" x2=\"90\" y2=\"" + num(uint64_t(y - 5)) + "\" stroke=\""
              + colour + "\" stroke-width=\"3\"/>");
        p.text(100, y, label, 13, "start", kFont, "normal", "#000", "legend-pointer");
    }
    y += 34;
    p.text(40, y, "區段裡的方框依表格的種類上色：", 15, "start", kFont, "bold");
    int x = 40;
    y += 24;
    for (unsigned k = 0; k < sizeof kShades / sizeof kShades[0]; ++k) {
        if (!(p.used_shades & (1u << k))) continue;
        // Each sample takes 300, so eight fit from x 40 to 2140; the next would start at 2440 and
        // wraps to a new line.
        if (x > kWidth - 300) {
            x = 40;
            y += 24;
        }
        p.add("<rect x=\"" + num(uint64_t(x)) + "\" y=\"" + num(uint64_t(y - 14)) + "\" width=\"28\" height=\"18\" fill=\""
              + kShades[k].fill + "\" stroke=\"#445\"/>");
        p.text(x + 36, y, kShades[k].what, 13);
        x += 300;
    }
    y += 34;
    p.text(40, y, "方框不依比例：每個方框寫出它的檔案偏移（左）或 RVA（右）與大小（十六進位，位元組）。斜線底的只在記憶體裡，或是補齊。", 14);
    p.text(40, y + 24, "RVA 小於 SizeOfHeaders：檔案偏移 = RVA；區段裡：檔案偏移 = RVA - VirtualAddress + PointerToRawData（筆記 4）。", 14);
    p.text(40, y + 48, "Not to scale; each box gives its file offset (left) or RVA (right) and size. Lines: data directory entries to their tables.",
           13, "start", "DejaVu Sans");
    p.add("</svg>");
    // The last line of text stands at y + 48, and 24 more leave a margin under it; moving or
    // adding a line above means changing this sum.
    std::string height = num(uint64_t(y + 48 + 24));
    // The search goes on from the place just replaced, which is enough because the digits put
    // there cannot form the mark again.
    for (size_t at = p.svg.find(kHeightMark); at != std::string::npos; at = p.svg.find(kHeightMark, at))
        p.svg.replace(at, kHeightMark.size(), height);
    return p.svg;
}

std::string picture_written(const std::string &path) { return "圖已寫到 " + terminal_safe(path) + "\n"; }

// The path goes through terminal_safe here, but why is inserted as it comes, so the caller must
// supply text fit to show.
std::string picture_unwritable(const std::string &path, const std::string &why) {
    return "錯誤：寫不出 " + terminal_safe(path) + "（" + why + "）\n";
}

}  // namespace walk
