// The byte map: which structure every byte range of the file belongs to,
// from offset 0 to the end, in file order. Facts only: the walk names the
// kinds (walk/wording.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "pe_reader.h"

namespace pe {

struct Range {
    enum Kind {
        DosHeader, DosStub, RichHeader, NtSignature, FileHeader, OptionalHeader, DataDirectories,
        SectionTable, HeaderPadding,
        SectionData,     // a section's raw data: the ranges inside it follow, one level deeper
        SectionContent,  // what no table of the section names: its code or data
        PastVirtualSize, // raw data past VirtualSize: padding the loader does not map
        ImportDescriptors, ImportNameTable, ImportAddressTable, ImportByName, DllName,
        DelayDescriptors,
        ExportDirectory, ExportFunctions, ExportNamePointers, ExportOrdinals, ExportName, Forwarder,
        Relocations, Resources, ResourceData, DebugDirectory, DebugData, TlsDirectory, TlsCallbacks,
        LoadConfig,
        LoadConfigTable, // the SEH handler table or the CF function table it names
        ExceptionTable,
        UnwindData,      // x64 UNWIND_INFOs (.xdata): header, codes, handler or chained entry
        BoundImports, IatDirectory, ClrHeader,
        Certificates, CoffSymbols, CoffStrings,
        Gap,             // between the sections' raw data, in none of them
        Overlay          // after everything the headers name
    };
    uint64_t at = 0, size = 0;
    Kind kind = Gap;
    int section = -1;     // the section it lies in, or -1
    int depth = 0;        // 1 inside a section's raw data
    uint64_t count = 1;   // structures of this kind joined into the range
    bool overlaps = false;  // it overlaps the range before it at its depth
};

struct ByteMap {
    std::vector<Range> ranges;  // in file order; inside a section after its SectionData
    uint64_t named = 0;         // bytes that some range names
    uint64_t file_size = 0;
    bool cut = false;           // the file's tables named more pieces than the map keeps
};

ByteMap byte_map(const Facts &f);

}  // namespace pe
