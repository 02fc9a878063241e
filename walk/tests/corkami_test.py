#!/usr/bin/python3
"""Every file of the corkami corpus (small hand-made PE files that stretch
the format) walked by one front: plain, with --all, and --rva of its entry
point.

    corkami_test.py FRONT PE_WALK MEASURE_RUN ARCHIVE WORK_DIR
        FRONT: native or wine (PE_WALK is then pe_walk.exe); the sanitizer
        build is native, known by its ASan runtime

The archive is unpacked into WORK_DIR (never into the sources); a missing
archive fails the test, saying so. Each walk must end with the exit code of
EXPECTED (0 for every file pefile reads), one line on standard error and
nothing on standard output for exit 1 and 2, peak memory at most the file's
size + MEMORY_SLACK, output without --all within OUTPUT_BOUND, and no address
claim at or past the end of the file (walk_bounds.py); pe_walk.exe's every
line ended by CRLF, the bound on its text counted as the native front's,
with LF. The files whose
imports the loader reads otherwise than the bytes at first sight give
pefile's DLLs and functions (pefile_facts.py's imports: PointerToRawData
rounded down, the list ended where the loader ends it).
"""
import concurrent.futures
import os
import shutil
import sys
import tarfile
import unittest

import pefile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "harness"))
import pefile_facts  # noqa: E402
import walk_bounds  # noqa: E402
import walk_facts  # noqa: E402
from wine_paths import wine_path  # noqa: E402
from crlf_lines import lf_of_crlf, lf_only  # noqa: E402

FRONT = PE_WALK = MEASURE_RUN = ARCHIVE = WORK = None
SANITIZED = False
# Hang guard of one walk: the slowest file, manyimportsW7.exe with --all, took
# 2.4 s natively, 7.2 s sanitized and 3.5 s under Wine on a loaded machine
# (the hostile pass of the walk); 4x the slowest.
WALK_TIMEOUT = 30
# Walks side by side: each is one process, and the files are small. Under
# Wine too, one process a walk, for its own peak memory: 40 walks took 1.47 s
# as 40 Wine processes and 1.49 s as one cmd.exe running them, so one Wine
# process for them all would save nothing.
WORKERS = 4

# Every file whose walk ends otherwise than exit 0, with the reason. A file
# that pefile reads is walked unless the Windows loader refuses it; none here
# is (each was made to load on some Windows version), so every row is a file
# pefile cannot read either.
NOT_PE_TEXT = "a text file of the corpus' build, no MZ"
EXPECTED = {
    "bin.sha": (1, "the corpus' list of SHA-1 sums, no MZ"),
    "fixsum.py": (1, NOT_PE_TEXT),
    "makefile": (1, NOT_PE_TEXT),
    "multiss.py": (1, NOT_PE_TEXT),
    "test.bat": (1, NOT_PE_TEXT),
    "test.txt": (1, NOT_PE_TEXT),
    "testW7-32.bat": (1, NOT_PE_TEXT + ", shorter than a DOS header"),
    "testW7-32.txt": (1, NOT_PE_TEXT),
    "testW7-64.bat": (1, NOT_PE_TEXT),
    "testW7-64.txt": (1, NOT_PE_TEXT),
    "testW8.bat": (1, NOT_PE_TEXT),
    "testXP.bat": (1, NOT_PE_TEXT),
    "testxp.txt": (1, NOT_PE_TEXT),
    "dosZMXP.exe": (1, "a DOS program of 64 bytes marked ZM: no e_lfanew, no PE header"),
    "exe2pe.exe": (1, "a 16-bit NE program: e_lfanew leads to \"NE\", no PE signature"),
    "d_tiny.dll": (1, "61 bytes, less than the 64 of IMAGE_DOS_HEADER: the walk reads the file's bytes, "
                      "not the zeros a mapping would add"),
}
# Files whose imports are a trick on the reader: the loader's PointerToRawData
# rounded down to 0x200 (duphead, weirdsord), a descriptor with Name 0 that
# ends the list before the all-zero one (imports_badterm).
IMPORTS_AS_PEFILE = ("duphead.exe", "weirdsord.exe", "imports_badterm.exe")
# Where the loader reads a name otherwise than pefile: weirdsord's second DLL
# name starts one byte before the end of its section's SizeOfRawData
# (0x200 + 0x10E); pefile stops there ("ms"), the loader maps the raw data
# rounded up to FileAlignment and reads "msvcrt.dll", without which printf
# could not be imported.
LOADER_NAMES = {"weirdsord.exe": {"ms": "msvcrt.dll"}}


def pefile_reads(path):
    try:
        pe = pefile.PE(path)
    except pefile.PEFormatError:
        return None
    return pe if pe.NT_HEADERS.Signature == 0x4550 else None


def walk(path, options):
    target = wine_path(path) if FRONT == "wine" else path
    command = (["wine", PE_WALK] if FRONT == "wine" else [PE_WALK]) + ["--utf8", *options, target]
    return walk_bounds.measured(command, MEASURE_RUN, WALK_TIMEOUT, size=os.path.getsize(path),
                                sanitized=SANITIZED, wine=FRONT == "wine")


def as_lf(r, name):
    """The run's two streams as LF text, once their line ends are held to be the front's."""
    lf = lf_of_crlf if FRONT == "wine" else lf_only
    return r._replace(out=lf(r.out, name + ": output"), err=lf(r.err, name + ": standard error"))


def imported(imports):
    return [(d["dll"], [(f["name"], f["ordinal"]) for f in d["functions"]]) for d in imports]


class Corkami(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.isfile(ARCHIVE):
            raise AssertionError("the corkami corpus %s is missing: it comes with the shared data beside the "
                                 "clone (../shared/data/)" % ARCHIVE)
        shutil.rmtree(os.path.join(WORK, "bin"), ignore_errors=True)
        with tarfile.open(ARCHIVE) as archive:
            members = archive.getmembers()
            for m in members:
                if not (m.isfile() or m.isdir()) or m.name.startswith("/") or ".." in m.name.split("/"):
                    raise AssertionError("%s holds %s, not a plain file of its own folder" % (ARCHIVE, m.name))
            archive.extractall(WORK, members)
        folder = os.path.join(WORK, "bin")
        cls.paths = sorted(os.path.join(folder, n) for n in os.listdir(folder))
        cls.pe = {path: pefile_reads(path) for path in cls.paths}
        jobs = []
        for path in cls.paths:
            pe = cls.pe[path]
            entry = pe.OPTIONAL_HEADER.AddressOfEntryPoint if pe else 0
            for options in ([], ["--all"], ["--rva", "0x%X" % entry]):
                jobs.append((path, tuple(options)))
        with concurrent.futures.ThreadPoolExecutor(max_workers=WORKERS) as pool:
            cls.runs = dict(zip(jobs, pool.map(lambda job: walk(job[0], list(job[1])), jobs)))

    def test_expected_table(self):
        """The table names only files of the corpus; every file pefile cannot
        read has its row; a file pefile reads has one only with the loader's refusal."""
        names = {os.path.basename(p): p for p in self.paths}
        for name in EXPECTED:
            with self.subTest(file=name):
                self.assertIn(name, names)
        for name, path in names.items():
            with self.subTest(file=name):
                if self.pe[path] is None:
                    self.assertIn(name, EXPECTED, "pefile cannot read %s: its row in EXPECTED says why" % name)

    def test_walks(self):
        for (path, options), r in self.runs.items():
            name, size = os.path.basename(path), os.path.getsize(path)
            code, reason = EXPECTED.get(name, (0, "pefile reads it"))
            with self.subTest(file=name, options=" ".join(options)):
                r = as_lf(r, name)
                err = r.err.decode("utf-8", "replace")
                self.assertEqual(r.code, code, "%s (%s): %s" % (name, reason, err[:300]))
                if code in (1, 2):
                    self.assertEqual(r.out, b"")
                    self.assertEqual(err.count("\n"), 1, err[:300])
                    self.assertTrue(err.endswith("\n"), err[:300])
                self.assertLessEqual(r.peak, walk_bounds.memory_bound(size, SANITIZED),
                                     "peak memory %d KiB for a file of %d KiB" % (r.peak >> 10, size >> 10))
                if "--all" not in options:
                    self.assertLessEqual(len(r.out), walk_bounds.OUTPUT_BOUND, "output without --all")
                self.assertEqual(walk_bounds.claims_past_end(r.out.decode("utf-8", "replace"), size), [],
                                 "offsets claimed at or past the end of the file (0x%X)" % size)

    def test_imports_as_pefile(self):
        for name in IMPORTS_AS_PEFILE:
            path = os.path.join(WORK, "bin", name)
            with self.subTest(file=name):
                r = as_lf(self.runs[(path, ("--all",))], name)
                self.assertEqual(r.code, 0)
                facts = walk_facts.Parser().parse(r.out.decode("utf-8"))
                theirs = imported(pefile_facts.imports(self.pe[path]))
                names = LOADER_NAMES.get(name, {})
                theirs = [(names.get(dll, dll), functions) for dll, functions in theirs]
                self.assertEqual(imported(facts["imports"]), theirs)


if __name__ == "__main__":
    FRONT, PE_WALK, MEASURE_RUN, ARCHIVE, WORK = sys.argv[1:6]
    if FRONT not in ("native", "wine"):
        raise SystemExit("usage: corkami_test.py native|wine PE_WALK MEASURE_RUN ARCHIVE WORK_DIR")
    SANITIZED = FRONT == "native" and walk_bounds.is_sanitized(PE_WALK)
    os.makedirs(WORK, exist_ok=True)
    unittest.main(argv=sys.argv[:1] + sys.argv[6:])
