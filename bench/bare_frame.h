// What both baselines share: the viewer's class settings, window size and
// place, and message loop, around a window procedure of their own.
#pragma once

#include "layout.h"

// Registers the class, shows its window and runs the loop until the window
// is closed; gives the exit code. addChildren, when given, fills the window
// before it is first shown.
static inline int RunBareWindow(HINSTANCE instance, const char *className, const char *title,
                                WNDPROC windowProc, void (*addChildren)(HWND, HINSTANCE) = 0)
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
    HWND window = CreateWindowExA(0, className, title, MAIN_WINDOW_STYLE, MAIN_WINDOW_X,
                                  MAIN_WINDOW_Y, MAIN_WINDOW_WIDTH, MAIN_WINDOW_HEIGHT, 0, 0,
                                  instance, 0);
    if (!window)
        return 1;
    if (addChildren)
        addChildren(window, instance);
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
