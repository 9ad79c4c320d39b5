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

src_version() {
    apt-cache showsrc "$pkg" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n 1
}

ver=$(src_version)
if [ -z "$ver" ]; then
    # apt knows no source packages yet: a deb-src entry per deb one.
    if [ -f /etc/apt/sources.list.d/debian.sources ] && \
       ! grep -q '^Types:.*deb-src' /etc/apt/sources.list.d/debian.sources; then
        sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
            | $SUDO tee /etc/apt/sources.list.d/debian-src.sources >/dev/null
    fi
    if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
        sed -n 's/^deb /deb-src /p' /etc/apt/sources.list \
            | $SUDO tee /etc/apt/sources.list.d/debian-src.list >/dev/null
    fi
    $SUDO apt-get update -qq
    ver=$(src_version)
fi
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

# The source, checked against the checksums of the package's .dsc (which apt
# verified against the signed archive index), with Debian's patches applied.
tree="$src/$pkg-$ver"
if [ ! -f "$tree/.unpacked" ]; then
    log "fetching $pkg $ver"
    rm -rf "$tree"
    (cd "$src" && apt-get source -qq --download-only "$pkg=$ver" >/dev/null 2>&1) || true
    dsc="$src/${pkg}_${ver#*:}.dsc"
    [ -f "$dsc" ] || { echo "$ver" >"$missing"; skip "could not download the source of $pkg $ver"; }
    sums=$(sed -n '/^Checksums-Sha256:/,/^[^ ]/p' "$dsc" | awk 'NF==3 {print $1, $3}')
    orig=$(echo "$sums" | awk '$2 ~ /\.orig\.tar\.[a-z0-9]*$/ {print $2}' | head -n 1)
    debian=$(echo "$sums" | awk '$2 ~ /\.debian\.tar\.[a-z0-9]*$/ {print $2}' | head -n 1)
    [ -n "$orig" ] || skip "no upstream tarball named in $dsc"
    for f in $orig $debian; do
        [ -f "$src/$f" ] || { echo "$ver" >"$missing"; skip "could not download $f"; }
        want=$(echo "$sums" | awk -v f="$f" '$2==f {print $1}')
        have=$(sha256sum "$src/$f" | awk '{print $1}')
        [ "$want" = "$have" ] || skip "checksum mismatch for $f"
    done
    mkdir -p "$tree"
    tar -xf "$src/$orig" -C "$tree" --strip-components=1
    if [ -n "$debian" ]; then
        tar -xf "$src/$debian" -C "$tree"
        if [ -f "$tree/debian/patches/series" ]; then
            sed -e 's/#.*//' "$tree/debian/patches/series" | while read -r p opt; do
                [ -n "$p" ] || continue
                (cd "$tree" && patch -s ${opt:--p1} <"debian/patches/$p")
            done
        fi
    fi
    touch "$tree/.unpacked"
fi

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
