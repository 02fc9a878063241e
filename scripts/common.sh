# Shared settings for the project's scripts; source it, do not run it.
# Everything Wine-related stays in the build folder: never the user's ~/.wine.

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${BUILD:-$ROOT/build}"

export WINEPREFIX="$BUILD/wineprefix"
export WINEARCH=win32
export WINEDEBUG="${WINEDEBUG:--all}"
# ANSI code page 950, so the title, list rows and face name read as Big5.
export LC_ALL=zh_TW.UTF-8
# Only the code page is wanted: the build tools keep speaking English.
export LANGUAGE=en

say() { printf '%s\n' "$*" >&2; }

# Imports the given .reg lines into the prefix through a UTF-16 file, so
# that names outside ASCII survive; the first argument is that file's path.
import_registry() {
    local reg="$1"
    shift
    printf '%s\r\n' 'Windows Registry Editor Version 5.00' '' "$@" | iconv -f UTF-8 -t UTF-16 >"$reg"
    wine regedit /S "$reg" </dev/null >/dev/null 2>&1
    wineserver -w
}

# Creates the project's own Wine prefix once, with the Big5 face name mapped
# to an installed Kai-style font.
ensure_wineprefix() {
    if [ -f "$WINEPREFIX/.pe-notes-ready" ]; then return 0; fi
    say "Creating the Wine prefix in $WINEPREFIX (takes a few seconds, once)..."
    mkdir -p "$WINEPREFIX"
    # No Mono or Gecko prompts: nothing here needs them.
    WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i </dev/null >/dev/null 2>&1
    import_registry "$BUILD/font-replacement.reg" \
        '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]' \
        '"華康特粗楷體"="AR PL UKai TW"'
    touch "$WINEPREFIX/.pe-notes-ready"
}

# A persistent wineserver with stdio on /dev/null: later wine processes
# start fast and no helper keeps a caller's pipes open.
start_wineserver() {
    wineserver -p </dev/null >/dev/null 2>&1
    wine cmd /c exit </dev/null >/dev/null 2>&1
}

stop_wineserver() {
    wineserver -k </dev/null >/dev/null 2>&1 || true
}

XVFB_PID=""
# Starts a virtual X display on a free number and exports DISPLAY.
start_xvfb() {
    local fdfile
    fdfile="$(mktemp)"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$fdfile" </dev/null >/dev/null 2>&1 &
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

configure_and_build() {
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
        -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" >/dev/null
    cmake --build "$BUILD" -j "$(nproc)"
}
