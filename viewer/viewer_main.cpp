#include "viewer.h"

HINSTANCE ModuleHandle;

static const char MainWindowClass[] = MAIN_WINDOW_CLASS;
// "PE 檔案" in Big5.
static const char MainWindowTitle[] = "PE \xC0\xC9\xAE\xD7";

void RegisterMainWindowClass()
{
    HICON icon = LoadIconA(0, IDI_APPLICATION);
    WNDCLASSEXA windowClass;
    windowClass.cbSize = sizeof windowClass;
    windowClass.style = MAIN_WINDOW_CLASS_STYLE;
    windowClass.lpfnWndProc = MainWindowProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = ModuleHandle;
    windowClass.hIcon = icon;
    windowClass.hCursor = LoadCursorA(0, IDC_ARROW);
    windowClass.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    windowClass.lpszMenuName = 0;
    windowClass.lpszClassName = MainWindowClass;
    windowClass.hIconSm = icon;
    RegisterClassExA(&windowClass);
}

HWND CreateMainWindow()
{
    return CreateWindowExA(0, MainWindowClass, MainWindowTitle, MAIN_WINDOW_STYLE,
                           MAIN_WINDOW_X, MAIN_WINDOW_Y, MAIN_WINDOW_WIDTH,
                           MAIN_WINDOW_HEIGHT, 0, 0, ModuleHandle, 0);
}

int ViewerMain()
{
    RegisterMainWindowClass();
    HWND window = CreateMainWindow();
    // Without a window the loop would wait forever for a quit message.
    if (!window)
        return 1;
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
