#!/bin/sh
# Runs every test program of a build folder under Wine, inside one X server
# (window tests need a display) and one wineserver for the whole run.
# usage: run-tests.sh <build-dir> [ctest args...]
set -e
b=$(cd "$1" && pwd); shift
here=$(cd "$(dirname "$0")" && pwd)
. "$here/wine-env.sh"
wine_env "$b"
exec xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
    wineserver -p
    # Start Wine'"'"'s own background processes now, outside ctest'"'"'s pipes:
    # started by the first test they would hold its output open.
    wine cmd /c exit >/dev/null 2>&1 </dev/null
    ctest --test-dir "$0" --output-on-failure "$@"
    rc=$?
    wineserver -k
    exit $rc' "$b" "$@"
