# Sourced: sets up the environment that every Wine run of a build folder shares.
# The prefix lives inside the build folder (one per target) so that a run
# never touches the user's own and a fresh clone starts clean.
# Sourced by the scripts of tools/ only: wine64.sh is beside them.
. "$(dirname "$0")/wine64.sh"

# The target of a build folder (x86 or x64), as its configuration wrote it.
build_target() {
    cat "$1/target" 2>/dev/null || echo x86
}

wine_env() {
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
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
        wineboot -i >/dev/null 2>&1 || true
        wineserver -w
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
