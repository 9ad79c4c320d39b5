# Sourced by the runners: moves the run of a 32-bit build into the emulated
# test machine (vm-run.sh) when this machine's kernel cannot execute the
# 32-bit programs that Wine needs for it. Inside that machine, where they
# run, or for a 64-bit build, nothing changes.

# True when a 32-bit program runs here (the i386 loader that Wine needs).
# EMULATE_32BIT=1 answers no on any machine, so that the emulated path can be
# tried and timed where the kernel would run the programs itself.
host_runs_32bit() {
    [ "${EMULATE_32BIT:-0}" = 0 ] || return 1
    /lib/ld-linux.so.2 --version >/dev/null 2>&1
}

# The machine a Windows program is built for, from its PE header: 8664 for
# x64, 014c for x86 ("" when the file is no such program).
pe_machine() {
    pe=$(od -An -tu4 -j60 -N4 "$1" 2>/dev/null | tr -d ' ')
    [ -n "$pe" ] || return 0
    od -An -tx2 -j$((pe + 4)) -N2 "$1" 2>/dev/null | tr -d ' '
}

# True when the first argument of a runner, a build folder or a program,
# belongs to the 64-bit target, which runs natively wherever Wine runs.
is_64bit_run() {
    if [ -d "$1" ]; then
        [ "$(cat "$1/target" 2>/dev/null)" = x64 ]
    else
        [ "$(pe_machine "$1")" = 8664 ]
    fi
}

# vm_delegate <script> [args...]: re-runs the calling script in the emulated
# machine when needed; returns otherwise.
vm_delegate() {
    [ -n "$TEST_VM" ] && return 0
    is_64bit_run "$2" && return 0
    host_runs_32bit && return 0
    echo "$(basename "$1"): this machine cannot run 32-bit programs; running in an emulated x86-64 machine (slower)" >&2
    exec "$(dirname "$1")/vm-run.sh" "$@"
}

# In the emulated machine Wine's desktop process (explorer) takes longer to
# start than a program waits for it before its first window. Starts it and
# returns once it has finished starting: its processor time has stopped
# growing for two seconds (at most two minutes). Elsewhere does nothing.
vm_start_desktop() {
    [ -n "$TEST_VM" ] || return 0
    wine explorer.exe /desktop >/dev/null 2>&1 </dev/null &
    last="" same=0 tries=0
    while [ $tries -lt 240 ]; do
        sleep 0.5
        tries=$((tries + 1))
        pid=$(pgrep -f 'explorer.exe /desktop' | head -n 1)
        [ -n "$pid" ] || continue
        used=$(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null)
        if [ -n "$used" ] && [ "$used" = "$last" ]; then
            same=$((same + 1))
            [ $same -lt 4 ] || return 0
        else
            same=0
        fi
        last=$used
    done
}
