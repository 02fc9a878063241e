#!/bin/bash
# Installs what is missing, builds, and starts the viewer under Wine in the
# Chinese (Taiwan) locale with the notes folder as its current directory.
# Without a display it runs on a virtual one, saves a screenshot and closes.
set -euo pipefail
source "$(dirname "$0")/common.sh"

# On a virtual display, the viewer needs a wineserver whose desktop is on
# it: when a program of the user's already runs in the run prefix (whose
# desktop has no display, or another one), the viewer gets a prefix of its
# own. Seen from outside the namespace, where the user's processes are.
if ! inside_run && [ -z "${DISPLAY:-}" ] && [ -d "$WINEPREFIX" ] && wineserver_running "$WINEPREFIX"; then
    export PE_NOTES_PREFIX_IN_USE="$WINEPREFIX"
fi

# The viewer, Wine's services and the virtual display live in the run's
# namespace: closing the window or stopping the script ends them all.
enter_run --lock --setup -- "$@"
configure_and_build >/dev/null
if [ -n "${PE_NOTES_PREFIX_IN_USE:-}" ]; then
    say "A Wine program of yours runs in $PE_NOTES_PREFIX_IN_USE, on no display of this run's:"
    say "the viewer runs in $BUILD/wineprefix-virtual-display instead, and yours is left alone."
    export WINEPREFIX="$BUILD/wineprefix-virtual-display"
fi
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
