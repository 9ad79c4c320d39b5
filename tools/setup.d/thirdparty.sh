#!/bin/sh
# Builds the third-party decoders of fmod.dll for both Windows targets (i686
# and x86_64): libmpg123 (MP3/MP2) and libxmp (tracker modules) from Debian's
# source packages, and lays out stb_vorbis (Ogg Vorbis) beside them.
#
# Result, inside the checkout (git ignores build*/), per target <arch>:
#   build-deps/<arch>/include/  mpg123.h fmt123.h xmp.h stb/stb_vorbis.h stb/stb_vorbis_guarded.h
#   build-deps/<arch>/lib/      libmpg123.a libmpg123compat.a libxmp.a
#
# The libraries' heap calls (malloc, calloc, realloc, free, strdup) are renamed
# in their objects to fmThirdParty*, which fmod.dll serves from its memory
# pool; nothing else in the program is affected.
#
# Idempotent: a stamp per library records the source version and this recipe;
# when both match, the step only checks and returns.
set -e
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
deps="$root/build-deps"
src="$deps/src"
recipe=5                 # bump when the build steps below change
jobs=2

SUDO=""
[ "$(id -u)" = 0 ] || SUDO=sudo

log() { echo "thirdparty: $*" >&2; }

# Tools the build needs beyond the cross compiler that tools/setup.sh installs.
need=""
for t in make:make bzip2:bzip2 xz:xz-utils patch:patch sha256sum:coreutils; do
    command -v "${t%%:*}" >/dev/null 2>&1 || need="$need ${t#*:}"
done
[ -f /usr/include/stb/stb_vorbis.h ] || need="$need libstb-dev"
if [ -n "$need" ]; then
    log "installing$need"
    $SUDO apt-get update -qq
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq $need >/dev/null
fi

. "$here/../debian-source.sh"

# Renames the heap calls of every object in an archive to the pool's entries.
redirect_heap() {
    # C names carry a leading underscore on i686, none on x86_64.
    u=$([ "$arch" = i686 ] && echo _ || true)
    $host-objcopy \
        --redefine-sym ${u}malloc=${u}fmThirdPartyMalloc \
        --redefine-sym ${u}calloc=${u}fmThirdPartyCalloc \
        --redefine-sym ${u}realloc=${u}fmThirdPartyRealloc \
        --redefine-sym ${u}free=${u}fmThirdPartyFree \
        --redefine-sym ${u}strdup=${u}fmThirdPartyStrdup \
        "$1"
    left=$($host-nm "$1" | awk '$1=="U" {print $2}' \
        | grep -x -e ${u}malloc -e ${u}calloc -e ${u}realloc -e ${u}free -e ${u}strdup || true)
    [ -z "$left" ] || { log "heap calls left in $1: $left"; exit 1; }
}

stamp_ok() { [ -f "$out/.$1.stamp" ] && [ "$(cat "$out/.$1.stamp")" = "$2 recipe $recipe" ]; }
stamp_set() { echo "$2 recipe $recipe" >"$out/.$1.stamp"; }

# Builds a package's libraries for $arch unless its stamp says they are there:
# <pkg>_compile runs in a copy of the unpacked tree (its output goes to
# build.log there; it chains its steps with &&, since `set -e` does not hold
# left of ||), then <pkg>_install takes the results from it.
build() {
    pkg=$1
    shift
    ensure_deb_src "$pkg" || exit 1
    ver=$(src_version "$pkg")
    if stamp_ok "$pkg" "$ver"; then
        missing=""
        for lib in "$@"; do [ -f "$out/lib/$lib" ] || missing="$missing $lib"; done
        [ -n "$missing" ] || return 0
    fi
    # No stamp while the libraries are being replaced: a run stopped half-way
    # must not leave files that a later run takes for finished ones.
    rm -f "$out/.$pkg.stamp"
    log "building $pkg $ver for $arch"
    tree=$(fetch_source "$pkg" "$ver") || exit 1
    # Each target builds in a copy of its own: the builds run in place.
    work="$tree-$arch"
    rm -rf "$work"
    cp -a "$tree" "$work"
    (cd "$work" && "${pkg}_compile" >build.log 2>&1) \
        || { log "$pkg build failed for $arch, see $work/build.log"; exit 1; }
    "${pkg}_install" "$work"
    rm -rf "$work"
    stamp_set "$pkg" "$ver"
}

# libmpg123: only the decoding library; no outputs, no network, 32-bit offsets
# on both targets.
mpg123_compile() {
    ./configure -q --host=$host CC=$cc CFLAGS="-O2" \
        --disable-shared --enable-static --with-cpu=$mpg123_cpu \
        --disable-modules --with-audio=dummy --with-default-audio=dummy \
        --disable-network --disable-ipv6 --disable-largefile --disable-lfs-alias \
        --disable-feature_report &&
        make -j$jobs src/libmpg123/libmpg123.la
}
mpg123_install() {
    cp "$1/src/libmpg123/.libs/libmpg123.a" "$out/lib/libmpg123.a"
    cp "$1/src/compat/.libs/libcompat.a" "$out/lib/libmpg123compat.a"
    cp "$1/src/libmpg123/mpg123.h" "$1/src/libmpg123/fmt123.h" "$out/include/"
    redirect_heap "$out/lib/libmpg123.a"
    redirect_heap "$out/lib/libmpg123compat.a"
}

# libxmp: static (BUILDING_STATIC); no depackers (they unpack through temporary
# files) and no ProWizard: modules arrive through the file callbacks. Our fix
# of a negative title length (libxmp-read-title.patch) goes in first.
libxmp_compile() {
    patch -p1 -s <"$here/libxmp-read-title.patch" &&
        ./configure -q --host=$host CC=$cc \
        --disable-shared --enable-static --disable-depackers --disable-prowizard &&
        make -j$jobs static
}
libxmp_install() {
    cp "$1/lib/libxmp.a" "$out/lib/libxmp.a"
    cp "$1/include/xmp.h" "$out/include/"
    redirect_heap "$out/lib/libxmp.a"
}

for arch in i686 x86_64; do
    out="$deps/$arch"
    host=$arch-w64-mingw32
    cc=$host-gcc-posix
    mpg123_cpu=$([ "$arch" = i686 ] && echo x86 || echo x86-64)
    mkdir -p "$src" "$out/include/stb" "$out/lib"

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

    build mpg123 libmpg123.a libmpg123compat.a
    build libxmp libxmp.a
done
