// The declarations shared by the viewer's files; the numbers of its window,
// list and pane are in layout.h.
#pragma once

#include "layout.h"

extern HINSTANCE ModuleHandle;
extern HWND TopicListBox;
extern const RECT TopicTextRect;

// The pane's Big5 font; the caller deletes it.
HFONT CreateTopicFont();

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PaintTopicPane(HWND window);

// The steps of ViewerMain before its message loop.
void RegisterMainWindowClass();
HWND CreateMainWindow();
// Runs the viewer; the exit code for the process.
int ViewerMain();
