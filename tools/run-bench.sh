#!/bin/sh
# Runs every benchmark program of a target's build folder under Wine.
# usage: run-bench.sh <build-dir> [name-filter]
# Where this kernel cannot run 32-bit programs, the run of the 32-bit
# benchmarks moves into the emulated test machine (vm-run.sh), where no
# figure is a speed: each benchmark says so on its first line.
lib=$(cd "$(dirname "$0")/lib" && pwd)
. "$lib/wine-env.sh"
wine_delegate "$0" "$@"
set -e
[ -n "$1" ] || { echo "usage: $0 <build-dir> [name-filter]" >&2; exit 2; }
b=$(cd "$1" && pwd); shift
wine_env "$b"
cd "$b/bin"
wine_session sh -c '
    for exe in bench_*"$0"*.exe; do
        [ -f "$exe" ] || continue
        echo "== $exe"
        wine "$exe" || echo "!! $exe failed"
    done' "${1:-}"
