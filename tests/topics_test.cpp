// The catalogue's rows and the loading of notes, against real files.
//
// The rows, the note names and the sizes are written here as literals on
// purpose: an oracle of the designed values that does not come from
// topics/, so that a change there fails here.
#include <gtest/gtest.h>

#include <windows.h>

#include <climits>
#include <cstring>
#include <string>

#include "scratch_folder.h"
#include "topics.h"

namespace {

struct ExpectedRow {
    int blanks;
    const char *tail;
    const char *file;
};

const char *const Rule = "-------------------------------------------";

// Leading blanks and the bytes after them, straight from the outline.
const ExpectedRow ExpectedRows[TOPIC_ROW_COUNT] = {
    { 1, "", nullptr },
    { 13, "MS_DOS \xC0\x59\xB3\xA1", nullptr },
    { 5, Rule, nullptr },
    { 0, "IMAGE_DOS_HEADER", "1.IMAGE_DOS_HEADER.txt" },
    { 1, "", nullptr },
    { 15, "PE \xA4\xE5\xA5\xF3\xC0\x59", nullptr },
    { 5, Rule, nullptr },
    { 0, "IMAGE_NT_HEADERS", "2.IMAGE_NT_HEADERS.txt" },
    { 1, "|- IMAGE_FILE_HEADER", "2-1.IMAGE_FILE_HEADER.txt" },
    { 1, "|- IMAGE_OPTIONAL_HEADER32", "2-2.IMAGE_OPTIONAL_HEADER32.txt" },
    { 5, "|- IMAGE_DATA_DIRECTORY", "3.IMAGE_DATA_DIRECTORY.txt" },
    { 1, "", nullptr },
    { 18, "\xB0\xCF\xB6\xF4\xAA\xED", nullptr },
    { 5, Rule, nullptr },
    { 0, "IMAGE_SECTION_HEADER", "4.IMAGE_SECTION_HEADER.txt" },
    { 1, "", nullptr },
    { 18, "\xBF\xE9\xA4\x4A\xAA\xED", nullptr },
    { 5, Rule, nullptr },
    { 0, "IMAGE_IMPORT_DESCRIPTOR", "5.IMAGE_IMPORT_DESCRIPTOR.txt" },
    { 1, "|- IMAGE_THUNK_DATA", "5-1.IMAGE_THUNK_DATA.txt" },
    { 5, "|- IMAGE_IMPORT_BY_NAME", "5-2.IMAGE_IMPORT_BY_NAME.txt" },
    { 9, "\xBE\xC9\xA4\x4A\xA4\xE8\xAA\x6B\xC1\x7C\xA8\xD2", "5-3.IMPORT_Turtal.txt" },
    { 9, "\xB8\xFC\xA4\x4A\xB0\x4F\xBE\xD0\xC5\xE9", "5-4.IMPORT_Memory.txt" },
    { 1, "", nullptr },
    { 18, "\xBE\xC9\xA5\x58\xAA\xED", nullptr },
    { 5, Rule, nullptr },
    { 0, "IMAGE_EXPORT_DIRECTORY", "6.IMAGE_EXPORT_DIRECTORY.txt" },
};

TEST(TopicCatalogue, EveryRowHasItsExactBytes)
{
    for (int row = 0; row < TOPIC_ROW_COUNT; ++row) {
        const ExpectedRow &e = ExpectedRows[row];
        std::string expected = std::string(e.blanks, ' ') + e.tail;
        std::string actual = TopicRowText(row);
        EXPECT_EQ(Hex(expected), Hex(actual)) << "row " << row;
        EXPECT_GE(actual.size(), 1u);
        EXPECT_LE(actual.size(), 48u);
    }
    EXPECT_EQ(std::strlen(TopicRowText(2)), 48u);
    EXPECT_EQ(std::strlen(TopicRowText(12)), 24u);
}

TEST(TopicCatalogue, FileForEveryRowAndOutOfRangeIndex)
{
    EXPECT_EQ(TOPIC_ROW_COUNT, 27);
    EXPECT_EQ(INITIAL_TOPIC_ROW, 3);
    int topics = 0;
    for (int row = -1; row <= TOPIC_ROW_COUNT; ++row) {
        const char *expected = (row >= 0 && row < TOPIC_ROW_COUNT) ? ExpectedRows[row].file : nullptr;
        const char *actual = TopicFileForRow(row);
        if (!expected) {
            EXPECT_EQ(actual, nullptr) << "row " << row;
            continue;
        }
        ++topics;
        ASSERT_NE(actual, nullptr) << "row " << row;
        EXPECT_STREQ(actual, expected) << "row " << row;
        EXPECT_LE(std::strlen(actual), 31u);
    }
    EXPECT_EQ(topics, 12);
    EXPECT_EQ(TopicFileForRow(INT_MIN), nullptr);
    EXPECT_EQ(TopicFileForRow(INT_MAX), nullptr);
}

bool AllZero(const char *bytes, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        if (bytes[i])
            return false;
    return true;
}

TEST(CurrentTopic, InitialTopicIsTheDosHeader)
{
    SelectInitialTopic();
    EXPECT_STREQ(CurrentTopicFile, "1.IMAGE_DOS_HEADER.txt");
}

TEST(CurrentTopic, SelectingRowsSetsOrEmptiesTheTopic)
{
    EXPECT_EQ(sizeof CurrentTopicFile, 128u);
    struct Case { int row; bool topic; const char *file; };
    const Case cases[] = {
        { 9, true, "2-2.IMAGE_OPTIONAL_HEADER32.txt" },
        { 12, false, nullptr },
        { 10, true, "3.IMAGE_DATA_DIRECTORY.txt" },
        { -1, false, nullptr },
        { 21, true, "5-3.IMPORT_Turtal.txt" },
        { 22, true, "5-4.IMPORT_Memory.txt" },
        { 2, false, nullptr },
        { 26, true, "6.IMAGE_EXPORT_DIRECTORY.txt" },
        { 27, false, nullptr },
    };
    for (const Case &c : cases) {
        // Leave junk behind so that an incomplete clear would show.
        std::memset(CurrentTopicFile, 'x', sizeof CurrentTopicFile - 1);
        EXPECT_EQ(SelectTopicRow(c.row), c.topic) << "row " << c.row;
        if (c.topic) {
            EXPECT_STREQ(CurrentTopicFile, c.file) << "row " << c.row;
            EXPECT_TRUE(AllZero(CurrentTopicFile + std::strlen(c.file),
                                sizeof CurrentTopicFile - std::strlen(c.file)));
        } else {
            EXPECT_TRUE(AllZero(CurrentTopicFile, sizeof CurrentTopicFile)) << "row " << c.row;
        }
    }
}

// Runs each test in a fresh folder of its own as the current directory.
class TopicFiles : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.Entered()); }

    static void Write(const char *name, const std::string &bytes) { ScratchFolder::Write(name, bytes); }

    // Bytes that change from one position to the next, so a shifted read shows.
    static std::string ShiftingBytes(size_t size, char first)
    {
        std::string bytes(size, '\0');
        for (size_t at = 0; at < size; ++at)
            bytes[at] = (char)(first + at % 61);
        return bytes;
    }

    static std::string Loaded(DWORD count) { return std::string(TopicText, count); }

    ScratchFolder folder_;
};

const int DosRow = 3;
const char *const DosFile = "1.IMAGE_DOS_HEADER.txt";

// The file's first bytes, then zeros up to its size (sparse when large).
void WriteSized(const char *name, const std::string &head, LONGLONG size)
{
    ScratchFolder::Write(name, head);
    if (size == (LONGLONG)head.size())
        return;
    HANDLE f = CreateFileA(name, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    end.QuadPart = size;
    ASSERT_TRUE(SetFilePointerEx(f, end, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(f));
    CloseHandle(f);
}

TEST_F(TopicFiles, LoadsOfEverySizeReadAtMostTheTextCapacity)
{
    EXPECT_EQ(sizeof TopicText, 3072u);
    struct Case {
        const char *what;
        std::string head; // the file's first bytes
        LONGLONG size;    // the file's size
        DWORD count;      // bytes loaded: the first ones of head
    };
    const Case cases[] = {
        { "empty", "", 0, 0 },
        { "one byte", ShiftingBytes(1, 'A'), 1, 1 },
        { "exactly the capacity", ShiftingBytes(3072, 'A'), 3072, 3072 },
        { "one byte more", ShiftingBytes(3073, 'A'), 3073, 3072 },
        { "5000 bytes", ShiftingBytes(5000, 'A'), 5000, 3072 },
        { "100 MiB", ShiftingBytes(4096, '0'), 100 * 1024 * 1024, 3072 },
        // 3071 ASCII bytes, then the two bytes of one Big5 character.
        { "Big5 character across the limit", std::string(3071, 'x') + "\xC0\x59", 3073, 3072 },
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WriteSized(DosFile, c.head, c.size);
        ASSERT_TRUE(SelectTopicRow(DosRow));
        DWORD count = LoadTopicText();
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(Loaded(count), c.head.substr(0, c.count));
    }
    // The character cut at the limit leaves its lead byte last.
    EXPECT_EQ((unsigned char)TopicText[3071], 0xC0);
}

TEST_F(TopicFiles, NoteThatCannotBeReadGivesNoBytesAndKeepsTheBuffer)
{
    struct Cause {
        const char *what;
        int row;
        // The name the load opens instead of the row's note, or null.
        const char *note;
        // Puts the cause in place; returns a handle to close afterwards.
        HANDLE (*arrange)(const char *file);
    };
    const Cause causes[] = {
        { "missing", 7, nullptr, [](const char *) { return INVALID_HANDLE_VALUE; } },
        { "a folder under its name", 8, nullptr,
          [](const char *file) {
              CreateDirectoryA(file, nullptr);
              return INVALID_HANDLE_VALUE;
          } },
        { "held by a writer", 9, nullptr,
          [](const char *file) {
              ScratchFolder::Write(file, "held");
              return CreateFileA(file, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
          } },
        { "no topic", 12, nullptr, [](const char *) { return INVALID_HANDLE_VALUE; } },
        // No disk file: not read, as a pipe whose writer never writes would
        // keep the read, and the window's thread, waiting for good.
        { "a pipe whose writer never writes", DosRow, "\\\\.\\pipe\\pe_notes_silent_writer",
          [](const char *pipe) {
              return CreateNamedPipeA(pipe, PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                                      4096, 0, nullptr);
          } },
    };
    for (const Cause &c : causes) {
        SCOPED_TRACE(c.what);
        Write(DosFile, ShiftingBytes(900, 'a'));
        ASSERT_TRUE(SelectTopicRow(DosRow));
        ASSERT_EQ(LoadTopicText(), 900u);
        const std::string before(TopicText, sizeof TopicText);

        const char *topic = TopicFileForRow(c.row);
        const char *file = c.note ? c.note : topic;
        HANDLE held = file ? c.arrange(file) : INVALID_HANDLE_VALUE;
        EXPECT_EQ(SelectTopicRow(c.row), topic != nullptr);
        if (c.note)
            lstrcpyA(CurrentTopicFile, c.note);
        EXPECT_EQ(LoadTopicText(), 0u);
        EXPECT_EQ(std::string(TopicText, sizeof TopicText), before);
        if (held != INVALID_HANDLE_VALUE)
            CloseHandle(held);
    }
}

// What the load does while another handle holds the note: it reads, and
// lets others read, but does not read what someone may be writing.
TEST_F(TopicFiles, LoadSharesTheNoteWithReadersOnly)
{
    struct Holder {
        const char *what;
        DWORD access, share;
        DWORD count; // bytes the load gives meanwhile
    };
    const DWORD all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    const Holder holders[] = {
        { "writer sharing nothing", GENERIC_WRITE, 0, 0 },
        { "writer sharing reading", GENERIC_WRITE, FILE_SHARE_READ, 0 },
        { "writer sharing reading and writing", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0 },
        { "deleter sharing everything", DELETE, all, 0 },
        { "reader sharing nothing", GENERIC_READ, 0, 0 },
        { "reader sharing reading", GENERIC_READ, FILE_SHARE_READ, 6 },
        { "reader sharing reading and writing", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, 6 },
        { "reader sharing everything", GENERIC_READ, all, 6 },
    };
    Write(DosFile, "shared");
    ASSERT_TRUE(SelectTopicRow(DosRow));
    for (const Holder &h : holders) {
        SCOPED_TRACE(h.what);
        HANDLE held = CreateFileA(DosFile, h.access, h.share, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(held, INVALID_HANDLE_VALUE);
        EXPECT_EQ(LoadTopicText(), h.count);
        CloseHandle(held);
        EXPECT_EQ(LoadTopicText(), 6u) << "once the holder is gone";
    }
}

// Handles open in this process: the handle values that the platform takes
// as valid, probed one by one (GetProcessHandleCount gives 0 under Wine, and
// Wine 8's wineserver can crash when the system-wide handle list is asked
// for while other processes start).
int CountOwnHandles()
{
    int count = 0;
    for (UINT_PTR value = 4; value < 0x1000; value += 4) {
        DWORD flags;
        if (GetHandleInformation((HANDLE)value, &flags))
            ++count;
    }
    return count;
}

TEST_F(TopicFiles, LoadsLeaveNoHandleOpen)
{
    Write(DosFile, ShiftingBytes(5000, 'a'));
    ASSERT_TRUE(CreateDirectoryA("2-1.IMAGE_FILE_HEADER.txt", nullptr));
    const int before = CountOwnHandles();
    ASSERT_GT(before, 0);
    // The count is real: a file opened here shows in it.
    HANDLE probe = CreateFileA(DosFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(probe, INVALID_HANDLE_VALUE);
    ASSERT_EQ(CountOwnHandles(), before + 1);
    CloseHandle(probe);

    // A note read, a missing one, a folder in a note's place.
    const int rows[] = { DosRow, 7, 8 };
    const int loads = 100;
    for (int row : rows) {
        const int start = CountOwnHandles();
        ASSERT_TRUE(SelectTopicRow(row));
        for (int i = 0; i < loads; ++i)
            LoadTopicText();
        EXPECT_EQ(CountOwnHandles() - start, 0) << "handles left by " << loads << " loads of row " << row;
    }
    EXPECT_EQ(CountOwnHandles(), before);
    // Nothing holds the note: it opens exclusively and goes.
    HANDLE exclusive = CreateFileA(DosFile, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(exclusive, INVALID_HANDLE_VALUE);
    CloseHandle(exclusive);
    EXPECT_TRUE(DeleteFileA(DosFile));
}

TEST_F(TopicFiles, ShortNoteAfterLongOneCountsOnlyItsOwnBytes)
{
    const std::string longText = ShiftingBytes(900, 'a');
    const std::string shortText = ShiftingBytes(100, 'K');
    Write("6.IMAGE_EXPORT_DIRECTORY.txt", longText);
    Write("2.IMAGE_NT_HEADERS.txt", shortText);
    ASSERT_TRUE(SelectTopicRow(26));
    ASSERT_EQ(LoadTopicText(), 900u);
    ASSERT_TRUE(SelectTopicRow(7));
    ASSERT_EQ(LoadTopicText(), 100u);
    EXPECT_EQ(std::string(TopicText, 100), shortText);
    EXPECT_EQ(std::string(TopicText + 100, 800), longText.substr(100));
}

TEST_F(TopicFiles, ChangeOnDiskShowsAtTheNextLoad)
{
    Write(DosFile, "first version");
    ASSERT_TRUE(SelectTopicRow(DosRow));
    ASSERT_EQ(Loaded(LoadTopicText()), "first version");
    Write(DosFile, "second");
    EXPECT_EQ(Loaded(LoadTopicText()), "second");
}

} // namespace
