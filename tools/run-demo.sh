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
exec xvfb-run -a -s "-screen 0 1280x1024x24" wine game.exe "$@"
