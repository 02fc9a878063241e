"""What the end-to-end tests share: the verdicts, the rule for the pane's
blue ink on a screenshot, and the processes of a run found by their
environment and stopped as a terminal stops them."""
import os
import re
import signal
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def _constant(header, pattern):
    """A number from a C++ header, the home of the value both sides use."""
    with open(header) as f:
        found = re.search(pattern, f.read())
    if not found:
        sys.exit("e2e_common: no %s in %s" % (pattern, header))
    return int(found.group(1))


# The pane's text is drawn in blue on white or grey: a pixel is ink when its
# blue exceeds its red by more than this (the viewer's C++ tests' rule).
INK_MARGIN = _constant(os.path.join(HERE, "screen.h"), r"const int kInkBlueOverRed = (\d+);")
# Where the pane's text starts, in the client area, and the list's columns
# inside its border.
LAYOUT_H = os.path.join(HERE, "..", "viewer", "layout.h")
PANE_LEFT = _constant(LAYOUT_H, r"TOPIC_PANE_LEFT = (\d+),")
_LIST_X = _constant(LAYOUT_H, r"TOPIC_LIST_X = (\d+),")
LIST_COLUMNS = (_LIST_X + 2, _LIST_X + _constant(LAYOUT_H, r"TOPIC_LIST_WIDTH = (\d+),") - 2)

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)
    return condition


def exit_code():
    return 1 if failures else 0


def is_ink(r, _g, b):
    return b > r + INK_MARGIN


# The list's selection bar is the system's highlight colour, far bluer than
# any row's text.
HIGHLIGHT_MARGIN = 80


def is_highlight(r, _g, b):
    return b > r + HIGHLIGHT_MARGIN


def ink_rows(raw, width, height, left):
    """Rows of an RGB image (bytes, 3 a pixel) holding ink right of x LEFT."""
    rows = []
    for y in range(height):
        row = raw[3 * (y * width + left):3 * (y + 1) * width]
        if any(is_ink(row[i], row[i + 1], row[i + 2]) for i in range(0, len(row), 3)):
            rows.append(y)
    return rows


def count_lines(rows):
    """Runs of neighbouring rows: the lines of text."""
    return sum(1 for i, y in enumerate(rows) if i == 0 or rows[i - 1] != y - 1)


def pane_text_lines(raw, width, height):
    """Lines of blue text in the pane of an RGB image of the client area."""
    return count_lines(ink_rows(raw, width, height, PANE_LEFT))


def run_tool(exe, *args):
    """A Windows console tool of the tests, under Wine, its output caught."""
    return subprocess.run(["wine", exe] + [str(a) for a in args], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True)


def note_files(select_topic):
    """The viewer's note files in the list's order, from the catalogue
    itself (select_topic --list)."""
    done = run_tool(select_topic, "--list")
    done.check_returncode()
    return done.stdout.split()


def exit_code_within(process, seconds):
    """The process's exit code, or None when it has not ended by then."""
    try:
        return process.wait(seconds)
    except subprocess.TimeoutExpired:
        return None


def stop_process(process):
    """Kills the process if it still runs, and reaps it."""
    if process.poll() is None:
        process.kill()
    process.wait()


# The bound of every wait for a condition on the screen or of a process: it
# only ends a run that went wrong (the entry's timeout is the hang guard),
# so it is far above the time a loaded machine takes.
PATIENCE = 60


def wait_for(condition, seconds=PATIENCE, step=0.2):
    """CONDITION's first true value within SECONDS, or its last value."""
    start = time.time()
    end = start + seconds
    while time.time() < end:
        value = condition()
        if value:
            return value
        time.sleep(step)
    value = condition()
    if not value:
        # A wait that ran out says so, and for how long it waited.
        print("     (a wait ran out after %.1f s)" % (time.time() - start), flush=True)
    return value


def png_rgb(png):
    size = subprocess.run(["identify", "-format", "%w %h", png], check=True, capture_output=True, text=True)
    width, height = (int(v) for v in size.stdout.split())
    raw = subprocess.run(["convert", png, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
    return raw, width, height


def processes_with(entry):
    """'pid command' of every process of this user whose environment holds
    ENTRY ('NAME=value') exactly; this process left out."""
    mark = entry.encode()
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        if int(pid) == os.getpid():
            continue
        try:
            with open("/proc/%s/environ" % pid, "rb") as f:
                if mark not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/cmdline" % pid, "rb") as c:
                found.append(pid + " " + c.read().replace(b"\0", b" ").decode(errors="replace").strip())
        except OSError:
            pass
    return found


def alive(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def stop_gently(pids, grace=1.5):
    """SIGINT, then SIGTERM and SIGKILL to what is left after GRACE seconds each."""
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGKILL):
        for pid in pids:
            try:
                os.kill(pid, sig)
            except OSError:
                pass
        end = time.time() + grace
        while any(alive(p) for p in pids) and time.time() < end:
            time.sleep(0.05)
        if not any(alive(p) for p in pids):
            return


def wait_until_none(entry, seconds):
    """Waits up to SECONDS for no process to carry ENTRY; what is left."""
    wait_for(lambda: not processes_with(entry), seconds)
    return processes_with(entry)


class PaintTrace:
    """What the viewer itself asks of the window manager, from Wine's relay
    trace of its own calls: the invalidations it asks for and the paints it
    handles (its WM_PAINT, each of which calls BeginPaint). A paint the X
    server asks for (a late expose) counts as handled, never as asked."""

    ASKS = ("InvalidateRect", "InvalidateRgn", "RedrawWindow")
    CALLS = ASKS + ("BeginPaint",)

    def __init__(self, exe, folder):
        module = os.path.splitext(os.path.basename(exe))[0]
        # Only these calls, and only from the viewer's own module.
        for name, value in (("RelayInclude", ";".join("user32." + c for c in self.CALLS)),
                            ("RelayFromInclude", module)):
            subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\Debug", "/v", name, "/d", value, "/f"],
                           stdin=subprocess.DEVNULL, capture_output=True, check=True)
        self.path = os.path.join(folder, "relay.log")
        self.log = open(self.path, "wb")
        self.env = dict(os.environ, WINEDEBUG="-all,+relay")

    def _lines(self):
        with open(self.path, "rb") as f:
            return f.read().decode("latin-1").splitlines()

    def counts(self):
        """(invalidations asked, paints begun, paints ended) so far: a paint
        ends when the window procedure that called BeginPaint returns."""
        asked = begun = ended = 0
        last_paint, viewer_procs = None, set()
        for line in self._lines():
            text = line.split(":", 1)[-1]
            if text.startswith("Call user32."):
                call = text[len("Call user32."):].split("(", 1)[0]
                asked += call in self.ASKS
                if call == "BeginPaint":
                    begun += 1
                    if last_paint:
                        viewer_procs.add(last_paint)
            elif "msg=WM_PAINT," in text:
                proc = text.split("(", 1)[0].split()[-1]
                if text.startswith("Call window proc"):
                    last_paint = proc
                elif text.startswith("Ret  window proc") and proc in viewer_procs:
                    ended += 1
        return asked, begun, ended

    def close(self):
        self.log.close()
