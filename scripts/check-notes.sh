#!/bin/bash
# For note authors: reports for each of the twelve notes in a folder its
# size, whether it is strict Big5, its line ends, and whether the viewer's
# pane shows it whole, naming the first line that would be cut.
#   bash scripts/check-notes.sh            # rebuilds the notes, checks $BUILD/notes
#   bash scripts/check-notes.sh FOLDER     # checks the Big5 notes in FOLDER
# Exit code 0 when every note suits the viewer, 1 when any does not.
set -euo pipefail
source "$(dirname "$0")/common.sh"

FOLDER="${1:-$BUILD/notes}"
if [ ! -d "$FOLDER" ] && [ $# -gt 0 ]; then
    say "No such folder: $FOLDER"; exit 2
fi

lock_build
bash "$ROOT/scripts/setup.sh"
# Also remakes the Big5 notes from their originals when these changed.
configure_and_build >/dev/null
ensure_wineprefix
FOLDER="$(cd "$FOLDER" && pwd)"

started_xvfb=0
cleanup() {
    stop_wineserver
    if [ $started_xvfb -eq 1 ]; then stop_xvfb; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The measure needs a window and its font, so a display; a virtual one
# when there is none.
if [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    start_xvfb
    started_xvfb=1
fi
# A wineserver already running for this prefix (the viewer) is left alone;
# one started here is stopped here.
start_wineserver

set +e
wine "$BUILD/notes-build/check_notes.exe" "$(winepath -w "$FOLDER" 2>/dev/null)" </dev/null
code=$?
set -e
exit $code
