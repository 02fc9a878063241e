#!/bin/bash
# Footprint and paint-cost benchmark of the viewer, side by side with two
# bare baselines built here from bench/: a bare window and a bare pane.
# Builds a release viewer and the baselines in build-bench-release/, runs
# everything under Wine on its own virtual display with its own prefix, and
# prints a table and a last line of ratios (lower is better). Exits non-zero
# only when a measurement could not be made; no figure fails the run.
#
# Rounds can be changed for a quick look: BENCH_ROUNDS (repaint rounds, 5),
# BENCH_STARTUP_ROUNDS (15), BENCH_REPAINTS (2000).
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
export BUILD="$ROOT/build-bench-release"
source "$ROOT/scripts/common.sh"

ROUNDS="${BENCH_ROUNDS:-5}"
STARTUP_ROUNDS="${BENCH_STARTUP_ROUNDS:-15}"
REPAINTS="${BENCH_REPAINTS:-2000}"

bash "$ROOT/scripts/setup.sh"

say "bench: building the release viewer and the baselines in $BUILD"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build "$BUILD" --target pe_notes_viewer -j "$(nproc)" >/dev/null
cmake -S "$ROOT/bench" -B "$BUILD/bench" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD/bench" -j "$(nproc)" >/dev/null

VIEWER="$BUILD/pe_notes_viewer.exe"
BARE_WINDOW="$BUILD/bench/bare_window.exe"
BARE_PANE="$BUILD/bench/bare_pane.exe"
BARE_PANE_LIST="$BUILD/bench/bare_pane_list.exe"
BARE_WINDOW_CRT="$BUILD/bench/bare_window_crt.exe"
DRIVER="$BUILD/bench/bench_driver.exe"

ensure_wineprefix
# The relay trace of one repaint logs only what it counts, plus the marks
# (an entry without a dot names a function, "dll.*" a whole DLL).
RELAY_FILTER='CreateFileA;ReadFile;CloseHandle;gdi32.*;DefWindowProcA'
RELAY_MARK="$WINEPREFIX/.bench-relay-filter"
if [ "$(cat "$RELAY_MARK" 2>/dev/null || true)" != "$RELAY_FILTER" ]; then
    import_registry "$BUILD/bench-relay.reg" \
        '[HKEY_CURRENT_USER\Software\Wine\Debug]' \
        "\"RelayInclude\"=\"$RELAY_FILTER\""
    printf '%s' "$RELAY_FILTER" >"$RELAY_MARK"
fi

RUN="$BUILD/bench-run"
rm -rf "$RUN"
mkdir -p "$RUN/note" "$RUN/bigfile"
TOPIC=1.IMAGE_DOS_HEADER.txt

XVFB_STARTED=0
cleanup() {
    stop_wineserver
    [ "$XVFB_STARTED" -eq 1 ] && stop_xvfb
    return 0
}
trap cleanup EXIT
start_xvfb
XVFB_STARTED=1
start_wineserver

# Wine sees the Unix root as drive Z:.
winpath() { local p="${1//\//\\}"; printf 'Z:%s' "$p"; }
drive() { wine "$DRIVER" "$@" </dev/null; }

# The viewer's note: generated, 3072 bytes of Big5. For the big-file figure
# the same note also starts a sparse 1 GiB file; the driver renames one or
# the other into place between blocks of repaints.
drive note "$(winpath "$RUN/note/$TOPIC")"
[ "$(stat -c %s "$RUN/note/$TOPIC")" -eq 3072 ] || { say "bench: the note was not written"; exit 1; }
cp "$RUN/note/$TOPIC" "$RUN/bigfile/$TOPIC.small"
cp "$RUN/note/$TOPIC" "$RUN/bigfile/$TOPIC.big"
truncate -s 1G "$RUN/bigfile/$TOPIC.big"

SAMPLES="$RUN/samples.txt"
: >"$SAMPLES"

say "bench: startup, $STARTUP_ROUNDS rounds of viewer and bare window, alternating"
drive startup "$STARTUP_ROUNDS" "$(winpath "$RUN/note")" \
    "viewer=$(winpath "$VIEWER"),SimpleWinClass" \
    "bare_window=$(winpath "$BARE_WINDOW"),BenchBareWindow" >>"$SAMPLES"

say "bench: repaint and memory, $ROUNDS rounds of $REPAINTS forced repaints each"
drive repaint "$ROUNDS" "$REPAINTS" \
    "viewer=$(winpath "$VIEWER"),SimpleWinClass,$(winpath "$RUN/note")" \
    "bare_pane=$(winpath "$BARE_PANE"),BenchBarePane,$(winpath "$RUN/note")" \
    "bare_pane_list=$(winpath "$BARE_PANE_LIST"),BenchBarePane,$(winpath "$RUN/note")" >>"$SAMPLES"

say "bench: big file, $ROUNDS rounds of $REPAINTS repaints with each note, interleaved"
drive bigfile "$ROUNDS" "$REPAINTS" "$(winpath "$VIEWER")" SimpleWinClass \
    "$(winpath "$RUN/bigfile")" "$TOPIC" >>"$SAMPLES"

say "bench: relay trace of one repaint"
TRACE="$RUN/relay.txt"
(cd "$RUN/note" && exec env WINEDEBUG=+relay wine "$VIEWER" </dev/null >/dev/null 2>"$TRACE") &
TRACED_PID=$!
MARKS="$(drive trace SimpleWinClass)" || { kill "$TRACED_PID" 2>/dev/null || true; exit 1; }
for _ in $(seq 1 100); do
    kill -0 "$TRACED_PID" 2>/dev/null || break
    sleep 0.1
done
if kill -0 "$TRACED_PID" 2>/dev/null; then
    kill "$TRACED_PID" 2>/dev/null || true
fi
wait "$TRACED_PID" 2>/dev/null || true
echo "$MARKS" >>"$SAMPLES"

python3 "$ROOT/bench/report.py" --samples "$SAMPLES" --trace "$TRACE" \
    --viewer "$VIEWER" --bare-window "$BARE_WINDOW" --bare-pane "$BARE_PANE" \
    --bare-window-crt "$BARE_WINDOW_CRT" --repaints "$REPAINTS" \
    --machine "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $(wine --version)"
