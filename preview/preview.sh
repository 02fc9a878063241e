#!/bin/bash
# For note authors: the viewer shows a note while its UTF-8 original is being
# edited. Every save of an original in notes/text (editors that write a new
# file and rename it included) remakes that note's Big5 file, has the viewer
# show and repaint its topic, and prints the fit check's line for it. A note
# with a character that has no Big5 form is named with line and column, and
# the viewer keeps its last good Big5 file. Without a display the viewer runs
# on a virtual one and every view is saved as a PNG, printed as
# "screenshot: PATH". Ctrl+C or closing the viewer ends the preview (exit
# code 0); SIGTERM ends it with 143. One preview at a time per preview
# folder: a second one stops at once with exit code 3, naming the first.
# scripts/preview.sh is the command authors type; this is the preview.
#   bash scripts/preview.sh [NOTE]      NOTE: a file name or its number (5-3); note 1 by default
#   bash scripts/preview.sh --all DIR   one PNG per topic and a contact sheet of all twelve in DIR
# For the tests and other set-ups:
#   PREVIEW_NOTES       the originals to watch (default notes/text)
#   PREVIEW_DIR         the preview's own folder: Big5 notes, Wine prefix, screenshots ($BUILD/preview)
#   PREVIEW_NO_BUILD=1  take $BUILD as it is: no set-up, no build
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/common.sh"

usage() { say "usage: bash scripts/preview.sh [NOTE] | --all DIR"; exit 2; }
ALL_DIR=""
NOTE=""
case "${1:-}" in
    --all) [ $# -eq 2 ] || usage; ALL_DIR="$2" ;;
    -*) usage ;;
    *) [ $# -le 1 ] || usage; NOTE="${1:-}" ;;
esac

ORIGINALS="${PREVIEW_NOTES:-$ROOT/notes/text}"
WORK="${PREVIEW_DIR:-$BUILD/preview}"
NOTES="$WORK/notes"
SHOTS="$WORK/screenshots"
# A prefix of its own: ending the preview may stop its wineserver without
# touching what the tests or the run command have under Wine.
export WINEPREFIX="$WORK/wineprefix"
VIEWER="$BUILD/pe_notes_viewer.exe"
SELECT="$BUILD/preview-build/select_topic.exe"
CHECK="$BUILD/notes-build/check_notes.exe"
TO_BIG5="$ROOT/notes/to_big5.py"

if [ ! -d "$ORIGINALS" ]; then say "No such folder: $ORIGINALS"; exit 2; fi
# The locks are taken before the run's namespace is entered, by the
# script's first process, which the messages name.
if ! inside_run; then
    # Building: no other script of this clone may build or test meanwhile.
    [ -n "${PREVIEW_NO_BUILD:-}" ] || lock_build
    # Its folder, prefix and viewer are its own, build or not.
    mkdir -p "$WORK"
    take_lock 8 "$WORK/.preview-lock" "the preview folder $WORK"
fi
if [ -z "${PREVIEW_NO_BUILD:-}" ]; then
    enter_run --setup -- "$@"
    configure_and_build >/dev/null
else
    enter_run -- "$@"
fi
ORIGINALS="$(cd "$ORIGINALS" && pwd)"
mkdir -p "$NOTES" "$SHOTS"
ensure_wineprefix

VIEWER_PID=""
# Ctrl+C is the way to end the preview; a TERM from outside is not. The
# namespace's end stops the viewer, the watch, Wine and the display.
trap 'exit 0' INT
trap 'exit 143' TERM

# Proofreading shots come from a display of our own, whatever is on screen.
headless=0
if [ -n "$ALL_DIR" ] || [ -z "${DISPLAY:-}" ] || ! xdpyinfo >/dev/null 2>&1; then
    start_xvfb
    headless=1
fi
start_wineserver

mapfile -t TOPICS < <(wine "$SELECT" --list </dev/null | tr -d '\r')
if [ ${#TOPICS[@]} -eq 0 ]; then say "select_topic lists no notes"; exit 1; fi

# The note's file name from a file name, a path or a number such as 5-3.
resolve_note() {
    local given name
    given="$(basename "$1")"
    for name in "${TOPICS[@]}"; do
        if [ "$name" = "$given" ] || [ "${name%.txt}" = "$given" ] || [ "${name%%.*}" = "$given" ]; then
            echo "$name"; return 0
        fi
    done
    return 1
}

is_topic() {
    local name
    for name in "${TOPICS[@]}"; do [ "$name" = "$1" ] && return 0; done
    return 1
}

# The originals' path as the author typed it, where it lies under here.
SHOWN_ORIGINALS="$(realpath --relative-base="$PWD" "$ORIGINALS")"
# Writes the Big5 note whole or not at all; the converter names any fault.
convert_note() {
    /usr/bin/python3 "$TO_BIG5" "$SHOWN_ORIGINALS/$1" "$NOTES/$1"
}

shoot() {
    local window
    window="$(viewer_window)"
    if [ -z "$window" ]; then say "The viewer's window is not on the display."; return 1; fi
    import -window "$window" "$1"
    echo "screenshot: $1"
}

# Selects the note's topic as a click on its row would, and has the pane repaint.
show_note() {
    wine "$SELECT" "$1" </dev/null
}

fit_line() {
    wine "$CHECK" "$(wine_path "$NOTES")" "$1" </dev/null | tr -d '\r' || true
}

START="${TOPICS[0]}"
if [ -n "$NOTE" ]; then
    START="$(resolve_note "$NOTE")" || { say "$NOTE is none of the notes: ${TOPICS[*]}"; exit 2; }
fi

for name in "${TOPICS[@]}"; do
    if [ -f "$ORIGINALS/$name" ]; then convert_note "$name" || true; fi
done

(cd "$NOTES" && exec wine "$VIEWER") </dev/null >/dev/null 2>&1 &
VIEWER_PID=$!
appeared=0
for _ in $(seq 1 150); do
    if ! kill -0 "$VIEWER_PID" 2>/dev/null; then break; fi
    if show_note "$START" 2>/dev/null; then appeared=1; break; fi
    sleep 0.2
done
if [ $appeared -eq 0 ]; then say "The viewer's window did not appear."; exit 1; fi

if [ -n "$ALL_DIR" ]; then
    mkdir -p "$ALL_DIR"
    ALL_DIR="$(cd "$ALL_DIR" && pwd)"
    shots=()
    for name in "${TOPICS[@]}"; do
        show_note "$name"
        shoot "$ALL_DIR/${name%.txt}.png"
        shots+=("$ALL_DIR/${name%.txt}.png")
    done
    # Half size, four across in the list's order, each under its file name.
    montage -font /usr/share/fonts/truetype/arphic/ukai.ttc -pointsize 20 -label '%t' "${shots[@]}" \
        -tile 4x3 -geometry '50%x50%+8+8' -background '#c8c8c8' "PNG8:$ALL_DIR/contact-sheet.png"
    echo "contact sheet: $ALL_DIR/contact-sheet.png"
    wine "$CHECK" "$(wine_path "$NOTES")" </dev/null | tr -d '\r' || true
    exit 0
fi

if [ $headless -eq 1 ]; then shoot "$SHOTS/${START%.txt}.png"; fi
fit_line "$START"

# Events are read from inotifywait's output, one file name each, ended by a
# NUL (a name may hold blanks, '*' or a line end); the watch is in place once
# it says so, and only then is the author told to edit.
watch_log="$WORK/watch.log"
exec {events}< <(exec inotifywait -m -e close_write,moved_to --no-newline --format '%f%0' "$ORIGINALS" \
    2>"$watch_log")
for _ in $(seq 1 100); do
    grep -q 'Watches established' "$watch_log" 2>/dev/null && break
    sleep 0.05
done
echo "Watching $SHOWN_ORIGINALS: save a note to see it; Ctrl+C or closing the viewer ends the preview."

# The pane stays on the note it shows when the saved one cannot be made
# Big5; the shot then shows that it did.
shown="$START"
on_save() {
    local name="$1" made=0
    if convert_note "$name"; then
        made=1
        show_note "$name" || say "Could not reach the viewer's window."
        shown="$name"
    else
        say "$name: not converted; the viewer keeps its last good Big5 file."
    fi
    if [ $headless -eq 1 ]; then shoot "$SHOTS/${shown%.txt}.png" || true; fi
    if [ $made -eq 1 ]; then fit_line "$name"; fi
}

while kill -0 "$VIEWER_PID" 2>/dev/null; do
    status=0
    IFS= read -r -d '' -t 1 -u "$events" name || status=$?
    if [ $status -gt 128 ]; then continue; fi
    if [ $status -ne 0 ]; then say "The watch on $SHOWN_ORIGINALS ended."; exit 1; fi
    # One save often brings several events (write, then rename): each note
    # once per burst, in the order first saved.
    saved=("$name")
    while IFS= read -r -d '' -t 0.2 -u "$events" name; do
        is_saved=0
        for seen in "${saved[@]}"; do [ "$seen" = "$name" ] && is_saved=1; done
        [ $is_saved -eq 1 ] || saved+=("$name")
    done
    for name in "${saved[@]}"; do
        if is_topic "$name" && [ -f "$ORIGINALS/$name" ]; then on_save "$name"; fi
    done
done
VIEWER_PID=""
echo "The viewer was closed; the preview ends."
