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

# A Unix path as Wine's programs see it: the Unix root is drive Z:.
wine_path() { local p; p="$(realpath -m "$1")"; printf 'Z:%s' "${p//\//\\}"; }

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

# The locks' descriptors: 9 for the build folder, 8 for a preview's own
# folder. No child may keep them, or a lock outlives the script that took
# it; Wine's programs start services that outlive the program itself.
wine() { command wine "$@" 9>&- 8>&-; }
wineserver() { command wineserver "$@" 9>&- 8>&-; }

# --- Runs and what they leave -----------------------------------------------
# Every process a script starts carries its run's mark in its environment
# (Wine passes it on to its own processes), and every run has a record in
# $RUNS: its script's pid and start time. A process whose mark names a run
# that no longer lives is a leftover of that run: killed with -9, or its
# build folder removed midway. The next run of the clone stops it.
RUNS="$BUILD/.runs"
OWN_RUN=0
case "${PE_NOTES_RUN:-}" in
    "$RUNS"/*) ;;  # started by a run of this build folder: part of it
    *) export PE_NOTES_RUN="$RUNS/$$"; OWN_RUN=1 ;;
esac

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

# Records run MARK as the process PID (default: this script).
record_run() {
    local mark="$1" pid="${2:-$$}"
    mkdir -p "$RUNS"
    printf '%s %s %s\n' "$pid" "$(process_start "$pid")" "$(basename "$0")" >"$mark"
}

run_alive() {
    local pid start rest
    [ -f "$1" ] || return 1
    read -r pid start rest <"$1" || return 1
    [ -n "$start" ] && [ "$(process_start "$pid")" = "$start" ]
}

# This shell and the processes it runs under: never stopped by itself.
ancestors() {
    local pid="$BASHPID" stat
    while [ -n "$pid" ] && [ "$pid" -gt 1 ]; do
        echo "$pid"
        stat="$(cat "/proc/$pid/stat" 2>/dev/null)" || break
        stat="${stat##*) }"
        # shellcheck disable=SC2086
        set -- $stat
        pid="$2"
    done
}

# "PID MARK" for every process of this user marked by a run of this build
# folder (this shell and its callers left out).
marked_processes() {
    local skip line file pid
    skip=" $(ancestors | tr '\n' ' ') "
    while IFS= read -r -d '' line; do
        file="${line%%:PE_NOTES_RUN=*}"
        pid="${file#/proc/}"; pid="${pid%/environ}"
        case "$skip" in *" $pid "*) continue ;; esac
        [ -O "/proc/$pid" ] || continue
        printf '%s %s\n' "$pid" "${line#*:PE_NOTES_RUN=}"
    done < <(grep -sazH '^PE_NOTES_RUN=' /proc/[0-9]*/environ 2>/dev/null)
}

# Whether process PID still runs (an exited child not yet waited for does not).
alive() {
    local stat
    stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
    stat="${stat##*) }"
    [ "${stat:0:1}" != Z ]
}

# any_alive PID...: whether one of them still runs.
any_alive() {
    local pid
    for pid in "$@"; do alive "$pid" && return 0; done
    return 1
}

# Stops the given pids: TERM, up to 2 s to go, then KILL.
stop_pids() {
    [ $# -gt 0 ] || return 0
    kill -TERM "$@" 2>/dev/null || true
    local i
    for i in $(seq 1 20); do
        any_alive "$@" || return 0
        sleep 0.1
    done
    kill -KILL "$@" 2>/dev/null || true
}

# Stops every process of run MARK, as its run's end does.
stop_run() {
    local mark="$1" pid m pids=()
    while read -r pid m; do
        [ "$m" = "$mark" ] && pids+=("$pid")
    done < <(marked_processes)
    stop_pids "${pids[@]}"
}

# Stops what earlier runs of this build folder left, and forgets their
# records; runs still going (another preview of this clone) are left alone.
stop_leftovers() {
    local pid mark pids record round
    # Twice: a leftover may be what kept a later run's record alive (a CTest
    # that outlived the test script that started it).
    for round in 1 2; do
        pids=()
        while read -r pid mark; do
            case "$mark" in "$PE_NOTES_RUN") continue ;; "$RUNS"/*) ;; *) continue ;; esac
            run_alive "$mark" || pids+=("$pid")
        done < <(marked_processes)
        # Nothing stopped: a second round would find nothing new.
        [ ${#pids[@]} -gt 0 ] || break
        say "Stopping ${#pids[@]} processes left by an earlier run of $BUILD."
        stop_pids "${pids[@]}"
    done
    for record in "$RUNS"/*; do
        [ -f "$record" ] && ! run_alive "$record" && rm -f "$record"
    done
    return 0
}

# The end of a run that this script started: whatever of it is still there.
end_run() {
    if [ $OWN_RUN -eq 1 ]; then
        stop_run "$PE_NOTES_RUN"
        rm -f "$PE_NOTES_RUN"
    fi
}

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

# The processes that hold FILE open: "pid (command), ...".
holders_of() {
    local fd target pid seen=" " list=()
    for fd in /proc/[0-9]*/fd/*; do
        target="$(readlink "$fd" 2>/dev/null)" || continue
        [ "$target" = "$1" ] || continue
        pid="${fd#/proc/}"; pid="${pid%%/*}"
        case "$seen" in *" $pid "*) continue ;; esac
        seen+="$pid "
        list+=("$pid ($(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | cut -c1-60 | sed 's/ *$//'))")
    done
    local IFS=,
    printf '%s' "${list[*]}" | sed 's/,/, /g'
}

# take_lock FD FILE WHAT: flock on FILE through descriptor FD (8 or 9), or
# stop at once with exit code 3, naming the run that holds it.
take_lock() {
    local fd="$1" file="$2" what="$3" owner pid
    eval "exec $fd>>\"\$file\""
    if ! flock -n "$fd"; then
        owner="$(cat "$file.owner" 2>/dev/null || true)"
        pid="$(sed -n 's/.*(pid \([0-9]*\)).*/\1/p' <<<"$owner")"
        if [ -n "$pid" ] && ! alive "$pid"; then
            # Its holder is gone; what holds it now is a process it left.
            # This shell lets go of the file first, or it would name itself.
            eval "exec $fd>&-"
            stop_leftovers
            eval "exec $fd>>\"\$file\""
            flock -n "$fd" && { write_owner "$file"; return 0; }
            eval "exec $fd>&-"
            say "$what is locked by $(holders_of "$file"), left by $owner, which no longer runs."
            say "Stop those processes, then run again."
            exit 3
        fi
        say "Another run is using $what: ${owner:-a script of this project}."
        say "Wait for it to end, or work in another clone."
        exit 3
    fi
    write_owner "$file"
}

write_owner() {
    printf '%s (pid %s), started %s\n' "$(basename "$0")" "$$" "$(date -u '+%H:%M:%S UTC')" >"$1.owner"
}

# One script at a time per build folder: a second one would rebuild under the
# first one's feet and share its Wine prefixes. The lock goes with the
# script's process; a second script stops at once and says who holds it.
# The first to hold it stops what runs killed before it left.
lock_build() {
    check_build_owner
    mkdir -p "$BUILD"
    take_lock 9 "$BUILD/.script-lock" "$BUILD"
    [ $OWN_RUN -eq 1 ] && record_run "$PE_NOTES_RUN"
    stop_leftovers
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

# --- Prefixes -----------------------------------------------------------------
# Nearly all of a prefix is Wine's builtin DLLs, the same in every prefix.
# One template per architecture is made with wineboot; every prefix of the
# clone is a copy with its files hard-linked to the template's, except the
# registry and the other files Wine writes, which are copied.
# PE_NOTES_TEMPLATES may name another build folder on the same file system
# whose templates to use (the test of abnormal ends does).
template_prefix() {
    local arch="$1" template="${PE_NOTES_TEMPLATES:-$BUILD}/wineprefix-template-$1" version
    version="$(command wine --version) $arch, builtins linked"
    if [ "$(cat "$template/.pe-notes-template" 2>/dev/null)" = "$version" ]; then
        printf '%s' "$template"; return 0
    fi
    say "Setting up the template Wine prefix $template (takes a few seconds, once)..."
    rm -rf "$template"
    mkdir -p "$template"
    # No Mono or Gecko prompts: nothing here needs them.
    WINEPREFIX="$template" WINEARCH="$arch" WINEDLLOVERRIDES="mscoree,mshtml=" \
        wine wineboot -i </dev/null >/dev/null 2>&1
    WINEPREFIX="$template" wineserver -w </dev/null >/dev/null 2>&1
    link_builtins "$template"
    printf '%s\n' "$version" >"$template/.pe-notes-template"
    printf '%s' "$template"
}

# Wine copies its builtin DLLs into a new prefix byte for byte; a copy that
# equals the installed file becomes a symbolic link to it (Wine reads the
# file, finds it is a builtin and loads its own). Other files stay as they are.
link_builtins() {
    local file name dir
    while IFS= read -r -d '' file; do
        name="$(basename "$file")"
        for dir in /usr/lib/*/wine/*-windows; do
            if [ -f "$dir/$name" ] && cmp -s "$file" "$dir/$name"; then
                ln -sf "$dir/$name" "$file"
                break
            fi
        done
    done < <(find "$1/drive_c/windows" -type f -size +8k -print0)
}

# make_prefix PREFIX ARCH [REG-LINES...]: the prefix PREFIX (win32 or
# win64) with the given .reg lines, made once: its marker holds the
# template and the settings, so a change to either makes it again.
make_prefix() {
    local prefix="$1" arch="$2" template settings file
    shift 2
    template="$(template_prefix "$arch")"
    settings="$(cat "$template/.pe-notes-template"; printf '%s\n' "$@")"
    settings="$(md5sum <<<"$settings" | cut -d' ' -f1)"
    if [ "$(cat "$prefix/.pe-notes-ready" 2>/dev/null)" = "$settings" ]; then return 0; fi
    WINEPREFIX="$prefix" wineserver -k </dev/null >/dev/null 2>&1 || true
    rm -rf "$prefix"
    mkdir -p "$(dirname "$prefix")"
    cp -al "$template" "$prefix"
    rm -f "$prefix/.pe-notes-template"
    # What Wine writes in place must not reach the template through a link.
    while IFS= read -r -d '' file; do
        cp -p "$file" "$file.copy" && mv -f "$file.copy" "$file"
    done < <(find "$prefix" -maxdepth 1 -type f -print0
             find "$prefix/drive_c" -type f \( -name '*.ini' -o -name '*.reg' -o -name '*.log' \) -print0)
    (
        export WINEPREFIX="$prefix" WINEARCH="$arch"
        import_registry "$prefix.reg" "$@"
    )
    printf '%s\n' "$settings" >"$prefix/.pe-notes-ready"
}

ensure_wineprefix() { make_prefix "$WINEPREFIX" win32 "${FONT_MAPPING[@]}"; }
# The test prefix, or one made the same way at the path given.
ensure_test_prefix() { make_prefix "${1:-$TEST_WINEPREFIX}" win32 "${FONT_MAPPING[@]}" "${UNMANAGED_WINDOWS[@]}"; }
# The x64 samples: console programs only, no settings.
ensure_test_prefix64() { make_prefix "$TEST_WINEPREFIX64" win64; }

# --- Wine server and display --------------------------------------------------
# A wineserver with stdio on /dev/null: later wine processes start fast and
# no helper keeps a caller's pipes open. It persists for a minute after its
# last client, so one that nobody stops still ends. One already running for
# the prefix (another script's, a user's viewer) is used and left alone.
WINESERVER_PERSISTENCE=60
STARTED_WINESERVER=""
start_wineserver() {
    if wineserver -p"$WINESERVER_PERSISTENCE" </dev/null >/dev/null 2>&1; then
        STARTED_WINESERVER="$WINEPREFIX"
    fi
    wine cmd /c exit </dev/null >/dev/null 2>&1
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
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$fdfile" </dev/null >/dev/null 2>&1 9>&- 8>&- &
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

# Stops the given processes as a terminal would: SIGINT, then SIGTERM and
# SIGKILL to what is left after a grace period each.
STOP_GRACE_TENTHS=15
stop_gently() {
    [ $# -gt 0 ] || return 0
    kill -INT "$@" 2>/dev/null || true
    local signal i pid
    for signal in TERM KILL; do
        for i in $(seq 1 "$STOP_GRACE_TENTHS"); do
            any_alive "$@" || break
            sleep 0.1
        done
        any_alive "$@" || break
        kill -"$signal" "$@" 2>/dev/null || true
    done
    for pid in "$@"; do wait "$pid" 2>/dev/null || true; done
}

# Stops a process this script started and everything it started in turn.
stop_tree() {
    local all=() queue=("$1") next
    while [ ${#queue[@]} -gt 0 ]; do
        next="${queue[0]}"
        queue=("${queue[@]:1}")
        all+=("$next")
        # shellcheck disable=SC2207
        queue+=($(ps -o pid= --ppid "$next" 2>/dev/null || true))
    done
    stop_gently "${all[@]}"
}

configure_and_build() {
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
        -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" >/dev/null 9>&- 8>&-
    cmake --build "$BUILD" -j "$(nproc)" 9>&- 8>&-
}
