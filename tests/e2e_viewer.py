"""The real viewer executable as its own process on the virtual display:
real clicks and key presses through the X server, the screen read back.

Each topic's note holds as many text lines as its place among the topics
(1 for the first, 12 for the last), so the pane tells which note it shows.
A click on a row that is no topic leaves the text on screen until the next
repaint, which it does not ask for, and leaves no topic current. Shown
without waiting on a clock: once the click is handled, the shown note is
rewritten on disk with another count of lines; Wine's relay trace of the
viewer's own calls shows that it asked for no repaint (InvalidateRect and
its kin) since the click, and while it handled no paint the screen still
shows the old count (a paint that the X server asked for meanwhile, a late
expose, must show nothing instead); then a repaint forced from outside
(window_helper.exe) is handled and shows nothing, as no topic is current.
Every check that reads the screen waits for its condition.
"""
import os
import shutil
import subprocess
import sys
import tempfile

from e2e_common import (LIST_COLUMNS, PATIENCE, PaintTrace, check, exit_code, exit_code_within, is_highlight, note_files,
                        pane_text_lines, run_tool, stop_process, wait_for)


def xdotool(*args):
    return subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True, text=True).stdout


class Screen:
    """The client area of the viewer as it is on the X screen now."""

    def __init__(self, x, y, width, height):
        raw = subprocess.run(["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (width, height, x, y), "-depth", "8",
                              "rgb:-"], check=True, capture_output=True).stdout
        self.width, self.height, self.raw = width, height, raw

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return self.raw[i], self.raw[i + 1], self.raw[i + 2]

    def text_lines(self):
        """Lines of blue text in the pane."""
        return pane_text_lines(self.raw, self.width, self.height)

    def highlight(self):
        """Top and height of the selected row's bar in the list."""
        rows = []
        for y in range(self.height):
            coloured = sum(1 for x in range(*LIST_COLUMNS, 4) if is_highlight(*self.pixel(x, y)))
            if coloured > (LIST_COLUMNS[1] - LIST_COLUMNS[0]) // 8:
                rows.append(y)
        if not rows:
            return None
        return rows[0], rows[-1] - rows[0] + 1


def write_note(folder, name, place, count):
    lines = ["IMAGE %02d MMMMMMMM" % place] * count
    with open(os.path.join(folder, name), "wb") as f:
        f.write(b"\r\n\r\n".join(line.encode() for line in lines))


def helper(*args):
    """window_helper.exe's output, or None when it failed."""
    done = run_tool(HELPER, *args)
    return done.stdout if done.returncode == 0 else None


def main(exe):
    folder = tempfile.mkdtemp(prefix="viewer_e2e_")
    for place, name in enumerate(TOPIC_FILES, 1):
        write_note(folder, name, place, place)

    trace_folder = tempfile.mkdtemp(prefix="viewer_e2e_trace_")
    trace = PaintTrace(exe, trace_folder)
    viewer = subprocess.Popen(["wine", exe, "--ignored", "/x", "2-2.IMAGE_OPTIONAL_HEADER32.txt"],
                              cwd=folder, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=trace.log, env=trace.env)
    try:
        run(viewer, folder, trace)
    finally:
        stop_process(viewer)
        trace.close()
        shutil.rmtree(folder, ignore_errors=True)
        shutil.rmtree(trace_folder, ignore_errors=True)
    return exit_code()


def run(viewer, folder, trace):
    # The title reaches X as "PE 檔案": the Big5 bytes were read in code page 950.
    window = wait_for(lambda: xdotool("search", "--name", "^PE 檔案$").split())
    check(bool(window), "the window titled PE 檔案 appears")
    if not window:
        return
    window = window[0]
    client = helper("client")
    check(client is not None, "the viewer's client area is known")
    if client is None:
        return
    cx, cy, width, height = (int(v) for v in client.split())
    screen = lambda: Screen(cx, cy, width, height)

    def repaint():
        """A repaint forced from outside, handled to its end by the viewer."""
        before = trace.counts()[2]
        return helper("repaint") is not None and wait_for(lambda: trace.counts()[2] > before)

    def stays(place, name, what, before):
        """Note PLACE stays on screen until a forced repaint, which shows none.
        BEFORE: the trace's counts before the click."""
        write_note(folder, name, place, place + 1)
        # Everything the click sent is handled first.
        helper("pending")
        asked, begun, _ = trace.counts()
        check(asked == before[0], what + ": no repaint is asked for (%d asked)" % (asked - before[0]))
        if begun == before[1]:
            lines = screen().text_lines()
            check(lines == place, what + ": the text stays (%d lines shown, %d before)" % (lines, place))
        else:
            check(wait_for(lambda: screen().text_lines() == 0),
                  what + ": a paint the X server asked for shows no note (%d lines shown)" % screen().text_lines())
        check(repaint(), what + ": the viewer repaints when asked")
        check(wait_for(lambda: screen().text_lines() == 0),
              what + ": a forced repaint shows no note (%d lines shown)" % screen().text_lines())
        write_note(folder, name, place, place)

    shown = wait_for(lambda: screen().text_lines() == 1)
    check(shown, "topic 1 shows at once, whatever the arguments")
    bar = screen().highlight()
    check(bar is not None, "a row is highlighted at start")
    if not bar:
        return
    row3_top, bar_height = bar
    # What the display still owes the new window (a late expose on a busy
    # machine) is painted first, so that "no repaint is asked for" below
    # speaks of the click alone.
    repaint()
    helper("pending")
    before = trace.counts()
    # The bar's drawn height need not be the row pitch: step one row down
    # (a blank row, which opens nothing) and measure how far the bar moves.
    xdotool("mousemove", cx + 60, cy + row3_top + bar_height + bar_height // 2, "click", "1")
    moved = wait_for(lambda: (screen().highlight() or (row3_top, 0))[0] != row3_top)
    check(moved, "a click on the blank row 4 moves the selection")
    row_height = screen().highlight()[0] - row3_top
    print("row 3 at y %d, rows %d pixels apart" % (row3_top, row_height))
    stays(1, TOPIC_FILES[0], "the blank row 4", before)

    def row_y(row):
        return cy + row3_top + (row - 3) * row_height + row_height // 2

    def click(row):
        xdotool("mousemove", cx + 60, row_y(row), "click", "1")

    def shows(place):
        return wait_for(lambda: screen().text_lines() == place)

    def selected(row):
        b = screen().highlight()
        return b is not None and abs(b[0] - (row3_top + (row - 3) * row_height)) <= 1

    click(26)
    check(shows(12), "a click on row 26 shows 6.IMAGE_EXPORT_DIRECTORY.txt")
    check(selected(26), "row 26 is selected")

    before = trace.counts()
    click(1)
    check(wait_for(lambda: selected(1)), "a click on the title row 1 selects it")
    stays(12, TOPIC_FILES[11], "the title row 1", before)

    click(21)
    check(shows(10), "a click on row 21 shows 5-3.IMPORT_Turtal.txt")
    xdotool("windowfocus", "--sync", window)
    xdotool("key", "Down")
    check(shows(11), "Down from row 21 shows 5-4.IMPORT_Memory.txt")
    check(selected(22), "row 22 is selected after Down")

    xdotool("key", "alt+F4")
    code = exit_code_within(viewer, PATIENCE)
    check(code == 0, "Alt+F4 ends the process with exit code 0 (got %s)" % code)


if __name__ == "__main__":
    HELPER = os.path.abspath(sys.argv[2])
    TOPIC_FILES = note_files(os.path.abspath(sys.argv[3]))
    sys.exit(main(os.path.abspath(sys.argv[1])))
