// Facts of a PE file (PE32 or PE32+), read from its bytes with a bound on
// every read, count and chain. No I/O, no text, no Win32: the walk and the
// drills print from these structs; each value keeps the file offset it came
// from, so that what is shown is the file's own bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pe {

// The file's bytes. Every read checks the range and answers "not in the
// file" (false) instead of reading past the end.
struct Bytes {
    const uint8_t *data = nullptr;
    uint64_t size = 0;

    bool has(uint64_t at, uint64_t n) const { return at <= size && n <= size - at; }
    bool le(uint64_t at, unsigned n, uint64_t &value) const;  // n = 1, 2, 4 or 8
    // A NUL-ended string of at most max bytes; terminated says whether the
    // NUL was found (false also at the end of the file).
    std::string cstr(uint64_t at, uint64_t max, bool &terminated) const;
};

// One field as it stands in the file.
struct Field {
    uint64_t at = 0;     // file offset
    unsigned size = 0;   // bytes
    uint64_t value = 0;  // little-endian
};

// Where an RVA lies by the notes' strict rule.
enum class Place {
    Headers,        // below SizeOfHeaders: offset = RVA
    Section,        // inside a section's raw data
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

struct Section {
    Field name;  // 8 bytes at name.at
    std::string short_name;  // the 8 bytes up to the first NUL
    std::string long_name;   // from the COFF string table ("/4"), or empty
    bool long_name_found = false;
    Field virtual_size, virtual_address, size_of_raw_data, pointer_to_raw_data,
        pointer_to_relocations, pointer_to_linenumbers, number_of_relocations,
        number_of_linenumbers, characteristics;
    const std::string &display_name() const { return long_name_found ? long_name : short_name; }
};

struct Directory {
    Field rva, size;
};

struct Thunk {
    Field slot;          // the INT entry (or IAT when there is no INT)
    bool by_ordinal = false;
    uint64_t ordinal = 0;
    Field hint;          // when by name
    uint64_t name_at = 0;
    std::string name;
    bool name_terminated = true;
    Mapping name_place;
};

struct ImportDll {
    uint64_t at = 0;  // descriptor's offset
    Field original_first_thunk, time_date_stamp, forwarder_chain, name, first_thunk;
    // delay-load descriptors: attributes, module handle, bound and unload tables
    Field attributes, module_handle, bound_iat, unload_iat;
    bool delay = false;
    bool uses_va = false;  // old delay-load form: tables named by VA
    uint64_t name_at = 0;
    bool name_in_file = false;
    std::string dll;
    bool dll_terminated = true;
    uint64_t int_rva = 0, iat_rva = 0;  // as RVAs (delay-load VAs converted)
    bool int_from_iat = false;          // no INT: names read from the IAT
    std::vector<Thunk> thunks;
    std::vector<Field> iat;             // the IAT entries beside the INT ones
    bool thunks_terminated = false;     // the 0 was found
    bool thunks_cut = false;            // stopped by the bound on work
};

struct ExportEntry {
    uint32_t index = 0;  // into AddressOfFunctions
    Field rva;
    std::vector<std::string> names;
    std::vector<uint32_t> name_indexes;  // into AddressOfNames
    bool forwarder = false;
    std::string forwarder_name;
};

struct Exports {
    bool present = false;
    uint64_t at = 0;
    Field characteristics, time_date_stamp, major_version, minor_version, name, base,
        number_of_functions, number_of_names, address_of_functions, address_of_names,
        address_of_name_ordinals;
    std::string dll_name;
    uint64_t functions_at = 0, names_at = 0, ordinals_at = 0;
    bool functions_in_file = false, names_in_file = false, ordinals_in_file = false;
    uint64_t functions_read = 0, names_read = 0;  // bounded by the file
    std::vector<Field> functions, name_pointers, ordinals;
    std::vector<std::string> name_strings;
    std::vector<ExportEntry> entries;  // non-zero slots, in index order
    uint64_t bad_ordinals = 0;         // name ordinals past NumberOfFunctions
};

struct RelocBlock {
    Field virtual_address, size_of_block;
    uint64_t entries_at = 0;
    uint64_t entry_count = 0;
    std::vector<Field> entries;  // the WORDs, bounded
};

struct Relocations {
    bool present = false;
    std::vector<RelocBlock> blocks;
    uint64_t by_type[16] = {};
    bool bad_block = false;  // a SizeOfBlock below 8 or past the directory
    uint64_t bad_at = 0;
};

struct Tls {
    bool present = false;
    uint64_t at = 0;
    Field start_raw, end_raw, index, callbacks_va, zero_fill, characteristics;
    std::vector<Field> callbacks;
    bool callbacks_terminated = false;
    bool callbacks_in_file = false;
    uint64_t callbacks_at = 0;
};

struct DebugEntry {
    uint64_t at = 0;
    Field characteristics, time_date_stamp, major_version, minor_version, type, size_of_data,
        address_of_raw_data, pointer_to_raw_data;
    bool codeview = false;
    std::string cv_signature;  // "RSDS" or "NB10"
    Field guid_at;             // 16 bytes at guid_at.at (RSDS)
    std::string guid;          // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
    Field age;
    uint64_t path_at = 0;
    std::string path;
    bool path_terminated = true;
};

struct ResourceLeaf {
    // id when is_name is false, else the name (UTF-8)
    struct Key { bool is_name = false; uint32_t id = 0; std::string name; };
    Key type, name, language;
    uint64_t data_entry_at = 0;
    Field data_rva, size, code_page;
};

struct Resources {
    bool present = false;
    uint64_t base_at = 0;
    std::vector<ResourceLeaf> leaves;
    uint64_t directories = 0;
    bool loop = false;        // a directory reached twice
    uint64_t loop_at = 0;
    bool too_deep = false;    // a subdirectory below the third level
    bool cut = false;         // bound on work reached, or an entry outside the file
    uint64_t root_named = 0, root_ids = 0;
    Field root_named_field, root_ids_field;
};

struct BoundImport {
    uint64_t at = 0;
    Field time_date_stamp, offset_module_name, forwarder_refs;
    std::string dll;
};

struct Certificate {
    uint64_t at = 0;
    Field length, revision, type;
};

enum class Error {
    None, TooSmall, NoMz, LfanewPastEnd, NoSignature, FileHeaderCut, OptionalHeaderCut,
    SizeOfOptionalHeaderSmall, BadMagic, SectionTableCut
};

struct Facts {
    Bytes file;
    Error error = Error::None;
    uint64_t error_at = 0;
    uint64_t error_value = 0;

    Field e_magic, e_lfanew;
    Field signature;
    Field machine, number_of_sections, time_date_stamp, pointer_to_symbol_table,
        number_of_symbols, size_of_optional_header, characteristics;
    bool pe32plus = false;
    Field magic, major_linker, minor_linker, size_of_code, size_of_initialized_data,
        size_of_uninitialized_data, address_of_entry_point, base_of_code, base_of_data, image_base,
        section_alignment, file_alignment, major_os, minor_os, major_image, minor_image,
        major_subsystem, minor_subsystem, win32_version, size_of_image, size_of_headers, checksum,
        subsystem, dll_characteristics, stack_reserve, stack_commit, heap_reserve, heap_commit,
        loader_flags, number_of_rva_and_sizes;
    uint64_t optional_at = 0;
    uint64_t directories_at = 0;
    unsigned directory_count = 0;     // entries read (at most 16)
    bool directories_cut_by_optional = false;  // SizeOfOptionalHeader holds fewer
    std::vector<Directory> directories;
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
    bool imports_terminated = true, delay_terminated = true;
    Exports exports;
    Relocations relocations;
    Tls tls;
    std::vector<DebugEntry> debug;
    Resources resources;
    std::vector<BoundImport> bound_imports;
    bool bound_in_file = false;
    std::vector<Certificate> certificates;
    bool certificates_cut = false;
    bool exception_present = false;
    uint64_t exception_entries = 0;
    unsigned exception_entry_size = 12;
    bool clr = false;
    uint64_t raw_end = 0;  // end of the last section's raw data
    bool checksum_computed_valid = false;
    uint32_t checksum_computed = 0;
    uint64_t size_of_image_computed = 0, size_of_headers_computed = 0;
    bool work_cut = false;  // the bound on work was reached somewhere
};

// Reads the file. On error (not a walkable PE), error, error_at and
// error_value say why and where; what was read before stays.
Facts read(const uint8_t *data, uint64_t size);

// The notes' strict rule for one RVA.
Mapping map_rva(const Facts &f, uint64_t rva);
// The other way: the RVA a file offset is loaded at, if any.
bool offset_to_rva(const Facts &f, uint64_t offset, uint64_t &rva, int &section);

bool is_directory_present(const Facts &f, unsigned index);

// The RVA of a VA of this image, or false when the VA lies below ImageBase.
bool va_to_rva(const Facts &f, uint64_t va, uint64_t &rva);

}  // namespace pe
