// The shipped Big5 notes, and the fit measure that the authors' check uses,
// under Wine with the pane's real font and the viewer's real window.
//
// The viewer's limits (3072 bytes drawn, 3073 read by the check, the
// 1000 x 700 window) are written here as literals on purpose: an oracle
// that does not come from the headers, so that a change there fails here.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <vector>

#include "scratch_folder.h"
#include "note_check.h"
#include "topics.h"
#include "viewer.h"

namespace {

// The whole file: an original may well be longer than the check reads.
std::string ReadAll(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Exists(const std::string &path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::string> NoteNames()
{
    std::vector<std::string> names;
    for (int i = 0; const char *name = TopicNoteFile(i); ++i)
        names.push_back(name);
    return names;
}

std::string Big5Path(const std::string &name) { return std::string(NOTES_BIG5_DIR) + "/" + name; }
std::string SourcePath(const std::string &name) { return std::string(NOTES_SOURCE_DIR) + "/" + name; }

// Windows' own decoder, not the build's iconv: the viewer's platform must
// read the bytes as the original says.
bool DecodeBig5ToUtf8(const std::string &big5, std::string &utf8)
{
    if (big5.empty()) {
        utf8.clear();
        return true;
    }
    int wideLength = MultiByteToWideChar(950, MB_ERR_INVALID_CHARS, big5.data(), (int)big5.size(), nullptr, 0);
    if (wideLength == 0)
        return false;
    std::wstring wide(wideLength, L'\0');
    MultiByteToWideChar(950, MB_ERR_INVALID_CHARS, big5.data(), (int)big5.size(), &wide[0], wideLength);
    int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    utf8.assign(length, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, &utf8[0], length, nullptr, nullptr);
    return true;
}

std::string CrlfToLf(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
            out += text[i];
    return out;
}

TEST(ShippedNotes, AreStrictBig5WithCrlfAndMatchTheirOriginals)
{
    for (const std::string &name : NoteNames()) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(Exists(Big5Path(name))) << "not built";
        ASSERT_TRUE(Exists(SourcePath(name))) << "no UTF-8 original";
        std::string big5 = ReadAll(Big5Path(name));
        std::string original = ReadAll(SourcePath(name));
        EXPECT_FALSE(big5.empty());
        EXPECT_LE(big5.size(), notes::kMaxDrawnBytes);
        notes::LineEndCount ends = notes::CountLineEnds(big5);
        EXPECT_TRUE(ends.AllCrlf()) << ends.bareLf << " bare LF, " << ends.bareCr << " bare CR";
        EXPECT_GT(ends.crlf, 0);
        notes::Big5Result strict = notes::CheckBig5(big5);
        EXPECT_TRUE(strict.strict) << "byte " << strict.badOffset << ", line " << strict.badLine;
        std::string decoded;
        ASSERT_TRUE(DecodeBig5ToUtf8(big5, decoded)) << "code page 950 rejects it";
        EXPECT_TRUE(CrlfToLf(decoded) == original) << "differs from its original";
    }
}

class Pane : public ::testing::Test {
protected:
    static void SetUpTestSuite() { pane_ = new notes::PaneMeasure; }
    static void TearDownTestSuite()
    {
        delete pane_;
        pane_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(pane_->Ready()) << "no window or DC: is DISPLAY set?"; }

    static int LineHeight()
    {
        RECT one = pane_->Extent("x");
        return one.bottom - one.top;
    }
    // Lines of the client area that the pane's text starts in.
    static int LinesInView()
    {
        return (pane_->Limit().bottom - TopicTextRect.top) / LineHeight();
    }
    static std::string Lines(int count, const std::string &text = "line")
    {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += text + "\r\n";
        return out;
    }

    static notes::PaneMeasure *pane_;
};
notes::PaneMeasure *Pane::pane_ = nullptr;

// Fails on the first note that the pane would cut, naming the line.
TEST_F(Pane, ShowsEveryShippedNoteWhole)
{
    for (const std::string &name : NoteNames()) {
        std::string big5 = ReadAll(Big5Path(name));
        ASSERT_FALSE(big5.empty()) << name << " is missing or empty";
        notes::FitResult fit = pane_->Fit(big5);
        ASSERT_TRUE(fit.fits) << name << ": line " << fit.firstCutLine << " is cut ("
                              << (fit.cutAt == notes::CutAt::Bottom      ? "bottom"
                                  : fit.cutAt == notes::CutAt::RightEdge ? "right edge"
                                                                         : "byte limit")
                              << "): " << notes::LineAsUtf8(big5, fit.firstCutLine);
    }
}

TEST_F(Pane, IsTheViewersClientAreaOfA1000By700Window)
{
    // The frame takes some of the 1000 x 700; the client area is what is left.
    RECT wine = pane_->WineClient();
    EXPECT_LT(wine.right, 1000);
    EXPECT_GT(wine.right, 900);
    EXPECT_LT(wine.bottom, 700);
    EXPECT_GT(wine.bottom, 600);
    // Notes are measured against the smaller of Wine's and Windows' 984 x 661,
    // and text keeps 16 px free on the right.
    RECT client = pane_->Client();
    EXPECT_EQ(std::min<LONG>(wine.right, 984), client.right);
    EXPECT_EQ(std::min<LONG>(wine.bottom, 661), client.bottom);
    RECT limit = pane_->Limit();
    EXPECT_EQ(client.right - 16, limit.right);
    EXPECT_EQ(client.bottom, limit.bottom);
}

TEST_F(Pane, CutsTheFirstLineBelowTheClientArea)
{
    int inView = LinesInView();
    ASSERT_GT(inView, 20);
    struct Case {
        int lines;
        int firstCut;
    } cases[] = {
        {1, 0}, {inView, 0}, {inView + 1, inView + 1}, {inView + 20, inView + 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.lines) + " lines");
        notes::FitResult fit = pane_->Fit(Lines(c.lines));
        EXPECT_EQ(c.firstCut == 0, fit.fits);
        EXPECT_EQ(c.firstCut, fit.firstCutLine);
        EXPECT_EQ(c.firstCut == 0 ? notes::CutAt::Nothing : notes::CutAt::Bottom, fit.cutAt);
    }
}

TEST_F(Pane, CountsWrappedLinesAndEmptyLines)
{
    int inView = LinesInView();
    // A long line of words wraps at x 1000 into two lines: one line fewer fits.
    // Starts with a word: DrawTextA leaves the rectangle as it is for no text.
    // Its first line, with the blank where it breaks, ends within the right
    // limit; its last word goes down.
    std::string words = "word";
    while (pane_->Extent(words + " word ").right <= pane_->Limit().right)
        words += " word";
    words += " " + std::string(64, 'x');
    RECT wrapped = pane_->Extent(words);
    ASSERT_EQ(2 * LineHeight(), wrapped.bottom - wrapped.top)
        << "the sample should wrap once: " << words.size() << " bytes, to x " << wrapped.right;

    struct Case {
        const char *what;
        std::string text;
        int firstCut; // 0 when it fits
    } cases[] = {
        {"wrapped line and the lines that still fit", words + "\r\n" + Lines(inView - 2), 0},
        {"wrapped line and one line more", words + "\r\n" + Lines(inView - 1), inView},
        // Empty lines take their place too; the first line past the bottom is
        // named even when it is empty.
        {"empty lines, then text", Lines(inView, "") + "text\r\n", inView + 1},
        {"lines, then two empty ones", Lines(inView - 1) + "\r\n\r\ntext\r\n", inView + 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        notes::FitResult fit = pane_->Fit(c.text);
        EXPECT_EQ(c.firstCut == 0, fit.fits);
        EXPECT_EQ(c.firstCut, fit.firstCutLine);
        EXPECT_EQ(c.firstCut == 0 ? notes::CutAt::Nothing : notes::CutAt::Bottom, fit.cutAt);
    }
}

TEST_F(Pane, CutsAWordWiderThanTheVisiblePane)
{
    // A word without break points does not wrap: grow one until it passes
    // the right limit (the client area less its margin) while still inside
    // the pane's rectangle, which runs to x 1000, past the visible edge.
    std::string word = "x";
    while (pane_->Extent(word).right <= pane_->Limit().right)
        word += "x";
    ASSERT_LE(pane_->Extent(word).right, TopicTextRect.right) << "no width between the edges to test";
    std::string shorter = word.substr(1);

    struct Case {
        std::string text;
        int firstCut;
    } cases[] = {
        {"short\r\n" + shorter + "\r\n", 0},
        {"short\r\n" + word + "\r\nshort\r\n", 2},
        {word + std::string(200, 'x') + "\r\n", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text.size());
        notes::FitResult fit = pane_->Fit(c.text);
        EXPECT_EQ(c.firstCut == 0, fit.fits);
        EXPECT_EQ(c.firstCut, fit.firstCutLine);
        if (c.firstCut) {
            EXPECT_EQ(notes::CutAt::RightEdge, fit.cutAt);
        }
    }
}

TEST_F(Pane, CutsWhatLiesPastTheBytesTheViewerReads)
{
    // Narrow lines, so 3072 bytes stay in view and only the byte limit cuts.
    std::string line(88, 'i');
    ASSERT_LT(pane_->Extent(line).right, pane_->Limit().right);
    int lines = 3072 / (int)(line.size() + 2) + 1;
    ASSERT_LE(lines, LinesInView()) << "the sample does not fit the pane";
    std::string text = Lines(lines, line);
    ASSERT_GT(text.size(), 3072u);

    notes::FitResult fit = pane_->Fit(text);
    EXPECT_FALSE(fit.fits);
    EXPECT_EQ(notes::CutAt::ByteLimit, fit.cutAt);
    EXPECT_EQ(lines, fit.firstCutLine);
    // Exactly 3072 bytes are drawn whole.
    fit = pane_->Fit(text.substr(0, 3072));
    EXPECT_TRUE(fit.fits);
}

TEST(Big5Check, AcceptsBig5AndNamesTheFirstBadByte)
{
    struct Case {
        const char *what;
        std::string bytes;
        bool strict;
        size_t badOffset;
        int badLine;
    } cases[] = {
        {"ASCII", "MZ\r\nPE\r\n", true, 0, 0},
        {"empty", "", true, 0, 0},
        // 檔案 and a full-width comma, and a trail byte in the 0x40-0x7E range
        {"Chinese", "\xC0\xC9\xAE\xD7\xA1\x41\r\n\xA4\x40", true, 0, 0},
        {"byte 0x80", "ab\r\nc\x80", false, 5, 2},
        {"byte 0xFF", "\xFF", false, 0, 1},
        {"lead byte at the end", "ab\xA4", false, 2, 1},
        {"lead byte before 0x7F", "\xA4\x7F", false, 0, 1},
        {"pair Big5 leaves undefined", "\xA4\x40\xA3\xFE", false, 2, 1},
        {"lead byte before a blank", "\r\n\r\n\xA4 x", false, 4, 3},
        // The edges of the standard areas, the ETEN additions included.
        {"first symbol A140, last A3BF", "\xA1\x40\xA3\xBF", true, 0, 0},
        {"frequent A440 to C67E", "\xA4\x40\xC6\x7E", true, 0, 0},
        {"less frequent C940 to F9D5", "\xC9\x40\xF9\xD5", true, 0, 0},
        {"ETEN F9D6 to F9FE", "\xF9\xD6\xF9\xFE", true, 0, 0},
        // User-defined areas: code page 950 may map them, Big5 does not.
        {"user-defined 8140", "ab\x81\x40", false, 2, 1},
        {"user-defined A0FE", "\xA0\xFE", false, 0, 1},
        {"user-defined C6A1", "\xA4\x40\r\n\xC6\xA1", false, 4, 2},
        {"user-defined C8FE", "\xC8\xFE", false, 0, 1},
        {"user-defined FA40", "\r\n\r\n\xFA\x40", false, 4, 3},
        {"user-defined FEFE", "x\xFE\xFE", false, 1, 1},
        // Reserved symbols, the euro sign among them.
        {"reserved A3C0", "\xA3\xC0", false, 0, 1},
        {"reserved euro A3E1", "EUR \xA3\xE1", false, 4, 1},
        {"reserved A3FE", "\xA3\xFE", false, 0, 1},
        {"lead byte before a trail out of range", "\xA4\xA0", false, 0, 1},
        // A CR at the very end is a line end, not half of anything.
        {"lone trailing CR", "\xC0\xC9\r\nend\r", true, 0, 0},
        {"bad byte after a lone CR", "ab\r\x80", false, 3, 2},
        {"lead byte before a trailing CR", "ab\xA4\r", false, 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        notes::Big5Result r = notes::CheckBig5(c.bytes);
        EXPECT_EQ(c.strict, r.strict);
        if (!c.strict) {
            EXPECT_EQ(c.badOffset, r.badOffset);
            EXPECT_EQ(c.badLine, r.badLine);
        }
    }
}

TEST(LineEnds, AreCountedByKind)
{
    struct Case {
        std::string bytes;
        int crlf, lf, cr;
        bool allCrlf;
    } cases[] = {
        {"a\r\nb\r\n", 2, 0, 0, true},
        {"one line", 0, 0, 0, true},
        {"a\nb\n", 0, 2, 0, false},
        {"a\rb", 0, 0, 1, false},
        {"a\r\nb\nc\r\r\n", 2, 1, 1, false},
        {"a\r\nb\r", 1, 0, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        notes::LineEndCount n = notes::CountLineEnds(c.bytes);
        EXPECT_EQ(c.crlf, n.crlf);
        EXPECT_EQ(c.lf, n.bareLf);
        EXPECT_EQ(c.cr, n.bareCr);
        EXPECT_EQ(c.allCrlf, n.AllCrlf());
    }
}

TEST(NoteLines, AreNumberedAsThePaneBreaksThem)
{
    std::string text = "one\r\ntwo\nthree\r\xC0\xC9\r\n";
    EXPECT_EQ(1, notes::LineOfOffset(text, 0));
    EXPECT_EQ(2, notes::LineOfOffset(text, 5));
    EXPECT_EQ(3, notes::LineOfOffset(text, 9));
    EXPECT_EQ(4, notes::LineOfOffset(text, 15));
    EXPECT_EQ("two", notes::LineAsUtf8(text, 2));
    EXPECT_EQ("\xE6\xAA\x94", notes::LineAsUtf8(text, 4));
    EXPECT_EQ("", notes::LineAsUtf8(text, 5));
}

// The table of edge pairs that the converter's test reads too.
TEST(Big5Check, AcceptsExactlyTheSharedTablesGoodPairs)
{
    std::ifstream table(std::string(NOTES_SOURCE_DIR) + "/../big5_edges.txt");
    ASSERT_TRUE(table) << "notes/big5_edges.txt";
    int ok = 0, refused = 0;
    std::string line;
    while (std::getline(table, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        unsigned pair = 0;
        char verdict[16] = {};
        ASSERT_EQ(std::sscanf(line.c_str(), "%4x %15s", &pair, verdict), 2) << line;
        std::string expected = verdict;
        ASSERT_TRUE(expected == "ok" || expected == "refused") << line;
        SCOPED_TRACE(line);
        EXPECT_EQ(notes::IsStrictBig5Pair((unsigned char)(pair >> 8), (unsigned char)pair), expected == "ok");
        const char bytes[] = { 'a', (char)(pair >> 8), (char)pair, '\r', '\n' };
        notes::Big5Result r = notes::CheckBig5(std::string(bytes, sizeof bytes));
        EXPECT_EQ(r.strict, expected == "ok");
        if (!r.strict) {
            EXPECT_EQ(r.badOffset, 1u);
        }
        ++(expected == "ok" ? ok : refused);
    }
    EXPECT_GE(ok, 10);
    EXPECT_GE(refused, 10);
}

TEST(ControlCharacters, AreFoundExceptTabAndLineEnds)
{
    struct Case {
        const char *what;
        std::string bytes;
        bool clean;
        unsigned char byte;
        size_t offset;
        int line;
    } cases[] = {
        {"tab, CR and LF", "a\tb\r\nc\nd\re\r\n", true, 0, 0, 0},
        {"Big5 with trail bytes 0x40 to 0x7E", "\xA4\x40\xA1\x7E\r\n", true, 0, 0, 0},
        {"NUL", std::string("ab\r\nc\0d", 7), false, 0x00, 5, 2},
        {"SOH first", "\x01", false, 0x01, 0, 1},
        {"escape", "ok\r\n\r\n\x1B[31m", false, 0x1B, 6, 3},
        {"form feed", "a\fb", false, 0x0C, 1, 1},
        {"unit separator, the last of C0", "\x1F", false, 0x1F, 0, 1},
        {"DEL is no C0 control", "\x7F", true, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        notes::ControlResult r = notes::FindControl(c.bytes);
        EXPECT_EQ(std::make_tuple(c.clean, (int)c.byte, c.offset, c.line),
                  std::make_tuple(r.clean, (int)r.byte, r.offset, r.line));
    }
}

// Notes that are no regular file, or no file to read whole: each is named
// for what it is, and none is read past its head or waited on.
class HostileNotes : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder_.Entered()); }
    ScratchFolder folder_;
};

std::string Shifting(size_t size)
{
    std::string bytes(size, '\0');
    for (size_t at = 0; at < size; ++at)
        bytes[at] = (char)('A' + at % 53);
    return bytes;
}

TEST_F(HostileNotes, AreNamedByWhatTheyAreAndReadOnlyToTheirHead)
{
    // A pipe whose writer never writes: a read of it would wait for good.
    const std::string pipeName = "\\\\.\\pipe\\pe_notes_test_" + std::to_string(GetCurrentProcessId());
    HANDLE pipe = CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                   1, 4096, 4096, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    ScratchFolder::Write("empty.txt", "");
    ScratchFolder::Write("short.txt", "short\r\n");
    ScratchFolder::Write("head.txt", Shifting(5000));
    ASSERT_TRUE(CreateDirectoryA("folder.txt", nullptr));
    // 100 MiB, sparse.
    ScratchFolder::Write("large.txt", "large\r\n");
    HANDLE large = CreateFileA("large.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(large, INVALID_HANDLE_VALUE);
    LARGE_INTEGER end;
    end.QuadPart = 100LL << 20;
    ASSERT_TRUE(SetFilePointerEx(large, end, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(large));
    CloseHandle(large);
    ScratchFolder::Write("held.txt", "held");
    HANDLE held = CreateFileA("held.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    using State = notes::NoteFileState;
    struct Case {
        const char *what;
        std::string path;
        State state;
        ULONGLONG size;
        std::string head;
    } cases[] = {
        {"missing", "missing.txt", State::Missing, 0, ""},
        {"a folder", "folder.txt", State::Folder, 0, ""},
        {"a pipe with a silent writer", pipeName, State::Pipe, 0, ""},
        {"held by a writer sharing nothing", "held.txt", State::Unreadable, 0, ""},
        {"empty", "empty.txt", State::Read, 0, ""},
        {"short", "short.txt", State::Read, 7, "short\r\n"},
        {"5000 bytes", "head.txt", State::Read, 5000, Shifting(5000).substr(0, 3073)},
        {"100 MiB", "large.txt", State::Read, 100ULL << 20, "large\r\n" + std::string(3066, '\0')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        notes::NoteFile note = notes::ReadNote(c.path);
        EXPECT_EQ(c.state, note.state);
        EXPECT_EQ(c.size, note.size);
        EXPECT_EQ(Hex(c.head), Hex(note.head));
        if (c.state == State::Unreadable) {
            EXPECT_NE(note.error, 0u);
        }
    }
    EXPECT_EQ(notes::ErrorText(ERROR_SHARING_VIOLATION).find('\n'), std::string::npos);
    EXPECT_FALSE(notes::ErrorText(ERROR_SHARING_VIOLATION).empty());
    CloseHandle(held);
    CloseHandle(pipe);
}

TEST_F(Pane, JudgesAHeadByTheWholeNotesSize)
{
    // Narrow lines in view; the head ends as the viewer's bytes do, plus one.
    std::string line(88, 'i');
    std::string text = Lines(40, line);
    auto head = [&](const std::string &bytes, ULONGLONG size) {
        notes::NoteFile note;
        note.state = notes::NoteFileState::Read;
        note.size = size;
        note.head = bytes.substr(0, notes::kReadBytes);
        return notes::CheckNote(note, *pane_);
    };
    notes::NoteReport r = head(text, 1ULL << 30);
    EXPECT_EQ(r.bytes, 1ULL << 30);
    EXPECT_FALSE(r.Ok());
    EXPECT_EQ(notes::CutAt::ByteLimit, r.fit.cutAt);
    EXPECT_EQ(3072 / 90 + 1, r.fit.firstCutLine);
    EXPECT_TRUE(r.big5.strict);
    EXPECT_TRUE(r.lineEnds.AllCrlf());

    // The head ends with a CR, its LF unread; and with a lead byte, its trail
    // unread: neither is a fault of the note.
    const std::string lines = Lines(34, line) + std::string(12, 'i');
    ASSERT_EQ(lines.size(), 3072u);
    std::string crLast = lines + "\r";
    r = head(crLast + "\nmore\r\n", crLast.size() + 7);
    EXPECT_TRUE(r.lineEnds.AllCrlf());
    // The line after the head's last is the first the viewer does not read.
    EXPECT_EQ(notes::CutAt::ByteLimit, r.fit.cutAt);
    EXPECT_EQ(36, r.fit.firstCutLine);
    std::string leadLast = lines + "\xA4";
    r = head(leadLast + "\x40\r\n", leadLast.size() + 3);
    EXPECT_TRUE(r.big5.strict);
    // The same bytes as a whole note: both are faults.
    r = notes::CheckNote(crLast, *pane_);
    EXPECT_FALSE(r.lineEnds.AllCrlf());
    r = notes::CheckNote(leadLast, *pane_);
    EXPECT_FALSE(r.big5.strict);

    // An empty note never suits the viewer; a control character neither.
    EXPECT_FALSE(notes::CheckNote(std::string(), *pane_).Ok());
    EXPECT_TRUE(notes::CheckNote(std::string("ok\r\n"), *pane_).Ok());
    EXPECT_FALSE(notes::CheckNote(std::string("o\x01k\r\n"), *pane_).Ok());
}

}  // namespace
