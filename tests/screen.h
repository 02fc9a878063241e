// Helpers shared by the suites that read the viewer's window back: its
// client area as pixels, the pane's blue ink in them, the pane's font
// metrics, and the process's GDI objects as the platform counts them.
#pragma once

#include <windows.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

#include "viewer.h"

// The client area as it is on screen, 32-bit pixels, top-down.
struct Pixels {
    int width = 0, height = 0;
    std::vector<DWORD> bits;
    COLORREF At(int x, int y) const
    {
        DWORD p = bits[(size_t)y * width + x];
        return RGB((p >> 16) & 255, (p >> 8) & 255, p & 255);
    }
};

inline Pixels Capture(HWND window)
{
    RECT client;
    GetClientRect(window, &client);
    Pixels out;
    out.width = client.right;
    out.height = client.bottom;
    out.bits.resize((size_t)out.width * out.height);
    HDC windowDc = GetDC(window);
    HDC memoryDc = CreateCompatibleDC(windowDc);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = out.width;
    info.bmiHeader.biHeight = -out.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(memoryDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memoryDc, bitmap);
    BitBlt(memoryDc, 0, 0, out.width, out.height, windowDc, 0, 0, SRCCOPY);
    GdiFlush();
    std::memcpy(out.bits.data(), bits, out.bits.size() * 4);
    SelectObject(memoryDc, old);
    DeleteObject(bitmap);
    DeleteDC(memoryDc);
    ReleaseDC(window, windowDc);
    return out;
}

// How much bluer than red a pixel is at least to count as the pane's ink:
// the pane's blue, or blended into the button face at its edges. The
// end-to-end scripts read this margin from here (e2e_common.py).
const int kInkBlueOverRed = 40;

inline bool IsInk(COLORREF c, COLORREF face)
{
    return c != face && GetBValue(c) > GetRValue(c) + kInkBlueOverRed;
}

struct InkBox {
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1, count = 0;
};

inline InkBox FindInk(const Pixels &p, int x0, int y0, int x1, int y1)
{
    COLORREF face = GetSysColor(COLOR_BTNFACE);
    InkBox box;
    for (int y = y0; y < y1 && y < p.height; ++y)
        for (int x = x0; x < x1 && x < p.width; ++x)
            if (IsInk(p.At(x, y), face)) {
                ++box.count;
                box.left = std::min(box.left, x);
                box.right = std::max(box.right, x);
                box.top = std::min(box.top, y);
                box.bottom = std::max(box.bottom, y);
            }
    return box;
}

// Line height of the pane's font, from the font itself.
inline TEXTMETRICA PaneFontMetrics(HWND window)
{
    HDC dc = GetDC(window);
    HFONT font = CreateTopicFont();
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICA metrics;
    GetTextMetricsA(dc, &metrics);
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(window, dc);
    return metrics;
}

// The process's GDI objects as the platform's own handle table holds them:
// the table the PEB points to (GdiSharedHandleTable, at 0x94 in a 32-bit
// PEB), 0x10000 entries of 24 bytes under Wine, an entry in use having a
// type. Wine keeps one table per process and leaves the owner field 0.
// (The platform's GetGuiResources returns 0 under Wine.)
struct GdiTableEntry {
    ULONGLONG object;
    USHORT ownerProcess, ownerFlags;
    USHORT unique;
    BYTE type, flags;
    ULONGLONG user;
};
static_assert(sizeof(GdiTableEntry) == 24, "Wine's GDI handle table entry");

inline int CountGdiObjects()
{
    // The PEB's address sits at fs:0x30 (read directly: this compiler's
    // __readfsdword draws a false -Warray-bounds).
    const BYTE *peb;
    asm("movl %%fs:0x30, %0" : "=r"(peb));
    const GdiTableEntry *table = *(const GdiTableEntry *const *)(peb + 0x94);
    if (!table)
        return -1;
    const USHORT self = (USHORT)GetCurrentProcessId();
    int count = 0;
    for (int i = 0; i < 0x10000; ++i)
        if (table[i].type && (table[i].ownerProcess == 0 || table[i].ownerProcess == self))
            ++count;
    return count;
}
