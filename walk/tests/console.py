"""A program run in a console on a terminal, as a learner runs pe_walk.exe:
Wine gives a program on a pseudo-terminal a console, whose text goes out
through WriteConsoleW and whose typed lines come in through ReadConsoleW."""
import os
import pty
import select
import signal
import termios
import time


def run_in_console(argv, answers=(), prompt="", seconds=60, enter=b"\r"):
    """Runs ARGV on a pseudo-terminal, typing the next of ANSWERS whenever
    the text holds one more PROMPT, each ended by ENTER (CR, which Wine's
    console reads; a native program's terminal line ends at LF); its exit
    code and its text. A program still running after SECONDS (waiting for
    input) is killed."""
    pid, fd = pty.fork()
    if pid == 0:
        # Enter sends CR, which Wine's console ends a line with; the terminal
        # must not turn it into LF before Wine reads it, nor Ctrl+Z into a
        # signal.
        attrs = termios.tcgetattr(0)
        attrs[0] &= ~termios.ICRNL
        attrs[3] &= ~termios.ISIG
        termios.tcsetattr(0, termios.TCSANOW, attrs)
        os.execvp(argv[0], argv)
    chunks = []
    sent = 0
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 5)
        if not ready:
            continue
        try:
            data = os.read(fd, 65536)
        except OSError:
            break
        if not data:
            break
        chunks.append(data)
        if answers:
            # Each prompt gets the next answer, typed as on a keyboard.
            prompts = b"".join(chunks).decode("utf-8", "replace").count(prompt)
            while sent < prompts and sent < len(answers):
                os.write(fd, answers[sent].encode("utf-8") + enter)
                sent += 1
    if time.monotonic() >= deadline:
        os.kill(pid, signal.SIGKILL)
    _, status = os.waitpid(pid, 0)
    os.close(fd)
    return os.waitstatus_to_exitcode(status), b"".join(chunks).decode("utf-8", "replace")
