# Sourced by the runners: moves the run into the emulated test machine
# (vm-run.sh) when this machine's kernel cannot execute the 32-bit programs
# that Wine needs. Inside that machine, or where they run, nothing changes.

# True when a 32-bit program runs here (the i386 loader that Wine needs).
host_runs_32bit() {
    /lib/ld-linux.so.2 --version >/dev/null 2>&1
}

# vm_delegate <script> [args...]: re-runs the calling script in the emulated
# machine when needed; returns otherwise.
vm_delegate() {
    [ -n "$TEST_VM" ] && return 0
    host_runs_32bit && return 0
    echo "$(basename "$1"): this machine cannot run 32-bit programs; running in an emulated x86-64 machine (slower)" >&2
    exec "$(dirname "$1")/vm-run.sh" "$@"
}
