#!/bin/sh
# Runs the demo game under Wine; without a display it gets a virtual one.
# usage: run-demo.sh <build-dir> [game args...]
set -e
b=$(cd "$1" && pwd); shift
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"
wine_env "$b"
cd "$b/bin"
if [ -n "$DISPLAY" ]; then
    exec wine game.exe "$@"
fi
# Wine's own background processes hold the virtual display too: wait for
# them to end before it goes, or they die complaining of a broken connection.
exec xvfb-run -a -s "-screen 0 1280x1024x24" sh -c 'wine game.exe "$@"; rc=$?; wineserver -w; exit $rc' sh "$@"
