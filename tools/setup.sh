#!/bin/sh
# Installs everything the build and the tests need on a Debian 12 machine.
# Idempotent: when everything is present it only checks and returns.
# usage: setup.sh      (every make target runs it; make bench runs setup-bench.sh too)
set -e
here=$(cd "$(dirname "$0")" && pwd)

need=""
# Both targets: 32-bit (i686) and 64-bit (x86_64) Windows.
command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 || need="$need g++-mingw-w64-i686-posix"
command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || need="$need g++-mingw-w64-x86-64-posix"
command -v cmake >/dev/null 2>&1 || need="$need cmake"
# The machine's compiler cache, which every clone's builds share (build.sh).
command -v ccache >/dev/null 2>&1 || need="$need ccache"
command -v xvfb-run >/dev/null 2>&1 || need="$need xvfb"
command -v xauth >/dev/null 2>&1 || need="$need xauth"
[ -f /usr/src/googletest/CMakeLists.txt ] || need="$need googletest"
[ -f /usr/include/stb/stb_vorbis.h ] || need="$need libstb-dev"
dpkg -s wine >/dev/null 2>&1 || need="$need wine"
dpkg -s wine64 >/dev/null 2>&1 || need="$need wine64"
dpkg -s wine32:i386 >/dev/null 2>&1 || need="$need wine32:i386"
# The host build under the sanitizers, with libFuzzer, and its decoders.
command -v clang++-14 >/dev/null 2>&1 || need="$need clang-14"
dpkg -s libclang-rt-14-dev >/dev/null 2>&1 || need="$need libclang-rt-14-dev"
dpkg -s libmpg123-dev >/dev/null 2>&1 || need="$need libmpg123-dev"
dpkg -s libxmp-dev >/dev/null 2>&1 || need="$need libxmp-dev"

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

# A kernel that cannot execute 32-bit programs (some virtual machines) leaves
# Wine's 32-bit side dead: the runners then run the 32-bit target in an
# emulated machine that boots the distribution's kernel over this file system
# (vm-run.sh); the 64-bit target still runs natively.
. "$here/lib/vm.sh"
if ! host_runs_32bit; then
    vmneed=""
    command -v qemu-system-x86_64 >/dev/null 2>&1 || vmneed="$vmneed qemu-system-x86"
    ls /boot/vmlinuz-*-amd64 >/dev/null 2>&1 || vmneed="$vmneed linux-image-amd64"
    dpkg -s busybox-static >/dev/null 2>&1 || vmneed="$vmneed busybox-static"
    command -v cpio >/dev/null 2>&1 || vmneed="$vmneed cpio"
    if [ -n "$vmneed" ]; then
        echo "setup: this machine cannot run 32-bit programs; installing$vmneed for the emulated test machine"
        $SUDO apt-get update -qq
        # shellcheck disable=SC2086
        DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $vmneed >/dev/null
    fi
fi

# Optional steps of individual libraries (third-party builds and the like).
for step in "$here"/setup.d/*.sh; do
    [ -f "$step" ] || continue
    sh "$step"
done
