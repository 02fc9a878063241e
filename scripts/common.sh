# Shared settings for the project's scripts; source it, do not run it.
# Everything Wine-related stays in the build folder: never the user's ~/.wine.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build}"

# The run command's prefix, as a user's desktop needs it.
export WINEPREFIX="$BUILD/wineprefix"
# The tests' prefix: the same font mapping, plus what makes them fast.
TEST_WINEPREFIX="$BUILD/wineprefix-test"
# The x64 samples' prefix: Wine runs 64-bit programs only in a win64 prefix.
TEST_WINEPREFIX64="$BUILD/wineprefix-test64"
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
# ANSI code page 950, so the title, list rows and face name read as Big5.
export LC_ALL=zh_TW.UTF-8
# Only the code page is wanted: the build tools keep speaking English.
export LANGUAGE=en

say() { printf '%s\n' "$*" >&2; }

# The Big5 face name of the pane's font mapped to an installed Kai font.
FONT_MAPPING=(
    '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]'
    '"華康特粗楷體"="AR PL UKai TW"'
)
# Without a window manager, Wine waits about 2 s whenever a managed window
# that was shown is hidden or destroyed; unmanaged windows go at once.
UNMANAGED_WINDOWS=(
    '[HKEY_CURRENT_USER\Software\Wine\X11 Driver]'
    '"Managed"="N"'
)

# Wine refuses a prefix that is not the user's own, with a message that does
# not say what to do: say it first. A build/ made by a run as root is the
# usual cause.
check_build_owner() {
    local path
    for path in "$BUILD" "$WINEPREFIX" "$TEST_WINEPREFIX" "$TEST_WINEPREFIX64"; do
        if [ -e "$path" ] && [ "$(stat -c %u "$path")" != "$(id -u)" ]; then
            say "$path belongs to $(stat -c %U "$path"), not to you ($(id -un))."
            say "Run the scripts as that user, or remove $BUILD (as its owner) and run again as yourself."
            exit 1
        fi
    done
}

# One script at a time per build folder: a second one would rebuild under the
# first one's feet and share its Wine prefixes. The lock goes with the
# script's process; a second script stops at once and says who holds it.
lock_build() {
    check_build_owner
    mkdir -p "$BUILD"
    exec 9>>"$BUILD/.script-lock"
    if ! flock -n 9; then
        say "Another run is using $BUILD: $(cat "$BUILD/.script-lock.owner" 2>/dev/null || echo 'a script of this project')."
        say "Wait for it to end, or work in another clone."
        exit 3
    fi
    printf '%s (pid %s), started %s\n' "$(basename "$0")" "$$" "$(date -u '+%H:%M:%S UTC')" >"$BUILD/.script-lock.owner"
}

# Imports the given .reg lines into the prefix through a UTF-16 file, so
# that names outside ASCII survive; the first argument is that file's path.
import_registry() {
    local reg="$1"
    shift
    printf '%s\r\n' 'Windows Registry Editor Version 5.00' '' "$@" | iconv -f UTF-8 -t UTF-16 >"$reg"
    wine regedit /S "$reg" </dev/null >/dev/null 2>&1
    wineserver -w
}

# Makes the prefix PREFIX with the given .reg lines, once: its marker holds
# the settings, so a change to them is imported at the next run.
make_prefix() {
    local prefix="$1"
    shift
    local settings
    settings="$(printf '%s\n' "$@" | md5sum | cut -d' ' -f1)"
    if [ "$(cat "$prefix/.pe-notes-ready" 2>/dev/null)" = "$settings" ]; then return 0; fi
    say "Setting up the Wine prefix $prefix (takes a few seconds, once)..."
    mkdir -p "$prefix"
    (
        export WINEPREFIX="$prefix"
        # No Mono or Gecko prompts: nothing here needs them.
        WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i </dev/null >/dev/null 2>&1 9>&-
        import_registry "$prefix.reg" "$@" 9>&-
    )
    printf '%s\n' "$settings" >"$prefix/.pe-notes-ready"
}

ensure_wineprefix() { make_prefix "$WINEPREFIX" "${FONT_MAPPING[@]}"; }
ensure_test_prefix() { make_prefix "$TEST_WINEPREFIX" "${FONT_MAPPING[@]}" "${UNMANAGED_WINDOWS[@]}"; }
# Console programs only: no settings.
ensure_test_prefix64() { WINEARCH=win64 make_prefix "$TEST_WINEPREFIX64"; }

# A persistent wineserver with stdio on /dev/null: later wine processes
# start fast and no helper keeps a caller's pipes open. One already running
# for the prefix (another script's, a user's viewer) is used and left alone.
STARTED_WINESERVER=""
start_wineserver() {
    if wineserver -p </dev/null >/dev/null 2>&1 9>&-; then
        STARTED_WINESERVER="$WINEPREFIX"
    fi
    wine cmd /c exit </dev/null >/dev/null 2>&1 9>&-
}

# Stops the wineserver this script started, and with it every Wine process
# of that prefix; nothing of any other prefix.
stop_wineserver() {
    if [ -n "$STARTED_WINESERVER" ]; then
        # Waits for it to be gone: a run right after must not find it dying.
        WINEPREFIX="$STARTED_WINESERVER" wineserver -k </dev/null >/dev/null 2>&1 || true
        WINEPREFIX="$STARTED_WINESERVER" wineserver -w </dev/null >/dev/null 2>&1 || true
        STARTED_WINESERVER=""
    fi
}

# Wine processes of the prefix PREFIX that no wineserver stops any more: a
# wineserver that crashed leaves its clients hanging. Only Wine's own
# programs of this user with exactly this WINEPREFIX are stopped.
stop_wine_leftovers() {
    local prefix="$1" entry pid
    for entry in /proc/[0-9]*; do
        pid="${entry#/proc/}"
        [ -O "$entry" ] || continue
        case "$(readlink "$entry/exe" 2>/dev/null)" in /usr/lib/wine/*) ;; *) continue ;; esac
        if tr '\0' '\n' <"$entry/environ" 2>/dev/null | grep -qxF "WINEPREFIX=$prefix"; then
            kill -KILL "$pid" 2>/dev/null || true
        fi
    done
}

XVFB_PID=""
# Starts a virtual X display on a free number and exports DISPLAY. Never
# reset: by default the server resets when its last client goes, and Wine
# processes connecting meanwhile lose their display and die or hang.
start_xvfb() {
    local fdfile
    fdfile="$(mktemp)"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$fdfile" </dev/null >/dev/null 2>&1 9>&- &
    XVFB_PID=$!
    local i
    for i in $(seq 1 100); do
        if [ -s "$fdfile" ]; then break; fi
        sleep 0.1
    done
    if [ ! -s "$fdfile" ]; then
        say "Xvfb did not start"; rm -f "$fdfile"; return 1
    fi
    export DISPLAY=":$(head -n1 "$fdfile")"
    rm -f "$fdfile"
}

stop_xvfb() {
    if [ -n "$XVFB_PID" ]; then kill "$XVFB_PID" 2>/dev/null || true; wait "$XVFB_PID" 2>/dev/null || true; fi
    XVFB_PID=""
}

# Stops a process this script started and everything it started in turn,
# children first found, then all of them at once.
stop_tree() {
    local pid="$1" all=() queue=("$1") next
    while [ ${#queue[@]} -gt 0 ]; do
        next="${queue[0]}"
        queue=("${queue[@]:1}")
        all+=("$next")
        # shellcheck disable=SC2207
        queue+=($(ps -o pid= --ppid "$next" 2>/dev/null || true))
    done
    kill -TERM "${all[@]}" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

configure_and_build() {
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
        -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" >/dev/null
    cmake --build "$BUILD" -j "$(nproc)"
}
