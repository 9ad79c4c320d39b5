#!/bin/sh
# Runs every benchmark program of a build folder under Wine.
# usage: run-bench.sh <build-dir> [name-filter]
# Where this kernel cannot run 32-bit programs, the whole run moves into the
# emulated test machine (vm-run.sh).
. "$(dirname "$0")/vm.sh"
vm_delegate "$0" "$@"
set -e
b=$(cd "$1" && pwd); shift
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"
wine_env "$b"
# Fails when a server of the prefix is still up (setting it up just now
# started one): that one serves the run instead.
wineserver -p 2>/dev/null || true
wine cmd /c exit >/dev/null 2>&1 </dev/null
for exe in "$b"/bin/bench_*${1:-}*.exe; do
    [ -f "$exe" ] || continue
    echo "== $(basename "$exe")"
    (cd "$b/bin" && xvfb-run -a wine "$exe") || echo "!! $(basename "$exe") failed"
done
wineserver -k
