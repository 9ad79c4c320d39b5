# Sourced by the runners of tools/, which set $lib to this folder first:
# the environment that every Wine run of a build folder shares (wine_env) and
# the session that a run of several programs shares (wine_session).
# The prefix lives inside the build folder (one per target) so that a run
# never touches the user's own and a fresh clone starts clean; it is copied
# from a prefix made once per machine (wine_prefix_template).
. "$lib/wine64.sh"
. "$lib/vm.sh"
. "$lib/cache.sh"

# The target of a build folder (x86 or x64), as its configuration wrote it.
build_target() {
    cat "$1/target" 2>/dev/null || echo x86
}

# The machine's ready-made prefix for this Wine and WINEARCH, in the cache
# of third-party builds: making one takes a minute natively and several in
# the emulated machine, copying it a second. Keyed by Wine's version, the
# architecture and what wine_env sets in a new prefix (UNMANAGED_PROGRAMS,
# and WINE_PREFIX_RECIPE: bump it when that changes otherwise).
# usage: wine_prefix_template <win32|win64>
WINE_PREFIX_RECIPE=1
wine_prefix_template() {
    echo "$(cache_root)/wine-prefix/$1-$(cache_key "$(dpkg-query -W -f='${Version}' wine 2>/dev/null)
$UNMANAGED_PROGRAMS
$WINE_PREFIX_RECIPE")"
}

wine_env() {
    # Only a prefix still to make needs the template; looked up before HOME
    # changes below.
    template=""
    if [ ! -f "$1/wine/system.reg" ] && [ -z "$WINE_MANAGED_WINDOWS" ]; then
        template=$(wine_prefix_template_for "$1")
    fi
    if [ "$(build_target "$1")" = x64 ]; then
        export WINEARCH=win64
        wine64_commands "$1/winebin"
    else
        export WINEARCH=win32
        # A kernel built without 32-bit support refuses 32-bit Wine itself
        # ("Exec format error"). Say so once, clearly.
        if ! wine --version >/dev/null 2>&1; then
            echo "wine cannot start on this machine: $(wine --version 2>&1 | tail -n 1)" >&2
            echo "(the programs of $1 and Wine are 32-bit: the kernel must run 32-bit programs)" >&2
            exit 1
        fi
    fi
    export WINEPREFIX="$1/wine"
    export WINEDEBUG="${WINEDEBUG:--all}"
    export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
    # A private HOME whose ALSA default is the null device, so that WinMM
    # opens an output even on a machine without a sound card.
    export HOME="$1/home"
    if [ ! -f "$HOME/.asoundrc" ]; then
        mkdir -p "$HOME"
        echo 'pcm.!default { type null }' > "$HOME/.asoundrc"
    fi
    [ -z "$template" ] || wine_prefix_copy "$template" "$WINEPREFIX"
    made=""
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wineboot -i >/dev/null 2>&1 || true
        wineserver -w
        made=1
    fi
    # Windows of the tests, benchmarks and the demo under Xvfb are left to
    # Wine instead of a window manager: there is none, and Wine would wait two
    # seconds for one each time it hides or destroys a managed window. Once
    # per prefix and list; not for a run on a real desktop (wine_managed).
    stamp="$WINEPREFIX/.unmanaged-windows"
    if [ -z "$WINE_MANAGED_WINDOWS" ] && [ "$(cat "$stamp" 2>/dev/null)" != "$UNMANAGED_PROGRAMS" ]; then
        for exe in $UNMANAGED_PROGRAMS; do
            wine reg add "HKCU\\Software\\Wine\\AppDefaults\\$exe\\X11 Driver" /v Managed /d N /f >/dev/null 2>&1 || true
        done
        echo "$UNMANAGED_PROGRAMS" >"$stamp"
    fi
    # A prefix made here becomes the machine's template; in the emulated
    # machine, where copying over the shared file system takes minutes, the
    # runner does that after it (wine_delegate).
    if [ -n "$made" ] && [ -n "$template" ] && [ -z "$TEST_VM" ]; then
        wineserver -w
        wine_prefix_save "$WINEPREFIX" "$template"
    fi
}

# wine_prefix_copy <template> <prefix>: lays out a prefix still to make as a
# copy of the template, if there is one.
wine_prefix_copy() {
    [ ! -f "$2/system.reg" ] && [ -f "$1/system.reg" ] || return 0
    rm -rf "$2"
    mkdir -p "$(dirname "$2")"
    cp -a "$1" "$2.new" && mv "$2.new" "$2"
}

# wine_prefix_save <prefix> <template>: keeps a finished prefix as the
# machine's template unless there is one; copied whole into place, so that
# another clone never takes a half-made one.
wine_prefix_save() {
    [ -f "$1/system.reg" ] && [ -f "$1/.unmanaged-windows" ] && [ ! -d "$2" ] || return 0
    mkdir -p "$(dirname "$2")"
    tmp=$(mktemp -d "$2.XXXXXX")
    if cp -a "$1/." "$tmp/" && mv -T "$tmp" "$2" 2>/dev/null; then
        :
    else
        rm -rf "$tmp"
    fi
}

# wine_delegate <script> <build-dir> [args...]: where the run moves into the
# emulated machine (vm.sh), lays out the build folder's prefix from the
# machine's template here first, runs the script there, keeps a prefix it
# made as the template, and exits with the script's code. Returns otherwise.
wine_delegate() {
    [ -z "$TEST_VM" ] && ! is_64bit_run "$2" && ! host_runs_32bit || return 0
    if [ -d "$2" ]; then
        b=$(cd "$2" && pwd)
        template=$(wine_prefix_template_for "$b")
        wine_prefix_copy "$template" "$b/wine"
    else
        b=""
    fi
    echo "$(basename "$1"): this machine cannot run 32-bit programs; running in an emulated x86-64 machine (slower)" >&2
    "$(dirname "$1")/vm-run.sh" "$@"
    rc=$?
    [ -z "$b" ] || wine_prefix_save "$b/wine" "$template"
    exit $rc
}

# The template's folder for a build folder's target (run before wine_env
# changes WINEARCH and HOME).
wine_prefix_template_for() {
    if [ "$(build_target "$1")" = x64 ]; then
        wine_prefix_template win64
    else
        wine_prefix_template win32
    fi
}

UNMANAGED_PROGRAMS="core_tests.exe bench_random_pump.exe game.exe"

# On a desktop with a window manager, windows are managed as usual: call
# wine_env with WINE_MANAGED_WINDOWS=1, then this. The stamp goes, so that the
# next run under Xvfb unmanages them again.
wine_managed() {
    stamp="$WINEPREFIX/.unmanaged-windows"
    [ -f "$stamp" ] || return 0
    for exe in $UNMANAGED_PROGRAMS; do
        wine reg delete "HKCU\\Software\\Wine\\AppDefaults\\$exe\\X11 Driver" /v Managed /f >/dev/null 2>&1 || true
    done
    rm -f "$stamp"
}

# wine_session <command> [args...]: runs a command (a program, or `sh -c`)
# inside one virtual display (Xvfb) and one wineserver for all the Wine
# programs it starts; returns its exit code. Wine's own background processes
# start first, outside the command's pipes (started by a test they would hold
# its output open), and end with the server, before the display goes (else
# they die complaining of a broken connection). In the emulated machine
# Wine's desktop process (explorer) takes longer to start than a program
# waits for it before its first window: it starts first, and with
# WINE_SESSION_WAIT_DESKTOP=1 the command waits until it is up.
# Call after wine_env.
wine_session() {
    xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
        lib=$0
        . "$lib/vm.sh"
        # Fails when a server of the prefix is still up (setting it up just
        # now started one): that one serves the session instead.
        wineserver -p 2>/dev/null || true
        wine cmd /c exit >/dev/null 2>&1 </dev/null
        if [ -n "$TEST_VM" ]; then
            if [ -n "$WINE_SESSION_WAIT_DESKTOP" ]; then
                vm_start_desktop
            else
                wine explorer.exe /desktop >/dev/null 2>&1 </dev/null &
            fi
        fi
        "$@"
        rc=$?
        wineserver -k 2>/dev/null
        wineserver -w
        exit $rc' "$lib" "$@"
}
