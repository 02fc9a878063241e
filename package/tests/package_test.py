"""Makes the zip with CPack into a scratch folder and checks it.

It must hold one folder with exactly: the executable, the twelve notes, the
sample files and pictures (each byte for byte as built), the Windows text
(each the UTF-8 BOM and its original with CRLF line ends) and the sample's
sources (their original with CRLF, no BOM); and the sources in the zip,
assembled by NASM, must give the sample files in the zip. The read-me must
name the face the executable draws the notes with.

Lists are comma-separated; a text or source is ORIGINAL:NAME_IN_ZIP, a
build is SAMPLE_NAME:SOURCE_NAME. Prints one line per fault, exits 1 if any.
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

BOM = b"\xef\xbb\xbf"
# How the read-me names the notes' face, for teachers who map it.
FONT_FACE = re.compile("筆記的字型是「([^」]+)」")


def pairs(text):
    return [tuple(item.rsplit(":", 1)) for item in text.split(",") if item]


def windows_text_faults(name, data, bom):
    faults = []
    if bom and not data.startswith(BOM):
        faults.append("%s: no UTF-8 byte order mark at the start" % name)
    if not bom and data.startswith(BOM):
        faults.append("%s: a byte order mark, which NASM does not read" % name)
    body = data[len(BOM):] if data.startswith(BOM) else data
    lone_lf = body.replace(b"\r\n", b"").count(b"\n")
    lone_cr = body.replace(b"\r\n", b"").count(b"\r")
    if lone_lf or lone_cr:
        faults.append("%s: %d line ends without CR, %d CR without LF" % (name, lone_lf, lone_cr))
    if not body.endswith(b"\r\n"):
        faults.append("%s: does not end with CRLF" % name)
    try:
        body.decode("utf-8")
    except UnicodeDecodeError as e:
        faults.append("%s: byte %d is not UTF-8" % (name, e.start))
    return faults


def main():
    p = argparse.ArgumentParser()
    for option in ("cpack", "config", "work", "nasm", "exe", "notes", "copies", "texts", "sources", "builds"):
        p.add_argument("--" + option, required=True)
    a = p.parse_args()
    faults = []

    shutil.rmtree(a.work, ignore_errors=True)
    os.makedirs(a.work)
    run = subprocess.run([a.cpack, "-G", "ZIP", "--config", a.config, "-B", a.work],
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if run.returncode != 0:
        sys.exit("cpack failed (%d):\n%s" % (run.returncode, run.stdout))
    zips = glob.glob(os.path.join(a.work, "*.zip"))
    if len(zips) != 1:
        sys.exit("expected one zip, found: %s" % zips)

    with zipfile.ZipFile(zips[0]) as z:
        names = [n for n in z.namelist() if not n.endswith("/")]
        tops = {n.split("/", 1)[0] for n in names}
        if len(tops) != 1 or any(n.count("/") != 1 for n in names):
            sys.exit("expected one folder holding every file, found: %s" % names)
        top = tops.pop()
        held = {n.split("/", 1)[1]: z.read(n) for n in names}

    expected = {}  # name in the zip: (bytes it must have, what it is)
    def read(path):
        with open(path, "rb") as f:
            return f.read()

    expected[os.path.basename(a.exe)] = (read(a.exe), "the built executable")
    for path in a.notes.split(","):
        expected[os.path.basename(path)] = (read(path), "the built note")
    for path in a.copies.split(","):
        expected[os.path.basename(path)] = (read(path), "the built file")
    texts = pairs(a.texts)
    sources = pairs(a.sources)
    for original, name in texts:
        expected[name] = (BOM + read(original).replace(b"\n", b"\r\n"), "%s with a BOM and CRLF" % original)
    for original, name in sources:
        expected[name] = (read(original).replace(b"\n", b"\r\n"), "%s with CRLF" % original)

    missing = sorted(set(expected) - set(held))
    extra = sorted(set(held) - set(expected))
    if missing:
        faults.append("the zip lacks: %s" % ", ".join(missing))
    if extra:
        faults.append("the zip holds what it should not: %s" % ", ".join(extra))
    for name, (data, what) in sorted(expected.items()):
        if name in held and held[name] != data:
            faults.append("%s in the zip differs from %s" % (name, what))
    for _, name in texts:
        if name in held:
            faults.extend(windows_text_faults(name, held[name], bom=True))
            if b"@" in held[name] and b"@PROJECT_" in held[name]:
                faults.append("%s: a configure placeholder is left" % name)
    for _, name in sources:
        if name in held:
            faults.extend(windows_text_faults(name, held[name], bom=False))
    # The face asked for by name is in the executable, in Big5.
    face = FONT_FACE.search(held.get("README.txt", b"").decode("utf-8", "replace"))
    if not face:
        faults.append("README.txt does not name the notes' face (筆記的字型是「...」)")
    elif face.group(1).encode("cp950") not in read(a.exe):
        faults.append("README.txt names the face %s, which the executable does not ask for" % face.group(1))

    # The sources as shipped make the files as shipped.
    with tempfile.TemporaryDirectory(dir=a.work) as scratch:
        for _, name in sources:
            with open(os.path.join(scratch, name), "wb") as f:
                f.write(held.get(name, b""))
        for sample, source in pairs(a.builds):
            # As the read-me says: in the unpacked folder, no include path.
            out = os.path.join(scratch, sample)
            run = subprocess.run([a.nasm, "-f", "bin", "-o", sample, source], cwd=scratch,
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            if run.returncode != 0:
                faults.append("%s from the zip does not assemble: %s" % (source, run.stdout.strip()))
            elif read(out) != held.get(sample):
                faults.append("%s from the zip does not assemble into the zip's %s" % (source, sample))

    for fault in faults:
        print(fault)
    if faults:
        sys.exit(1)
    print("%s: %d files as expected" % (top, len(held)))


if __name__ == "__main__":
    main()
