// The main window's name, place and size, and its list's and pane's: the one
// home of these numbers for the viewer and for every tool and test that
// finds, measures or imitates its window. Macros and enums only, so that
// including this costs no byte of code or data.
#pragma once

#include <windows.h>

// The class others find the viewer's window by.
#define MAIN_WINDOW_CLASS "SimpleWinClass"
#define MAIN_WINDOW_CLASS_STYLE (CS_HREDRAW | CS_VREDRAW)
#define MAIN_WINDOW_STYLE WS_OVERLAPPEDWINDOW

#define IDC_TOPIC_LIST 1000
#define TOPIC_LIST_STYLE (WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | LBS_NOTIFY)

enum {
    MAIN_WINDOW_X = 10,
    MAIN_WINDOW_Y = 10,
    MAIN_WINDOW_WIDTH = 1000,
    MAIN_WINDOW_HEIGHT = 700,

    TOPIC_LIST_X = 10,
    TOPIC_LIST_Y = 10,
    TOPIC_LIST_WIDTH = 220,
    TOPIC_LIST_HEIGHT = 600,

    // The pane's text rectangle in client coordinates. Fixed: lines wrap at
    // its right edge whatever the window's width.
    TOPIC_PANE_LEFT = 250,
    TOPIC_PANE_TOP = 10,
    TOPIC_PANE_RIGHT = 1000,
    TOPIC_PANE_BOTTOM = 700
};

// How the pane lays out a note; the notes' fit check measures with the same.
#define TOPIC_TEXT_FORMAT (DT_NOPREFIX | DT_NOCLIP | DT_EXPANDTABS | DT_WORDBREAK)
// The pane's ink.
#define TOPIC_TEXT_COLOUR RGB(0, 0, 255)
