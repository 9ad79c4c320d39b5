#!/bin/sh
# Builds OpenAL Soft for the 32-bit Windows target from Debian's source
# package, as a static library. Only bench_mixer uses it, to weigh our mixer
# against an established software mixer in the same run: nothing of it goes
# into the SDK or the shipped DLLs.
#
# Result, inside the checkout (git ignores build*/):
#   build-deps/i686/openal/include/AL/  al.h alc.h alext.h ...
#   build-deps/i686/openal/lib/         libOpenAL32.a
#
# Only the library itself is built: no device back-ends (the benchmark
# renders through the loopback device), no utilities, examples or tests.
#
# Since no test needs it, a source package that cannot be had or a build that
# fails is reported and skipped; bench_mixer then says that the comparison is
# missing. Idempotent: a stamp records the source version and this recipe.
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
deps="$root/build-deps"
src="$deps/src"
out="$deps/i686/openal"
pkg=openal-soft
recipe=2                 # bump when the build steps below change
host=i686-w64-mingw32
jobs=2

SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo

log() { echo "openal: $*" >&2; }
skip() { log "$* - bench_mixer runs without the comparison"; exit 0; }

# OpenAL Soft generates tables with small tools of its own, built by the
# machine's compiler: the cross compiler alone is not enough.
need=""
for t in cc:gcc cmake:cmake make:make sha256sum:coreutils; do
    command -v "${t%%:*}" >/dev/null 2>&1 || need="$need ${t#*:}"
done
if [ -n "$need" ]; then
    log "installing$need"
    $SUDO apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $need >/dev/null
fi

. "$here/../debian-source.sh"

ensure_deb_src "$pkg" || skip "no source package $pkg known to apt"
ver=$(src_version "$pkg")
[ -n "$ver" ] || skip "no source package $pkg known to apt"

stamp="$out/.stamp"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$ver recipe $recipe" ] && [ -f "$out/lib/libOpenAL32.a" ]; then
    exit 0
fi
rm -f "$stamp"
# A source that could not be downloaded is not asked for again on every
# build (each try costs seconds): only for a new version or once this file
# is removed.
missing="$deps/i686/.openal-source-missing"
mkdir -p "$src" "$deps/i686"
if [ -f "$missing" ] && [ "$(cat "$missing")" = "$ver" ]; then
    skip "the source of $pkg $ver could not be downloaded before (remove $missing to try again)"
fi

# The source, with Debian's patches applied.
tree=$(fetch_source "$pkg" "$ver") || { echo "$ver" >"$missing"; skip "could not fetch the source of $pkg $ver"; }

log "building $pkg $ver"
bld="$tree/build-i686"
rm -rf "$bld"
mkdir -p "$bld"
if ! (cd "$bld" && cmake .. -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=i686 \
        -DCMAKE_C_COMPILER=$host-gcc-posix -DCMAKE_CXX_COMPILER=$host-g++-posix \
        -DCMAKE_RC_COMPILER=$host-windres -DCMAKE_FIND_ROOT_PATH=/usr/$host \
        -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY \
        -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_BUILD_TYPE=Release \
        -DLIBTYPE=STATIC -DALSOFT_UTILS=OFF -DALSOFT_EXAMPLES=OFF -DALSOFT_TESTS=OFF \
        -DALSOFT_NO_CONFIG_UTIL=ON -DALSOFT_EMBED_HRTF_DATA=OFF -DALSOFT_INSTALL=OFF \
        -DALSOFT_BACKEND_WINMM=OFF -DALSOFT_BACKEND_DSOUND=OFF -DALSOFT_BACKEND_WASAPI=OFF \
        -DALSOFT_BACKEND_PORTAUDIO=OFF -DALSOFT_BACKEND_WAVE=OFF &&
        cmake --build . --target OpenAL -j$jobs) >"$tree/build-i686.log" 2>&1; then
    skip "build failed, see $tree/build-i686.log"
fi
lib=$(find "$bld" -name 'libOpenAL32.a' | head -n 1)
[ -n "$lib" ] || skip "no libOpenAL32.a in $bld"
rm -rf "$out"
mkdir -p "$out/lib" "$out/include/AL"
cp "$lib" "$out/lib/libOpenAL32.a"
# Some versions keep shared helpers in a static library of their own, which
# a static OpenAL32 needs beside it.
common=$(find "$bld" -name 'libcommon.a' | head -n 1)
[ -z "$common" ] || cp "$common" "$out/lib/libOpenAL32common.a"
cp "$tree"/include/AL/*.h "$out/include/AL/"
rm -f "$missing"
echo "$ver recipe $recipe" >"$stamp"
