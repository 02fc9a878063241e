"""pe_walk.exe's redirected text has CRLF line ends, for Notepad; the native
pe_walk's has LF. The tests compare the two after lf_of_crlf, which first
holds that every line end of the exe's bytes is CRLF."""
import re

BARE = re.compile(rb"(?<!\r)\n|\r(?!\n)")


def lf_of_crlf(data, what="pe_walk.exe's redirected output"):
    """DATA with its CRLF line ends made LF; AssertionError on a bare LF or CR."""
    bare = BARE.search(data)
    if bare:
        at = bare.start()
        raise AssertionError("%s: a bare %s at byte %d (%r); every line end must be CRLF"
                             % (what, "LF" if bare.group() == b"\n" else "CR", at, data[max(0, at - 40):at + 2]))
    return data.replace(b"\r\n", b"\n")


def lf_only(data, what="the native pe_walk's output"):
    """DATA, which must hold no CR: the native front keeps LF."""
    if b"\r" in data:
        at = data.find(b"\r")
        raise AssertionError("%s: a CR at byte %d (%r); the native front writes LF alone"
                             % (what, at, data[max(0, at - 40):at + 2]))
    return data
