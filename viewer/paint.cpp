#include "viewer.h"
#include "topics.h"
#include "window_frame.h"

const RECT TopicTextRect = { TOPIC_PANE_LEFT, TOPIC_PANE_TOP, TOPIC_PANE_RIGHT, TOPIC_PANE_BOTTOM };

// "華康特粗楷體" in Big5.
static const char TopicFontFace[] = "\xB5\xD8\xB1\x64\xAF\x53\xB2\xCA\xB7\xA2\xC5\xE9";

HFONT CreateTopicFont()
{
    return CreateFontA(18, 8, 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE,
                       CHINESEBIG5_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       DEFAULT_QUALITY, FF_SCRIPT | DEFAULT_PITCH, TopicFontFace);
}

void PaintTopicPane(HWND window)
{
    // Read before the paint context is taken: the note may have changed.
    DWORD count = LoadTopicText();
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    DrawPaneText(dc, TopicText, (int)count);
    EndPaint(window, &paint);
}
