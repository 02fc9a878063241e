// Reads the sample files as a learner would: from their bytes, through the
// headers of <winnt.h>, turning RVAs into file offsets with the section
// table. Nothing here knows where the sample keeps anything.
#pragma once

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

// Whole file, or empty when it cannot be read.
inline std::string ReadWholeFile(const std::string &path)
{
    std::string bytes;
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE)
        return bytes;
    DWORD size = GetFileSize(f, nullptr);
    bytes.resize(size);
    DWORD got = 0;
    // A short read counts as a failure too, so a caller gets the whole file or nothing, never a
    // part of it.
    if (size == INVALID_FILE_SIZE || !ReadFile(f, &bytes[0], size, &got, nullptr) || got != size)
        bytes.clear();
    CloseHandle(f);
    return bytes;
}

// Owns the file's bytes; the header accessors return views into them, so what they return must not
// outlive the object. Valid() has to hold before the other readers are used, since they follow
// e_lfanew without checking it again.
class SampleImage {
public:
    explicit SampleImage(std::string bytes) : bytes_(std::move(bytes)) {}

    bool Valid() const
    {
        if (bytes_.size() < sizeof(IMAGE_DOS_HEADER))
            return false;
        LONG at = Dos().e_lfanew;
        // The order matters: Nt() is read only once its whole range is known to lie in the file.
        // With e_lfanew 0x80, the 248 bytes of headers need a file of at least 376 bytes.
        return Dos().e_magic == IMAGE_DOS_SIGNATURE && at > 0 &&
               size_t(at) + sizeof(IMAGE_NT_HEADERS32) <= bytes_.size() &&
               Nt().Signature == IMAGE_NT_SIGNATURE;
    }

    const std::string &Bytes() const { return bytes_; }
    const IMAGE_DOS_HEADER &Dos() const { return *reinterpret_cast<const IMAGE_DOS_HEADER *>(bytes_.data()); }
    const IMAGE_NT_HEADERS32 &Nt() const
    {
        return *reinterpret_cast<const IMAGE_NT_HEADERS32 *>(bytes_.data() + Dos().e_lfanew);
    }
    const IMAGE_SECTION_HEADER *Sections() const
    {
        // The 4 is the PE signature. The optional header's size comes from the file header, as the
        // section table starts right after it: 0x80 + 4 + 20 + 0xE0 gives 0x178.
        const char *table = bytes_.data() + Dos().e_lfanew + 4 + sizeof(IMAGE_FILE_HEADER) +
                            Nt().FileHeader.SizeOfOptionalHeader;
        return reinterpret_cast<const IMAGE_SECTION_HEADER *>(table);
    }
    const IMAGE_DATA_DIRECTORY &Directory(int index) const { return Nt().OptionalHeader.DataDirectory[index]; }

    // File offset of an RVA, or -1 when no byte of the file is mapped there.
    long Offset(DWORD rva) const
    {
        // The headers are mapped from the start of the file, so RVA and offset are equal there.
        if (rva < Nt().OptionalHeader.SizeOfHeaders)
            return long(rva);
        for (int i = 0; i < Nt().FileHeader.NumberOfSections; ++i) {
            const IMAGE_SECTION_HEADER &s = Sections()[i];
            // The first test keeps the unsigned subtraction from wrapping. The limit is the raw
            // size, so a section's zero-filled tail has no offset. With VirtualAddress 0x2000, raw
            // data at 0x600 and raw size 0x200, RVA 0x2010 gives 0x610.
            if (rva >= s.VirtualAddress && rva - s.VirtualAddress < s.SizeOfRawData)
                return long(rva - s.VirtualAddress + s.PointerToRawData);
        }
        return -1;
    }

    DWORD DwordAtRva(DWORD rva) const { return DwordAt(Offset(rva)); }
    // An offset of -1 from Offset(), or one too near the end, reads as 0. The copy allows
    // unaligned offsets.
    DWORD DwordAt(long offset) const
    {
        DWORD value = 0;
        if (offset >= 0 && size_t(offset) + 4 <= bytes_.size())
            std::memcpy(&value, bytes_.data() + offset, 4);
        return value;
    }
    WORD WordAt(long offset) const
    {
        WORD value = 0;
        if (offset >= 0 && size_t(offset) + 2 <= bytes_.size())
            std::memcpy(&value, bytes_.data() + offset, 2);
        return value;
    }
    std::string StringAtRva(DWORD rva) const
    {
        long at = Offset(rva);
        return at < 0 ? std::string() : std::string(bytes_.c_str() + at);
    }

    // RVA that the export address table gives for an ordinal, 0 if none.
    DWORD ExportRvaByOrdinal(DWORD ordinal) const
    {
        const IMAGE_DATA_DIRECTORY &dir = Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
        if (!dir.VirtualAddress)
            return 0;
        long at = Offset(dir.VirtualAddress);
        if (at < 0)
            return 0;
        IMAGE_EXPORT_DIRECTORY exports;
        std::memcpy(&exports, bytes_.data() + at, sizeof exports);
        // Wraps when the ordinal is below Base, which the next test rejects. With Base 5, ordinal
        // 7 is index 2, 8 bytes into the address table.
        DWORD index = ordinal - exports.Base;
        if (ordinal < exports.Base || index >= exports.NumberOfFunctions)
            return 0;
        // For a forwarded export this is the RVA of the forwarder string, not of code.
        return DwordAtRva(exports.AddressOfFunctions + 4 * index);
    }

    // Ordinal of a named export, 0 if the name is not exported.
    DWORD ExportOrdinal(const std::string &name) const
    {
        const IMAGE_DATA_DIRECTORY &dir = Directory(IMAGE_DIRECTORY_ENTRY_EXPORT);
        long at = dir.VirtualAddress ? Offset(dir.VirtualAddress) : -1;
        if (at < 0)
            return 0;
        IMAGE_EXPORT_DIRECTORY exports;
        std::memcpy(&exports, bytes_.data() + at, sizeof exports);
        for (DWORD i = 0; i < exports.NumberOfNames; ++i) {
            // Names and name ordinals are parallel arrays. The latter hold indexes into the
            // address table, so Base is added to get the ordinal.
            if (StringAtRva(DwordAtRva(exports.AddressOfNames + 4 * i)) == name)
                return exports.Base + WordAt(Offset(exports.AddressOfNameOrdinals + 2 * i));
        }
        return 0;
    }

    // RVAs of the four-byte addresses that the base relocations fix.
    std::vector<DWORD> HighLowSites() const
    {
        std::vector<DWORD> sites;
        const IMAGE_DATA_DIRECTORY &dir = Directory(IMAGE_DIRECTORY_ENTRY_BASERELOC);
        DWORD done = 0;
        while (dir.VirtualAddress && done + 8 <= dir.Size) {
            long block = Offset(dir.VirtualAddress + done);
            DWORD page = DwordAt(block), size = DwordAt(block + 4);
            // A size below 8 cannot cover the block's own header, and a size of 0 would keep the
            // loop in place for ever.
            if (block < 0 || size < 8)
                break;
            for (DWORD entry = 8; entry + 2 <= size; entry += 2) {
                WORD word = WordAt(block + long(entry));
                // The top four bits are the type, the low twelve the offset in the page: 0x3010 in
                // page 0x1000 gives 0x1010. Padding entries have another type and are skipped.
                if ((word >> 12) == IMAGE_REL_BASED_HIGHLOW)
                    sites.push_back(page + (word & 0x0FFF));
            }
            done += size;
        }
        return sites;
    }

private:
    std::string bytes_;
};
