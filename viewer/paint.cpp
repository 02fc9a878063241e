#include "viewer.h"
#include "topics.h"

const RECT TopicTextRect = { TOPIC_PANE_LEFT, TOPIC_PANE_TOP, TOPIC_PANE_RIGHT, TOPIC_PANE_BOTTOM };

// "華康特粗楷體" in Big5.
static const char TopicFontFace[] = "\xB5\xD8\xB1\x64\xAF\x53\xB2\xCA\xB7\xA2\xC5\xE9";

HFONT CreateTopicFont()
{
    return CreateFontA(18, 8, 0, 0, FW_DONTCARE, FALSE, FALSE, FALSE,
                       CHINESEBIG5_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                       DEFAULT_QUALITY, FF_SCRIPT | DEFAULT_PITCH, TopicFontFace);
}

static void DrawTopicText(HDC dc, DWORD count)
{
    HFONT font = CreateTopicFont();
    HGDIOBJ oldFont = SelectObject(dc, font);
    SetTextColor(dc, TOPIC_TEXT_COLOUR);
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    RECT rect = TopicTextRect;
    DrawTextA(dc, TopicText, (int)count, &rect, TOPIC_TEXT_FORMAT);
    // Made per paint, so released per paint: nothing outlives the paint.
    SelectObject(dc, oldFont);
    DeleteObject(font);
}

void PaintTopicPane(HWND window)
{
    // Read before the paint context is taken: the note may have changed.
    DWORD count = LoadTopicText();
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    DrawTopicText(dc, count);
    EndPaint(window, &paint);
}
