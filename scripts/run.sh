#!/bin/bash
# Installs what is missing, builds, and starts the viewer under Wine in the
# Chinese (Taiwan) locale with the notes folder as its current directory.
# Without a display it runs on a virtual one, saves a screenshot and closes.
set -euo pipefail
source "$(dirname "$0")/common.sh"

# The viewer, Wine's services and the virtual display live in the run's
# namespace: closing the window or stopping the script ends them all.
enter_run --lock --setup -- "$@"
configure_and_build >/dev/null
ensure_wineprefix

EXE="$BUILD/pe_notes_viewer.exe"
NOTES="$BUILD/notes"
mkdir -p "$NOTES"
cd "$NOTES"

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    say "Starting the viewer on $DISPLAY; close its window to end."
    code=0
    run_waiting wine "$EXE" || code=$?
    exit $code
fi

SHOT="${SCREENSHOT:-$BUILD/viewer-screenshot.png}"
start_xvfb
start_wineserver

wine "$EXE" </dev/null >/dev/null 2>&1 &
VIEWER_PID=$!
window=""
for _ in $(seq 1 100); do
    window="$(viewer_window)"
    [ -n "$window" ] && break
    sleep 0.1
done
if [ -z "$window" ]; then
    say "The viewer's window did not appear."
    kill "$VIEWER_PID" 2>/dev/null || true
    exit 1
fi
sleep 1
# Window plus the frame Wine draws no title for: crop to the window's box.
eval "$(xdotool getwindowgeometry --shell "$window")"
import -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" "$SHOT"
# Close it as a user would, with Alt+F4.
xdotool windowfocus --sync "$window" key alt+F4 2>/dev/null || true
for _ in $(seq 1 100); do
    kill -0 "$VIEWER_PID" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$VIEWER_PID" 2>/dev/null; then
    say "The viewer did not close; stopping it."
    kill "$VIEWER_PID" 2>/dev/null || true
fi
wait "$VIEWER_PID" 2>/dev/null || true
echo "No display here: the viewer ran on a virtual one. Screenshot: $SHOT"
