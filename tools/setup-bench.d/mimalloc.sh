#!/bin/sh
# Builds mimalloc, Debian 12's source package, for both Windows targets (i686
# and x86_64) as a static library. Only bench_memory uses it, to weigh the
# heap bank against a strong general-purpose allocator in the same run, as a
# MinGW game would link it: nothing of it goes into the SDK or the shipped
# DLLs.
#
# The source comes through `apt-get source` (the machine's deb-src entries);
# its tarballs are checked against the SHA-256 sums of the package's .dsc,
# which apt verified against the signed source index (debian-source.sh).
#
# Result, inside the checkout (git ignores build*/), per target <processor>:
#   build-deps/<processor>/mimalloc/include/  mimalloc.h
#   build-deps/<processor>/mimalloc/lib/      libmimalloc.a
#   build-deps/<processor>/mimalloc.status    why it is missing, if it is
#
# Only the allocator itself is built: no shared library, no override of
# malloc, no tests. Since no test needs it, a source that cannot be had or a
# build that fails is reported once and skipped; bench_memory then prints the
# reason. Idempotent: a stamp per target records the version and this recipe.
#
# Needs: the checkout's tools/lib/debian-source.sh
# and tools/cmake/toolchain-<processor>-mingw.cmake, found from the checkout's root
# wherever this script lives below it.
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$here
while [ "$root" != / ] && [ ! -f "$root/tools/cmake/toolchain-mingw.cmake" ]; do root=$(dirname "$root"); done
[ -f "$root/tools/cmake/toolchain-mingw.cmake" ] || { echo "mimalloc: cannot find the checkout above $here" >&2; exit 1; }
deps="$root/build-deps"
src="$deps/src"
pkg=mimalloc
recipe=1                 # bump when the build steps below change
jobs=2

SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo

. "$here/../lib/bench-peer.sh"
peer_init mimalloc bench_memory

for lib in "$root/tools/lib/debian-source.sh"; do
    [ -f "$lib" ] && { . "$lib"; break; }
done
command -v fetch_source >/dev/null 2>&1 || skip "tools/lib/debian-source.sh not found"

need_tools cmake:cmake make:make xz:xz-utils patch:patch sha256sum:coreutils

ensure_deb_src "$pkg" || skip "apt knows no source package $pkg"
ver=$(src_version "$pkg")

built() {
    [ -f "$deps/$1/mimalloc/.stamp" ] && [ "$(cat "$deps/$1/mimalloc/.stamp")" = "$ver recipe $recipe" ] &&
        [ -f "$deps/$1/mimalloc/lib/libmimalloc.a" ]
}
if built i686 && built x86_64; then
    exit 0
fi

tree=$(fetch_source "$pkg" "$ver") || skip "the source of $pkg $ver could not be had"

for proc in i686 x86_64; do
    built "$proc" && continue
    out="$deps/$proc/mimalloc"
    bld="$tree/build-$proc"
    log "building $pkg $ver for $proc (log: $bld.log)"
    rm -rf "$bld"
    mkdir -p "$bld"
    if ! (cd "$bld" && cmake .. -DCMAKE_TOOLCHAIN_FILE="$root/tools/cmake/toolchain-$proc-mingw.cmake" \
            -DCMAKE_BUILD_TYPE=Release -DMI_BUILD_SHARED=OFF -DMI_BUILD_OBJECT=OFF -DMI_BUILD_TESTS=OFF \
            -DMI_BUILD_STATIC=ON -DMI_OVERRIDE=OFF -DMI_INSTALL_TOPLEVEL=ON &&
            cmake --build . --target mimalloc-static -j"$jobs") >"$bld.log" 2>&1; then
        mkdir -p "$deps/$proc"
        echo "the build of $pkg $ver for $proc failed, see $bld.log" >"$deps/$proc/mimalloc.status"
        log "the build for $proc failed, see $bld.log - bench_memory runs without the comparison there"
        continue
    fi
    lib=$(find "$bld" -maxdepth 1 -name 'libmimalloc*.a' | head -n 1)
    [ -n "$lib" ] || { echo "no static library in $bld" >"$deps/$proc/mimalloc.status"; continue; }
    rm -rf "$out"
    mkdir -p "$out/lib" "$out/include"
    cp "$lib" "$out/lib/libmimalloc.a"
    cp "$tree/include/mimalloc.h" "$out/include/"
    rm -f "$deps/$proc/mimalloc.status"
    echo "$ver recipe $recipe" >"$out/.stamp"
done
