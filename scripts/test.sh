#!/bin/bash
# Installs what is missing, builds, and runs every test under Wine on a
# virtual display, in the tests' own Wine prefix. Ends with CTest's summary.
# Arguments go to CTest (for instance -R viewer_tests).
set -euo pipefail
source "$(dirname "$0")/common.sh"

lock_build
bash "$ROOT/scripts/setup.sh"
configure_and_build
ensure_test_prefix
ensure_test_prefix64
export WINEPREFIX="$TEST_WINEPREFIX"

CTEST_PID=""
# However the run ends (failure, timeout, Ctrl+C, kill), what it started goes:
# CTest and its tests, every Wine process of the test prefix, the display.
cleanup() {
    if [ -n "$CTEST_PID" ]; then stop_tree "$CTEST_PID"; fi
    stop_wineserver
    stop_wine_leftovers "$TEST_WINEPREFIX"
    # The x64 tests' prefix has no server of the script's own: they start one.
    WINEPREFIX="$TEST_WINEPREFIX64" wineserver -k </dev/null >/dev/null 2>&1 || true
    stop_wine_leftovers "$TEST_WINEPREFIX64"
    stop_xvfb
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
start_xvfb
start_wineserver

cd "$BUILD"
started=$EPOCHREALTIME
# In the background, so that a signal reaches the traps at once. Each entry
# has its own timeout; 120 s is for any entry registered without one.
ctest --output-on-failure -j "$(nproc)" --timeout 120 "$@" &
CTEST_PID=$!
code=0
wait "$CTEST_PID" || code=$?
CTEST_PID=""
awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "test phase: %.1f s\n", b - a }'
exit $code
