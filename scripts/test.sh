#!/bin/bash
# Installs what is missing, builds, and runs every test under Wine on a
# virtual display, in the tests' own Wine prefix. Ends with CTest's summary.
# Arguments go to CTest (for instance -R viewer_tests). CTest's own fixture
# (tests/harness/test_env.sh) makes the prefix and starts the display.
# The run holds the build folder's lock and lives in a PID namespace of its
# own (scripts/common.sh): when it ends, however it ends, nothing of it is
# left, and a second run of the clone meanwhile stops with exit code 3.
set -euo pipefail
source "$(dirname "$0")/common.sh"

# The tests hand paths to Windows programs through their ANSI calls, in code
# page 950; a path outside ASCII may reach them as another name.
if ! LC_ALL=C grep -q '^[ -~]*$' <<<"$ROOT"; then
    say "$ROOT: the tests run Windows programs that take this path in code page 950, and a name"
    say "outside ASCII may reach them as another one. Clone the project to an ASCII path and run there."
    exit 2
fi

# Wine takes a working directory or a file name of at most MAX_PATH (260)
# characters with its NUL, as "Z:" and the path: the deepest that the tests
# hand to a Windows program is build/notes-build/check-command-hostile/
# 2-2.IMAGE_OPTIONAL_HEADER32.txt, 72 characters after the clone's path.
DEEPEST_TEST_PATH=72
LONGEST_ROOT=$((260 - 1 - 2 - DEEPEST_TEST_PATH))
if [ ${#ROOT} -gt $LONGEST_ROOT ]; then
    say "$ROOT: its path has ${#ROOT} characters; the tests hand Windows programs paths in the build folder"
    say "that Wine takes only up to 260 characters long, so the clone's path may have at most $LONGEST_ROOT."
    say "Clone the project to a shorter path and run there."
    exit 2
fi

enter_run --lock --setup -- "$@"

configure_and_build

cd "$BUILD"
started=$EPOCHREALTIME
code=0
# Each entry has its own timeout; 120 s is for any entry registered without
# one. A selection that matches nothing is an error, not a pass.
run_waiting ctest --output-on-failure -j "$(nproc)" --timeout 120 --no-tests=error "$@" || code=$?
awk -v a="$started" -v b="$EPOCHREALTIME" 'BEGIN { printf "test phase: %.1f s\n", b - a }'
exit $code
