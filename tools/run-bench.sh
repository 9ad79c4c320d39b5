#!/bin/sh
# Runs every benchmark program of a target's build folder under Wine.
# usage: run-bench.sh <build-dir> [name-filter]
# Where this kernel cannot run 32-bit programs, the run of the 32-bit
# benchmarks moves into the emulated test machine (vm-run.sh), where no
# figure is a speed: each benchmark says so on its first line.
. "$(dirname "$0")/vm.sh"
vm_delegate "$0" "$@"
set -e
b=$(cd "$1" && pwd); shift
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"
wine_env "$b"
cd "$b/bin"
# One virtual display and one wineserver for the whole run; Wine's own
# background processes end with the server, before the display goes.
xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
    # Fails when a server of the prefix is still up (setting it up just now
    # started one): that one serves the run instead.
    wineserver -p 2>/dev/null || true
    wine cmd /c exit >/dev/null 2>&1 </dev/null
    for exe in bench_*"$0"*.exe; do
        [ -f "$exe" ] || continue
        echo "== $exe"
        wine "$exe" || echo "!! $exe failed"
    done
    wineserver -k' "${1:-}"
