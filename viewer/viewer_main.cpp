#include "viewer.h"
#include "window_frame.h"

HINSTANCE ModuleHandle;

static const char MainWindowClass[] = MAIN_WINDOW_CLASS;
// "PE 檔案" in Big5.
static const char MainWindowTitle[] = "PE \xC0\xC9\xAE\xD7";

void RegisterMainWindowClass()
{
    RegisterFrameClass(ModuleHandle, MainWindowClass, MainWindowProc);
}

HWND CreateMainWindow()
{
    return CreateFrameWindow(ModuleHandle, MainWindowClass, MainWindowTitle);
}

int ViewerMain()
{
    RegisterMainWindowClass();
    HWND window = CreateMainWindow();
    // Without a window the loop would wait forever for a quit message.
    if (!window)
        return 1;
    return RunFrame(window);
}
