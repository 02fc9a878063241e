// Baseline "bare window": the viewer's window with nothing of its own in it.
// Same class settings, size, position and message loop; no list, no pane,
// no files. Built like the viewer: the same compiler flags, no C runtime.
#include <windows.h>

static const char BareClass[] = "BenchBareWindow";

static LRESULT CALLBACK BareWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DESTROY) {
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
    windowClass.lpfnWndProc = BareWindowProc;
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
    HWND window = CreateWindowExA(0, BareClass, "bare window", WS_OVERLAPPEDWINDOW,
                                  10, 10, 1000, 700, 0, 0, instance, 0);
    if (!window)
        return 1;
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

#ifdef BARE_WITH_C_RUNTIME
// Only for the size table: the same window linked with the C runtime.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    return BareMain(instance);
}
#else
extern "C" void BareEntry()
{
    ExitProcess(BareMain(GetModuleHandleA(0)));
}
#endif
