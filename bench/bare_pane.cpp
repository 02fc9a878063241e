// Baseline "bare pane": the bare window that paints the viewer's text pane
// the viewer's way (the same font made and deleted per paint, colours,
// rectangle and flags) from a static buffer: the cost of drawing 3072 bytes
// without any file access.
// Built a second time with BARE_PANE_WITH_LIST, for information: with the
// viewer's list box and rows (from topics/), so that the viewer's only
// difference left is the file access.
#include <windows.h>

#include "note_text.h"
#ifdef BARE_PANE_WITH_LIST
#include "topics.h"
#endif

static const char BareClass[] = "BenchBarePane";
static constexpr BenchNote Note = MakeBenchNote();
static const RECT PaneRect = { 250, 10, 1000, 700 };
// "華康特粗楷體" in Big5.
static const char PaneFontFace[] = "\xB5\xD8\xB1\x64\xAF\x53\xB2\xCA\xB7\xA2\xC5\xE9";

static void PaintPane(HWND window)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    HFONT font = CreateFontA(18, 8, 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE,
                             CHINESEBIG5_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, FF_SCRIPT | DEFAULT_PITCH, PaneFontFace);
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetTextColor(dc, RGB(0, 0, 255));
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    RECT rect = PaneRect;
    DrawTextA(dc, Note.Bytes, BENCH_NOTE_SIZE, &rect,
              DT_NOPREFIX | DT_NOCLIP | DT_EXPANDTABS | DT_WORDBREAK);
    SelectObject(dc, oldFont);
    DeleteObject(font);
    EndPaint(window, &paint);
}

static LRESULT CALLBACK BarePaneProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT:
        PaintPane(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

static int BareMain(HINSTANCE instance)
{
    HICON icon = LoadIconA(0, IDI_APPLICATION);
    WNDCLASSEXA windowClass;
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = BarePaneProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.hIcon = icon;
    windowClass.hCursor = LoadCursorA(0, IDC_ARROW);
    windowClass.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    windowClass.lpszMenuName = 0;
    windowClass.lpszClassName = BareClass;
    windowClass.hIconSm = icon;
    RegisterClassExA(&windowClass);
    HWND window = CreateWindowExA(0, BareClass, "bare pane", WS_OVERLAPPEDWINDOW,
                                  10, 10, 1000, 700, 0, 0, instance, 0);
    if (!window)
        return 1;
#ifdef BARE_PANE_WITH_LIST
    HWND list = CreateWindowExA(0, "listbox", 0, WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | LBS_NOTIFY,
                                10, 10, 220, 600, window, (HMENU)1000, instance, 0);
    for (int row = 0; row < TOPIC_ROW_COUNT; ++row)
        SendMessageA(list, LB_ADDSTRING, 0, (LPARAM)TopicRowText(row));
    SendMessageA(list, LB_SETCURSEL, INITIAL_TOPIC_ROW, 0);
    SetFocus(list);
#endif
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    MSG message;
    BOOL got;
    while ((got = GetMessageA(&message, 0, 0, 0)) != 0) {
        if (got == -1)
            return 1;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return (int)message.wParam;
}

extern "C" void BareEntry()
{
    ExitProcess(BareMain(GetModuleHandleA(0)));
}
