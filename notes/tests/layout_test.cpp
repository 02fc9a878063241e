// The notes' field tables and named constants against the structure layouts
// and values of the platform headers, so a wrong offset, size or value in a
// note fails here. Reads the UTF-8 originals.
//
// Notation parsed from the notes:
//   a table starts with   IMAGE_DOS_HEADER 結構（共 64 位元組）   (size optional)
//   each row is           +3C  4  LONG  e_lfanew  說明...           (offset hex, size decimal)
//   a constant is         IMAGE_DOS_SIGNATURE = 0x5A4D
#include <gtest/gtest.h>

#include <windows.h>

#include <cstddef>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "topics.h"

namespace {

// Place of one field as the compiler laid it out, in bytes. An array member counts whole, so
// e_res, four WORDs, has size 8, and a row for it must state 8 rather than 2.
struct Member {
    size_t offset, size;
};

// Every field a note may list, with its place in the real structure.
#define FIELD(S, f) {#S "." #f, {offsetof(S, f), sizeof(((S *)0)->f)}}
// The key is structure, dot, field exactly as spelled in the macro, so a nested union member keeps
// its path: a row of IMAGE_SECTION_HEADER must name Misc.VirtualSize, not VirtualSize.
// IMAGE_DOS_HEADER.e_lfanew maps to offset 60 and size 4. RowsMatchTheHeaderLayouts fails on a
// field that has no entry here.
const std::map<std::string, Member> kFields = {
    FIELD(IMAGE_DOS_HEADER, e_magic), FIELD(IMAGE_DOS_HEADER, e_cblp),
    FIELD(IMAGE_DOS_HEADER, e_cp), FIELD(IMAGE_DOS_HEADER, e_crlc),
    FIELD(IMAGE_DOS_HEADER, e_cparhdr), FIELD(IMAGE_DOS_HEADER, e_minalloc),
    FIELD(IMAGE_DOS_HEADER, e_maxalloc), FIELD(IMAGE_DOS_HEADER, e_ss),
    FIELD(IMAGE_DOS_HEADER, e_sp), FIELD(IMAGE_DOS_HEADER, e_csum),
    FIELD(IMAGE_DOS_HEADER, e_ip), FIELD(IMAGE_DOS_HEADER, e_cs),
    FIELD(IMAGE_DOS_HEADER, e_lfarlc), FIELD(IMAGE_DOS_HEADER, e_ovno),
    FIELD(IMAGE_DOS_HEADER, e_res), FIELD(IMAGE_DOS_HEADER, e_oemid),
    FIELD(IMAGE_DOS_HEADER, e_oeminfo), FIELD(IMAGE_DOS_HEADER, e_res2),
    FIELD(IMAGE_DOS_HEADER, e_lfanew),

    FIELD(IMAGE_NT_HEADERS32, Signature), FIELD(IMAGE_NT_HEADERS32, FileHeader),
    FIELD(IMAGE_NT_HEADERS32, OptionalHeader),

    FIELD(IMAGE_FILE_HEADER, Machine), FIELD(IMAGE_FILE_HEADER, NumberOfSections),
    FIELD(IMAGE_FILE_HEADER, TimeDateStamp), FIELD(IMAGE_FILE_HEADER, PointerToSymbolTable),
    FIELD(IMAGE_FILE_HEADER, NumberOfSymbols), FIELD(IMAGE_FILE_HEADER, SizeOfOptionalHeader),
    FIELD(IMAGE_FILE_HEADER, Characteristics),

    FIELD(IMAGE_OPTIONAL_HEADER32, Magic), FIELD(IMAGE_OPTIONAL_HEADER32, MajorLinkerVersion),
    FIELD(IMAGE_OPTIONAL_HEADER32, MinorLinkerVersion), FIELD(IMAGE_OPTIONAL_HEADER32, SizeOfCode),
    FIELD(IMAGE_OPTIONAL_HEADER32, SizeOfInitializedData),
    FIELD(IMAGE_OPTIONAL_HEADER32, SizeOfUninitializedData),
    FIELD(IMAGE_OPTIONAL_HEADER32, AddressOfEntryPoint), FIELD(IMAGE_OPTIONAL_HEADER32, BaseOfCode),
    FIELD(IMAGE_OPTIONAL_HEADER32, BaseOfData), FIELD(IMAGE_OPTIONAL_HEADER32, ImageBase),
    FIELD(IMAGE_OPTIONAL_HEADER32, SectionAlignment), FIELD(IMAGE_OPTIONAL_HEADER32, FileAlignment),
    FIELD(IMAGE_OPTIONAL_HEADER32, MajorOperatingSystemVersion),
    FIELD(IMAGE_OPTIONAL_HEADER32, MinorOperatingSystemVersion),
    FIELD(IMAGE_OPTIONAL_HEADER32, MajorImageVersion), FIELD(IMAGE_OPTIONAL_HEADER32, MinorImageVersion),
    FIELD(IMAGE_OPTIONAL_HEADER32, MajorSubsystemVersion),
    FIELD(IMAGE_OPTIONAL_HEADER32, MinorSubsystemVersion),
    FIELD(IMAGE_OPTIONAL_HEADER32, Win32VersionValue), FIELD(IMAGE_OPTIONAL_HEADER32, SizeOfImage),
    FIELD(IMAGE_OPTIONAL_HEADER32, SizeOfHeaders), FIELD(IMAGE_OPTIONAL_HEADER32, CheckSum),
    FIELD(IMAGE_OPTIONAL_HEADER32, Subsystem), FIELD(IMAGE_OPTIONAL_HEADER32, DllCharacteristics),
    FIELD(IMAGE_OPTIONAL_HEADER32, SizeOfStackReserve), FIELD(IMAGE_OPTIONAL_HEADER32, SizeOfStackCommit),
    FIELD(IMAGE_OPTIONAL_HEADER32, SizeOfHeapReserve), FIELD(IMAGE_OPTIONAL_HEADER32, SizeOfHeapCommit),
    FIELD(IMAGE_OPTIONAL_HEADER32, LoaderFlags), FIELD(IMAGE_OPTIONAL_HEADER32, NumberOfRvaAndSizes),
    FIELD(IMAGE_OPTIONAL_HEADER32, DataDirectory),

    FIELD(IMAGE_DATA_DIRECTORY, VirtualAddress), FIELD(IMAGE_DATA_DIRECTORY, Size),

    FIELD(IMAGE_SECTION_HEADER, Name), FIELD(IMAGE_SECTION_HEADER, Misc.PhysicalAddress),
    FIELD(IMAGE_SECTION_HEADER, Misc.VirtualSize), FIELD(IMAGE_SECTION_HEADER, VirtualAddress),
    FIELD(IMAGE_SECTION_HEADER, SizeOfRawData), FIELD(IMAGE_SECTION_HEADER, PointerToRawData),
    FIELD(IMAGE_SECTION_HEADER, PointerToRelocations), FIELD(IMAGE_SECTION_HEADER, PointerToLinenumbers),
    FIELD(IMAGE_SECTION_HEADER, NumberOfRelocations), FIELD(IMAGE_SECTION_HEADER, NumberOfLinenumbers),
    FIELD(IMAGE_SECTION_HEADER, Characteristics),

    FIELD(IMAGE_IMPORT_DESCRIPTOR, Characteristics), FIELD(IMAGE_IMPORT_DESCRIPTOR, OriginalFirstThunk),
    FIELD(IMAGE_IMPORT_DESCRIPTOR, TimeDateStamp), FIELD(IMAGE_IMPORT_DESCRIPTOR, ForwarderChain),
    FIELD(IMAGE_IMPORT_DESCRIPTOR, Name), FIELD(IMAGE_IMPORT_DESCRIPTOR, FirstThunk),

    FIELD(IMAGE_THUNK_DATA32, u1.ForwarderString), FIELD(IMAGE_THUNK_DATA32, u1.Function),
    FIELD(IMAGE_THUNK_DATA32, u1.Ordinal), FIELD(IMAGE_THUNK_DATA32, u1.AddressOfData),

    FIELD(IMAGE_IMPORT_BY_NAME, Hint), FIELD(IMAGE_IMPORT_BY_NAME, Name),

    FIELD(IMAGE_EXPORT_DIRECTORY, Characteristics), FIELD(IMAGE_EXPORT_DIRECTORY, TimeDateStamp),
    FIELD(IMAGE_EXPORT_DIRECTORY, MajorVersion), FIELD(IMAGE_EXPORT_DIRECTORY, MinorVersion),
    FIELD(IMAGE_EXPORT_DIRECTORY, Name), FIELD(IMAGE_EXPORT_DIRECTORY, Base),
    FIELD(IMAGE_EXPORT_DIRECTORY, NumberOfFunctions), FIELD(IMAGE_EXPORT_DIRECTORY, NumberOfNames),
    FIELD(IMAGE_EXPORT_DIRECTORY, AddressOfFunctions), FIELD(IMAGE_EXPORT_DIRECTORY, AddressOfNames),
    FIELD(IMAGE_EXPORT_DIRECTORY, AddressOfNameOrdinals),
};
#undef FIELD

// The alignment is kept beside the size because it bounds the padding a compiler may add after the
// last field; ListEachStructureWholeAndInOrder needs both to tell padding from a forgotten row.
struct Layout {
    size_t size, align;
};
#define STRUCT(S) {#S, {sizeof(S), alignof(S)}}
// This map works in both directions: a table of a structure not listed here fails, and so does a
// structure listed here that no note tabulates. Adding an entry therefore also calls for a table
// in the notes, and for its fields in kFields.
const std::map<std::string, Layout> kStructs = {
    STRUCT(IMAGE_DOS_HEADER), STRUCT(IMAGE_NT_HEADERS32), STRUCT(IMAGE_FILE_HEADER),
    STRUCT(IMAGE_OPTIONAL_HEADER32), STRUCT(IMAGE_DATA_DIRECTORY), STRUCT(IMAGE_SECTION_HEADER),
    STRUCT(IMAGE_IMPORT_DESCRIPTOR), STRUCT(IMAGE_THUNK_DATA32), STRUCT(IMAGE_IMPORT_BY_NAME),
    STRUCT(IMAGE_EXPORT_DIRECTORY),
};
#undef STRUCT

// Sizes of the type names a row may give, before any [count].
const std::map<std::string, size_t> kTypes = {
    {"BYTE", sizeof(BYTE)}, {"CHAR", sizeof(CHAR)}, {"WORD", sizeof(WORD)},
    {"DWORD", sizeof(DWORD)}, {"LONG", sizeof(LONG)},
    {"IMAGE_FILE_HEADER", sizeof(IMAGE_FILE_HEADER)},
    {"IMAGE_OPTIONAL_HEADER32", sizeof(IMAGE_OPTIONAL_HEADER32)},
    {"IMAGE_DATA_DIRECTORY", sizeof(IMAGE_DATA_DIRECTORY)},
};

// Every constant a note may state by name, with the headers' value.
#define CONSTANT(c) {#c, (unsigned long long)(c)}
// The values are widened to one unsigned type so that they compare directly with what std::stoull
// reads from a note. A note that states an IMAGE_ constant missing from this map fails the test
// even if its number is right.
const std::map<std::string, unsigned long long> kConstants = {
    CONSTANT(IMAGE_DOS_SIGNATURE), CONSTANT(IMAGE_NT_SIGNATURE),
    CONSTANT(IMAGE_NT_OPTIONAL_HDR32_MAGIC), CONSTANT(IMAGE_NT_OPTIONAL_HDR64_MAGIC),
    CONSTANT(IMAGE_NUMBEROF_DIRECTORY_ENTRIES), CONSTANT(IMAGE_SIZEOF_SHORT_NAME),
    CONSTANT(IMAGE_ORDINAL_FLAG32),
    CONSTANT(IMAGE_FILE_MACHINE_I386), CONSTANT(IMAGE_FILE_MACHINE_AMD64),
    CONSTANT(IMAGE_FILE_RELOCS_STRIPPED), CONSTANT(IMAGE_FILE_EXECUTABLE_IMAGE),
    CONSTANT(IMAGE_FILE_LARGE_ADDRESS_AWARE), CONSTANT(IMAGE_FILE_32BIT_MACHINE),
    CONSTANT(IMAGE_FILE_DLL),
    CONSTANT(IMAGE_SUBSYSTEM_WINDOWS_GUI), CONSTANT(IMAGE_SUBSYSTEM_WINDOWS_CUI),
    CONSTANT(IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE), CONSTANT(IMAGE_DLLCHARACTERISTICS_NX_COMPAT),
    CONSTANT(IMAGE_DIRECTORY_ENTRY_EXPORT), CONSTANT(IMAGE_DIRECTORY_ENTRY_IMPORT),
    CONSTANT(IMAGE_DIRECTORY_ENTRY_RESOURCE), CONSTANT(IMAGE_DIRECTORY_ENTRY_EXCEPTION),
    CONSTANT(IMAGE_DIRECTORY_ENTRY_SECURITY), CONSTANT(IMAGE_DIRECTORY_ENTRY_BASERELOC),
    CONSTANT(IMAGE_DIRECTORY_ENTRY_DEBUG), CONSTANT(IMAGE_DIRECTORY_ENTRY_ARCHITECTURE),
    CONSTANT(IMAGE_DIRECTORY_ENTRY_GLOBALPTR), CONSTANT(IMAGE_DIRECTORY_ENTRY_TLS),
    CONSTANT(IMAGE_DIRECTORY_ENTRY_LOAD_CONFIG), CONSTANT(IMAGE_DIRECTORY_ENTRY_BOUND_IMPORT),
    CONSTANT(IMAGE_DIRECTORY_ENTRY_IAT), CONSTANT(IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT),
    CONSTANT(IMAGE_DIRECTORY_ENTRY_COM_DESCRIPTOR),
    CONSTANT(IMAGE_SCN_CNT_CODE), CONSTANT(IMAGE_SCN_CNT_INITIALIZED_DATA),
    CONSTANT(IMAGE_SCN_CNT_UNINITIALIZED_DATA), CONSTANT(IMAGE_SCN_MEM_DISCARDABLE),
    CONSTANT(IMAGE_SCN_MEM_SHARED), CONSTANT(IMAGE_SCN_MEM_EXECUTE),
    CONSTANT(IMAGE_SCN_MEM_READ), CONSTANT(IMAGE_SCN_MEM_WRITE),
    CONSTANT(IMAGE_REL_BASED_ABSOLUTE), CONSTANT(IMAGE_REL_BASED_HIGHLOW),
};
#undef CONSTANT

// What the notes must state, so a learner finds it and this test checks it.
const char *const kRequiredConstants[] = {
    "IMAGE_DOS_SIGNATURE", "IMAGE_NT_SIGNATURE", "IMAGE_NT_OPTIONAL_HDR32_MAGIC",
    "IMAGE_NUMBEROF_DIRECTORY_ENTRIES", "IMAGE_ORDINAL_FLAG32", "IMAGE_SIZEOF_SHORT_NAME",
    "IMAGE_FILE_MACHINE_I386", "IMAGE_DIRECTORY_ENTRY_EXPORT", "IMAGE_DIRECTORY_ENTRY_IMPORT",
    "IMAGE_DIRECTORY_ENTRY_SECURITY", "IMAGE_DIRECTORY_ENTRY_BASERELOC",
    "IMAGE_DIRECTORY_ENTRY_IAT", "IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT",
    "IMAGE_REL_BASED_HIGHLOW",
};

// One table row as the note claims it, not yet compared with the headers. The type keeps its
// count, as in BYTE[8], and the line is 1-based for messages.
struct Row {
    std::string note;
    int line;
    size_t offset, size;
    std::string type, field;
};

// A heading and the rows read under it. The rows may be empty, when a heading has nothing tabular
// after it; the coverage test reports that case.
struct Table {
    std::string note, structure;
    int line;
    // Tells a heading without a size from one that states a number; when false, statedSize is just
    // 0 and is not compared.
    bool sizeStated;
    size_t statedSize;
    std::vector<Row> rows;
};

// The value stays as the text in the note, so a failure can quote it as written;
// StateTheHeaderValues turns it into a number.
struct ConstantUse {
    std::string note;
    int line;
    std::string name, value;
};

// Problems are gathered as text instead of failing on the spot, because the same parser serves the
// real notes, where any problem is an error, and the sample in ReadsHeadingsRowsAndConstants,
// where one is expected.
struct Parsed {
    std::vector<Table> tables;
    std::vector<ConstantUse> constants;
    std::vector<std::string> problems;
};

std::string Where(const std::string &note, int line)
{
    return note + ":" + std::to_string(line);
}

// Appends to what out already holds, so one Parsed can collect several notes. The line count and
// the open table are local, so a table cannot run on from one note into the next.
void ParseNote(const std::string &note, std::istream &in, Parsed &out)
{
    // Group 2 is the whole bracketed size and group 3 its number, so whether group 2 matched tells
    // if a size was stated. The anchor keeps a structure named in the middle of a sentence from
    // opening a table.
    static const std::regex heading(R"(^(IMAGE_[A-Z0-9_]+) 結構(（共 (\d+) 位元組）)?)");
    // Group 4 is only the bracketed count inside the type, which is why the field name is taken
    // from group 5. Offsets need two or three upper-case hex digits, and a description must be
    // parted from the field by a space.
    static const std::regex row(R"(^\+([0-9A-F]{2,3}) +(\d+) +([A-Z_0-9]+(\[\d+\])?) +([A-Za-z_0-9.]+)( .*)?$)");
    // Not anchored, since constants also stand inside sentences. The closing word boundary makes
    // the number match whole, so a value with stray letters behind it is not cut down to its
    // leading digits.
    static const std::regex constant(R"(\b(IMAGE_[A-Z0-9_]+) = (0x[0-9A-Fa-f]+|[0-9]+)\b)");
    std::string text;
    int number = 0;
    // Null outside a table. It points into out.tables, where a push may move the elements, so it
    // has to be set again after each new table and before any row is added.
    Table *open = nullptr;
    while (std::getline(in, text)) {
        ++number;
        std::smatch m;
        if (std::regex_search(text, m, heading)) {
            out.tables.push_back({note, m[1], number, m[2].matched,
                                  m[2].matched ? std::stoul(m[3]) : 0, {}});
            open = &out.tables.back();
        } else if (text.rfind("+", 0) == 0) {
            // Any line starting with a plus must be a proper row, so a typing slip is reported
            // instead of being passed over as prose. A malformed row does not close the table, and
            // the rows after it still count. For a good one the offset is read as hex and the size
            // as decimal: "+3C  4  LONG  e_lfanew" gives 60 and 4.
            if (!std::regex_match(text, m, row))
                out.problems.push_back(Where(note, number) + ": a table row not in the form +OFS SIZE TYPE FIELD");
            else if (!open)
                out.problems.push_back(Where(note, number) + ": a table row outside any table");
            else
                open->rows.push_back({note, number, std::stoul(m[1], nullptr, 16), std::stoul(m[2]),
                                      m[3], m[5]});
        } else if (open && !open->rows.empty()) {
            // The first line that is no row after rows ends the table.
            open = nullptr;
        }
        // Runs on every line, headings and rows included, and picks up each constant where a line
        // states several.
        for (std::sregex_iterator it(text.begin(), text.end(), constant), end; it != end; ++it)
            out.constants.push_back({note, number, (*it)[1], (*it)[2]});
    }
}

const Parsed &Notes()
{
    // Parsed once, at the first call, and then shared, so each test sees the same data whichever
    // tests run and in whatever order.
    static Parsed parsed = [] {
        Parsed p;
        // The catalogue has no count to ask for here; the null that TopicNoteFile gives past the
        // last note ends the loop.
        for (int i = 0; const char *name = TopicNoteFile(i); ++i) {
            std::ifstream in(std::string(NOTES_SOURCE_DIR) + "/" + name, std::ios::binary);
            if (!in) {
                // A note that cannot be opened becomes a problem, and the others are still parsed,
                // so one run reports them all.
                p.problems.push_back(std::string(name) + ": missing");
                continue;
            }
            ParseNote(name, in, p);
        }
        return p;
    }();
    return parsed;
}

// Size of a type as a row writes it: the element's size times the count, or times 1 without
// brackets. BYTE[8] splits into BYTE and 8 and gives 8; IMAGE_DATA_DIRECTORY[16] gives 16 * 8 =
// 128. For an unknown name it returns 0 with known false, and the caller then skips the
// comparison.
size_t TypeSize(const std::string &type, bool &known)
{
    std::string base = type;
    size_t count = 1;
    size_t bracket = type.find('[');
    if (bracket != std::string::npos) {
        base = type.substr(0, bracket);
        // std::stoul stops at the closing bracket. It would throw if no digit followed the opening
        // one, but the row pattern lets only digits through.
        count = std::stoul(type.substr(bracket + 1));
    }
    auto it = kTypes.find(base);
    known = it != kTypes.end();
    return known ? it->second * count : 0;
}

// The build converts and ships the notes it lists (notes/CMakeLists.txt);
// the viewer opens the catalogue's; the authors write those in notes/text.
// All three must be the same twelve names.
std::vector<std::string> Split(const std::string &list)
{
    std::vector<std::string> names;
    std::stringstream in(list);
    // An empty list gives no names, and a comma at the very end adds no empty one.
    for (std::string name; std::getline(in, name, ',');)
        names.push_back(name);
    return names;
}

TEST(NoteList, IsTheCatalogueInTheBuildAndInTheOriginalsFolder)
{
    std::vector<std::string> catalogue;
    for (int i = 0; const char *name = TopicNoteFile(i); ++i)
        catalogue.push_back(name);
    ASSERT_EQ(catalogue.size(), 12u);
    // Compared as vectors, so the build must list the notes in the catalogue's order too, not just
    // the same names.
    EXPECT_EQ(Split(NOTES_BUILD_NAMES), catalogue) << "notes/CMakeLists.txt's NOTE_NAMES";

    // A set, because the folder search promises no order that would match the catalogue's.
    std::set<std::string> originals;
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA((std::string(NOTES_SOURCE_DIR) + "/*").c_str(), &found);
    ASSERT_NE(search, INVALID_HANDLE_VALUE);
    // FindFirstFileA has already filled in the first entry, so the body must run before
    // FindNextFileA is asked for another.
    do {
        // Skips subfolders along with the "." and ".." entries. Any other file left in the folder,
        // an editor's backup for instance, makes the comparison fail.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            originals.insert(found.cFileName);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    EXPECT_EQ(originals, std::set<std::string>(catalogue.begin(), catalogue.end()))
        << "the files in notes/text";
    // There and back: the row found for a note's name must lead to that same name again.
    for (const std::string &name : catalogue)
        EXPECT_EQ(TopicFileForRow(TopicRowOfNote(name.c_str())), name);
    // The lookup has to match the whole name: a name short of its last letter or with a space
    // added finds no row.
    EXPECT_EQ(TopicRowOfNote("7.IMAGE_NOTHING.txt"), -1);
    EXPECT_EQ(TopicRowOfNote("1.IMAGE_DOS_HEADER.tx"), -1);
    EXPECT_EQ(TopicRowOfNote("1.IMAGE_DOS_HEADER.txt "), -1);
    EXPECT_EQ(TopicNoteFile(-1), nullptr);
    EXPECT_EQ(TopicNoteFile(12), nullptr);
}

TEST(NoteTables, AreParsedWithoutStrayRows)
{
    for (const std::string &problem : Notes().problems)
        ADD_FAILURE() << problem;
}

TEST(NoteTables, CoverEveryStructureOfTheFormat)
{
    std::set<std::string> tabled;
    for (const Table &t : Notes().tables) {
        // The rows of an unknown structure are not checked for order or size further on, so this
        // is where such a heading is reported as such.
        EXPECT_TRUE(kStructs.count(t.structure)) << Where(t.note, t.line) << ": unknown structure " << t.structure;
        EXPECT_FALSE(t.rows.empty()) << Where(t.note, t.line) << ": table of " << t.structure << " has no rows";
        tabled.insert(t.structure);
    }
    for (const auto &s : kStructs)
        EXPECT_TRUE(tabled.count(s.first)) << "no note has a field table of " << s.first;
}

TEST(NoteTables, RowsMatchTheHeaderLayouts)
{
    for (const Table &t : Notes().tables) {
        for (const Row &r : t.rows) {
            // Puts the note, line and field in front of each failure below, since the checks
            // themselves print only numbers.
            SCOPED_TRACE(Where(r.note, r.line) + " " + t.structure + "." + r.field);
            auto field = kFields.find(t.structure + "." + r.field);
            if (field == kFields.end()) {
                ADD_FAILURE() << "no such field in " << t.structure;
                continue;
            }
            EXPECT_EQ(field->second.offset, r.offset) << "offset";
            EXPECT_EQ(field->second.size, r.size) << "size";
            bool known = false;
            size_t typeSize = TypeSize(r.type, known);
            EXPECT_TRUE(known) << "unknown type " << r.type;
            // The size column and the type column are each held against the header, so a row with
            // the right size but the wrong type still fails when that type differs in size.
            if (known) {
                EXPECT_EQ(field->second.size, typeSize) << "size of type " << r.type;
            }
        }
    }
}

TEST(NoteTables, ListEachStructureWholeAndInOrder)
{
    for (const Table &t : Notes().tables) {
        auto layout = kStructs.find(t.structure);
        // Both cases already fail in CoverEveryStructureOfTheFormat, and neither has anything to
        // measure here.
        if (layout == kStructs.end() || t.rows.empty())
            continue;
        SCOPED_TRACE(Where(t.note, t.line) + " " + t.structure);
        if (t.sizeStated) {
            EXPECT_EQ(layout->second.size, t.statedSize) << "stated size";
        }
        // Each row follows the one before it, or shares its place as another
        // name of the same union member.
        size_t end = 0;
        const Row *previous = nullptr;
        for (const Row &r : t.rows) {
            bool follows = r.offset == end;
            // Looks only at the row just before, so names of one union must stand together. In
            // IMAGE_IMPORT_DESCRIPTOR, Characteristics and OriginalFirstThunk are both +00 with
            // size 4: the second does not follow end, now 4, but shares the first one's place, and
            // end stays 4 for the next row.
            bool sameUnion = previous && r.offset == previous->offset && r.size == previous->size;
            EXPECT_TRUE(follows || sameUnion) << Where(r.note, r.line) << ": " << r.field
                                              << " leaves a gap or overlaps";
            end = r.offset + r.size;
            previous = &r;
        }
        // Only the structure's trailing padding may follow the last row.
        EXPECT_LE(end, layout->second.size);
        // IMAGE_IMPORT_BY_NAME shows the allowance: Hint ends at 2 and Name at 3, the structure
        // has size 4 and alignment 2, and the 1 byte left is less than 2. With the last row of
        // IMAGE_DATA_DIRECTORY missing, 4 bytes would be left, not less than its alignment of 4,
        // and the test fails.
        EXPECT_LT(layout->second.size - end, layout->second.align) << "rows end at " << end;
    }
}

TEST(NoteConstants, StateTheHeaderValues)
{
    for (const ConstantUse &c : Notes().constants) {
        SCOPED_TRACE(Where(c.note, c.line) + " " + c.name);
        auto known = kConstants.find(c.name);
        if (known == kConstants.end()) {
            ADD_FAILURE() << "a constant this test does not know: add it to kConstants";
            continue;
        }
        // Base 0 lets the prefix choose: 0x5A4D is read as hex, 23117, and 16 as decimal. A number
        // written with a leading zero would be read as octal.
        EXPECT_EQ(known->second, std::stoull(c.value, nullptr, 0)) << "stated as " << c.value;
    }
}

TEST(NoteConstants, IncludeTheOnesALearnerNeeds)
{
    // Only the names count here, from all notes together; whether each value is right is left to
    // StateTheHeaderValues.
    std::set<std::string> stated;
    for (const ConstantUse &c : Notes().constants)
        stated.insert(c.name);
    for (const char *name : kRequiredConstants)
        EXPECT_TRUE(stated.count(name)) << "no note states " << name;
}

// The parser itself, on rows and headings written as the notes write them.
TEST(NoteParser, ReadsHeadingsRowsAndConstants)
{
    // The caption on the third line stands between heading and rows and must not close the table.
    // The second heading comes straight after a row and has no size, so it must open a new table
    // by itself.
    std::istringstream in(
        "說明文字\n"
        "IMAGE_DATA_DIRECTORY 結構（共 8 位元組）\n"
        "偏移 大小 型別  欄位\n"
        "+00   4  DWORD VirtualAddress  RVA\n"
        "+04   4  DWORD Size            大小\n"
        "IMAGE_SECTION_HEADER 結構：\n"
        "+00   8  BYTE[8] Name  名稱\n"
        "+1B   2  WORD Bad\n"
        "+zz oops\n"
        "另：IMAGE_NT_SIGNATURE = 0x00004550，IMAGE_NUMBEROF_DIRECTORY_ENTRIES = 16\n");
    Parsed p;
    ParseNote("sample", in, p);
    // Asserted, not expected, because the lines below index into the tables and must not run if
    // there are fewer.
    ASSERT_EQ(2u, p.tables.size());
    EXPECT_EQ("IMAGE_DATA_DIRECTORY", p.tables[0].structure);
    EXPECT_TRUE(p.tables[0].sizeStated);
    EXPECT_EQ(8u, p.tables[0].statedSize);
    ASSERT_EQ(2u, p.tables[0].rows.size());
    EXPECT_EQ(4u, p.tables[0].rows[1].offset);
    EXPECT_EQ("Size", p.tables[0].rows[1].field);
    EXPECT_FALSE(p.tables[1].sizeStated);
    ASSERT_EQ(2u, p.tables[1].rows.size());
    EXPECT_EQ("BYTE[8]", p.tables[1].rows[0].type);
    // The parser takes any row of the right form: that the section header has no field Bad is for
    // the layout tests to find, not for it.
    EXPECT_EQ(0x1Bu, p.tables[1].rows[1].offset);
    // Only "+zz oops", the ninth line of the sample, is at fault; its offset is not hex.
    ASSERT_EQ(1u, p.problems.size());
    EXPECT_NE(std::string::npos, p.problems[0].find("sample:9"));
    // Both constants stand on one line, the first followed directly by a full-width comma, which
    // must end the number without becoming part of it.
    ASSERT_EQ(2u, p.constants.size());
    EXPECT_EQ("IMAGE_NT_SIGNATURE", p.constants[0].name);
    EXPECT_EQ("0x00004550", p.constants[0].value);
    EXPECT_EQ("16", p.constants[1].value);
}

}  // namespace
