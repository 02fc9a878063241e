"""The pictures under docs/ against the ones the build makes now.

Usage: docs_pictures_test.py COPY BUILT [COPY BUILT ...]
Compares the SVG each PNG is rendered from; prints the copy to make and
exits 1 when one differs or is missing.
"""
import sys

from sample_checks import report

faults = []
args = sys.argv[1:]
for copy, built in zip(args[0::2], args[1::2]):
    try:
        with open(copy, "rb") as f:
            held = f.read()
    except OSError:
        held = None
    with open(built, "rb") as f:
        made = f.read()
    if held != made:
        faults.append("%s is not the picture the build makes now: copy %s and its PNG there"
                      % (copy, built))
report(faults, "The pictures under docs/ are the ones the build makes.")
