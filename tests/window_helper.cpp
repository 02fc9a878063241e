// For the end-to-end test, from outside the viewer's process:
//   window_helper client    prints the viewer's client area on the screen: X Y WIDTH HEIGHT
//   window_helper pending   prints 1 when the viewer's window waits for a repaint, else 0
//   window_helper repaint   invalidates the viewer's window with erase and returns once
//                           its thread has painted it
//   window_helper close     asks the viewer's window to close (WM_CLOSE, as Alt+F4 does)
//                           and returns once it is gone
// Exit code 0 when done, 1 when there is no viewer window, 2 when it did not paint
// or close.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "layout.h"

namespace {

// The bound of each wait, in 10 ms steps: only a hang reaches it (60 s; the
// entry's timeout is the hang guard), never a loaded machine.
const int kPatienceSteps = 6000;

// Returns once the window's thread has handled everything sent before.
bool Synchronise(HWND window)
{
    DWORD_PTR result;
    return SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, kPatienceSteps * 10, &result) != 0;
}

int PrintClient(HWND window)
{
    RECT client;
    GetClientRect(window, &client);
    POINT origin = { 0, 0 };
    ClientToScreen(window, &origin);
    std::printf("%ld %ld %ld %ld\n", origin.x, origin.y, client.right, client.bottom);
    return 0;
}

int PrintPending(HWND window)
{
    if (!Synchronise(window))
        return 2;
    RECT update;
    std::printf("%d\n", GetUpdateRect(window, &update, FALSE) ? 1 : 0);
    return 0;
}

int Repaint(HWND window)
{
    InvalidateRect(window, nullptr, TRUE);
    // The paint comes when the viewer's queue has nothing else to do.
    for (int i = 0; i < kPatienceSteps; ++i) {
        RECT update;
        if (!GetUpdateRect(window, &update, FALSE))
            return Synchronise(window) ? 0 : 2;
        Sleep(10);
    }
    return 2;
}

int Close(HWND window)
{
    PostMessageA(window, WM_CLOSE, 0, 0);
    for (int i = 0; i < kPatienceSteps; ++i) {
        if (!IsWindow(window))
            return 0;
        Sleep(10);
    }
    return 2;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_helper client|pending|repaint|close\n");
        return 1;
    }
    HWND window = FindWindowA(MAIN_WINDOW_CLASS, nullptr);
    if (!window) {
        std::fprintf(stderr, "window_helper: no viewer window\n");
        return 1;
    }
    if (std::strcmp(argv[1], "client") == 0)
        return PrintClient(window);
    if (std::strcmp(argv[1], "pending") == 0)
        return PrintPending(window);
    if (std::strcmp(argv[1], "repaint") == 0)
        return Repaint(window);
    if (std::strcmp(argv[1], "close") == 0)
        return Close(window);
    std::fprintf(stderr, "window_helper: unknown command %s\n", argv[1]);
    return 1;
}
