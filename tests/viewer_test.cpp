// The real main window under Wine on a virtual display: its creation, its
// messages, and the pane read back as pixels.
//
// The window's designed values (its class name, place and size, the list's
// style and geometry, the font, the pane's rectangle and flags) are written
// here as literal numbers on purpose, once each: an oracle that does not
// come from viewer/layout.h, so that a change there fails here. Each bare
// number is named in its expectation's message.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "scratch_folder.h"
#include "screen.h"
#include "topics.h"
#include "viewer.h"

namespace {

// Appended to both checks of the list's style, so a failure shows the flags behind the bare
// number: 0x40000000 + 0x10000000 + 0x00800000 + 0x00200000 + 1 = 0x50A00001.
const char kListStyleNames[] = "WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | LBS_NOTIFY";

// What each window was created with, seen from a CBT hook.
struct Creation {
    std::string className;
    // A shallow copy: its string pointers are good only while the hook runs, so the tests read
    // just the numbers and handles in it.
    CREATESTRUCTA create;
};
// Emptied at the start of MainWindow's SetUp and filled while the hook is set, so it describes the
// windows of the current test alone.
std::vector<Creation> Creations;

// Passes each call on and returns the next hook's answer. A non-zero answer of its own to
// HCBT_CREATEWND would stop the window from being created.
LRESULT CALLBACK RecordCreation(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND) {
        const CREATESTRUCTA *cs = ((CBT_CREATEWNDA *)lParam)->lpcs;
        Creation c;
        char name[64] = {};
        // The handle is already valid at this point. Asking it for the name avoids lpszClass,
        // which may be an atom instead of a string.
        GetClassNameA((HWND)wParam, name, sizeof name);
        c.className = name;
        c.create = *cs;
        Creations.push_back(c);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

// Throws away what is left in this thread's queue. The tests share one thread, and a WM_QUIT left
// behind would end the next test's message loop at once. Call it only when no window waits for a
// repaint: PM_REMOVE does not take WM_PAINT off the queue, so the loop would not end.
void DrainQuit()
{
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
}

class MainWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Set before the registration, since the class record is expected to carry this handle as
        // its hInstance.
        ModuleHandle = GetModuleHandleA(nullptr);
        RegisterMainWindowClass();
    }

    void SetUp() override
    {
        ASSERT_TRUE(folder_.Entered());
        Creations.clear();
        // The hook covers this thread only and is removed right after the creation, so it records
        // the main window and whatever is created along with it.
        HHOOK hook = SetWindowsHookExA(WH_CBT, RecordCreation, nullptr, GetCurrentThreadId());
        window_ = CreateMainWindow();
        UnhookWindowsHookEx(hook);
        ASSERT_NE(window_, nullptr);
    }

    // GoogleTest also calls this after a fatal failure in SetUp, when there may be no window. The
    // window goes first, so that messages posted during its destruction are drained as well.
    void TearDown() override
    {
        if (window_)
            DestroyWindow(window_);
        DrainQuit();
    }

    static void Write(const char *name, const std::string &bytes) { ScratchFolder::Write(name, bytes); }

    // UpdateWindow sends WM_PAINT straight to the window procedure, so no message loop is needed.
    // A note has to be written before this call to be in the first picture.
    void ShowAndPaint()
    {
        ShowWindow(window_, SW_SHOW);
        UpdateWindow(window_);
    }

    // LB_SETCURSEL does not make the list notify its parent, so the WM_COMMAND a click would cause
    // is sent by hand. Row -1 clears the selection; the other code and id values imitate
    // notifications that should be ignored. Returns the window procedure's answer.
    LRESULT SelectRow(int row, WORD code = LBN_SELCHANGE, WORD id = IDC_TOPIC_LIST)
    {
        SendMessageA(TopicListBox, LB_SETCURSEL, (WPARAM)row, 0);
        return SendMessageA(window_, WM_COMMAND, MAKEWPARAM(id, code), (LPARAM)TopicListBox);
    }

    // Marks the whole client area with erase and paints it before returning, so old text cannot
    // remain under the new.
    void Repaint()
    {
        InvalidateRect(window_, nullptr, TRUE);
        UpdateWindow(window_);
    }

    Pixels PaneAfterRepaint()
    {
        Repaint();
        return Capture(window_);
    }

    // Destroyed after TearDown has run, so the folder outlives the window that reads notes from
    // it.
    ScratchFolder folder_;
    HWND window_ = nullptr;
};

TEST_F(MainWindow, ClassRecordAndWindowAreAsDesigned)
{
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    ASSERT_TRUE(GetClassInfoExA(ModuleHandle, "SimpleWinClass", &wc));
    EXPECT_STREQ(MAIN_WINDOW_CLASS, "SimpleWinClass");
    EXPECT_EQ(wc.style, (UINT)(CS_HREDRAW | CS_VREDRAW));
    EXPECT_EQ(wc.style, 3u) << "CS_HREDRAW | CS_VREDRAW";
    EXPECT_EQ(wc.lpfnWndProc, &MainWindowProc);
    EXPECT_EQ(wc.cbClsExtra, 0);
    EXPECT_EQ(wc.cbWndExtra, 0);
    EXPECT_EQ(wc.hInstance, ModuleHandle);
    EXPECT_EQ(wc.hIcon, LoadIconA(nullptr, IDI_APPLICATION));
    EXPECT_EQ(wc.hIconSm, LoadIconA(nullptr, IDI_APPLICATION));
    EXPECT_EQ(wc.hCursor, LoadCursorA(nullptr, IDC_ARROW));
    EXPECT_EQ(wc.hbrBackground, (HBRUSH)(COLOR_BTNFACE + 1));
    EXPECT_EQ((INT_PTR)wc.hbrBackground, 16) << "COLOR_BTNFACE + 1";
    EXPECT_EQ(wc.lpszMenuName, nullptr);

    RECT r;
    GetWindowRect(window_, &r);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 10);
    EXPECT_EQ(r.right - r.left, 1000);
    EXPECT_EQ(r.bottom - r.top, 700);
    char title[64] = {};
    GetWindowTextA(window_, title, sizeof title);
    EXPECT_EQ(Hex(title), Hex("\x50\x45\x20\xC0\xC9\xAE\xD7"));
    LONG style = GetWindowLongA(window_, GWL_STYLE);
    // The system adds WS_CLIPSIBLINGS to a top-level window, and WS_EX_WINDOWEDGE to a framed one.
    // Neither comes from the creation call, so they are masked out before comparing.
    EXPECT_EQ(style & ~(WS_CLIPSIBLINGS | WS_VISIBLE), (LONG)WS_OVERLAPPEDWINDOW);
    EXPECT_EQ(GetWindowLongA(window_, GWL_EXSTYLE) & ~WS_EX_WINDOWEDGE, 0);
    EXPECT_EQ(GetParent(window_), nullptr);
    EXPECT_EQ(GetMenu(window_), nullptr);
}

TEST_F(MainWindow, ListHoldsTheOutlineWithRowThreeSelectedAndFocused)
{
    ASSERT_NE(TopicListBox, nullptr);
    EXPECT_EQ(GetDlgItem(window_, IDC_TOPIC_LIST), TopicListBox);
    EXPECT_EQ(GetDlgCtrlID(TopicListBox), 1000) << "IDC_TOPIC_LIST";
    // The platform may add windows of its own (IME); ours are these two.
    const Creation *main = nullptr, *listBox = nullptr;
    for (const Creation &c : Creations) {
        if (c.className == MAIN_WINDOW_CLASS)
            main = &c;
        else if (lstrcmpiA(c.className.c_str(), "listbox") == 0)
            listBox = &c;
    }
    ASSERT_NE(main, nullptr);
    ASSERT_NE(listBox, nullptr);
    EXPECT_EQ(main->create.style, (LONG)WS_OVERLAPPEDWINDOW);
    EXPECT_EQ(main->create.dwExStyle & ~WS_EX_WINDOWEDGE, 0);
    const Creation &list = *listBox;
    EXPECT_EQ((DWORD)list.create.style, 0x50A00001u) << kListStyleNames;
    EXPECT_EQ(list.create.dwExStyle, 0);
    EXPECT_EQ(list.create.x, 10);
    EXPECT_EQ(list.create.y, 10);
    EXPECT_EQ(list.create.cx, 220);
    EXPECT_EQ(list.create.cy, 600);
    EXPECT_EQ(list.create.hwndParent, window_);
    // For a child window the hMenu field carries the control's id, not a menu.
    EXPECT_EQ(list.create.hMenu, (HMENU)IDC_TOPIC_LIST);
    EXPECT_EQ(list.create.hInstance, ModuleHandle);
    EXPECT_EQ(list.create.lpCreateParams, nullptr);
    // The list drops WS_VSCROLL while all rows fit; the rest stays.
    EXPECT_EQ((DWORD)GetWindowLongA(TopicListBox, GWL_STYLE) | WS_VSCROLL, 0x50A00001u) << kListStyleNames;

    RECT r;
    GetWindowRect(TopicListBox, &r);
    // Given two points, this converts the rectangle's two corners together, from screen to client
    // coordinates, the ones the list was placed in.
    MapWindowPoints(HWND_DESKTOP, window_, (POINT *)&r, 2);
    EXPECT_EQ(r.left, 10);
    EXPECT_EQ(r.top, 10);
    EXPECT_EQ(r.right - r.left, 220);
    // Without LBS_NOINTEGRALHEIGHT the list may be shortened to whole rows.
    int itemHeight = (int)SendMessageA(TopicListBox, LB_GETITEMHEIGHT, 0, 0);
    EXPECT_LE(r.bottom - r.top, 600);
    // The list may lose less than one row. With rows 16 high, for example, a height from 585 to
    // 600 passes.
    EXPECT_GT(r.bottom - r.top, 600 - itemHeight);

    ASSERT_EQ(SendMessageA(TopicListBox, LB_GETCOUNT, 0, 0), TOPIC_ROW_COUNT);
    for (int row = 0; row < TOPIC_ROW_COUNT; ++row) {
        char text[64] = {};
        // LB_GETTEXT takes no buffer size, so the length is checked first; being strictly less
        // than 64 leaves room for the terminating null.
        ASSERT_LT(SendMessageA(TopicListBox, LB_GETTEXTLEN, row, 0), (LRESULT)sizeof text);
        SendMessageA(TopicListBox, LB_GETTEXT, row, (LPARAM)text);
        EXPECT_EQ(Hex(text), Hex(TopicRowText(row))) << "row " << row;
    }
    EXPECT_EQ(SendMessageA(TopicListBox, LB_GETCURSEL, 0, 0), INITIAL_TOPIC_ROW);
    EXPECT_EQ(GetFocus(), TopicListBox);
    EXPECT_STREQ(CurrentTopicFile, "1.IMAGE_DOS_HEADER.txt");
}

TEST_F(MainWindow, CommandsChangeTheTopicOnlyForSelectionsOfTopicRows)
{
    struct Case {
        WORD id, code;
        int row;
        const char *topic; // current topic afterwards
        bool repaint;
    };
    const char *const initial = "1.IMAGE_DOS_HEADER.txt";
    // Rows 9, 22 and 26 have a file in the catalogue. Row 1 is a section title, row 25 a rule and
    // -1 no selection: these change the topic too, but ask for no repaint. The last four cases use
    // row 9, which has a file, so that only the wrong code or id can explain an unchanged topic.
    const Case cases[] = {
        { IDC_TOPIC_LIST, LBN_SELCHANGE, 9, "2-2.IMAGE_OPTIONAL_HEADER32.txt", true },
        { IDC_TOPIC_LIST, LBN_SELCHANGE, 26, "6.IMAGE_EXPORT_DIRECTORY.txt", true },
        { IDC_TOPIC_LIST, LBN_SELCHANGE, 22, "5-4.IMPORT_Memory.txt", true },
        { IDC_TOPIC_LIST, LBN_SELCHANGE, 1, "", false },
        { IDC_TOPIC_LIST, LBN_SELCHANGE, 25, "", false },
        { IDC_TOPIC_LIST, LBN_SELCHANGE, -1, "", false },
        { IDC_TOPIC_LIST, LBN_DBLCLK, 9, initial, false },
        { IDC_TOPIC_LIST, LBN_SETFOCUS, 9, initial, false },
        { IDC_TOPIC_LIST + 1, LBN_SELCHANGE, 9, initial, false },
        { 0, 0, 9, initial, false },
    };
    // The window must be visible, because a hidden one collects no update region and the repaint
    // cases would fail.
    ShowAndPaint();
    RECT client;
    GetClientRect(window_, &client);
    for (const Case &c : cases) {
        SCOPED_TRACE("id " + std::to_string(c.id) + " code " + std::to_string(c.code) + " row " +
                     std::to_string(c.row));
        // Each case starts from the first topic and an empty update region, so whatever is found
        // afterwards was caused by this one command.
        SelectInitialTopic();
        ValidateRect(window_, nullptr);
        EXPECT_EQ(SelectRow(c.row, c.code, c.id), 0);
        EXPECT_STREQ(CurrentTopicFile, c.topic);
        RECT update;
        EXPECT_EQ(GetUpdateRect(window_, &update, FALSE) != 0, c.repaint);
        if (c.repaint) {
            // The whole client area has to be marked, not just the pane.
            EXPECT_TRUE(EqualRect(&update, &client));
        }
    }
}

TEST_F(MainWindow, TopicSelectionRepaintsWithEraseAndMissingNoteShowsNothing)
{
    Write("2-2.IMAGE_OPTIONAL_HEADER32.txt", "Optional header note");
    ShowAndPaint();
    SelectRow(9);
    // Nothing is invalidated here by the test: UpdateWindow paints only if the selection itself
    // has marked the window.
    UpdateWindow(window_);
    Pixels shown = Capture(window_);
    EXPECT_GT(FindInk(shown, TOPIC_PANE_LEFT, 10, shown.width, shown.height).count, 0);

    // Row 7's note is missing: erase plus an empty load leaves only the face.
    EXPECT_EQ(SelectRow(7), 0);
    UpdateWindow(window_);
    Pixels cleared = Capture(window_);
    EXPECT_EQ(FindInk(cleared, TOPIC_PANE_LEFT, 0, cleared.width, cleared.height).count, 0);
}

TEST_F(MainWindow, PaneFontIsTheBig5KaiFace)
{
    HFONT font = CreateTopicFont();
    ASSERT_NE(font, nullptr);
    LOGFONTA lf = {};
    ASSERT_EQ(GetObjectA(font, sizeof lf, &lf), (int)sizeof lf);
    EXPECT_EQ(lf.lfHeight, 18);
    EXPECT_EQ(lf.lfWidth, 8);
    EXPECT_EQ(lf.lfEscapement, 0);
    EXPECT_EQ(lf.lfOrientation, 0);
    EXPECT_EQ(lf.lfWeight, FW_DONTCARE);
    EXPECT_EQ(lf.lfItalic | lf.lfUnderline | lf.lfStrikeOut, 0);
    EXPECT_EQ(lf.lfCharSet, 136) << "CHINESEBIG5_CHARSET";
    EXPECT_EQ(lf.lfOutPrecision | lf.lfClipPrecision | lf.lfQuality, 0);
    EXPECT_EQ(lf.lfPitchAndFamily, 0x40) << "FF_SCRIPT | DEFAULT_PITCH";
    EXPECT_EQ(Hex(lf.lfFaceName), Hex("\xB5\xD8\xB1\x64\xAF\x53\xB2\xCA\xB7\xA2\xC5\xE9"));
    // The platform found a font of the Big5 character set for it.
    HDC dc = GetDC(window_);
    HGDIOBJ old = SelectObject(dc, font);
    EXPECT_EQ(GetTextCharset(dc), CHINESEBIG5_CHARSET);
    // And it is the installed Kai font the prefix maps the face name to,
    // not a fallback (the font's own name, from the font file).
    std::vector<char> outline(GetOutlineTextMetricsA(dc, 0, nullptr));
    ASSERT_GT(outline.size(), sizeof(OUTLINETEXTMETRICA));
    ASSERT_NE(GetOutlineTextMetricsA(dc, (UINT)outline.size(), (OUTLINETEXTMETRICA *)outline.data()), 0u);
    const OUTLINETEXTMETRICA *metrics = (const OUTLINETEXTMETRICA *)outline.data();
    // otmpFaceName is declared as a pointer but holds a byte offset from the start of the
    // structure, so it is added to the buffer's address.
    EXPECT_STREQ(outline.data() + (size_t)metrics->otmpFaceName, "AR PL UKai TW");
    // A font cannot be deleted while it is selected into a device context, so the old one goes
    // back first.
    SelectObject(dc, old);
    ReleaseDC(window_, dc);
    DeleteObject(font);
    // The flags add up as 0x800 + 0x100 + 0x40 + 0x10 = 0x950.
    EXPECT_EQ(TOPIC_TEXT_FORMAT, 0x950) << "DT_NOPREFIX | DT_NOCLIP | DT_EXPANDTABS | DT_WORDBREAK";
    EXPECT_EQ(TopicTextRect.left, 250);
    EXPECT_EQ(TopicTextRect.top, 10);
    EXPECT_EQ(TopicTextRect.right, 1000);
    EXPECT_EQ(TopicTextRect.bottom, 700);
}

TEST_F(MainWindow, PaneIsBlueTextOnTheButtonFace)
{
    Write("1.IMAGE_DOS_HEADER.txt", "IMAGE_DOS_HEADER \xC0\x59\xB3\xA1 e_magic 0x5A4D\r\nMZ");
    ShowAndPaint();
    Pixels p = Capture(window_);
    COLORREF face = GetSysColor(COLOR_BTNFACE);
    // x 240 lies between the list's right edge at 230 and the pane's left edge at 250, so stray
    // ink just left of the pane is caught too.
    InkBox ink = FindInk(p, 240, 0, p.width, p.height);
    ASSERT_GT(ink.count, 50);
    int pureBlue = 0;
    for (int y = 0; y < p.height; ++y)
        for (int x = 240; x < p.width; ++x) {
            COLORREF c = p.At(x, y);
            if (c == RGB(0, 0, 255))
                ++pureBlue;
            // Only the face, blue, and blends of the two.
            ASSERT_TRUE(c == face || (GetRValue(c) == GetGValue(c) && GetBValue(c) >= GetRValue(c)))
                << "pixel " << x << "," << y;
        }
    EXPECT_GT(pureBlue, 0);
    EXPECT_GE(ink.left, TOPIC_PANE_LEFT);
    EXPECT_GE(ink.top, 10);
    // Two lines of the font's height.
    TEXTMETRICA tm = PaneFontMetrics(window_);
    EXPECT_GT(ink.bottom, 10 + tm.tmHeight);
    EXPECT_LT(ink.bottom, 10 + 2 * tm.tmHeight);
    // Between the list and the pane nothing is drawn.
    EXPECT_EQ(FindInk(p, TOPIC_LIST_X + TOPIC_LIST_WIDTH + 1, 0, TOPIC_PANE_LEFT, p.height).count, 0);
}

TEST_F(MainWindow, EmptyNoteLeavesOnlyTheBackground)
{
    Write("1.IMAGE_DOS_HEADER.txt", "");
    ShowAndPaint();
    Pixels p = Capture(window_);
    COLORREF face = GetSysColor(COLOR_BTNFACE);
    for (int y = 0; y < p.height; ++y)
        for (int x = 240; x < p.width; ++x)
            ASSERT_EQ(p.At(x, y), face) << x << "," << y;
}

TEST_F(MainWindow, LinesWrapAtTheFixedEdgeWhateverTheWindowWidth)
{
    std::string words;
    for (int i = 0; i < 80; ++i)
        words += "wrap" + std::to_string(i) + " ";
    Write("1.IMAGE_DOS_HEADER.txt", words);
    ShowAndPaint();
    Pixels wide = Capture(window_);
    InkBox wideInk = FindInk(wide, TOPIC_PANE_LEFT, 0, wide.width, wide.height);
    TEXTMETRICA tm = PaneFontMetrics(window_);
    // Several lines, each running out towards x 1000.
    EXPECT_GT(wideInk.bottom, 10 + 2 * tm.tmHeight);
    EXPECT_GT(wideInk.right, 900);

    // Only the width changes. CS_HREDRAW in the window class then invalidates the whole client
    // area, so the next call repaints all of it.
    SetWindowPos(window_, nullptr, 0, 0, 600, 700, SWP_NOMOVE | SWP_NOZORDER);
    UpdateWindow(window_);
    Pixels narrow = Capture(window_);
    // The frame takes part of the 600. This also shows that the resize took effect; otherwise the
    // picture would be compared with its equal.
    ASSERT_LT(narrow.width, 600);
    // What is visible of the narrow pane is exactly the wide pane's left part.
    for (int y = 0; y < narrow.height; ++y)
        for (int x = TOPIC_PANE_LEFT; x < narrow.width; ++x)
            ASSERT_EQ(narrow.At(x, y), wide.At(x, y)) << x << "," << y;
}

TEST_F(MainWindow, AmpersandsShowAndTabsLineUp)
{
    ShowAndPaint();
    TEXTMETRICA tm = PaneFontMetrics(window_);
    // Finds the ink in the strip of one text line, counted from 0 at the pane's top, y 10.
    auto lineInk = [&](const Pixels &p, int line) {
        return FindInk(p, TOPIC_PANE_LEFT, 10 + line * tm.tmHeight, p.width, 10 + (line + 1) * tm.tmHeight);
    };

    Write("1.IMAGE_DOS_HEADER.txt", "ab\r\na&b");
    Pixels amp = PaneAfterRepaint();
    // With prefix handling "a&b" would be as wide as "ab" with an underline.
    EXPECT_GT(lineInk(amp, 1).right - lineInk(amp, 0).right, tm.tmAveCharWidth / 2);

    Write("1.IMAGE_DOS_HEADER.txt", "\tX\r\nab\tX\r\n\t\tX\r\nX");
    Pixels tabs = PaneAfterRepaint();
    int plain = lineInk(tabs, 3).left;
    int one = lineInk(tabs, 0).left;
    // Default stops every eight average character widths.
    EXPECT_NEAR(one - plain, 8 * tm.tmAveCharWidth, 1);
    EXPECT_EQ(lineInk(tabs, 1).right, lineInk(tabs, 0).right);
    EXPECT_NEAR(lineInk(tabs, 2).left - plain, 16 * tm.tmAveCharWidth, 1);
}

TEST_F(MainWindow, NoteEditedOnDiskShowsAtTheNextRepaint)
{
    Write("1.IMAGE_DOS_HEADER.txt", "short");
    ShowAndPaint();
    InkBox before = FindInk(Capture(window_), TOPIC_PANE_LEFT, 0, 1000, 700);
    Write("1.IMAGE_DOS_HEADER.txt", "a much longer line than before\r\nand a second one");
    // The topic is not selected again: the repaint alone has to read the file anew.
    Pixels after = PaneAfterRepaint();
    InkBox now = FindInk(after, TOPIC_PANE_LEFT, 0, 1000, 700);
    EXPECT_GT(now.right, before.right);
    EXPECT_GT(now.bottom, before.bottom);
}

TEST_F(MainWindow, LongNoteRunsPastTheRectangleToTheWindowEdge)
{
    std::string lines;
    // Sixty lines, at 18 pixels each 1080, are well over the height of the window.
    for (int i = 0; i < 60; ++i)
        lines += "line " + std::to_string(i) + "\r\n";
    Write("1.IMAGE_DOS_HEADER.txt", lines);
    ShowAndPaint();
    Pixels p = Capture(window_);
    TEXTMETRICA tm = PaneFontMetrics(window_);
    // Not clipped at y 700's rectangle: drawn until the client area ends.
    EXPECT_GT(FindInk(p, TOPIC_PANE_LEFT, p.height - 2 * tm.tmHeight, p.width, p.height).count, 0);
}

TEST_F(MainWindow, RepaintsLeaveNoGdiObjectBehindAndTheSameDrawing)
{
    Write("1.IMAGE_DOS_HEADER.txt", "PE \xC0\xC9\xAE\xD7 IMAGE_DOS_HEADER & e_lfanew\r\n\tMZ");
    ShowAndPaint();
    // The platform's caches settle in the first paints.
    for (int i = 0; i < 10; ++i)
        Repaint();
    Pixels first = Capture(window_);
    ASSERT_GT(FindInk(first, TOPIC_PANE_LEFT, 0, first.width, first.height).count, 0);

    const int before = CountGdiObjects();
    // The count is real: fonts made here show in it.
    HFONT fonts[3];
    for (HFONT &f : fonts)
        f = CreateTopicFont();
    // Proves that the counter notices a leak before its zero difference is relied on below; the
    // next count proves that it also falls again.
    ASSERT_EQ(CountGdiObjects(), before + 3);
    for (HFONT f : fonts)
        DeleteObject(f);
    ASSERT_EQ(CountGdiObjects(), before);

    const int repaints = 300;
    for (int i = 0; i < repaints; ++i)
        Repaint();
    EXPECT_EQ(CountGdiObjects() - before, 0) << "GDI objects left by " << repaints << " repaints";
    Pixels last = Capture(window_);
    // Equal pixels show that the last of the repaints still drew with the right font and colours.
    EXPECT_TRUE(last.bits == first.bits);
}

// ViewerMain as a whole, driven from a timer inside its own loop.
class ViewerRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ModuleHandle = GetModuleHandleA(nullptr);
        ASSERT_TRUE(folder_.Entered());
    }
    void TearDown() override { DrainQuit(); }

    ScratchFolder folder_;
};

struct RunState {
    // All three start false, so a timer that does not fire fails the test.
    bool sawWindow = false;
    bool painted = false;
    bool textShown = false;
};
// A global because a timer procedure gets no pointer of the caller's.
RunState LoopRun;

// This process's main window: other processes (the notes' check, run in
// parallel) make windows of the same class.
HWND OwnMainWindow()
{
    HWND window = nullptr;
    // Passing the last window found continues the search behind it; starting from null each time
    // would return the same window for ever.
    while ((window = FindWindowExA(nullptr, window, MAIN_WINDOW_CLASS, nullptr)) != nullptr) {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process == GetCurrentProcessId())
            return window;
    }
    return nullptr;
}

// Runs inside ViewerMain, when its loop dispatches the timer message. Records what the user would
// see at that moment, then ends the loop.
void CALLBACK CloseFromLoop(HWND, UINT, UINT_PTR timer, DWORD)
{
    // Timers repeat until killed, and this one should act once.
    KillTimer(nullptr, timer);
    HWND window = OwnMainWindow();
    LoopRun.sawWindow = window && IsWindowVisible(window);
    if (window) {
        RECT update;
        // No update region left means that the first paint is already done.
        LoopRun.painted = !GetUpdateRect(window, &update, FALSE);
        Pixels p = Capture(window);
        LoopRun.textShown = FindInk(p, TOPIC_PANE_LEFT, 0, p.width, p.height).count > 0;
        // Posted, not sent, so the window closes from the loop after this procedure has returned.
        PostMessageA(window, WM_CLOSE, 0, 0);
    } else {
        // With no window to close, the loop would go on waiting. The code 99 ends it and fails the
        // test's check for 0.
        PostQuitMessage(99);
    }
}

TEST_F(ViewerRun, ViewerMainShowsTopicOneAtOnceAndEndsWithZeroOnClose)
{
    ScratchFolder::Write("1.IMAGE_DOS_HEADER.txt", "IMAGE_DOS_HEADER");
    LoopRun = RunState();
    // Set before ViewerMain, which does not return until its loop ends. Without a window, the
    // timer belongs to this thread and its messages go to the thread's queue.
    SetTimer(nullptr, 0, 300, CloseFromLoop);
    EXPECT_EQ(ViewerMain(), 0);
    EXPECT_TRUE(LoopRun.sawWindow);
    EXPECT_TRUE(LoopRun.painted);
    EXPECT_TRUE(LoopRun.textShown);
    EXPECT_EQ(OwnMainWindow(), nullptr);
}

// Answering HCBT_CREATEWND with a non-zero value makes the system destroy the new window, and the
// creation call returns null. Windows of other classes pass through untouched.
LRESULT CALLBACK RefuseMainWindow(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == HCBT_CREATEWND) {
        char name[32] = {};
        GetClassNameA((HWND)wParam, name, sizeof name);
        if (std::strcmp(name, MAIN_WINDOW_CLASS) == 0)
            return 1;
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

void CALLBACK GiveUp(HWND, UINT, UINT_PTR timer, DWORD)
{
    KillTimer(nullptr, timer);
    PostQuitMessage(99);
}

TEST_F(ViewerRun, ViewerMainFailsAtOnceWhenTheWindowCannotBeCreated)
{
    HHOOK hook = SetWindowsHookExA(WH_CBT, RefuseMainWindow, nullptr, GetCurrentThreadId());
    ASSERT_NE(hook, nullptr);
    // Without the check the loop would wait; the timer ends it with 99.
    UINT_PTR timer = SetTimer(nullptr, 0, 3000, GiveUp);
    // The result is kept so that the hook and timer are gone before anything is checked. Any code
    // but 0 and 99 passes: 0 would report success, and 99 would mean the loop was entered.
    int code = ViewerMain();
    UnhookWindowsHookEx(hook);
    KillTimer(nullptr, timer);
    EXPECT_NE(code, 0);
    EXPECT_NE(code, 99);
}

} // namespace
