#!/bin/bash
# Runs that end abnormally, on a build folder of their own (the same
# sources, as a second clone would build them): after each, the next
# `scripts/test.sh` of that folder must pass with no hand-made clean-up, and
# no process of that folder may be left. The run that is ended is the
# preview's end-to-end test, which starts the most: a virtual display, a
# wineserver of its own, the viewer and the watch on the originals.
# The scratch folder is removed at the end when every case passed.
# Usage: abnormal_ends.sh SCRATCH_BUILD TEMPLATE_BUILD
#   TEMPLATE_BUILD: a build folder whose template Wine prefix the scratch
#   folder's prefixes are copied from (the calling suite's)
set -u
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
SCRATCH="$1"
export BUILD="$SCRATCH" PE_NOTES_TEMPLATES="$2"
# Not part of the calling run: the scratch folder's runs have their own marks.
unset PE_NOTES_RUN DISPLAY
LOG="$SCRATCH.log"
failures=0
check() {
    if [ "$2" -eq 0 ]; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi
}

# Every process of this user that names the scratch folder in its
# environment or command line, this script and its children left out.
left_over() {
    local entry pid
    for entry in /proc/[0-9]*; do
        pid="${entry#/proc/}"
        [ "$pid" = $$ ] || [ "$pid" = "$BASHPID" ] && continue
        [ -O "$entry" ] || continue
        grep -q '^State:[[:space:]]*Z' "$entry/status" 2>/dev/null && continue
        if grep -qaF "$SCRATCH" "$entry/environ" "$entry/cmdline" 2>/dev/null; then
            [ "$(awk '/^PPid:/ { print $2 }' "$entry/status" 2>/dev/null)" = $$ ] && continue
            printf '%s (%s)\n' "$pid" "$(tr '\0' ' ' <"$entry/cmdline" | cut -c1-80)"
        fi
    done
}

# The pid of the process whose command line starts with WORD and that
# belongs to the scratch folder's runs.
find_process() {
    local entry
    for entry in /proc/[0-9]*; do
        [ -O "$entry" ] || continue
        case "$(tr '\0' ' ' <"$entry/cmdline" 2>/dev/null)" in "$1"*) ;; *) continue ;; esac
        grep -qaF "$SCRATCH" "$entry/environ" 2>/dev/null || continue
        echo "${entry#/proc/}"
        return 0
    done
    return 1
}

# Waits up to 60 s for the preview of the scratch folder's test to be up.
preview_up() {
    local i
    for i in $(seq 1 600); do
        compgen -G "$SCRATCH/preview-test/screenshots/*.png" >/dev/null && return 0
        sleep 0.1
    done
    return 1
}

test_run() { bash "$ROOT/scripts/test.sh" "$@" >>"$LOG" 2>&1; }
start_test_run() {
    rm -rf "$SCRATCH/preview-test/screenshots"
    bash "$ROOT/scripts/test.sh" -R preview_end_to_end >>"$LOG" 2>&1 &
    RUN_PID=$!
}

# Then: the next run passes, and nothing of the folder is left after it.
then_clean() {
    local what="$1" left
    # What the abnormal end itself left, for the log.
    left="$(left_over)"
    echo "  left by $what: ${left:-nothing}" | head -n 6
    test_run -R preview_end_to_end
    check "after $what, the next test.sh passes" $?
    left="$(left_over)"
    check "and no process of the build folder is left${left:+: $left}" "$([ -z "$left" ]; echo $?)"
}

# However this script ends, nothing of the scratch folder outlives it; a
# run of it killed before is cleaned up at the start.
stop_scratch() {
    local pids
    pids="$(left_over | cut -d' ' -f1)"
    # shellcheck disable=SC2086
    [ -z "$pids" ] || kill -KILL $pids 2>/dev/null
    return 0
}
trap stop_scratch EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
stop_scratch
rm -rf "$SCRATCH" "$LOG"
test_run -R 'preview_end_to_end'
check "a first run on the scratch build folder passes (see $LOG)" $?

start_test_run
preview_up
kill -KILL "$(find_process ctest)"
wait "$RUN_PID"
then_clean "ctest killed with -9"

start_test_run
preview_up
kill -KILL "$(find_process "/usr/bin/python3 $ROOT/preview/e2e_preview.py")"
wait "$RUN_PID"
then_clean "the preview's test script killed with -9"

start_test_run
preview_up
kill -TERM "$RUN_PID"
wait "$RUN_PID"
check "SIGTERM ends test.sh with exit code 143" "$([ $? -eq 143 ]; echo $?)"
then_clean "SIGTERM to test.sh"

start_test_run
preview_up
kill -KILL "$RUN_PID"
wait "$RUN_PID"
then_clean "test.sh killed with -9"

# The preview as an author starts it, headless, then killed with -9.
PREVIEW_DIR="$SCRATCH/author-preview" bash "$ROOT/scripts/preview.sh" 2 >>"$LOG" 2>&1 &
preview=$!
for _ in $(seq 1 600); do
    compgen -G "$SCRATCH/author-preview/screenshots/*.png" >/dev/null && break
    sleep 0.1
done
kill -KILL "$preview"
wait "$preview"
then_clean "preview.sh killed with -9"

# Last: the next run builds everything again.
start_test_run
preview_up
rm -rf "$SCRATCH"
kill -KILL "$RUN_PID"
wait "$RUN_PID"
then_clean "the build folder removed midway"

[ $failures -eq 0 ] || exit 1
rm -rf "$SCRATCH"
