#!/bin/bash
# The scripts' guards, on scratch build folders: one run at a time per build
# folder, and a clear word about a build folder that belongs to someone else.
# Usage: scripts_test.sh WORK_DIR
set -u
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
WORK="$1"
rm -rf "$WORK"
mkdir -p "$WORK"
failures=0
check() {
    if [ "$2" -eq 0 ]; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi
}
# Runs a script named locker-test that takes the lock of build folder $1,
# says so, then runs $2.
locker() {
    ROOT="$ROOT" BUILD="$1" exec bash -c 'source "$ROOT/scripts/common.sh"; lock_build; echo "lock taken"; '"${2:-}" locker-test 2>&1
}

# A first run holds the lock of its build folder (the sleep in its place).
(locker "$WORK/build" "touch '$WORK/held'; exec sleep 60" >"$WORK/first.log") &
first=$!
for _ in $(seq 1 100); do [ -e "$WORK/held" ] && break; sleep 0.05; done
check "the first run takes the lock" "$([ -e "$WORK/held" ]; echo $?)"

out="$(locker "$WORK/build" "")"
code=$?
echo "$out"
check "a second run on the same build folder stops at once with exit code 3" "$([ $code -eq 3 ]; echo $?)"
check "and names the run that holds it" "$(grep -q "Another run is using $WORK/build: locker-test (pid $first)" <<<"$out"; echo $?)"
check "and does not go on" "$(! grep -q "lock taken" <<<"$out"; echo $?)"

out="$(locker "$WORK/other-build")"
check "a run on another build folder goes on meanwhile" "$(grep -q "lock taken" <<<"$out"; echo $?)"

kill "$first"
wait "$first" 2>/dev/null
out="$(locker "$WORK/build" "")"
check "once the first run has ended the lock is free" "$(grep -q "lock taken" <<<"$out"; echo $?)"

# A build folder of another user: as root one is made; otherwise / will do.
if [ "$(id -u)" -eq 0 ]; then
    foreign="$WORK/foreign-build"
    mkdir -p "$foreign"
    chown nobody "$foreign"
else
    foreign=/
fi
owner="$(stat -c %U "$foreign")"
out="$(locker "$foreign")"
code=$?
echo "$out"
check "a build folder of another user stops the run with exit code 1" "$([ $code -eq 1 ]; echo $?)"
check "and says whose it is and what to do" \
    "$(grep -q "$foreign belongs to $owner, not to you" <<<"$out" && grep -q "remove" <<<"$out"; echo $?)"

[ $failures -eq 0 ]
