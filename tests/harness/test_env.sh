#!/bin/bash
# The tests' Wine environment, made and ended by CTest itself (the fixture
# wine_environment of tests/harness/wine_tests.cmake), so that a plain
# `ctest` in the build folder runs as scripts/test.sh does.
#   test_env.sh start BUILD              the test prefix, a virtual display and a wineserver
#   test_env.sh stop BUILD               stops them and every process the tests left
#   test_env.sh run BUILD CMD...         CMD in the tests' environment: prefix, locale, display
#   test_env.sh run64 BUILD CMD...       the same in the win64 test prefix, for the x64 samples
#   test_env.sh prefix BUILD PATH        a prefix made as the test prefix is, at PATH
# Every test under Wine carries the mark of the run BUILD/.runs/ctest, whose
# record names the CTest process; what a CTest killed midway left is
# stopped by the next start.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: test_env.sh start|stop|run|run64|prefix BUILD ..." >&2; exit 2; }
action="$1"
export BUILD="$2"
# CTest gives its tests this mark; started by hand, the fixture takes it too.
export PE_NOTES_RUN="$BUILD/.runs/ctest"
shift 2
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"
STATE="$BUILD/test-env"
CTEST_RUN="$RUNS/ctest"

case "$action" in
start)
    # Nothing of this CTest's own tests runs before its fixture: whatever
    # carries the mark now was left by an earlier one.
    stop_run "$CTEST_RUN"
    stop_leftovers
    record_run "$CTEST_RUN" "$PPID"
    check_build_owner
    ensure_test_prefix
    ensure_test_prefix64
    rm -rf "$STATE"
    mkdir -p "$STATE"
    start_xvfb
    printf '%s\n' "${DISPLAY#:}" >"$STATE/display"
    export WINEPREFIX="$TEST_WINEPREFIX"
    start_wineserver
    say "test environment: prefix $WINEPREFIX, display $DISPLAY, wineserver persisting ${WINESERVER_PERSISTENCE} s"
    ;;
stop)
    for prefix in "$TEST_WINEPREFIX" "$TEST_WINEPREFIX64"; do
        WINEPREFIX="$prefix" timeout 20 wineserver -k </dev/null >/dev/null 2>&1 || true
        stop_wine_leftovers "$prefix"
    done
    # The display, the wineservers of the tests' own prefixes, anything left.
    stop_run "$CTEST_RUN"
    rm -rf "$STATE" "$CTEST_RUN"
    ;;
run|run64)
    if [ ! -s "$STATE/display" ]; then
        say "test_env: no test environment in $BUILD (the fixture wine_environment did not run)"
        exit 1
    fi
    if [ "$action" = run64 ]; then
        export WINEPREFIX="$TEST_WINEPREFIX64" WINEARCH=win64
    else
        export WINEPREFIX="$TEST_WINEPREFIX"
    fi
    export DISPLAY=":$(cat "$STATE/display")"
    # The tests import their shared modules from the sources: no byte code there.
    export PYTHONDONTWRITEBYTECODE=1
    exec "$@"
    ;;
prefix)
    [ $# -ge 1 ] || { say "usage: test_env.sh prefix BUILD PATH"; exit 2; }
    ensure_test_prefix "$1"
    ;;
*)
    say "test_env: unknown action $action"; exit 2 ;;
esac
