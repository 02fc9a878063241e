"""The authors' preview as an author uses it, on a scratch copy of the notes:
saves of originals (by rename and in place), what the command prints, the
Big5 files the viewer reads, the screenshots of the real window, and the
end of the preview, by Ctrl+C (SIGINT) and by closing the viewer, with none
of its processes left.

    e2e_preview.py PREVIEW_SH BUILD_DIR NOTES_TEXT_DIR WORK_DIR

WORK_DIR keeps the preview's Wine prefix from one run to the next.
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

PREVIEW_SH, BUILD, ORIGINALS, WORK = (os.path.abspath(a) for a in sys.argv[1:5])
SCRATCH = os.path.join(WORK, "originals")
BIG5 = os.path.join(WORK, "notes")
PANE_LEFT = 250

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def text_lines(png):
    """Lines of blue text in the pane of a screenshot."""
    size = subprocess.run(["identify", "-format", "%w %h", png], check=True, capture_output=True, text=True)
    width, height = (int(v) for v in size.stdout.split())
    raw = subprocess.run(["convert", png, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    lines, inked_above = 0, False
    for y in range(height):
        row = raw[3 * (y * width + PANE_LEFT):3 * (y + 1) * width]
        inked = any(row[i + 2] > row[i] + 60 for i in range(0, len(row), 3))
        lines += inked and not inked_above
        inked_above = inked
    return lines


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
    mark = ("PREVIEW_DIR=" + WORK).encode()
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if mark in f.read().split(b"\0"):
                    with open("/proc/%s/cmdline" % pid, "rb") as c:
                        found.append(pid + " " + c.read().replace(b"\0", b" ").decode(errors="replace"))
        except OSError:
            pass
    return found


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

    def until(self, pattern, seconds=20):
        """Lines up to the first that matches; the match, or None."""
        end = time.time() + seconds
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
        return None

    def end(self, seconds=30):
        try:
            return self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def shot_after_save(preview, name):
    match = preview.until(r"^screenshot: (.*%s\.png)$" % re.escape(name[:-4]))
    return match.group(1) if match else None


def with_ctrl_c():
    preview = Preview(["5-3"], None)
    try:
        ready = preview.until(r"^Watching ", 120)
        check(ready is not None, "the preview starts without a display and watches the originals")
        if not ready:
            return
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
        ends_cleanly(preview, "Ctrl+C (SIGINT)")
    finally:
        preview.kill()


def by_closing_the_viewer(display):
    preview = Preview([], display)
    try:
        ready = preview.until(r"^Watching ", 60)
        check(ready is not None, "the preview starts on the display it is given")
        if not ready:
            return
        window = subprocess.run(["xdotool", "search", "--name", "^PE 檔案$"], capture_output=True,
                                text=True, env=dict(os.environ, DISPLAY=display)).stdout.split()
        check(len(window) == 1, "its viewer is on that display")
        if len(window) != 1:
            return
        subprocess.run(["xdotool", "windowfocus", "--sync", window[0], "key", "alt+F4"],
                       env=dict(os.environ, DISPLAY=display))
        check(preview.until(r"^The viewer was closed") is not None, "closing the viewer is noticed")
        ends_cleanly(preview, "closing the viewer")
    finally:
        preview.kill()


def ends_cleanly(preview, how):
    code = preview.end()
    check(code == 0, "%s ends the preview with exit code 0 (got %s)" % (how, code))
    preview.kill()
    end = time.time() + 10
    while processes_of_preview() and time.time() < end:
        time.sleep(0.2)
    left = processes_of_preview()
    check(not left, "after %s none of its processes is left: %s" % (how, left))


def main():
    os.makedirs(WORK, exist_ok=True)
    for folder in (SCRATCH, BIG5, os.path.join(WORK, "screenshots")):
        shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(ORIGINALS, SCRATCH)
    if processes_of_preview():
        print("an earlier preview of this folder still runs: %s" % processes_of_preview())
        return 1
    with_ctrl_c()
    if os.environ.get("DISPLAY"):
        by_closing_the_viewer(os.environ["DISPLAY"])
    else:
        check(False, "a display to show the viewer on (DISPLAY)")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
