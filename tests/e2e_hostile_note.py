"""The real viewer executable with a note that is no disk file: a FIFO whose
writer (this script) holds it open and never writes. A read of it would
never end, and the window would neither repaint nor close; the viewer must
show its empty pane, repaint when asked (a paint it handles to its end, in
Wine's relay trace of its own calls), and close on WM_CLOSE (as on Alt+F4)
with exit code 0.

    e2e_hostile_note.py VIEWER_EXE WINDOW_HELPER_EXE SELECT_TOPIC_EXE
"""
import os
import subprocess
import sys
import tempfile

from e2e_common import (PATIENCE, PaintTrace, check, exit_code, exit_code_within, note_files, run_tool,
                        stop_process, wait_for)

VIEWER, HELPER, SELECT_TOPIC = sys.argv[1], sys.argv[2], sys.argv[3]


def helper(command):
    return run_tool(HELPER, command)


def window_is_up(viewer):
    # The window comes once Wine has started the process; no clock decides
    # the outcome, the bound only ends a run that went wrong.
    if not wait_for(lambda: viewer.poll() is not None or helper("client").returncode == 0, PATIENCE, 0.05):
        return False
    return viewer.poll() is None


def main():
    with tempfile.TemporaryDirectory() as folder:
        # The note the viewer opens first: the catalogue's first.
        fifo = os.path.join(folder, note_files(SELECT_TOPIC)[0])
        os.mkfifo(fifo)
        # Read and write: the open waits for no reader, and a read of the
        # other end finds a writer that never writes.
        writer = os.open(fifo, os.O_RDWR)
        trace = PaintTrace(VIEWER, folder)
        viewer = subprocess.Popen(["wine", VIEWER], cwd=folder, stdin=subprocess.DEVNULL, stderr=trace.log,
                                  env=trace.env)
        try:
            check(window_is_up(viewer), "the viewer's window is there")
            before = trace.counts()[2]
            check(helper("repaint").returncode == 0, "the window repaints with the FIFO as its note")
            check(wait_for(lambda: trace.counts()[2] > before), "the viewer's paint ends")
            check(helper("close").returncode == 0, "WM_CLOSE closes the window")
            code = exit_code_within(viewer, PATIENCE)
            check(code == 0, "the viewer ends with exit code 0 (%s)" % code)
        finally:
            stop_process(viewer)
            trace.close()
            os.close(writer)
    return exit_code()


if __name__ == "__main__":
    sys.exit(main())
