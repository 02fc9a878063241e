/*
 * Handles the main window's messages and keeps the list selection and the current topic in step.
 * Creation fills the list and selects the initial topic. A selection change stores the new topic
 * and invalidates the window; the WM_PAINT that follows reads the note and draws it.
 */
#include "viewer.h"
#include "topics.h"

HWND TopicListBox;

static void BuildTopicList(HWND window)
{
    TopicListBox = CreateWindowExA(0, "listbox", 0,
                                   TOPIC_LIST_STYLE, TOPIC_LIST_X, TOPIC_LIST_Y,
                                   TOPIC_LIST_WIDTH, TOPIC_LIST_HEIGHT, window, (HMENU)IDC_TOPIC_LIST,
                                   ModuleHandle, 0);
    for (int row = 0; row < TOPIC_ROW_COUNT; ++row)
        SendDlgItemMessageA(window, IDC_TOPIC_LIST, LB_ADDSTRING, 0, (LPARAM)TopicRowText(row));
    // LB_SETCURSEL sends no notification, so the topic is set directly.
    SendMessageA(TopicListBox, LB_SETCURSEL, INITIAL_TOPIC_ROW, 0);
    SetFocus(TopicListBox);
    SelectInitialTopic();
}

static LRESULT OnCommand(HWND window, WPARAM wParam, LPARAM lParam)
{
    // The notification arrives because the list's style has LBS_NOTIFY.
    if (LOWORD(wParam) != IDC_TOPIC_LIST || HIWORD(wParam) != LBN_SELCHANGE)
        return 0;
    int row = (int)SendMessageA((HWND)lParam, LB_GETCURSEL, 0, 0);
    if (!SelectTopicRow(row))
        return DefWindowProcA(window, WM_COMMAND, wParam, lParam);
    // TRUE has the background erased first; otherwise a shorter note would leave the tail of the
    // longer one visible.
    InvalidateRect(window, 0, TRUE);
    return 0;
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE:
        BuildTopicList(window);
        return 0;
    case WM_PAINT:
        PaintTopicPane(window);
        return 0;
    case WM_COMMAND:
        return OnCommand(window, wParam, lParam);
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
