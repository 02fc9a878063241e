#!/bin/bash
# Each way in killed at a moment that matters, on a build folder of its own
# (the same sources, as a second clone would build them; kept from one run
# to the next): afterwards no process of that folder may be left 5 s later,
# the next short normal run must pass, and a user's processes that merely
# name the folder's path (a `tail -f` of its log, a shell in the folder)
# must survive every case.
# Usage: abnormal_ends.sh SCRATCH_BUILD TEMPLATE_BUILD tests|tools
#   TEMPLATE_BUILD: a build folder whose template Wine prefixes the scratch
#   folder's prefixes are copied from (the calling suite's)
#   tests: test.sh and a CTest started by hand; tools: run.sh, preview.sh,
#   check-notes.sh and the benchmark (two entries, each on a folder of its
#   own, so that CTest runs them side by side)
set -u
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SCRATCH="$1"
GROUP="$3"
export BUILD="$SCRATCH" PE_NOTES_TEMPLATES="$2"
# Not part of the calling run: the scratch folder has its own lock.
unset PE_NOTES_LOCKED_BUILD DISPLAY
# What this proves rests on PID namespaces: where the kernel lets none be
# made, the scripts' narrower way is in use, and the entry says it skips.
if ! (source "$ROOT/scripts/common.sh"; namespaces_allowed); then
    echo "skipped: this kernel lets no PID namespace be made here"
    exit 77
fi
LOG="$SCRATCH.log"
: >"$LOG"
failures=0
check() {
    if [ "$2" -eq 0 ]; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi
}

# The user's processes that name the folder, started here and watched.
mkdir -p "$SCRATCH"
tail -f "$LOG" >/dev/null 2>&1 &
DECOYS=($!)
(cd "$SCRATCH" && exec bash -c 'exec sleep 600') &
DECOYS+=($!)
trap 'kill "${DECOYS[@]}" 2>/dev/null' EXIT

# This script and the processes it runs under, which name the folder in
# their command lines.
ANCESTORS=" "
pid=$$
while [ "$pid" -gt 1 ]; do
    ANCESTORS+="$pid "
    pid="$(awk '/^PPid:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || echo 1)"
done

# "pid (command)" of every process that names the scratch folder in its
# command line, environment or working directory: the decoys, this script
# and its callers left out. One grep and one find, not a command per process.
left_over() {
    local pid
    for pid in $( { grep -laF "$SCRATCH" /proc/[0-9]*/cmdline /proc/[0-9]*/environ
                    find /proc -mindepth 2 -maxdepth 2 -name cwd -lname "$SCRATCH*"; } 2>/dev/null |
                  cut -d/ -f3 | sort -u); do
        case "$ANCESTORS ${DECOYS[*]} $BASHPID " in *" $pid "*) continue ;; esac
        grep -q '^State:[[:space:]]*Z' "/proc/$pid/status" 2>/dev/null && continue
        [ -e "/proc/$pid" ] || continue
        printf '%s (%s) ' "$pid" "$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | cut -c1-70)"
    done
}

# Waits up to 60 s for a process of the folder whose command line holds
# WORD: the moment to kill.
moment() {
    local i pid
    for i in $(seq 1 1200); do
        for pid in $(grep -laF "$1" /proc/[0-9]*/cmdline 2>/dev/null | cut -d/ -f3); do
            grep -qaF "$SCRATCH" "/proc/$pid/cmdline" "/proc/$pid/environ" 2>/dev/null && return 0
        done
        sleep 0.05
    done
    echo "  (the moment '$1' never came)"
    return 1
}

# Started as a terminal starts a command: SIGINT at its default (a script's
# background command has it ignored).
start() { env --default-signal=INT "$@" >>"$LOG" 2>&1 & RUN_PID=$!; }

# kill_at SIGNAL WORD EXPECTED-CODE WHAT COMMAND...: starts COMMAND, sends
# SIGNAL to it at the moment WORD, checks its exit code (any non-zero for
# KILL), that nothing of the folder is left 5 s later and that the decoys
# live.
kill_at() {
    local signal="$1" word="$2" expected="$3" what="$4" code left i began=$EPOCHREALTIME
    shift 4
    start "$@"
    moment "$word"
    check "$what: the moment came" $?
    kill -"$signal" "$RUN_PID"
    { wait "$RUN_PID"; } 2>/dev/null
    code=$?
    check "$what: exit code $expected (got $code)" "$([ "$code" -eq "$expected" ]; echo $?)"
    for i in $(seq 1 50); do
        left="$(left_over)"
        [ -z "$left" ] && break
        sleep 0.1
    done
    check "$what: nothing of the folder is left 5 s later${left:+: $left}" "$([ -z "$left" ]; echo $?)"
    check "$what: the user's processes that name the folder live" "$(kill -0 "${DECOYS[@]}"; echo $?)"
    took "$began"
}

took() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "     (%.1f s)\n", b - a }'; }

# then_passes WHAT COMMAND...: the next short normal run passes.
then_passes() {
    local what="$1" began=$EPOCHREALTIME
    shift
    env --default-signal=INT "$@" >>"$LOG" 2>&1
    check "after $what, the next run passes (see $LOG)" $?
    took "$began"
}

TEST=(bash "$ROOT/scripts/test.sh")
QUICK=(-R viewer_hostile_note)
VIEWER="$SCRATCH/pe_notes_viewer.exe"

# A first normal run builds the folder (only what changed, after the first
# time) and makes its prefixes.
"${TEST[@]}" "${QUICK[@]}" >>"$LOG" 2>&1
check "a first run on the scratch build folder passes (see $LOG)" $?

case "$GROUP" in
tests)
    kill_at KILL "$VIEWER" 137 "test.sh killed with -9 while a test runs the viewer" "${TEST[@]}" "${QUICK[@]}"
    then_passes "test.sh killed with -9" "${TEST[@]}" "${QUICK[@]}"
    kill_at TERM "$VIEWER" 143 "SIGTERM to test.sh while a test runs the viewer" "${TEST[@]}" "${QUICK[@]}"
    kill_at INT "cmake" 130 "SIGINT to test.sh during the build" "${TEST[@]}" "${QUICK[@]}"
    then_passes "SIGINT to test.sh" "${TEST[@]}" "${QUICK[@]}"
    kill_at KILL "$VIEWER" 137 "a CTest started by hand, killed with -9 while a test runs the viewer" \
        ctest --test-dir "$SCRATCH" "${QUICK[@]}"
    then_passes "a CTest killed with -9" ctest --test-dir "$SCRATCH" "${QUICK[@]}"
    ;;
tools)
    kill_at KILL "$VIEWER" 137 "run.sh killed with -9 while the viewer is up" bash "$ROOT/scripts/run.sh"
    then_passes "run.sh killed with -9" bash "$ROOT/scripts/run.sh"
    kill_at KILL "inotifywait" 137 "preview.sh killed with -9 while it watches" \
        env PREVIEW_DIR="$SCRATCH/author-preview" bash "$ROOT/scripts/preview.sh" 2
    kill_at INT "inotifywait" 0 "Ctrl+C to preview.sh while it watches (its normal end)" \
        env PREVIEW_DIR="$SCRATCH/author-preview" bash "$ROOT/scripts/preview.sh" 2
    kill_at KILL "wineserver" 137 "check-notes.sh killed with -9 once Wine is up" bash "$ROOT/scripts/check-notes.sh"
    then_passes "check-notes.sh killed with -9" bash "$ROOT/scripts/check-notes.sh"
    # The benchmark's full run takes minutes: its kill during the build alone.
    kill_at KILL "cmake" 137 "bench/run.sh killed with -9 during its build" \
        env BENCH_BUILD="$SCRATCH/bench-release" bash "$ROOT/bench/run.sh"
    ;;
*)
    echo "usage: abnormal_ends.sh SCRATCH_BUILD TEMPLATE_BUILD tests|tools" >&2
    exit 2 ;;
esac

[ $failures -eq 0 ]
