#!/bin/bash
# For note authors: reports for each of the twelve notes in a folder its
# size, whether it is strict Big5, its line ends, and whether the viewer's
# pane shows it whole, naming the first line that would be cut.
#   bash scripts/check-notes.sh            # rebuilds the notes, checks $BUILD/notes
#   bash scripts/check-notes.sh FOLDER     # checks the Big5 notes in FOLDER
# Exit code 0 when every note suits the viewer, 1 when any does not, 2 when
# the check could not be made: no such folder, a folder that Wine's programs
# cannot reach, or notes that could not be built (the converter names the
# character and the line).
set -euo pipefail
source "$(dirname "$0")/common.sh"

usage() { say "usage: bash scripts/check-notes.sh [FOLDER]"; exit 2; }
[ $# -le 1 ] || usage
case "${1:-}" in -*) usage ;; esac
FOLDER="${1:-$BUILD/notes}"
if [ ! -d "$FOLDER" ] && [ $# -gt 0 ]; then
    say "No such folder: $FOLDER"; exit 2
fi

# The check is a Windows program that takes its folder in code page 950:
# a name with a character outside it would reach it as another name.
FOLDER="$(realpath -m "$FOLDER")"
if ! iconv -f UTF-8 -t CP950 <<<"$FOLDER" >/dev/null 2>&1; then
    say "$FOLDER: the check runs under Wine in code page 950, and this path has a character"
    say "outside it, so Wine's programs cannot open it. Copy the notes to a folder whose path they can reach."
    exit 2
fi

enter_run --lock --setup -- "$@"
# Also remakes the Big5 notes from their originals when these changed.
if ! configure_and_build >/dev/null; then
    say "The notes could not be built; nothing was checked."
    exit 2
fi
ensure_wineprefix

# The measure needs a window and its font, so a display; a virtual one
# when there is none.
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    start_xvfb
fi
start_wineserver

code=0
run_waiting wine "$BUILD/notes-build/check_notes.exe" "$(wine_path "$FOLDER")" </dev/null || code=$?
exit $code
