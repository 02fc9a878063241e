// The viewer's window frame and the body of its pane's paint, as inline
// functions: the viewer is built from them, and so are the benchmark's
// baselines, which must register, loop and draw exactly as the viewer does.
#pragma once

#include "viewer.h"

// The main window's class: its style, icon, cursor and button-face background.
// The instance by reference, read where the class needs it rather than before
// the icon is loaded: a register less, which the viewer's 4 KiB needs.
static inline void RegisterFrameClass(const HINSTANCE &instance, const char *className, WNDPROC windowProc)
{
    HICON icon = LoadIconA(0, IDI_APPLICATION);
    WNDCLASSEXA windowClass;
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = MAIN_WINDOW_CLASS_STYLE;
    windowClass.lpfnWndProc = windowProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.hIcon = icon;
    windowClass.hCursor = LoadCursorA(0, IDC_ARROW);
    windowClass.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    windowClass.lpszMenuName = 0;
    windowClass.lpszClassName = className;
    windowClass.hIconSm = icon;
    RegisterClassExA(&windowClass);
}

static inline HWND CreateFrameWindow(HINSTANCE instance, const char *className, const char *title)
{
    return CreateWindowExA(0, className, title, MAIN_WINDOW_STYLE, MAIN_WINDOW_X, MAIN_WINDOW_Y,
                           MAIN_WINDOW_WIDTH, MAIN_WINDOW_HEIGHT, 0, 0, instance, 0);
}

// Shows the window and runs the message loop until it is closed; the exit
// code for the process.
static inline int RunFrame(HWND window)
{
    ShowWindow(window, SW_SHOW);
    UpdateWindow(window);
    MSG message;
    BOOL got;
    while ((got = GetMessageA(&message, 0, 0, 0)) != 0) {
        // -1 is an error, not a message: dispatching it again would spin.
        if (got == -1)
            return 1;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return (int)message.wParam;
}

// Draws COUNT bytes of TEXT in the pane's rectangle, font and colours
// (viewer.h; paint.cpp makes the font and holds the rectangle). The font is
// made per paint, so released per paint: nothing outlives the paint.
static inline void DrawPaneText(HDC dc, const char *text, int count)
{
    HFONT font = CreateTopicFont();
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetTextColor(dc, TOPIC_TEXT_COLOUR);
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    RECT rect = TopicTextRect;
    DrawTextA(dc, text, count, &rect, TOPIC_TEXT_FORMAT);
    SelectObject(dc, oldFont);
    DeleteObject(font);
}
