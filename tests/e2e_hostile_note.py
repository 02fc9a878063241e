"""The real viewer executable with a note that is no disk file: a FIFO whose
writer (this script) holds it open and never writes. A read of it would
never end, and the window would neither repaint nor close; the viewer must
show its empty pane, repaint when asked, and close on WM_CLOSE (as on
Alt+F4) with exit code 0.

    e2e_hostile_note.py VIEWER_EXE WINDOW_HELPER_EXE
"""
import os
import subprocess
import sys
import tempfile
import time

from e2e_common import check, exit_code

VIEWER, HELPER = sys.argv[1], sys.argv[2]


def helper(command):
    return subprocess.run(["wine", HELPER, command], capture_output=True, text=True)


def first_note():
    """The note the viewer opens first: the catalogue's first."""
    listed = helper("notes")
    return listed.stdout.split()[1]


def wait_for_window(viewer):
    # The window comes once Wine has started the process; no clock decides
    # the outcome, the bound only ends a run that went wrong.
    for _ in range(200):
        if viewer.poll() is not None or helper("client").returncode == 0:
            return viewer.poll() is None
        time.sleep(0.05)
    return False


def main():
    with tempfile.TemporaryDirectory() as folder:
        fifo = os.path.join(folder, first_note())
        os.mkfifo(fifo)
        # Read and write: the open waits for no reader, and a read of the
        # other end finds a writer that never writes.
        writer = os.open(fifo, os.O_RDWR)
        viewer = subprocess.Popen(["wine", VIEWER], cwd=folder, stdin=subprocess.DEVNULL)
        try:
            check(wait_for_window(viewer), "the viewer's window is there")
            check(helper("repaint").returncode == 0, "the window repaints with the FIFO as its note")
            check(helper("pending").stdout.strip() == "0", "no repaint is left pending")
            check(helper("close").returncode == 0, "WM_CLOSE closes the window")
            try:
                code = viewer.wait(10)
            except subprocess.TimeoutExpired:
                code = None
            check(code == 0, "the viewer ends with exit code 0 (%s)" % code)
        finally:
            if viewer.poll() is None:
                viewer.kill()
                viewer.wait()
            os.close(writer)
    return exit_code()


if __name__ == "__main__":
    sys.exit(main())
