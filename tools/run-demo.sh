#!/bin/sh
# Runs the demo game under Wine; without a display it gets a virtual one.
# Afterwards says where the game left its log and settings, and on failure
# shows the errors it logged.
# usage: run-demo.sh <build-dir> [game args...]
# Where this kernel cannot run 32-bit programs, the run of the 32-bit demo
# moves into the emulated test machine (vm-run.sh).
lib=$(cd "$(dirname "$0")/lib" && pwd)
. "$lib/wine-env.sh"
wine_delegate "$0" "$@"
set -e
[ -n "$1" ] || { echo "usage: $0 <build-dir> [game args...]" >&2; exit 2; }
b=$(cd "$1" && pwd); shift
[ -z "$DISPLAY" ] || WINE_MANAGED_WINDOWS=1
wine_env "$b"
[ -z "$DISPLAY" ] || wine_managed
cd "$b/bin"
started="$b/.demo-started"
touch "$started"

set +e
if [ -n "$DISPLAY" ]; then
    wine game.exe "$@"
else
    # In the emulated machine the game waits until Wine's desktop is up.
    export WINE_SESSION_WAIT_DESKTOP=1
    wine_session wine game.exe "$@"
fi
rc=$?
set -e

# The log goes where UD_LOG_PATH says (a Windows path, or one relative to
# bin/), else beside game.exe; if the game could not write there it went to
# a per-user folder of the Wine prefix.
case "$UD_LOG_PATH" in
    "") log="$b/bin/game" ;;
    [A-Za-z]:*) log=$(winepath -u "$UD_LOG_PATH" 2>/dev/null) ;;
    /*) log="$UD_LOG_PATH" ;;
    *) log="$b/bin/$UD_LOG_PATH" ;;
esac
if [ ! "$log.log.txt" -nt "$started" ]; then
    found=$(find "$WINEPREFIX/drive_c" -name '*.log.txt' -newer "$started" 2>/dev/null | head -n 1)
    [ -z "$found" ] || log="${found%.log.txt}"
fi
# A capture asked for with -capture (relative to bin/ or absolute).
capture=""
prev=""
for a in "$@"; do
    [ "$prev" = "-capture" ] && capture="$a"
    prev="$a"
done
case "$capture" in
    "") ;;
    [A-Za-z]:*) capture=$(winepath -u "$capture" 2>/dev/null) ;;
    /*) ;;
    *) capture="$b/bin/$capture" ;;
esac
settings=$(find "$WINEPREFIX/drive_c/users" -name Ferncastle.ini 2>/dev/null | head -n 1)
[ -n "$capture" ] && [ -f "$capture" ] && [ "$capture" -nt "$started" ] || capture_old=1
rm -f "$started"
if [ "$(build_target "$b")" = x64 ]; then
    echo "demo: ran the x64 demo game (64-bit)"
else
    echo "demo: ran the x86 demo game (32-bit)"
fi
echo "demo: log      $log.log.html (and .log.txt)"
echo "demo: settings ${settings:-none written}"
if [ -n "$capture" ]; then
    if [ -z "$capture_old" ]; then
        echo "demo: capture  $capture"
    else
        echo "demo: capture  none made (the game ran without sound; see the log)"
    fi
fi
if [ "$rc" != 0 ] && [ -f "$log.log.txt" ]; then
    echo "demo: game.exe ended with code $rc; the errors it logged:"
    grep -E '^[0-9:.]+ (ERROR|WARN) ' "$log.log.txt" || echo "    (none)"
fi
exit $rc
