#!/bin/sh
# Configures and builds the build folder of one target (x86: 32-bit, x64:
# 64-bit) quietly: one line per finished target, warnings and errors as they
# come; the whole output goes to <build-dir>/build.log and its end is shown
# when the build fails.
# usage: build.sh <build-dir> <x86|x64> <jobs> [target...]   (no target: everything)
set -e
b=$1 arch=$2 jobs=$3; shift 3
src=$(cd "$(dirname "$0")/.." && pwd)
case $arch in
    x86) toolchain=toolchain-i686-mingw.cmake ;;
    x64) toolchain=toolchain-x86_64-mingw.cmake ;;
    *) echo "build: unknown target '$arch' (x86 or x64)" >&2; exit 2 ;;
esac
mkdir -p "$b"
log="$b/build.log"
# Make's own "Entering directory" lines would come from the outer make.
unset MAKEFLAGS MFLAGS MAKELEVEL
# The compiler cache (ccache, which set-up installs) is the machine's: with
# paths taken relative to the checkout, a new clone compiles what another
# clone compiled before in no time. Unless a launcher is set already.
if command -v ccache >/dev/null 2>&1 && [ -z "$CMAKE_CXX_COMPILER_LAUNCHER" ]; then
    export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
    export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$src}" CCACHE_NOHASHDIR=1
fi

# A build folder configured with a toolchain file that is no longer there
# (moved, or another checkout's) is configured afresh.
tc="$src/tools/cmake/$toolchain"
if [ -f "$b/CMakeCache.txt" ] &&
    ! grep -qx "CMAKE_TOOLCHAIN_FILE:[A-Z]*=$tc" "$b/CMakeCache.txt"; then
    rm -rf "$b/CMakeCache.txt" "$b"/CMakeFiles/[0-9]*
fi

if ! cmake -S "$src" -B "$b" -DCMAKE_TOOLCHAIN_FILE="$tc" \
        -DCMAKE_BUILD_TYPE=Release >"$log" 2>&1; then
    cat "$log"
    echo "build: configuring $b failed (log: $log)" >&2
    exit 1
fi

targets=""
for t in "$@"; do targets="$targets --target $t"; done
echo "build: ${*:-everything} for $arch in $b (log: $log)"
# shellcheck disable=SC2086
{ cmake --build "$b" -j "$jobs" $targets 2>&1; echo $? >"$b/.build-rc"; } |
    tee -a "$log" | grep --line-buffered -E 'Built target|warning:|error:' || true
rc=$(cat "$b/.build-rc")
rm -f "$b/.build-rc"
if [ "$rc" != 0 ]; then
    echo "build: failed; the end of $log:" >&2
    tail -n 40 "$log" >&2
    exit 1
fi
