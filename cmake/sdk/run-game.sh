#!/bin/sh
# Runs a program built against this SDK under Wine, from its own folder.
# The SDK's DLLs of the program's target that the program imports are found
# in its bin/x86 or bin/x64 folder (copies beside the program come first);
# plug-ins loaded by name (sound_fmod.dll) must be beside the program. The
# Wine prefix is
# $WINEPREFIX, or "wine-x86" or "wine-x64" beside the program, made on first
# use; without a display the program gets a virtual one (Xvfb).
# usage: run-game.sh <program.exe> [args...]    exit code: the program's
set -e
if [ $# -lt 1 ] || [ ! -f "$1" ]; then
    echo "usage: run-game.sh <program.exe> [args...]" >&2
    exit 2
fi
# Where this machine's kernel cannot run 32-bit programs (some virtual
# machines boot with that turned off), the run of a 32-bit program moves into
# a small emulated x86-64 machine over this file system (vm-run.sh beside
# this script); 64-bit programs run natively.
. "$(dirname "$0")/vm.sh"
vm_delegate "$0" "$@"
sdk=$(cd "$(dirname "$0")/.." && pwd)
dir=$(cd "$(dirname "$1")" && pwd)
exe=$(basename "$1"); shift

if is_64bit_run "$dir/$exe"; then
    arch=x64
    export WINEARCH=win64
else
    arch=x86
    export WINEARCH=win32
fi
export WINEPREFIX="${WINEPREFIX:-$dir/wine-$arch}"
if [ $arch = x64 ]; then
    . "$(dirname "$0")/wine64.sh"
    wine64_commands "$WINEPREFIX.bin"
fi
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}"
# Wine's drive Z: is the root folder.
export WINEPATH="Z:$(echo "$sdk/bin/$arch" | tr / '\\')${WINEPATH:+;$WINEPATH}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "run-game: making the Wine prefix $WINEPREFIX" >&2
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
fi

cd "$dir"
if [ -n "$DISPLAY" ]; then
    exec wine "$exe" "$@"
fi
command -v xvfb-run >/dev/null 2>&1 || { echo "run-game: no display and no xvfb-run (apt-get install xvfb xauth)" >&2; exit 2; }
# Wine's own background processes hold the virtual display too: wait for
# them before it goes.
# In the emulated machine Wine's desktop process takes longer to start than
# a program waits for it before its first window: start it first, and end it
# with the others once the program is done (it stays until told to go).
export VM_SH="$sdk/tools/vm.sh"
exec xvfb-run -a -s "-screen 0 1280x1024x24" sh -c '
    . "$VM_SH"
    vm_start_desktop
    wine "$0" "$@"; rc=$?
    [ -z "$TEST_VM" ] || wineserver -k
    wineserver -w; exit $rc' "$exe" "$@"
