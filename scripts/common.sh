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

# --- The run's processes -----------------------------------------------------
# Each entry script (test, run, preview, check of the notes, benchmark) runs
# its work in a PID namespace of its own, as that namespace's first process:
# however the run ends, SIGKILL included, the kernel ends every process in
# it (Wine's services, which start sessions of their own, too), and nothing
# outside it can be reached by its clean-up. The script's first process
# stays outside: it holds the build folder's lock, passes signals on, and
# takes the namespace with it when it dies (unshare gets a parent-death
# signal). A user without root makes a user namespace for it, mapped to
# the same user. Where the kernel allows neither, the run goes on in a
# session of its own, whose process group is stopped at its end: narrower,
# since a process that starts a session of its own (Wine's services do)
# escapes it.

# The command that runs a command as the first process of a new PID
# namespace, in NAMESPACE (empty when none can be made here); with
# --mount-proc the namespace gets a /proc of its own.
NAMESPACE=()
namespace_command() {
    local user=()
    [ "$(id -u)" -eq 0 ] || user=(--map-current-user)
    NAMESPACE=(setpriv --pdeathsig KILL unshare "${user[@]}" --pid --fork --kill-child "$@")
    "${NAMESPACE[@]}" true </dev/null >/dev/null 2>&1 || NAMESPACE=()
}

# Whether the kernel lets a run's namespace be made here.
namespaces_allowed() { namespace_command --mount-proc; [ ${#NAMESPACE[@]} -gt 0 ]; }

# The lock of the build folder, through descriptor 9. Every process of the
# run inherits it, so it is free again once the last of them has gone.
# Taken by every way in: the entry scripts, and a CTest started by hand
# (its fixture). LOCKED_BUILD tells the fixture that the run holds it.
lock_build() {
    check_build_owner
    mkdir -p "$BUILD"
    take_lock 9 "$BUILD/.lock" "$BUILD" "$@"
    export PE_NOTES_LOCKED_BUILD="$BUILD"
}

# take_lock FD FILE WHAT [OWNER]: flock on FILE through descriptor FD, or
# stop at once with exit code 3, naming the run that holds it. FILE.pid
# holds the pid and start time of the run's first process: when that has
# gone and the lock is still held, what holds it is left over from a run
# that ended without its clean-up (where no namespace can be made), and is
# ended here, saying so.
take_lock() {
    local fd="$1" file="$2" what="$3" owner="${4:-$(basename "$0") (pid $$)}" pid="${5:-$$}"
    eval "exec $fd>>\"\$file\""
    if ! flock -n "$fd" && ! take_over_lock "$fd" "$file"; then
        say "Another run is using $what: $(cat "$file.owner" 2>/dev/null || echo 'a script of this project')."
        say "Wait for it to end, or work in another clone."
        exit 3
    fi
    printf '%s, started %s\n' "$owner" "$(date -u '+%H:%M:%S UTC')" >"$file.owner"
    printf '%s %s\n' "$pid" "$(process_start "$pid")" >"$file.pid"
}

# The lock on FILE when its run has gone: its holders are ended, then taken.
take_over_lock() {
    local fd="$1" file="$2" run start holders="" link pid
    file="$(realpath "$file")"
    read -r run start <"$file.pid" 2>/dev/null || return 1
    [ -n "$run" ] && [ -n "$start" ] || return 1
    [ "$(process_start "$run")" != "$start" ] || return 1
    for link in $(find /proc/[0-9]*/fd -maxdepth 1 -lname "$file" 2>/dev/null); do
        pid="${link#/proc/}"; pid="${pid%%/*}"
        # This shell and the search's own subshell, gone by now, left out.
        [ "$pid" = "$$" ] || [ "$pid" = "$BASHPID" ] || [ ! -e "/proc/$pid" ] || holders+=" $pid"
    done
    [ -n "$holders" ] || return 1
    say "The run that held $file ($(cat "$file.owner" 2>/dev/null || echo 'unknown')) has gone;"
    say "ending what it left holding the lock:$(for pid in $holders; do printf ' %s (%s)' "$pid" "$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null | cut -c1-40)"; done)"
    # shellcheck disable=SC2086
    kill -KILL $holders 2>/dev/null || true
    for _ in $(seq 1 50); do flock -n "$fd" && return 0; sleep 0.1; done
    return 1
}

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

# enter_run [--lock] [--setup] -- ARGS...: the entry script's first step.
# Outside: takes the lock (--lock), brings the machine up to date (--setup),
# then runs this same script with ARGS in a new namespace and ends with
# its exit code. Inside (the script again, as the namespace's first
# process), it returns, and the script does its work.
RUN_CHILD=""
inside_run() { [ "${PE_NOTES_INSIDE:-}" = "$BUILD" ]; }
enter_run() {
    local lock=0 setup=0
    while [ $# -gt 0 ]; do
        case "$1" in
            --lock) lock=1 ;;
            --setup) setup=1 ;;
            --) shift; break ;;
        esac
        shift
    done
    if inside_run; then
        unset PE_NOTES_INSIDE
        # Without a namespace, Wine's services of the run's prefix (which
        # start sessions of their own) go with its wineserver at the end.
        if [ -n "${PE_NOTES_NO_NAMESPACE:-}" ]; then
            unset PE_NOTES_NO_NAMESPACE
            trap 'wineserver -k </dev/null >/dev/null 2>&1 || true' EXIT
        fi
        # The first process of a namespace gets only the signals it handles.
        trap 'exit 130' INT
        trap 'exit 143' TERM
        trap 'exit 129' HUP
        return 0
    fi
    trap 'pass_signal INT 130' INT
    trap 'pass_signal TERM 143' TERM
    trap 'pass_signal HUP 129' HUP
    [ $lock -eq 0 ] || lock_build
    if [ $setup -eq 1 ]; then
        # Waited for in the background, so that a signal is taken at once.
        # An install that was started is left to finish: dpkg cut off midway
        # leaves the machine broken.
        bash "$ROOT/scripts/setup.sh" &
        wait $!
    fi
    namespace_command --mount-proc
    local code=0
    if [ ${#NAMESPACE[@]} -gt 0 ]; then
        # A process group of its own: Ctrl+C reaches the run through this
        # script alone, which passes it on. SIGINT back to its default, which
        # bash sets to ignored for a command in the background, and which a
        # script cannot trap when it starts ignored.
        PE_NOTES_INSIDE="$BUILD" setsid "${NAMESPACE[@]}" env --default-signal=INT bash "$0" "$@" &
        RUN_CHILD=$!
        wait "$RUN_CHILD" || code=$?
    else
        say "This kernel lets no namespace be made here; the run's processes are stopped by their process group instead."
        PE_NOTES_INSIDE="$BUILD" PE_NOTES_NO_NAMESPACE=1 setsid env --default-signal=INT bash "$0" "$@" &
        RUN_CHILD=$!
        wait "$RUN_CHILD" || code=$?
        kill -KILL -- "-$RUN_CHILD" 2>/dev/null || true
    fi
    exit $code
}

# On a signal to the script: the same signal to the run, which cleans up and
# ends; its exit code, or 128 + the signal's number when it takes more than
# 10 s (this process's end then ends the namespace).
pass_signal() {
    local target="$RUN_CHILD" i code="$2"
    if [ -n "$RUN_CHILD" ]; then
        # In a namespace, its first process is unshare's child.
        [ ${#NAMESPACE[@]} -eq 0 ] || read -r target _ <"/proc/$RUN_CHILD/task/$RUN_CHILD/children" 2>/dev/null || true
        kill -"$1" "${target:-$RUN_CHILD}" 2>/dev/null || true
        for i in $(seq 1 100); do
            kill -0 "$RUN_CHILD" 2>/dev/null || break
            sleep 0.1
        done
        if ! kill -0 "$RUN_CHILD" 2>/dev/null; then
            code=0
            wait "$RUN_CHILD" 2>/dev/null || code=$?
        fi
        # Without a namespace, what the run started goes with its group.
        [ ${#NAMESPACE[@]} -gt 0 ] || kill -KILL -- "-$RUN_CHILD" 2>/dev/null || true
    fi
    exit "$code"
}

# Runs a command in the background and waits for it, so that a signal to
# the script is taken at once rather than after the command.
run_waiting() {
    "$@" &
    wait $!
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

# Imports the given .reg lines into the prefix through a UTF-16 file, so
# that names outside ASCII survive; the first argument is that file's path.
import_registry() {
    local reg="$1"
    shift
    printf '%s\r\n' 'Windows Registry Editor Version 5.00' '' "$@" | iconv -f UTF-8 -t UTF-16 >"$reg"
    wine regedit /S "$reg" </dev/null >/dev/null 2>&1 || return 1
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
    local arch="$1" template="${PE_NOTES_TEMPLATES:-$BUILD}/wineprefix-template-$1" version code=0 file
    version="$(command wine --version) $arch, builtins linked"
    if [ "$(cat "$template/.pe-notes-template" 2>/dev/null)" = "$version" ]; then
        printf '%s' "$template"; return 0
    fi
    say "Setting up the template Wine prefix $template (takes a few seconds, once)..."
    rm -rf "$template"
    mkdir -p "$template"
    # No Mono or Gecko prompts: nothing here needs them.
    WINEPREFIX="$template" WINEARCH="$arch" WINEDLLOVERRIDES="mscoree,mshtml=" \
        wine wineboot -i </dev/null >"$template.log" 2>&1 || code=$?
    WINEPREFIX="$template" wineserver -w </dev/null >/dev/null 2>&1 || true
    # A full disk or a killed wineboot leaves a prefix without its registry:
    # such a template is never marked as made, so the next run makes it again.
    for file in system.reg user.reg userdef.reg; do
        [ -s "$template/$file" ] || { [ $code -ne 0 ] || code=1; }
    done
    if [ $code -ne 0 ]; then
        say "This failed (exit code $code): WINEPREFIX=$template WINEARCH=$arch wine wineboot -i"
        tail -n 5 "$template.log" >&2 || true
        say "Free some disk space if it is full ($(df -h --output=avail "$BUILD" | tail -n1 | tr -d ' ') free), then run again."
        return 1
    fi
    link_builtins "$template" || return 1
    # The marker last, whole or not at all.
    printf '%s\n' "$version" >"$template/.pe-notes-template.new" &&
        mv -f "$template/.pe-notes-template.new" "$template/.pe-notes-template" || return 1
    rm -f "$template.log"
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
    template="$(template_prefix "$arch")" || return 1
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
    if ! (export WINEPREFIX="$prefix" WINEARCH="$arch"; import_registry "$prefix.reg" "$@"); then
        say "This failed: WINEPREFIX=$prefix wine regedit /S $prefix.reg"
        return 1
    fi
    printf '%s\n' "$settings" >"$prefix/.pe-notes-ready"
}

ensure_wineprefix() { make_prefix "$WINEPREFIX" win32 "${FONT_MAPPING[@]}"; }
# The test prefix, or one made the same way at the path given.
ensure_test_prefix() { make_prefix "${1:-$TEST_WINEPREFIX}" win32 "${FONT_MAPPING[@]}" "${UNMANAGED_WINDOWS[@]}"; }
# The x64 samples: console programs only, no settings.
ensure_test_prefix64() { make_prefix "$TEST_WINEPREFIX64" win64; }

# --- Wine server and display --------------------------------------------------
# A wineserver with stdio on /dev/null: later wine processes start fast and
# no helper keeps a caller's pipes open. It ends with the run's namespace,
# and without one a minute after its last client ("forever": at the run's
# end). One already running for the prefix (a user's viewer) is used as it is.
start_wineserver() {
    local persist=-p60
    [ "${1:-}" != forever ] || persist=-p
    wineserver "$persist" </dev/null >/dev/null 2>&1 || true
    wine cmd /c exit </dev/null >/dev/null 2>&1
}

# Whether a wineserver runs for the prefix PREFIX (a user's own Wine program
# in it, say): Wine's server works in a folder named after the prefix's
# device and inode. Only processes this one can see count.
wineserver_running() {
    local id
    id="server-$(stat -c '%d %i' "$1" 2>/dev/null | awk '{ printf "%x-%x", $1, $2 }')"
    [ -n "$(find /proc/[0-9]*/cwd -maxdepth 0 -lname "*/$id" 2>/dev/null | head -n1)" ]
}

XVFB_PID=""
# Starts a virtual X display on a free number and exports DISPLAY. Never
# reset: by default the server resets when its last client goes, and Wine
# processes connecting meanwhile lose their display and die or hang.
start_xvfb() {
    local fdfile
    fdfile="$(mktemp)"
    Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$fdfile" </dev/null >/dev/null 2>&1 &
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

# The viewer's window on the display, by its title "PE 檔案" (Wine gives X
# the title, not the window's class): empty when it is not there.
viewer_window() { xdotool search --name '^PE ' 2>/dev/null | head -n1 || true; }

# The one configure line of the project's build folders; arguments are
# added to it (the benchmark's release build leaves the tests out).
configure() {
    cmake -S "$ROOT" -B "$BUILD" -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" \
        -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" "$@" >/dev/null
}

# A build cut off midway (a kill, a signal that reached make's children
# first) can leave an object or a program written in part, or empty, and
# newer than its sources, which make then takes as built: the marker, left
# only by a build that did not end, names what to make again.
BUILD_MARKER_NAME=.build-in-progress
heal_cut_build() {
    local marker="$BUILD/$BUILD_MARKER_NAME" cut=() when=(-size 0)
    [ -d "$BUILD" ] || return 0
    [ ! -e "$marker" ] || when=(\( -size 0 -o -newer "$marker" \))
    mapfile -d '' cut < <(find "$BUILD" \( -name 'wineprefix*' -o -name test-env \) -prune -o -type f \
        \( -name '*.obj' -o -name '*.o' -o -name '*.a' -o -name '*.exe' -o -name '*.dll' -o -name '*.d' \) \
        "${when[@]}" -print0 2>/dev/null)
    if [ ${#cut[@]} -gt 0 ]; then
        say "The last build was cut off: making again what it may have left in part (${#cut[@]} files)."
        rm -f "${cut[@]}"
    fi
}

configure_and_build() {
    local code=0
    heal_cut_build
    run_waiting configure
    [ -e "$BUILD/$BUILD_MARKER_NAME" ] || : >"$BUILD/$BUILD_MARKER_NAME"
    run_waiting cmake --build "$BUILD" -j "$(nproc)" || code=$?
    # Ended, well or not, by make itself: it removes what it left in part.
    rm -f "$BUILD/$BUILD_MARKER_NAME"
    return $code
}
