#include "note_check.h"

#include <vector>

#include "viewer.h"

namespace notes {

namespace {

constexpr UINT kBig5CodePage = 950;

struct Line {
    size_t start, contentEnd;
};

// Lines as DrawTextA breaks them at the text's own line ends: CRLF, LF or CR.
std::vector<Line> SplitLines(const std::string &bytes)
{
    std::vector<Line> lines;
    size_t start = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (c != '\r' && c != '\n')
            continue;
        lines.push_back({start, i});
        if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < bytes.size())
        lines.push_back({start, bytes.size()});
    return lines;
}

}  // namespace

NoteFile ReadNote(const std::string &path)
{
    NoteFile note;
    DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        note.state = NoteFileState::Folder;
        return note;
    }
    // Opening does not wait for a FIFO's writer under Wine; reading would.
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        note.error = GetLastError();
        bool missing = note.error == ERROR_FILE_NOT_FOUND || note.error == ERROR_PATH_NOT_FOUND;
        note.state = missing ? NoteFileState::Missing : NoteFileState::Unreadable;
        return note;
    }
    switch (GetFileType(file)) {
    case FILE_TYPE_DISK:
        note.state = NoteFileState::Read;
        break;
    case FILE_TYPE_PIPE:
        note.state = NoteFileState::Pipe;
        break;
    case FILE_TYPE_CHAR:
        note.state = NoteFileState::Device;
        break;
    default:
        note.state = NoteFileState::OtherType;
        break;
    }
    LARGE_INTEGER size;
    if (note.state == NoteFileState::Read && !GetFileSizeEx(file, &size)) {
        note.error = GetLastError();
        note.state = NoteFileState::Unreadable;
    }
    if (note.state == NoteFileState::Read) {
        note.size = (ULONGLONG)size.QuadPart;
        // A file may grow or shrink meanwhile: read until the head is full
        // or the file ends, never more than the head.
        note.head.resize(kReadBytes);
        size_t got = 0;
        while (got < kReadBytes) {
            DWORD count = 0;
            if (!ReadFile(file, &note.head[got], (DWORD)(kReadBytes - got), &count, nullptr)) {
                note.error = GetLastError();
                note.state = NoteFileState::Unreadable;
                break;
            }
            if (count == 0)
                break;
            got += count;
        }
        note.head.resize(got);
        // Grown or shrunk between the size and the read: what was read counts.
        if ((got < kReadBytes && note.size > got) || note.size < got)
            note.size = got;
    }
    CloseHandle(file);
    return note;
}

std::string ErrorText(DWORD error)
{
    char *text = nullptr;
    DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, (LPSTR)&text, 0, nullptr);
    std::string said = length ? std::string(text, length) : "error " + std::to_string(error);
    LocalFree(text);
    while (!said.empty() && (said.back() == '\n' || said.back() == '\r' || said.back() == ' ' ||
                             said.back() == '.'))
        said.pop_back();
    return said;
}

ControlResult FindControl(const std::string &bytes)
{
    ControlResult result;
    // No Big5 trail byte is below 0x40, so a C0 byte is one wherever it is.
    for (size_t i = 0; i < bytes.size(); ++i) {
        unsigned char b = (unsigned char)bytes[i];
        if (b >= 0x20 || b == '\t' || b == '\r' || b == '\n')
            continue;
        result.clean = false;
        result.byte = b;
        result.offset = i;
        result.line = LineOfOffset(bytes, i);
        break;
    }
    return result;
}

LineEndCount CountLineEnds(const std::string &bytes)
{
    LineEndCount count;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (bytes[i] == '\r') {
            if (i + 1 < bytes.size() && bytes[i + 1] == '\n') {
                ++count.crlf;
                ++i;
            } else {
                ++count.bareCr;
            }
        } else if (bytes[i] == '\n') {
            ++count.bareLf;
        }
    }
    return count;
}

int LineOfOffset(const std::string &bytes, size_t offset)
{
    int line = 1;
    for (const Line &l : SplitLines(bytes)) {
        if (offset <= l.contentEnd)
            return line;
        ++line;
    }
    return line;
}

namespace {

// The standard Big5 areas: symbols, frequent and less frequent characters
// (with the ETEN additions F9D6-F9FE that code page 950 maps). Everything
// else a lead byte may start is user-defined or reserved, shows as a blank
// or as another glyph from one machine to the next, and is no Big5 here.
bool InStandardArea(unsigned pair)
{
    return (pair >= 0xA140 && pair <= 0xA3BF) || (pair >= 0xA440 && pair <= 0xC67E) ||
           (pair >= 0xC940 && pair <= 0xF9FE);
}

bool IsTrailByte(unsigned char b)
{
    return (b >= 0x40 && b <= 0x7E) || (b >= 0xA1 && b <= 0xFE);
}

// Pairs that read as a character another pair reads as too: 十 and 卅
// (A451, A4CA) again, and ETEN's box drawing of A27E-A2A7 again. A
// converter writes the first pair of each character; which one depends on
// its table (code page 950 writes the ETEN pair for some of them), so only
// the first is Big5 here, and a font may draw the other as it likes.
const unsigned short kDuplicatePairs[] = {
    0xA2CC, 0xA2CE, 0xF9E9, 0xF9EA, 0xF9EB, 0xF9F9, 0xF9FA, 0xF9FB, 0xF9FC, 0xF9FD,
};

bool IsDuplicate(unsigned pair)
{
    for (unsigned short duplicate : kDuplicatePairs)
        if (pair == duplicate)
            return true;
    return false;
}

}  // namespace

bool IsStrictBig5Pair(unsigned char lead, unsigned char trail)
{
    unsigned pair = lead << 8 | trail;
    if (!IsTrailByte(trail) || !InStandardArea(pair) || IsDuplicate(pair))
        return false;
    const char bytes[2] = { (char)lead, (char)trail };
    WCHAR wide[2];
    if (MultiByteToWideChar(kBig5CodePage, MB_ERR_INVALID_CHARS, bytes, 2, wide, 2) != 1)
        return false;
    return wide[0] < 0xE000 || wide[0] > 0xF8FF;
}

Big5Result CheckBig5(const std::string &bytes, bool whole)
{
    Big5Result result;
    const char *p = bytes.data();
    size_t n = bytes.size();
    size_t i = 0;
    while (i < n) {
        // ASCII is one byte; anything else must start a strict pair, and a
        // lone 0x80 or 0xFF, a lead byte at the end or before a byte that
        // cannot follow it starts none.
        if ((unsigned char)p[i] < 0x80) {
            ++i;
            continue;
        }
        if (i + 1 < n && IsStrictBig5Pair((unsigned char)p[i], (unsigned char)p[i + 1])) {
            i += 2;
            continue;
        }
        if (!whole && i + 1 == n && (unsigned char)p[i] != 0x80 && (unsigned char)p[i] != 0xFF)
            break;
        result.strict = false;
        result.badOffset = i;
        result.badLine = LineOfOffset(bytes, i);
        return result;
    }
    return result;
}

std::string LineAsUtf8(const std::string &bytes, int line)
{
    std::vector<Line> lines = SplitLines(bytes);
    if (line < 1 || (size_t)line > lines.size())
        return std::string();
    const Line &l = lines[line - 1];
    std::string raw = bytes.substr(l.start, l.contentEnd - l.start);
    if (raw.empty())
        return raw;
    // Undefined bytes come out as the replacement character: the author sees
    // where they are.
    int wideLength = MultiByteToWideChar(kBig5CodePage, 0, raw.data(), (int)raw.size(), nullptr, 0);
    std::wstring wide(wideLength, L'\0');
    MultiByteToWideChar(kBig5CodePage, 0, raw.data(), (int)raw.size(), &wide[0], wideLength);
    int utf8Length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    std::string utf8(utf8Length, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, &utf8[0], utf8Length, nullptr, nullptr);
    return utf8;
}

PaneMeasure::PaneMeasure()
{
    // The viewer's own window class and window, so the client area is the
    // one the viewer really has with its frame on this system.
    ModuleHandle = GetModuleHandleA(nullptr);
    RegisterMainWindowClass();
    window_ = CreateMainWindow();
    if (!window_)
        return;
    GetClientRect(window_, &wineClient_);
    client_ = wineClient_;
    if (client_.right > kWindowsClientWidth)
        client_.right = kWindowsClientWidth;
    if (client_.bottom > kWindowsClientHeight)
        client_.bottom = kWindowsClientHeight;
    dc_ = GetDC(window_);
    if (!dc_)
        return;
    font_ = CreateTopicFont();
    oldFont_ = SelectObject(dc_, font_);
}

PaneMeasure::~PaneMeasure()
{
    if (dc_) {
        SelectObject(dc_, oldFont_);
        ReleaseDC(window_, dc_);
    }
    if (font_)
        DeleteObject(font_);
    if (window_)
        DestroyWindow(window_);
}

RECT PaneMeasure::Extent(const std::string &text) const
{
    RECT rect = TopicTextRect;
    DrawTextA(dc_, text.data(), (int)text.size(), &rect, TOPIC_TEXT_FORMAT | DT_CALCRECT);
    return rect;
}

bool PaneMeasure::Visible(const RECT &extent) const
{
    // The pane's rectangle runs to x 1000 and y 700, past the client area:
    // what lies beyond it is cut by the window's edge, and text in the right
    // margin may be cut where the font draws wider.
    RECT limit = Limit();
    return extent.bottom <= limit.bottom && extent.right <= limit.right;
}

FitResult PaneMeasure::Fit(const std::string &note, bool whole) const
{
    FitResult result;
    std::string drawn = note.substr(0, kMaxDrawnBytes);
    result.textExtent = Extent(drawn);
    if (Visible(result.textExtent) && note.size() <= kMaxDrawnBytes && whole)
        return result;

    result.fits = false;
    // The first line whose text, drawn with everything before it, leaves the
    // client area. A blank stands in for an empty line so it takes its place.
    std::vector<Line> lines = SplitLines(drawn);
    for (size_t k = 0; k < lines.size(); ++k) {
        std::string upTo = drawn.substr(0, lines[k].contentEnd);
        if (lines[k].contentEnd == lines[k].start)
            upTo += ' ';
        RECT extent = Extent(upTo);
        if (!Visible(extent)) {
            result.firstCutLine = (int)k + 1;
            result.cutAt = extent.bottom > Limit().bottom ? CutAt::Bottom : CutAt::RightEdge;
            return result;
        }
    }
    // Everything drawn is in view, so the cut is the byte limit: the first
    // line whose text does not lie wholly within the drawn bytes.
    std::vector<Line> all = SplitLines(note);
    for (size_t k = 0; k < all.size(); ++k) {
        if (all[k].contentEnd > kMaxDrawnBytes) {
            result.firstCutLine = (int)k + 1;
            result.cutAt = CutAt::ByteLimit;
            return result;
        }
    }
    // Only line ends lie past the limit: nothing visible is lost, unless
    // more of the note lies past its head, which begins the next line.
    if (!whole && all.size() > 0 && note.size() > kMaxDrawnBytes) {
        result.firstCutLine = (int)all.size() + 1;
        result.cutAt = CutAt::ByteLimit;
        return result;
    }
    result.fits = true;
    return result;
}

NoteReport CheckNote(const std::string &bytes, const PaneMeasure &pane)
{
    NoteFile note;
    note.state = NoteFileState::Read;
    note.size = bytes.size();
    note.head = bytes;
    return CheckNote(note, pane);
}

NoteReport CheckNote(const NoteFile &note, const PaneMeasure &pane)
{
    NoteReport report;
    report.bytes = note.size;
    bool whole = note.Whole();
    report.controls = FindControl(note.head);
    report.big5 = CheckBig5(note.head, whole);
    // A CR last in the head may have its LF past it.
    std::string ends = note.head;
    if (!whole && !ends.empty() && ends.back() == '\r')
        ends.pop_back();
    report.lineEnds = CountLineEnds(ends);
    report.fit = pane.Fit(note.head, whole);
    return report;
}

}  // namespace notes
