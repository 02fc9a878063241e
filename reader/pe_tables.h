// The PE structures the reader knows, one table each: every field's name (as
// <winnt.h> spells it), offset and size, written once here. From each table
// come the struct that holds the fields (one pe::Field per field, named as
// the table names it), the list the reader fills it from, the list the walk
// prints and the drill asks from, and the test that holds the table against
// mingw-w64's <winnt.h>.
//
// X(Name, offset, size)                       a field at a fixed place
// W(Name, offset32, size32, offset64, size64) a field of a structure whose
//                                             PE32+ form differs (size 0:
//                                             the form has no such field)
// A(Name, offset, size, path)                 as X, where <winnt.h> reaches
//                                             the field through a union
#pragma once

#include <cstdint>

// IMAGE_DOS_HEADER (64 bytes).
#define PE_DOS_HEADER(X, W, A)                                                                   \
    X(e_magic, 0, 2) X(e_cblp, 2, 2) X(e_cp, 4, 2) X(e_crlc, 6, 2) X(e_cparhdr, 8, 2)            \
    X(e_minalloc, 10, 2) X(e_maxalloc, 12, 2) X(e_ss, 14, 2) X(e_sp, 16, 2) X(e_csum, 18, 2)     \
    X(e_ip, 20, 2) X(e_cs, 22, 2) X(e_lfarlc, 24, 2) X(e_ovno, 26, 2) X(e_res, 28, 8)            \
    X(e_oemid, 36, 2) X(e_oeminfo, 38, 2) X(e_res2, 40, 20) X(e_lfanew, 60, 4)

// IMAGE_FILE_HEADER (20 bytes), after the 4-byte signature.
#define PE_FILE_HEADER(X, W, A)                                                                  \
    X(Machine, 0, 2) X(NumberOfSections, 2, 2) X(TimeDateStamp, 4, 4)                            \
    X(PointerToSymbolTable, 8, 4) X(NumberOfSymbols, 12, 4) X(SizeOfOptionalHeader, 16, 2)       \
    X(Characteristics, 18, 2)

// IMAGE_OPTIONAL_HEADER32 / IMAGE_OPTIONAL_HEADER64, up to and with
// NumberOfRvaAndSizes (96 / 112 bytes); the data directories follow.
#define PE_OPTIONAL_HEADER(X, W, A)                                                              \
    W(Magic, 0, 2, 0, 2) W(MajorLinkerVersion, 2, 1, 2, 1) W(MinorLinkerVersion, 3, 1, 3, 1)     \
    W(SizeOfCode, 4, 4, 4, 4) W(SizeOfInitializedData, 8, 4, 8, 4)                               \
    W(SizeOfUninitializedData, 12, 4, 12, 4) W(AddressOfEntryPoint, 16, 4, 16, 4)                \
    W(BaseOfCode, 20, 4, 20, 4) W(BaseOfData, 24, 4, 0, 0) W(ImageBase, 28, 4, 24, 8)            \
    W(SectionAlignment, 32, 4, 32, 4) W(FileAlignment, 36, 4, 36, 4)                             \
    W(MajorOperatingSystemVersion, 40, 2, 40, 2) W(MinorOperatingSystemVersion, 42, 2, 42, 2)    \
    W(MajorImageVersion, 44, 2, 44, 2) W(MinorImageVersion, 46, 2, 46, 2)                        \
    W(MajorSubsystemVersion, 48, 2, 48, 2) W(MinorSubsystemVersion, 50, 2, 50, 2)                \
    W(Win32VersionValue, 52, 4, 52, 4) W(SizeOfImage, 56, 4, 56, 4)                              \
    W(SizeOfHeaders, 60, 4, 60, 4) W(CheckSum, 64, 4, 64, 4) W(Subsystem, 68, 2, 68, 2)          \
    W(DllCharacteristics, 70, 2, 70, 2) W(SizeOfStackReserve, 72, 4, 72, 8)                      \
    W(SizeOfStackCommit, 76, 4, 80, 8) W(SizeOfHeapReserve, 80, 4, 88, 8)                        \
    W(SizeOfHeapCommit, 84, 4, 96, 8) W(LoaderFlags, 88, 4, 104, 4)                              \
    W(NumberOfRvaAndSizes, 92, 4, 108, 4)

// IMAGE_DATA_DIRECTORY (8 bytes).
#define PE_DATA_DIRECTORY(X, W, A) X(VirtualAddress, 0, 4) X(Size, 4, 4)

// IMAGE_SECTION_HEADER (40 bytes).
#define PE_SECTION_HEADER(X, W, A)                                                               \
    X(Name, 0, 8) A(VirtualSize, 8, 4, Misc.VirtualSize) X(VirtualAddress, 12, 4)                \
    X(SizeOfRawData, 16, 4) X(PointerToRawData, 20, 4) X(PointerToRelocations, 24, 4)            \
    X(PointerToLinenumbers, 28, 4) X(NumberOfRelocations, 32, 2) X(NumberOfLinenumbers, 34, 2)   \
    X(Characteristics, 36, 4)

// IMAGE_IMPORT_DESCRIPTOR (20 bytes).
#define PE_IMPORT_DESCRIPTOR(X, W, A)                                                            \
    A(OriginalFirstThunk, 0, 4, OriginalFirstThunk) X(TimeDateStamp, 4, 4)                       \
    X(ForwarderChain, 8, 4) X(Name, 12, 4) X(FirstThunk, 16, 4)

// IMAGE_DELAYLOAD_DESCRIPTOR (32 bytes).
#define PE_DELAYLOAD_DESCRIPTOR(X, W, A)                                                         \
    A(Attributes, 0, 4, Attributes.AllAttributes) X(DllNameRVA, 4, 4) X(ModuleHandleRVA, 8, 4)   \
    X(ImportAddressTableRVA, 12, 4) X(ImportNameTableRVA, 16, 4)                                 \
    X(BoundImportAddressTableRVA, 20, 4) X(UnloadInformationTableRVA, 24, 4)                     \
    X(TimeDateStamp, 28, 4)

// IMAGE_EXPORT_DIRECTORY (40 bytes).
#define PE_EXPORT_DIRECTORY(X, W, A)                                                             \
    X(Characteristics, 0, 4) X(TimeDateStamp, 4, 4) X(MajorVersion, 8, 2) X(MinorVersion, 10, 2) \
    X(Name, 12, 4) X(Base, 16, 4) X(NumberOfFunctions, 20, 4) X(NumberOfNames, 24, 4)            \
    X(AddressOfFunctions, 28, 4) X(AddressOfNames, 32, 4) X(AddressOfNameOrdinals, 36, 4)

// IMAGE_BASE_RELOCATION (8 bytes), each block's header.
#define PE_BASE_RELOCATION(X, W, A) X(VirtualAddress, 0, 4) X(SizeOfBlock, 4, 4)

// IMAGE_TLS_DIRECTORY32 / IMAGE_TLS_DIRECTORY64 (24 / 40 bytes).
#define PE_TLS_DIRECTORY(X, W, A)                                                                \
    W(StartAddressOfRawData, 0, 4, 0, 8) W(EndAddressOfRawData, 4, 4, 8, 8)                      \
    W(AddressOfIndex, 8, 4, 16, 8) W(AddressOfCallBacks, 12, 4, 24, 8)                           \
    W(SizeOfZeroFill, 16, 4, 32, 4) W(Characteristics, 20, 4, 36, 4)

// IMAGE_DEBUG_DIRECTORY (28 bytes).
#define PE_DEBUG_DIRECTORY(X, W, A)                                                              \
    X(Characteristics, 0, 4) X(TimeDateStamp, 4, 4) X(MajorVersion, 8, 2) X(MinorVersion, 10, 2) \
    X(Type, 12, 4) X(SizeOfData, 16, 4) X(AddressOfRawData, 20, 4) X(PointerToRawData, 24, 4)

// IMAGE_RESOURCE_DIRECTORY (16 bytes), then its entries.
#define PE_RESOURCE_DIRECTORY(X, W, A)                                                           \
    X(Characteristics, 0, 4) X(TimeDateStamp, 4, 4) X(MajorVersion, 8, 2) X(MinorVersion, 10, 2) \
    X(NumberOfNamedEntries, 12, 2) X(NumberOfIdEntries, 14, 2)

// IMAGE_RESOURCE_DIRECTORY_ENTRY (8 bytes).
#define PE_RESOURCE_DIRECTORY_ENTRY(X, W, A) A(Name, 0, 4, Name) A(OffsetToData, 4, 4, OffsetToData)

// IMAGE_RESOURCE_DATA_ENTRY (16 bytes).
#define PE_RESOURCE_DATA_ENTRY(X, W, A)                                                          \
    X(OffsetToData, 0, 4) X(Size, 4, 4) X(CodePage, 8, 4) X(Reserved, 12, 4)

// IMAGE_BOUND_IMPORT_DESCRIPTOR (8 bytes); IMAGE_BOUND_FORWARDER_REF has the
// same shape.
#define PE_BOUND_IMPORT_DESCRIPTOR(X, W, A)                                                      \
    X(TimeDateStamp, 0, 4) X(OffsetModuleName, 4, 2) X(NumberOfModuleForwarderRefs, 6, 2)

// WIN_CERTIFICATE's header (8 bytes), then the certificate's bytes.
#define PE_WIN_CERTIFICATE(X, W, A) X(dwLength, 0, 4) X(wRevision, 4, 2) X(wCertificateType, 6, 2)

// IMAGE_LOAD_CONFIG_DIRECTORY32 / IMAGE_LOAD_CONFIG_DIRECTORY64, as far as
// mingw-w64's <winnt.h> has them (72 / 112 bytes); a file's own Size says
// how many bytes of it, and of the fields after it, the file holds.
#define PE_LOAD_CONFIG_DIRECTORY(X, W, A)                                                        \
    W(Size, 0, 4, 0, 4) W(TimeDateStamp, 4, 4, 4, 4) W(MajorVersion, 8, 2, 8, 2)                 \
    W(MinorVersion, 10, 2, 10, 2) W(GlobalFlagsClear, 12, 4, 12, 4) W(GlobalFlagsSet, 16, 4, 16, 4) \
    W(CriticalSectionDefaultTimeout, 20, 4, 20, 4) W(DeCommitFreeBlockThreshold, 24, 4, 24, 8)   \
    W(DeCommitTotalFreeThreshold, 28, 4, 32, 8) W(LockPrefixTable, 32, 4, 40, 8)                 \
    W(MaximumAllocationSize, 36, 4, 48, 8) W(VirtualMemoryThreshold, 40, 4, 56, 8)               \
    W(ProcessHeapFlags, 44, 4, 72, 4) W(ProcessAffinityMask, 48, 4, 64, 8)                       \
    W(CSDVersion, 52, 2, 76, 2) W(Reserved1, 54, 2, 78, 2) W(EditList, 56, 4, 80, 8)             \
    W(SecurityCookie, 60, 4, 88, 8) W(SEHandlerTable, 64, 4, 96, 8) W(SEHandlerCount, 68, 4, 104, 8)

// The load configuration's fields after SEHandlerCount, which later linkers
// add and mingw-w64's <winnt.h> does not have (offsets from the start of
// the structure, as Microsoft's <winnt.h> lays them out; the test holds
// them against pefile's IMAGE_LOAD_CONFIG_DIRECTORY).
#define PE_LOAD_CONFIG_GUARD(X, W, A)                                                            \
    W(GuardCFCheckFunctionPointer, 72, 4, 112, 8) W(GuardCFDispatchFunctionPointer, 76, 4, 120, 8) \
    W(GuardCFFunctionTable, 80, 4, 128, 8) W(GuardCFFunctionCount, 84, 4, 136, 8)                \
    W(GuardFlags, 88, 4, 144, 4) W(CodeIntegrityFlags, 92, 2, 148, 2)                            \
    W(CodeIntegrityCatalog, 94, 2, 150, 2) W(CodeIntegrityCatalogOffset, 96, 4, 152, 4)          \
    W(CodeIntegrityReserved, 100, 4, 156, 4) W(GuardAddressTakenIatEntryTable, 104, 4, 160, 8)   \
    W(GuardAddressTakenIatEntryCount, 108, 4, 168, 8) W(GuardLongJumpTargetTable, 112, 4, 176, 8) \
    W(GuardLongJumpTargetCount, 116, 4, 184, 8) W(DynamicValueRelocTable, 120, 4, 192, 8)        \
    W(CHPEMetadataPointer, 124, 4, 200, 8) W(GuardRFFailureRoutine, 128, 4, 208, 8)              \
    W(GuardRFFailureRoutineFunctionPointer, 132, 4, 216, 8) W(DynamicValueRelocTableOffset, 136, 4, 224, 4) \
    W(DynamicValueRelocTableSection, 140, 2, 228, 2) W(Reserved2, 142, 2, 230, 2)                \
    W(GuardRFVerifyStackPointerFunctionPointer, 144, 4, 232, 8) W(HotPatchTableOffset, 148, 4, 240, 4) \
    W(Reserved3, 152, 4, 244, 4) W(EnclaveConfigurationPointer, 156, 4, 248, 8)                  \
    W(VolatileMetadataPointer, 160, 4, 256, 8) W(GuardEHContinuationTable, 164, 4, 264, 8)       \
    W(GuardEHContinuationCount, 168, 4, 272, 8)

// IMAGE_RUNTIME_FUNCTION_ENTRY (12 bytes), an x64 exception table entry.
#define PE_RUNTIME_FUNCTION(X, W, A)                                                             \
    X(BeginAddress, 0, 4) X(EndAddress, 4, 4) X(UnwindData, 8, 4)

// Every table: its X-macro, the struct's name in the reader, the C name of
// the structure in <winnt.h> (for PE32 and PE32+), and its size in bytes.
#define PE_TABLES(T)                                                                             \
    T(PE_DOS_HEADER, DosHeader, IMAGE_DOS_HEADER, IMAGE_DOS_HEADER, 64, 64)                      \
    T(PE_FILE_HEADER, FileHeader, IMAGE_FILE_HEADER, IMAGE_FILE_HEADER, 20, 20)                  \
    T(PE_OPTIONAL_HEADER, OptionalHeader, IMAGE_OPTIONAL_HEADER32, IMAGE_OPTIONAL_HEADER64, 96, 112) \
    T(PE_DATA_DIRECTORY, DataDirectory, IMAGE_DATA_DIRECTORY, IMAGE_DATA_DIRECTORY, 8, 8)        \
    T(PE_SECTION_HEADER, SectionHeader, IMAGE_SECTION_HEADER, IMAGE_SECTION_HEADER, 40, 40)      \
    T(PE_IMPORT_DESCRIPTOR, ImportDescriptor, IMAGE_IMPORT_DESCRIPTOR, IMAGE_IMPORT_DESCRIPTOR, 20, 20) \
    T(PE_DELAYLOAD_DESCRIPTOR, DelayloadDescriptor, IMAGE_DELAYLOAD_DESCRIPTOR, IMAGE_DELAYLOAD_DESCRIPTOR, 32, 32) \
    T(PE_EXPORT_DIRECTORY, ExportDirectory, IMAGE_EXPORT_DIRECTORY, IMAGE_EXPORT_DIRECTORY, 40, 40) \
    T(PE_BASE_RELOCATION, BaseRelocation, IMAGE_BASE_RELOCATION, IMAGE_BASE_RELOCATION, 8, 8)    \
    T(PE_TLS_DIRECTORY, TlsDirectory, IMAGE_TLS_DIRECTORY32, IMAGE_TLS_DIRECTORY64, 24, 40)      \
    T(PE_DEBUG_DIRECTORY, DebugDirectory, IMAGE_DEBUG_DIRECTORY, IMAGE_DEBUG_DIRECTORY, 28, 28)  \
    T(PE_RESOURCE_DIRECTORY, ResourceDirectory, IMAGE_RESOURCE_DIRECTORY, IMAGE_RESOURCE_DIRECTORY, 16, 16) \
    T(PE_RESOURCE_DIRECTORY_ENTRY, ResourceDirectoryEntry, IMAGE_RESOURCE_DIRECTORY_ENTRY, IMAGE_RESOURCE_DIRECTORY_ENTRY, 8, 8) \
    T(PE_RESOURCE_DATA_ENTRY, ResourceDataEntry, IMAGE_RESOURCE_DATA_ENTRY, IMAGE_RESOURCE_DATA_ENTRY, 16, 16) \
    T(PE_BOUND_IMPORT_DESCRIPTOR, BoundImportDescriptor, IMAGE_BOUND_IMPORT_DESCRIPTOR, IMAGE_BOUND_IMPORT_DESCRIPTOR, 8, 8) \
    T(PE_WIN_CERTIFICATE, WinCertificate, WIN_CERTIFICATE, WIN_CERTIFICATE, 8, 8)                \
    T(PE_LOAD_CONFIG_DIRECTORY, LoadConfigDirectory, IMAGE_LOAD_CONFIG_DIRECTORY32, IMAGE_LOAD_CONFIG_DIRECTORY64, 72, 112) \
    T(PE_RUNTIME_FUNCTION, RuntimeFunction, _IMAGE_RUNTIME_FUNCTION_ENTRY, _IMAGE_RUNTIME_FUNCTION_ENTRY, 12, 12)

// The tables that <winnt.h> cannot check (its structure lacks them), in
// the same form: LoadConfigGuard's offsets count from the load
// configuration's start.
#define PE_TABLES_PAST_WINNT(T)                                                                  \
    T(PE_LOAD_CONFIG_GUARD, LoadConfigGuard, IMAGE_LOAD_CONFIG_DIRECTORY32, IMAGE_LOAD_CONFIG_DIRECTORY64, 172, 280)
#define PE_ALL_TABLES(T) PE_TABLES(T) PE_TABLES_PAST_WINNT(T)

namespace pe {

// One field as it stands in the file.
struct Field {
    uint64_t at = 0;     // file offset
    unsigned size = 0;   // bytes
    uint64_t value = 0;  // little-endian (the first 8 bytes of a longer field)
};

// A field of a table, for a structure of type S: where it lies in the
// structure and which member of S holds it. size 0: not in this form.
template <class S>
struct FieldDef {
    const char *name;
    uint16_t offset;
    uint16_t size;
    Field S::*member;
};

template <class S>
struct Table {
    const char *name;  // as in <winnt.h>
    const FieldDef<S> *fields;
    unsigned count;
    unsigned size;     // bytes
};

#define PE_MEMBER_X(n, o, s) Field n;
#define PE_MEMBER_W(n, o32, s32, o64, s64) Field n;
#define PE_MEMBER_A(n, o, s, path) Field n;
#define PE_STRUCT(LIST, S, C32, C64, size32, size64)                                             \
    struct S {                                                                                   \
        uint64_t at = 0;                                                                         \
        LIST(PE_MEMBER_X, PE_MEMBER_W, PE_MEMBER_A)                                              \
    };                                                                                           \
    extern const Table<S> k##S##32, k##S##64;
PE_ALL_TABLES(PE_STRUCT)
#undef PE_STRUCT
#undef PE_MEMBER_X
#undef PE_MEMBER_W
#undef PE_MEMBER_A

// The form of a table for this file: PE32+ (true) or PE32.
template <class S>
const Table<S> &table_for(const Table<S> &t32, const Table<S> &t64, bool pe32plus) {
    return pe32plus ? t64 : t32;
}

// A table's entry for one of its fields (a field of the structure: the
// last entry stands for one that is not).
template <class S>
const FieldDef<S> &def_of(const Table<S> &t, Field S::*member) {
    for (unsigned i = 0; i + 1 < t.count; ++i)
        if (t.fields[i].member == member) return t.fields[i];
    return t.fields[t.count - 1];
}

// Data directory indexes, by their <winnt.h> names.
enum DirectoryIndex : unsigned {
    kDirExport = 0, kDirImport = 1, kDirResource = 2, kDirException = 3, kDirSecurity = 4,
    kDirBaseReloc = 5, kDirDebug = 6, kDirArchitecture = 7, kDirGlobalPtr = 8, kDirTls = 9,
    kDirLoadConfig = 10, kDirBoundImport = 11, kDirIat = 12, kDirDelayImport = 13,
    kDirComDescriptor = 14, kDirReserved = 15, kDirCount = 16
};

}  // namespace pe
