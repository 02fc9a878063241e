// Drives the running viewer from outside, for the authors' preview: selects
// a note's topic exactly as a click on its row does, then has the window
// repaint before returning, so the pane shows the note as it is on disk now.
// Runs under the same Wine (prefix) as the viewer.
//   select_topic NOTE     exit 0 done, 1 no viewer window, 2 NOTE is no topic
//   select_topic --list   the viewer's note files, one a line, in list order
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "topics.h"
#include "viewer.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: select_topic NOTE | --list\n");
        return 2;
    }
    if (std::strcmp(argv[1], "--list") == 0) {
        for (int i = 0; const char *name = TopicNoteFile(i); ++i)
            std::printf("%s\n", name);
        return 0;
    }
    int row = TopicRowOfNote(argv[1]);
    if (row < 0) {
        std::fprintf(stderr, "select_topic: %s is not one of the viewer's notes\n", argv[1]);
        return 2;
    }
    HWND window = FindWindowA(MAIN_WINDOW_CLASS, nullptr);
    HWND list = window ? GetDlgItem(window, IDC_TOPIC_LIST) : nullptr;
    if (!list)
        return 1;
    // A click moves the list's selection, then the list tells its parent.
    SendMessageA(list, LB_SETCURSEL, (WPARAM)row, 0);
    SendMessageA(window, WM_COMMAND, MAKEWPARAM(IDC_TOPIC_LIST, LBN_SELCHANGE), (LPARAM)list);
    // The paint the selection asked for, done now: when this returns, the
    // pane has read the note afresh and drawn it.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
    UpdateWindow(window);
    return 0;
}
