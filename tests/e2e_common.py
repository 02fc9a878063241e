"""What the end-to-end tests share: the verdicts, the rule for the pane's
blue ink on a screenshot, and the processes of a run found by their
environment and stopped as a terminal stops them."""
import os
import re
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "harness"))
from wine_paths import wine_path  # noqa: E402,F401  (for the tests that import this module)



def _ink_margin():
    """The pane's text is drawn in blue on white or grey: a pixel is ink when
    its blue exceeds its red by more than this. The viewer's C++ tests have
    the rule's home (screen.h); read from there, both sides count the same."""
    header = os.path.join(os.path.dirname(os.path.abspath(__file__)), "screen.h")
    with open(header) as f:
        found = re.search(r"const int kInkBlueOverRed = (\d+);", f.read())
    if not found:
        sys.exit("e2e_common: no kInkBlueOverRed in " + header)
    return int(found.group(1))


INK_MARGIN = _ink_margin()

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
    end = time.time() + seconds
    while processes_with(entry) and time.time() < end:
        time.sleep(0.2)
    return processes_with(entry)
