// What both baselines share: the viewer's class settings, window size and
// place, and message loop (viewer/window_frame.h, which the viewer is built
// from), around a window procedure of their own.
#pragma once

#include "window_frame.h"

// Registers the class, shows its window and runs the loop until the window
// is closed; gives the exit code. addChildren, when given, fills the window
// before it is first shown.
static inline int RunBareWindow(HINSTANCE instance, const char *className, const char *title,
                                WNDPROC windowProc, void (*addChildren)(HWND, HINSTANCE) = 0)
{
    RegisterFrameClass(instance, className, windowProc);
    HWND window = CreateFrameWindow(instance, className, title);
    if (!window)
        return 1;
    if (addChildren)
        addChildren(window, instance);
    return RunFrame(window);
}
