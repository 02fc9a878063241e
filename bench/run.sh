#!/bin/bash
# Footprint and paint-cost benchmark of the viewer against its floor: the
# bare pane with the viewer's list box and rows, which draws the same bytes
# from memory (the viewer less its file access). A bare window and a bare
# pane without the list are measured too, for information.
# Builds a release viewer and the baselines in build-bench-release/, runs
# everything under Wine on its own virtual display with its own prefix, all
# pinned to one CPU, and prints a table and a last line of ratios (lower is
# better). Exits non-zero only when a measurement could not be made; no
# figure fails the run.
#
#   BENCH_SELF=1       measures the floor against itself instead of the viewer
#                      (and the 3 KiB note against a copy of it): the noise of
#                      the method, every ratio should be close to 1
#   BENCH_CPU=N        the CPU to pin to (the last one this shell may use)
#   BENCH_ROUNDS (repaint and big-file runs, 7), BENCH_STARTUP_ROUNDS (100),
#   BENCH_REPAINTS (repaints per program and run, 2000) change the counts.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
# BENCH_BUILD: another folder for the release build (the tests' own runs).
export BUILD="${BENCH_BUILD:-$ROOT/build-bench-release}"
source "$ROOT/scripts/common.sh"

ROUNDS="${BENCH_ROUNDS:-7}"
STARTUP_ROUNDS="${BENCH_STARTUP_ROUNDS:-100}"
REPAINTS="${BENCH_REPAINTS:-2000}"
SELF="${BENCH_SELF:-0}"
CPU="${BENCH_CPU:-$(/usr/bin/python3 -c 'import os; print(max(os.sched_getaffinity(0)))')}"

# Its processes (Xvfb, the wineserver, the programs measured) live in the
# run's namespace and end with it.
enter_run --lock --setup -- "$@"

say "bench: building the release viewer and the baselines in $BUILD"
BUILD_TYPE=Release run_waiting configure -DBUILD_TESTING=OFF
run_waiting cmake --build "$BUILD" --target pe_notes_viewer -j "$(nproc)" >/dev/null
run_waiting cmake -S "$ROOT/bench" -B "$BUILD/bench" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
run_waiting cmake --build "$BUILD/bench" -j "$(nproc)" >/dev/null

VIEWER="$BUILD/pe_notes_viewer.exe"
BARE_WINDOW="$BUILD/bench/bare_window.exe"
BARE_PANE="$BUILD/bench/bare_pane.exe"
BARE_PANE_LIST="$BUILD/bench/bare_pane_list.exe"
BARE_WINDOW_CRT="$BUILD/bench/bare_window_crt.exe"
DRIVER="$BUILD/bench/bench_driver.exe"

ensure_wineprefix
# The relay trace of one repaint logs only what it counts, plus the marks
# (an entry without a dot names a function, "dll.*" a whole DLL).
RELAY_FILTER='CreateFileA;GetFileType;ReadFile;CloseHandle;gdi32.*;DefWindowProcA'
RELAY_MARK="$WINEPREFIX/.bench-relay-filter"
if [ "$(cat "$RELAY_MARK" 2>/dev/null || true)" != "$RELAY_FILTER" ]; then
    import_registry "$BUILD/bench-relay.reg" \
        '[HKEY_CURRENT_USER\Software\Wine\Debug]' \
        "\"RelayInclude\"=\"$RELAY_FILTER\""
    printf '%s' "$RELAY_FILTER" >"$RELAY_MARK"
fi

# Every process from here on (Xvfb, wineserver, the driver and the programs
# it starts) inherits this shell's CPU: one CPU, so both sides of a ratio
# share it and whatever else the machine puts on it. The run's namespace
# holds no wineserver of this prefix from before, which would not be pinned.
CORES="$(nproc)"
taskset -pc "$CPU" $$ >/dev/null
LOAD_BEFORE="$(cut -d' ' -f1-3 /proc/loadavg)"

RUN="$BUILD/bench-run"
rm -rf "$RUN"
mkdir -p "$RUN/note" "$RUN/bigfile"
TOPIC=1.IMAGE_DOS_HEADER.txt

start_xvfb
start_wineserver

# The CPUs a process may run on, by its Linux pid.
allowed_cpus() { sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' "/proc/$1/status"; }
# The wineserver detaches from this shell; it is the process holding the
# lock in its server folder, which is named after the prefix's device and
# inode (under /tmp/.wine-UID, or a /tmp/wine-XXXXXX folder of Debian's).
wineserver_pid() {
    local name lock inode pid
    name="$(printf 'server-%x-%x' $(stat -c '%d %i' "$WINEPREFIX"))"
    for lock in "/tmp/.wine-$(id -u)/$name/lock" /tmp/wine-*/"$name/lock"; do
        [ -e "$lock" ] || continue
        inode="$(stat -c %i "$lock")"
        pid="$(awk -v inode="$inode" '{ split($6, id, ":"); if (id[3] == inode) { print $5; exit } }' /proc/locks)"
        [ -n "$pid" ] && { echo "$pid"; return 0; }
    done
    return 1
}
SERVER_PID="$(wineserver_pid)" || { say "bench: the wineserver of $WINEPREFIX was not found"; exit 1; }
PINNING="CPU $CPU; allowed: this shell $(allowed_cpus $$), Xvfb $(allowed_cpus "$XVFB_PID"), wineserver $(allowed_cpus "$SERVER_PID")"
say "bench: pinned to $PINNING"

drive() { wine "$DRIVER" "$@" </dev/null; }
# Wine's console output ends its lines with CR.
VIEWER_CLASS="$(drive viewer-class | tr -d '\r')"
[ -n "$VIEWER_CLASS" ] || { say "bench: the driver did not name the viewer's window class"; exit 1; }

# The viewer's note: generated, 3072 bytes of Big5. For the big-file figure
# the same note also starts a sparse 1 GiB file; the driver renames one or
# the other into place between blocks of repaints.
drive note "$(wine_path "$RUN/note/$TOPIC")"
[ "$(stat -c %s "$RUN/note/$TOPIC")" -eq 3072 ] || { say "bench: the note was not written"; exit 1; }
cp "$RUN/note/$TOPIC" "$RUN/bigfile/$TOPIC.small"
cp "$RUN/note/$TOPIC" "$RUN/bigfile/$TOPIC.big"
[ "$SELF" = 1 ] || truncate -s 1G "$RUN/bigfile/$TOPIC.big"

SAMPLES="$RUN/samples.txt"
: >"$SAMPLES"

# The measured program and the floor come first: the driver alternates
# their order run by run and keeps them neighbours. The baselines for
# information follow (not in the self-measurement).
NOTE_DIR="$(wine_path "$RUN/note")"
FLOOR="floor=$(wine_path "$BARE_PANE_LIST"),BenchBarePane"
if [ "$SELF" = 1 ]; then
    SUBJECT="viewer=$(wine_path "$BARE_PANE_LIST"),BenchBarePane"
    STARTUP_INFO=()
    REPAINT_INFO=()
else
    SUBJECT="viewer=$(wine_path "$VIEWER"),$VIEWER_CLASS"
    STARTUP_INFO=("bare_window=$(wine_path "$BARE_WINDOW"),BenchBareWindow")
    REPAINT_INFO=("bare_pane=$(wine_path "$BARE_PANE"),BenchBarePane,$NOTE_DIR")
fi

say "bench: startup, $STARTUP_ROUNDS rounds, alternating"
drive startup "$STARTUP_ROUNDS" "$NOTE_DIR" "$SUBJECT" "$FLOOR" "${STARTUP_INFO[@]}" >>"$SAMPLES"

say "bench: repaint and memory, $ROUNDS rounds of $REPAINTS forced repaints each, in turns"
drive repaint "$ROUNDS" "$REPAINTS" "$SUBJECT,$NOTE_DIR" "$FLOOR,$NOTE_DIR" "${REPAINT_INFO[@]}" >>"$SAMPLES"

say "bench: big file, $ROUNDS rounds of $REPAINTS repaints with each note, interleaved"
drive bigfile "$ROUNDS" "$REPAINTS" "$(wine_path "$VIEWER")" "$VIEWER_CLASS" \
    "$(wine_path "$RUN/bigfile")" "$TOPIC" >>"$SAMPLES"

REPORT=(--samples "$SAMPLES" --viewer "$VIEWER" --bare-window "$BARE_WINDOW" --bare-pane "$BARE_PANE"
    --floor "$BARE_PANE_LIST" --bare-window-crt "$BARE_WINDOW_CRT" --repaints "$REPAINTS")
MACHINE="$(date -u '+%Y-%m-%d %H:%M UTC'), $CORES cores, $(wine --version), pinned to $PINNING"
finish() {
    /usr/bin/python3 "$ROOT/bench/report.py" "${REPORT[@]}" "$@" \
        --machine "$MACHINE" --load "$LOAD_BEFORE / $(cut -d' ' -f1-3 /proc/loadavg)"
}
if [ "$SELF" = 1 ]; then
    finish --self
    exit
fi

say "bench: the viewer's file calls, timed one by one in the driver"
drive filecost "$REPAINTS" "$(wine_path "$RUN/bigfile")" "$FLOOR" "$TOPIC.small" "$TOPIC.big" >>"$SAMPLES"

say "bench: relay trace of one repaint"
TRACE="$RUN/relay.txt"
(cd "$RUN/note" && exec env WINEDEBUG=+relay wine "$VIEWER" </dev/null >/dev/null 2>"$TRACE") &
TRACED_PID=$!
MARKS="$(drive trace "$VIEWER_CLASS")" || { kill "$TRACED_PID" 2>/dev/null || true; exit 1; }
for _ in $(seq 1 100); do
    kill -0 "$TRACED_PID" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$TRACED_PID" 2>/dev/null; then
    kill "$TRACED_PID" 2>/dev/null || true
fi
wait "$TRACED_PID" 2>/dev/null || true
echo "$MARKS" >>"$SAMPLES"

finish --trace "$TRACE"
