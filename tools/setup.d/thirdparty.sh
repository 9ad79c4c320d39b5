#!/bin/sh
# Builds the third-party decoders of fmod.dll for both Windows targets (i686
# and x86_64): libmpg123 (MP3/MP2) and libxmp (tracker modules) from Debian's
# source packages, and lays out stb_vorbis (Ogg Vorbis) beside them.
#
# The builds are made once per machine, in its cache of third-party builds
# (lib/cache.sh), each keyed by its recipe (thirdparty/<pkg>.sh, its patches,
# thirdparty/common.sh, the cross compiler's version) and the checksums of
# its Debian source: a clone whose recipe matches a built entry only copies
# it. The clone's result, per target <arch> (git ignores build-deps):
#   build-deps/<arch>/include/  mpg123.h fmt123.h xmp.h stb/stb_vorbis.h stb/stb_vorbis_guarded.h
#   build-deps/<arch>/lib/      libmpg123.a libmpg123compat.a libxmp.a
#   build-deps/src/<pkg>-<ver>  a link to the unpacked source in the cache
#                               (the host build instruments it)
#
# The libraries' heap calls (malloc, calloc, realloc, free, strdup) are renamed
# in their objects to fmThirdParty*, which fmod.dll serves from its memory
# pool; nothing else in the program is affected.
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
recipes=$(cd "$here/../thirdparty" && pwd)
deps="$root/build-deps"
jobs=2

SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo

log() { echo "thirdparty: $*" >&2; }

# Tools the build needs beyond the cross compiler that tools/setup.sh installs.
need=""
for t in make:make bzip2:bzip2 xz:xz-utils patch:patch sha256sum:coreutils flock:util-linux; do
    command -v "${t%%:*}" >/dev/null 2>&1 || need="$need ${t#*:}"
done
[ -f /usr/include/stb/stb_vorbis.h ] || need="$need libstb-dev"
if [ -n "$need" ]; then
    log "installing$need"
    $SUDO apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $need >/dev/null
fi

. "$here/../lib/cache.sh"
. "$here/../lib/debian-source.sh"
. "$recipes/common.sh"
. "$recipes/mpg123.sh"
. "$recipes/libxmp.sh"
cache=$(cache_root)
src="$cache/src"

# Makes the cache entry $entry of $pkg $ver for $arch, unless another set-up
# made it while this one waited for the lock.
make_entry() {
    [ -f "$entry/.done" ] && return 0
    tree=$(cache_locked "src-$pkg" fetch_source "$pkg" "$ver") || return 1
    log "building $pkg $ver for $arch (cache entry $entry)"
    started=$(date +%s)
    mkdir -p "$cache/build"
    work=$(mktemp -d "$cache/build/.work.XXXXXX")
    # The builds run in place: each in a copy of the tree.
    cp -a "$tree" "$work/tree"
    if ! (cd "$work/tree" && "${pkg}_compile" >"$work/build.log" 2>&1); then
        mv "$work/build.log" "$entry.log"
        rm -rf "$work"
        log "$pkg build failed for $arch, see $entry.log"
        return 1
    fi
    mkdir -p "$work/out/lib" "$work/out/include"
    "${pkg}_install" "$work/tree" "$work/out" || { rm -rf "$work"; return 1; }
    mv "$work/build.log" "$work/out/build.log"
    echo "$pkg $ver for $arch" >"$work/out/.done"
    # Whole or not at all: an entry appears only once it is complete.
    rm -rf "$entry"
    mv "$work/out" "$entry"
    rm -rf "$work"
    log "built $pkg $ver for $arch in $(($(date +%s) - started)) s"
}

# Takes the libraries of a package for $arch from the cache into the clone,
# building them first if no entry has this recipe and source.
build() {
    pkg=$1
    ensure_deb_src "$pkg" || exit 1
    ver=$(src_version "$pkg")
    sums=$(src_checksums "$pkg" "$ver")
    [ -n "$sums" ] || { log "apt lists no files for the source of $pkg $ver"; exit 1; }
    patches=$(ls "$recipes/$pkg"-*.patch 2>/dev/null || true)
    # shellcheck disable=SC2086
    key=$(cache_key "$pkg $ver $arch
$($cc --version | head -n 1)
$sums" "$recipes/common.sh" "$recipes/$pkg.sh" $patches)
    entry="$cache/build/$pkg-$ver-$arch-$key"
    [ -f "$entry/.done" ] || cache_locked "build-$pkg-$arch" make_entry || exit 1
    for f in "$entry"/lib/*; do cache_copy "$f" "$out/lib/$(basename "$f")"; done
    for f in "$entry"/include/*; do cache_copy "$f" "$out/include/$(basename "$f")"; done
    # The source beside them, for the host build; links to other versions go.
    for l in "$deps/src/$pkg"-*; do
        [ -L "$l" ] && [ "$l" != "$deps/src/$pkg-$ver" ] && rm -f "$l"
    done
    cache_link "$src/$pkg-$ver" "$deps/src/$pkg-$ver"
}

for arch in i686 x86_64; do
    out="$deps/$arch"
    host=$arch-w64-mingw32
    cc=$host-gcc-posix
    mkdir -p "$deps/src" "$out/include/stb" "$out/lib"

    # stb_vorbis is a single header: copy it, so that /usr/include never becomes
    # an include path of the cross compiler. The engine builds against a guarded
    # copy beside it: a damaged setup can leave a sparse codebook with no code in
    # use and so no value table, and a read that finds no code must not index it
    # (a read at a wild address, CVE-2023-45682). And a codebook's lookup count
    # compares its powers as doubles: a power past the int range, from a
    # damaged dimension, converted to int is undefined (x86 gives INT_MIN, and
    # the count comes out one too large).
    if ! cmp -s /usr/include/stb/stb_vorbis.h "$out/include/stb/stb_vorbis.h"; then
        cp /usr/include/stb/stb_vorbis.h "$out/include/stb/stb_vorbis.h"
    fi
    guarded="$out/include/stb/stb_vorbis_guarded.h"
    sed -e 's/^   if (c->sparse) var = c->sorted_values\[var\];$/   if (c->sparse \&\& var >= 0) var = c->sorted_values[var];/' \
        -e 's/^   if ((int) floor(pow((float) r+1, dim)) <= entries) .*$/   if (floor(pow((float) r+1, dim)) <= entries)/' \
        -e 's/^   if ((int) floor(pow((float) r, dim)) > entries)$/   if (floor(pow((float) r, dim)) > entries)/' \
        -e '1i #define STB_VORBIS_SPARSE_NO_CODE_GUARDED 1' \
        /usr/include/stb/stb_vorbis.h > "$guarded.new"
    if ! grep -q '^   if (c->sparse && var >= 0) var = c->sorted_values\[var\];$' "$guarded.new" ||
        [ "$(grep -c '^   if (floor(pow((float) r' "$guarded.new")" != 2 ]; then
        log "stb_vorbis.h: a line to guard is not where it was; check the guards by hand"
        rm -f "$guarded.new"
        exit 1
    fi
    if cmp -s "$guarded.new" "$guarded"; then rm -f "$guarded.new"; else mv "$guarded.new" "$guarded"; fi

    build mpg123
    build libxmp
done
