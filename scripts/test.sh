#!/bin/bash
# Installs what is missing, builds, and runs every test under Wine on a
# virtual display, in the tests' own Wine prefix. Ends with CTest's summary.
# Arguments go to CTest (for instance -R viewer_tests). CTest's own fixture
# (tests/harness/test_env.sh) makes the prefix and starts the display.
set -euo pipefail
source "$(dirname "$0")/common.sh"

lock_build
bash "$ROOT/scripts/setup.sh"
configure_and_build

CTEST_PID=""
# However the run ends (failure, timeout, Ctrl+C, kill), what it started goes:
# CTest and its tests, what the fixture would stop after them (the display,
# every Wine process of the tests' prefixes), and anything else of this run.
# A run killed with -9 leaves them to the next run's start (lock_build).
cleanup() {
    if [ -n "$CTEST_PID" ]; then stop_tree "$CTEST_PID"; fi
    bash "$ROOT/tests/harness/test_env.sh" stop "$BUILD" || true
    end_run
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

cd "$BUILD"
started=$EPOCHREALTIME
# In the background, so that a signal reaches the traps at once. Each entry
# has its own timeout; 120 s is for any entry registered without one.
ctest --output-on-failure -j "$(nproc)" --timeout 120 "$@" 9>&- &
CTEST_PID=$!
code=0
wait "$CTEST_PID" || code=$?
CTEST_PID=""
awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "test phase: %.1f s\n", b - a }'
exit $code
