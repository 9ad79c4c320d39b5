#!/bin/sh
# Runs one phase of a make run (set-up, a build) and notes its time in a file
# whose lines run-tests.sh prints at the end of `make test`.
# usage: timed.sh <times-file> <phase> <command> [args...]
[ $# -ge 3 ] || { echo "usage: $0 <times-file> <phase> <command> [args...]" >&2; exit 2; }
file=$1 phase=$2
shift 2
mkdir -p "$(dirname "$file")"
start=$(date +%s)
"$@"
rc=$?
printf '%s\t%s\t%s\n' "$phase" "$(($(date +%s) - start))" "$rc" >>"$file"
exit $rc
