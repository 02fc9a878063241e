// Whether a note suits the viewer: what kind of file it is, its size, its
// control characters, its encoding, its line ends, and whether the pane
// shows all of it. Shared by the authors' check
// command and the tests, so both judge a note by the same measure.
#pragma once

#include <windows.h>

#include <string>

#include "layout.h"
#include "topics.h"

namespace notes {

// The viewer draws at most this many bytes of a note: what one load reads.
constexpr size_t kMaxDrawnBytes = TOPIC_TEXT_CAPACITY;

enum class CutAt { Nothing, Bottom, RightEdge, ByteLimit };

struct FitResult {
    bool fits = true;
    // 1-based line of the note (as split at its own line ends), 0 when all fit.
    int firstCutLine = 0;
    CutAt cutAt = CutAt::Nothing;
    // Extent of the whole drawn text in client coordinates, from DT_CALCRECT.
    RECT textExtent = {};
};

struct LineEndCount {
    int crlf = 0, bareLf = 0, bareCr = 0;
    // CRLF only, or a single line without any line end.
    bool AllCrlf() const { return bareLf == 0 && bareCr == 0; }
};

struct ControlResult {
    bool clean = true;
    // The first C0 control other than tab, CR and LF: the pane draws it as a
    // box, or not at all, and a note has no use for it.
    unsigned char byte = 0;
    size_t offset = 0;
    int line = 0;
};

struct Big5Result {
    bool strict = true;
    // Byte offset and 1-based line of the first byte that is no Big5 character.
    size_t badOffset = 0;
    int badLine = 0;
};

struct NoteReport {
    ULONGLONG bytes = 0;
    ControlResult controls;
    Big5Result big5;
    LineEndCount lineEnds;
    FitResult fit;
    bool Empty() const { return bytes == 0; }
    bool Ok() const
    {
        return !Empty() && bytes <= kMaxDrawnBytes && controls.clean && big5.strict &&
               lineEnds.AllCrlf() && fit.fits;
    }
};

// What opening a note found. Only a disk file is read: a FIFO or a device
// may never end a read, or never stop giving bytes.
enum class NoteFileState { Read, Missing, Folder, Pipe, Device, OtherType, Unreadable };

struct NoteFile {
    NoteFileState state = NoteFileState::Missing;
    // The file's size as the file system gives it, not as far as it was read.
    ULONGLONG size = 0;
    // Its first bytes: at most kReadBytes, enough to tell that it is longer
    // than the viewer reads, whatever its size.
    std::string head;
    // The platform's error code when it could not be opened or read.
    DWORD error = 0;
    bool Whole() const { return head.size() == size; }
};

constexpr size_t kReadBytes = kMaxDrawnBytes + 1;

// Opens the note without blocking on what is no disk file, and reads its head.
NoteFile ReadNote(const std::string &path);
// How the platform words an error code, on one line.
std::string ErrorText(DWORD error);
LineEndCount CountLineEnds(const std::string &bytes);
ControlResult FindControl(const std::string &bytes);
// Strict Big5: ASCII and the standard two-byte areas only (no user-defined
// or reserved codes), each pair decoding under code page 950; none cut off,
// unless the bytes are only the head of the note (whole false), where the
// last lead byte's trail lies past what was read.
Big5Result CheckBig5(const std::string &bytes, bool whole = true);
// A pair of the standard areas that code page 950 reads as a character
// outside the private-use area, and the only pair of that character: the
// pairs the converter writes (notes/big5_edges.txt holds the edge cases).
bool IsStrictBig5Pair(unsigned char lead, unsigned char trail);
// Line number (1-based) that holds the given byte offset.
int LineOfOffset(const std::string &bytes, size_t offset);
// Line of the note as text for people (UTF-8), without its line end.
std::string LineAsUtf8(const std::string &bytes, int line);

// A window of the viewer's style and size (MAIN_WINDOW_WIDTH x
// MAIN_WINDOW_HEIGHT) on Windows 10 and 11 at 100 % has this client area,
// smaller than Wine's. A font substituted there may draw Latin letters
// wider, so text keeps a margin from the right edge.
constexpr LONG kWindowsClientWidth = 984;
constexpr LONG kWindowsClientHeight = 661;
constexpr LONG kRightMargin = 16;

// The viewer's real main window, never shown, with a DC holding the pane's
// font: text is measured as the pane would draw it and compared with the
// smaller of the window's client area here and on Windows.
class PaneMeasure {
public:
    PaneMeasure();
    ~PaneMeasure();
    PaneMeasure(const PaneMeasure &) = delete;
    PaneMeasure &operator=(const PaneMeasure &) = delete;

    // False when there is no window or DC (no display, for instance).
    bool Ready() const { return dc_ != nullptr; }
    // The client area the text must fit: Wine's own, cut to Windows' size.
    RECT Client() const { return client_; }
    // What the window really has under Wine.
    RECT WineClient() const { return wineClient_; }
    // Text may reach at most this far: the client area less the margin.
    RECT Limit() const { return {0, 0, client_.right - kRightMargin, client_.bottom}; }
    // Extent of the text as DrawTextA with the pane's flags lays it out.
    RECT Extent(const std::string &text) const;
    // The whole note as the viewer draws it: its first 3072 bytes. Given
    // only the note's head (whole false), a note that runs on past it is cut
    // at the byte limit.
    FitResult Fit(const std::string &note, bool whole = true) const;

private:
    bool Visible(const RECT &extent) const;
    HWND window_ = nullptr;
    HDC dc_ = nullptr;
    HFONT font_ = nullptr;
    HGDIOBJ oldFont_ = nullptr;
    RECT client_ = {};
    RECT wineClient_ = {};
};

NoteReport CheckNote(const std::string &bytes, const PaneMeasure &pane);
// The note as read: its size from the file system, the checks on its head.
NoteReport CheckNote(const NoteFile &note, const PaneMeasure &pane);

}  // namespace notes
