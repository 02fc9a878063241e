// Facts of a PE file (PE32 or PE32+), read from its bytes with a bound on
// every read, count and chain. No I/O, no text, no Win32: the walk and the
// drills print from these structs; each value keeps the file offset it came
// from, so that what is shown is the file's own bytes. The structures'
// fields come from one table each (pe_tables.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pe_tables.h"

namespace pe {

// A string of the file, by place: never a copy, so that a name shared by
// many entries costs nothing more than one.
struct Text {
    uint64_t at = 0;
    uint64_t length = 0;       // bytes before the NUL (UTF-16 units for a resource name)
    bool in_file = false;      // `at` lies in the file
    bool terminated = false;   // the NUL was found within the bound
};

// The file's bytes. Every read checks the range and answers "not in the
// file" (false) instead of reading past the end.
struct Bytes {
    const uint8_t *data = nullptr;
    uint64_t size = 0;

    bool has(uint64_t at, uint64_t n) const { return at <= size && n <= size - at; }
    bool le(uint64_t at, unsigned n, uint64_t &value) const;  // n = 1 to 8
    // The NUL-ended string at `at`, of at most max bytes.
    Text text(uint64_t at, uint64_t max) const;
    // Its first `cap` bytes (all of it when cap is 0).
    std::string str(const Text &t, uint64_t cap = 0) const;
};

// Where an RVA lies by the notes' strict rule.
enum class Place {
    Headers,        // below SizeOfHeaders: offset = RVA
    Section,        // inside a section's raw data
    PastFileEnd,    // where the headers or a section's raw data would be, past the file's end
    Gap,            // from SizeOfHeaders up to the first section (zero-filled)
    PastRawData,    // in a section at or past its SizeOfRawData
    NoSection,      // in no section (inside the image)
    OutsideImage    // at or past SizeOfImage
};

struct Mapping {
    Place place = Place::OutsideImage;
    int section = -1;     // index into Facts::sections
    uint64_t offset = 0;  // valid for Headers and Section
    bool in_file() const { return place == Place::Headers || place == Place::Section; }
};

// Each oddity the reader finds: what (kind), where (at), its numbers and the
// entry it belongs to (index, -1 for none). The walk words them.
struct Finding {
    enum Kind {
        WorkCut,            // the bound on work was reached; nothing after `at` read
        StoreCut,           // the bound on what the facts hold was reached
        DirectoriesCut,     // SizeOfOptionalHeader holds a of the b entries read
        OptionalHeaderSmall,  // SizeOfOptionalHeader a is below the fixed part's b bytes
        HeadersZeroFilled,  // the headers read up to a; past the file's end (at) they are 0
        SectionTableCut,    // the table would end at a; only b sections lie in the headers read
        RawDataRounded,     // section index: PointerToRawData a is read from b, as the loader rounds it
        ImportsUnended,     // no all-zero descriptor to the end of the section or file
        ImportsStopped,     // the loader stops at descriptor index (Name or FirstThunk 0); a = count
        DelayUnended,
        ThunksUnended,      // table of descriptor index has no 0 (b = 1: delay-load)
        ThunksCut,          // the same, stopped by the bound (b = 1: delay-load)
        ExportOrdinalsBad,  // a = names whose ordinal leads to no slot
        RelocBlockBad,      // at: the block whose SizeOfBlock is below 8 or past the directory
        ResourceLoop,       // at: a directory that is its own ancestor
        ResourceTooDeep,
        ResourceLeavesCut,  // a = the most leaves kept: a tree of shared directories has more
        ResourceCut,        // an entry outside the file
        CertificatesCut,
        TlsUnended,
        TooManySections,     // a = NumberOfSections, past the 96 the loader takes
        SymbolsNotInFile,
        SizeOfImageDiffers,  // a = SizeOfImage, b = recomputed
        SmallSectionAlignment,
        FileAlignmentNotPowerOfTwo,
        TooManyDirectories,
        DirectoryPast32Bits,  // directory index: a = VirtualAddress, b = Size
        DirectoryPastImage,   // directory index: a = SizeOfImage
        CertificatesPastFile,
        RelocationsOutsideFile,
        RawDataPastEnd,       // section index: a = the file's size
        SectionMisaligned,    // section index
        SectionsOverlap,      // a = pairs of sections that overlap in memory (Facts::overlaps)
        DllNameNotInFile,     // descriptor index; b = 1 for delay-load, a = 1 for an old-style one
        ExportFunctionsCut,   // a = NumberOfFunctions, b = entries in the file
        ExportNamesCut,       // a = NumberOfNames, b = entries in the file
        ChecksumDiffers,
        RichUnstarted,        // at: a "Rich" with no DWORD before it that its key turns into "DanS"
        RichChecksumDiffers,  // a = the key, b = the checksum recomputed
        LoadConfigNotInFile,  // at: the directory entry
        LoadConfigCut,        // a = its Size, b = the bytes of it in its section (or the file)
        SehTableCut,          // a = SEHandlerCount, b = entries in the file
        GuardCfTableCut,      // a = GuardCFFunctionCount, b = entries in the file
        UnwindCut,            // at: an UNWIND_INFO or its codes running past its section; a = the RVA
        UnwindChainLoop,      // a = the RVA of the UNWIND_INFO that the chain reached again (or past the bound)
        KindCount             // how many kinds there are; no finding of its own
    };
    // Delay-load descriptors' findings carry this bit in their index.
    static const int64_t kDelayIndex = int64_t(1) << 40;
    Kind kind;
    uint32_t seq = 0;  // the order found, which sorting keeps within a kind and entry
    uint64_t at = 0;
    uint64_t a = 0, b = 0;
    int64_t index = -1;
};

// A row of the section table: what the address rule needs of it, kept for
// every section (65,535 of them fit in a few MiB); all its fields come from
// pe::section_header.
struct Section {
    uint64_t at = 0;  // the row's file offset
    // The values of VirtualSize, VirtualAddress, SizeOfRawData, PointerToRawData.
    uint64_t virtual_size = 0, virtual_address = 0, raw_size = 0, pointer = 0;
    Text long_name;          // from the COFF string table ("/4"), when found (terminated: its NUL too)
    uint64_t raw_at = 0;     // PointerToRawData as the loader reads it
};

struct Thunk {
    Field slot;          // the INT entry (or IAT when there is no INT)
    bool by_ordinal = false;
    uint64_t ordinal = 0;
    Field hint;          // when by name
    Text name;
    Mapping name_place;
};

// One import descriptor, of the import table or of the delay-load one: the
// fields as they stand (import or delayload), and what both mean alike.
struct ImportDll {
    bool delay = false;
    ImportDescriptor import;
    DelayloadDescriptor delayload;
    bool uses_va = false;  // old delay-load form: tables named by VA
    Text dll;
    uint64_t int_rva = 0, iat_rva = 0;  // as RVAs (delay-load VAs converted)
    bool int_from_iat = false;          // no INT: names read from the IAT
    uint64_t table_at = 0, iat_at = 0;  // file offsets of the INT (or IAT) and the IAT
    bool iat_in_file = false;
    uint64_t thunk_count = 0;           // entries read, the 0 included when found
    uint64_t iat_differs_at = UINT64_MAX;  // the first entry where the IAT in the file differs from the INT
    bool thunks_terminated = false;     // the 0 was found
    bool thunks_cut = false;            // stopped by the bound on work
    uint64_t at() const { return delay ? delayload.at : import.at; }
};

// One non-zero slot of AddressOfFunctions, as pe::export_entry gives it.
struct ExportEntry {
    uint32_t index = 0;  // into AddressOfFunctions
    Field rva;
    uint64_t first_name = 0, name_count = 0;  // into Exports::names_by_slot
    bool forwarder = false;
    Text forwarder_name;
};

struct Exports {
    bool present = false;
    ExportDirectory d;
    Text dll_name;
    uint64_t functions_at = 0, names_at = 0, ordinals_at = 0;
    uint64_t functions_read = 0, names_read = 0;  // bounded by the file
    std::vector<uint32_t> slots;          // the non-zero slots, in index order
    // (slot << 32 | name index) of every name whose ordinal leads to a
    // non-zero slot, by slot, then by name.
    std::vector<uint64_t> names_by_slot;
};

struct RelocBlock {
    BaseRelocation h;
    uint64_t entries_at = 0;
    uint64_t entry_count = 0;
    uint64_t absolute = 0;  // entries of type 0 (IMAGE_REL_BASED_ABSOLUTE), padding
};

struct Relocations {
    bool present = false;
    std::vector<RelocBlock> blocks;  // a last bad block included
    uint64_t by_type[16] = {};
    bool bad_block = false;
};

struct Tls {
    bool present = false;
    TlsDirectory d;
    uint64_t callback_count = 0;
    bool callbacks_terminated = false;
    bool callbacks_in_file = false;
    uint64_t callbacks_at = 0;
};

struct DebugEntry {
    DebugDirectory d;
    bool codeview = false;
    std::string cv_signature;  // "RSDS" or "NB10"
    Field guid_at;             // 16 bytes at guid_at.at (RSDS)
    Field age;
    Text path;
};

struct ResourceLeaf {
    // An entry's ID, or its name: a WORD count at name_at, then that many
    // UTF-16 units (whole: all of them in the file).
    struct Key {
        uint64_t name_at = 0;
        uint32_t id = 0;  // the ID, or the name's units
        bool is_name = false, whole = false;
        Text name() const {
            Text t;
            t.at = name_at;
            t.length = id;
            t.in_file = true;
            t.terminated = whole;
            return t;
        }
    };
    Key type, name, language;
    uint64_t data_at = 0;  // its IMAGE_RESOURCE_DATA_ENTRY, in the file (pe::resource_data)
};

struct Resources {
    bool present = false;
    uint64_t base_at = 0;
    ResourceDirectory root;
    std::vector<ResourceLeaf> leaves;
    uint64_t directories = 0;  // directories walked (a shared one each time it is reached)
};

// The linker's "Rich" block in the DOS stub (Microsoft's linkers): from
// "DanS" (masked) to "Rich" and its key; the entries between are masked
// with the key too.
struct Rich {
    bool present = false;
    uint64_t at = 0, end = 0;   // "DanS" .. past the key
    uint64_t entries_at = 0;    // the first entry, after DanS and three padding DWORDs
    uint64_t entry_count = 0;   // 8 bytes each: product id and build, then count
    Field key;
    uint32_t checksum = 0;      // recomputed from the DOS header and the entries
};

// The load configuration (DataDirectory[10]): its fields as far as its own
// Size and its section hold them.
struct LoadConfig {
    bool present = false;
    LoadConfigDirectory d;
    LoadConfigGuard g;
    uint64_t size = 0;   // its Size field
    uint64_t room = 0;   // the bytes of it that its section (or the file) holds
    // The bytes of the structure that are read: min(Size, room).
    uint64_t held() const { return size < room ? size : room; }
    uint64_t seh_at = 0, seh_count = 0;            // SEHandlerTable: 4-byte RVAs, in the file
    uint64_t cf_at = 0, cf_count = 0, cf_stride = 4;  // GuardCFFunctionTable: RVA and GuardFlags' extra bytes
};

// One UNWIND_INFO (x64): its four header bytes, its codes (2 bytes each)
// and, when chained, the RUNTIME_FUNCTION after them.
struct UnwindInfo {
    bool in_file = false;
    uint64_t rva = 0;
    Field version_flags, prolog, count, frame;  // bytes 0..3
    uint64_t codes_at = 0;
    uint64_t codes_in_file = 0;   // code slots that lie in its section (or the file)
    bool chained = false;         // UNW_FLAG_CHAININFO: a RUNTIME_FUNCTION follows
    bool chain_in_file = false;
    RuntimeFunction chain;
    Field handler;                // UNW_FLAG_EHANDLER / UHANDLER: the handler's RVA
};

struct BoundImport {
    BoundImportDescriptor d;
    Text dll;
};

enum class Error {
    None, TooSmall, NoMz, LfanewPastEnd, NoSignature, FileHeaderCut, OptionalHeaderCut, BadMagic
};

struct Facts {
    Bytes file;
    Error error = Error::None;
    uint64_t error_at = 0;
    uint64_t error_value = 0;

    DosHeader dos;
    Rich rich;
    Field signature;
    FileHeader fh;
    bool pe32plus = false;
    OptionalHeader opt;
    uint64_t directories_at = 0;
    unsigned directory_count = 0;     // entries read (at most 16)
    std::vector<DataDirectory> directories;
    uint64_t section_table_at = 0;
    std::vector<Section> sections;
    // Which section holds each RVA, as elementary ranges: from index_at[i]
    // up to index_at[i + 1] the first section (in table order) that holds
    // it is index_owner[i], or -1. Built once, so that a lookup stays
    // logarithmic whatever the number of sections and their overlaps.
    std::vector<uint64_t> index_at;
    std::vector<int> index_owner;
    uint64_t first_va = UINT64_MAX;
    uint64_t string_table_at = 0;
    bool string_table_in_file = false;
    uint32_t string_table_size = 0;

    std::vector<ImportDll> imports, delay_imports;
    Exports exports;
    Relocations relocations;
    Tls tls;
    std::vector<DebugEntry> debug;
    Resources resources;
    std::vector<BoundImport> bound_imports;
    bool bound_in_file = false;
    std::vector<WinCertificate> certificates;
    LoadConfig load_config;
    bool exception_present = false;
    uint64_t exception_at = 0;          // file offset of the table
    uint64_t exception_in_file = 0;     // entries that lie in its section (or the file)
    uint64_t exception_entries = 0;
    unsigned exception_entry_size = 12;
    bool clr = false;
    uint64_t raw_end = 0;  // end of the last section's raw data
    bool checksum_computed_valid = false;
    uint32_t checksum_computed = 0;
    uint64_t size_of_image_computed = 0, size_of_headers_computed = 0;
    std::vector<Finding> findings;  // by kind, then entry, each kind in the order found
    // The sections that overlap in memory, each pair in order of address.
    std::vector<std::pair<uint32_t, uint32_t>> overlaps;
    // The headers as the loader maps them when the file is shorter than a
    // page: its bytes, then zeros.
    std::vector<uint8_t> header_page;

    const Table<OptionalHeader> &optional_table() const {
        return table_for(kOptionalHeader32, kOptionalHeader64, pe32plus);
    }
    bool has(Finding::Kind k) const;
};

// What the facts may hold beyond the file, in bytes: the tables' long lists
// stay in the file and are read when shown; what is kept is bounded here.
const uint64_t kStoreLimit = uint64_t(8) << 20;

// Reads the file. On error (not a walkable PE), error, error_at and
// error_value say why and where; what was read before stays.
Facts read(const uint8_t *data, uint64_t size);

// The notes' strict rule for one RVA (32 bits: anything wider lies outside
// the image).
Mapping map_rva(const Facts &f, uint64_t rva);
// The other way: the RVA a file offset is loaded at, if any.
bool offset_to_rva(const Facts &f, uint64_t offset, uint64_t &rva, int &section);

bool is_directory_present(const Facts &f, unsigned index);

// A section's Name: its 8 bytes up to the first NUL.
std::string short_name(const Facts &f, const Section &s);

// Every field of row i of the section table, from its table.
SectionHeader section_header(const Facts &f, size_t i);

// A section's size in memory: VirtualSize, or SizeOfRawData where that is 0.
uint64_t extent(const Section &s);

// The RVA of a VA of this image, or false when the VA lies below ImageBase
// or leads past 32 bits.
bool va_to_rva(const Facts &f, uint64_t va, uint64_t &rva);

// Entry i of an import descriptor's INT (or IAT), i below thunk_count.
Thunk thunk(const Facts &f, const ImportDll &d, uint64_t i);
// Entry i of an import descriptor's INT (or IAT) as it stands, unresolved.
Field thunk_slot(const Facts &f, const ImportDll &d, uint64_t i);
// Entry i of its IAT, when the IAT is in the file.
bool iat_entry(const Facts &f, const ImportDll &d, uint64_t i, Field &out);
// The export tables' entries, i below functions_read / names_read.
Field export_function(const Facts &f, uint64_t i);
Field export_name_pointer(const Facts &f, uint64_t i);
Field export_ordinal(const Facts &f, uint64_t i);
Text export_name(const Facts &f, uint64_t i);
// Non-zero slot k (k below exports.slots.size()), with its names and forwarder.
ExportEntry export_entry(const Facts &f, uint64_t k);
// The name index of entry p of exports.names_by_slot.
inline uint64_t slot_name(const Facts &f, uint64_t p) { return f.exports.names_by_slot[p] & 0xFFFFFFFFu; }
// Entry k of a relocation block, k below entry_count.
Field reloc_entry(const Facts &f, const RelocBlock &b, uint64_t k);
// A leaf's IMAGE_RESOURCE_DATA_ENTRY.
ResourceDataEntry resource_data(const Facts &f, const ResourceLeaf &leaf);
// Entry i of the SEHandlerTable (i below seh_count) and of the
// GuardCFFunctionTable (its RVA, i below cf_count).
Field seh_handler(const Facts &f, uint64_t i);
Field guard_cf_function(const Facts &f, uint64_t i);
// RUNTIME_FUNCTION i of the x64 exception table, i below exception_in_file.
RuntimeFunction runtime_function(const Facts &f, uint64_t i);
// The UNWIND_INFO at an RVA, bounded by its section.
UnwindInfo unwind_info(const Facts &f, uint64_t rva);
// The longest chain of UNWIND_INFOs followed; past it a chain is a loop.
const unsigned kUnwindChainMax = 32;
// Unwind code slot k of it (k below codes_in_file).
Field unwind_code(const Facts &f, const UnwindInfo &u, uint64_t k);
// TLS callback i, i below callback_count.
Field tls_callback(const Facts &f, uint64_t i);

}  // namespace pe
