"""The authors' preview as an author uses it, on a scratch copy of the notes:
saves of originals (by rename and in place), what the command prints, the
Big5 files the viewer reads, the screenshots of the real window, files that
are no note (names with blanks, '*'), a second preview of the same folder,
and the end of the preview, by Ctrl+C (SIGINT), by SIGTERM and by closing
the viewer, with none of its processes left.

    e2e_preview.py PREVIEW_SH BUILD_DIR NOTES_TEXT_DIR WORK_DIR TESTS_DIR

WORK_DIR keeps the preview's Wine prefix from one run to the next. Every
wait of the test ends before DEADLINE, under the entry's CTest timeout, so
that a preview that hangs fails here with its output.
"""
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import threading
import time

PREVIEW_SH, BUILD, ORIGINALS, WORK, TESTS = (os.path.abspath(a) for a in sys.argv[1:6])
sys.path.insert(0, TESTS)
from e2e_common import (PATIENCE, check, exit_code, exit_code_within, pane_text_lines, png_rgb,  # noqa: E402
                        processes_with, stop_gently, wait_for, wait_until_none)

SCRATCH = os.path.join(WORK, "originals")
BIG5 = os.path.join(WORK, "notes")
# What the preview and everything it starts carry in their environment.
MARK = "PREVIEW_DIR=" + WORK
DEADLINE = time.time() + 220


def remaining(seconds):
    return max(0.1, min(seconds, DEADLINE - time.time()))


def text_lines(png):
    """Lines of blue text in the pane of a screenshot."""
    return pane_text_lines(*png_rgb(png))


def save_by_rename(name, text):
    """As most editors save: a new file, renamed over the original."""
    path = os.path.join(SCRATCH, name)
    with open(path + ".new", "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(path + ".new", path)


def save_in_place(name, text):
    with open(os.path.join(SCRATCH, name), "w", encoding="utf-8") as f:
        f.write(text)


def big5_of(name):
    with open(os.path.join(BIG5, name), "rb") as f:
        return f.read()


def processes_of_preview():
    """Processes that carry the preview's environment: all that it started,
    the virtual display, Wine's server and the viewer included."""
    return processes_with(MARK)


def stop_all_of_preview():
    """Whatever of a preview is left, stopped as a terminal would."""
    stop_gently([int(p.split()[0]) for p in processes_of_preview()])


class Preview:
    def __init__(self, args, display):
        env = dict(os.environ, BUILD=BUILD, PREVIEW_NOTES=SCRATCH, PREVIEW_DIR=WORK, PREVIEW_NO_BUILD="1")
        env.pop("DISPLAY", None)
        if display:
            env["DISPLAY"] = display
        # Ctrl+C as in a terminal: whoever started this test may have had SIGINT ignored.
        self.process = subprocess.Popen(["bash", PREVIEW_SH] + args, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                        preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            print("  | " + line.rstrip(), flush=True)
            self.lines.put(line.rstrip("\n"))
        self.lines.put(None)

    def until(self, pattern, seconds=PATIENCE, seen=None):
        """Lines up to the first that matches; the match, or None. The lines
        before it are added to SEEN."""
        end = time.time() + remaining(seconds)
        while time.time() < end:
            try:
                line = self.lines.get(timeout=max(0.1, end - time.time()))
            except queue.Empty:
                break
            if line is None:
                break
            match = re.search(pattern, line)
            if match:
                return match
            if seen is not None:
                seen.append(line)
        return None

    def end(self, seconds=PATIENCE):
        return exit_code_within(self.process, remaining(seconds))

    def stop(self):
        """The preview and all it started, however far it got."""
        if self.process.poll() is None:
            stop_gently([self.process.pid])
        self.process.wait()
        stop_all_of_preview()


def shot_after_save(preview, name):
    match = preview.until(r"^screenshot: (.*%s\.png)$" % re.escape(name[:-4]))
    return match.group(1) if match else None


def started(args, display, seconds, what):
    """A preview that watches its originals, or None (it is stopped then)."""
    preview = Preview(args, display)
    if check(preview.until(r"^Watching ", seconds) is not None, what):
        return preview
    preview.stop()
    return None


def with_ctrl_c():
    preview = started(["5-3"], None, 40, "the preview starts without a display and watches the originals")
    if not preview:
        return
    try:
        note = "5-3.IMPORT_Turtal.txt"
        before = big5_of(note)

        save_by_rename(note, "預覽一\n\n預覽二\n\n預覽三\n")
        shot = shot_after_save(preview, note)
        check(shot is not None and text_lines(shot) == 3, "a save by rename shows the new three lines")
        check(big5_of(note) == "預覽一\r\n\r\n預覽二\r\n\r\n預覽三\r\n".encode("cp950"),
              "its Big5 file is the new text with CRLF line ends")
        check(preview.until(r"^5-3\.IMPORT_Turtal\.txt +\d+ bytes, Big5, CRLF, fits") is not None,
              "the fit check's line for the note follows")

        save_in_place(note, "改好了\n\n第二行\n")
        shot = shot_after_save(preview, note)
        check(shot is not None and text_lines(shot) == 2, "a save in place shows the new two lines")
        good = big5_of(note)
        check(good != before, "the Big5 file follows the original")

        # Files that are no note, named after one with a blank or as a
        # wildcard: no note is remade or shown for them. The next line about
        # a note is the next real save's.
        for odd in ("x 2.IMAGE_NT_HEADERS.txt", "*", "2.IMAGE_NT_HEADERS.txt x"):
            save_in_place(odd, "不是筆記\n")
        save_in_place(note, "又改了\n")
        seen = []
        shot = preview.until(r"^screenshot: (.*5-3\.IMPORT_Turtal\.png)$", seen=seen)
        others = [line for line in seen if re.match(r"^(screenshot: |\S+\.txt +\d+ bytes)", line)
                  and not line.startswith(note)]
        check(shot is not None and text_lines(shot.group(1)) == 1 and not others,
              "files named 'x 2.IMAGE_NT_HEADERS.txt' and '*' are no saves of a note (seen: %s)" % others)
        for odd in ("x 2.IMAGE_NT_HEADERS.txt", "*", "2.IMAGE_NT_HEADERS.txt x"):
            os.remove(os.path.join(SCRATCH, odd))
        save_in_place(note, "改好了\n\n第二行\n")
        check(shot_after_save(preview, note) is not None, "the note is back to two lines")
        check(big5_of(note) == good, "its Big5 file too")

        # A second preview of the same folder, as for another note: it stops
        # at once and names the first, whose viewer stays as it is.
        second = Preview(["6"], None)
        try:
            said = second.until(r"Another run is using the preview folder")
            code = second.end()
            check(code == 3 and said is not None and WORK in said.string and
                  ("pid %d)" % preview.process.pid) in said.string,
                  "a second preview of the folder stops at once with exit code 3, naming the first (%s: %s)" %
                  (code, said and said.string))
        finally:
            if second.process.poll() is None:
                stop_gently([second.process.pid])
        save_in_place(note, "三行\n\n之\n\n一\n")
        shot = shot_after_save(preview, note)
        check(shot is not None and text_lines(shot) == 3, "the first preview still follows its saves")
        save_in_place(note, "改好了\n\n第二行\n")
        check(shot_after_save(preview, note) is not None, "and is back to two lines")

        # Four lines if it showed: the pane must keep the two.
        save_in_place(note, "一\n\n二 €\n\n三\n\n四\n")
        message = preview.until(r"has no Big5 form")
        check(message is not None and message.string.endswith(
            "/5-3.IMPORT_Turtal.txt:3:3: '€' (U+20AC) has no Big5 form"),
            "a character without a Big5 form is named with its line and column")
        shot = shot_after_save(preview, note)
        check(shot is not None and text_lines(shot) == 2, "the pane still shows the last good two lines")
        check(big5_of(note) == good, "the note's Big5 file is left as it was")

        # Cut at the bottom and at the right edge; the first cut line named.
        cases = [
            ("6.IMAGE_EXPORT_DIRECTORY.txt", "".join("行 %d\n" % i for i in range(1, 61)),
             r"CUT: line (\d+) runs past the bottom of the pane: 行 (\d+)$"),
            ("4.IMAGE_SECTION_HEADER.txt", "短行\n" + "X" * 150 + "\n",
             r"CUT: line (2) runs past the right edge of the pane: (X{150})$"),
        ]
        for name, text, cut in cases:
            save_by_rename(name, text)
            check(shot_after_save(preview, name) is not None, "a save of %s shows its topic" % name)
            line = preview.until(r"^%s +\d+ bytes, Big5, CRLF, " % re.escape(name))
            match = line and re.search(cut, line.string)
            check(bool(match), "the fit line of %s names its first cut line and why" % name)
            if name.startswith("6.") and match:
                check(25 <= int(match.group(1)) <= 45 and match.group(1) == match.group(2),
                      "the line named is the one whose text is quoted (line %s)" % match.group(1))

        preview.process.send_signal(signal.SIGINT)
        ends_cleanly(preview, "Ctrl+C (SIGINT)", 0)
    finally:
        preview.stop()


def with_sigterm():
    preview = started(["2"], None, 30, "the preview starts again")
    if not preview:
        return
    try:
        preview.process.send_signal(signal.SIGTERM)
        ends_cleanly(preview, "SIGTERM", 143)
    finally:
        preview.stop()


def by_closing_the_viewer(display):
    preview = started([], display, 30, "the preview starts on the display it is given")
    if not preview:
        return
    try:
        def windows():
            return subprocess.run(["xdotool", "search", "--name", "^PE 檔案$"], capture_output=True,
                                  text=True, env=dict(os.environ, DISPLAY=display)).stdout.split()
        # X may show the new window a moment after the preview says it watches.
        wait_for(lambda: len(windows()) == 1, remaining(PATIENCE))
        window = windows()
        check(len(window) == 1, "its viewer is on that display (windows titled PE 檔案: %s)" % window)
        if len(window) != 1:
            return
        subprocess.run(["xdotool", "windowfocus", "--sync", window[0], "key", "alt+F4"],
                       env=dict(os.environ, DISPLAY=display))
        check(preview.until(r"^The viewer was closed") is not None, "closing the viewer is noticed")
        ends_cleanly(preview, "closing the viewer", 0)
    finally:
        preview.stop()


def ends_cleanly(preview, how, want):
    code = preview.end()
    check(code == want, "%s ends the preview with exit code %d (got %s)" % (how, want, code))
    if code is None:
        preview.stop()
    left = wait_until_none(MARK, remaining(PATIENCE))
    check(not left, "after %s none of its processes is left: %s" % (how, left))
    stop_all_of_preview()


def main():
    # An earlier run of this test killed midway may have left its preview:
    # its processes carry this folder's mark, and go first.
    left = processes_of_preview()
    if left:
        print("stopping what an earlier run of this test left: %s" % left)
        stop_all_of_preview()
    check(not processes_of_preview(), "no earlier preview of this folder runs")
    os.makedirs(WORK, exist_ok=True)
    for folder in (SCRATCH, BIG5, os.path.join(WORK, "screenshots")):
        shutil.rmtree(folder, ignore_errors=True)
    # The bytes without their modes: read-only originals make a scratch copy
    # that the test may still save into.
    shutil.copytree(ORIGINALS, SCRATCH, copy_function=shutil.copyfile)
    os.chmod(SCRATCH, 0o755)
    with_ctrl_c()
    with_sigterm()
    if os.environ.get("DISPLAY"):
        by_closing_the_viewer(os.environ["DISPLAY"])
    else:
        check(False, "a display to show the viewer on (DISPLAY)")
    return exit_code()


if __name__ == "__main__":
    sys.exit(main())
