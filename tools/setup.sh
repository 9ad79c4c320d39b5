#!/bin/sh
# Installs everything the build and the tests need on a Debian 12 machine.
# Idempotent: when everything is present it only checks and returns.
set -e
here=$(cd "$(dirname "$0")" && pwd)

need=""
command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 || need="$need g++-mingw-w64-i686-posix"
command -v cmake >/dev/null 2>&1 || need="$need cmake"
command -v xvfb-run >/dev/null 2>&1 || need="$need xvfb"
command -v xauth >/dev/null 2>&1 || need="$need xauth"
[ -f /usr/src/googletest/CMakeLists.txt ] || need="$need googletest"
[ -f /usr/include/stb/stb_vorbis.h ] || need="$need libstb-dev"
dpkg -s wine >/dev/null 2>&1 || need="$need wine"
dpkg -s wine32:i386 >/dev/null 2>&1 || need="$need wine32:i386"

SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo

if [ -n "$need" ]; then
    echo "setup: installing$need"
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        $SUDO dpkg --add-architecture i386
    fi
    $SUDO apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $need >/dev/null
fi

# Optional steps of individual libraries (third-party builds and the like).
for step in "$here"/setup.d/*.sh; do
    [ -f "$step" ] || continue
    sh "$step"
done
