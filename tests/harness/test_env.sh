#!/bin/bash
# The tests' Wine environment, made and ended by CTest itself (the fixture
# wine_environment of tests/harness/wine_tests.cmake), so that a plain
# `ctest` in the build folder runs as scripts/test.sh does.
#   test_env.sh start BUILD              a PID namespace for the tests, and in it the test
#                                        prefixes, a virtual display and a wineserver
#   test_env.sh stop BUILD               ends the namespace, and with it every process of the tests
#   test_env.sh run BUILD CMD...         CMD in the namespace, with the tests' prefix, locale, display
#   test_env.sh run64 BUILD CMD...       the same in the win64 test prefix, for the x64 samples
#   test_env.sh prefix BUILD PATH        a prefix made as the test prefix is, at PATH
# The namespace is held by a keeper process beside CTest: it ends the
# namespace when the stop fixture asks, or as soon as its CTest is gone,
# however that ended. A CTest started by hand takes the build folder's lock
# here; under scripts/test.sh the script holds it.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: test_env.sh start|stop|run|run64|prefix BUILD ..." >&2; exit 2; }
action="$1"
export BUILD="$2"
shift 2
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"
STATE="$BUILD/test-env"

# The start time of process PID (clock ticks since boot), empty when gone:
# a pid alone may have been handed out again.
process_start() {
    local stat
    stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 0
    stat="${stat##*) }"
    # shellcheck disable=SC2086
    set -- $stat
    printf '%s' "${20}"
}

# The command that enters the tests' namespace (a user without root enters
# the user namespace that owns it first), in this working directory.
enter_command() {
    local user=()
    [ "$(id -u)" -eq 0 ] || user=(--user --preserve-credentials)
    ENTER=(nsenter --target "$(cat "$STATE/namespace")" "${user[@]}" --mount --pid --wd="$PWD")
}

case "$action" in
start)
    # CTest started by hand: the lock, held by the keeper for CTest's run.
    [ "${PE_NOTES_LOCKED_BUILD:-}" = "$BUILD" ] || lock_build "ctest (pid $PPID)"
    namespace_command --mount-proc
    rm -rf "$STATE"
    mkdir -p "$STATE"
    if [ ${#NAMESPACE[@]} -eq 0 ]; then
        # The narrower way: the environment's processes are stopped one by
        # one at the end, and what a killed CTest left is not.
        say "test environment: this kernel lets no PID namespace be made here; the display and Wine are stopped by hand at the end."
        echo none >"$STATE/namespace"
        bash "${BASH_SOURCE[0]}" prepare "$BUILD"
        exit 0
    fi
    bash "${BASH_SOURCE[0]}" keeper "$BUILD" "$PPID" </dev/null >"$STATE/keeper.log" 2>&1 &
    exec 9>&-
    for _ in $(seq 1 100); do [ -s "$STATE/namespace" ] && break; sleep 0.05; done
    if [ ! -s "$STATE/namespace" ]; then say "test environment: the keeper did not start"; cat "$STATE/keeper.log" >&2; exit 1; fi
    enter_command
    "${ENTER[@]}" bash "${BASH_SOURCE[0]}" prepare "$BUILD"
    ;;
keeper)
    ctest_pid="$1"
    ctest_start="$(process_start "$ctest_pid")"
    # With a /proc of its own, where the tests find their own pids. Its
    # first process reaps what the tests leave as orphans.
    namespace_command --mount-proc
    # shellcheck disable=SC2016
    "${NAMESPACE[@]}" bash -c 'trap "exit 0" TERM; while :; do sleep 3600 & wait $!; done' &
    unshared=$!
    first=""
    for _ in $(seq 1 100); do
        read -r first _ <"/proc/$unshared/task/$unshared/children" 2>/dev/null || true
        [ -n "$first" ] && break
        sleep 0.02
    done
    echo $$ >"$STATE/keeper"
    echo "$first" >"$STATE/namespace.new" && mv -f "$STATE/namespace.new" "$STATE/namespace"
    while [ -e "$STATE/namespace" ] && [ "$(process_start "$ctest_pid")" = "$ctest_start" ] &&
          kill -0 "$unshared" 2>/dev/null; do
        sleep 0.2
    done
    # unshare's end ends the namespace's first process, and the kernel every
    # other process in it.
    kill -KILL "$unshared" 2>/dev/null || true
    wait
    ;;
prepare)
    ensure_test_prefix
    ensure_test_prefix64
    start_xvfb
    printf '%s\n' "$XVFB_PID" >"$STATE/xvfb"
    printf '%s\n' "${DISPLAY#:}" >"$STATE/display"
    export WINEPREFIX="$TEST_WINEPREFIX"
    start_wineserver
    say "test environment: prefix $WINEPREFIX, display $DISPLAY, in a PID namespace of its own"
    ;;
stop)
    if [ "$(cat "$STATE/namespace" 2>/dev/null)" = none ]; then
        for prefix in "$TEST_WINEPREFIX" "$TEST_WINEPREFIX64"; do
            WINEPREFIX="$prefix" timeout 20 wineserver -k </dev/null >/dev/null 2>&1 || true
        done
        kill "$(cat "$STATE/xvfb" 2>/dev/null)" 2>/dev/null || true
        rm -rf "$STATE"
        exit 0
    fi
    keeper="$(cat "$STATE/keeper" 2>/dev/null || true)"
    rm -f "$STATE/namespace"
    if [ -n "$keeper" ]; then
        for _ in $(seq 1 50); do kill -0 "$keeper" 2>/dev/null || break; sleep 0.1; done
        kill -KILL "$keeper" 2>/dev/null || true
    fi
    rm -rf "$STATE"
    ;;
run|run64)
    if [ ! -s "$STATE/namespace" ] || [ ! -s "$STATE/display" ]; then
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
    [ "$(cat "$STATE/namespace")" != none ] || exec "$@"
    enter_command
    exec "${ENTER[@]}" "$@"
    ;;
prefix)
    [ $# -ge 1 ] || { say "usage: test_env.sh prefix BUILD PATH"; exit 2; }
    ensure_test_prefix "$1"
    ;;
*)
    say "test_env: unknown action $action"; exit 2 ;;
esac
