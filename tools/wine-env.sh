# Sourced: sets up the environment that every Wine run of a build folder shares.
# The prefix lives inside the build folder so that a run never touches the
# user's own and a fresh clone starts clean.
wine_env() {
    export WINEPREFIX="$1/wine"
    export WINEARCH=win32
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
    # Test and benchmark windows are left to Wine instead of a window manager:
    # under Xvfb there is none, and Wine would wait two seconds for one each
    # time it hides or destroys a managed window. Once per prefix.
    if [ ! -f "$WINEPREFIX/.unmanaged-test-windows" ]; then
        for exe in core_tests.exe bench_random_pump.exe; do
            wine reg add "HKCU\\Software\\Wine\\AppDefaults\\$exe\\X11 Driver" /v Managed /d N /f >/dev/null 2>&1 || true
        done
        touch "$WINEPREFIX/.unmanaged-test-windows"
    fi
}
