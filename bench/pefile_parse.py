#!/usr/bin/python3
"""pefile's side of the walk's benchmark: a full parse of one PE file, its
counts printed, the parse's own time on standard error (the process's time
includes Python's start).

    pefile_parse.py FILE                 pefile.PE(FILE): pefile's default,
        which reads every data directory (full_load) and the rich header and
        counts the file's bytes for its packed-file warnings
    pefile_parse.py --directories FILE   pefile.PE(FILE, fast_load=True), then
        full_load(): the directories and the rich header without the count
"""
import sys
import time

import pefile

directories_only = sys.argv[1] == "--directories"
path = sys.argv[-1]
start = time.perf_counter()
if directories_only:
    pe = pefile.PE(path, fast_load=True)
    pe.full_load()
else:
    pe = pefile.PE(path)
parsed = time.perf_counter() - start
imports = getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])
exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
print("sections %d, imports %d (%d functions), exports %d, relocation blocks %d, warnings %d" % (
    len(pe.sections), len(imports), sum(len(entry.imports) for entry in imports),
    len(exports.symbols) if exports else 0, len(getattr(pe, "DIRECTORY_ENTRY_BASERELOC", [])),
    len(pe.get_warnings())))
print("parse %.6f" % parsed, file=sys.stderr)
