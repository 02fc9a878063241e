// Control identifiers and the declarations shared by the viewer's files.
#pragma once

#include <windows.h>

#define IDC_TOPIC_LIST 1000

extern HINSTANCE ModuleHandle;
extern HWND TopicListBox;
extern const RECT TopicTextRect;

// How the pane lays out a note; the notes' fit check measures with the same.
#define TOPIC_TEXT_FORMAT (DT_NOPREFIX | DT_NOCLIP | DT_EXPANDTABS | DT_WORDBREAK)
// The pane's Big5 font; the caller deletes it.
HFONT CreateTopicFont();

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void PaintTopicPane(HWND window);

// The steps of ViewerMain before its message loop.
void RegisterMainWindowClass();
HWND CreateMainWindow();
// Runs the viewer; the exit code for the process.
int ViewerMain();
