#!/bin/bash
# The scripts' guards, on scratch build folders: one run at a time per build
# folder, taken by every way in; a run's end, however it comes, leaves
# nothing of it; a clear word about a build folder that belongs to someone
# else and about a path the tests cannot hand to Windows programs.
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
# An entry script as the project's are made: it takes the lock of build
# folder $BUILD and enters its run's namespace, says so, then runs $1.
cat >"$WORK/locker-test" <<'SCRIPT'
source "$ROOT/scripts/common.sh"
enter_run --lock -- "$@"
echo "lock taken"
eval "$1"
SCRIPT
locker() { ROOT="$ROOT" BUILD="$1" bash "$WORK/locker-test" "${2:-}" 2>&1; }
gone() { [ ! -e "/proc/$1" ] || grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null; }
wait_for_file() { for _ in $(seq 1 100); do [ -s "$1" ] && return 0; sleep 0.05; done; return 1; }

# The processes whose environment holds the word $1: the test's own
# children mark themselves so; the kernel's view, from outside any run.
marked() { grep -lsaz "^SCRIPTS_TEST_MARK=$1\$" /proc/[0-9]*/environ 2>/dev/null | cut -d/ -f3; }

# A first run holds the lock, and a child of it (which inherits the lock's
# descriptor) runs, marked.
start_first() {
    rm -f "$WORK/held"
    (locker "$WORK/build" "SCRIPTS_TEST_MARK=first sleep 60 & echo x >'$WORK/held'; wait"; true) >"$WORK/first.log" &
    first=$!
    wait_for_file "$WORK/held"
}

start_first
check "the first run takes the lock" "$([ -s "$WORK/held" ]; echo $?)"
out="$(locker "$WORK/build" "")"
code=$?
echo "$out"
check "a second run on the same build folder stops at once with exit code 3" "$([ $code -eq 3 ]; echo $?)"
check "and names the run that holds it" "$(grep -q "Another run is using $WORK/build: locker-test (pid [0-9]*), started" <<<"$out"; echo $?)"
check "and does not go on" "$(! grep -q "lock taken" <<<"$out"; echo $?)"
out="$(cd "$WORK" && BUILD="$WORK/build" bash "$ROOT/tests/harness/test_env.sh" start "$WORK/build" 2>&1)"
code=$?
check "a CTest started by hand meanwhile stops in its fixture with exit code 3, naming the run" \
    "$([ $code -eq 3 ] && grep -q "Another run is using $WORK/build: locker-test" <<<"$out"; echo $?)"
out="$(cd "$WORK" && BUILD="$WORK/build" bash "$ROOT/tests/harness/test_env.sh" check "$WORK/build" 2>&1)"
code=$?
check "CTest's pre-test command stops a CTest started by hand meanwhile with exit code 3, naming the run" \
    "$([ $code -eq 3 ] && grep -q "Another run is using $WORK/build: locker-test" <<<"$out"; echo $?)"
# The fixtures' later steps of a CTest that did not make the environment
# (one that the lock refused) leave the running one's alone.
mkdir -p "$WORK/build/test-env"
echo none >"$WORK/build/test-env/namespace"
echo "1 1" >"$WORK/build/test-env/owner"
for step in wine-stop stop; do
    out="$(BUILD="$WORK/build" bash "$ROOT/tests/harness/test_env.sh" "$step" "$WORK/build" 2>&1)"
    check "the step $step of another CTest leaves the running run's environment as it is" \
        "$([ -s "$WORK/build/test-env/namespace" ] && grep -q "belongs to another run" <<<"$out"; echo $?)"
done
rm -rf "$WORK/build/test-env"
out="$(locker "$WORK/other-build")"
check "a run on another build folder goes on meanwhile" "$(grep -q "lock taken" <<<"$out"; echo $?)"

# However the run ends, the lock is free at once and nothing of it is left.
# The first run above gets SIGTERM, a new one SIGKILL. That nothing of a
# run killed with -9 is left rests on PID namespaces; without them the
# scripts' narrower way leaves it, and only SIGTERM is checked.
signals="TERM KILL"
if ! (source "$ROOT/scripts/common.sh"; namespaces_allowed); then
    echo "skip after SIGKILL to a run, the child it started is gone: this kernel lets no PID namespace be made here"
    signals=TERM
fi
for signal in $signals; do
    [ "$signal" = TERM ] || start_first
    # The subshell's child is the entry script's first process.
    read -r script _ <"/proc/$first/task/$first/children"
    child="$(marked first)"
    kill -"$signal" "$script"
    wait "$first"
    for _ in $(seq 1 50); do [ -z "$(marked first)" ] && break; sleep 0.1; done
    check "after SIG$signal to a run, the child it started is gone" "$([ -n "$child" ] && [ -z "$(marked first)" ]; echo $?)"
    out="$(locker "$WORK/build" "")"
    check "and the next run takes the lock at once" "$(grep -q "lock taken" <<<"$out"; echo $?)"
done

# SIGTERM ends an entry script with 143 and SIGINT with 130, not 0, also
# when its work would have gone on and passed.
for pair in TERM:143 INT:130; do
    signal="${pair%%:*}" expected="${pair##*:}"
    rm -f "$WORK/held"
    # Started as a terminal starts it: a command put in the background by
    # a script has SIGINT ignored, which no script can trap.
    ROOT="$ROOT" BUILD="$WORK/build" env --default-signal=INT bash "$WORK/locker-test" \
        "echo x >'$WORK/held'; sleep 5 & wait" >/dev/null 2>&1 &
    script=$!
    wait_for_file "$WORK/held"
    kill -"$signal" "$script"
    wait "$script"
    code=$?
    check "SIG$signal to an entry script ends it with exit code $expected (got $code)" "$([ "$code" -eq "$expected" ]; echo $?)"
done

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

# A clone whose path holds letters outside ASCII: test.sh says why it
# cannot run there, before it installs or builds anything.
for name in "目錄 二" "café"; do
    mkdir -p "$WORK/$name"
    cp -r "$ROOT/scripts" "$WORK/$name/"
    out="$(BUILD="$WORK/$name/build" bash "$WORK/$name/scripts/test.sh" 2>&1)"
    code=$?
    check "test.sh in a clone at '$name' exits with 2 and says why" \
        "$([ $code -eq 2 ] && grep -q "Clone the project to an ASCII path" <<<"$out" && [ ! -e "$WORK/$name/build" ]; echo $?)"
done

# A clone whose path is longer than Wine lets the tests' deepest path be:
# refused up front, before anything is installed or built.
long="$WORK/$(printf 'a%.0s' $(seq 1 200))"
mkdir -p "$long"
cp -r "$ROOT/scripts" "$long/"
out="$(BUILD="$long/build" bash "$long/scripts/test.sh" 2>&1)"
code=$?
check "test.sh in a clone at a path of ${#long} characters exits with 2 and says why" \
    "$([ $code -eq 2 ] && grep -q "may have at most 185" <<<"$out" && [ ! -e "$long/build" ]; echo $?)"
rm -rf "$long"

# A build cut off midway: the next one makes again what was written after
# its marker, and any empty object, and keeps the rest.
cut="$WORK/cut-build"
mkdir -p "$cut/sub"
echo whole >"$cut/sub/old.obj"
: >"$cut/sub/empty.obj"
touch -d '-2 hours' "$cut/sub/old.obj" "$cut/sub/empty.obj"
touch -d '-1 hour' "$cut/.build-in-progress"
echo part >"$cut/sub/new.obj"
out="$(BUILD="$cut" bash -c 'source "$0/scripts/common.sh"; heal_cut_build' "$ROOT" 2>&1)"
check "after a cut build, its objects written in part and the empty ones are removed, the older kept" \
    "$([ -e "$cut/sub/old.obj" ] && [ ! -e "$cut/sub/empty.obj" ] && [ ! -e "$cut/sub/new.obj" ] &&
       grep -q "The last build was cut off" <<<"$out"; echo $?)"

# A lock held by what a run that has gone left behind (where no namespace
# can be made): the next run ends it, says so and takes the lock.
mkdir -p "$WORK/orphan-build"
( exec 9>>"$WORK/orphan-build/.lock"; flock 9; SCRIPTS_TEST_MARK=orphan exec sleep 60 ) &
orphan=$!
for _ in $(seq 1 50); do flock -n "$WORK/orphan-build/.lock" true || break; sleep 0.05; done
echo "left-over (pid $orphan)" >"$WORK/orphan-build/.lock.owner"
echo "$orphan 1" >"$WORK/orphan-build/.lock.pid"
out="$(BUILD="$WORK/orphan-build" bash -c 'source "$0/scripts/common.sh"; lock_build; echo "lock taken"' "$ROOT" 2>&1)"
check "a lock held by what a run that has gone left is taken over, saying so" \
    "$(grep -q "has gone" <<<"$out" && grep -q "lock taken" <<<"$out" && gone "$orphan"; echo $?)"
wait "$orphan" 2>/dev/null

# A template prefix that wineboot could not make (a full disk, a killed
# wineboot) is never marked as made: the run fails, naming the command,
# and the next run makes it again. Stand-ins for Wine: one that fails, one
# that ends with 0 but writes no registry.
mkdir -p "$WORK/stub-fails" "$WORK/stub-empty"
printf '#!/bin/sh\necho "no space left on device" >&2\nexit 53\n' >"$WORK/stub-fails/wine"
printf '#!/bin/sh\nexit 0\n' >"$WORK/stub-empty/wine"
for stub in fails empty; do
    printf '#!/bin/sh\nexit 0\n' >"$WORK/stub-$stub/wineserver"
    chmod +x "$WORK/stub-$stub/wine" "$WORK/stub-$stub/wineserver"
    out="$(PATH="$WORK/stub-$stub:$PATH" ROOT="$ROOT" BUILD="$WORK/template-$stub" \
        bash -c 'source "$ROOT/scripts/common.sh"; template_prefix win32' 2>&1)"
    code=$?
    echo "$out"
    what="fails"; [ "$stub" = fails ] || what="writes no registry"
    check "a template prefix whose wineboot $what is refused: exit code not 0, the command named" \
        "$([ $code -ne 0 ] && grep -q "This failed (exit code [0-9]*): WINEPREFIX=.* wine wineboot -i" <<<"$out"; echo $?)"
    check "and it is not marked as made" "$([ ! -e "$WORK/template-$stub/wineprefix-template-win32/.pe-notes-template" ]; echo $?)"
done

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
