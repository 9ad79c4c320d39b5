#!/bin/sh
# Runs a Windows program under Wine with the build folder's own prefix.
# usage: wine-run.sh <build-dir> <program.exe> [args...]
b=$(cd "$1" && pwd); shift
. "$(dirname "$0")/wine-env.sh"
wine_env "$b"
exec wine "$@"
