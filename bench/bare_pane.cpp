// Baseline "bare pane": the bare window that paints the viewer's text pane
// the viewer's way (the viewer's own font, made and deleted per paint, its
// colours, rectangle and flags) from a static buffer: the cost of drawing
// 3072 bytes without any file access.
// Built a second time with BARE_PANE_WITH_LIST, for information: with the
// viewer's list box and rows (from topics/), so that the viewer's only
// difference left is the file access.
#include <windows.h>

#include "bare_frame.h"
#include "note_text.h"
#include "topics.h"
#include "viewer.h"

static const char BareClass[] = "BenchBarePane";
static constexpr BenchNote Note = MakeBenchNote();

static void PaintPane(HWND window)
{
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    DrawPaneText(dc, Note.Bytes, BENCH_NOTE_SIZE);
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

#ifdef BARE_PANE_WITH_LIST
static void AddTopicList(HWND window, HINSTANCE instance)
{
    HWND list = CreateWindowExA(0, "listbox", 0, TOPIC_LIST_STYLE, TOPIC_LIST_X, TOPIC_LIST_Y,
                                TOPIC_LIST_WIDTH, TOPIC_LIST_HEIGHT, window, (HMENU)IDC_TOPIC_LIST,
                                instance, 0);
    for (int row = 0; row < TOPIC_ROW_COUNT; ++row)
        SendMessageA(list, LB_ADDSTRING, 0, (LPARAM)TopicRowText(row));
    SendMessageA(list, LB_SETCURSEL, INITIAL_TOPIC_ROW, 0);
    SetFocus(list);
}
#else
static void (*const AddTopicList)(HWND, HINSTANCE) = 0;
#endif

extern "C" void BareEntry()
{
    ExitProcess(RunBareWindow(GetModuleHandleA(0), BareClass, "bare pane", BarePaneProc, AddTopicList));
}
