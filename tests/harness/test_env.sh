#!/bin/bash
# The tests' environment, made and ended by CTest itself (the fixtures
# test_namespace and wine_environment of tests/harness/wine_tests.cmake), so
# that a plain `ctest` in the build folder runs as scripts/test.sh does.
#   test_env.sh check BUILD              before any entry (CTest's pre-test command): stops a
#                                        CTest started by hand at once when another run holds the lock
#   test_env.sh start BUILD              the lock (a CTest started by hand) and a PID namespace for the tests
#   test_env.sh wine BUILD               in it, the test prefixes, a virtual display and a wineserver
#   test_env.sh wine-stop BUILD          without a namespace, stops the display and Wine by hand
#   test_env.sh stop BUILD               ends the namespace, and with it every process of the tests
#   test_env.sh host BUILD CMD...        CMD in the namespace: a check on this machine, no display
#   test_env.sh run BUILD CMD...         CMD in the namespace, with the tests' prefix, locale, display
#   test_env.sh run64 BUILD CMD...       the same in the win64 test prefix, for the x64 samples
#   test_env.sh prefix BUILD PATH        a prefix made as the test prefix is, at PATH
# The namespace is held by a keeper process beside CTest: it ends the
# namespace when the stop fixture asks, or as soon as its CTest is gone,
# however that ended. A CTest started by hand takes the build folder's lock
# here; under scripts/test.sh the script holds it. The fixtures' other steps
# act only for the CTest that made the environment: one that the lock
# refused leaves the running one's alone.
set -euo pipefail
[ $# -ge 2 ] || { echo "usage: test_env.sh check|start|wine|wine-stop|stop|host|run|run64|prefix BUILD ..." >&2; exit 2; }
action="$1"
export BUILD="$2"
shift 2
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/common.sh"
STATE="$BUILD/test-env"

# The command that enters the tests' namespace (a user without root enters
# the user namespace that owns it first), in this working directory.
enter_command() {
    local user=()
    [ "$(id -u)" -eq 0 ] || user=(--user --preserve-credentials)
    ENTER=(nsenter --target "$(cat "$STATE/namespace")" "${user[@]}" --mount --pid --wd="$PWD")
}

# This fixture step's CTest (its parent), as "pid start-time".
this_ctest() { printf '%s %s' "$PPID" "$(process_start "$PPID")"; }

# Whether the environment in STATE is this CTest's: else this step leaves it
# as it is, saying whose it is.
owned() {
    if [ "$(cat "$STATE/owner" 2>/dev/null)" = "$(this_ctest)" ]; then return 0; fi
    say "test environment: $BUILD's belongs to another run; left as it is."
    return 1
}

# A step of the fixture wine_environment, in the namespace when there is one.
in_namespace() {
    if [ "$(cat "$STATE/namespace")" = none ]; then "$@"; return; fi
    enter_command
    "${ENTER[@]}" "$@"
}

# An entry's command: its use of the environment is marked, so that the stop
# step can tell a selection that ran none of the suite's own entries.
enter_entry() {
    : >"$STATE/used"
    # The tests import their shared modules from the sources: no byte code there.
    export PYTHONDONTWRITEBYTECODE=1
    [ "$(cat "$STATE/namespace")" != none ] || exec "$@"
    enter_command
    exec "${ENTER[@]}" "$@"
}

no_environment() {
    say "test_env: no test environment in $BUILD (the fixture $1 did not run)"
    exit 1
}

case "$action" in
check)
    # Refused here, CTest runs no entry at all, not even the fixtures' ends.
    [ "${PE_NOTES_LOCKED_BUILD:-}" = "$BUILD" ] || (lock_build "ctest (pid $PPID)" "$PPID")
    ;;
start)
    # CTest started by hand: the lock, held by the keeper for CTest's run.
    [ "${PE_NOTES_LOCKED_BUILD:-}" = "$BUILD" ] || lock_build "ctest (pid $PPID)" "$PPID"
    namespace_command --mount-proc
    rm -rf "$STATE"
    mkdir -p "$STATE"
    this_ctest >"$STATE/owner"
    if [ ${#NAMESPACE[@]} -eq 0 ]; then
        # The narrower way: the environment's processes are stopped one by
        # one at the end, and what a killed CTest left is not.
        say "test environment: this kernel lets no PID namespace be made here; the display and Wine are stopped by hand at the end."
        echo none >"$STATE/namespace"
        exit 0
    fi
    bash "${BASH_SOURCE[0]}" keeper "$BUILD" "$PPID" </dev/null >"$STATE/keeper.log" 2>&1 &
    exec 9>&-
    for _ in $(seq 1 200); do [ -s "$STATE/namespace" ] && break; sleep 0.05; done
    if [ ! -s "$STATE/namespace" ]; then say "test environment: the keeper did not start"; cat "$STATE/keeper.log" >&2; exit 1; fi
    say "test environment: a PID namespace of its own for the tests"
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
    for _ in $(seq 1 200); do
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
wine)
    [ -s "$STATE/namespace" ] || no_environment test_namespace
    owned || exit 1
    in_namespace bash "${BASH_SOURCE[0]}" prepare "$BUILD"
    ;;
prepare)
    ensure_test_prefix
    ensure_test_prefix64
    start_xvfb
    printf '%s\n' "$XVFB_PID" >"$STATE/xvfb"
    export WINEPREFIX="$TEST_WINEPREFIX"
    # Kept up until the end: a wineserver that ends between two entries is
    # started again by the next Wine process, with that process's output as
    # its own and its services', which then never reaches its end.
    start_wineserver forever
    WINEPREFIX="$TEST_WINEPREFIX64" WINEARCH=win64 start_wineserver forever
    printf '%s\n' "${DISPLAY#:}" >"$STATE/display"
    say "test environment: prefix $WINEPREFIX, display $DISPLAY"
    ;;
wine-stop)
    [ -s "$STATE/namespace" ] || exit 0
    owned || exit 0
    rm -f "$STATE/display"
    # In a namespace, its end stops them all.
    [ "$(cat "$STATE/namespace")" = none ] || exit 0
    for prefix in "$TEST_WINEPREFIX" "$TEST_WINEPREFIX64"; do
        WINEPREFIX="$prefix" timeout 20 wineserver -k </dev/null >/dev/null 2>&1 || true
    done
    kill "$(cat "$STATE/xvfb" 2>/dev/null)" 2>/dev/null || true
    ;;
stop)
    [ -s "$STATE/namespace" ] || exit 0
    owned || exit 0
    used=0
    [ ! -e "$STATE/used" ] || used=1
    if [ "$(cat "$STATE/namespace")" != none ]; then
        keeper="$(cat "$STATE/keeper" 2>/dev/null || true)"
        rm -f "$STATE/namespace"
        if [ -n "$keeper" ]; then
            for _ in $(seq 1 50); do kill -0 "$keeper" 2>/dev/null || break; sleep 0.1; done
            kill -KILL "$keeper" 2>/dev/null || true
        fi
    fi
    rm -rf "$STATE"
    if [ $used -eq 0 ]; then
        say "test environment: no entry of the suite ran, only the fixtures: the selection holds no test."
        exit 1
    fi
    ;;
host)
    [ -s "$STATE/namespace" ] || no_environment test_namespace
    # A check on this machine: no display; Wine, if it ran, would find no prefix.
    unset DISPLAY
    export WINEPREFIX=/dev/null/no-wine-for-a-host-check
    enter_entry "$@"
    ;;
run|run64)
    [ -s "$STATE/namespace" ] && [ -s "$STATE/display" ] || no_environment wine_environment
    if [ "$action" = run64 ]; then
        export WINEPREFIX="$TEST_WINEPREFIX64" WINEARCH=win64
    else
        export WINEPREFIX="$TEST_WINEPREFIX"
    fi
    export DISPLAY=":$(cat "$STATE/display")"
    enter_entry "$@"
    ;;
prefix)
    [ $# -ge 1 ] || { say "usage: test_env.sh prefix BUILD PATH"; exit 2; }
    ensure_test_prefix "$1"
    ;;
*)
    say "test_env: unknown action $action"; exit 2 ;;
esac
