// Whether a note suits the viewer: its size, its encoding, its line ends,
// and whether the pane shows all of it. Shared by the authors' check
// command and the tests, so both judge a note by the same measure.
#pragma once

#include <windows.h>

#include <string>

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

struct Big5Result {
    bool strict = true;
    // Byte offset and 1-based line of the first byte that is no Big5 character.
    size_t badOffset = 0;
    int badLine = 0;
};

struct NoteReport {
    size_t bytes = 0;
    Big5Result big5;
    LineEndCount lineEnds;
    FitResult fit;
    bool Ok() const
    {
        return bytes <= kMaxDrawnBytes && big5.strict && lineEnds.AllCrlf() && fit.fits;
    }
};

// The whole file; false when it cannot be read.
bool ReadNoteFile(const std::string &path, std::string &bytes);
LineEndCount CountLineEnds(const std::string &bytes);
// Strict Big5: ASCII and the standard two-byte areas only (no user-defined
// or reserved codes), each pair decoding under code page 950; none cut off.
Big5Result CheckBig5(const std::string &bytes);
// Line number (1-based) that holds the given byte offset.
int LineOfOffset(const std::string &bytes, size_t offset);
// Line of the note as text for people (UTF-8), without its line end.
std::string LineAsUtf8(const std::string &bytes, int line);

// A 1000 x 700 window of the viewer's style on Windows 10 and 11 at 100 %
// has this client area, smaller than Wine's. A font substituted there may
// draw Latin letters wider, so text keeps a margin from the right edge.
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
    // The whole note as the viewer draws it: its first 3072 bytes.
    FitResult Fit(const std::string &note) const;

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

}  // namespace notes
