// Baseline "bare window": the viewer's window with nothing of its own in it.
// Same class settings, size, position and message loop; no list, no pane,
// no files. Built like the viewer: the same compiler flags, no C runtime.
#include <windows.h>

#include "bare_frame.h"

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
    return RunBareWindow(instance, BareClass, "bare window", BareWindowProc);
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
