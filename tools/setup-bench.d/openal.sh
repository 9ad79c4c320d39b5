#!/bin/sh
# Builds OpenAL Soft 1.24.2 for both Windows targets (i686 and x86_64) as a
# static library. Only bench_mixer uses it, to weigh our mixer against an
# established software mixer in the same run: nothing of it goes into the SDK
# or the shipped DLLs.
#
# The source: Debian 12 offers only 1.19.1, whose source the archive no
# longer serves. The next release's (trixie's) upstream tarball is taken
# through a private apt configuration in the machine's cache (the machine's
# own sources are left alone; the archive's address is the one they name)
# and checked against the SHA-256 that trixie's signed Sources index lists
# for it. Its Debian packaging is not needed (the library is built as it
# comes).
#
# Built once per machine, in its cache of third-party builds (lib/cache.sh),
# keyed by this script and the tarball's checksum; the checkout links to it
# (git ignores build-deps):
#   build-deps/<processor>/openal -> the entry: include/AL/ (al.h alc.h
#                                    alext.h ...), lib/ (libOpenAL32.a +
#                                    helpers)
#   build-deps/<processor>/openal.status  why it is missing, if it is
#
# Only the library itself is built: no device back-ends (the benchmark
# renders through the loopback device), no utilities, examples or tests.
#
# Since no test needs it, `make bench` alone runs this step (setup-bench.sh),
# and a source that cannot be had or a build that fails is reported once and
# skipped; bench_mixer then prints the reason.
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
deps="$root/build-deps"
pkg=openal-soft
upstream=1.24.2
suite=trixie
jobs=$(nproc 2>/dev/null || echo 2)
. "$here/../lib/cache.sh"
. "$here/../lib/debian-source.sh"
cache=$(cache_root)
src="$cache/src"

SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo

. "$here/../lib/bench-peer.sh"
peer_init openal bench_mixer

# The cache entry of a processor: its key is this script (the recipe), the
# source's checksum and the cross compiler's version.
entry() {
    cc="$1-w64-mingw32-gcc-posix"
    echo "$cache/build/$pkg-$upstream-$1-$(cache_key "$pkg $upstream $1
$(cat "$tree/.sha256" 2>/dev/null)
$($cc --version 2>/dev/null | head -n 1)" "$here/openal.sh")"
}
built() {
    [ -f "$(entry "$1")/.done" ]
}
# Points the checkout at a processor's entry.
use() {
    cache_link "$(entry "$1")" "$deps/$1/openal"
    rm -f "$deps/$1/openal.status"
}
tree="$src/$pkg-$upstream"
if [ -f "$tree/.unpacked" ] && built i686 && built x86_64; then
    use i686
    use x86_64
    exit 0
fi

# OpenAL Soft's build runs small tools of its own, built by the machine's
# compiler: the cross compiler alone is not enough.
need_tools cc:gcc cmake:cmake make:make sha256sum:coreutils

tarball="${pkg}_$upstream.orig.tar.gz"
# A source that could not be had is not asked for again on every build (each
# try costs seconds): only once this file is removed.
missing="$cache/.openal-source-missing"
mkdir -p "$src"
if [ ! -f "$tree/.unpacked" ]; then
    if [ -f "$missing" ]; then
        skip "the source of $pkg $upstream could not be had before ($(cat "$missing")); remove $missing to try again"
    fi
    gone() { echo "$*" >"$missing"; skip "$*"; }

    # The private apt configuration: trixie's source index only, verified by
    # the archive keyring the machine already trusts.
    apt="$cache/apt-$suite"
    mkdir -p "$apt/state/lists/partial" "$apt/cache/archives/partial"
    keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    archive=$(debian_archive)
    [ -n "$archive" ] || skip "the machine's apt sources name no Debian archive for its release"
    echo "deb-src [signed-by=$keyring] $archive $suite main" >"$apt/sources.list"
    set -- -o "Dir::Etc::sourcelist=$apt/sources.list" -o "Dir::Etc::sourceparts=-" \
        -o "Dir::State=$apt/state" -o "Dir::Cache=$apt/cache" -o "Acquire::Check-Valid-Until=false"
    log "reading $suite's source index (private apt configuration in $apt)"
    apt-get "$@" update -qq >"$apt/update.log" 2>&1 || gone "could not read $suite's source index, see $apt/update.log"
    want=$(apt-cache "$@" showsrc "$pkg" 2>/dev/null |
        sed -n '/^Checksums-Sha256:/,/^[^ ]/p' | awk -v f="$tarball" 'NF==3 && $3==f {print $1}' | head -n 1)
    [ -n "$want" ] || gone "$suite's source index lists no $tarball"
    if [ ! -f "$src/$tarball" ] || [ "$(sha256sum "$src/$tarball" | awk '{print $1}')" != "$want" ]; then
        rm -f "$src/$tarball"
        # The package's .dsc and .debian.tar.xz may be gone from the archive:
        # apt then reports a failure although the tarball came; the checksum
        # decides.
        (cd "$src" && apt-get "$@" source -qq --download-only "$pkg" >"$apt/download.log" 2>&1) || true
    fi
    [ -f "$src/$tarball" ] || gone "could not download $tarball, see $apt/download.log"
    have=$(sha256sum "$src/$tarball" | awk '{print $1}')
    if [ "$have" != "$want" ]; then
        rm -f "$src/$tarball"
        gone "checksum mismatch for $tarball (index $want, file $have)"
    fi
    log "$tarball matches $suite's index (SHA-256 $want)"
    rm -rf "$tree"
    mkdir -p "$tree"
    tar -xzf "$src/$tarball" -C "$tree" --strip-components=1
    echo "$want" >"$tree/.sha256"
    # The one change: $<BUILD_LOCAL_INTERFACE:...> needs CMake 3.26, Debian 12
    # has 3.25; for this static build that is never installed
    # $<BUILD_INTERFACE:...> means the same.
    n=$(grep -c 'BUILD_LOCAL_INTERFACE' "$tree/CMakeLists.txt" || true)
    sed -i 's/\$<BUILD_LOCAL_INTERFACE:/$<BUILD_INTERFACE:/g' "$tree/CMakeLists.txt"
    log "CMakeLists.txt: $n use(s) of \$<BUILD_LOCAL_INTERFACE:...> changed to \$<BUILD_INTERFACE:...> (CMake 3.25)"
    touch "$tree/.unpacked"
fi
rm -f "$missing"

# Builds the entry of $proc (under the cache's lock: another set-up may be
# at it); on failure says why in the checkout's status file.
build_proc() {
    built "$proc" && return 0
    out=$(entry "$proc")
    bld="$out.build"
    log "building $pkg $upstream for $proc (a few minutes; log: $bld.log)"
    rm -rf "$bld"
    mkdir -p "$bld"
    if ! (cd "$bld" && cmake "$tree" -DCMAKE_TOOLCHAIN_FILE="$root/tools/cmake/toolchain-$proc-mingw.cmake" \
            -DCMAKE_BUILD_TYPE=Release -DLIBTYPE=STATIC -DALSOFT_UTILS=OFF -DALSOFT_EXAMPLES=OFF \
            -DALSOFT_TESTS=OFF -DALSOFT_INSTALL=OFF -DALSOFT_NO_CONFIG_UTIL=ON -DALSOFT_EMBED_HRTF_DATA=OFF \
            -DALSOFT_BACKEND_WINMM=OFF -DALSOFT_BACKEND_DSOUND=OFF -DALSOFT_BACKEND_WASAPI=OFF \
            -DALSOFT_BACKEND_PORTAUDIO=OFF -DALSOFT_BACKEND_WAVE=OFF -DALSOFT_BACKEND_OTHERIO=OFF &&
            cmake --build . --target OpenAL -j"$jobs") >"$bld.log" 2>&1; then
        mkdir -p "$deps/$proc"
        echo "the build of $pkg $upstream for $proc failed, see $bld.log" >"$deps/$proc/openal.status"
        log "the build for $proc failed, see $bld.log - bench_mixer runs without the comparison there"
        return 0
    fi
    rm -rf "$out.new"
    mkdir -p "$out.new/lib" "$out.new/include/AL"
    cp "$(find "$bld" -name 'libOpenAL32.a' | head -n 1)" "$out.new/lib/libOpenAL32.a"
    # Shared helpers the static library needs beside it, if this version
    # keeps any in libraries of their own.
    for l in common alcommon; do
        f=$(find "$bld" -name "lib$l.a" | head -n 1)
        [ -z "$f" ] || cp "$f" "$out.new/lib/libOpenAL32$l.a"
    done
    cp "$tree"/include/AL/*.h "$out.new/include/AL/"
    # bench_mixer's build checks the library anew when this changes.
    echo "$pkg $upstream $(basename "$out")" >"$out.new/.stamp"
    touch "$out.new/.done"
    rm -rf "$out" "$bld"
    mv "$out.new" "$out"
}

for proc in i686 x86_64; do
    cache_locked "build-$pkg-$proc" build_proc
    if built "$proc"; then use "$proc"; fi
done
