// Every field table of the reader against mingw-w64's <winnt.h>: each
// field's offset and size as the compiler lays out the structure, and each
// table's size, so that a field typed one byte off cannot pass.
#include <windows.h>
#include <wintrust.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "pe_tables.h"

namespace {

struct Expected {
    const char *name;
    size_t offset, size;
};

template <class S>
void ExpectTable(const pe::Table<S> &t, const char *c_name, size_t c_size, const Expected *fields, size_t count)
{
    EXPECT_STREQ(t.name, c_name);
    EXPECT_EQ(t.size, c_size) << c_name;
    size_t present = 0;
    for (unsigned i = 0; i < t.count; ++i)
        if (t.fields[i].size) ++present;
    EXPECT_EQ(present, count) << c_name;
    size_t k = 0;
    for (unsigned i = 0; i < t.count && k < count; ++i) {
        if (!t.fields[i].size) continue;
        const Expected &e = fields[k++];
        EXPECT_STREQ(t.fields[i].name, e.name) << c_name;
        EXPECT_EQ(t.fields[i].offset, e.offset) << c_name << "." << e.name;
        EXPECT_EQ(t.fields[i].size, e.size) << c_name << "." << e.name;
    }
}

// Where a structure's fixed part ends: the optional headers and
// WIN_CERTIFICATE end in an array that the tables read on their own.
template <class C>
size_t FixedSize() { return sizeof(C); }
template <>
size_t FixedSize<IMAGE_OPTIONAL_HEADER32>() { return offsetof(IMAGE_OPTIONAL_HEADER32, DataDirectory); }
template <>
size_t FixedSize<IMAGE_OPTIONAL_HEADER64>() { return offsetof(IMAGE_OPTIONAL_HEADER64, DataDirectory); }
template <>
size_t FixedSize<WIN_CERTIFICATE>() { return offsetof(WIN_CERTIFICATE, bCertificate); }

// What <winnt.h> says of each field the table lists, in the table's order;
// a field the PE32+ form lacks (size 0 in the table) is left out.
#define FIELD_X(n, o, s) {#n, offsetof(Cur, n), sizeof(((Cur *)nullptr)->n)},
#define FIELD_A(n, o, s, path) {#n, offsetof(Cur, path), sizeof(((Cur *)nullptr)->path)},
#define FIELD_W32(n, o32, s32, o64, s64) {#n, offsetof(Cur, n), sizeof(((Cur *)nullptr)->n)},
#define FIELD_W64(n, o32, s32, o64, s64) FIELD_W64_##s64(n)
#define FIELD_W64_0(n)
#define FIELD_W64_1(n) {#n, offsetof(Cur, n), sizeof(((Cur *)nullptr)->n)},
#define FIELD_W64_2(n) FIELD_W64_1(n)
#define FIELD_W64_4(n) FIELD_W64_1(n)
#define FIELD_W64_8(n) FIELD_W64_1(n)

#define TABLE_TEST(LIST, S, C32, C64, size32, size64)                                            \
    TEST(Tables, S)                                                                              \
    {                                                                                            \
        {                                                                                        \
            using Cur = C32;                                                                     \
            const Expected e[] = {LIST(FIELD_X, FIELD_W32, FIELD_A)};                            \
            ExpectTable(pe::k##S##32, #C32, FixedSize<C32>(), e, sizeof e / sizeof e[0]);        \
        }                                                                                        \
        {                                                                                        \
            using Cur = C64;                                                                     \
            const Expected e[] = {LIST(FIELD_X, FIELD_W64, FIELD_A)};                            \
            ExpectTable(pe::k##S##64, #C64, FixedSize<C64>(), e, sizeof e / sizeof e[0]);        \
        }                                                                                        \
    }
PE_TABLES(TABLE_TEST)

// The directory indexes under their <winnt.h> names.
TEST(Tables, DirectoryIndexes)
{
    EXPECT_EQ(pe::kDirExport, unsigned(IMAGE_DIRECTORY_ENTRY_EXPORT));
    EXPECT_EQ(pe::kDirImport, unsigned(IMAGE_DIRECTORY_ENTRY_IMPORT));
    EXPECT_EQ(pe::kDirResource, unsigned(IMAGE_DIRECTORY_ENTRY_RESOURCE));
    EXPECT_EQ(pe::kDirException, unsigned(IMAGE_DIRECTORY_ENTRY_EXCEPTION));
    EXPECT_EQ(pe::kDirSecurity, unsigned(IMAGE_DIRECTORY_ENTRY_SECURITY));
    EXPECT_EQ(pe::kDirBaseReloc, unsigned(IMAGE_DIRECTORY_ENTRY_BASERELOC));
    EXPECT_EQ(pe::kDirDebug, unsigned(IMAGE_DIRECTORY_ENTRY_DEBUG));
    EXPECT_EQ(pe::kDirArchitecture, unsigned(IMAGE_DIRECTORY_ENTRY_ARCHITECTURE));
    EXPECT_EQ(pe::kDirGlobalPtr, unsigned(IMAGE_DIRECTORY_ENTRY_GLOBALPTR));
    EXPECT_EQ(pe::kDirTls, unsigned(IMAGE_DIRECTORY_ENTRY_TLS));
    EXPECT_EQ(pe::kDirLoadConfig, unsigned(IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG));
    EXPECT_EQ(pe::kDirBoundImport, unsigned(IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT));
    EXPECT_EQ(pe::kDirIat, unsigned(IMAGE_DIRECTORY_ENTRY_IAT));
    EXPECT_EQ(pe::kDirDelayImport, unsigned(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT));
    EXPECT_EQ(pe::kDirComDescriptor, unsigned(IMAGE_DIRECTORY_ENTRY_COM_DESCRIPTOR));
    EXPECT_EQ(pe::kDirCount, unsigned(IMAGE_NUMBEROF_DIRECTORY_ENTRIES));
}

}  // namespace
