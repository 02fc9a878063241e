#!/usr/bin/python3
"""pefile's side of the walk's benchmark: a full parse of one PE file
(every data directory), its counts printed, and the parse's own time on
standard error (the process's time includes Python's start)."""
import sys
import time

import pefile

start = time.perf_counter()
pe = pefile.PE(sys.argv[1], fast_load=True)
pe.full_load()
parsed = time.perf_counter() - start
imports = getattr(pe, "DIRECTORY_ENTRY_IMPORT", [])
exports = getattr(pe, "DIRECTORY_ENTRY_EXPORT", None)
print("sections %d, imports %d (%d functions), exports %d, relocation blocks %d, warnings %d" % (
    len(pe.sections), len(imports), sum(len(entry.imports) for entry in imports),
    len(exports.symbols) if exports else 0, len(getattr(pe, "DIRECTORY_ENTRY_BASERELOC", [])),
    len(pe.get_warnings())))
print("parse %.6f" % parsed, file=sys.stderr)
