#!/bin/sh
# Runs a Windows program under Wine with the build folder's own prefix.
# usage: wine-run.sh <build-dir> <program.exe> [args...]
# WINE_RUN_NICE=<n> runs the program at that lower priority (nice).
# Where this kernel cannot run 32-bit programs, the whole run moves into the
# emulated test machine (vm-run.sh).
lib=$(cd "$(dirname "$0")/lib" && pwd)
. "$lib/wine-env.sh"
wine_delegate "$0" "$@"
[ $# -ge 2 ] || { echo "usage: $0 <build-dir> <program.exe> [args...]" >&2; exit 2; }
b=$(cd "$1" && pwd); shift
wine_env "$b"
[ -z "$WINE_RUN_NICE" ] || exec nice -n "$WINE_RUN_NICE" wine "$@"
exec wine "$@"
