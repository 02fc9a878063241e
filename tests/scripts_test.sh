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

# Holds the lock of $1 in the background, runs $2 there (a child that
# inherits the lock's descriptor, as a careless script's would), then is
# killed with -9. Sets killed to the locker's pid.
killed_holding() {
    rm -f "$WORK/held"
    (locker "$1" "$2; touch '$WORK/held'; exec sleep 60" >/dev/null) &
    killed=$!
    for _ in $(seq 1 100); do [ -e "$WORK/held" ] && break; sleep 0.05; done
    kill -KILL "$killed"
    wait "$killed" 2>/dev/null
}
child_pid() { cat "$WORK/child.pid" 2>/dev/null; }
# Gone, or a zombie that nobody reaps: it runs no more.
gone() { [ ! -e "/proc/$1" ] || grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }

# What a run killed with -9 left holding the lock carries the run's mark:
# the next run stops it and goes on.
killed_holding "$WORK/build" "sleep 60 & echo \$! >'$WORK/child.pid'"
out="$(locker "$WORK/build" "")"
echo "$out"
check "a lock held by what a killed run left is taken by the next run" "$(grep -q "lock taken" <<<"$out"; echo $?)"
check "which stops what was left first" "$(grep -q "Stopping 1 processes left by an earlier run" <<<"$out" &&
    gone "$(child_pid)"; echo $?)"

# A process that is no run's holds it: the message says the run is gone
# and names the process.
killed_holding "$WORK/build" "env -u PE_NOTES_RUN sleep 60 & echo \$! >'$WORK/child.pid'"
out="$(locker "$WORK/build" "")"
code=$?
echo "$out"
check "a lock held by another process after its run died stops the next run with exit code 3" \
    "$([ $code -eq 3 ]; echo $?)"
check "and says that its holder no longer runs, naming what holds it" \
    "$(grep -qF "$WORK/build is locked by $(child_pid) (sleep 60), left by locker-test (pid $killed), started" <<<"$out" &&
        grep -q "which no longer runs" <<<"$out"; echo $?)"
kill "$(child_pid)" 2>/dev/null

# The lock is not passed on: Wine's programs and servers, started through
# the scripts' wine and wineserver, do not get its descriptor. A stand-in
# for wine lists its open files; run as is, it shows the lock.
mkdir -p "$WORK/bin"
printf '#!/bin/sh\nls -l /proc/$$/fd/\n' >"$WORK/bin/wine"
printf '#!/bin/sh\nls -l /proc/$$/fd/\n' >"$WORK/bin/wineserver"
chmod +x "$WORK/bin/wine" "$WORK/bin/wineserver"
lock_fds() { PATH="$WORK/bin:$PATH" locker "$WORK/build" "$1" | grep -c -- "$WORK/build/.script-lock"; }
check "a program run directly holds the lock's descriptor (the check sees it)" "$([ "$(lock_fds 'command wine')" = 1 ]; echo $?)"
check "a program run through the scripts' wine does not" "$([ "$(lock_fds 'wine; wineserver')" = 0 ]; echo $?)"

# check-notes.sh stops before the lock with exit code 2 when it cannot check.
mkdir -p "$WORK/café"
out="$(BUILD="$WORK/build" bash "$ROOT/scripts/check-notes.sh" "$WORK/café" 2>&1)"
code=$?
echo "$out"
check "check-notes.sh on a folder with a character outside code page 950 exits with 2" "$([ $code -eq 2 ]; echo $?)"
check "and says that Wine's programs cannot open it" \
    "$(grep -qF "$WORK/café: the check runs under Wine in code page 950" <<<"$out" && grep -q "cannot open it" <<<"$out"; echo $?)"
out="$(BUILD="$WORK/build" bash "$ROOT/scripts/check-notes.sh" "$WORK/none" 2>&1)"
check "check-notes.sh on a missing folder exits with 2 and names it" "$([ $? -eq 2 ] && grep -qF "No such folder: $WORK/none" <<<"$out"; echo $?)"
out="$(BUILD="$WORK/build" bash "$ROOT/scripts/check-notes.sh" a b 2>&1)"
check "check-notes.sh with two folders exits with 2 and says how to call it" "$([ $? -eq 2 ] && grep -q "usage:" <<<"$out"; echo $?)"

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
